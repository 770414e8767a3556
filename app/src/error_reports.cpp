#include "error_reports.hpp"

#include <system_error>

#include "platform/file_write.hpp"

namespace vrk::app {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;

namespace {

// Presence is a metadata query; any failure of it counts as absent.
bool marker_present(const fs::path& marker) {
  std::error_code ec;
  const auto status = fs::status(marker, ec);
  return !ec && fs::exists(status);
}

}  // namespace

// The report client is not part of the program yet: there is no endpoint to report to.
std::optional<std::string> error_reports_dsn() { return std::nullopt; }

// Without an endpoint no client is made and the flag stays false.
std::shared_ptr<ErrorReportGuard> init_error_reporting(const fs::path&) { return nullptr; }

std::atomic<bool>& error_reports_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

fs::path error_reports_marker_path(const fs::path& data_dir) { return data_dir / "no-error-reports"; }

vrk::base::Result<ErrorReportsStatus> error_reports_get(const vrk::base::Result<fs::path>& data_dir) {
  if (!data_dir) return fail(data_dir.error());
  return ErrorReportsStatus{error_reports_dsn().has_value(), !marker_present(error_reports_marker_path(*data_dir))};
}

vrk::base::Status error_reports_set(const vrk::base::Result<fs::path>& data_dir, bool enabled) {
  if (!data_dir) return fail(data_dir.error());
  const fs::path marker = error_reports_marker_path(*data_dir);
  if (enabled) {
    std::error_code ignored;
    fs::remove(marker, ignored);
    error_reports_enabled() = error_reports_dsn().has_value();
    return {};
  }
  if (const int err = replace_file(marker, ""); err != 0)
    return fail(AppError::server(std::system_category().message(err)));
  error_reports_enabled() = false;
  return {};
}

// The flag is never on without a client, and there is no client yet: every report is dropped.
void report_error(std::string_view, std::string_view, std::string_view) {}

}  // namespace vrk::app
