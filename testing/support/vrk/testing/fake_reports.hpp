#pragma once
// The loopback error-tracking server (testing/fakereports) as a child process, with its
// control interface, for the C++ tests.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/shop/http_client.hpp"
#include "vrk/testing/paths.hpp"
#include "vrk/testing/peer_process.hpp"

namespace vrk::testing {

class FakeReports {
public:
 FakeReports() : process_({paths::python, paths::fakereports_script, "--port", "0"}, 1) {
   const auto j = nlohmann::json::parse(process_.lines()[0]);
   url = j.at("url").get<std::string>();
   dsn = j.at("dsn").get<std::string>();
   key = j.at("key").get<std::string>();
   auto c = shop::HttpClient::create({});
   control_ = std::move(*c);
 }
  FakeReports(const FakeReports&) = delete;
  FakeReports& operator=(const FakeReports&) = delete;

  nlohmann::json control(shop::HttpMethod method, const std::string& what,
                         const nlohmann::json& body = nullptr) const {
    return control_call(*control_, method, url + "/__fake/" + what, body);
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
  PeerProcess process_;
  std::shared_ptr<shop::HttpClient> control_;
};

}  // namespace vrk::testing
