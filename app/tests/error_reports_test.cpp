// Error reports against the fake error-tracking server over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "dispatcher.hpp"
#include "platform/error_reports.hpp"
#include "platform/file_write.hpp"
#include "platform/report_client.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/testing/fake_reports.hpp"
#include "vrk/testing/paths.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::HeadlessCall;
using vrk::testing::FakeReports;

std::string message_of(const Json& event) {
  return event["message"].value("formatted", std::string());
}

std::vector<std::string> messages(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.contains("message") ? message_of(e) : "<exception>");
  return out;
}

// Every text of a JSON value, keys included.
void texts(const Json& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_object())
    for (const auto& [k, child] : v.items()) {
      out.push_back(k);
      texts(child, out);
    }
  if (v.is_array())
    for (const auto& child : v) texts(child, out);
}

std::string node_name() {
  struct utsname u {};
  uname(&u);
  return u.nodename;
}

// No server name, no user, and the machine's name in no text.
void expect_anonymous(const Json& event) {
  EXPECT_FALSE(event.contains("server_name")) << event.dump();
  EXPECT_FALSE(event.contains("user")) << event.dump();
  std::vector<std::string> all;
  texts(event, all);
  const std::string node = node_name();
  for (const auto& t : all) {
    EXPECT_NE(t, node);
    // A short node name ("vm") can occur by chance inside a temporary folder's name.
    if (node.size() >= 8) {
      EXPECT_EQ(t.find(node), std::string::npos) << t;
    }
  }
}

// The program's set-up on a data folder, with KVR_GLITCHTIP_DSN pointing at the fake server.
class ErrorReportsTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("KVR_GLITCHTIP_DSN", reports.dsn.c_str(), 1);
    start();
  }
  void TearDown() override {
    stop();
    unsetenv("KVR_GLITCHTIP_DSN");
    inject_builtin_error_reports_dsn("");
  }
  fs::path data() const { return home.data_home() / "com.tarnwick.kelvaro"; }
  void start() {
    app = testing::headless_app(data());
    ASSERT_TRUE(setup_app(app).has_value());
  }
  void stop() {
    if (!app) return;
    app->shutdown();
    app.reset();
  }
  Answer call(const std::string& cmd, Json args, const CommandTable& table = program_commands()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(table, app, c.make(cmd, std::move(args)))) << cmd;
    EXPECT_EQ(c.future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << cmd << " waited";
    return c.future.get();
  }
  Answer report(const std::string& message, const std::string& kind = "Server") {
    return call("report_error", {{"kind", kind}, {"message", message}, {"source", "catalogue"}});
  }
  std::string status() { return call("error_reports_get", Json::object()).value; }

  FakeReports reports;
  testing::TempHome home;
  AppHandle app;
};

TEST(ErrorReportDsn, ResolutionAndParsing) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string builtin = "https://" + key + "@reports.example.com/42";
  const std::string local = "http://" + key + "@127.0.0.1:9000/7";
  struct Case {
    std::optional<std::string> env;  // none: not set
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, builtin},
      {"\xff\xfe", builtin},  // not valid UTF-8
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u00a0\t\u2003", std::nullopt},
      {"https://reports.example.com/42", std::nullopt},             // no key
      {"http://" + key + "@reports.example.com/42", std::nullopt},  // plain HTTP to another host
      {"https://" + key.substr(1) + "@reports.example.com/42", std::nullopt},
      {"https://" + key + ":secret@reports.example.com/42", std::nullopt},
      {"https://" + key + "@reports.example.com/abc", std::nullopt},
      {"https://" + key + "@reports.example.com/", std::nullopt},
      {"https://" + key + "@/42", std::nullopt},
      {"https://" + key + "@reports.example.com:99999/42", std::nullopt},
      {" https://" + key + "@reports.example.com/42", std::nullopt},  // taken untrimmed
      {"ftp://" + key + "@reports.example.com/42", std::nullopt},
      {local, local},
      {"http://" + key + "@localhost/3", "http://" + key + "@localhost/3"},
      {"http://" + key + "@[::1]:8080/3", "http://" + key + "@[::1]:8080/3"},
      {"https://" + key + "@reports.example.com:8443/42", "https://" + key + "@reports.example.com:8443/42"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_error_reports_dsn(c.env ? c.env->c_str() : nullptr, builtin), c.expected)
        << (c.env ? *c.env : "<unset>");
  EXPECT_EQ(resolve_error_reports_dsn(nullptr, ""), std::nullopt);
  EXPECT_EQ(platform::parse_report_dsn(local)->envelope_url(), "http://127.0.0.1:9000/api/7/envelope/");
  EXPECT_EQ(platform::parse_report_dsn(builtin)->public_key, key);
}

