// The update check against the fake update server, over real HTTPS with its test CA.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "commands/updates.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/testing/fake_updates.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::HeadlessCall;
using vrk::testing::FakeUpdates;

// The architecture is spelled out here, while the install tests take it from
// platform::update_arch(). Path and query are compared as one string, so a renamed segment or an
// extra parameter fails the test.
constexpr std::string_view target_stable = "/v1/updates/linux/x86_64/0.3.7?channel=stable";

// A port nothing listens on.
int closed_port() {
  // The port stays 0 in the zeroed address, so bind lets the kernel pick a free one. The socket
  // never listens and is closed before the return, so a connection to that port is refused unless
  // another process takes it in between.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  // getsockname overwrites the 0 in `a` with the port the kernel chose, in network byte order,
  // hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A Network error whose text is `text`, or begins with it when `text` ends in "…".
void expect_network_error(const vrk::base::Result<UpdateInfo>& r, const std::string& text,
                          const std::string& what) {
  // Stops here on a success, because the lines below read error(), which a result holding a value
  // does not have. An ASSERT leaves this helper only; the calling test goes on.
  ASSERT_FALSE(r.has_value()) << what;
  EXPECT_EQ(r.error().kind(), vrk::base::AppError::Kind::Network) << what;
  const std::string_view ellipsis = "…";
  // The ellipsis takes several bytes in UTF-8, so its length comes from the view and not from a
  // literal 1. For example "mises à jour : …" accepts any text that begins with "mises à jour : ".
  if (text.ends_with(ellipsis))
    EXPECT_TRUE(r.error().text().starts_with(text.substr(0, text.size() - ellipsis.size())))
        << r.error().text();
  else
    EXPECT_EQ(r.error().text(), text) << what;
}

// Runs the update check in a headless application against a fake HTTPS server. start() can be
// called again within a test to replace the application, while the server, its log and the data
// folder stay. So request counts run on across restarts, and tests compare them with an earlier
// count. check() calls the function directly for a typed result; call() goes through the command
// dispatcher and gives the JSON text.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // The empty function means no edit: start() tests it before calling it.
  void SetUp() override { start({}); }
  void TearDown() override { app->shutdown(); }

  // A fresh application whose update settings are the fake's, changed by `edit`.
  void start(const std::function<void(UpdateSettings&)>& edit) {
    // The old application is shut down before a new one opens the same data folder. On the first
    // call from SetUp there is none yet.
    if (app) app->shutdown();
    app = testing::headless_app(home.data_home() / "kvr");
    UpdateSettings s;
    s.base_url = server.url;
    s.client.ca_file = server.ca;
    // The edit comes after the fake's own values, so a case can replace the address or drop the
    // CA. Each start begins from fresh settings, so edits do not pile up.
    if (edit) edit(s);
    app->manage(std::make_shared<UpdateSettings>(s));
    ASSERT_TRUE(setup_app(app).has_value());
  }
  vrk::base::Result<UpdateInfo> check() { return check_for_update(*app, *app->state<JournalState>()); }
  std::string checked() {
    // A failure becomes a text that cannot equal the expected JSON, so the comparison in the test
    // fails and prints the error's words.
    auto info = check();
    return info ? vrk::base::write_json(*info) : "error: " + info.error().text();
  }
  // The answer comes through a future, so get() blocks until the command has finished, on whatever
  // thread it runs.
  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }

  // Declared before `app` so that the server and the folder are destroyed after the application
  // that uses them.
  FakeUpdates server;
  testing::TempHome home;
  AppHandle app;
};

