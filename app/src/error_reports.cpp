#include "error_reports.hpp"

namespace vrk::app {

// The report client is not part of the program yet, so there is no endpoint to report
// to and no guard to keep.
std::shared_ptr<ErrorReportGuard> init_error_reporting(const std::filesystem::path&) { return nullptr; }

}  // namespace vrk::app