// The endpoint as the program resolves it: each case its own start on a fresh folder. Only
// the cases with an endpoint send; the others start all the same.
TEST_F(ErrorReportsTest, TheEndpointDecidesWhetherAnythingIsSent) {
  stop();
  struct Case {
    std::optional<std::string> env;
    bool available;
  };
  const std::string no_key = reports.url + "/1";
  const std::string other_host = "http://" + reports.key + "@reports.example.com/1";
  const std::vector<Case> cases = {{std::nullopt, true}, {"\xff\xfe", true}, {"", false},
                                   {"  \t", false},      {no_key, false},    {other_host, false}};
  // The built-in endpoint is the fake server: only the variable's value decides.
  inject_builtin_error_reports_dsn(reports.dsn);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (c.env)
      setenv("KVR_GLITCHTIP_DSN", c.env->c_str(), 1);
    else
      unsetenv("KVR_GLITCHTIP_DSN");
    testing::TempHome case_home;
    app = testing::headless_app(case_home.data_home() / "kelvaro");
    ASSERT_TRUE(setup_app(app).has_value()) << i;
    EXPECT_EQ(Json::parse(status())["available"], c.available) << i;
    EXPECT_EQ(platform::report_client() != nullptr, c.available) << i;
    report("cas " + std::to_string(i));
    if (c.available) expected.push_back("Server : cas " + std::to_string(i));
    stop();
  }
  // One server, the cases in order: an unsent case would show between the sent ones.
  setenv("KVR_GLITCHTIP_DSN", reports.dsn.c_str(), 1);
  start();
  report("fin");
  expected.push_back("Server : fin");
  EXPECT_EQ(messages(reports.wait_events(expected.size())), expected);
}