TEST_F(UpdateCheckTest, TheChannelsEndpointAndItsAnswer) {
  // 204 through the command, then the request as the server saw it.
  const auto none = call("update_check");
  ASSERT_TRUE(none.ok) << none.value;
  // A 204 is a success with nothing on offer: version and notes are null, while the running
  // version and the channel are still filled in.
  EXPECT_EQ(none.value, R"({"current":"0.3.7","channel":"stable","version":null,"notes":null})");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], target_stable);
  EXPECT_EQ(FakeUpdates::header(log[0], "Accept"), "application/json");
  EXPECT_EQ(FakeUpdates::header(log[0], "Authorization"), std::nullopt);

  server.offer("0.3.8", "Corrections diverses");
  EXPECT_EQ(checked(),
            R"({"current":"0.3.7","channel":"stable","version":"0.3.8","notes":"Corrections diverses"})");
  // An offer without notes is still an update; only the notes field turns null.
  server.offer("0.3.8");
  EXPECT_EQ(checked(), R"({"current":"0.3.7","channel":"stable","version":"0.3.8","notes":null})");

  // Only exactly "beta" is beta; the next check asks with the stored channel.
  for (const char* channel : {"BETA", "beta ", "", "beta", "stable"}) {
    // The odd spellings are accepted without an error and count as stable. "stable" comes last,
    // right after "beta", so the way back from beta is covered too.
    const auto set = call("update_set_channel", {{"channel", channel}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, "null");
    const auto info = check();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    const std::string expected = std::string_view(channel) == "beta" ? "beta" : "stable";
    EXPECT_EQ(info->channel, expected) << '"' << channel << '"';
    EXPECT_EQ(server.targets().back(), "/v1/updates/linux/x86_64/0.3.7?channel=" + expected);
  }

  // Newer in SemVer order, build metadata last; equal or older is no update.
  const std::vector<std::pair<std::string, bool>> offers = {
      {"0.3.8-beta.1", true}, {"0.3.7+b2", true}, {"1.0.0", true},     {"0.3.7-beta.1", false},
      {"0.3.7", false},       {"0.3.6", false},   {"0.2.99+b9", false}};
  // The three numbers decide first: 0.3.8-beta.1 beats 0.3.7 although it is a pre-release, and
  // 0.2.99+b9 loses in spite of its build metadata. With equal numbers, 0.3.7-beta.1 ranks below
  // 0.3.7, and 0.3.7+b2 ranks above it because the metadata breaks the tie.
  for (const auto& [version, newer] : offers) {
    server.offer(version, "notes");
    const auto info = check();
    ASSERT_TRUE(info.has_value()) << version << ": " << info.error().text();
    EXPECT_EQ(info->version.has_value(), newer) << version;
    // Each offer carries notes, so this also shows that the notes of an equal or older version are
    // dropped with it.
    EXPECT_EQ(info->notes.has_value(), newer) << version;
  }
}

