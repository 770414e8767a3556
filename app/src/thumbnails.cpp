#include "thumbnails.hpp"

#include <asio/post.hpp>

namespace vrk::app {

std::string thumb_request_path(std::string_view path_and_query) {
  std::string path(path_and_query.substr(0, path_and_query.find('?')));
  return path.empty() ? "/" : path;
}

void thumb_protocol_handler(const AppHandle& app, std::string_view path_and_query, ThumbResponder responder) {
  asio::post(app->runtime(), [app, path = thumb_request_path(path_and_query), responder = std::move(responder)]() mutable {
    serve_thumbnail(app, std::move(path), std::move(responder));
  });
}

// The thumbnail cache is not part of the program yet: no path names an image.
void serve_thumbnail(AppHandle, std::string, ThumbResponder responder) { responder(ThumbResponse{}); }

}  // namespace vrk::app
