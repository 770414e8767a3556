#include "shell/serve.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <libsoup/soup.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "assets.hpp"
#include "platform/random.hpp"
#include "shell/main_loop.hpp"
#include "thumbnails.hpp"
#include "version.hpp"

namespace vrk::app::shell {

using vrk::base::AppError;

std::string random_token() {
  return platform::random_hex(32);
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

// A request whose head and body have not all come within this long loses its connection
// (a connection that sends nothing too); nothing else waits for it meanwhile.
constexpr guint request_deadline_ms = 5000;
// A comment line this often keeps an event stream open and reveals a gone client.
constexpr guint keepalive_ms = 15000;

const char* header(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

void respond(SoupServerMessage* msg, guint status, const char* content_type, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  if (content_type)
    soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// The bridge's own loop. Answers may come from any thread, even after the bridge
// stopped: those are dropped unrun.
struct Loop {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::mutex m;
  bool open = true;

  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
  static void post(const std::shared_ptr<Loop>& self, std::function<void()> fn) {
    std::lock_guard l(self->m);
    if (!self->open) return;
    auto* job = new std::pair(self, std::move(fn));
    // Never run inline, even from the loop's own thread: a handler may answer at once.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<decltype(job)>(data);
          if (j->first->still_open()) j->second();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<decltype(job)>(data); });
    g_source_attach(source, self->ctx);
    g_source_unref(source);
  }
  bool still_open() {
    std::lock_guard l(m);
    return open;
  }
  // On the loop's thread once it has ended: nothing new comes, what is queued is dropped.
  void close_and_drain() {
    {
      std::lock_guard l(m);
      open = false;
    }
    while (g_main_context_iteration(ctx, FALSE)) {
    }
  }
};

// The loopback socket, with a full accept queue: the library's own listener keeps ten
// connections waiting, and a page that opens many at once (one per call) would see the
// others refused or stalled.
bool listen_loopback(SoupServer* server, guint16 port, GError** error) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  if (!socket) return false;
  g_socket_set_listen_backlog(socket, SOMAXCONN);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  const bool ok = g_socket_bind(socket, address, TRUE, error) && g_socket_listen(socket, error) &&
                  soup_server_listen_socket(server, socket, static_cast<SoupServerListenOptions>(0), error);
  g_object_unref(address);
  g_object_unref(socket);
  return ok;
}

constexpr const char* deadline_key = "kvr-deadline";

void drop_source(gpointer source) {
  g_source_destroy(static_cast<GSource*>(source));
  g_source_unref(static_cast<GSource*>(source));
}

// (Re)starts the message's deadline; at its end the connection is shut, which makes
// the server drop the message as it would for a client gone.
void arm_deadline(SoupServerMessage* msg) {
  GSource* source = g_timeout_source_new(request_deadline_ms);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* m = static_cast<SoupServerMessage*>(data);
        if (GSocket* socket = soup_server_message_get_socket(m)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      msg, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  // Replacing the data destroys the previous timer.
  g_object_set_data_full(G_OBJECT(msg), deadline_key, source, drop_source);
}

void disarm_deadline(SoupServerMessage* msg) { g_object_set_data(G_OBJECT(msg), deadline_key, nullptr); }

constexpr const char* ipc_body_key = "kvr-ipc-body";
// Beyond this a stated length is not trusted for the reservation; the text still grows.
constexpr goffset ipc_reserve_cap = goffset{256} << 20;
// A body this large has its pages made before it comes.
constexpr std::size_t ipc_make_pages_from = std::size_t{1} << 20;

// The pages of a buffer about to be filled, made in one call rather than one fault each:
// on a virtual machine the faults of a 70 MB body can cost as much as receiving it.
void make_pages(char* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  // Only a hint: an older kernel refuses it, and the faults come as before.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A command's body is gathered here as it comes, into one buffer of its announced size,
// rather than kept as the server's chunks and then copied whole; the parse then takes it.
void gather_ipc_body(SoupServerMessage* msg, gpointer token) {
  if (std::string_view(soup_server_message_get_method(msg)) != "POST") return;
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (!path || !std::string_view(path).starts_with("/ipc/")) return;
  auto* text = new std::string;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  // The announced size is taken at its word only from a caller that holds the token.
  const char* given = soup_message_headers_get_one(headers, "X-Kelvaro-Token");
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH && given &&
      same_secret(given, *static_cast<const std::string*>(token))) {
    const goffset announced = soup_message_headers_get_content_length(headers);
    const auto size = static_cast<std::size_t>(std::min(announced, ipc_reserve_cap));
    text->reserve(size);
    if (size >= ipc_make_pages_from) make_pages(text->data(), size);
  }
  g_object_set_data_full(G_OBJECT(msg), ipc_body_key, text,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer text) {
                     gsize size = 0;
                     const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
                     static_cast<std::string*>(text)->append(data, size);
                   }),
                   text);
}

