#pragma once
// SHA-256 digests, as the lowercase hexadecimal text that names a file's content.

#include <string>
#include <string_view>

namespace vrk::base {

std::string sha256_hex(std::string_view bytes);

}  // namespace vrk::base
