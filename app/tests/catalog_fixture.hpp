#pragma once
// The shop-command fixture with the events the application sent and profiles saved for a
// loopback fake shop, optionally with a site login for its images.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shop_fixture.hpp"

namespace vrk::app::testing {

class ShopAppTest : public ShopTest {
protected:
  void SetUp() override {
    ShopTest::SetUp();
    app->set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(name), payload);
    });
  }

  std::string save_profile_for(const vrk::testing::FakeShop& shop, std::string station = "",
                               std::string http_user = "", Json http_password = nullptr) {
    Json input = {{"id", nullptr},        {"kind", "webservice"},   {"name", "Boutique"}, {"url", shop.url},
                  {"clientId", ""},       {"secret", shop.api_key}, {"station", station},
                  {"devInsecureTls", true}, {"httpUser", http_user}, {"httpPassword", http_password}};
    auto saved = call("save_profile", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value << " " << input.dump();
    return Json::parse(saved.value).value("id", "");
  }
  std::vector<std::string> payloads(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }

  // The registry's record of that kind, as activity_overview answers it; null when none.
  Json activity(std::string_view kind) {
    const Json overview = ok("activity_overview");
    for (const auto& a : overview["activities"])
      if (a["kind"] == kind) return a;
    return nullptr;
  }

  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace vrk::app::testing
