/*
 * Gives other code the program's version without the build macro.
 */
#pragma once
#include <string_view>

namespace vrk::app {
std::string_view program_version();
}  // namespace vrk::app