// A message whose answer comes later, from any thread. It holds a reference so the
// message outlives a client that went away meanwhile; `gone` says so.
struct Deferred {
  SoupServerMessage* msg;
  gulong finished_handler = 0;
  bool gone = false;

  explicit Deferred(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {
    finished_handler = g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                          static_cast<Deferred*>(self)->gone = true;
                                        }),
                                        this);
    soup_server_message_pause(msg);
  }
  ~Deferred() {
    g_signal_handler_disconnect(msg, finished_handler);
    g_object_unref(msg);
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
};

// One open event stream; touched on the bridge's thread only.
struct Subscriber {
  SoupServerMessage* msg;
  gulong finished_handler = 0;
};

}  // namespace

struct ServeBridge::Impl {
  AppHandle app;
  const CommandTable& table;
  std::string token = random_token();
  int port = 0;
  std::shared_ptr<Loop> loop = std::make_shared<Loop>();
  SoupServer* server = nullptr;
  GSource* keepalive = nullptr;
  std::thread thread;
  // Only on the bridge's thread.
  std::vector<Subscriber> subs;
  bool stopping = false;

  Impl(AppHandle a, const CommandTable& t) : app(std::move(a)), table(t) {}

  bool allowed_host(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  static std::string_view strip_scheme(std::string_view origin) {
    constexpr std::string_view http = "http://";
    return origin.starts_with(http) ? origin.substr(http.size()) : std::string_view("\n");
  }

  // Host, Origin (a present one, even empty, must be ours) and the token.
  bool check(SoupServerMessage* msg, GHashTable* query) {
    const char* host = header(msg, "Host");
    const char* origin = header(msg, "Origin");
    if (!host || !allowed_host(host) || (origin && !allowed_host(strip_scheme(origin)))) {
      respond(msg, 403, "text/plain; charset=utf-8", "accès refusé");
      return false;
    }
    const char* given_header = header(msg, "X-Kelvaro-Token");
    std::string given = given_header ? given_header : "";
    const char* given_query = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    const bool in_query = given.empty() && given_query;
    if (in_query) given = given_query;
    // The page's own script, style and font requests cannot carry the token: the
    // first load hands it over as a cookie for the assets.
    if (given.empty()) {
      const char* cookies = header(msg, "Cookie");
      given = cookie_value(cookies ? cookies : "", token_cookie);
    }
    if (!same_secret(given, token)) {
      respond(msg, 401, "text/plain; charset=utf-8", "jeton manquant ou invalide");
      return false;
    }
    if (in_query)
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  (std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict").c_str());
    return true;
  }

  void handle(SoupServerMessage* msg, const char* path, GHashTable* query) {
    disarm_deadline(msg);
    if (!check(msg, query)) return;
    const std::string_view method = soup_server_message_get_method(msg);
    const std::string_view p = path;
    if (method == "POST" && p.starts_with("/ipc/") && p.size() > 5 && p.find('/', 5) == std::string_view::npos)
      return ipc(msg, std::string(p.substr(5)));
    if (method != "GET" && method != "HEAD") return respond(msg, 404, nullptr, {});
    if (p == "/version")
      return respond(msg, 200, "application/json",
                     vrk::base::write_json_value(Json{{"version", std::string(program_version())}}));
    if (p == "/events") return events(msg);
    if (p.starts_with("/vrk-thumb")) return thumb(msg, p);
    asset(msg, p);
  }

  // The answer is set on the bridge's thread, whichever thread it comes from.
  using Reply = std::function<void(guint, std::function<void(SoupServerMessage*)>)>;
  Reply answer_later(SoupServerMessage* msg) {
    auto deferred = std::make_shared<Deferred>(msg);
    return [l = loop, deferred](guint status, std::function<void(SoupServerMessage*)> fill) {
      Loop::post(l, [deferred, status, fill = std::move(fill)] {
        if (deferred->gone) return;
        soup_server_message_set_status(deferred->msg, status, nullptr);
        if (fill) fill(deferred->msg);
        soup_server_message_unpause(deferred->msg);
      });
    };
  }

  void ipc(SoupServerMessage* msg, std::string cmd) {
    std::string body;
    if (auto* gathered = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), ipc_body_key)))
      body = std::move(*gathered);
    Json args = Json::object();
    if (!body.empty()) {
      auto parsed = vrk::base::parse_json_value_owned(std::move(body));
      if (!parsed) return respond(msg, 400, "text/plain; charset=utf-8", parsed.error().text());
      args = std::move(*parsed);
    }
    auto reply = answer_later(msg);
    auto send = [reply](std::string text) {
      // Not "application/json" alone, as the window's answers go out as they are.
      reply(200, [text = std::move(text)](SoupServerMessage* m) {
        soup_server_message_set_response(m, "application/json; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
      });
    };
    // Commands are taken on the main thread, as from the window.
    post_to_main_loop([&table = table, app = app, cmd, args = std::move(args), send]() mutable {
      Call call{cmd, std::move(args), [send](bool ok, std::string value) { send(envelope(ok, value)); }};
      if (!dispatch_command(table, app, std::move(call))) send(envelope(false, not_found_rejection(cmd)));
    });
  }

