/*
 * Builds a shop session from a stored profile, makes it current and runs its catalog
 * synchronisation. Opening goes from the id check to the connector, then the catalog and sales
 * caches, then the thumbnail folder and image client; a failure at one of these steps returns
 * before the session is handed out. Sessions of one profile share the cache handles, so cache
 * reads take the handle's lock and synchronisations queue on its runs. Status and overview answers
 * are read from those caches and returned as JSON.
 */
#include "catalog/open_shop.hpp"

#include <fstream>
#include <map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "activity.hpp"
#include "catalog/admin_api_scopes.hpp"
#include "connector_factory.hpp"
#include "profiles/store.hpp"
#include "sales/sales_copy.hpp"
#include "vrk/base/known_secrets.hpp"
#include "vrk/base/record.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
namespace fs = std::filesystem;

// Counts code points, so a character is not cut in half, and capitalises with the root locale, so
// the result does not depend on the machine's language. "ab12cd34" gives "Poste AB12CD"; a shorter
// identifier is taken whole, and an empty one leaves just "Poste ".
std::string default_station_name(std::string_view computer_id) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(computer_id.data(), static_cast<std::int32_t>(computer_id.size())));
  const std::int32_t end = text.moveIndex32(0, 6);
  icu::UnicodeString head(text, 0, end);
  head.toUpper(icu::Locale::getRoot());
  std::string out = "Poste ";
  head.toUTF8String(out);
  return out;
}

const std::string& computer_identifier() {
  static const std::string id = [] {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      std::ifstream in(path);
      std::string line;
      // An empty first line counts as unreadable, so the next path is tried.
      if (in && std::getline(in, line) && !line.empty()) return line;
    }
    return std::string();
  }();
  return id;
}

namespace {

AppError file_error(const std::error_code& ec) {
  return AppError::server(ec.message());
}

// One live cache handle per file: every session of a profile shares it, so a full copy
// swaps into the file the newest session reads and its runs are serialised.
template <class T>
class SharedFiles {
 public:
  // Gives the live handle of a file, or opens one; the flag is true only when this call opened it.
  // The lock is held during open(), so two sessions opening at once cannot end up with two handles
  // on one file. The map keeps weak pointers: a handle goes away with its last holder.
  template <class Open>
  auto get(const fs::path& path, Open&& open) -> Result<std::pair<std::shared_ptr<T>, bool>> {
    std::lock_guard lock(m_);
    // For a path not seen before, operator[] adds an empty weak pointer, so a new file and one
    // whose holders are gone both go on to open(). If that fails, the entry stays empty and the
    // next call tries again.
    if (auto live = open_[path.string()].lock()) return std::pair{live, false};
    VRK_TRY(made, open());
    open_[path.string()] = made.first;
    return made;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::weak_ptr<T>> open_;
};

SharedFiles<vrk::engine::SharedCatalog>& catalog_files() {
  static SharedFiles<vrk::engine::SharedCatalog> files;
  return files;
}
SharedFiles<SharedSales>& sales_files() {
  static SharedFiles<SharedSales> files;
  return files;
}

bool blank(std::string_view text) {
  return trim_unicode_space(text).empty();
}

}  // namespace

Result<StoredProfile> find_profile(const OpenEnv& env, std::string_view profile_id) {
  VRK_TRY(profiles, load_profiles(env.data_dir / "profiles.json"));
  for (auto& p : profiles)
    if (p.id == profile_id) return std::move(p);
  return fail(AppError::validation("profil introuvable"));
}

Result<std::shared_ptr<ShopSession>> open_shop_session(const OpenEnv& env, const StoredProfile& profile) {
  const StoredProfile* found = &profile;
  // A session is built from a checked id only: it becomes file names.
  VRK_CHECK(check_profile_id(found->id));
  auto shop = std::make_shared<ShopSession>();
  shop->profile = *found;
  // Only the session's copy gets the default name; the stored profile keeps its blank station.
  if (blank(shop->profile.station)) shop->profile.station = default_station_name(env.computer_id);

  VRK_TRY(secret, read_secret(*env.credentials, found->id));
  VRK_TRY(connector,
          make_connector(found->kind, found->url, found->client_id, secret, found->dev_insecure_tls));
  // Connectors of another kind fail the cast and skip this. The stored scopes are given before the
  // connector is put in the session, so it already has them at its first use there.
  if (auto* admin = dynamic_cast<vrk::conn_ps9::AdminApiConnector*>(connector.get()); admin && env.journal)
    keep_unknown_scopes_in(*env.journal, found->id, *admin);
  shop->connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(connector));

