// The match function evaluated in a scan against the text index's own prefix query: the
// same products for every word, on texts the tokenizer splits, folds or keeps whole.
#include <gtest/gtest.h>

#include "../src/grid_memo.hpp"
#include "../src/scan_page.hpp"
#include "../src/words_match.hpp"
#include "catalog_fixture.hpp"
#include "vrk/store/grid.hpp"

namespace vrk::store::testing {
namespace {

using vrk::records::GridQuery;
using vrk::records::ProductRow;

// Names, references and EAN13 the tokenizer treats in every way it can: accents folded,
// capitals outside ASCII, combining marks inside and at the start of a word, ligatures,
// other scripts, digits of other scripts, symbols, separators of every kind.
const char* const tricky[] = {
    "Éclair été",
    "ÉTÉ CRÈME",
    "e\xcc\x81te",
    "\xcc\x81"
    "ecu",
    "œuvre Œuf",
    "straße STRASSE",
    "n°3 coloris",
    "3-pièces",
    "x3y_3z",
    "_3 -3 +3",
    "Ⅻ roman",
    "３ pleine",
    "Σίσυφος ΣΊΣΥΦΟΣ",
    "İstanbul ı",
    "ﬁlet ﬂeur",
    "😀3 emoji",
    "a\xc2\xa0"
    "b",
    "tab\tsep\nline",
    "ÀÂÄàâä",
    "ǅ ǆ ǈ",
    "café-crème",
    "Ångström",
    "ø Ø æ Æ",
    "ﬀ ﬃ",
    "1er 2ème",
    "½ ¼ ²3",
    "—dash–3",
    "ℌ ℍ",
    "ｅｃｌａｉｒ",
    "مرحبا 3",
    "日本語3",
    "\xe2\x80\x8b"
    "3 zero width",
    "Ǆemal",
    "ĳssel",
    "ÿ Ÿ",
};

const char* const words[] = {"e",  "ec", "ete", "ecu", "cr", "oe",  "oeu", "u",  "s",  "ss",  "str",
                             "st", "n",  "3",   "3p",  "x",  "x3",  "y",   "z",  "r",  "xii", "1",
                             "p",  "a",  "ab",  "b",   "t",  "i",   "is",  "fi", "fl", "f",   "em",
                             "ae", "o",  "d",   "da",  "h",  "ang", "an",  "l",  "ij", "dz",  "y3"};

class WordsMatch : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    cache_.emplace(open_live());
    std::vector<ProductRow> rows;
    std::uint64_t id = 1;
    for (const char* text : tricky) {
      // each text once as a name, once as a reference and once inside an EAN13 field
      auto a = product(id++, text);
      auto b = product(id++, "Bol");
      b.reference = text;
      auto c = product(id++, "Bol");
      c.ean13 = text;
      for (auto* p : {&a, &b, &c}) rows.push_back(std::move(*p));
    }
    ASSERT_TRUE(upsert_products_tx(*cache_, rows));
    ASSERT_TRUE(detail::register_words_match(cache_->db()));
  }

  std::vector<std::uint64_t> ids(const std::string& sql, const std::string& value) {
    auto st = cache_->db().prepare(sql);
    EXPECT_TRUE(st) << error_text(st);
    EXPECT_TRUE(st->bind(value));
    auto out = st->rows([](Row& r) { return r.get<std::uint64_t>(0); });
    EXPECT_TRUE(out) << error_text(out);
    return out ? *out : std::vector<std::uint64_t>{};
  }

  std::vector<std::uint64_t> by_index(const std::string& search) {
    return ids("SELECT rowid FROM products_fts WHERE products_fts MATCH ?1 ORDER BY rowid", search);
  }
  std::vector<std::uint64_t> by_scan(const std::string& words) {
    return ids("SELECT id FROM products WHERE kvr_words_match(ean13, reference, name, ?1) ORDER BY id",
               words);
  }

  std::optional<CatalogCache> cache_;
};

