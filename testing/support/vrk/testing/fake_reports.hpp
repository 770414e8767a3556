#pragma once
// The loopback error-tracking server (testing/fakereports) as a child process, with its
// control interface, for the C++ tests.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/shop/http_client.hpp"

namespace vrk::testing {

class FakeReports {
 public:
  FakeReports() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", KVR_FAKEREPORTS_SCRIPT, "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[4096];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) throw std::runtime_error("fake reports did not start");
    const auto j = nlohmann::json::parse(line);
    url = j.at("url").get<std::string>();
    dsn = j.at("dsn").get<std::string>();
    key = j.at("key").get<std::string>();
    auto c = shop::HttpClient::create({});
    control_ = std::move(*c);
  }
  ~FakeReports() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeReports(const FakeReports&) = delete;
  FakeReports& operator=(const FakeReports&) = delete;

  nlohmann::json control(shop::HttpMethod method, const std::string& what,
                         const nlohmann::json& body = nullptr) const {
    shop::HttpRequest r;
    r.method = method;
    r.url = url + "/__fake/" + what;
    if (!body.is_null()) {
      r.body = body.dump();
      r.content_type = "application/json";
    }
    auto a = control_->send(r);
    if (!a) throw std::runtime_error("fake reports control: " + a.error().text);
    return nlohmann::json::parse(a->body);
  }
  // "ok", "429", "500", "hang" or "refused".
  void mode(const std::string& m, int retry_after = 2) const {
    control(shop::HttpMethod::Post, "mode", {{"mode", m}, {"retryAfter", retry_after}});
  }
  void clear() const { control(shop::HttpMethod::Post, "clear", nlohmann::json::object()); }
  nlohmann::json state() const { return control(shop::HttpMethod::Get, "envelopes"); }
  nlohmann::json envelopes() const { return state()["envelopes"]; }
  // The event payloads stored so far, oldest first.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : envelopes())
      for (const auto& item : e["items"])
        if (item["header"].value("type", "") == "event") out.push_back(item["payload"]);
    return out;
  }
  // Waits (a minute at most) until `n` events are stored; the events then stored.
  std::vector<nlohmann::json> wait_events(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      auto got = events();
      if (got.size() >= n || std::chrono::steady_clock::now() > until) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string url;
  std::string dsn;
  std::string key;

 private:
  pid_t pid_ = -1;
  std::shared_ptr<shop::HttpClient> control_;
};

}  // namespace vrk::testing
