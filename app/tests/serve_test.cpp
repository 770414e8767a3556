// The loopback bridge over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "activity.hpp"
#include "current.hpp"
#include "import_files.hpp"
#include "setup.hpp"
#include "shell/main_loop.hpp"
#include "shell/serve.hpp"
#include "test_support.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app {
namespace {

// The bridge in this process, with a main loop on a thread of its own.
class ServeTest : public ::testing::Test {
protected:
  void SetUp() override {
    loop = g_main_loop_new(nullptr, FALSE);
    loop_thread = std::thread([this] { g_main_loop_run(loop); });
    // A quit before the loop runs would be lost.
    while (!g_main_loop_is_running(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app = std::make_shared<App>(shell::post_to_main_loop, [dir = home.data_home() / "kvr"]()
                                                              -> vrk::base::Result<std::filesystem::path> { return dir; });
    ASSERT_TRUE(setup_app(app).has_value());
    bridge = std::make_unique<shell::ServeBridge>(app, program_commands());
    auto port = bridge->start(0);
    ASSERT_TRUE(port.has_value());
    app->set_event_sink([this](std::string_view n, const std::string& p) { bridge->emit(n, p); });
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    host = "127.0.0.1:" + std::to_string(*port);
  }
  void TearDown() override {
    app->set_event_sink(nullptr);
    bridge->stop();
    app->shutdown();
    g_main_loop_quit(loop);
    loop_thread.join();
    g_main_loop_unref(loop);
  }
  httplib::Headers with_token() const { return {{"X-Kelvaro-Token", bridge->token()}}; }
  // An open shop "p1" whose thumbnail cache holds picture 12.
  void open_shop_with_thumbnail() {
    auto session = std::make_shared<ShopSession>();
    session->profile.id = "p1";
    session->thumbs_dir = home.root() / "thumbs" / "p1";
    std::filesystem::create_directories(session->thumbs_dir);
    { std::ofstream(session->thumbs_dir / "12.jpg", std::ios::binary) << "\xff\xd8picture"; }
    app->state<Current>()->set(session);
  }

  testing::TempHome home;
  GMainLoop* loop = nullptr;
  std::thread loop_thread;
  AppHandle app;
  std::unique_ptr<shell::ServeBridge> bridge;
  std::unique_ptr<httplib::Client> client;
  std::string host;
};

TEST_F(ServeTest, RequestsNeedTheTokenAndOurOwnHostAndOrigin) {
  const std::string port = host.substr(host.find(':') + 1);
  struct Case {
    httplib::Headers headers;
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, "/version", 401},
      {{{"X-Kelvaro-Token", "0000"}}, "/version", 401},
      {{{"X-Kelvaro-Token", bridge->token() + "0"}}, "/version", 401},
      {{}, "/version?token=" + bridge->token(), 200},
      {with_token(), "/version", 200},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Origin", "http://evil.example"}}, "/version", 403},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Origin", "http://127.0.0.1:1"}}, "/version", 403},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Origin", "null"}}, "/version", 403},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Origin", "http://localhost:" + port}}, "/version", 200},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Origin", "http://127.0.0.1:" + port}}, "/version", 200},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Host", "evil.example:" + port}}, "/version", 403},
      {{{"X-Kelvaro-Token", bridge->token()}, {"Host", "localhost:" + port}}, "/version", 200},
      // A refused request is refused before the page is served, too.
      {{}, "/", 401},
      {{}, "/index.html?token=" + bridge->token(), 200},
      {with_token(), "/nothing-here.js", 404},
      // The assets the page loads itself carry the token as a cookie.
      {{{"Cookie", "a=b; kelvaro-token=" + bridge->token()}}, "/nothing-here.js", 404},
      {{{"Cookie", "kelvaro-token=" + bridge->token() + "0"}}, "/version", 401},
      {{{"Cookie", "xkelvaro-token=" + bridge->token()}}, "/version", 401},
  };
  for (const auto& c : cases) {
    auto res = client->Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers.begin()->second);
  }
  auto ipc = client->Post("/ipc/requirements", "{}", "application/json");
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->status, 401);
  auto first = client->Get("/?token=" + bridge->token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header_value("Set-Cookie"),
            "kelvaro-token=" + bridge->token() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(client->Get("/version", with_token())->has_header("Set-Cookie"));
}

TEST_F(ServeTest, VersionPageAndCommandsAnswerTheirEnvelopes) {
  auto v = client->Get("/version", with_token());
  ASSERT_TRUE(v);
  EXPECT_EQ(Json::parse(v->body), (Json{{"version", "0.3.7"}}));

  auto page = client->Get("/", with_token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: vrk-thumb: "
            "vrk-thumb://localhost");
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  struct Case {
    std::string cmd;
    std::string body;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"delete_profile", "{}",
       {{"err", "invalid args `id` for command `delete_profile`: command delete_profile missing required key id"}}},
      {"delete_profile", "", {{"err", "invalid args `id` for command `delete_profile`: command delete_profile missing required key id"}}},
      {"Catalog_open", "{}", {{"err", "Command Catalog_open not found"}}},
      {"catalog_sync", "{\"full\":true}",
       {{"err", {{"kind", "Validation"}, {"detail", "aucune boutique ouverte"}}}}},
  };
  for (const auto& c : cases) {
    auto res = client->Post("/ipc/" + c.cmd, with_token(), c.body, "application/json");
    ASSERT_TRUE(res) << c.cmd;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body), c.expected) << c.cmd;
  }
  // Answers go out as they are, whatever encodings the browser accepts.
  auto headers = with_token();
  headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  auto plain = client->Post("/ipc/catalog_sync", headers, "{}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  auto bad = client->Post("/ipc/delete_profile", with_token(), "{nope", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(ServeTest, ThumbnailsAnswer404UntilTheCacheExists) {
  for (const char* path : {"/vrk-thumb/p1/12", "/vrk-thumb/", "/vrk-thumb/p1/12?size=small"}) {
    auto res = client->Get(path, with_token());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(ServeTest, ThumbnailsOfTheOpenShopWithTheTokenInTheQueryOrCookie) {
  open_shop_with_thumbnail();
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  };
  const std::string token = bridge->token();
  const std::vector<Case> cases = {
      {"/vrk-thumb/p1/12?token=" + token, {}, 200},
      {"/vrk-thumb//p1/0012/small?token=" + token, {}, 200},
      {"/vrk-thumb/p1/12", {{"Cookie", "kelvaro-token=" + token}}, 200},
      {"/vrk-thumb/p1/12", with_token(), 200},
      {"/vrk-thumb/p1/12", {}, 401},
      {"/vrk-thumb/p1/12?token=0" + token, {}, 401},
      // The HTTP server decodes the escapes of plain characters before the request is
      // ours; the profile is then compared exactly.
      {"/vrk-thumb/%70%31/12?token=" + token, {}, 200},
      {"/vrk-thumb/p1/%31%32?token=" + token, {}, 200},
      {"/vrk-thumb/p%2531/12?token=" + token, {}, 404},
      {"/vrk-thumb/P1/12?token=" + token, {}, 404},
  };
  for (const auto& c : cases) {
    auto res = client->Get(c.target, c.headers);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(res->body, "") << c.target;
      EXPECT_FALSE(res->has_header("Cache-Control")) << c.target;
    }
    if (c.status != 200) continue;
    EXPECT_EQ(res->body, "\xff\xd8picture") << c.target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg") << c.target;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=86400") << c.target;
  }
}

