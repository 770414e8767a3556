#pragma once
// Error reporting: the switch the user keeps (a marker file), the process-wide flag every
// report consults, and the client as set-up sees it.

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/report_client.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"

namespace vrk::app {

// The answer of error_reports_get.
struct ErrorReportsStatus {
  bool available = false;  // an endpoint is configured
  bool enabled = false;    // the user has not switched reports off
};

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::app::ErrorReportsStatus> {
  using T = vrk::app::ErrorReportsStatus;
  static constexpr std::string_view name = "ErrorReportsStatus";
  static constexpr auto list = std::tuple{member("available", &T::available), member("enabled", &T::enabled)};
};

namespace vrk::app {

// Keeps the error-report client installed; releasing it closes the client (flushing
// queued events for at most its shutdown time-out).
class ErrorReportGuard {
 public:
  explicit ErrorReportGuard(std::shared_ptr<platform::ReportClient> client) : client_(std::move(client)) {}
  ~ErrorReportGuard();
  ErrorReportGuard(const ErrorReportGuard&) = delete;
  ErrorReportGuard& operator=(const ErrorReportGuard&) = delete;
  platform::ReportClient& client() { return *client_; }

 private:
  std::shared_ptr<platform::ReportClient> client_;
};

// The endpoint reports go to, or none: KVR_GLITCHTIP_DSN when set and valid UTF-8, else the
// built-in one; empty, blank or not a DSN is none.
std::optional<std::string> error_reports_dsn();
// The same rule on given values (`env` null when the variable is not set).
std::optional<std::string> resolve_error_reports_dsn(const char* env, std::string_view builtin);
// Stands in for the build setting (tests).
void inject_builtin_error_reports_dsn(std::string dsn);

// No guard when no error-report endpoint is configured.
std::shared_ptr<ErrorReportGuard> init_error_reporting(const std::filesystem::path& data_dir);
// The client of these options: installed process-wide, the flag set from the marker, fatal
// signals armed, and a crash left by the previous run reported.
std::shared_ptr<ErrorReportGuard> start_error_reporting(const std::filesystem::path& data_dir,
                                                        platform::ReportClientOptions options);
// Where a fatal signal leaves its marker for the next start.
std::filesystem::path crash_marker_path(const std::filesystem::path& data_dir);

// The filter every event passes before it leaves; none drops it.
std::optional<platform::Json> scrub_event(platform::Json event);

// False at start; true only while a client exists and the user has not switched reports off.
std::atomic<bool>& error_reports_enabled();

// "no-error-reports" in the data directory: present means reports are off.
std::filesystem::path error_reports_marker_path(const std::filesystem::path& data_dir);

// Enabled is the stored choice, with or without an endpoint.
vrk::base::Result<ErrorReportsStatus> error_reports_get(
    const vrk::base::Result<std::filesystem::path>& data_dir);
vrk::base::Status error_reports_set(const vrk::base::Result<std::filesystem::path>& data_dir, bool enabled);
// Sends one report about a failure the page met, when reports are on; never fails.
void report_error(std::string_view kind, std::string_view message, std::string_view source);
// An exception that escaped a command body.
void report_exception(const std::exception& e);
// One breadcrumb per command call, its name only.
void note_command_call(std::string_view name);

}  // namespace vrk::app
