#pragma once
#include <string_view>

namespace vrk::app {
// "beta" exactly stays "beta"; any other text stores "stable".
std::string_view channel_to_store(std::string_view requested);
}  // namespace vrk::app
