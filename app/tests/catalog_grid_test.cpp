// The grid, selection, tree and product commands through the dispatcher, on a cache
// synchronised from a fake shop of 50,000 products.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "current.hpp"
#include "catalog_fixture.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;

// The tests on the full catalog depend on this value: 50000 is also spelled out in two expected
// payloads, the page at offset 24500 needs rows up to 25499, and the 5,000 one-row ranges reach
// row 9998.
constexpr std::uint64_t catalog_size = 50000;

// Prices and margins arrive as decimal text. from_chars takes a point as separator whatever the
// locale, and leaves v at 0 when the text does not start with a number.
double number(const Json& text) {
  const std::string s = text.get<std::string>();
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// SQLite's NOCASE: only ASCII letters fold.
std::string ascii_lower(std::string s) {
  // Bytes above ASCII stay as they are, so an accented capital does not fold to its small letter.
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Works out expected answers from a copy of the catalog and compares them with what the commands
// return. Products are changed in the fake shop, then synchronised into the cache, and the copy is
// read back through catalog_query. An edit therefore shows in neither the cache nor the copy until
// resync() has run, and a test makes its edits first, then resyncs, then computes what it expects.
class CatalogGridTest : public testing::ShopAppTest {
protected:
  // The order matters: the base prepares the app, the shop must exist before its url and key go
  // into the profile, and the profile must be open before the sync. The closing size check ties
  // the copy to the number of products asked for.
  void SetUp() override {
    ShopAppTest::SetUp();
    // Called here and not in a constructor, so the virtual call reaches a derived fixture's
    // override.
    const std::uint64_t n = catalog_products();
    shop = std::make_unique<vrk::testing::FakeShop>(std::vector<std::string>{"--products", std::to_string(n)});
    profile = save_profile_for(*shop);
    ASSERT_FALSE(ok("catalog_open", {{"profileId", profile}}).is_null());
    ASSERT_EQ(ok("catalog_sync", {{"full", false}})["info"]["count"], n);
    all = dump();
    ASSERT_EQ(all.size(), n);
  }
  virtual std::uint64_t catalog_products() const { return catalog_size; }

  // Members of extra replace the defaults. Calls such as select({}, ...) hand over a null Json,
  // because empty braces default-construct it, and update() throws on a null; the test for an
  // object makes that mean "no extras".
  static Json query(Json extra = Json::object()) {
    Json q = {{"offset", 0}, {"limit", 1000}};
    if (extra.is_object()) q.update(extra);
    return q;
  }
  Json page(Json extra) { return ok("catalog_query", {{"query", query(std::move(extra))}}); }
  // Every row of the catalog in id order, a page at a time.
  std::vector<Json> dump(Json extra = Json::object()) {
    std::vector<Json> rows;
    // The loop ends on the first page with fewer than 1000 rows. With 50,000 products that is a
    // 51st, empty page at offset 50000; with 500 it is the first one. The step and the stop test
    // both assume the default limit, so extra must not carry a smaller one.
    for (std::uint64_t offset = 0;; offset += 1000) {
      extra["offset"] = offset;
      const Json p = page(extra);
      for (const auto& r : p["rows"]) rows.push_back(r);
      if (p["rows"].size() < 1000) break;
    }
    return rows;
  }
  // Changes the fake shop's data and nothing else; the members in set overwrite those of the
  // entity with that id.
  void edit(std::uint64_t id, Json set, const char* entity = "product") {
    shop->control(HttpMethod::Post, "edit", {{"entity", entity}, {"id", id}, {"set", std::move(set)}});
  }
  // Also checks that the edits travel as a delta and not as a full synchronisation. A failed
  // ASSERT leaves this helper but not the test that called it, so later expectations may then run
  // on the old copy.
  void resync() {
    ASSERT_EQ(ok("catalog_sync", {{"full", false}})["report"]["mode"], "delta");
    all = dump();
  }
  // Takes a row's place in id order, so id_at(10) is the id of all[10]. at() throws when the index
  // is past the end.
  std::uint64_t id_at(std::size_t i) const { return all.at(i)["id"].get<std::uint64_t>(); }
  std::vector<std::uint64_t> ids_of(const Json& rows) const {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::uint64_t>());
    return out;
  }
  // The catalog in the grid's order for a sort key, worked out here from the rows; ties
  // go by id in the same direction.
  std::vector<std::uint64_t> ordered(const std::string& key, bool desc) const {
    // Row indices are sorted instead of the rows, which spares moving 50,000 Json objects.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto sort_by = [&](auto key_of) {
      using K = decltype(key_of(all[0]));
      // Each key is extracted once per row, so the comparisons do not parse or fold text again.
      // The key type comes from all[0], so the copy must not be empty.
      std::vector<K> keys;
      keys.reserve(all.size());
      for (const auto& r : all) keys.push_back(key_of(r));
      // The rows are in id order, so a stable sort leaves ties by id.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    };
    // A key that matches no branch, such as "id" or "colour", leaves the indices in id order.
    if (key == "reference" || key == "ean13")
      sort_by([&](const Json& r) { return r[key].get<std::string>(); });
    else if (key == "name" || key == "category")
      sort_by([&](const Json& r) { return ascii_lower(r[key].get<std::string>()); });
    else if (key == "price" || key == "priceTtc" || key == "wholesalePrice")
      sort_by([&](const Json& r) { return number(r[key]); });
    else if (key == "margin")  // a null margin sorts first
      sort_by([](const Json& r) { return r["margin"].is_null() ? std::optional<double>() : number(r["margin"]); });
    else if (key == "quantity")
      sort_by([](const Json& r) { return r["quantity"].get<std::int64_t>(); });
    else if (key == "active")
      sort_by([](const Json& r) { return r["active"].get<bool>(); });
    // Reversing the finished order turns the ties round too: equal rows with ids 3 and 7 come out
    // as 7, 3.
    if (desc) std::reverse(order.begin(), order.end());
    std::vector<std::uint64_t> out;
    out.reserve(order.size());
    for (const auto i : order) out.push_back(all[i]["id"].get<std::uint64_t>());
    return out;
  }
  template <class Pred>
  std::uint64_t count_where(Pred pred) const {
    return static_cast<std::uint64_t>(std::count_if(all.begin(), all.end(), pred));
  }
  // The text returned is still JSON: a quoted string when an argument cannot be read, an object
  // with kind and detail when the command itself refuses. Callers compare the first as raw text
  // and parse the second.
  std::string rejection(const std::string& cmd, Json args) {
    const auto a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << a.value;
    return a.value;
  }

  std::unique_ptr<vrk::testing::FakeShop> shop;
  std::string profile;
  // The rows in id order as last read by dump(); stale after an edit until resync().
  std::vector<Json> all;
};

TEST_F(CatalogGridTest, PagesFiltersAndSortKeys) {
  // A product without price has no margin; two names and a price tie for the sorts.
  const std::uint64_t free = id_at(10), abc = id_at(11), abd = id_at(12);
  edit(free, {{"price", "0.000000"}});
  edit(abc, {{"name", "abc"}, {"price", "12.345000"}});
  edit(abd, {{"name", "ABD"}, {"price", "12.345000"}});
  resync();

  // The total counts the matching rows whatever the window, so it stays at 50000 with a limit of 0
  // or an offset at the end.
  EXPECT_EQ(page({{"limit", 0}}), Json::parse(R"({"total":50000,"rows":[]})"));
  EXPECT_EQ(page({{"offset", catalog_size}}), Json::parse(R"({"total":50000,"rows":[]})"));
  EXPECT_EQ(page({{"offset", catalog_size - 1}})["rows"].size(), 1u);
  // A limit of 5000 is cut to 1000, so the page holds rows 100 to 1099.
  const Json capped = page({{"limit", 5000}, {"offset", 100}});
  EXPECT_EQ(capped["total"], catalog_size);
  const auto by_id = ids_of(Json(all));
  EXPECT_EQ(ids_of(capped["rows"]), std::vector<std::uint64_t>(by_id.begin() + 100, by_id.begin() + 1100));
  const Json row = all[10];
  EXPECT_TRUE(row["margin"].is_null()) << row.dump();
  for (const char* key : {"price", "priceTtc", "wholesalePrice"}) EXPECT_TRUE(row[key].is_string()) << key;

  // Every sort key, both ways, against the order worked out from the rows; a key that is
  // not in the table orders by id.
  for (const std::string key : {"reference", "name", "category", "price", "priceTtc", "wholesalePrice", "margin",
                                "quantity", "ean13", "active", "id", "colour"}) {
    for (const bool desc : {false, true}) {
      const auto want = ordered(key, desc);
      // Two pages stand for the whole order: the first, and rows 24500 to 25499 in the middle,
      // where a wrong tie order would also shift rows.
      for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{24500}}) {
        const Json p = page({{"sort", key}, {"desc", desc}, {"offset", offset}});
        EXPECT_EQ(ids_of(p["rows"]), std::vector<std::uint64_t>(want.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                want.begin() + static_cast<std::ptrdiff_t>(offset) + 1000))
            << key << (desc ? " desc" : "") << " at " << offset;
      }
    }
  }
  // Compared byte by byte, "ABD" would come before "abc", as capitals sort first in ASCII. Folded,
  // "abc" precedes "abd". This checks the expected order itself, on which the loop above relies.
  const auto by_name = ordered("name", false);
  EXPECT_LT(std::find(by_name.begin(), by_name.end(), abc), std::find(by_name.begin(), by_name.end(), abd));
  // The edited product has to be the lowest id among the rows with a null margin to stand first
  // here, and last when the order is reversed.
  EXPECT_EQ(ordered("margin", false).front(), free);
  EXPECT_EQ(ordered("margin", true).back(), free);
  EXPECT_EQ(ids_of(page({{"desc", true}, {"limit", 3}})["rows"]),
            (std::vector<std::uint64_t>{id_at(catalog_size - 1), id_at(catalog_size - 2), id_at(catalog_size - 3)}));

  // Filters, counted against the rows.
  auto total = [&](Json extra) { return page(std::move(extra))["total"].get<std::uint64_t>(); };
  // A search made of blanks filters nothing.
  EXPECT_EQ(total({{"search", " \t "}}), catalog_size);
  // True when a space-separated word of the name begins with start, which must already be in lower
  // case. For "Bol bleu" and "ble", the word at 0 is "bol" and fails, then at moves to 4 and
  // "bleu" matches. min() turns the npos of the last word into the end of the name.
  auto has_word = [](const std::string& name, std::string_view start) {
    std::string lowered = ascii_lower(name);
    for (std::size_t at = 0; at < lowered.size();) {
      const auto end = std::min(lowered.find(' ', at), lowered.size());
      if (std::string_view(lowered).substr(at, end - at).starts_with(start)) return true;
      at = end + 1;
    }
    return false;
  };
  const auto bol_bleu = count_where([&](const Json& r) {
    const auto name = r["name"].get<std::string>();
    return has_word(name, "bol") && has_word(name, "ble");
  });
  // Without a match in the generated names, the two searches below could pass as 0 equals 0.
  ASSERT_GT(bol_bleu, 0u);
  EXPECT_EQ(total({{"search", "bol ble"}}), bol_bleu);
  // Capitals fold, and a no-break space separates words as a plain space does.
  EXPECT_EQ(total({{"search", "BOL\u00A0ble"}}), bol_bleu);
  EXPECT_EQ(total({{"quick", "noEan"}}), count_where([](const Json& r) { return r["ean13"] == ""; }));
  // Negative stock counts as zero stock.
  EXPECT_EQ(total({{"quick", "stockZero"}}), count_where([](const Json& r) { return r["quantity"] <= 0; }));
  // The comparison is strict: a product sold exactly at its wholesale price is not below cost.
  EXPECT_EQ(total({{"quick", "belowCost"}}),
            count_where([](const Json& r) { return number(r["price"]) < number(r["wholesalePrice"]); }));
  EXPECT_EQ(total({{"quick", "lowStock"}}), catalog_size);
  EXPECT_EQ(total({{"active", false}}), count_where([](const Json& r) { return r["active"] == false; }));
  // A decimal comma is accepted, and "12,345" equals the stored 12.345000 of the two products
  // edited above.
  EXPECT_EQ(total({{"conditions", {{{"field", "price"}, {"op", "eq"}, {"value", "12,345"}}}}}), 2u);
  // With any set, the conditions are joined by "or": two products by price plus one by id give 3.
  // Joined by "and" they would give 0.
  EXPECT_EQ(total({{"conditions", {{{"field", "price"}, {"op", "eq"}, {"value", "12,345"}},
                                   {{"field", "id"}, {"op", "eq"}, {"value", std::to_string(free)}}}},
                   {"any", true}}),
            3u);

  // Without offset the query is refused with the reader's text, which names it.
  EXPECT_EQ(rejection("catalog_query", {{"query", Json::parse(R"({"limit":10})")}}),
            R"("invalid args `query` for command `catalog_query`: missing field `offset`")");
  // A search given as null is refused, whereas a query that leaves it out is accepted.
  EXPECT_EQ(rejection("catalog_query", {{"query", query({{"search", nullptr}})}}),
            R"("invalid args `query` for command `catalog_query`: invalid type: null, expected a string")");
}

