#pragma once
// The loopback update server (testing/fakeupdates) as a child process, with its control
// interface, for the C++ tests.

#include <strings.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/shop/http_client.hpp"
#include "vrk/testing/paths.hpp"
#include "vrk/testing/peer_process.hpp"

namespace vrk::testing {

class FakeUpdates {
 public:
  FakeUpdates() : process_({paths::python, paths::fakeupdates_script}, 1) {
    const auto j = nlohmann::json::parse(process_.lines()[0]);
    url = j.at("url").get<std::string>();
    control_url = j.at("control").get<std::string>();
    ca = j.at("ca").get<std::string>();
    port = j.at("port").get<int>();
    control_ = std::move(*shop::HttpClient::create({}));
  }

  nlohmann::json control(const std::string& what, const nlohmann::json& body = nullptr) const {
    return control_call(*control_, body.is_null() ? shop::HttpMethod::Get : shop::HttpMethod::Post,
                        control_url + "/__fake/" + what, body);
  }
  // {"status": 204}, {"status": 200, "json": …}, {"mode": "hang"}, {"mode": "drop"}…
  void answer(const nlohmann::json& a) const { control("answer", a); }
  // A release document with a Linux download.
  static nlohmann::json document(const std::string& version, const nlohmann::json& notes = nullptr) {
    nlohmann::json doc = {
        {"version", version},
        {"pub_date", "2026-05-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://dl.invalid/k.zip"}, {"signature", "c2lnbmF0dXJl"}}},
          {"linux-aarch64", {{"url", "https://dl.invalid/a.zip"}, {"signature", "c2lnbmF0dXJl"}}}}}};
    if (!notes.is_null()) doc["notes"] = notes;
    return doc;
  }
  void offer(const std::string& version, const nlohmann::json& notes = nullptr) const {
    answer({{"status", 200}, {"json", document(version, notes)}});
  }
  nlohmann::json log() const { return control("log")["entries"]; }
  int dropped() const { return control("log")["dropped"].get<int>(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& e : log()) out.push_back(e["target"].get<std::string>());
    return out;
  }
  // The value of a request header in a log entry, none when absent.
  static std::optional<std::string> header(const nlohmann::json& entry, std::string_view name) {
    for (const auto& h : entry["headers"])
      if (strcasecmp(h[0].get<std::string>().c_str(), std::string(name).c_str()) == 0)
        return h[1].get<std::string>();
    return std::nullopt;
  }
  // Waits (a minute at most) until `done(this)` holds; whether it did.
  template <class F>
  bool wait_for(F done) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done(*this)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string url;
  std::string control_url;
  std::string ca;
  int port = 0;

 private:
  PeerProcess process_;
  std::shared_ptr<shop::HttpClient> control_;
};

}  // namespace vrk::testing
