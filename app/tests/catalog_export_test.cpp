// The catalog CSV export through the dispatcher, from a cache copied from the fake shop.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

#include "import/catalog_export.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"

namespace vrk::app {
namespace {

using vrk::shop::HttpMethod;

class CatalogExportTest : public testing::ShopTest {
 protected:
  // The lines of the written file, without the byte-order mark and their CR LF; the file
  // must start with the mark and end with CR LF.
  std::vector<std::string> exported(Json query, std::vector<std::uint64_t> ids,
                                    std::vector<std::string> columns) {
    query.update({{"offset", 0}, {"limit", 0}});
    const Json path = ok("catalog_export", {{"query", query}, {"ids", ids}, {"columns", columns}});
    if (!path.is_string()) return {};
    const std::string text = testing::read_file(path.get<std::string>());
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.ends_with("\r\n"));
    std::vector<std::string> lines;
    for (std::size_t at = 3; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  static std::uint64_t id_of(const std::string& line) {
    std::uint64_t id = 0;
    std::from_chars(line.data(), line.data() + line.size(), id);
    return id;
  }
};

TEST_F(CatalogExportTest, FiftyThousandProductsFromTheCache) {
  EXPECT_EQ(refusal("catalog_export",
                    {{"query", {{"offset", 0}, {"limit", 0}}}, {"ids", Json::array()}, {"columns", {"id"}}}),
            "aucune boutique ouverte");
  vrk::testing::FakeShop fake({"--products", "50000"});
  open(fake);
  const auto first = first_ids(4);
  ASSERT_EQ(first.size(), 4u);
  const auto edit = [&](std::uint64_t id, Json set) {
    fake.control(HttpMethod::Post, "edit", {{"entity", "product"}, {"id", id}, {"set", std::move(set)}});
  };
  edit(first[0], {{"name", "Bol; bleu"},
                  {"price", "12.5"},
                  {"wholesalePrice", "10"},
                  {"quantity", -3},
                  {"active", false}});
  edit(first[1], {{"name", "deux\nlignes"}, {"price", "0"}, {"wholesalePrice", "0"}, {"active", true}});
  edit(first[2], {{"name", "=HYPERLINK(\"http://x\")"},
                  {"active", true},
                  {"price", "165.240000"},
                  {"wholesalePrice", "79.315200"}});
  edit(first[3], {{"name", "-20 % soldes"}, {"active", true}});
  ok("catalog_sync", {{"full", false}});

  // Everything, in the grid's order, from the first row and without the page cap.
  const auto all = exported({{"sort", "id"}}, {}, {"id"});
  ASSERT_EQ(all.size(), 50001u);
  EXPECT_EQ(all[0], "ID");
  EXPECT_EQ(id_of(all[1]), first[0]);
  EXPECT_TRUE(std::is_sorted(all.begin() + 1, all.end(),
                             [](const std::string& a, const std::string& b) { return id_of(a) < id_of(b); }));
  {
    std::lock_guard lock(m);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].parent_path(), home.root() / "Downloads" / "Kelvaro");
    EXPECT_TRUE(revealed[0].filename().string().starts_with("catalogue-"));
  }

  // A selection of 2,000 keeps the query's order, not the order of the ids sent.
  std::vector<std::uint64_t> picked;
  for (std::size_t i = 1; i < all.size() && picked.size() < 2000; i += 25) picked.push_back(id_of(all[i]));
  std::reverse(picked.begin(), picked.end());
  const auto selection = exported({{"sort", "price"}, {"desc", true}}, picked, {"id", "price"});
  ASSERT_EQ(selection.size(), 2001u);
  EXPECT_EQ(selection[0], "ID;Prix HT");
  std::set<std::uint64_t> seen;
  double last_price = 1e18;
  for (std::size_t i = 1; i < selection.size(); ++i) {
    const std::string& line = selection[i];
    seen.insert(id_of(line));
    std::string price = line.substr(line.find(';') + 1);
    std::replace(price.begin(), price.end(), ',', '.');
    const double p = std::stod(price);
    EXPECT_LE(p, last_price) << line;
    last_price = p;
  }
  EXPECT_EQ(seen, std::set<std::uint64_t>(picked.begin(), picked.end()));

  // Ids the filter leaves out give the header only.
  EXPECT_EQ(exported({{"active", true}}, {first[0]}, {"id", "name"}), (std::vector<std::string>{"ID;Nom"}));
  EXPECT_EQ(exported({{"search", "zzzaucunproduit"}}, {}, {"id"}), (std::vector<std::string>{"ID"}));