TEST_F(CatalogGridTest, CategoryFilterKeepsRecordedCategoriesOnly) {
  const Json tree = ok("category_tree", {{"ids", Json::array()}});
  // A category with a child: a product recorded in it is kept, one recorded only in the
  // child is not, whatever their default categories are.
  std::map<std::uint64_t, std::uint64_t> child_of;
  // try_emplace keeps the first child met for each parent and ignores later ones.
  for (const auto& n : tree) child_of.try_emplace(n["parentId"].get<std::uint64_t>(), n["id"].get<std::uint64_t>());
  std::uint64_t parent = 0;
  // The map is ordered by id, so this takes the lowest parent above 2, passing over the top
  // category and Accueil.
  for (const auto& [p, c] : child_of)
    if (p > 2) {
      parent = p;
      break;
    }
  ASSERT_NE(parent, 0u);
  const std::uint64_t in = id_at(100), below = id_at(101);
  // The two edits are crossed: the first product has the parent among its recorded categories but
  // 5 as default, the second has the parent as default but is recorded in the child. A filter
  // reading the default category, or descending into children, would keep the second.
  edit(in, {{"categoryId", 5}, {"categoryIds", {5, parent}}});
  edit(below, {{"categoryId", parent}, {"categoryIds", {child_of[parent]}}});
  resync();
  const auto kept = dump({{"category", parent}});
  const auto ids = ids_of(Json(kept));
  EXPECT_NE(std::find(ids.begin(), ids.end(), in), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), below), ids.end());
  // The tree's product count must agree with the number of rows the filter keeps.
  for (const auto& n : ok("category_tree", {{"ids", Json::array()}}))
    if (n["id"] == parent) {
      EXPECT_EQ(n["products"], kept.size());
    }
}

