#include "shell/serve.hpp"

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <libsoup/soup.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "assets.hpp"
#include "catalog/thumbnails.hpp"
#include "platform/random.hpp"
#include "shell/main_loop.hpp"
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

// The loopback socket, non-blocking, with a full accept queue: a page that opens many
// connections at once (one per call) would otherwise see some refused or stalled.
GSocket* listen_loopback(guint16 port, GError** error) {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  if (!socket) return nullptr;
  g_socket_set_blocking(socket, FALSE);
  g_socket_set_listen_backlog(socket, SOMAXCONN);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  g_object_unref(loopback);
  const bool ok = g_socket_bind(socket, address, TRUE, error) && g_socket_listen(socket, error);
  g_object_unref(address);
  if (ok) return socket;
  g_object_unref(socket);
  return nullptr;
}

// Connections held at once: the rest of the program keeps this many descriptors for itself.
constexpr std::size_t connections_at_most = 512;
constexpr rlim_t descriptors_kept_free = 64;

std::size_t connection_cap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return connections_at_most;
  if (limit.rlim_cur <= descriptors_kept_free) return 1;
  return std::min<std::size_t>(connections_at_most, limit.rlim_cur - descriptors_kept_free);
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Connections taken from the queue in one turn of the loop, so the others get theirs.
constexpr int accepts_per_turn = 64;
// After an accept that failed for want of descriptors or memory, the queue waits this long.
constexpr guint accept_retry_ms = 100;

// The largest command body: the 50 MiB import file is 66.7 MiB as base64.
constexpr std::size_t command_body_cap = std::size_t{70} << 20;
constexpr std::string_view too_large_text = "requête trop volumineuse (70 Mo au plus)";
constexpr std::string_view no_body_text = "cette adresse ne prend pas de corps de requête";
constexpr std::string_view too_many_text = "trop de connexions simultanées";
constexpr std::string_view refused_text = "accès refusé";
constexpr std::string_view no_token_text = "jeton manquant ou invalide";

// An answer as it goes on the wire, for what is written without the HTTP library.
std::string wire_answer(guint status, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) + "\r\n";
  if (!text.empty()) out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

// After an answer written on the socket: what the client already sent is let go, so that
// a request whose body is short ends with a plain close rather than a reset.
void close_after_answer(int fd) {
  shutdown(fd, SHUT_WR);
  char scrap[4096];
  for (std::size_t left = 64 * 1024; left > 0;) {
    const ssize_t n = recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n <= 0) break;
    left -= std::min(left, static_cast<std::size_t>(n));
  }
}