  const fs::path cache_dir = env.data_dir / "cache";
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  // A folder that already exists sets no error; only a real failure to create it ends the opening.
  if (ec) return fail(file_error(ec));

  bool needs_full = false;
  VRK_TRY(catalog,
          catalog_files().get(
              cache_dir / (found->id + ".db"),
              [&]() -> Result<std::pair<std::shared_ptr<vrk::engine::SharedCatalog>, bool>> {
                VRK_TRY(opened, vrk::store::open_catalog_cache(cache_dir / (found->id + ".db")));
                // Set only when this call opens the file; for a handle already live the value
                // comes from the cursor check below.
                needs_full = opened.needs_full_sync;
                return std::pair{std::make_shared<vrk::engine::SharedCatalog>(std::move(opened.cache)), true};
              }));
  shop->catalog_cache = catalog.first;
  if (!catalog.second) {
    // Already open for an earlier session: it needs a copy when it holds no cursor yet.
    std::lock_guard lock(shop->catalog_cache->lock);
    VRK_TRY(cursor, vrk::store::sync_state_get(shop->catalog_cache->cache, "cursor"));
    needs_full = !cursor.has_value();
  }
  shop->needs_full_sync = needs_full;

  shop->site_auth = read_http_auth(*env.credentials, *found);
  // Out of every error report for the rest of the run, as the profile's secret.
  if (shop->site_auth) vrk::base::keep_secret_known(shop->site_auth->second);
  VRK_TRY(sales, sales_files().get(
                     cache_dir / (found->id + "-sales.db"),
                     [&]() -> Result<std::pair<std::shared_ptr<SharedSales>, bool>> {
                       VRK_TRY(opened, vrk::store::open_sales_cache(cache_dir / (found->id + "-sales.db")));
                       return std::pair{std::make_shared<SharedSales>(std::move(opened)), true};
                     }));
  shop->sales_cache = sales.first;

  shop->thumbs_dir = cache_dir / "thumbs" / found->id;
  fs::create_directories(shop->thumbs_dir, ec);
  if (ec) return fail(file_error(ec));

  vrk::shop::HttpSettings image_settings;
  image_settings.insecure_tls = found->dev_insecure_tls;
  image_settings.timeout = std::chrono::seconds(15);
  // A picture larger than this is not a thumbnail: the answer is refused, not held.
  image_settings.max_body = std::size_t{8} << 20;
  VRK_TRY(client, vrk::shop::HttpClient::create(image_settings));
  shop->image_client = std::move(client);
  return shop;
}

// The count and the last synchronisation time are read under one lock, so they describe the same
// state of the cache. The full-copy flag belongs to the session and is read after the lock is let
// go.
Result<CatalogStatus> read_catalog_status(ShopSession& shop) {
  CatalogStatus status{
      shop.profile.id, shop.profile.name, shop.profile.url, shop.profile.station, 0, {}, false};
  {
    std::lock_guard lock(shop.catalog_cache->lock);
    VRK_TRY(count, vrk::store::product_count(shop.catalog_cache->cache));
    status.count = static_cast<std::uint64_t>(count);
    VRK_TRY(last, vrk::store::sync_state_get(shop.catalog_cache->cache, "last_sync_at"));
    status.last_sync_at = read_stored_time(last);
  }
  status.needs_full_sync = shop.needs_full_sync.load();
  return status;
}

std::string catalog_status_to_json(const CatalogStatus& s) {
  return vrk::base::write_json(s);
}

Result<std::string> catalog_open(App& app, const OpenEnv& env, std::string_view profile_id) {
  VRK_TRY(profile, find_profile(env, profile_id));
  // Cleared once the profile is known; a failure further on leaves it cleared.
  reset_activities(app);
  VRK_TRY(shop, open_shop_session(env, profile));
  auto* current = app.state<Current>();
  if (!current) return fail(AppError::server("état Current absent"));
  // The session becomes current before its status is read: if that read fails, the command answers
  // an error but the new shop stays open.
  current->set(shop);
  VRK_TRY(status, read_catalog_status(*shop));
  return catalog_status_to_json(status);
}

