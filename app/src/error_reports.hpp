#pragma once
// Error reporting as set-up sees it.

#include <filesystem>
#include <memory>

namespace vrk::app {

// Keeps the error-report client alive; releasing it closes the client.
struct ErrorReportGuard {};

// No guard when no error-report endpoint is configured.
std::shared_ptr<ErrorReportGuard> init_error_reporting(const std::filesystem::path& data_dir);

}  // namespace vrk::app
