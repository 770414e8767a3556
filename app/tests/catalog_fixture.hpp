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
      // The open shop's run flags as they stood when the registry changed.
      std::pair<bool, bool> flags{false, false};
      if (name == "activity")
        if (auto shop = app->state<Current>()->get())
          flags = {shop->catalog_sync_busy, shop->sales_sync_busy};
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(name), payload);
      busy_at.push_back(flags);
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

  // The record of `kind` at each "activity" event, as "{label} : en cours", "… : {summary}" or
  // "… : {error}", then whether the open shop's run flag of that kind was set ("(occupé)") or
  // not ("(libre)"); a line like the one before it is not repeated.
  std::vector<std::string> trail(std::string_view kind) {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].first != "activity") continue;
      for (const auto& a : Json::parse(events[i].second)) {
        if (a["kind"] != kind) continue;
        std::string line = a["label"].get<std::string>() + " : ";
        line += a["running"].get<bool>()   ? "en cours"
                : a["summary"].is_string() ? a["summary"].get<std::string>()
                                           : a["error"].get<std::string>();
        const bool busy = kind == "sales" ? busy_at[i].second : busy_at[i].first;
        line += busy ? " (occupé)" : " (libre)";
        if (out.empty() || out.back() != line) out.push_back(line);
      }
    }
    return out;
  }

  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<bool, bool>> busy_at;  // beside each event
};

}  // namespace vrk::app::testing
