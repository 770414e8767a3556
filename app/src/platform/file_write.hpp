#pragma once
#include <string_view>

namespace vrk::app {
// Writes all of `bytes` to `fd`, retrying interrupted writes; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);
}  // namespace vrk::app