TEST_F(CatalogGridTest, SelectionsStatisticsAndPositions) {
  const std::vector<std::uint64_t> p = {id_at(1), id_at(2), id_at(3), id_at(4), id_at(5), id_at(6), id_at(7), id_at(8)};
  edit(p[0], {{"price", "10.00"}});
  edit(p[1], {{"price", "10.00"}});
  edit(p[2], {{"price", "10.01"}});
  edit(p[3], {{"price", "0.125"}});
  edit(p[4], {{"price", "0.135"}});
  edit(p[5], {{"price", "0.005"}});
  edit(p[6], {{"quantity", 5}, {"active", true}});
  edit(p[7], {{"quantity", -2}, {"active", false}});
  resync();

  auto select = [&](Json extra, Json ranges, Json hidden) {
    return ok("catalog_selection", {{"query", query(std::move(extra))}, {"ranges", ranges}, {"hidden", hidden}});
  };
  // Passing the ids as hidden with no range makes the selection exactly those products, whatever
  // the row order.
  auto stats = [&](std::vector<std::uint64_t> hidden) { return select({}, Json::array(), hidden)["stats"]; };
  // The prices add up to 30.01, and a third of that, 10.003, is shown as 10.00. p[0] is id_at(1),
  // hence the stock of all[1] to all[3].
  EXPECT_EQ(stats({p[0], p[1], p[2]}), Json::parse(R"({"count":3,"sumPrice":"30.01","avgPrice":"10.00","sumStock":)" +
                                                   std::to_string(all[1]["quantity"].get<std::int64_t>() +
                                                                  all[2]["quantity"].get<std::int64_t>() +
                                                                  all[3]["quantity"].get<std::int64_t>()) + "}"));
  // 0.125 and 0.135 make exactly 0.26. Rounding each price half up before adding would give 0.13 +
  // 0.14 = 0.27.
  EXPECT_EQ(stats({p[3], p[4]})["sumPrice"], "0.26");
  EXPECT_EQ(stats({p[3], p[4]})["avgPrice"], "0.13");
  // A lone half cent comes out as 0.00, not 0.01.
  EXPECT_EQ(stats({p[5]})["sumPrice"], "0.00");
  EXPECT_EQ(stats({p[5]})["avgPrice"], "0.00");
  EXPECT_EQ(stats({p[6], p[7]})["sumStock"], 3);
  // With nothing selected the amounts are "0", without the two decimals seen above.
  EXPECT_EQ(stats({}), Json::parse(R"({"count":0,"sumPrice":"0","avgPrice":"0","sumStock":0})"));

  // Row ranges under a sort; empty and reversed ranges give nothing, overlaps repeat.
  const auto by_name = ordered("name", false);
  const Json name_sort = {{"sort", "name"}};
  // Ranges are half-open: [0,3] gives rows 0, 1 and 2.
  EXPECT_EQ(select(name_sort, Json::parse("[[0,3]]"), Json::array())["ids"],
            Json(std::vector<std::uint64_t>(by_name.begin(), by_name.begin() + 3)));
  EXPECT_EQ(select(name_sort, Json::parse("[[3,3],[5,2]]"), Json::array())["ids"], Json::array());
  // Row 1 lies in both ranges, so ids has four entries, but the statistics count it once.
  const Json overlap = select(name_sort, Json::parse("[[0,2],[1,3]]"), Json::array());
  EXPECT_EQ(overlap["ids"], Json({by_name[0], by_name[1], by_name[1], by_name[2]}));
  EXPECT_EQ(overlap["stats"]["count"], 3);
  // The end of a range may pass the last row: 49998 to 50005 gives the two rows that exist.
  EXPECT_EQ(select(name_sort, Json::array({Json::array({catalog_size - 2, catalog_size + 5})}), Json::array())["ids"],
            Json({by_name[catalog_size - 2], by_name[catalog_size - 1]}));

  // Hidden ids are appended as given; an id the cache does not hold is listed, not counted.
  const Json hidden_only = select({}, Json::array(), Json::array({p[2]}));
  EXPECT_EQ(hidden_only["ids"], Json::array({p[2]}));
  EXPECT_EQ(hidden_only["hidden"], Json::array({p[2]}));
  EXPECT_EQ(hidden_only["stats"]["count"], 1);
  EXPECT_EQ(hidden_only["stats"]["sumPrice"], "10.01");
  // Four ids are listed, the row of the range and then the three hidden ones. The count is 2,
  // because 99999999 is not in the cache.
  const Json unknown = select({}, Json::parse("[[0,1]]"), {99999999, p[2], 99999999});
  EXPECT_EQ(unknown["ids"], Json({id_at(0), std::uint64_t{99999999}, p[2], std::uint64_t{99999999}}));
  EXPECT_EQ(unknown["stats"]["count"], 2);

  // 5,000 ranges of one row each, every other row of the price order.
  const auto by_price = ordered("price", true);
  Json ranges = Json::array();
  std::vector<std::uint64_t> every_other;
  for (std::uint64_t k = 0; k < 5000; ++k) {
    ranges.push_back({2 * k, 2 * k + 1});
    every_other.push_back(by_price[2 * k]);
  }
  // The sort must be the one by_price was built with, or the row numbers in ranges would point at
  // other products.
  const Json big = select({{"sort", "price"}, {"desc", true}}, ranges, Json::array());
  EXPECT_EQ(big["ids"], Json(every_other));
  EXPECT_EQ(big["stats"]["count"], 5000);

  // Their positions under another order: ascending, and each one is the row of a selected id.
  auto positions = [&](Json extra, Json ids) {
    return ok("catalog_positions", {{"query", query(std::move(extra))}, {"ids", std::move(ids)}});
  };
  const Json moved = positions({{"sort", "quantity"}}, every_other);
  const auto by_quantity = ordered("quantity", false);
  ASSERT_EQ(moved["positions"].size(), 5000u);
  EXPECT_EQ(moved["hidden"], Json::array());
  std::set<std::uint64_t> selected(every_other.begin(), every_other.end()), found;
  std::uint64_t previous = 0;
  for (const auto& pos : moved["positions"]) {
    const auto at = pos.get<std::uint64_t>();
    // The first position may be 0, which is not greater than the initial previous, so it is let
    // through while found is still empty.
    EXPECT_TRUE(found.empty() || at > previous);
    previous = at;
    found.insert(by_quantity[at]);
  }
  // 5,000 strictly rising positions that lead back to the same set of ids mean one position for
  // each selected product.
  EXPECT_EQ(found, selected);

  // An id hidden by the query, one given twice, one the cache does not hold.
  const Json shown = positions({{"active", true}}, {p[6], p[7], p[6], 99999999});
  const auto active_rows = dump({{"active", true}});
  const auto active_ids = ids_of(Json(active_rows));
  const auto pos6 = static_cast<std::uint64_t>(std::find(active_ids.begin(), active_ids.end(), p[6]) - active_ids.begin());
  EXPECT_EQ(shown, Json({{"positions", Json::array({pos6})}, {"hidden", {p[7], std::uint64_t{99999999}}}}));
  EXPECT_EQ(positions({}, Json::array()), Json::parse(R"({"positions":[],"hidden":[]})"));

  // Arguments that cannot be read fail before the body, naming the argument.
  EXPECT_NE(rejection("catalog_selection", {{"query", query()}, {"ranges", Json::parse("[[1]]")}, {"hidden", Json::array()}})
                .find("ranges"),
            std::string::npos);
  EXPECT_NE(rejection("catalog_positions", {{"query", query()}, {"ids", Json::parse("[-1]")}}).find("ids"), std::string::npos);
}

