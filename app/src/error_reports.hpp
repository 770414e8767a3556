#pragma once
// Error reporting: the switch the user keeps (a marker file), the process-wide flag every
// report consults, and the client as set-up sees it.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Keeps the error-report client alive; releasing it closes the client.
struct ErrorReportGuard {};

// The endpoint reports go to, or none.
std::optional<std::string> error_reports_dsn();

// No guard when no error-report endpoint is configured.
std::shared_ptr<ErrorReportGuard> init_error_reporting(const std::filesystem::path& data_dir);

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

}  // namespace vrk::app
