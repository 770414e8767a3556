#include "catalog/thumbnails.hpp"

#include <charconv>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "current.hpp"
#include "platform/file_write.hpp"
#include "profiles/store.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

namespace fs = std::filesystem;

std::string thumb_request_path(std::string_view path_and_query) {
  std::string path(path_and_query.substr(0, path_and_query.find('?')));
  return path.empty() ? "/" : path;
}

void thumb_protocol_handler(const AppHandle& app, std::string_view path_and_query, ThumbResponder responder) {
  asio::post(app->runtime(),
             [app, path = thumb_request_path(path_and_query), responder = std::move(responder)]() mutable {
               serve_thumbnail(app, std::move(path), std::move(responder));
             });
}

std::optional<std::uint64_t> read_image_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<ThumbTarget> parse_thumb_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view image = path.substr(slash + 1);
  image = image.substr(0, image.find('/'));
  auto id = read_image_number(image);
  if (!id) return std::nullopt;
  return ThumbTarget{std::string(path.substr(0, slash)), *id};
}

std::string shop_image_path(std::uint64_t image_id, std::string_view type) {
  const std::string digits = std::to_string(image_id);
  std::string out = "img/p/";
  for (const char d : digits) {
    out += d;
    out += '/';
  }
  return out + digits + "-" + std::string(type) + ".jpg";
}

bool plain_image_type(std::string_view type) {
  if (type.empty()) return false;
  for (const char ch : type)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
          ch == '-'))
      return false;
  return true;
}

bool image_content_type(std::optional<std::string_view> value) {
  if (!value || value->size() < 6 || !value->starts_with("image/")) return false;
  for (const char ch : *value)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7e)) return false;
  return true;
}

namespace {

ThumbResponse not_found() {
  return ThumbResponse{};
}

ThumbResponse picture(std::string bytes) {
  return ThumbResponse{200, "image/jpeg", "max-age=86400", std::move(bytes)};
}

// The shop's image type for this open shop, asked of its meta until it is known; a failed
// meta request is not kept, so the next miss asks again.
vrk::base::Result<std::string> thumbnail_type(ShopSession& shop) {
  return shop.thumbnail_type.get_or_try_fill([&]() -> vrk::base::Result<std::string> {
    VRK_TRY(meta, shop.connector->get_meta());
    // Only a plain name goes into the image address; anything else gets the default.
    if (!plain_image_type(meta.thumbnail_type)) return std::string(default_thumbnail_type);
    return meta.thumbnail_type;
  });
}

ThumbResponse fetch_from_shop(ShopSession& shop, std::uint64_t image_id, const fs::path& file) {
  const auto type = thumbnail_type(shop);
  if (!type) return not_found();
  std::string url = shop.profile.url;
  while (url.ends_with('/')) url.pop_back();
  vrk::shop::HttpRequest request;
  request.url = url + "/" + shop_image_path(image_id, *type);
  if (shop.site_auth) {
    request.basic_user = shop.site_auth->first;
    request.basic_password = shop.site_auth->second;
  } else {
    // The site's credentials never follow a redirect; without them the client's usual ten.
    request.max_redirects = 10;
  }
  const auto accepted = [](const vrk::shop::HttpResponse& r) {
    return r.status >= 200 && r.status <= 299 && image_content_type(r.header("content-type"));
  };
  request.read_body_if = accepted;
  auto response = shop.image_client->send(request);
  if (!response || !accepted(*response)) return not_found();
  (void)replace_file(file, response->body);  // the page gets its picture even when the copy fails
  return picture(std::move(response->body));
}

// Misses of one cache file share one fetch; fetches run on a few threads of their own so
// the command runtime never waits on the shop's images.
class Fetches {
 public:
  static Fetches& instance() {
    // Never destroyed: fetches still queued at exit must not race its destruction.
    static Fetches* fetches = new Fetches;
    return *fetches;
  }

  void join(std::shared_ptr<ShopSession> shop, std::uint64_t image_id, fs::path file,
            ThumbResponder responder) {
    const std::string key = file.string();
    {
      std::lock_guard lock(m_);
      auto [it, fresh] = waiting_.try_emplace(key);
      it->second.push_back(std::move(responder));
      if (!fresh) return;
    }
    asio::post(pool_, [this, shop = std::move(shop), image_id, file = std::move(file), key] {
      // A fetch that finished between our miss and our joining left the file behind.
      if (auto bytes = read_regular_file(file)) return finish(key, picture(std::move(*bytes)));
      finish(key, fetch_from_shop(*shop, image_id, file));
    });
  }

 private:
  void finish(const std::string& key, const ThumbResponse& answer) {
    std::vector<ThumbResponder> responders;
    {
      std::lock_guard lock(m_);
      auto it = waiting_.find(key);
      if (it == waiting_.end()) return;
      responders = std::move(it->second);
      waiting_.erase(it);
    }
    for (auto& r : responders) r(answer);
  }

  std::mutex m_;
  std::unordered_map<std::string, std::vector<ThumbResponder>> waiting_;
  asio::thread_pool pool_{thumbnail_fetchers};
};

}  // namespace

void serve_thumbnail(AppHandle app, std::string path, ThumbResponder responder) {
  auto target = parse_thumb_path(path);
  // The segment only ever decides 404 or not; file names come from the open shop's own id.
  if (!target || target->image_id == 0 || !check_profile_id(target->profile)) return responder(not_found());
  Current* current = app->state<Current>();
  auto shop = current ? current->get() : nullptr;
  if (!shop || target->profile != shop->profile.id) return responder(not_found());
  fs::path file = shop->thumbs_dir / (std::to_string(target->image_id) + ".jpg");
  if (auto bytes = read_regular_file(file)) return responder(picture(std::move(*bytes)));
  Fetches::instance().join(std::move(shop), target->image_id, std::move(file), std::move(responder));
}

}  // namespace vrk::app
