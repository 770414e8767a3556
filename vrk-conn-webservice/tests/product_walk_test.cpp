// The product walk over real HTTP against the loopback fake shop: the pages and requests of
// asking the pages one by one, with the next page asked while one is being read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::conn_webservice {
namespace {

using base::AppError;
using nlohmann::ordered_json;
using records::ProductPage;
using testing::FakeShop;

using OneByOne = shop::ShopConnector;  // its walk asks each page once the one before is taken

constexpr std::uint32_t limit = 40;  // the fake's 120 products: three pages

std::string resource(std::uint64_t after) {
  return "vrk_products?after_id=" + std::to_string(after) + "&before=0&limit=" + std::to_string(limit);
}

struct Walked {
  std::vector<std::uint64_t> ids;
  std::vector<std::size_t> requests_at_take;  // requests the shop had seen when each page was handed over
  std::vector<std::string> targets;
  std::optional<std::string> error;
};

// The second page's answer, made from the one the shop gives (`after`: the id it is asked after).
using Rewrite = std::function<std::string(ordered_json page, std::uint64_t after)>;

struct Case {
  const char* name;
  Rewrite second;                             // null: the shop's own answer
  bool third_fails;                           // the third page answers 500
  std::optional<bool> take_at_second;         // what take answers for the second page: stop, or fail
  std::vector<std::size_t> requests_at_take;  // the shop's count when the walk hands over each page
  // The page the walk asks that the walk one by one does not, right after the second page:
  // none (-1), the third (0), or the one after the second page's after id + 1 (1).
  int extra;
  bool fails;
};

TEST(WebserviceProductWalk, SamePagesAndRequestsAsOneByOneWithTheNextPageAskedAhead) {
  FakeShop fake;
  auto made = WebserviceConnector::create(fake.url, fake.api_key, {});
  ASSERT_TRUE(made);
  const WebserviceConnector& c = **made;
  // The after ids of the three pages, as the shop answers them.
  const auto first = c.get_products(0, limit);
  ASSERT_TRUE(first && first->next_after_id);
  const std::uint64_t a1 = *first->next_after_id;
  const auto second = c.get_products(a1, limit);
  ASSERT_TRUE(second && second->next_after_id && second->has_more == true);
  const std::uint64_t a2 = *second->next_after_id;
  const auto second_body = c.get_body(resource(a1));
  ASSERT_TRUE(second_body);

  const Rewrite cursor_first = [](ordered_json p, std::uint64_t) {
    ordered_json out = {{"nextAfterId", p["nextAfterId"]}, {"hasMore", p["hasMore"]}};
    out["items"] = p["items"];
    return out.dump();
  };
  const Rewrite escaped_key = [](ordered_json p, std::uint64_t) {
    std::string text = p.dump();
    text.replace(text.find("\"nextAfterId\""), 13, "\"next\\u0041fterId\"");
    return text;
  };
  // The body path refuses a repeated member; the value path keeps the later one.
  const Rewrite repeated_cursor = [](ordered_json p, std::uint64_t after) {
    return "{\"nextAfterId\":" + std::to_string(after + 1) + "," + p.dump().substr(1);
  };
  const Rewrite cursor_not_past = [](ordered_json p, std::uint64_t after) {
    p["nextAfterId"] = after;
    return p.dump();
  };
  const Rewrite unreadable = [](ordered_json p, std::uint64_t) {
    p["items"][0].erase("id");
    return p.dump();
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"the shop's own answers", nullptr, false, none, {2, 3, 3}, -1, false},
      {"cursor members before the items", cursor_first, false, none, {2, 3, 3}, -1, false},
      {"cursor key escaped: read, then asked", escaped_key, false, none, {2, 2, 3}, -1, false},
      {"cursor repeated: the page's is the later one", repeated_cursor, false, none, {2, 3, 4}, 1, false},
      {"more, with a cursor not past the after id", cursor_not_past, false, none, {2, 2}, -1, false},
      {"second page unreadable while the third is asked", unreadable, false, none, {2}, 0, true},
      {"third page failing", nullptr, true, none, {2, 3}, -1, true},
      {"take stops at the second page", nullptr, false, false, {2, 3}, 0, false},
      {"take fails at the second page", nullptr, false, true, {2, 3}, 0, true},
  };

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The shop answers as the row says: the rules are set again before each walk.
    const auto arm = [&] {
      if (k.second) {
        const std::string body = k.second(ordered_json::parse(*second_body), a1);
        fake.fault({{"route", "vrk_products"}, {"status", 200}, {"body", body}, {"after", 1}, {"times", 1}});
      }
      if (k.third_fails) fake.fault({{"route", "vrk_products"}, {"status", 500}, {"after", 2}, {"times", 1}});
      fake.clear_log();
    };
    const auto walk = [&](bool ahead) {
      Walked w;
      const shop::PageTake<ProductPage> take = [&](const ProductPage& page) -> base::Result<bool> {
        const std::size_t i = w.requests_at_take.size();
        if (ahead && i < k.requests_at_take.size()) {
          // The page asked ahead reaches the shop on its own thread: wait for it, never longer.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (fake.log().size() < k.requests_at_take[i] && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        w.requests_at_take.push_back(fake.log().size());
        for (const auto& item : page.items) w.ids.push_back(item.id);
        if (i == 1 && k.take_at_second) {
          if (*k.take_at_second) return base::fail(AppError::server("écriture refusée"));
          return false;
        }
        return true;
      };
      const auto done = ahead ? c.walk_products_range(0, 0, limit, take)
                              : c.OneByOne::walk_products_range(0, 0, limit, take);
      if (!done) w.error = base::app_error_display(done.error());
      w.targets = fake.targets();  // at once: every request the walk made has ended
      return w;
    };

    arm();
    const Walked one_by_one = walk(false);
    arm();
    const Walked walked = walk(true);

    EXPECT_EQ(one_by_one.error.has_value(), k.fails);
    EXPECT_EQ(one_by_one.requests_at_take.size(), k.requests_at_take.size());
    EXPECT_EQ(walked.ids, one_by_one.ids);
    EXPECT_EQ(walked.error, one_by_one.error);
    EXPECT_EQ(walked.requests_at_take, k.requests_at_take);
    std::vector<std::string> expected = one_by_one.targets;
    if (k.extra >= 0) {
      const std::uint64_t after = k.extra == 0 ? a2 : a1 + 1;
      ASSERT_GE(expected.size(), 2u);
      expected.insert(expected.begin() + 2, "GET /api/" + resource(after));
    }
    EXPECT_EQ(walked.targets, expected);
  }
}

}  // namespace
}  // namespace vrk::conn_webservice
