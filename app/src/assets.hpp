#pragma once
// The front end embedded in the binary, gzip-compressed, and the page's security policy.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vrk::app {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/…"
  const char* mime;
  const unsigned char* data;
  std::size_t packed_size;
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();
// True when the front end was not built and the placeholder page stands in.
bool assets_are_placeholder();

// The asset of a request path ("/" is "/index.html"); the query is not part of it.
const EmbeddedAsset* find_asset(std::string_view path);
std::optional<std::string> inflate_asset(const EmbeddedAsset& asset);

// Sent as a header with every page asset.
std::string_view content_security_policy();

}  // namespace vrk::app