  // The cells in the grid's JSON forms, quoted and disarmed by the one CSV rule.
  const auto cells = exported({}, {first[3], first[2], first[1], first[0]},
                              {"id", "price", "quantity", "active", "margin", "wholesalePrice", "name"});
  const auto line = [](std::uint64_t id, const std::string& rest) { return std::to_string(id) + ";" + rest; };
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0], "ID;Prix HT;Stock;Actif;Marge %;Prix d'achat HT;Nom");
  // Prices as the screens write them: two decimals, or the stored ones when more.
  EXPECT_EQ(cells[1], line(first[0], "12,50;-3;0;20,0;10,00;\"Bol; bleu\""));
  EXPECT_EQ(cells[2], line(first[1], "0,00;" + std::to_string(cached({first[1]})[0].quantity) +
                                         ";1;;0,00;deux lignes"));
  EXPECT_TRUE(cells[3].starts_with(line(first[2], "165,24;"))) << cells[3];
  EXPECT_NE(cells[3].find(";79,3152;"), std::string::npos) << cells[3];
  EXPECT_TRUE(cells[3].ends_with(";\"'=HYPERLINK(\"\"http://x\"\")\"")) << cells[3];
  // The tax-included price without the trailing zeros of its six stored decimals.
  const auto ttc = exported({}, {first[2]}, {"priceTtc"});
  ASSERT_EQ(ttc.size(), 2u);
  ASSERT_NE(ttc[1].find(','), std::string::npos) << ttc[1];
  EXPECT_GE(ttc[1].size() - ttc[1].find(',') - 1, 2u) << ttc[1];
  EXPECT_TRUE(ttc[1].size() - ttc[1].find(',') - 1 == 2 || ttc[1].back() != '0') << ttc[1];
  EXPECT_TRUE(cells[4].ends_with(";'-20 % soldes")) << cells[4];

  // Unknown column ids are dropped, the page's order kept, a repeat gives two columns.
  const auto columns = exported({}, {first[0]}, {"ean13", "id", "imageId", "id"});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0], "EAN13;ID;ID");
  EXPECT_TRUE(columns[1].ends_with(";" + std::to_string(first[0]) + ";" + std::to_string(first[0])));
}

// The file written while its rows are still read, in stretches around the row count and
// around the cut into two and three, is the text of one pass over every row read at once;
// a selection that empties whole stretches too.
TEST_F(CatalogExportTest, StretchesWrittenWhileTheNextAreReadGiveTheOnePassFile) {
  vrk::testing::FakeShop fake({"--products", "30"});
  open(fake);
  const auto first = first_ids(30);
  ASSERT_EQ(first.size(), 30u);
  // Cells that quote, a root category and one left to its name.
  cache_exec("UPDATE products SET name = 'Bol; \"bleu\"' WHERE id = ?1", static_cast<std::int64_t>(first[3]));
  cache_exec("UPDATE products SET name = '=1+1' WHERE id = ?1", static_cast<std::int64_t>(first[4]));
  cache_exec("UPDATE products SET category_id = 1 WHERE id = ?1", static_cast<std::int64_t>(first[5]));
  cache_exec("UPDATE products SET category_id = 987654 WHERE id = ?1", static_cast<std::int64_t>(first[6]));
  const std::vector<std::string> columns{"id",       "reference", "name",   "category",
                                         "price",    "priceTtc",  "margin", "wholesalePrice",
                                         "quantity", "ean13",     "active"};
  std::vector<std::uint64_t> picked;  // the first ten and one more past them: nothing in between
  for (std::size_t k = 0; k < 10; ++k) picked.push_back(first[k]);
  picked.push_back(first[25]);
  vrk::records::GridQuery query;
  query.sort = "price";
  query.desc = true;
  auto s = shop();
  for (const auto& ids : {std::vector<std::uint64_t>{}, picked}) {
    std::string expected;
    {
      std::lock_guard lock(s->catalog_cache->lock);
      auto rows = catalog_export_rows(s->catalog_cache->cache, query, ids);
      auto links = read_category_links(s->catalog_cache->cache);
      ASSERT_TRUE(rows && links);
      ASSERT_EQ(rows->size(), ids.empty() ? 30u : 11u);
      expected = "\xEF\xBB\xBF" + catalog_csv(*rows, columns, default_category_cells(*links), 1);
    }
    ASSERT_NE(expected.find("\"Bol; \"\"bleu\"\"\""), std::string::npos);
    for (const std::size_t stretch : {1u, 2u, 9u, 10u, 11u, 14u, 15u, 16u, 29u, 30u, 31u, 4096u}) {
      SCOPED_TRACE(std::to_string(ids.size()) + " ids, stretches of " + std::to_string(stretch));
      auto path = catalog_export(*app, *s, query, ids, columns, stretch);
      ASSERT_TRUE(path) << path.error().text();
      EXPECT_TRUE(testing::read_file(*path) == expected) << "not the file of one pass";
    }
  }
}

// The rows written in stretches at once give the text of one pass, whatever the cut.
TEST(CatalogCsv, RowsWrittenInStretchesGiveTheOnePassText) {
  std::vector<vrk::records::GridRow> rows;
  for (std::uint64_t id = 1; id <= 9; ++id)
    rows.push_back({id, "R;" + std::to_string(id), id % 2 ? "=nom\n" : "Nom \"" + std::to_string(id) + "\"",
                    "Cat", std::to_string(id) + ".5", "1.20", "0",
                    id % 3 ? std::optional<std::string>("-3.5") : std::nullopt,
                    -static_cast<std::int64_t>(id), "", id % 2 == 0, 0});
  const CategoryCells categories{{2, "Maison > Cuisine"}, {5, "A;B"}};
  const std::vector<std::string> columns{"id",     "reference", "name",   "category", "price", "priceTtc",
                                         "margin", "quantity",  "active", "ean13",    "id"};
  for (std::size_t count : {0, 1, 2, 9}) {
    const std::vector<vrk::records::GridRow> some(rows.begin(), rows.begin() + static_cast<long>(count));
    const std::string one = catalog_csv(some, columns, categories, 1);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), static_cast<long>(count) + 1);
    for (std::size_t parts : {2, 3, 4, 9, 15}) {
      SCOPED_TRACE(std::to_string(count) + " rows in " + std::to_string(parts));
      EXPECT_EQ(catalog_csv(some, columns, categories, parts), one);
    }
  }
}

}  // namespace
}  // namespace vrk::app