  void events(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // Sent chunks are freed: a stream lives as long as the page.
    soup_message_body_set_accumulate(body, FALSE);
    // At once, so the page sees the stream open.
    soup_message_body_append(body, SOUP_MEMORY_STATIC, ": \n\n", 4);
    Subscriber sub{msg};
    sub.finished_handler = g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                                              static_cast<Impl*>(self)->drop(m);
                                            }),
                                            this);
    g_object_ref(msg);
    subs.push_back(sub);
  }

  void drop(SoupServerMessage* msg) {
    auto it = std::ranges::find(subs, msg, &Subscriber::msg);
    if (it == subs.end()) return;
    g_signal_handler_disconnect(it->msg, it->finished_handler);
    g_object_unref(it->msg);
    subs.erase(it);
  }

  void send_frame(const std::string& frame) {
    for (const Subscriber& sub : subs) {
      soup_message_body_append(soup_server_message_get_response_body(sub.msg), SOUP_MEMORY_COPY, frame.data(), frame.size());
      soup_server_message_unpause(sub.msg);
    }
  }

  void thumb(SoupServerMessage* msg, std::string_view path) {
    // The server has decoded the escapes of plain characters; nothing more is decoded here.
    std::string rest(path.substr(std::string_view("/vrk-thumb").size()));
    if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) rest += std::string("?") + q;
    auto reply = answer_later(msg);
    thumb_protocol_handler(app, rest, [reply](ThumbResponse r) {
      const int status = r.status;
      reply(static_cast<guint>(status), [r = std::move(r)](SoupServerMessage* m) {
        if (r.status != 200) return;  // a refusal carries no header and no body
        if (!r.cache_control.empty())
          soup_message_headers_replace(soup_server_message_get_response_headers(m), "Cache-Control", r.cache_control.c_str());
        soup_server_message_set_response(m, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
      });
    });
  }

  static void asset(SoupServerMessage* msg, std::string_view path) {
    const EmbeddedAsset* a = find_asset(std::string(path));
    auto body = a ? inflate_asset(*a) : std::nullopt;
    if (!body) return respond(msg, 404, nullptr, {});
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    respond(msg, 200, std::string(a->mime).c_str(), *body);
  }

  // On the bridge's thread: the server, its listener and the keep-alive timer.
  vrk::base::Result<int> listen(int wanted) {
    server = soup_server_new("server-header", nullptr, nullptr);
    g_signal_connect(server, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                       // One request per connection: the server never notices a client that
                       // closes a kept-alive connection between requests, which would then
                       // hold its descriptor for good. On the loopback a new one costs nothing.
                       soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                                    "Connection", "close");
                       arm_deadline(msg);
                       // Progress on the body keeps a large upload alive.
                       g_signal_connect(msg, "got-headers", G_CALLBACK(arm_deadline), nullptr);
                       g_signal_connect(msg, "got-headers", G_CALLBACK(gather_ipc_body),
                                        &static_cast<Impl*>(self)->token);
                       g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes*, gpointer) {
                                          arm_deadline(m);
                                        }),
                                        nullptr);
                       g_signal_connect(msg, "finished", G_CALLBACK(disarm_deadline), nullptr);
                     }),
                     this);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
          static_cast<Impl*>(self)->handle(msg, path, query);
        },
        this, nullptr);
    GError* error = nullptr;
    if (!listen_loopback(server, static_cast<guint16>(wanted), &error)) {
      g_error_free(error);
      return vrk::base::fail(AppError::server(
          wanted == 0 ? std::string("127.0.0.1 : aucun port libre") : "127.0.0.1:" + std::to_string(wanted) + " : port indisponible"));
    }
    GSList* uris = soup_server_get_uris(server);
    port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : wanted;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    keepalive = g_timeout_source_new(keepalive_ms);
    g_source_set_callback(
        keepalive,
        [](gpointer self) -> gboolean {
          static_cast<Impl*>(self)->send_frame(": \n\n");
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(keepalive, loop->ctx);
    return port;
  }

  // On the bridge's thread: streams ended, connections closed, the loop left.
  void shut_down() {
    stopping = true;
    while (!subs.empty()) {
      SoupServerMessage* msg = subs.back().msg;
      soup_message_body_complete(soup_server_message_get_response_body(msg));
      soup_server_message_unpause(msg);
      drop(msg);
    }
    if (keepalive) {
      g_source_destroy(keepalive);
      g_source_unref(keepalive);
      keepalive = nullptr;
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    g_main_loop_quit(loop->loop);
  }
};

ServeBridge::ServeBridge(AppHandle app, const CommandTable& table) : impl_(std::make_unique<Impl>(std::move(app), table)) {}

ServeBridge::~ServeBridge() { stop(); }

const std::string& ServeBridge::token() const { return impl_->token; }
int ServeBridge::port() const { return impl_->port; }

vrk::base::Result<int> ServeBridge::start(int port) {
  Impl& d = *impl_;
  std::promise<vrk::base::Result<int>> bound;
  auto result = bound.get_future();
  // The server lives on a loop of its own, so a busy main loop never holds up its I/O,
  // and no request, stream or pending answer holds a thread.
  d.thread = std::thread([&d, port, &bound] {
    g_main_context_push_thread_default(d.loop->ctx);
    auto r = d.listen(port);
    const bool ok = r.has_value();
    bound.set_value(std::move(r));
    if (ok) g_main_loop_run(d.loop->loop);
    else d.shut_down();
    d.loop->close_and_drain();
    g_main_context_pop_thread_default(d.loop->ctx);
  });
  auto r = result.get();
  if (!r) d.thread.join();
  return r;
}

void ServeBridge::emit(std::string_view name, const std::string& payload) {
  std::string frame = "event: " + std::string(name) + "\ndata: " + payload + "\n\n";
  Impl* d = impl_.get();
  Loop::post(d->loop, [d, frame = std::move(frame)] {
    if (!d->stopping) d->send_frame(frame);
  });
}

void ServeBridge::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  Impl* d = impl_.get();
  Loop::post(d->loop, [d] { d->shut_down(); });
  d->thread.join();
}

}  // namespace vrk::app::shell