namespace {

// The participle agrees in French from two up: 1 gives "copié", 2 gives "copiés", and 0 stays
// singular.
std::string sync_summary(const vrk::engine::CatalogSyncReport& r) {
  const char* s = r.upserted >= 2 ? "s" : "";
  return count_of(r.upserted, "produit") + (r.mode == vrk::engine::SyncMode::full ? " copié" : " relu") + s;
}

// One synchronisation from start to answer, with its activity kept in step. A failed run finishes
// the activity with the error text and leaves needs_full_sync as it was, so a full copy still due
// is asked for again next time.
Result<std::string> run_catalog_sync(App& app, const std::shared_ptr<ShopSession>& shop, bool full) {
  RunTurn turn(shop->catalog_sync_busy, shop->catalog_cache->runs);
  start_activity(app, "catalog", full ? "Catalogue · copie complète" : "Catalogue");
  const vrk::engine::ProgressFn progress = [&app](const vrk::engine::SyncProgress& p) {
    report_activity_progress(app, "catalog", p.done, p.total, p.mode == vrk::engine::SyncMode::full);
    app.emit("sync-progress", vrk::engine::write_sync_progress(p));
  };
  auto report = vrk::engine::sync_catalog(*shop->connector, *shop->catalog_cache, full,
                                          shop->needs_full_sync.load(), progress);
  // The activity is finished before the turn passes on, so the next run's record is its own.
  if (!report) {
    finish_activity(app, "catalog", ActivityError{vrk::base::app_error_display(report.error())});
    return fail(report.error());
  }
  finish_activity(app, "catalog", ActivitySummary{sync_summary(*report)});
  shop->needs_full_sync = false;
  // The turn passes on before the status is read, so the next queued run does not wait for this
  // answer to be built.
  turn.release();
  VRK_TRY(status, read_catalog_status(*shop));
  // Both parts are already JSON text, so they are joined as they stand, without quoting.
  return "{\"report\":" + vrk::engine::write_catalog_sync_report(*report) +
         ",\"info\":" + catalog_status_to_json(status) + "}";
}

}  // namespace

// The queued function holds the application and the session by shared handle, so both stay alive
// while it waits, even if another shop becomes current.
void catalog_sync(const AppHandle& app, const std::shared_ptr<ShopSession>& shop, bool full,
                  RunAnswer<std::string> answer) {
  // Sessions of one profile share the cache file: their runs go one after the other.
  queue_run(app, shop->catalog_cache->runs,
            [app, shop, full, answer = std::move(answer)] { answer(run_catalog_sync(*app, shop, full)); });
}

// The two caches are locked one after the other, never together, so no lock order is needed
// between them. The sales part is left unset for a shop without sales changes, and a failed read
// in either cache fails the whole overview.
Result<std::string> activity_overview(App& app, Current& current) {
  VRK_TRY(shop, current_shop(current));
  vrk::records::ActivityOverview overview;
  {
    std::lock_guard lock(shop->catalog_cache->lock);
    VRK_TRY(count, vrk::store::product_count(shop->catalog_cache->cache));
    overview.products = static_cast<std::uint64_t>(count);
    VRK_TRY(last, vrk::store::sync_state_get(shop->catalog_cache->cache, "last_sync_at"));
    overview.catalog_synced_at = read_stored_time(last);
  }
  if (sales_changes_supported(*shop)) {
    std::lock_guard lock(shop->sales_cache->lock);
    VRK_TRY(counts, vrk::store::sales_counts(shop->sales_cache->cache));
    VRK_TRY(at, vrk::store::sales_state_get(shop->sales_cache->cache, "synced_at"));
    overview.sales =
        vrk::records::SalesCacheSummary{static_cast<std::uint64_t>(counts.first),
                                        static_cast<std::uint64_t>(counts.second), read_stored_time(at)};
  }
  overview.activities = activities_snapshot(app);
  return vrk::base::write_json(overview);
}

}  // namespace vrk::app
