/*
 * Answers the settings screen's questions about the open shop and the program as JSON text.
 * Preferences go through the journal under a key made from the profile's id. The module's status
 * and the settings information both ask the shop for its meta, and a failed request becomes part
 * of the answer instead of failing the command. settings_info gets its shop part through a
 * callback returning a ShopSummary, the type that open_shop_summary fills from the session and the
 * catalog cache.
 */
#include "settings/shop_settings.hpp"

#include <algorithm>

#include "catalog/open_shop.hpp"

#include "platform/exports.hpp"
#include "version.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/shop/helpers.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::JsonWriter;
using vrk::base::Result;
using vrk::records::ShopMeta;

// The profile's id is in the key, so each profile keeps its own preferences in the shared
// settings.db.
std::string prefs_key(const ShopSession& shop) { return "prefs:" + shop.profile.id; }

void optional_string(JsonWriter& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

void string_list(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items) {
    w.element();
    w.string(item);
  }
  w.end_array();
}

constexpr std::string_view kind_diagnostic(ConnectionKind kind) {
  return kind == ConnectionKind::AdminApi ? "AdminApi" : "Webservice";
}

// Chosen when the program is compiled, so it names the build's target and not the machine: a
// 32-bit x86 build run on a 64-bit system still says "x86".
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

void write_shop(JsonWriter& w, const ShopSummary& shop) {
  // Null when the meta request failed: the fields taken from it are then written as null,
  // capabilities as an empty list, and metaError holds the reason. The keys are present in both
  // cases.
  const ShopMeta* meta = shop.meta ? &*shop.meta : nullptr;
  w.begin_object();
  w.key("name");
  w.string(shop.name);
  w.key("url");
  w.string(url_without_credentials(shop.url));
  w.key("kind");
  w.string(kind_diagnostic(shop.kind));
  w.key("station");
  w.string(shop.station);
  w.key("moduleVersion");
  optional_string(w, meta ? std::optional(meta->module_version) : std::nullopt);
  w.key("apiVersion");
  if (meta) w.unsigned_number(meta->api_version);
  else w.null();
  w.key("psVersion");
  optional_string(w, meta ? std::optional(meta->ps_version) : std::nullopt);
  w.key("phpVersion");
  optional_string(w, meta ? std::optional(meta->php_version) : std::nullopt);
  w.key("capabilities");
  string_list(w, meta ? meta->capabilities : std::vector<std::string>{});
  w.key("changeCursor");
  if (meta) w.unsigned_number(meta->change_cursor);
  else w.null();
  w.key("metaError");
  optional_string(w, meta ? std::nullopt : std::optional(app_error_display(shop.meta.error())));
  w.key("products");
  w.unsigned_number(shop.products);
  w.key("lastSyncAt");
  if (const auto seconds = read_stored_time(shop.last_sync_at)) w.signed_number(*seconds);
  else w.null();
  w.end_object();
}

}  // namespace

Result<std::string> prefs_get(Current& current, JournalState& journal) {
  VRK_TRY(shop, current_shop(current));
  if (!journal.is_open()) return fail(journal_closed());
  VRK_TRY(stored, journal.with(
                      [&](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, prefs_key(*shop)); }));
  if (!stored) return std::string("null");
  std::string out;
  // The stored text is wrapped as a string, not embedded as a value: {"a":1} is answered as
  // "{\"a\":1}", and the page parses it a second time.
  JsonWriter(out, false).string(*stored);
  return out;
}

Result<std::string> prefs_set(Current& current, JournalState& journal, std::string_view text) {
  VRK_TRY(shop, current_shop(current));
  // The parsed value serves only as a check; the text itself is stored, so its spacing and key
  // order come back from prefs_get as they were.
  if (auto parsed = vrk::base::parse_json_value_body(text); !parsed)
    return fail(AppError::validation("préférences illisibles : " + parsed.error().text()));
  if (!journal.is_open()) return fail(journal_closed());
  VRK_CHECK(journal.with(
      [&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, prefs_key(*shop), text); }));
  return std::string("null");
}

