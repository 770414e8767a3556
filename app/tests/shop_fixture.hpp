#pragma once
// A headless program with its states, an in-memory keyring and the events it sent, for
// the tests that open a loopback fake shop and run its commands through the dispatcher.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app::testing {

class ShopCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = headless_app(home.data_home() / "com.tarnwick.kelvaro");
    ASSERT_TRUE(setup_app(app).has_value());
    app->manage<CredentialStore>(creds);
    app->set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(m);
      events.emplace_back(std::string(name), payload);
    });
  }
  void TearDown() override { app->shutdown(); }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  std::string save_profile_for(const vrk::testing::FakeShop& shop, std::string station = "") {
    Json input = {{"id", nullptr},        {"kind", "webservice"}, {"name", "Boutique"}, {"url", shop.url},
                  {"clientId", ""},       {"secret", shop.api_key}, {"station", station},
                  {"devInsecureTls", true}, {"httpUser", ""},   {"httpPassword", nullptr}};
    auto saved = call("save_profile", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value << " " << input.dump();
    return Json::parse(saved.value).value("id", "");
  }
  std::vector<std::string> payloads(std::string_view name) {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  // The registry's record of that kind, as activity_overview answers it; null when none.
  Json activity(std::string_view kind) {
    auto overview = call("activity_overview");
    EXPECT_TRUE(overview.ok) << overview.value;
    const Json parsed = Json::parse(overview.value);
    for (const auto& a : parsed["activities"])
      if (a["kind"] == kind) return a;
    return nullptr;
  }

  TempHome home;
  AppHandle app;
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace vrk::app::testing