TEST_F(UpdateCheckTest, EveryFailureIsANetworkErrorOfTheUpdates) {
  struct Case {
    Json answer;
    std::string text;  // the error's text, or its start when it ends in "…"
  };
  // The cases append either a full message or one ending in "…", where the parser's wording or the
  // column number is left open.
  const std::string doc_error = "mises à jour : document de version illisible : ";
  // The cases go from the outside in: the status, then the JSON syntax, the fields and their
  // types, the platform entry, and last the version's form. The document that lists only Windows
  // has a good version, so its error can come only from the missing Linux entry.
  const std::vector<Case> cases = {
      {{{"status", 500}, {"body", "panne"}}, "mises à jour : le serveur a répondu 500"},
      {{{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/ailleurs"}}}},
       "mises à jour : le serveur a répondu 302 (les redirections ne sont pas suivies)"},
      {{{"status", 200}, {"body", "{\"version\": "}}, doc_error + "…"},
      {{{"status", 200}, {"json", {{"notes", "x"}, {"url", "u"}, {"signature", "s"}}}},
       doc_error + "missing field `version` at line 1 column …"},
      {{{"status", 200}, {"json", {{"version", "0.3.8"}, {"notes", 5}, {"url", "u"}, {"signature", "s"}}}},
       doc_error + "invalid type: integer `5`, expected a string at line 1 column …"},
      {{{"status", 200},
        {"json",
         {{"version", "0.3.8"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}}},
       "mises à jour : le document de version ne propose aucun téléchargement pour linux-x86_64"},
      {{{"status", 200}, {"json", FakeUpdates::document("0.3")}},
       "mises à jour : version proposée : « 0.3 » n'est pas une version sémantique (majeur.mineur.correctif "
       "attendu)"},
      {{{"status", 200}, {"json", FakeUpdates::document("v0.3.8")}},
       "mises à jour : version proposée : « v0.3.8 » n'est pas une version sémantique "
       "(majeur.mineur.correctif attendu)"},
      {{{"status", 200}, {"json", FakeUpdates::document("0.3.8-")}},
       "mises à jour : version proposée : « 0.3.8- » n'est pas une version sémantique (pré-version "
       "invalide)"},
      {{{"mode", "drop"}}, "mises à jour : serveur injoignable (…"},
  };
  for (const auto& c : cases) {
    // The same application asks again each time; only the server's answer changes. The "drop"
    // answer of the last case stays in force for the command call after the loop.
    server.answer(c.answer);
    const auto info = check();
    expect_network_error(info, c.text, c.answer.dump());
  }
  // The command hands the page the same error.
  const auto failed = call("update_check");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(Json::parse(failed.value).value("kind", "") == "Network") << failed.value;
}

TEST_F(UpdateCheckTest, TheClientRefusesBeforeAskingOrWhenItCannotTrustTheServer) {
  server.offer("0.3.8");
  struct Case {
    std::function<void(UpdateSettings&)> edit;
    std::string text;  // exact, or the start when it ends in "…"
  };
  // The http case uses the fake's real port, so the scheme alone explains the refusal. In the
  // other two the connection or the TLS handshake fails, which is why no request can appear in the
  // log.
  const std::vector<Case> cases = {
      {[&](UpdateSettings& s) { s.base_url = "http://127.0.0.1:" + std::to_string(server.port); },
       "mises à jour : l'adresse du serveur doit être en https, pas en http"},
      {[](UpdateSettings& s) { s.base_url = "https://127.0.0.1:" + std::to_string(closed_port()); },
       "mises à jour : …"},
      // Certificate checks are always on: without the test CA the server is not trusted.
      {[](UpdateSettings& s) { s.client.ca_file.reset(); }, "mises à jour : …"},
  };
  for (const auto& c : cases) {
    // Counted before start(), so the comparison also shows that starting the application sends
    // nothing by itself.
    const std::size_t before = server.log().size();
    start(c.edit);
    const auto info = check();
    expect_network_error(info, c.text, c.text);
    EXPECT_EQ(server.log().size(), before) << (info ? "" : info.error().text());
  }
  // A build without an update server says so, as a Validation, and asks nothing.
  const std::size_t before = server.log().size();
  start([](UpdateSettings& s) { s.base_url = ""; });
  EXPECT_EQ(check().error(),
            vrk::base::AppError::validation(
                "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré"));
  EXPECT_EQ(
      call("update_check").value,
      R"({"detail":"cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré","kind":"Validation"})");
  EXPECT_EQ(server.log().size(), before);
  // A running version that is not SemVer.
  auto updater = platform::Updater::build(server.url + std::string(target_stable), "0.3.7.1", {});
  ASSERT_FALSE(updater.has_value());
  EXPECT_EQ(updater.error().text(),
            "mises à jour : version installée : « 0.3.7.1 » n'est pas une version sémantique "
            "(majeur.mineur.correctif attendu)");
}

TEST_F(UpdateCheckTest, AHangingServerEndsInATimeOut) {
  server.answer({{"mode", "hang"}});
  // The fake keeps hanging across the restart, because its answer belongs to the server and not to
  // the application.
  start([](UpdateSettings& s) { s.client.check_timeout = std::chrono::milliseconds(800); });
  const auto info = check();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), vrk::base::AppError::network("mises à jour : délai dépassé"));
  // One logged request proves that the server was reached and stayed silent, so the error is not a
  // failed connection.
  EXPECT_EQ(server.log().size(), 1u);

  // The program's end gives up a request in flight, whatever its time-out.
  start([](UpdateSettings& s) { s.client.check_timeout = std::chrono::minutes(10); });
  // Empty until the thread stores its result, and read only after the join.
  std::optional<vrk::base::Result<UpdateInfo>> result;
  std::thread checking([&] { result = check(); });
  // The first request came from the time-out above, so a count of two means the second is in
  // flight. Shutting down earlier could miss it.
  ASSERT_TRUE(server.wait_for([](const FakeUpdates& s) { return s.log().size() == 2; }));
  // With a ten-minute time-out, only the shutdown can end the request soon. TearDown calls
  // shutdown again on the same application, so a second call must be harmless.
  app->shutdown();
  checking.join();
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "mises à jour : interrompu à la fermeture du programme");
  server.answer({{"status", 204}});
}