TEST_F(ErrorReportsTest, TheSwitchThroughTheDispatcher) {
  const fs::path marker = data() / "no-error-reports";
  EXPECT_EQ(status(), R"({"available":true,"enabled":true})");
  // Off: an empty marker, twice one empty file, and nothing sent.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("error_reports_set", {{"enabled", false}}).value, "null");
    EXPECT_EQ(fs::file_size(marker), 0u);
  }
  int markers = 0;
  for (const auto& e : fs::directory_iterator(data()))
    markers += e.path().filename().string().starts_with("no-error");
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(report("pendant l'arrêt").value, "null");
  // The marker present at start: the stored choice reads off, and reports wait for it.
  stop();
  start();
  EXPECT_EQ(status(), R"({"available":true,"enabled":false})");
  report("toujours arrêté");
  // On again without a restart: the next report goes.
  EXPECT_EQ(call("error_reports_set", {{"enabled", true}}).value, "null");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(call("error_reports_set", {{"enabled", true}}).value, "null");  // no marker: fine
  report("remis en marche, client alice.martin@example.com");
  EXPECT_EQ(messages(reports.wait_events(1)),
            std::vector<std::string>{"Server : remis en marche, client [e-mail]"});
  // A marker whose metadata cannot be read counts as absent.
  fs::create_symlink("no-error-reports", marker);
  EXPECT_EQ(status(), R"({"available":true,"enabled":true})");
  stop();
  start();
  EXPECT_TRUE(error_reports_enabled());
  // One that cannot be written keeps reports on, with the system's text.
  fs::remove(marker);
  fs::create_directories(marker / "inside");
  auto refused = call("error_reports_set", {{"enabled", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(Json::parse(refused.value), (Json{{"kind", "Server"}, {"detail", "Is a directory"}}));
  EXPECT_TRUE(error_reports_enabled());
  // And one that cannot be deleted keeps them as they were.
  error_reports_enabled() = false;
  auto kept = call("error_reports_set", {{"enabled", true}});
  EXPECT_FALSE(kept.ok);
  EXPECT_EQ(Json::parse(kept.value), (Json{{"kind", "Server"}, {"detail", "Directory not empty"}}));
  EXPECT_FALSE(error_reports_enabled());
}

TEST_F(ErrorReportsTest, WhatLeavesIsScrubbed) {
  const std::string h = home.root().string();
  const std::string webkit = "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0";
  const std::string event_id = "0123456789abcdef0123456789abcdef";
  Json event = platform::exception_event("std::runtime_error", "client alice.martin@example.com introuvable");
  event["event_id"] = event_id;
  event["server_name"] = node_name();
  event["user"] = {{"ip_address", "192.0.2.7"}, {"username", "alice"}};
  event["message"] = {{"formatted", "Authorization: Bearer abc123"}};
  event["tags"] = {{"source", "réglages ws_key=SECRETKEY"}};
  event["extra"] = {{"token", "clé 0123456789abcdef0123456789abcdef01234567 refusée"},
                    {"url", "https://shop.example/admin-api/access_token?client_secret=s3cr3t&scope=all"},
                    {"file", "impossible d'ouvrir " + h + "/.local/share/kelvaro/settings.db"}};
  event["breadcrumbs"] = {{"values", Json::array({{{"category", "command"},
                                                   {"message", "jeton Bearer xyz789"},
                                                   {"data", {{"query", "password=hunter2"}}}}})}};
  event["exception"]["values"][0]["stacktrace"] = {
      {"frames", Json::array({{{"instruction_addr", "0x7f0000001234"}, {"package", webkit}},
                              {{"instruction_addr", "0x55000000abcd"},
                               {"package", h + "/bin/kelvaro-0123456789abcdef0123456789abcdef"}}})}};
  event["debug_meta"] = {{"images", Json::array({{{"code_file", webkit}, {"code_id", event_id}},
                                                 {{"code_file", h + "/bin/kelvaro"}}})}};
  platform::report_client()->capture(event);
  const auto events = reports.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  const Json& out = events[0];

  struct Row {
    const char* pointer;
    std::string expected;
  };
  const std::vector<Row> rows = {
      // scrubbed
      {"/message/formatted", "Authorization: Bearer [jeton]"},
      {"/extra/token", "clé [jeton] refusée"},
      {"/extra/url", "https://shop.example/admin-api/access_token?client_secret=[jeton]&scope=all"},
      {"/exception/values/0/value", "client [e-mail] introuvable"},
      {"/tags/source", "réglages ws_key=[jeton]"},
      {"/breadcrumbs/values/0/message", "jeton Bearer [jeton]"},
      {"/breadcrumbs/values/0/data/query", "password=[jeton]"},
      {"/extra/file", "impossible d'ouvrir ~/.local/share/kelvaro/settings.db"},
      {"/exception/values/0/stacktrace/frames/1/package", "~/bin/kelvaro-0123456789abcdef0123456789abcdef"},
      {"/debug_meta/images/1/code_file", "~/bin/kelvaro"},
      // unchanged
      {"/event_id", event_id},
      {"/release", "kelvaro@0.3.7"},
      {"/environment", "production"},
      {"/exception/values/0/type", "std::runtime_error"},
      {"/exception/values/0/stacktrace/frames/0/package", webkit},
      {"/exception/values/0/stacktrace/frames/0/instruction_addr", "0x7f0000001234"},
      {"/debug_meta/images/0/code_file", webkit},
      {"/debug_meta/images/0/code_id", event_id},
      {"/sdk/name", "kelvaro.native"},
  };
  for (const auto& r : rows) {
    const Json::json_pointer at(r.pointer);
    ASSERT_TRUE(out.contains(at)) << r.pointer;
    EXPECT_EQ(out[at], r.expected) << r.pointer;
  }
  expect_anonymous(out);
  // What the client adds: the operating system, never the machine's name.
  EXPECT_FALSE(out["contexts"]["os"].value("name", "").empty());
  EXPECT_FALSE(out["contexts"]["os"].value("kernel_version", "").empty());
  // The envelope as the server reads it.
  const auto envelope = reports.envelopes()[0];
  EXPECT_EQ(envelope["contentType"], "application/x-sentry-envelope");
  EXPECT_EQ(envelope["header"]["event_id"], event_id);
}

TEST_F(ErrorReportsTest, AnEventCarriesTheLastHundredCommandCalls) {
  CommandTable table;
  for (int i = 0; i < 150; ++i) table.sync("c" + std::to_string(i), [](Ctx&) { return json_null(); });
  for (int i = 0; i < 150; ++i) call("c" + std::to_string(i), Json::object(), table);
  report_error("Server", "après 150 appels", "test");
  const auto events = reports.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  std::vector<std::string> crumbs;
  for (const auto& c : events[0]["breadcrumbs"]["values"]) {
    EXPECT_EQ(c["category"], "command");
    crumbs.push_back(c["message"]);
  }
  std::vector<std::string> expected;
  for (int i = 50; i < 150; ++i) expected.push_back("c" + std::to_string(i));
  EXPECT_EQ(crumbs, expected);
  // A message event carries the reporting thread's stack, with the images it runs in.
  const auto& frames = events[0]["threads"]["values"][0]["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames[0]["instruction_addr"].get<std::string>().starts_with("0x"));
  bool program_image = false;
  for (const auto& image : events[0]["debug_meta"]["images"])
    program_image |= image["code_file"] == fs::read_symlink("/proc/self/exe").string() &&
                     image.value("code_id", "").size() >= 16;
  EXPECT_TRUE(program_image) << events[0]["debug_meta"].dump();
}

TEST_F(ErrorReportsTest, AThrowingCommandBodyIsReportedOnce) {
  CommandTable table;
  table.sync("boom", [](Ctx&) -> vrk::base::Result<RawJson> { throw std::runtime_error("panne du corps"); });
  table.async("boom_async",
              [](Ctx&) -> vrk::base::Result<RawJson> { throw std::out_of_range("hors plage"); });
  auto a = call("boom", Json::object(), table);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(Json::parse(a.value), (Json{{"kind", "Server"}, {"detail", "panne du corps"}}));
  // The page reports the Server answer it got: the second event.
  report("Erreur de la boutique : panne du corps");
  auto events = reports.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::runtime_error");
  EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "panne du corps");
  EXPECT_FALSE(events[0]["exception"]["values"][0]["stacktrace"]["frames"].empty());
  EXPECT_EQ(message_of(events[1]), "Server : Erreur de la boutique : panne du corps");
  EXPECT_EQ(events[1]["tags"], (Json{{"kind", "Server"}, {"source", "catalogue"}}));
  EXPECT_EQ(events[1]["level"], "error");
  // Switched off: the answer stays, nothing is reported; on again, a task's throw is.
  call("error_reports_set", {{"enabled", false}});
  EXPECT_EQ(Json::parse(call("boom", Json::object(), table).value)["detail"], "panne du corps");
  call("error_reports_set", {{"enabled", true}});
  EXPECT_EQ(Json::parse(call("boom_async", Json::object(), table).value)["detail"], "hors plage");
  events = reports.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["exception"]["values"][0]["type"], "std::out_of_range");
}

TEST_F(ErrorReportsTest, ARateLimitPausesSending) {
  reports.mode("429", 2);
  report("limité");
  ASSERT_EQ(reports.wait_events(1).size(), 1u);
  reports.mode("ok");
  report("après la pause");
  const auto events = reports.wait_events(2);
  ASSERT_EQ(messages(events), (std::vector<std::string>{"Server : limité", "Server : après la pause"}));
  // The second went only once the server's Retry-After had run out.
  const auto envelopes = reports.envelopes();
  EXPECT_GE(envelopes[1]["time"].get<double>() - envelopes[0]["time"].get<double>(), 1.95);
  // A failing server loses the event and the next one still goes.
  reports.mode("500");
  report("perdu");
  ASSERT_EQ(reports.wait_events(3).size(), 3u);
  reports.mode("refused");
  report("refusé");
  // Given up once the reset came (libcurl may try a reused connection's request once more).
  ASSERT_TRUE(platform::report_client()->flush(std::chrono::seconds(30)));
  EXPECT_GE(reports.state()["refused"], 1);
  reports.mode("ok");
  report("suivant");
  EXPECT_EQ(messages(reports.wait_events(4)),
            (std::vector<std::string>{"Server : limité", "Server : après la pause", "Server : perdu",
                                      "Server : suivant"}));
}

TEST_F(ErrorReportsTest, AHangingServerDelaysNoCommandAndTheExitFlushIsBounded) {
  reports.mode("hang");
  report("retenu");
  ASSERT_EQ(reports.wait_events(1).size(), 1u);
  // The sender waits on the server; commands and further reports do not.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(report("en file " + std::to_string(i)).ok);
  EXPECT_EQ(status(), R"({"available":true,"enabled":true})");
  auto guard_client = platform::report_client();
  const auto start = std::chrono::steady_clock::now();
  stop();
  guard_client->close();
  const auto took = std::chrono::steady_clock::now() - start;
  // The server would hold the request for a minute; the flush gives up after 2 s. The bound
  // leaves a busy machine room and still fails a flush that waits for the server.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(platform::report_client(), nullptr);
  reports.mode("ok");
}

// Crashes and read-only folders, in processes of their own.
class ReportProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(platform::report_client(), nullptr);
    fs::create_directories(data());
  }
  fs::path data() const { return home.data_home() / "kelvaro"; }
  platform::ReportClientOptions options(std::string release) const {
    platform::ReportClientOptions o;
    o.dsn = *platform::parse_report_dsn(reports.dsn);
    o.release = std::move(release);
    o.before_send = scrub_event;
    return o;
  }

  FakeReports reports;
  testing::TempHome home;
};

