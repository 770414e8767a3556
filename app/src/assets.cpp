/*
 * Finds a front-end asset by its request path and expands its gzip data in memory; a caller looks
 * the entry up first, then inflates it.
 */
#include "assets.hpp"

#include <zlib.h>

namespace vrk::app {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : embedded_assets())
    if (path == a.path) return &a;
  return nullptr;
}

std::optional<std::string> inflate_asset(const EmbeddedAsset& asset) {
  if (asset.size == 0) return std::string();
  std::string out(asset.size, '\0');
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(asset.data);
  zs.avail_in = static_cast<uInt>(asset.packed_size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  // The buffer is exactly the declared size: a longer stream never reaches its end, a shorter one
  // leaves total_out below size.
  const bool whole = rc == Z_STREAM_END && zs.total_out == asset.size;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

std::string_view content_security_policy() {
  // Fonts are bundled with the page; vrk-thumb://localhost is the thumbnail origin.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "img-src 'self' data: vrk-thumb: vrk-thumb://localhost";
}

}  // namespace vrk::app
