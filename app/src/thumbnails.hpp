#pragma once
// The "vrk-thumb" scheme's entry: each request becomes a task that answers through its
// responder, so the window never waits on an image.

#include <functional>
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

// The thumbnail responder of the catalog.
void serve_thumbnail(AppHandle app, std::string path, ThumbResponder responder);

}  // namespace vrk::app