std::string build_id_of_file(const std::string& file) {
  std::string out;
  if (FILE* p = popen(("readelf -n '" + file + "' 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::string_view l(line);
      if (const auto at = l.find("Build ID: "); at != std::string_view::npos) {
        out = std::string(l.substr(at + 10));
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
      }
    }
    pclose(p);
  }
  return out;
}

TEST_F(ReportProcessTest, AProgramKilledBySigsegvIsReportedAtItsNextStart) {
  setenv("KVR_GLITCHTIP_DSN", reports.dsn.c_str(), 1);
  const auto [pid, out] = testing::spawn_program({"--serve", "0", "--data-dir", data().string()}, 1);
  unsetenv("KVR_GLITCHTIP_DSN");
  ASSERT_NE(pid, 0);
  // Its start lines say set-up is over.
  FILE* f = fdopen(out, "r");
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  kill(pid, SIGSEGV);
  int st = 0;
  waitpid(pid, &st, 0);
  std::fclose(f);
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  EXPECT_TRUE(reports.events().empty());
  ASSERT_TRUE(fs::exists(data() / "crash-report"));

  // The next start, of another release: the crash goes under the crashed program's own.
  {
    auto guard = start_error_reporting(data(), options("kelvaro@9.9.9"));
    const auto events = reports.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    const Json& e = events[0];
    EXPECT_EQ(e["release"], "kelvaro@0.3.7");
    EXPECT_EQ(e["level"], "fatal");
    EXPECT_EQ(e["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(e["exception"]["values"][0]["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(e["debug_meta"]["images"][0]["code_file"], ::vrk::testing::paths::binary);
    const std::string build_id = build_id_of_file(::vrk::testing::paths::binary);
    EXPECT_FALSE(build_id.empty());
    EXPECT_EQ(e["debug_meta"]["images"][0]["code_id"], build_id);
    EXPECT_TRUE(e["breadcrumbs"]["values"].empty());
    expect_anonymous(e);
    EXPECT_FALSE(fs::exists(data() / "crash-report"));
  }
  // Sent once: a later start finds nothing more.
  {
    auto guard = start_error_reporting(data(), options("kelvaro@9.9.9"));
    report_error("Server", "fin", "test");
    EXPECT_EQ(messages(reports.wait_events(2)), (std::vector<std::string>{"<exception>", "Server : fin"}));
  }
}

TEST_F(ReportProcessTest, TerminateSendsItsEventThenAborts) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        auto guard = start_error_reporting(data(), options("kelvaro@0.3.7"));
        try {
          throw std::logic_error("invariant rompu");
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The event had gone before the abort, which left no crash marker of its own.
  const auto events = reports.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "std::logic_error");
  EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "invariant rompu");
  EXPECT_EQ(events[0]["level"], "fatal");
  EXPECT_FALSE(fs::exists(data() / "crash-report"));
}

// The mend of the switch: a marker that cannot be deleted (a read-only folder) is a Server
// error and reports stay off. As root a read-only bind mount in a mount namespace of the
// child's own stops the deletion; otherwise the folder's mode does.
TEST_F(ReportProcessTest, AMarkerThatCannotBeDeletedKeepsReportsOff) {
  GTEST_FLAG_SET(death_test_style, "fast");
  fs::path dir = data();
  ASSERT_EQ(replace_file(error_reports_marker_path(dir), ""), 0);
  setenv("KVR_GLITCHTIP_DSN", reports.dsn.c_str(), 1);
  EXPECT_EXIT(
      {
        auto fail = [](const std::string& what) {
          std::fprintf(stderr, "%s\n", what.c_str());
          std::_Exit(1);
        };
        if (geteuid() == 0 &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
          fail("namespace refused");
        auto app = testing::headless_app(dir);
        if (!setup_app(app)) fail("set-up failed");
        if (error_reports_enabled()) fail("on despite the marker");
        if (geteuid() == 0) {
          if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
              mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            fail("read-only mount refused");
        } else {
          chmod(dir.c_str(), 0555);
        }
        auto run = [&](const char* cmd, Json args) {
          HeadlessCall c;
          dispatch_command(program_commands(), app, c.make(cmd, std::move(args)));
          return c.future.get();
        };
        const auto on = run("error_reports_set", {{"enabled", true}});
        const std::string expected = geteuid() == 0 ? "Read-only file system" : "Permission denied";
        if (on.ok || Json::parse(on.value) != Json{{"kind", "Server"}, {"detail", expected}})
          fail("on: " + on.value);
        if (error_reports_enabled()) fail("switched on");
        const auto get = run("error_reports_get", Json::object());
        if (get.value != R"({"available":true,"enabled":false})") fail("get: " + get.value);
        run("report_error", {{"kind", "Server"}, {"message", "jamais"}, {"source", "test"}});
        if (!platform::report_client()->flush(std::chrono::seconds(5))) fail("not flushed");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("KVR_GLITCHTIP_DSN");
  chmod(dir.c_str(), 0755);
  EXPECT_TRUE(fs::exists(error_reports_marker_path(dir)));
  EXPECT_TRUE(reports.events().empty());
}

}  // namespace
}  // namespace vrk::app
