/*
 * Decides whether, where and in what form the program's errors are reported. At start
 * init_error_reporting resolves the endpoint and passes options with scrub_event as the filter to
 * start_error_reporting, which installs the client, sets the flag, arms the crash marker and
 * captures a crash left by the previous run. The user's choice lasts between runs as a marker
 * file; while running, report_error, report_exception and scrub_event consult the atomic flag
 * instead. The guard uninstalls and closes the client once its last holder lets go.
 */
#include "platform/error_reports.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "platform/crash_capture.hpp"
#include "platform/file_write.hpp"
#include "version.hpp"
#include "vrk/base/known_secrets.hpp"
#include "vrk/base/redact.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

#ifndef KVR_ERROR_REPORTS_DSN
#define KVR_ERROR_REPORTS_DSN ""
#endif

namespace vrk::app {

namespace fs = std::filesystem;
using platform::Json;
using vrk::base::AppError;
using vrk::base::fail;

namespace {

// Presence is a metadata query; any failure of it counts as absent.
bool marker_present(const fs::path& marker) {
  std::error_code ec;
  const auto status = fs::status(marker, ec);
  return !ec && fs::exists(status);
}

// Guards builtin_dsn, which inject_builtin_error_reports_dsn may replace while another thread
// reads it; builtin therefore answers a copy.
std::mutex builtin_mutex;
std::string builtin_dsn = KVR_ERROR_REPORTS_DSN;

std::string builtin() {
  std::lock_guard lock(builtin_mutex);
  return builtin_dsn;
}

// Bytes from 0x80 up are parts of UTF-8 letters and count as name characters, so "/home/ué" is not
// taken for "/home/u" followed by punctuation.
bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '~' || static_cast<unsigned char>(c) >= 0x80;
}

// The user's home folder where a path starts with it becomes "~".
std::string without_home(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // An empty, relative or bare "/" home is no use as a prefix: replacing "/" would damage
  // unrelated paths.
  if (home.size() < 2 || home.front() != '/') return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find(home, pos);
    if (at == std::string_view::npos) break;
    const std::size_t end = at + home.size();
    // With home "/home/u", "/home/u/x" becomes "~/x". In "/mnt/home/u" the match follows a "t", so
    // it is the middle of another path and stays.
    const bool starts_path = at == 0 || (!is_path_char(text[at - 1]) && text[at - 1] != '/');
    // The match must also end a component: in "/home/user2" the next character is "s", so the text
    // is kept.
    const bool whole_name = end == text.size() || !is_path_char(text[end]);
    out.append(text.substr(pos, at - pos));
    out.append(starts_path && whole_name ? std::string_view("~") : home);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// The secrets in use, by their exact values, out of every text and name of the event.
void forget_known_secrets(Json& v) {
  if (v.is_string()) {
    v = vrk::base::redact_known_secrets(v.get_ref<const std::string&>());
  } else if (v.is_array()) {
    for (auto& child : v) forget_known_secrets(child);
  } else if (v.is_object()) {
    // A key cannot be changed in place, so the object is rebuilt under the redacted names. When
    // two keys redact to the same text, the later value is kept.
    Json out = Json::object();
    for (auto& [key, child] : v.items()) {
      forget_known_secrets(child);
      out[vrk::base::redact_known_secrets(key)] = std::move(child);
    }
    v = std::move(out);
  }
}

// Free text: the home rule first, then the secrets.
void scrub_text(Json& v, const std::string& home) {
  if (v.is_string()) v = vrk::base::redact_secrets(without_home(v.get_ref<const std::string&>(), home));
}
void scrub_texts(Json& v, const std::string& home) {
  // Walks arrays and objects down to their strings. Only values are rewritten here, not keys.
  if (v.is_string()) return scrub_text(v, home);
  if (v.is_structured())
    for (auto& child : v) scrub_texts(child, home);
}
// A path: the home rule only.
void scrub_path(Json& object, const char* key, const std::string& home) {
  if (auto it = object.find(key); it != object.end() && it->is_string())
    *it = without_home(it->get_ref<const std::string&>(), home);
}
void scrub_frames(Json& stacktrace, const std::string& home) {
  // contains comes before operator[], which would add a null entry for a missing key.
  if (!stacktrace.is_object() || !stacktrace.contains("frames") || !stacktrace["frames"].is_array()) return;
  for (auto& frame : stacktrace["frames"]) {
    if (!frame.is_object()) continue;
    for (const char* key : {"filename", "abs_path", "package"}) scrub_path(frame, key, home);
  }
}
// The array under key's "values", when there is one.
Json* values_of(Json& event, const char* key) {
  // The pointer leads into the event itself, so edits through it change the event, and it must not
  // be used once that part is replaced or erased.
  auto it = event.find(key);
  if (it == event.end() || !it->is_object()) return nullptr;
  auto values = it->find("values");
  return values != it->end() && values->is_array() ? &*values : nullptr;
}

}  // namespace

std::optional<std::string> resolve_error_reports_dsn(const char* env, std::string_view builtin_value) {
  // A variable that is set but blank is still taken, so it turns reporting off rather than falling
  // back to the built-in endpoint. Only an unset or badly encoded one falls back.
  std::string taken = env && vrk::base::utf8_valid(env) ? std::string(env) : std::string(builtin_value);
  if (vrk::base::trim_unicode_space(taken).empty()) return std::nullopt;
  // A text that is not a DSN is no endpoint at all: nothing is ever sent to it.
  if (!platform::parse_report_dsn(taken)) return std::nullopt;
  return taken;
}

std::optional<std::string> error_reports_dsn() {
  return resolve_error_reports_dsn(std::getenv("KVR_GLITCHTIP_DSN"), builtin());
}

void inject_builtin_error_reports_dsn(std::string dsn) {
  std::lock_guard lock(builtin_mutex);
  builtin_dsn = std::move(dsn);
}

// The static gives the flag one address for the whole run, which matters because arm_crash_marker
// is handed a pointer to it.
std::atomic<bool>& error_reports_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

fs::path error_reports_marker_path(const fs::path& data_dir) {
  return data_dir / "no-error-reports";
}
fs::path crash_marker_path(const fs::path& data_dir) {
  return data_dir / "crash-report";
}

// Disarms the signal marker first, then takes the installed client out to see whose it is.
ErrorReportGuard::~ErrorReportGuard() {
  platform::disarm_crash_marker();
  // Only the client this guard installed; a later one stays.
  auto previous = platform::install_report_client(nullptr);
  // A different client here was installed after this guard's, so it goes back and the flag, now
  // that client's concern, is left alone.
  if (previous && previous != client_) {
    platform::install_report_client(std::move(previous));
  } else {
    // No client, so no report: the flag is never on without one.
    error_reports_enabled() = false;
  }
  client_->close();
}

std::shared_ptr<ErrorReportGuard> start_error_reporting(const fs::path& data_dir,
                                                        platform::ReportClientOptions options) {
  // Copied now because options is moved into the client on the next line, and the crash marker
  // needs the release later.
  const std::string release = options.release;
  auto client = std::make_shared<platform::ReportClient>(std::move(options));
  platform::install_report_client(client);
  // Set after the client is installed, so code that sees the flag on can find a client.
  error_reports_enabled() = !marker_present(error_reports_marker_path(data_dir));
  platform::install_terminate_report();
  const fs::path crash = crash_marker_path(data_dir);
  // Read before arming: a crash now must not be taken for the previous one.
  auto previous_crash = platform::take_crash_marker(crash);
  platform::arm_crash_marker(crash, release, &error_reports_enabled());
  // Captured after the flag is set, since scrub_event drops events while it is off.
  if (previous_crash) client->capture(std::move(*previous_crash));
  return std::make_shared<ErrorReportGuard>(std::move(client));
}

std::shared_ptr<ErrorReportGuard> init_error_reporting(const fs::path& data_dir) {
  const auto text = error_reports_dsn();
  if (!text) return nullptr;
  platform::ReportClientOptions options;
  // The dereference holds because resolve_error_reports_dsn answers a text only after parsing it
  // successfully.
  options.dsn = *platform::parse_report_dsn(*text);
  options.release = "kelvaro@" + std::string(program_version());
  options.before_send = scrub_event;
  // Reporting never keeps the program from starting.
  try {
    return start_error_reporting(data_dir, std::move(options));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<Json> scrub_event(Json event) {
  // Checked again besides the test in report_error, so an event captured while reports were on is
  // dropped if they have been switched off by the time it is filtered.
  if (!error_reports_enabled()) return std::nullopt;
  // Goes first, over the whole event: known secrets are matched by exact value, and the later
  // rewriting of paths could alter a text so that it no longer matches.
  forget_known_secrets(event);
  if (!event.is_object()) return event;
  // Neither the machine's name nor the user leaves.
  event.erase("server_name");
  event.erase("user");
  const std::string home = home_dir();
  if (auto it = event.find("message"); it != event.end()) {
    // The message may be an object with its template, final text and parameters, or a plain
    // string; each form is scrubbed.
    if (it->is_object()) {
      for (const char* key : {"formatted", "message"})
        if (it->contains(key)) scrub_text((*it)[key], home);
      if (it->contains("params")) scrub_texts((*it)["params"], home);
    } else {
      scrub_text(*it, home);
    }
  }
  // Both keys hold a "values" list whose items may carry a stack trace. Frames get the home rule
  // alone, as their paths are not free text.
  for (const char* key : {"exception", "threads"}) {
    Json* values = values_of(event, key);
    if (!values) continue;
    for (auto& value : *values) {
      if (!value.is_object()) continue;
      if (value.contains("value")) scrub_text(value["value"], home);
      if (value.contains("stacktrace")) scrub_frames(value["stacktrace"], home);
    }
  }
  for (const char* key : {"tags", "extra", "contexts"})
    if (event.contains(key)) scrub_texts(event[key], home);
  if (Json* crumbs = values_of(event, "breadcrumbs")) {
    for (auto& crumb : *crumbs) {
      if (!crumb.is_object()) continue;
      if (crumb.contains("message")) scrub_text(crumb["message"], home);
      if (crumb.contains("data")) scrub_texts(crumb["data"], home);
    }
  }
  // The list of loaded binaries also carries full paths, which can contain the home folder.
  if (auto meta = event.find("debug_meta"); meta != event.end() && meta->is_object()) {
    if (auto images = meta->find("images"); images != meta->end() && images->is_array())
      for (auto& image : *images)
        if (image.is_object())
          for (const char* key : {"code_file", "debug_file"}) scrub_path(image, key, home);
  }
  return event;
}

vrk::base::Result<ErrorReportsStatus> error_reports_get(const vrk::base::Result<fs::path>& data_dir) {
  VRK_TRY(dir, data_dir);
  // The two answers are independent: the endpoint decides the first and the marker file the
  // second, so the running flag is not consulted.
  return ErrorReportsStatus{error_reports_dsn().has_value(), !marker_present(error_reports_marker_path(dir))};
}

vrk::base::Status error_reports_set(const vrk::base::Result<fs::path>& data_dir, bool enabled) {
  VRK_TRY(dir, data_dir);
  const fs::path marker = error_reports_marker_path(dir);
  if (enabled) {
    // Only a marker that is not there is no failure; one that stays keeps reports off.
    std::error_code ec;
    fs::remove(marker, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return fail(AppError::server(ec.message()));
    // Removing the marker is not enough to turn the flag on; an endpoint must be configured too.
    error_reports_enabled() = error_reports_dsn().has_value();
    return {};
  }
  // The marker is empty because only its presence counts. It is written before the flag is
  // cleared, so a failed write leaves the running state unchanged and is answered to the caller.
  if (const int err = replace_file(marker, ""); err != 0)
    return fail(AppError::server(std::system_category().message(err)));
  error_reports_enabled() = false;
  return {};
}

void report_error(std::string_view kind, std::string_view message, std::string_view source) {
  if (!error_reports_enabled()) return;
  auto client = platform::report_client();
  if (!client) return;
  // Kind "io" and message "disk full" give "io : disk full".
  std::string text = std::string(kind) + " : " + std::string(message);
  client->capture(platform::message_event(std::move(text), "error",
                                          {{"kind", std::string(kind)}, {"source", std::string(source)}}));
}

void report_exception(const std::exception& e) {
  if (!error_reports_enabled()) return;
  auto client = platform::report_client();
  if (!client) return;
  // typeid on the reference gives the thrown object's own type, so a std::runtime_error is
  // reported under that name and not as std::exception.
  client->capture(platform::exception_event(platform::demangled_name(typeid(e).name()), e.what()));
}

void note_command_call(std::string_view name) {
  // Needs only an installed client, not the flag, so a trail recorded while reports are off can
  // accompany a later event.
  if (auto client = platform::report_client()) client->add_breadcrumb("command", std::string(name));
}

}  // namespace vrk::app
