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

namespace vrk::testing {

class FakeShop {
public:
  explicit FakeShop(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"python3", KVR_FAKESHOP_SCRIPT,
                                     "--port", "0", "--products", "120", "--seed", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp("python3", cargv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[4096];
    std::string info;
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, f); ++i) info = line;
    std::fclose(f);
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
  ~FakeShop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeShop(const FakeShop&) = delete;
  FakeShop& operator=(const FakeShop&) = delete;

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
    if (!a) throw std::runtime_error("fake shop control: " + a.error().text);
    return nlohmann::json::parse(a->body);
  }
  void config(const nlohmann::json& values) const { control(shop::HttpMethod::Post, "config", values); }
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
  pid_t pid_ = -1;
  std::shared_ptr<shop::HttpClient> control_;
  mutable int since_ = 0;
};

}  // namespace vrk::testing
