#pragma once
// The "vrk-thumb" scheme: product thumbnails of the open shop from a disk cache in its
// thumbnail folder, fetched from the shop's image storage on a miss. Each request becomes
// a task that answers through its responder, so the window never waits on an image.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"

namespace vrk::app {

struct ThumbResponse {
  int status = 404;
  std::string content_type;
  std::string cache_control;
  std::string body;
};
// One-shot; may be called from any thread.
using ThumbResponder = std::function<void(ThumbResponse)>;

// The path of a request address's path-and-query: before "?", "/" when empty.
std::string thumb_request_path(std::string_view path_and_query);

void thumb_protocol_handler(const AppHandle& app, std::string_view path_and_query, ThumbResponder responder);

// "/{profile}/{image}" with any number of leading slashes and anything after the image.
struct ThumbTarget {
  std::string profile;
  std::uint64_t image_id = 0;
  friend bool operator==(const ThumbTarget&, const ThumbTarget&) = default;
};
std::optional<ThumbTarget> parse_thumb_path(std::string_view path);
// ASCII digits after an optional single "+", within 64 bits.
std::optional<std::uint64_t> read_image_number(std::string_view text);

// Where the shop keeps an image: img/p/1/2/3/4/1234-small_default.jpg.
std::string shop_image_path(std::uint64_t image_id, std::string_view type);
// Letters, digits, "_" and "-" only: safe inside an image file name of the shop.
bool plain_image_type(std::string_view type);
// An image answer: "image/…", visible ASCII and tabs only.
bool image_content_type(std::optional<std::string_view> value);

inline constexpr std::string_view default_thumbnail_type = "small_default";
// Fetches from the shop that run at once; further misses queue behind them.
inline constexpr std::size_t thumbnail_fetchers = 4;

// Answers one request: 200 with the picture, or 404 with nothing.
void serve_thumbnail(AppHandle app, std::string path, ThumbResponder responder);

}  // namespace vrk::app