TEST_F(CatalogGridTest, CategoryTreeCountsAndProductDetail) {
  // Categories 1 (top) and 2 Accueil exist in every generated shop; a chain below 2 gives
  // the paths, and an edit turns two other categories into a loop.
  const Json before = ok("category_tree", {{"ids", Json::array()}});
  std::map<std::uint64_t, Json> nodes;
  for (const auto& n : before) nodes[n["id"].get<std::uint64_t>()] = n;
  std::uint64_t deep = 0;
  // Looks for a category whose path has three names: deep, its parent mid, and Accueil above them.
  // The assertion on mid's parent confirms the chain.
  for (const auto& [id, n] : nodes)
    if (n["depth"] == 3 && n["parentId"] != 2) {
      deep = id;
      break;
    }
  ASSERT_NE(deep, 0u);
  const std::uint64_t mid = nodes[deep]["parentId"].get<std::uint64_t>();
  ASSERT_EQ(nodes[mid]["parentId"], 2);
  std::uint64_t loop_a = 0, loop_b = 0;
  // mid is left out so that the loop made below does not break the path of deep. loop_a needs a
  // child, which becomes loop_b.
  for (const auto& [id, n] : nodes)
    if (n["depth"] == 2 && id != mid && n["parentId"] == 2) {
      for (const auto& [cid, c] : nodes)
        if (c["parentId"] == id) {
          loop_a = id;
          loop_b = cid;
          break;
        }
      if (loop_a) break;
    }
  ASSERT_NE(loop_b, 0u);
  // loop_b already has loop_a as parent, so this edit closes the circle. nodes was read before it,
  // but its names stay valid since only a parent changes.
  edit(loop_a, {{"parentId", loop_b}}, "category");

  const std::uint64_t one = id_at(20), two = id_at(21), bare = id_at(22), top = id_at(23), looped = id_at(24);
  // The categories are given out of order, and the detail is expected to list them as 2, mid,
  // deep.
  edit(one, {{"categoryId", deep}, {"categoryIds", {deep, 2, mid}}, {"taxRate", "20.000"}, {"weight", "0.500000"}});
  edit(two, {{"categoryIds", {2, deep}}, {"taxRate", "5.500"}});
  edit(bare, {{"categoryId", 7}, {"categoryIds", Json::array()}, {"taxRate", "0.000"}});
  // 987654 is an id with no category behind it.
  edit(top, {{"categoryIds", {1, 987654}}});
  edit(looped, {{"categoryIds", Json::array({loop_a})}});
  resync();

  // Ordered by depth, position, id; selected counts each given product once.
  const Json tree = ok("category_tree", {{"ids", {one, two, one}}});
  // The looped categories must still be listed, so the tree keeps its size.
  ASSERT_EQ(tree.size(), nodes.size());
  for (std::size_t i = 1; i < tree.size(); ++i) {
    const auto key = [](const Json& n) {
      return std::tuple{n["depth"].get<std::uint32_t>(), n["position"].get<std::uint32_t>(), n["id"].get<std::uint64_t>()};
    };
    // Strictly less, so a category listed twice would fail as well.
    EXPECT_LT(key(tree[i - 1]), key(tree[i]));
  }
  for (const auto& n : tree) {
    const auto id = n["id"].get<std::uint64_t>();
    // Both products are recorded in 2 and in deep, only the first in mid. Counts do not climb to
    // the parent: mid stays at 1 although the second product is in its child.
    const int want = id == 2 || id == deep ? 2 : id == mid ? 1 : 0;
    EXPECT_EQ(n["selected"], want) << id;
  }
  for (const auto& n : ok("category_tree", {{"ids", Json::array()}})) EXPECT_EQ(n["selected"], 0);

  // The detail: the grid row, then the product's own members and its paths.
  auto detail = [&](std::uint64_t id) { return ok("product_detail", {{"id", id}}); };
  const Json d = detail(one);
  const Json grid_row = page({{"conditions", {{{"field", "id"}, {"op", "eq"}, {"value", std::to_string(one)}}}}})["rows"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  for (const auto& [k, v] : grid_row.items()) EXPECT_EQ(d[k], v) << k;
  EXPECT_EQ(d["weight"], "0.500000");
  // The tax rate loses its trailing zeros, "20.000" becoming "20", while the weight keeps its six
  // decimals.
  EXPECT_EQ(d["taxRate"], "20");
  EXPECT_EQ(d["defaultCategoryId"], deep);
  const std::string accueil = nodes[2]["name"], mid_name = nodes[mid]["name"], deep_name = nodes[deep]["name"];
  // Each inner pair starts with a number, so the Json library builds arrays of id and path here;
  // pairs starting with strings would have become an object.
  EXPECT_EQ(d["categories"], Json({{2, accueil}, {mid, accueil + " \u203A " + mid_name},
                                   {deep, accueil + " \u203A " + mid_name + " \u203A " + deep_name}}));
  EXPECT_EQ(d["history"], Json::array());
  EXPECT_EQ(detail(two)["taxRate"], "5.5");
  const Json b = detail(bare);
  EXPECT_EQ(b["categories"], Json::array());
  // The default category is reported even when the product is recorded in no category.
  EXPECT_EQ(b["defaultCategoryId"], 7);
  EXPECT_EQ(b["taxRate"], "0");
  // The top category has no name in a path, and an unknown category gives an empty path instead of
  // an error.
  EXPECT_EQ(detail(top)["categories"], Json({{1, ""}, {987654, ""}}));
  // The loop ends at the repeated category.
  const Json l = detail(looped)["categories"];
  ASSERT_EQ(l.size(), 1u);
  // From loop_a the path climbs to loop_b, whose parent is loop_a again, and stops there. Written
  // from the top down, that is loop_b then loop_a.
  EXPECT_EQ(l[0][1], nodes[loop_b]["name"].get<std::string>() + " \u203A " + nodes[loop_a]["name"].get<std::string>());

  const Json absent = Json::parse(rejection("product_detail", {{"id", 99999999}}));
  EXPECT_EQ(absent, Json::parse(R"({"kind":"Validation","detail":"produit #99999999 absent du cache : synchronisez"})"));
  // A number written as text is not converted: the argument is refused.
  EXPECT_NE(rejection("product_detail", {{"id", "12"}}).find("id"), std::string::npos);
}

// What does not depend on the catalog's size runs on a small one.
class SmallCatalogTest : public CatalogGridTest {
protected:
  std::uint64_t catalog_products() const override { return 500; }
};

TEST_F(SmallCatalogTest, HistoryFromTheJournal) {
  const std::uint64_t id = id_at(30), other = id_at(31);
  // Records an action that is begun and not finished, which is why the history shows its changes
  // as "pending". Returns the action's id.
  auto record = [&](const std::string& profile_id, const std::string& kind, std::vector<vrk::store::PlanChange> changes) {
    return app->state<JournalState>()->with([&](vrk::store::Journal& j) {
      vrk::store::NewAction action;
      action.profile_id = profile_id;
      action.station = "Poste T";
      action.kind = kind;
      action.label = "Action " + kind;
      return vrk::store::begin_action(j, action, 1700000000, changes).value();
    });
  };
  // Five actions of 50 changes each: the newest 200 come back, newest action first and in
  // recorded order within an action.
  std::vector<std::int64_t> actions;
  // This makes 250 changes for the product, so the 200 returned are those of actions 4, 3, 2 and
  // 1, and action 0 drops out. The old value holds the action's number and the new one the
  // field's, so the first entry is "4" to "0".
  for (int a = 0; a < 5; ++a) {
    std::vector<vrk::store::PlanChange> changes;
    for (int f = 0; f < 50; ++f) changes.push_back({id, "f" + std::to_string(f), std::to_string(a), std::to_string(f)});
    // A change to another product in the same action; if it were let in, entry 50 would no longer
    // belong to the next action.
    changes.push_back({other, "price", "1", "2"});
    actions.push_back(record(profile, "price", changes));
  }
  // Recorded after the five price actions, so if these kinds were not left out they would take the
  // first places in the history. The action of another profile below serves the same purpose.
  for (const char* kind : {"order_state", "customer_groups", "category_move", "export"})
    record(profile, kind, {{id, "x", "1", "2"}});
  record("p-someone-else", "price", {{id, "price", "1", "2"}});

  const Json h = ok("product_detail", {{"id", id}})["history"];
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h[0], Json::parse(R"({"actionId":)" + std::to_string(actions[4]) +
                              R"(,"label":"Action price","startedAt":1700000000,"field":"f0","old":"4","new":"0",)"
                              R"("status":"pending","message":null})"));
  EXPECT_EQ(h[49]["field"], "f49");
  EXPECT_EQ(h[50]["actionId"], actions[3]);
  EXPECT_EQ(h[199]["actionId"], actions[1]);
  for (const auto& e : h) EXPECT_EQ(e["label"], "Action price");
}

TEST_F(SmallCatalogTest, ProductTextsComeFromTheShop) {
  const std::uint64_t id = id_at(40);
  // Asks the shop directly for the same texts, so the command's answer is compared with what the
  // shop really sends. The API key goes in as the user name.
  vrk::shop::HttpRequest direct;
  direct.url = shop->url + "/api/vrk_texts?ids=" + std::to_string(id) + "&output_format=JSON";
  direct.basic_user = shop->api_key;
  auto client = vrk::shop::HttpClient::create({});
  auto fetched = (*client)->send(direct);
  ASSERT_TRUE(fetched && fetched->status == 200) << (fetched ? fetched->body : fetched.error().text);
  const Json theirs = Json::parse(fetched->body);
  const Json texts = ok("product_texts", {{"id", id}});
  ASSERT_EQ(texts["languages"].size(), theirs["languages"].size());
  ASSERT_EQ(texts["items"].size(), theirs["items"].size());
  // More than one item is needed for the loop to check the order of the texts too.
  ASSERT_GT(texts["items"].size(), 1u);
  for (std::size_t i = 0; i < texts["items"].size(); ++i)
    for (const char* k : {"id", "langId", "name", "descriptionShort", "linkRewrite"})
      EXPECT_EQ(texts["items"][i][k], theirs["items"][i][k]) << k;
  EXPECT_EQ(texts["languages"][0]["iso"], theirs["languages"][0]["iso"]);

  // The same texts were read just before, so a Network error here shows that the command asks the
  // shop again instead of answering from a stored copy.
  shop.reset();  // the shop is gone: the connector's error, unchanged
  EXPECT_EQ(Json::parse(rejection("product_texts", {{"id", id}}))["kind"], "Network");
}

// Opens no profile, so the commands run with no current shop.
class CatalogNoShopTest : public testing::ShopAppTest {};

TEST_F(CatalogNoShopTest, EveryCommandNeedsAnOpenShop) {
  const Json q = {{"offset", 0}, {"limit", 10}};
  // The arguments are well formed, so a refusal comes from the missing shop and not from reading
  // them. A new catalog command belongs in this list if it needs an open shop.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"catalog_query", {{"query", q}}},
      {"catalog_selection", {{"query", q}, {"ranges", Json::array()}, {"hidden", Json::array()}}},
      {"catalog_positions", {{"query", q}, {"ids", Json::array()}}},
      {"category_tree", {{"ids", Json::array()}}},
      {"product_detail", {{"id", 1}}},
      {"product_texts", {{"id", 1}}}};
  for (const auto& [cmd, args] : calls) {
    const auto a = call(cmd, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(Json::parse(a.value), Json::parse(R"({"kind":"Validation","detail":"aucune boutique ouverte"})")) << cmd;
  }
}

}  // namespace
}  // namespace vrk::app
