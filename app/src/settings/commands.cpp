/*
 * Runs the profile and settings commands over what SettingsEnv supplies, answering JSON text or
 * the first error met. The commands on saved profiles find the profiles file from the data folder
 * on each call, then let the store functions work on it and on the credentials. A connection test
 * first settles which key may be used, then builds a connector for that one request. The commands
 * that produce a file write it to the export folder, show it in the file manager once it is
 * complete, and answer its path.
 */
#include "settings/commands.hpp"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include <sodium.h>

#include "connector_factory.hpp"
#include "journal_state.hpp"
#include "platform/exports.hpp"
#include "profiles/store.hpp"
#include "settings/module_archive.hpp"
#include "vrk/base/known_secrets.hpp"
#include "vrk/base/try.hpp"
#include "vrk/shop/helpers.hpp"
#include "vrk/shop/requirements.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;

// A Linux path need not be valid UTF-8, and dump would throw on such bytes; the replace handler
// puts a replacement character there instead.
std::string path_answer(const fs::path& p) {
  return nlohmann::json(p.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<fs::path> profiles_file(const SettingsEnv& env) { return profiles_path(env.data_dir()); }

// The site password of a profile tested: given with the test, or else the saved profile's.
// It is not sent by the test, but from then on it stays out of error reports as its key does.
void keep_site_password_known(const SettingsEnv& env, const ProfileInput& input) {
  if (input.http_password && !input.http_password->empty())
    return vrk::base::keep_secret_known(*input.http_password);
  // A password that is present but empty stops here too: only an absent one falls back to the
  // saved profile's.
  if (!input.id || input.http_password) return;
  auto path = profiles_file(env);
  // Failures here are dropped, since nothing is answered from this function; the test itself goes
  // on and meets them again if it needs the saved profile.
  if (!path) return;
  auto list = load_profiles(*path);
  if (!list) return;
  for (const auto& p : *list) {
    if (p.id != *input.id) continue;
    if (auto auth = read_http_auth(*env.credentials, p)) {
      vrk::base::keep_secret_known(auth->second);
      // The password read back is overwritten as soon as it has been registered, so this buffer
      // does not keep it until it is freed.
      sodium_memzero(auth->second.data(), auth->second.size());
    }
  }
}

}  // namespace

std::string requirements() { return vrk::shop::requirements_to_json(); }

Result<std::string> list_profiles(const SettingsEnv& env) {
  VRK_TRY(path, profiles_file(env));
  VRK_TRY(list, load_profiles(path));
  return stored_profiles_to_json(list);
}

Result<std::string> save_profile(const SettingsEnv& env, const ProfileInput& input) {
  // Checked first, so a refused form reaches neither the profiles file nor the credential store.
  VRK_CHECK(validate_profile_input(input));
  VRK_TRY(path, profiles_file(env));
  VRK_TRY(stored, store_profile(path, *env.credentials, input, env.now_ms));
  return stored_profile_to_json(stored);
}

Result<std::string> delete_profile(const SettingsEnv& env, std::string_view id) {
  VRK_TRY(path, profiles_file(env));
  VRK_CHECK(remove_profile(path, *env.credentials, id));
  // With no value to give, the answer is the JSON literal null; an empty text would not parse.
  return std::string("null");
}

Result<ConnectionTarget> connection_test_target(const SettingsEnv& env, const ProfileInput& input) {
  VRK_CHECK(validate_profile_input(input));
  ConnectionTarget target{input.kind, input.url, input.client_id, {}, input.dev_insecure_tls};
  // A key typed in the form came with its address, so it may go there without any comparison, and
  // nothing stored is read.
  if (input.secret && !input.secret->empty()) {
    target.secret = *input.secret;
    return target;
  }
  if (!input.id)
    return fail(AppError::validation(input.kind == ConnectionKind::Webservice
                                         ? "clé Webservice requise"
                                         : "client secret requis"));
  VRK_CHECK(check_profile_id(*input.id));
  VRK_TRY(path, profiles_file(env));
  VRK_TRY(list, load_profiles(path));
  // A stored key never goes to an address the page chose.
  bool same_shop = false;
  // An id found in no saved profile leaves same_shop false and gets the same refusal as a changed
  // address. The stored URL is compared with the cleaned form of the typed one, so a difference
  // that clean_url removes does not count.
  for (const auto& p : list)
    if (p.id == *input.id)
      same_shop = p.url == clean_url(input.url) && p.kind == input.kind &&
                  p.dev_insecure_tls == input.dev_insecure_tls;
  if (!same_shop)
    return fail(AppError::validation("ressaisissez la clé pour tester une autre adresse"));
  VRK_TRY(secret, read_secret(*env.credentials, *input.id));
  target.secret = std::move(secret);
  return target;
}

Result<std::string> test_connection(const SettingsEnv& env, const ProfileInput& input) {
  // Comes before validation and the request, so a failure in either is reported with the password
  // already known.
  keep_site_password_known(env, input);
  VRK_TRY(target, connection_test_target(env, input));
  auto connector =
      make_connector(target.kind, target.url, target.client_id, target.secret, target.dev_insecure_tls);
  // Wiped before the connector's result is looked at, so the failure path below leaves no key in
  // target either.
  sodium_memzero(target.secret.data(), target.secret.size());
  if (!connector) return fail(connector.error());
  // The connector lives for this test only.
  return vrk::shop::connection_test_to_json((*connector)->check_connection());
}

Result<std::string> profile_export(const SettingsEnv& env, std::string_view id,
                                   std::string_view passphrase) {
  VRK_TRY(path, profiles_file(env));
  // The envelope is built in memory before the export folder is asked for, so an export refused at
  // this step writes no file.
  VRK_TRY(exported, export_profile(path, *env.credentials, id, passphrase, env.random));
  const std::string stem = export_file_stem(exported.name);
  VRK_TRY(folder, export_dir(env.downloads_dir()));
  VRK_TRY(file, write_new_file(folder, stem, ".kelvaro", exported.envelope));
  env.reveal(file);
  return path_answer(file);
}

Result<std::string> profile_import(const SettingsEnv& env, std::string_view content,
                                   std::string_view passphrase) {
  // Decrypted before the store is touched: a file that cannot be opened leaves the saved profiles
  // as they were.
  VRK_TRY(portable, decrypt_profile_file(content, passphrase));
  VRK_TRY(path, profiles_file(env));
  VRK_TRY(stored, store_portable(path, *env.credentials, std::move(portable), env.now_ms));
  return stored_profile_to_json(stored);
}

// The local date and time of the copy, to the second: "2026-12-17-21-54-30".
std::string backup_stamp(std::int64_t now_ms) {
  // Whole seconds, the rest dropped: 1999 ms gives 1. A time before 1970 counts as 0.
  const std::time_t seconds = static_cast<std::time_t>(std::max<std::int64_t>(0, now_ms / 1000));
  std::tm local{};
  // Without a local time the plain count of seconds still makes a usable file name.
  if (!localtime_r(&seconds, &local)) return std::to_string(seconds);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &local);
  return buf;
}

