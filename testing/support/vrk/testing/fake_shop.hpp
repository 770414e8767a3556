#pragma once
// The loopback fake shop (testing/fakeshop) as a child process, with its control interface,
// for the C++ tests and benchmarks.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/shop/http_client.hpp"
#include "vrk/testing/paths.hpp"
#include "vrk/testing/peer_process.hpp"

namespace vrk::testing {

class FakeShop {
public:
  explicit FakeShop(std::vector<std::string> args = {}) : process_(arguments(std::move(args)), 2) {
    const std::string& info = process_.lines().back();
    const auto j = nlohmann::json::parse(info);
    url = j.at("url").get<std::string>();
    while (!url.empty() && url.back() == '/') url.pop_back();
    api_key = j.at("apiKey").get<std::string>();
    client_id = j.at("clientId").get<std::string>();
    client_secret = j.at("clientSecret").get<std::string>();
    // The control interface trusts the certificate the fake made for itself at start.
    shop::HttpSettings settings;
    settings.insecure_tls = url.starts_with("https://");
    auto c = shop::HttpClient::create(settings);
    control_ = std::move(*c);
  }
  FakeShop(const FakeShop&) = delete;
  FakeShop& operator=(const FakeShop&) = delete;

  nlohmann::json control(shop::HttpMethod method, const std::string& what,
                         const nlohmann::json& body = nullptr) const {
    return control_call(*control_, method, url + "/__fake/" + what, body);
  }
  void config(const nlohmann::json& values) const { control(shop::HttpMethod::Post, "config", values); }
  // What the platform and its server do (stripAuth, canonicalHost, htaccessIgnored, adminApi, …).
  void platform(const nlohmann::json& values) const { control(shop::HttpMethod::Post, "platform", values); }
  void fault(const nlohmann::json& rule) const {
    control(shop::HttpMethod::Post, "faults", {{"rules", nlohmann::json::array({rule})}});
  }
  // Requests made since the start or the last clear_log(), control calls excluded.
  nlohmann::json log() const {
    return control(shop::HttpMethod::Get, "log?since=" + std::to_string(since_))["entries"];
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& e : log())
      out.push_back(e["method"].get<std::string>() + " " + e["target"].get<std::string>());
    return out;
  }
  void clear_log() const {
    const auto entries = log();
    if (!entries.empty()) since_ = entries.back()["seq"].get<int>();
  }
  // The value of a request header in a log entry ("" when absent).
  static std::string header(const nlohmann::json& entry, std::string_view name) {
    for (const auto& h : entry["headers"])
      if (strcasecmp(h[0].get<std::string>().c_str(), std::string(name).c_str()) == 0)
        return h[1].get<std::string>();
    return {};
  }

  // Every Admin API token issued so far stops working.
  void revoke() const { control(shop::HttpMethod::Post, "revoke"); }

  std::string url;
  std::string api_key;
  std::string client_id;
  std::string client_secret;

private:
  static std::vector<std::string> arguments(std::vector<std::string> args) {
    std::vector<std::string> argv = {
        paths::python, paths::fakeshop_script, "--port", "0", "--products", "120", "--seed", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  PeerProcess process_;
  std::shared_ptr<shop::HttpClient> control_;
  mutable int since_ = 0;
};

}  // namespace vrk::testing
