#include "shell/serve.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "assets.hpp"
#include "shell/main_loop.hpp"
#include "thumbnails.hpp"
#include "version.hpp"

namespace vrk::app::shell {

using vrk::base::AppError;

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of one cookie of a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view part = header.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

constexpr std::string_view token_cookie = "kelvaro-token";

// One open event stream.
struct Subscriber {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closed = false;
};

}  // namespace

struct ServeBridge::Impl {
  AppHandle app;
  const CommandTable& table;
  std::string token = random_token();
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::mutex subs_mutex;
  std::vector<std::shared_ptr<Subscriber>> subs;

  Impl(AppHandle a, const CommandTable& t) : app(std::move(a)), table(t) {}

  bool allowed_host(const std::string& host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    if (!allowed_host(req.get_header_value("Host")) ||
        (req.has_header("Origin") && !allowed_host(strip_scheme(req.get_header_value("Origin"))))) {
      res.status = 403;
      res.set_content("accès refusé", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string given = req.get_header_value("X-Kelvaro-Token");
    const bool in_query = given.empty() && req.has_param("token");
    if (in_query) given = req.get_param_value("token");
    // The page's own script, style and font requests cannot carry the token: the
    // first load hands it over as a cookie for the assets.
    if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), token_cookie);
    if (!same_secret(given, token)) {
      res.status = 401;
      res.set_content("jeton manquant ou invalide", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (in_query)
      res.set_header("Set-Cookie", std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  static std::string strip_scheme(const std::string& origin) {
    constexpr std::string_view http = "http://";
    return origin.starts_with(http) ? origin.substr(http.size()) : std::string("\n");
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    const std::string cmd = req.matches[1];
    Json args = Json::object();
    if (!req.body.empty()) {
      auto parsed = vrk::base::parse_json_value_body(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content(parsed.error().text(), "text/plain; charset=utf-8");
        return;
      }
      args = std::move(*parsed);
    }
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    // Commands are taken on the main thread, as from the window.
    post_to_main_loop([this, cmd, args = std::move(args), answer]() mutable {
      Call call{cmd, std::move(args), [answer](bool ok, std::string value) { answer->set_value(envelope(ok, value)); }};
      if (!dispatch_command(table, app, std::move(call))) answer->set_value(envelope(false, not_found_rejection(cmd)));
    });
    // Not "application/json" alone: the server would compress it, with brotli at its
    // slowest for a browser, which costs half a second on a large preview and saves
    // nothing on the loopback.
    res.set_content(future.get(), "application/json; charset=utf-8");
  }

  void events(httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard l(subs_mutex);
      subs.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](std::size_t, httplib::DataSink& sink) {
          std::unique_lock l(sub->m);
          sub->cv.wait_for(l, std::chrono::seconds(15), [&] { return sub->closed || !sub->frames.empty(); });
          if (sub->closed) return false;
          // A comment line keeps the stream open and reveals a gone client.
          if (sub->frames.empty()) sub->frames.push_back(": \n\n");
          while (!sub->frames.empty()) {
            std::string frame = std::move(sub->frames.front());
            sub->frames.pop_front();
            l.unlock();
            if (!sink.write(frame.data(), frame.size())) return false;
            l.lock();
          }
          return true;
        },
        [this, sub](bool) { drop(sub); });
  }

  void drop(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard l(subs_mutex);
    std::erase(subs, sub);
  }

  void thumb(const httplib::Request& req, httplib::Response& res) {
    // The raw target: the profile segment is compared as sent, never percent-decoded.
    std::string rest = req.target.substr(std::min(req.target.size(), std::string_view("/vrk-thumb").size()));
    auto answer = std::make_shared<std::promise<ThumbResponse>>();
    auto future = answer->get_future();
    thumb_protocol_handler(app, rest, [answer](ThumbResponse r) { answer->set_value(std::move(r)); });
    ThumbResponse r = future.get();
    res.status = r.status;
    if (r.status != 200) return;  // a refusal carries no header and no body
    if (!r.cache_control.empty()) res.set_header("Cache-Control", r.cache_control);
    res.set_content(r.body, r.content_type);
  }

  static void asset(const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* a = find_asset(req.path);
    auto body = a ? inflate_asset(*a) : std::nullopt;
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", std::string(content_security_policy()));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*body), a->mime);
  }
};

ServeBridge::ServeBridge(AppHandle app, const CommandTable& table) : impl_(std::make_unique<Impl>(std::move(app), table)) {}

ServeBridge::~ServeBridge() { stop(); }

const std::string& ServeBridge::token() const { return impl_->token; }
int ServeBridge::port() const { return impl_->port; }

vrk::base::Result<int> ServeBridge::start(int port) {
  Impl& d = *impl_;
  auto& s = d.server;
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_pre_routing_handler([&d](const httplib::Request& req, httplib::Response& res) { return d.check(req, res); });
  s.Post(R"(/ipc/([^/]+))", [&d](const httplib::Request& req, httplib::Response& res) { d.ipc(req, res); });
  s.Get("/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(vrk::base::write_json_value(Json{{"version", std::string(program_version())}}), "application/json");
  });
  s.Get("/events", [&d](const httplib::Request&, httplib::Response& res) { d.events(res); });
  s.Get(R"(/vrk-thumb/.*)", [&d](const httplib::Request& req, httplib::Response& res) { d.thumb(req, res); });
  s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { Impl::asset(req, res); });

  if (port == 0) {
    d.port = s.bind_to_any_port("127.0.0.1");
    if (d.port <= 0) return vrk::base::fail(AppError::server("127.0.0.1 : aucun port libre"));
  } else {
    if (!s.bind_to_port("127.0.0.1", port))
      return vrk::base::fail(AppError::server("127.0.0.1:" + std::to_string(port) + " : port indisponible"));
    d.port = port;
  }
  d.thread = std::thread([&s] { s.listen_after_bind(); });
  return d.port;
}

void ServeBridge::emit(std::string_view name, const std::string& payload) {
  std::string frame = "event: " + std::string(name) + "\ndata: " + payload + "\n\n";
  std::lock_guard l(impl_->subs_mutex);
  for (auto& sub : impl_->subs) {
    {
      std::lock_guard sl(sub->m);
      sub->frames.push_back(frame);
    }
    sub->cv.notify_one();
  }
}

void ServeBridge::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  {
    std::lock_guard l(impl_->subs_mutex);
    for (auto& sub : impl_->subs) {
      {
        std::lock_guard sl(sub->m);
        sub->closed = true;
      }
      sub->cv.notify_one();
    }
  }
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace vrk::app::shell