TEST_F(WordsMatch, EveryWordFindsWhatTheIndexFinds) {
  std::size_t found = 0;
  for (const char* word : words) {
    const auto want = by_index("\"" + std::string(word) + "\"*");
    EXPECT_EQ(by_scan(word), want) << word;
    found += want.size();
  }
  EXPECT_GT(found, 100u);  // the words do find products
  // two and three words at once: each must begin a token, in any column
  for (const char* pair : {"e cr", "3 x", "ss str", "bol e", "3 emoji", "oe u zzz", "ref 3 p"}) {
    std::string search;
    for (std::string_view rest = pair; !rest.empty();) {
      const auto space = rest.find(' ');
      search += (search.empty() ? "\"" : " \"") + std::string(rest.substr(0, space)) + "\"*";
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    EXPECT_EQ(by_scan(pair), by_index(search)) << pair;
  }
}

// Bytes that are no UTF-8 of the shortest form go to the tokenizer itself; the function
// then answers as the index would for the same bytes.
TEST_F(WordsMatch, BytesOutsideUtf8AreReadByTheTokenizer) {
  auto& db = cache_->db();
  const std::string texts[] = {std::string("\x80"
                                           "3abc"),
                               std::string("\xc0\xb3"
                                           "x 3"),
                               std::string("e\xcc"),
                               std::string("\xf8\x88\x80\x80\x80"
                                           "3"),
                               std::string("a\xc3\xa9\xa9"
                                           "3 b"),
                               std::string("\xed\xa0\x80"
                                           "3"),
                               std::string("x\0"
                                           "3y",
                                           4)};
  std::int64_t id = 1000;
  for (const auto& text : texts) {
    auto st = db.prepare(
        "INSERT INTO products (id, reference, name, category_id, category, price, price_ttc, "
        "wholesale_price, tax_rate, quantity, ean13, weight, active, date_upd) VALUES (?1, 'R', "
        "?2, 1, 'C', '1', '1', '1', '20', 0, '', '0', 1, '2026-01-01')");
    ASSERT_TRUE(st) << error_text(st);
    ASSERT_TRUE(st->execute(id++, text));
  }
  for (const char* word : {"3", "3a", "x", "3y", "y", "e", "a", "b", "3abc"})
    EXPECT_EQ(by_scan(word), by_index("\"" + std::string(word) + "\"*")) << word;
}

// The grid answers a broad search through the scan, with the same rows as through the index.
TEST_F(WordsMatch, TheGridScansABroadSearch) {
  auto& memo = cache_->grid_memo();
  struct Case {
    const char* search;
    std::optional<bool> scan;  // whether the sample finds it in more than half
  };
  // "bol" and "ref" are in two products in three, "zzz" in none
  for (const Case& c :
       {Case{"bol", true}, Case{"ref", true}, Case{"zzz", false}, Case{"r 3", {}}, Case{"e", {}}}) {
    GridQuery q;
    q.search = c.search;
    q.limit = 1000;
    q.sort = "name";
    memo.scan_search_from = 1;
    memo.hits.clear();
    const auto scanned = grid_page(*cache_, q);
    ASSERT_TRUE(scanned) << error_text(scanned);
    const bool scan = memo.hits.front().scan;
    memo.scan_search_from = std::numeric_limits<std::uint64_t>::max();
    memo.hits.clear();
    const auto read = grid_page(*cache_, q);
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ(*scanned, *read) << c.search;
    if (c.scan) {
      EXPECT_EQ(scan, *c.scan) << c.search;
    }
  }
}

// The window picked from the keys gathered in the scan is the one SQLite's ORDER BY gives,
// for every sort of the grid, both ways, read in one to three stretches: at the first and
// the last rows, across groups of equal keys (ties broken by the id) and near the end.
TEST_F(WordsMatch, TheScannedWindowIsSqliteOrder) {
  auto& db = cache_->db();
  ASSERT_TRUE(detail::register_scan_collect(db));
  // equal keys (ties broken by the id), NULL margins, a NUL inside a name
  ASSERT_TRUE(db.exec(
      "UPDATE products SET price = '0' WHERE id % 7 = 0; UPDATE products SET margin = NULL WHERE "
      "id % 5 = 0; UPDATE products SET quantity = id % 4, active = id % 2; "
      // texts alike in their first sixteen bytes, in both cases
      "UPDATE products SET name = CASE WHEN id % 2 THEN 'Coloris rouge n-' ELSE 'COLORIS ROUGE N-' END || "
      "(id * 7 % 13), reference = 'REF-LONG-REFERENCE-' || (id * 7 % 13) WHERE id % 4 = 1; "
      // longer texts alike in their first 24 bytes, some only in letter case
      "UPDATE products SET name = CASE WHEN id % 3 THEN 'Assiette \"plate\" n° 1 coloris ' ELSE "
      "'ASSIETTE \"PLATE\" N° 1 COLORIS ' END || (id % 3), reference = 'REF-LONGER-REFERENCE-OF-' || (id % "
      "5), category = 'Catégorie de la même famille ' || (id % 2) WHERE id % 4 = 2"));
  auto nul = db.prepare("UPDATE products SET name = ?1 WHERE id IN (1, 4)");
  ASSERT_TRUE(nul && nul->execute(std::string("Ab\0z", 4)));
  // long names alike up to a NUL, which ends SQLite's comparison: the bytes after it do not count
  auto long_nul = db.prepare("UPDATE products SET name = ?2 WHERE id = ?1");
  for (const auto& [id, after] :
       {std::pair{6, "zz coloris 9z"}, {10, "aa coloris 9a"}, {14, "mm coloris 9!"}})
    ASSERT_TRUE(long_nul && long_nul->execute(id, std::string("Assiette \"plate\"\0", 17) + after));
  // and past their first 24 bytes
  for (const auto& [id, after] : {std::pair{18, " b"}, {22, " a"}, {26, " c"}})
    ASSERT_TRUE(long_nul &&
                long_nul->execute(id, std::string("Assiette \"plate\" n° 1 colo") + '\0' + "ris " + after));
  const std::vector<std::vector<const char*>> stretches = {
      {""},
      {"WHERE id <= 40", "WHERE id > 40"},
      {"WHERE id <= 30", "WHERE id > 30 AND id <= 70", "WHERE id > 70"}};
  std::uint64_t n = 0;
  for (const char* sort : {"id", "reference", "name", "category", "price", "priceTtc", "wholesalePrice",
                           "margin", "quantity", "ean13", "active"})
    for (const bool desc : {false, true}) {
      GridQuery q;
      q.sort = sort;
      q.desc = desc;
      const GridWhere w = grid_where(q);
      auto all = ids("SELECT id FROM products " + w.order + " LIMIT -1 OFFSET ?1", "0");
      n = all.size();
      // the first and last rows, windows cutting the groups of a quarter and a half of the
      // products (quantity, active), the last ones and past the end, every row at once
      const std::pair<std::uint64_t, std::uint64_t> windows[] = {
          {0, 1},     {0, 7},     {5, 7},     {n / 4 - 2, 5}, {n / 2 - 3, 7}, {n / 2 + 1, 9},
          {n - 9, 6}, {n - 3, 7}, {n - 1, 1}, {n, 7},         {n + 1, 7},     {0, n}};
      for (const auto& wheres : stretches)
        for (const auto& [offset, limit] : windows) {
          std::vector<detail::ScanKeysPtr> parts;
          for (const char* where : wheres) {
            auto keys = detail::scan_keys(db, where, {}, detail::grid_scan_sort(q), offset + limit, n);
            ASSERT_TRUE(keys) << error_text(keys);
            ASSERT_TRUE(*keys) << sort;  // every key of its kind
            parts.push_back(std::move(**keys));
          }
          const auto window = detail::scan_window(std::move(parts), offset, limit);
          EXPECT_EQ(window.total, n);
          std::vector<std::uint64_t> got(window.ids.begin(), window.ids.end());
          const auto from = std::min<std::uint64_t>(offset, n),
                     to = std::min<std::uint64_t>(offset + limit, n);
          EXPECT_EQ(got, std::vector<std::uint64_t>(all.begin() + from, all.begin() + to))
              << sort << " desc " << desc << " offset " << offset << " limit " << limit << " in "
              << wheres.size();
        }
    }
  EXPECT_GT(n, 100u);
}

}  // namespace
}  // namespace vrk::store::testing