// A connection beyond the cap, closed at once; a 503 first when its request head is in.
void turn_away(int fd) {
  char head[8192];
  const ssize_t n = recv(fd, head, sizeof head, MSG_DONTWAIT);
  if (n > 0 &&
      std::string_view(head, static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string_view::npos) {
    const std::string answer = wire_answer(503, too_many_text);
    (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close_after_answer(fd);
  }
  close(fd);
}

// The bridge hands each connection to the server as a stream, so the message knows no
// socket of its own: the remote address the bridge gave it carries the socket.
constexpr const char* socket_key = "kvr-socket";

GSocket* socket_of(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  return remote ? static_cast<GSocket*>(g_object_get_data(G_OBJECT(remote), socket_key)) : nullptr;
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
        if (GSocket* socket = socket_of(static_cast<SoupServerMessage*>(data)))
          g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      msg, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  // Replacing the data destroys the previous timer.
  g_object_set_data_full(G_OBJECT(msg), deadline_key, source, drop_source);
}

void disarm_deadline(SoupServerMessage* msg) { g_object_set_data(G_OBJECT(msg), deadline_key, nullptr); }

// A refusal of a request whose body is still to come: written on the socket at once and
// the connection closed, the body never read. The server's next read then fails on the
// closed socket and lets the message go unhandled.
void refuse_now(SoupServerMessage* msg, guint status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  GSocket* socket = socket_of(msg);
  if (!socket || g_socket_is_closed(socket)) return;
  const std::string answer = wire_answer(status, text);
  (void)send(g_socket_get_fd(socket), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close_after_answer(g_socket_get_fd(socket));
  g_socket_close(socket, nullptr);
}

// A body is kept while it comes only for the one route that takes one, up to its cap.
constexpr const char* body_key = "kvr-body";

struct Body {
  std::string text;
  std::size_t cap = 0;
  bool refused = false;  // what the server still had buffered goes nowhere
};

// Room for `needed` bytes, made from what came and never from what a client announced:
// four times as much at each growth (few copies), then the whole cap once past half of it,
// so that the copy of a growth never holds more than the cap at once.
void make_room(std::string& text, std::size_t needed, std::size_t cap) {
  if (needed <= text.capacity()) return;
  std::size_t size = std::max({needed, 4 * text.capacity(), std::size_t{64} << 10});
  if (size > cap / 2) size = std::max(needed, cap);
  text.reserve(size);
}

constexpr std::size_t large_body = std::size_t{1} << 20;

void take_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
  auto* body = static_cast<Body*>(data);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (size == 0 || body->refused) return;
  if (size > body->cap - body->text.size()) {
    body->refused = true;
    std::string().swap(body->text);
    return refuse_now(msg, 413, body->cap > 0 ? too_large_text : no_body_text);
  }
  make_room(body->text, body->text.size() + size, body->cap);
  body->text.append(bytes, size);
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
  GSocket* listener = nullptr;
  GSource* accept_watch = nullptr;    // the listener's, or the timer that brings it back
  std::vector<GSocket*> connections;  // handed to the server; a closed one is let go at the next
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

  // Host, Origin (a present one, even empty, must be ours) and the token: the refusal's
  // status and text, or none.
  std::optional<std::pair<guint, std::string_view>> refusal(SoupServerMessage* msg, GHashTable* query) {
    const char* host = header(msg, "Host");
    const char* origin = header(msg, "Origin");
    if (!host || !allowed_host(host) || (origin && !allowed_host(strip_scheme(origin))))
      return std::pair{403u, refused_text};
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
    if (!same_secret(given, token)) return std::pair{401u, no_token_text};
    if (in_query)
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  (std::string(token_cookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict").c_str());
    return std::nullopt;
  }

  static bool command_route(std::string_view method, std::string_view path) {
    return method == "POST" && path.starts_with("/ipc/") && path.size() > 5 &&
           path.find('/', 5) == std::string_view::npos;
  }

  // On the request head, before any of its body is read: a refusal is answered at once,
  // and a body is kept only for a command, up to its cap.
  void admit(SoupServerMessage* msg, const char* path, GHashTable* query) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    const goffset announced =
        encoding == SOUP_ENCODING_CONTENT_LENGTH ? soup_message_headers_get_content_length(headers) : 0;
    const std::string_view method = soup_server_message_get_method(msg);
    const bool takes_body = command_route(method, path);
    auto refused = refusal(msg, query);
    if (!refused && !takes_body && method != "GET" && method != "HEAD")
      refused = std::pair{404u, std::string_view()};
    if (!refused && announced > static_cast<goffset>(takes_body ? command_body_cap : 0))
      refused = std::pair{413u, takes_body ? too_large_text : no_body_text};
    if (refused) {
      // Asked to wait for a go-ahead, a client sends no body after a refusal.
      const bool body_coming = (encoding == SOUP_ENCODING_CHUNKED || announced > 0) &&
                               !(soup_message_headers_get_expectations(headers) & SOUP_EXPECTATION_CONTINUE);
      if (body_coming) return refuse_now(msg, refused->first, refused->second);
      return respond(msg, refused->first, refused->second.empty() ? nullptr : "text/plain; charset=utf-8",
                     refused->second);
    }
    if (encoding != SOUP_ENCODING_CHUNKED && announced == 0) return;
    auto* body = new Body{{}, takes_body ? command_body_cap : 0};
    g_object_set_data_full(G_OBJECT(msg), body_key, body, [](gpointer p) { delete static_cast<Body*>(p); });
    g_signal_connect(msg, "got-chunk", G_CALLBACK(take_chunk), body);
  }

  void handle(SoupServerMessage* msg, const char* path) {
    disarm_deadline(msg);
    const std::string_view method = soup_server_message_get_method(msg);
    const std::string_view p = path;
    if (command_route(method, p)) return ipc(msg, std::string(p.substr(5)));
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
    if (auto* gathered = static_cast<Body*>(g_object_get_data(G_OBJECT(msg), body_key)))
      body = std::move(gathered->text);
    // The smaller buffers a large body grew out of go back to the system before the parse.
    if (body.size() >= large_body) malloc_trim(0);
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

  // The connections the bridge took itself and handed to the server: the server's own
  // listener stops watching its socket after the first failed accept, for good.
  void watch_listener() {
    accept_watch = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(accept_watch, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                            return static_cast<Impl*>(self)->accept_ready();
                          }),
                          this, nullptr);
    g_source_attach(accept_watch, loop->ctx);
  }

  gboolean accept_ready() {
    for (int i = 0; i < accepts_per_turn; ++i) {
      const int fd = accept4(g_socket_get_fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        take(fd);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Out of descriptors or memory: the connection stays queued, and the watch comes
      // back a moment later rather than spinning on it.
      g_source_unref(accept_watch);
      accept_watch = g_timeout_source_new(accept_retry_ms);
      g_source_set_callback(
          accept_watch,
          [](gpointer self) -> gboolean {
            auto* d = static_cast<Impl*>(self);
            g_source_unref(d->accept_watch);
            d->watch_listener();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(accept_watch, loop->ctx);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void take(int fd) {
    std::erase_if(connections, [](GSocket* s) {
      if (!g_socket_is_closed(s)) return false;
      g_object_unref(s);
      return true;
    });
    if (connections.size() >= connection_cap()) return turn_away(fd);
    GSocket* socket = g_socket_new_from_fd(fd, nullptr);
    if (!socket) {
      close(fd);
      return;
    }
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    bool taken = false;
    if (local && remote) {
      g_object_set_data_full(G_OBJECT(remote), socket_key, g_object_ref(socket), g_object_unref);
      GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
      taken = soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr);
      g_object_unref(stream);
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    if (taken) return connections.push_back(socket);
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
  }

  // On the bridge's thread: the server, its listener and the keep-alive timer.
  vrk::base::Result<int> listen(int wanted) {
    server = soup_server_new("server-header", nullptr, nullptr);
    g_signal_connect(server, "request-started",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer) {
                       // One request per connection: the server never notices a client that
                       // closes a kept-alive connection between requests, which would then
                       // hold its descriptor for good. On the loopback a new one costs nothing.
                       soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                                    "Connection", "close");
                       arm_deadline(msg);
                       // Progress on the body keeps a large upload alive.
                       g_signal_connect(msg, "got-headers", G_CALLBACK(arm_deadline), nullptr);
                       g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes*, gpointer) {
                                          arm_deadline(m);
                                        }),
                                        nullptr);
                       g_signal_connect(msg, "finished", G_CALLBACK(disarm_deadline), nullptr);
                     }),
                     nullptr);
    soup_server_add_early_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
          static_cast<Impl*>(self)->admit(msg, path, query);
        },
        this, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          static_cast<Impl*>(self)->handle(msg, path);
        },
        this, nullptr);
    GError* error = nullptr;
    listener = listen_loopback(static_cast<guint16>(wanted), &error);
    if (!listener) {
      g_error_free(error);
      return vrk::base::fail(AppError::server(
          wanted == 0 ? std::string("127.0.0.1 : aucun port libre") : "127.0.0.1:" + std::to_string(wanted) + " : port indisponible"));
    }
    port = wanted;
    if (GSocketAddress* bound = g_socket_get_local_address(listener, nullptr)) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
    watch_listener();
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
    for (GSource** source : {&keepalive, &accept_watch}) {
      if (!*source) continue;
      g_source_destroy(*source);
      g_source_unref(*source);
      *source = nullptr;
    }
    if (listener) {
      g_socket_close(listener, nullptr);
      g_object_unref(listener);
      listener = nullptr;
    }
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    for (GSocket* s : connections) g_object_unref(s);
    connections.clear();
    g_main_loop_quit(loop->loop);
  }
};

ServeBridge::ServeBridge(AppHandle app, const CommandTable& table) : impl_(std::make_unique<Impl>(std::move(app), table)) {}

ServeBridge::~ServeBridge() { stop(); }

const std::string& ServeBridge::token() const { return impl_->token; }
int ServeBridge::port() const { return impl_->port; }

vrk::base::Result<int> ServeBridge::start(int port) {
  Impl& d = *impl_;
  // Each connection holds a descriptor: the whole allowance is taken at once.
  raise_descriptor_limit();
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
