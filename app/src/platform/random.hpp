#pragma once
// Random names and tokens from the kernel's generator.

#include <cstddef>
#include <string>

namespace vrk::app::platform {

// `bytes` random bytes as lowercase hexadecimal digits.
std::string random_hex(std::size_t bytes);

}  // namespace vrk::app::platform
