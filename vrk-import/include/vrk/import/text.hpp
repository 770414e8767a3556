#pragma once
// How the import compares what a file names with what the shop holds.

#include <string>
#include <string_view>

namespace vrk::import {

// Full Unicode lower-casing (the root locale); accents are kept. ASCII texts take a fast path.
std::string lower_unicode(std::string_view text);

}  // namespace vrk::import