Result<std::string> settings_backup(const SettingsEnv& env) {
  VRK_TRY(folder, export_dir(env.downloads_dir()));
  const fs::path file = folder / ("settings-" + backup_stamp(env.now_ms()) + ".db");
  // Calling an empty std::function would throw, so a journal not yet provided is answered as
  // closed.
  if (!env.backup_journal) return fail(journal_closed());
  VRK_CHECK(env.backup_journal(file));
  env.reveal(file);
  return path_answer(file);
}

Result<std::string> module_zip_save(const SettingsEnv& env) {
  auto module = shipped_module(env.resource_folder());
  if (!module) return fail(AppError::server("zip du module absent de l'app (module/build-zip.sh)"));
  VRK_TRY(folder, export_dir(env.downloads_dir()));
  // Version "1.4.2" gives vrkbridge-1.4.2.zip; an empty version gives vrkbridge-module.zip.
  const fs::path file =
      folder / ("vrkbridge-" + (module->version.empty() ? std::string("module") : module->version) + ".zip");
  // Copied beside the target, then renamed over a copy of the same name.
  static std::atomic<unsigned> counter{0};
  // In the target's own folder, because a rename cannot cross file systems. The process id keeps
  // two programs apart, the counter two calls within one.
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" +
                                              std::to_string(::getpid()) + "-" +
                                              std::to_string(counter++));
  std::error_code ec;
  fs::copy_file(module->path, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, file, ec);
  // Reached by a failed copy or a failed rename. The removal has its own error code, so the first
  // cause is the one answered.
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(io_error_to_app_error(ec));
  }
  env.reveal(file);
  return path_answer(file);
}

}  // namespace vrk::app
