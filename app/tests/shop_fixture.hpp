#pragma once
// An application set up in a temp home with the fake shop opened and copied, for the
// tests of the preview, bulk and journal commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "platform/credentials.hpp"
#include "platform/downloads.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::app::testing {

// The "id" of each item of a command's list answer, in order.
inline std::vector<std::uint64_t> ids_of(const Json& items) {
  std::vector<std::uint64_t> out;
  for (const auto& item : items) out.push_back(item["id"].get<std::uint64_t>());
  return out;
}

inline bool highest_first(const std::vector<std::uint64_t>& ids) {
  return std::adjacent_find(ids.begin(), ids.end(), std::less_equal<>()) == ids.end();
}

class ShopTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = headless_app(data_dir);
    ASSERT_TRUE(setup_app(app).has_value());
    app->manage<CredentialStore>(creds);
    if (!reveal_hook) return;
    app->manage(std::make_shared<FileReveal>(FileReveal{[this](const std::filesystem::path& p) {
      std::lock_guard lock(m);
      revealed.push_back(p);
    }}));
  }
  void TearDown() override { app->shutdown(); }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app, c.make(cmd, std::move(args))));
    return c.future.get();
  }
  // The value of a successful call.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value;
    return a.ok ? Json::parse(a.value) : Json();
  }
  // A list answer (`customers_list`, `orders_list`) as the page reads it: each row of
  // "rows" an object of "columns" under "items", beside the answer's other members.
  Json ok_list(const std::string& cmd, Json args = Json::object()) {
    Json answer = ok(cmd, std::move(args));
    if (!answer.is_object() || !answer.contains("columns") || !answer.contains("rows")) {
      ADD_FAILURE() << cmd << ": no list answer: " << answer.dump().substr(0, 200);
      return answer;
    }
    const Json names = answer["columns"];
    Json items = Json::array();
    for (const Json& row : answer["rows"]) {
      EXPECT_EQ(row.size(), names.size()) << cmd << ": " << row.dump();
      Json item = Json::object();
      for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) item[names[i].get<std::string>()] = row[i];
      items.push_back(std::move(item));
    }
    answer.erase("columns");
    answer.erase("rows");
    answer["items"] = std::move(items);
    return answer;
  }
  // The French text of a refused call.
  std::string refusal(const std::string& cmd, Json args = Json::object()) {
    auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << ": " << a.value;
    const Json e = Json::parse(a.value);
    return e.is_object() ? e.value("detail", e.dump()) : e.get<std::string>();
  }

  // Saves a profile for `shop`, opens it and copies its catalog; answers the profile id.
  std::string open(const vrk::testing::FakeShop& shop) {
    Json input = {{"id", nullptr},         {"kind", "webservice"},   {"name", "Boutique"}, {"url", shop.url},
                  {"clientId", ""},        {"secret", shop.api_key}, {"station", "Caisse"},
                  {"devInsecureTls", true}, {"httpUser", ""},         {"httpPassword", nullptr}};
    const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
    ok("catalog_open", {{"profileId", id}});
    ok("catalog_sync", {{"full", false}});
    return id;
  }
  std::shared_ptr<ShopSession> shop() { return app->state<Current>()->get(); }
  JournalState& journal() { return *app->state<JournalState>(); }
  // The cached products of `ids`, ascending.
  std::vector<vrk::store::SelectedProduct> cached(std::vector<std::uint64_t> ids) {
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    auto rows = vrk::store::selected_products(s->catalog_cache->cache, ids);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<vrk::store::SelectedProduct>{};
  }
  // One statement on the open shop's catalog cache, as a synchronisation would leave it.
  template <class... A>
  void cache_exec(std::string_view sql, const A&... args) {
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    auto st = s->catalog_cache->cache.db().prepare(sql);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    auto r = st->execute(args...);
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  // Gives a cached product these categories (the default one first).
  void cache_categories(std::uint64_t id, std::vector<std::uint64_t> categories) {
    const auto pid = static_cast<std::int64_t>(id);
    cache_exec("DELETE FROM product_categories WHERE product_id = ?1", pid);
    for (auto c : categories)
      cache_exec("INSERT INTO product_categories (product_id, category_id) VALUES (?1, ?2)", pid,
                 static_cast<std::int64_t>(c));
    if (!categories.empty())
      cache_exec("UPDATE products SET category_id = ?2 WHERE id = ?1", pid, static_cast<std::int64_t>(categories[0]));
  }
  std::vector<std::uint64_t> first_ids(std::size_t n) {
    std::vector<std::uint64_t> ids;
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    auto st = s->catalog_cache->cache.db().prepare("SELECT id FROM products ORDER BY id LIMIT ?1");
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->bind(static_cast<std::int64_t>(n)).has_value());
    auto rows = st->rows([](vrk::store::Row& r) { return r.get<std::int64_t>(0); });
    for (auto id : *rows) ids.push_back(static_cast<std::uint64_t>(id));
    return ids;
  }
  // Writes an action as a bulk run would leave it: opened, outcomes, closed.
  std::int64_t journal_action(const std::string& profile, const std::string& kind, const std::string& label,
                              const std::vector<vrk::store::PlanChange>& lines,
                              const std::vector<vrk::store::ChangeOutcome>& outcomes,
                              std::optional<std::string> stop = std::nullopt,
                              std::optional<std::int64_t> undo_of = std::nullopt) {
    return journal().with([&](vrk::store::Journal& j) -> std::int64_t {
      vrk::store::NewAction a{undo_of, profile, "Caisse", kind, label, "", std::nullopt};
      auto id = vrk::store::begin_action(j, a, 1700000000, lines);
      EXPECT_TRUE(id.has_value());
      EXPECT_TRUE(vrk::store::record_outcomes(j, *id, outcomes).has_value());
      EXPECT_TRUE(vrk::store::finish_action(j, *id, 1700000005, stop).has_value());
      return *id;
    });
  }

  TempHome home;
  // The program's data folder, and whether what it shows is caught: set before SetUp.
  std::filesystem::path data_dir = home.data_home() / "com.tarnwick.kelvaro";
  bool reveal_hook = true;
  AppHandle app;
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
  std::mutex m;
  std::vector<std::filesystem::path> revealed;
};

}  // namespace vrk::app::testing