TEST_F(ServeTest, EventsReachAnOpenStream) {
  std::atomic<bool> got{false};
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(10, 0);
    c.Get("/events?token=" + bridge->token(), [&](const char* data, std::size_t len) {
      received.append(data, len);
      if (received.find("\n\n", received.find("event: activity")) != std::string::npos &&
          received.find("event: activity") != std::string::npos) {
        got = true;
        return false;
      }
      return true;
    });
  });
  // The stream may open after the first event; send until it is seen.
  for (int i = 0; i < 200 && !got; ++i) {
    start_activity(*app, "catalog", "Catalogue");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  reader.join();
  ASSERT_TRUE(got);
  const auto at = received.find("event: activity\ndata: ");
  ASSERT_NE(at, std::string::npos);
  const auto data = received.substr(at + 22, received.find("\n\n", at) - at - 22);
  auto list = Json::parse(data);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "catalog");
  EXPECT_EQ(list[0]["label"], "Catalogue");
  EXPECT_EQ(list[0]["running"], true);
}

// A file of 50 MiB crosses the bridge as one argument of about 70 MB.
TEST_F(ServeTest, ImportOpenOfFiftyMebibytes) {
  auto session = std::make_shared<ShopSession>();
  session->profile.id = "p1";
  app->state<Current>()->set(session);
  std::string file = testing::csv_of_size(52'428'800);
  auto post = [&](const std::string& name) {
    const std::string body = Json{{"name", name}, {"data", testing::base64(file)}}.dump();
    EXPECT_GT(body.size(), 69'000'000u);
    auto res = client->Post("/ipc/import_open", with_token(), body, "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res ? res->status : 0, 200);
    return res ? Json::parse(res->body) : Json();
  };
  // About 70 MB through base64 and JSON each way, under a sanitizer on a machine that may be
  // busy: the wait ends only on a hang, which ctest's own time limit ends first anyway.
  client->set_read_timeout(1200, 0);
  client->set_write_timeout(1200, 0);
  const Json opened = post("grand.csv");
  ASSERT_TRUE(opened.contains("ok")) << opened.dump().substr(0, 300);
  EXPECT_EQ(opened["ok"]["name"], "grand.csv");
  EXPECT_EQ(opened["ok"]["headers"], Json::parse(R"(["Référence","Nom"])"));
  EXPECT_GT(opened["ok"]["rows"].get<std::uint64_t>(), 50'000u);
  ASSERT_TRUE(session->import_slot.get());
  EXPECT_EQ(session->import_slot.get()->name, "grand.csv");
  file.insert(file.size() - 1, "x");
  const Json refused = post("trop.csv");
  EXPECT_EQ(refused["err"]["detail"], "fichier trop volumineux (50 Mo au plus)")
      << refused.dump().substr(0, 300);
  EXPECT_EQ(session->import_slot.get()->name, "grand.csv");
}

// A raw connection to the bridge, for what an HTTP client library will not send.
class RawConnection {
public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool send(std::string_view bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Nothing from the peer yet, and not closed by it.
  bool open() const {
    char c;
    const ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // What comes until `until` is among it, the peer closes (`closed` says whether it did)
  // or the wait is over.
  std::string read_until(std::string_view until, std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return got;
      }
      got.append(buf, static_cast<std::size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    if (closed) *closed = false;
    return got;
  }

  int fd() const { return fd_; }
  // Everything sent was taken in by the peer's kernel (acknowledged), read or not.
  bool delivered() const {
    int unacknowledged = 0;
    return ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A command's body read whole however it comes: in chunks of the chunked encoding or split
// across sends; an empty one as no arguments, an unreadable one refused.
TEST_F(ServeTest, CommandBodiesInChunksReadWhole) {
  const std::string head = "Host: " + host + "\r\nX-Kelvaro-Token: " + bridge->token() + "\r\n";
  struct Case {
    std::vector<std::string> parts;
    std::string expected;  // in the answer
  };
  const Case cases[] = {
      {{"POST /ipc/catalog_sync HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n",
        "8\r\n{\"full\":\r\n", "5\r\ntrue}\r\n0\r\n\r\n"},
       "aucune boutique ouverte"},
      {{"POST /ipc/catalog_sync HTTP/1.1\r\n" + head + "Content-Length: 13\r\n\r\n{\"full\"", ":true}"},
       "aucune boutique ouverte"},
      {{"POST /ipc/delete_profile HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
       "missing required key id"},
      {{"POST /ipc/delete_profile HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", "3\r\n{no\r\n",
        "2\r\npe\r\n0\r\n\r\n"},
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawConnection raw(bridge->port());
    for (const auto& part : c.parts) {
      ASSERT_TRUE(raw.send(part));
      // So that the parts mostly come as reads of their own; joined, the answer is the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string answer = raw.read_until(c.expected, std::chrono::seconds(10));
    EXPECT_NE(answer.find(c.expected), std::string::npos) << c.parts[0] << answer;
  }
}

TEST_F(ServeTest, AnEmptyOriginIsForeign) {
  RawConnection c(bridge->port());
  ASSERT_TRUE(c.send("GET /version HTTP/1.1\r\nHost: " + host + "\r\nX-Kelvaro-Token: " + bridge->token() +
                     "\r\nOrigin: \r\nConnection: close\r\n\r\n"));
  const std::string answer = c.read_until("\r\n", std::chrono::seconds(10));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
}

// Open event streams, half-sent requests and a command still waiting hold no thread:
// a command sent after them all is answered at once.
TEST_F(ServeTest, StreamsAndHalfSentRequestsDoNotStarveCommands) {
  const std::string head = "Host: " + host + "\r\nX-Kelvaro-Token: " + bridge->token() + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams, halves;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawConnection>(bridge->port()));
    ASSERT_TRUE(streams.back()->send("GET /events HTTP/1.1\r\n" + head + "\r\n"));
  }
  for (auto& s : streams) EXPECT_TRUE(s->read_until("\r\n", std::chrono::seconds(10)).starts_with("HTTP/1.1 200")) << "stream";
  for (int i = 0; i < 40; ++i) {
    halves.push_back(std::make_unique<RawConnection>(bridge->port()));
    const std::string part = i % 2 ? "POST /ipc/list_profiles HTTP/1.1\r\n" + head + "Content-Length: 50\r\n\r\n{"
                                   : "POST /ipc/list_profi";
    ASSERT_TRUE(halves.back()->send(part));
  }

  httplib::Client c("127.0.0.1", bridge->port());
  c.set_read_timeout(30, 0);
  auto res = c.Post("/ipc/list_profiles", with_token(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body), (Json{{"ok", Json::array()}}));
  // Answered while the half-sent requests still wait: an answer held until their deadline
  // would find them closed.
  for (auto& h : halves) EXPECT_TRUE(h->open()) << "a half-sent request was closed before the answer";

  // An event still reaches every stream.
  start_activity(*app, "catalog", "Catalogue");
  for (auto& s : streams) EXPECT_NE(s->read_until("event: activity", std::chrono::seconds(10)).find("event: activity"), std::string::npos);

  // The half-sent requests lose their connection once their time is up.
  for (auto& h : halves) {
    bool closed = false;
    const std::string answer = h->read_until({}, std::chrono::seconds(20), &closed);
    EXPECT_TRUE(closed) << answer;
  }
}

std::size_t open_descriptors(const std::string& pid = "self") {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// The count once it holds still a moment: what the last calls closed is let go first.
std::size_t steady_descriptors(const std::string& pid = "self") {
  std::size_t n = open_descriptors(pid);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t again = open_descriptors(pid);
    if (again == n) break;
    n = again;
  }
  return n;
}

// The descriptor count once it is back to `expected` (a closed connection is let go on the
// bridge's loop, a moment after the client's close): polled, never timed.
std::size_t settled_descriptors(std::size_t expected, const std::string& pid = "self") {
  std::size_t n = open_descriptors(pid);
  for (int i = 0; i < 300 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = open_descriptors(pid);
  }
  return n;
}

// Every route on connections of their own, each closed by the client once answered: the
// bridge lets every one of them go.
TEST_F(ServeTest, ConnectionsTheClientClosedAreLetGoOnEveryRoute) {
  open_shop_with_thumbnail();
  const std::string token = bridge->token();
  // Warm: the first calls open what stays open (the journal, the asset table).
  for (int i = 0; i < 3; ++i) {
    httplib::Client c("127.0.0.1", bridge->port());
    ASSERT_TRUE(c.Post("/ipc/list_profiles", with_token(), "{}", "application/json"));
    ASSERT_TRUE(c.Get("/?token=" + token));
  }
  const std::size_t before = steady_descriptors();
  struct Route {
    std::string method, target;
    int status;
  };
  const std::vector<Route> routes = {{"GET", "/version", 200},
                                     {"POST", "/ipc/list_profiles", 200},
                                     {"GET", "/vrk-thumb/p1/12", 200},
                                     {"GET", "/vrk-thumb/p2/12", 404},
                                     {"GET", "/", 200},
                                     {"GET", "/nothing-here.js", 404},
                                     {"GET", "/version?token=0", 401},
                                     {"PUT", "/version", 404}};
  for (int i = 0; i < 2000; ++i) {
    const Route& r = routes[static_cast<std::size_t>(i) % routes.size()];
    httplib::Client c("127.0.0.1", bridge->port());
    auto headers = r.status == 401 ? httplib::Headers{} : with_token();
    auto res = r.method == "POST"  ? c.Post(r.target, headers, "{}", "application/json")
               : r.method == "PUT" ? c.Put(r.target, headers, "{}", "application/json")
                                   : c.Get(r.target, headers);
    ASSERT_TRUE(res) << i << " " << r.target;
    ASSERT_EQ(res->status, r.status) << r.target;
  }
  // Event streams the client closed: the next event written finds them gone.
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<RawConnection>(bridge->port()));
    ASSERT_TRUE(streams.back()->send("GET /events HTTP/1.1\r\nHost: " + host +
                                     "\r\nX-Kelvaro-Token: " + token + "\r\n\r\n"));
    ASSERT_TRUE(streams.back()->read_until("\r\n", std::chrono::seconds(10)).starts_with("HTTP/1.1 200"));
  }
  streams.clear();
  for (int i = 0; i < 300 && open_descriptors() > before; ++i) {
    start_activity(*app, "catalog", "Catalogue");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(settled_descriptors(before), before);
}

// Connections that never finish a request are let go at their deadline, whatever the
// client does after.
TEST_F(ServeTest, SilentAndHalfSentConnectionsAreLetGo) {
  const std::size_t before = steady_descriptors();
  {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 30; ++i) {
      held.push_back(std::make_unique<RawConnection>(bridge->port()));
      if (i % 3 == 1) {
        ASSERT_TRUE(held.back()->send("GET /vers"));
      }
      if (i % 3 == 2) {
        ASSERT_TRUE(held.back()->send("POST /ipc/list_profiles HTTP/1.1\r\nHost: " + host +
                                      "\r\nContent-Length: 9\r\n\r\n{"));
      }
    }
    // The client closes a third of them itself; the others wait for their deadline.
    for (std::size_t i = 0; i < held.size(); i += 3) held[i].reset();
    for (auto& h : held) {
      if (!h) continue;
      bool closed = false;
      h->read_until({}, std::chrono::seconds(30), &closed);
      EXPECT_TRUE(closed);
    }
  }
  EXPECT_EQ(settled_descriptors(before), before);
}

// The program itself: its two start lines, then a command through them.
TEST(ServeBinary, PrintsAddressAndTokenThenServes) {
  testing::TempHome home;
  const std::string data_dir = (home.data_home() / "custom").string();
  const auto [pid, out] = testing::spawn_program({"--serve", "0", "--data-dir", data_dir}, 1);
  ASSERT_NE(pid, 0);
  FILE* f = fdopen(out, "r");
  char line1[128] = {}, line2[128] = {};
  ASSERT_TRUE(fgets(line1, sizeof line1, f));
  ASSERT_TRUE(fgets(line2, sizeof line2, f));
  std::string address(line1), token(line2);
  ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;
  ASSERT_TRUE(token.starts_with("token=")) << token;
  token = token.substr(6, token.size() - 7);
  EXPECT_EQ(token.size(), 64u);
  const int port = std::stoi(address.substr(10));

  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/ipc/update_set_channel", {{"X-Kelvaro-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["err"],
            "invalid args `channel` for command `update_set_channel`: command update_set_channel missing required key "
            "channel");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// With room for 256 descriptors, the program still answers after 1,000 calls on connections
// of their own, and holds no more descriptors than at the start.
TEST(ServeBinary, AnswersPastItsDescriptorLimit) {
  testing::TempHome home;
  const auto [pid, out] =
      testing::spawn_program({"--serve", "0", "--data-dir", (home.data_home() / "kvr").string()}, 1);
  ASSERT_NE(pid, 0);
  const rlimit limit{256, 256};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  FILE* f = fdopen(out, "r");
  char line1[128] = {}, line2[128] = {};
  ASSERT_TRUE(fgets(line1, sizeof line1, f));
  ASSERT_TRUE(fgets(line2, sizeof line2, f));
  const int port = std::stoi(std::string(line1).substr(10));
  std::string token(line2 + 6);
  token.pop_back();
  const httplib::Headers auth = {{"X-Kelvaro-Token", token}};
  {
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(c.Post("/ipc/list_profiles", auth, "{}", "application/json"));
  }
  const std::string id = std::to_string(pid);
  const std::size_t before = steady_descriptors(id);
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    httplib::Client c("127.0.0.1", port);
    auto res = i % 2 ? c.Get("/version", auth) : c.Post("/ipc/list_profiles", auth, "{}", "application/json");
    answered += res && res->status == 200;
  }
  EXPECT_EQ(answered, 1000);
  EXPECT_EQ(settled_descriptors(before, id), before);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(f);
}

// `kelvaro --serve 0` in a process of its own, its start lines read.
struct ServeProcess {
  testing::TempHome home;
  pid_t pid = 0;
  FILE* out = nullptr;
  int port = 0;
  std::string token;

  explicit ServeProcess(std::vector<std::string> env = {}) {
    const auto started = testing::spawn_program(
        {"--serve", "0", "--data-dir", (home.data_home() / "kvr").string()}, 1, std::move(env));
    pid = started.pid;
    if (pid == 0) return;
    out = fdopen(started.out, "r");
    char line1[128] = {}, line2[128] = {};
    if (!fgets(line1, sizeof line1, out) || !fgets(line2, sizeof line2, out)) return;
    port = std::stoi(std::string(line1).substr(10));
    token = std::string(line2 + 6);
    if (!token.empty()) token.pop_back();
  }
  ~ServeProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);  // a test that stopped on a failure left it stopped
      int status = 0;
      waitpid(pid, &status, 0);
    }
    if (out) fclose(out);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  std::string id() const { return std::to_string(pid); }
  httplib::Headers auth() const { return {{"X-Kelvaro-Token", token}}; }
  std::string head(std::string_view request_line) const {
    return std::string(request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Kelvaro-Token: " + token + "\r\n";
  }
  bool answers_version() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto res = c.Get("/version", auth());
    return res && res->status == 200;
  }
  void limit_descriptors(rlim_t n) const {
    const rlimit limit{n, n};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  }
};

// The program's socket inodes.
std::set<std::string> socket_inodes(const std::string& pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// The connections the program holds on its bridge: its sockets on the bridge's port other
// than the listening one. Only those seen in two listings in a row count: one turned away
// lives a moment only.
std::size_t held_connections(const ServeProcess& p) {
  const auto first = socket_inodes(p.id());
  std::set<std::string> sockets;
  std::ranges::set_intersection(first, socket_inodes(p.id()), std::inserter(sockets, sockets.end()));
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", p.port);
  std::ifstream tcp("/proc/" + p.id() + "/net/tcp");
  std::string line;
  std::getline(tcp, line);
  // Read while it changes, the table may list a socket twice.
  std::set<std::string> held;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.ends_with(std::string(":") + port_hex) && state != "0A" && sockets.contains(inode))
      held.insert(inode);
  }
  return held.size();
}

// What is left of a wait that bounds a whole series of reads: a bridge that hangs fails the
// test once, not once per connection.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point end) {
  return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    end - std::chrono::steady_clock::now()));
}