// `kelvaro --serve` with the fake's settings and short waits, its events collected.
class ServedProgram {
 public:
  ServedProgram(const FakeUpdates& server, const std::filesystem::path& data_dir) {
    // The environment points the child at the fake and its CA, and makes its first check and the
    // following cycles 200 ms apart, so the test sees many cycles in a short time.
    const auto [pid, out] =
        testing::spawn_program({"--serve", "0", "--data-dir", data_dir.string()}, 1,
                               {"KVR_UPDATE_URL=" + server.url, "KVR_UPDATE_CA=" + server.ca,
                                "KVR_UPDATE_DELAY_MS=200", "KVR_UPDATE_INTERVAL_MS=200"});
    EXPECT_NE(pid, 0);
    pid_ = pid;
    // Kept open to the end: the program's later output must not meet a closed pipe.
    out_ = fdopen(out, "r");
    char line1[128] = {}, line2[128] = {};
    EXPECT_TRUE(fgets(line1, sizeof line1, out_) && fgets(line2, sizeof line2, out_));
    // The program prints two lines before it can be used: the port starts at offset 10 of the
    // first, the token at offset 6 of the second. A change in their wording must change these
    // offsets.
    port_ = std::stoi(std::string(line1).substr(10));
    token_ = std::string(line2).substr(6);
    // fgets keeps the line feed, which would otherwise end up in the URL and the header. stoi
    // above stops at it by itself.
    token_.pop_back();
    // Get() does not return while the event stream is open, so it needs its own thread and its own
    // client. The thread starts last, when port_ and token_ are set. Returning true keeps the
    // stream going.
    reader_ = std::thread([this] {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(300, 0);
      c.Get("/events?token=" + token_, [this](const char* data, std::size_t len) {
        std::lock_guard lock(mutex_);
        stream_.append(data, len);
        return true;
      });
    });
  }
  ~ServedProgram() {
    // The order matters: the child's end closes the event stream, which lets Get() return and the
    // thread be joined. Joining first would wait on a stream that stays open. The pipe is closed
    // last.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    reader_.join();
    fclose(out_);
  }
  // Returns a copy made under the lock, so callers can search it while the reader thread goes on
  // appending.
  std::string stream() {
    std::lock_guard lock(mutex_);
    return stream_;
  }
  // The payloads of the "update-available" events so far.
  std::vector<std::string> offers() {
    std::vector<std::string> out;
    const std::string s = stream();
    const std::string head = "event: update-available\ndata: ";
    // Each call searches the whole stream again, so the result holds the offers from the beginning
    // and its count only grows. "event: update-available\ndata: {}\n\n" gives "{}".
    for (auto at = s.find(head); at != std::string::npos; at = s.find(head, at + 1)) {
      const auto end = s.find("\n\n", at);
      // No blank line yet means the event has only partly arrived; a later call will find it
      // whole.
      if (end == std::string::npos) break;
      out.push_back(s.substr(at + head.size(), end - at - head.size()));
    }
    return out;
  }
  Answer call(const std::string& cmd, const Json& args) {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Post("/ipc/" + cmd, {{"X-Kelvaro-Token", token_}}, args.dump(), "application/json");
    if (!res) return {};
    // The reply wraps its result in "ok" or "err", and the inner value is written out again as
    // text. Without a reply the caller gets a default Answer.
    const auto envelope = Json::parse(res->body);
    return envelope.contains("ok") ? Answer{true, envelope["ok"].dump()}
                                   : Answer{false, envelope["err"].dump()};
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string token_;
  std::thread reader_;
  std::mutex mutex_;
  std::string stream_;
};

TEST(UpdateCheckTask, OffersReachTheEventsOfTheServedProgramCycleAfterCycle) {
  FakeUpdates server;
  testing::TempHome home;
  // Set before the program starts, so its very first cycle already meets a failing server.
  server.answer({{"mode", "drop"}});
  ServedProgram program(server, home.data_home() / "kvr");
  const auto wait = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked once more after the loop, so a condition that comes true right at the deadline still
    // counts.
    return done();
  };
  // This empty comment is the first thing on the event stream. Once it has arrived the reader is
  // connected, so a later event cannot be missed for want of a listener.
  ASSERT_TRUE(wait([&] { return program.stream().starts_with(": \n\n"); }));
  // An unreachable server, then no offer: cycles go on and nothing reaches the page. Once a
  // request is logged, the cycle before it has ended.
  ASSERT_TRUE(wait([&] { return server.dropped() >= 2; }));
  server.answer({{"status", 204}});
  ASSERT_TRUE(wait([&] { return server.log().size() >= 3; }));
  EXPECT_TRUE(program.offers().empty()) << program.stream();

  // A channel change applies from the next cycle on; an offer is told every cycle.
  const auto set = program.call("update_set_channel", {{"channel", "beta"}});
  ASSERT_TRUE(set.ok) << set.value;
  server.offer("0.3.8", "Notes");
  const std::string beta_offer = R"({"current":"0.3.7","channel":"beta","version":"0.3.8","notes":"Notes"})";
  // Only offers naming beta are counted: a cycle that asked as stable just before the change does
  // not help to reach two.
  ASSERT_TRUE(wait([&] { return std::ranges::count(program.offers(), beta_offer) >= 2; }))
      << program.stream();
  // One copy for all that follows, as the program is still asking and the iterators below must
  // belong to the same list.
  const auto targets = server.targets();
  const auto first_beta = std::ranges::find(targets, "/v1/updates/linux/x86_64/0.3.7?channel=beta");
  // The wait above saw three requests before the channel changed, so the first beta request cannot
  // be among the first three.
  ASSERT_GE(first_beta - targets.begin(), 3);
  // The channel changes exactly once: no beta request before first_beta, no stable one from there
  // on.
  for (auto it = targets.begin(); it != targets.end(); ++it)
    EXPECT_EQ(*it,
              it < first_beta ? std::string(target_stable) : "/v1/updates/linux/x86_64/0.3.7?channel=beta");
}

}  // namespace
}  // namespace vrk::app