std::string module_status_json(const Result<ShopMeta>& meta, const std::optional<ShippedModule>& shipped) {
  std::string out;
  JsonWriter w(out, false);
  w.begin_object();
  w.key("installed");
  optional_string(w, meta ? std::optional(meta->module_version) : std::nullopt);
  w.key("bundled");
  // An archive shipped without a readable version also gives null here.
  optional_string(w, shipped && !shipped->version.empty() ? std::optional(shipped->version) : std::nullopt);
  w.key("capabilities");
  string_list(w, meta ? meta->capabilities : std::vector<std::string>{});
  w.key("error");
  // Two sources: the shop gave no meta, or it did and check_module_api refuses it. In the second
  // case "installed" and "error" are both filled, while "missing" stays false.
  std::optional<std::string> error;
  if (!meta) {
    error = app_error_display(meta.error());
  } else if (auto checked = vrk::shop::check_module_api(*meta); !checked) {
    error = app_error_display(checked.error());
  }
  optional_string(w, error);
  // The page's cue to start nothing and say how to install it.
  w.key("missing");
  w.boolean(!meta && vrk::shop::is_module_missing(meta.error()));
  w.end_object();
  return out;
}

Result<std::string> settings_info(const SettingsInfoEnv& env) {
  VRK_TRY(dir, env.data_dir());
  // Both lookups come before any writing, so a failure answers an error and never a half-written
  // object. No open shop is not a failure: it gives "shop": null.
  VRK_TRY(shop, env.open_shop());

  std::string out;
  JsonWriter w(out, false);
  w.begin_object();
  w.key("appVersion");
  w.string(program_version());
  w.key("os");
  w.string("linux");
  w.key("arch");
  w.string(build_arch());
  w.key("dataDir");
  w.string(dir.string());
  w.key("cacheBytes");
  w.unsigned_number(folder_entries_bytes(dir / "cache"));
  w.key("settingsBytes");
  w.unsigned_number(file_size_or_zero(dir / "settings.db"));
  w.key("moduleBundled");
  // The object is appended to out past the writer, right after the key. That needs the writer to
  // have already put the key in out, with nothing held back.
  if (auto shipped = shipped_module(env.resource_folder())) out += shipped_module_value(*shipped).dump();
  else w.null();
  w.key("shop");
  if (shop)
    write_shop(w, *shop);
  else w.null();
  w.end_object();
  return out;
}

Result<std::string> module_status(Current& current, const std::optional<fs::path>& resource_folder) {
  VRK_TRY(shop, current_shop(current));
  const auto bundled = shipped_module(resource_folder);
  // A failed meta request is passed on as it is and ends up in the "error" field; the command
  // itself fails only when current_shop does.
  return module_status_json(shop->connector->get_meta(), bundled);
}

Result<std::optional<ShopSummary>> open_shop_summary(Current& current) {
  const auto shop = current.get();
  if (!shop) return std::optional<ShopSummary>{};
  const StoredProfile& profile = shop->profile;
  // The meta request is made while the summary is built, before the lock below, so a slow shop
  // does not keep others from the cache. Its failure is kept in the summary, whereas a failed
  // cache read fails the whole call.
  ShopSummary summary{profile.name, profile.url, profile.kind, profile.station, shop->connector->get_meta(), 0,
                      std::nullopt};
  std::lock_guard lock(shop->catalog_cache->lock);
  auto& cache = shop->catalog_cache->cache;
  VRK_TRY(count, vrk::store::product_count(cache));
  VRK_TRY(last, vrk::store::sync_state_get(cache, "last_sync_at"));
  // Clamped before the cast, as -1 would turn into 18446744073709551615.
  summary.products = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
  summary.last_sync_at = std::move(last);
  return summary;
}

std::uint64_t folder_entries_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t sum = 0;
  // A failed increment turns the iterator into the end one, so the loop stops and the sum so far
  // is answered.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    sum += file_size_or_zero(it->path());
  }
  return sum;
}

std::string url_without_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", host_start);
  // Only the part before the first "/", "?" or "#" is searched, so an "@" in the path stays.
  const auto authority = url.substr(host_start, authority_end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : authority_end - host_start);
  // The last "@" ends the credentials, as a password may hold one: "u:p@ss@host/a@b" has it at 6,
  // and the text from 7 on is "host/a@b".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(host_start + at + 1));
}

}  // namespace vrk::app