// The client side may take more descriptors than a default limit gives.
void raise_own_descriptor_limit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 1024u);
}

// A stop signal takes effect some time after kill() returns: until every thread of the
// process reads as stopped, it may still accept a connection.
void stop_and_wait(pid_t pid) {
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (;;) {
    bool all_stopped = true;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the command name, which is in parentheses and may hold spaces.
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T') all_stopped = false;
    }
    if (all_stopped) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Under a limit of 256 descriptors the bridge holds at most 192 connections, closes those
// beyond at once (with a 503 for a request already in) and answers again once they go.
TEST(ServeBinary, AFloodPastItsDescriptorLimitLeavesItAnswering) {
  raise_own_descriptor_limit();
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  // Started with a soft limit below the hard one, the program takes the hard one.
  const rlimit lowered{300, own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ServeProcess p;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_NE(p.port, 0);
  rlimit taken{};
  ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, nullptr, &taken), 0);
  EXPECT_EQ(taken.rlim_cur, own.rlim_max);

  p.limit_descriptors(256);
  constexpr std::size_t cap = 256 - 64;
  ASSERT_TRUE(p.answers_version());
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 390; ++i) silent.push_back(std::make_unique<RawConnection>(p.port));
  // Those beyond the cap are closed at once, the others at their deadline.
  std::size_t most = 0;
  for (int i = 0; i < 600; ++i) {
    most = std::max(most, held_connections(p));
    if (std::ranges::count_if(silent, [](const auto& c) { return !c->open(); }) >=
        390 - static_cast<long>(cap))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  most = std::max(most, held_connections(p));
  EXPECT_EQ(most, cap);
  // Requests already in when their connection is taken (the program stopped meanwhile)
  // are answered 503.
  stop_and_wait(p.pid);
  std::vector<std::unique_ptr<RawConnection>> beyond;
  for (int i = 0; i < 10; ++i) {
    beyond.push_back(std::make_unique<RawConnection>(p.port));
    EXPECT_TRUE(beyond.back()->send(p.head("GET /version HTTP/1.1") + "\r\n"));
  }
  for (int i = 0; i < 5000 && !std::ranges::all_of(beyond, [](const auto& c) { return c->delivered(); }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(p.pid, SIGCONT), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (auto& c : beyond) {
    bool gone = false;
    const std::string answer = c->read_until({}, left_until(end), &gone);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\ntrop de connexions simultanées")) << answer;
  }
  for (auto& c : silent) {
    bool gone = false;
    c->read_until({}, left_until(end), &gone);
    EXPECT_TRUE(gone);
  }
  EXPECT_LE(held_connections(p), cap);
  silent.clear();
  beyond.clear();
  EXPECT_TRUE(p.answers_version());
  for (int i = 0; i < 300 && held_connections(p) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(held_connections(p), 0u);
}

// 300 calls waiting on a slow shop under a limit of 256: each is answered or turned away,
// and the bridge answers the next one.
TEST(ServeBinary, SlowCallsPastItsDescriptorLimitLeaveItAnswering) {
  raise_own_descriptor_limit();
  vrk::testing::FakeShop shop({"--latency", "0.05"});
  ServeProcess p;
  ASSERT_NE(p.port, 0);
  p.limit_descriptors(256);
  const std::string args = Json{{"input",
                                 {{"id", nullptr},
                                  {"kind", "webservice"},
                                  {"name", "Lente"},
                                  {"url", shop.url},
                                  {"clientId", ""},
                                  {"secret", shop.api_key},
                                  {"station", "Caisse"},
                                  {"devInsecureTls", true},
                                  {"httpUser", ""},
                                  {"httpPassword", nullptr}}}}
                               .dump();
  const std::string request =
      p.head("POST /ipc/test_connection HTTP/1.1") +
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(args.size()) + "\r\n\r\n" + args;
  std::vector<std::unique_ptr<RawConnection>> calls;
  for (int i = 0; i < 300; ++i) {
    calls.push_back(std::make_unique<RawConnection>(p.port));
    calls.back()->send(request);  // one turned away before it is written fails here
  }
  int answered = 0, turned_away = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  for (auto& c : calls) {
    bool gone = false;
    const std::string answer = c->read_until({}, left_until(end), &gone);
    EXPECT_TRUE(gone);
    if (answer.starts_with("HTTP/1.1 200")) {
      ++answered;
      EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer.substr(0, 400);
    } else {
      ++turned_away;
      EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 503")) << answer.substr(0, 400);
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_EQ(answered + turned_away, 300);
  EXPECT_TRUE(p.answers_version());
  for (int i = 0; i < 300 && held_connections(p) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(held_connections(p), 0u);
}

// The program's peak resident memory in kB since it was last reset.
long peak_memory_kb(const ServeProcess& p) {
  std::ifstream status("/proc/" + p.id() + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

bool reset_peak_memory(const ServeProcess& p) {
  std::ofstream clear("/proc/" + p.id() + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// One request whose body of 1 GiB is sent until an answer comes (or the peer stops
// reading it, or closes): the answer, and the body's bytes sent before it.
struct Upload {
  std::string answer;
  std::size_t sent = 0;
};

Upload upload(int port, const std::string& head, bool chunked) {
  constexpr std::size_t whole = std::size_t{1} << 30, piece = std::size_t{1} << 20;
  Upload result;
  RawConnection c(port);
  if (!c.send(head)) return result;
  const int fd = c.fd();
  const std::string data(piece, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece);
  std::string frame = chunked ? std::string(size_line) + data + "\r\n" : data;
  std::size_t offset = 0;
  bool sending = true;
  while (true) {
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 60'000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      result.answer.append(buf, static_cast<std::size_t>(n));
      sending = false;  // refused: nothing more is sent
      continue;
    }
    if (!sending) continue;
    const ssize_t n = ::send(fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      sending = false;
      continue;
    }
    offset += static_cast<std::size_t>(n);
    result.sent += static_cast<std::size_t>(n);
    if (offset == frame.size()) offset = 0;
    if (result.sent >= whole) sending = false;
  }
  return result;
}

// Every refusal comes before the body: one judged on the request head lets almost none of
// 1 GiB in (what the sockets' buffers hold) and holds no memory for it; a chunked command
// body is read up to its cap only.
TEST(ServeBinary, RequestsRefusedBeforeTheirBody) {
  // The sanitizer's quarantine would keep every freed buffer counted.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ServeProcess p({std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0"});
  ASSERT_NE(p.port, 0);
  ASSERT_TRUE(p.answers_version());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port) + "\r\n";
  const std::string token = "X-Kelvaro-Token: " + p.token + "\r\n";
  constexpr long cap_kb = 70 * 1024;
  constexpr long margin_kb = 50 * 1000;
  struct Case {
    std::string name, head;
    int status;
    std::string text;
    bool read_to_cap;
  };
  const std::string command = "POST /ipc/list_profiles HTTP/1.1\r\n";
  const std::vector<Case> cases = {
      {"no token", command + host, 401, "jeton manquant ou invalide", false},
      {"foreign Origin", command + host + token + "Origin: http://evil.example\r\n", 403, "accès refusé",
       false},
      {"wrong Host", command + "Host: evil.example:" + std::to_string(p.port) + "\r\n" + token, 403,
       "accès refusé", false},
      {"a route without a body", "GET /version HTTP/1.1\r\n" + host + token, 413,
       "cette adresse ne prend pas de corps de requête", false},
      {"over the cap", command + host + token, 413, "requête trop volumineuse (70 Mo au plus)", true},
  };
  for (const bool chunked : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = c.name + (chunked ? ", chunked" : ", Content-Length");
      const std::string head =
          c.head + (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 1073741824\r\n\r\n");
      ASSERT_TRUE(reset_peak_memory(p));
      const long before = peak_memory_kb(p);
      const Upload u = upload(p.port, head, chunked);
      const long grown = peak_memory_kb(p) - before;
      EXPECT_TRUE(u.answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << what << ": " << u.answer;
      EXPECT_TRUE(u.answer.ends_with("\r\n\r\n" + c.text)) << what << ": " << u.answer;
      if (c.read_to_cap && chunked) {
        EXPECT_LT(u.sent, std::size_t{256} << 20) << what;
        EXPECT_LT(grown, cap_kb + margin_kb) << what;
      } else {
        EXPECT_LT(u.sent, std::size_t{64} << 20) << what;
        EXPECT_LT(grown, margin_kb) << what;
      }
    }
  }
  // A command within the cap is still taken.
  httplib::Client c("127.0.0.1", p.port);
  auto res = c.Post("/ipc/list_profiles", p.auth(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"ok\":[]}");
}

}  // namespace
}  // namespace vrk::app
