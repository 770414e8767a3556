/*
 * Checks how a grid query turns into SQL text and bound parameters, then how a product's detail is
 * written as JSON. grid_where joins one clause per filled part of the query, in a fixed order, and
 * grid_params lists the values in that same order. condition_sql builds a single predicate and
 * either appends its value to the caller's parameter list or returns nothing for a condition it
 * drops. The expected strings are compared whole, so a change of spacing, clause order or
 * parameter name fails here even when the SQL would mean the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vrk/store/grid.hpp"

namespace vrk::store {
namespace {

using vrk::records::Condition;
using vrk::records::GridQuery;

// The other members keep their defaults, so whatever WHERE text appears comes from the conditions
// alone. `any` picks OR between them instead of AND.
GridQuery with_conditions(std::vector<Condition> conditions, bool any = false) {
  GridQuery q;
  q.conditions = std::move(conditions);
  q.any = any;
  return q;
}

TEST(GridWhere, EmptyQuery) {
  const auto w = grid_where(GridQuery{});
  EXPECT_EQ(w.where, "");
  // The id is appended to the sort as a tie-breaker whatever the key, hence the doubled id when
  // the sort falls back to it.
  EXPECT_EQ(w.order, "ORDER BY id ASC, id ASC");
  EXPECT_EQ(w.sort, "id ASC, id ASC");
  EXPECT_FALSE(w.fts);
  EXPECT_TRUE(grid_params(w).empty());
  GridQuery spaces;
  // Blank text yields no word, so neither the full-text clause nor its :fts parameter may appear.
  spaces.search = " \t\xe2\x80\x83 ";  // an em space too
  EXPECT_FALSE(grid_where(spaces).fts);
  EXPECT_TRUE(grid_params(grid_where(spaces)).empty());
}

TEST(GridWhere, EveryClauseInOrder) {
  GridQuery q;
  // Three words come out: the no-break space separates like a plain one, and the quote inside the
  // first word is doubled to stay within its quoted term. Each term ends in * for a prefix match.
  q.search = "  bo\"l  vert\xc2\xa0x";
  q.active = false;
  q.quick = "belowCost";
  q.category = 12;
  q.conditions = {{"price", "gte", "10"}};
  q.sort = "name";
  q.desc = true;
  const auto w = grid_where(q);
  EXPECT_EQ(w.fts, R"("bo""l"* "vert"* "x"*)");
  EXPECT_EQ(w.where,
            "WHERE id IN (SELECT rowid FROM products_fts WHERE products_fts MATCH :fts) AND active = :active AND "
            "CAST(price AS REAL) < CAST(wholesale_price AS REAL) AND "
            "id IN (SELECT product_id FROM product_categories WHERE category_id = :category) AND "
            "(CAST(price AS REAL) >= :c0)");
  EXPECT_EQ(w.order, "ORDER BY name COLLATE NOCASE DESC, id DESC");
  // The quick filter sits between active and category in the text but binds nothing, so the list
  // goes straight from :active to :category.
  EXPECT_EQ(grid_params(w), (SqlParams{{":fts", std::string(R"("bo""l"* "vert"* "x"*)")},
                                       {":active", std::int64_t{0}},
                                       {":category", std::int64_t{12}},
                                       {":c0", 10.0}}));
  // quick filters and sort keys are compared exactly
  GridQuery other;
  other.quick = "StockZero";
  other.sort = "Name";
  EXPECT_EQ(grid_where(other).where, "");
  EXPECT_EQ(grid_where(other).order, "ORDER BY id ASC, id ASC");
  other.quick = "stockZero";
  EXPECT_EQ(grid_where(other).where, "WHERE quantity <= 0");
  other.quick = "noEan";
  EXPECT_EQ(grid_where(other).where, "WHERE ean13 = ''");
  other.sort = "priceTtc";
  EXPECT_EQ(grid_where(other).order, "ORDER BY CAST(price_ttc AS REAL) ASC, id ASC");
  // The largest unsigned id does not fit SQLite's signed integer and is clamped to the signed
  // maximum. It is the first parameter, since noEan binds none.
  other.category = 18446744073709551615ull;
  EXPECT_EQ(grid_params(grid_where(other)).front().second, SqlValue(std::int64_t{9223372036854775807}));
}

TEST(GridWhere, DroppedConditionKeepsItsNumber) {
  auto w = grid_where(with_conditions({{"nope", "eq", "1"}, {"price", "gte", "10"}}));
  // The parameter number is the condition's position in the query, not its rank among the
  // survivors: index 0 is dropped, and price at index 1 still binds :c1.
  EXPECT_EQ(w.where, "WHERE (CAST(price AS REAL) >= :c1)");
  EXPECT_EQ(w.params, (SqlParams{{":c1", 10.0}}));
  // `any` with one surviving predicate: alone between parentheses
  w = grid_where(with_conditions({{"price", "gte", "abc"}, {"quantity", "lt", "3"}}, true));
  EXPECT_EQ(w.where, "WHERE (quantity < :c1)");
  w = grid_where(with_conditions({{"quantity", "lt", "3"}, {"name", "empty", "x"}}, true));
  EXPECT_EQ(w.where, "WHERE (quantity < :c0 OR name = '')");
  w = grid_where(with_conditions({{"price", "gte", "abc"}}, true));
  // With every condition dropped the WHERE goes too, as an empty pair of parentheses would be a
  // syntax error.
  EXPECT_EQ(w.where, "");
}

// A case with sql but no param is a predicate that binds nothing, such as a test for empty. A
// dropped condition must leave the parameter list untouched as well.
struct ConditionCase {
  Condition condition;
  std::optional<std::string> sql;  // none: dropped
  std::optional<SqlValue> param;
};

TEST(ConditionSql, Table) {
  // The walk starts from the bound category itself and adds its descendants. UNION removes
  // repeated ids, so a loop among parents still ends.
  const std::string subtree =
      "IN (SELECT product_id FROM product_categories WHERE category_id IN\n"
      "                     (WITH RECURSIVE t(id) AS (SELECT :c0 UNION SELECT c.id FROM categories c JOIN t ON "
      "c.parent_id = t.id) SELECT id FROM t))";
  // Numbers lose spaces and no-break spaces and take a comma as decimal point: " 1 234,50 " binds
  // 1234.5. Yes/no fields compare the trimmed value with "true" exactly, so "True" and "1" both
  // mean 0. Dates keep their first ten characters and are checked for shape, not calendar:
  // "2024-99-99" passes, "2024-5-1" does not. A day count is turned into a negative offset, "+3"
  // giving "-3 days".
  const std::vector<ConditionCase> cases = {
      {{"price", "gte", "10"}, "CAST(price AS REAL) >= :c0", 10.0},
      {{"price", "eq", "abc"}, std::nullopt, std::nullopt},
      {{"price", "eq", "12,5"}, "CAST(price AS REAL) = :c0", 12.5},
      {{"price", "ne", " 1 234,50 "}, "CAST(price AS REAL) <> :c0", 1234.5},
      {{"price", "lt", "1\xc2\xa0" "234"}, "CAST(price AS REAL) < :c0", 1234.0},
      {{"price", "lt", "1\xe2\x80\xaf" "234"}, std::nullopt, std::nullopt},  // narrow no-break space
      {{"weight", "lte", "-1.5e2"}, "CAST(weight AS REAL) <= :c0", -150.0},
      {{"taxRate", "gt", "+.5"}, "CAST(tax_rate AS REAL) > :c0", 0.5},
      {{"margin", "gt", "1.2.3"}, std::nullopt, std::nullopt},
      {{"margin", "gt", "1e"}, std::nullopt, std::nullopt},
      {{"margin", "gt", "."}, std::nullopt, std::nullopt},
      {{"id", "gte", "-Infinity"}, "id >= :c0", -INFINITY},
      {{"quantity", "empty", "whatever"}, "quantity IS NULL", std::nullopt},
      {{"quantity", "notEmpty", ""}, std::nullopt, std::nullopt},
      {{"quantity", "contains", "1"}, std::nullopt, std::nullopt},
      {{"Price", "gte", "1"}, std::nullopt, std::nullopt},
      {{"name", "empty", "x"}, "name = ''", std::nullopt},
      {{"ean13", "notEmpty", ""}, "ean13 <> ''", std::nullopt},
      {{"reference", "equals", "  Ab "}, "reference = :c0 COLLATE NOCASE", std::string("Ab")},
      {{"reference", "equals", "   "}, std::nullopt, std::nullopt},
      {{"category", "notEquals", "x"}, "category <> :c0 COLLATE NOCASE", std::string("x")},
      {{"name", "contains", "50%_a\\b"}, "name LIKE '%' || :c0 || '%' ESCAPE '\\'", std::string("50\\%\\_a\\\\b")},
      {{"name", "notContains", "x"}, "name NOT LIKE '%' || :c0 || '%' ESCAPE '\\'", std::string("x")},
      {{"reference", "startsWith", "A_"}, "reference LIKE :c0 || '%' ESCAPE '\\'", std::string("A\\_")},
      {{"name", "gte", "x"}, std::nullopt, std::nullopt},
      {{"hasImage", "is", "True"}, "(image_id > 0) = 0", std::nullopt},
      {{"hasImage", "is", " true "}, "(image_id > 0) = 1", std::nullopt},
      {{"active", "is", "1"}, "active = 0", std::nullopt},
      {{"active", "eq", "true"}, std::nullopt, std::nullopt},
      {{"categories", "in", "+7"}, "id " + subtree, std::int64_t{7}},
      {{"categories", "notIn", "-7"}, "id NOT " + subtree, std::int64_t{-7}},
      {{"categories", "in", "-"}, std::nullopt, std::nullopt},
      {{"categories", "in", "+-5"}, std::nullopt, std::nullopt},
      {{"categories", "in", "-+5"}, std::nullopt, std::nullopt},
      {{"categories", "in", "++5"}, std::nullopt, std::nullopt},
      {{"categories", "in", "99999999999999999999"}, std::nullopt, std::nullopt},
      {{"categories", "is", "7"}, std::nullopt, std::nullopt},
      {{"dateUpd", "before", "2024-05-01T10:00"}, "date_upd < :c0", std::string("2024-05-01")},
      {{"dateUpd", "after", "2024-05-01"}, "date_upd >= :c0", std::string("2024-05-01")},
      {{"dateUpd", "before", "2024-5-1"}, std::nullopt, std::nullopt},
      {{"dateUpd", "after", "2024-99-99"}, "date_upd >= :c0", std::string("2024-99-99")},
      {{"dateUpd", "lastDays", "-3"}, std::nullopt, std::nullopt},
      {{"dateUpd", "lastDays", "+3"}, "date_upd >= datetime('now', 'localtime', :c0)", std::string("-3 days")},
      {{"dateUpd", "lastDays", "4294967296"}, std::nullopt, std::nullopt},
      {{"dateUpd", "eq", "2024-05-01"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SqlParams params;
    // A fresh list and index 0 for each case, which is why each expected text says :c0.
    const auto sql = condition_sql(params, 0, c.condition);
    const std::string label = c.condition.field + " " + c.condition.op + " [" + c.condition.value + "]";
    EXPECT_EQ(sql, c.sql) << label;
    if (c.param) {
      ASSERT_EQ(params.size(), 1u) << label;
      EXPECT_EQ(params[0].first, ":c0");
      EXPECT_EQ(params[0].second, *c.param) << label;
    } else {
      EXPECT_TRUE(params.empty()) << label;
    }
  }
  // nan reads as a number
  SqlParams params;
  // NaN equals nothing, itself included, so it cannot sit in the table above and is tested with
  // isnan. Index 3 also shows the number reaching the parameter name.
  EXPECT_TRUE(condition_sql(params, 3, {"price", "eq", "NaN"}));
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].first, ":c3");
  EXPECT_TRUE(std::isnan(std::get<double>(params[0].second)));
}

TEST(EscapeLike, Order) {
  // The backslash has to be escaped before % and _. Done last, it would double the backslashes
  // just added for those two.
  EXPECT_EQ(escape_like("a\\%b_c"), "a\\\\\\%b\\_c");
  EXPECT_EQ(escape_like("plain"), "plain");
}

}  // namespace
}  // namespace vrk::store

#include "vrk/store/product_detail.hpp"

namespace vrk::store {
namespace {

TEST(ProductDetailWriter, GridMembersFirstThenDetail) {
  ProductDetail d;
  // Filled by position, in the order the JSON below lists them; the empty optional is the margin,
  // written as null.
  d.row = {7, "R", "Bol", "Cuisine", "1.00", "1.20", "0.50", std::nullopt, -2, "", false, 3};
  d.weight = "0.350";
  d.tax_rate = "20.000";
  d.default_category_id = 3;
  EXPECT_EQ(vrk::base::write_json(d),
            R"({"id":7,"reference":"R","name":"Bol","category":"Cuisine","price":"1.00","priceTtc":"1.20",)"
            R"("wholesalePrice":"0.50","margin":null,"quantity":-2,"ean13":"","active":false,"imageId":3,)"
            R"("noCategory":false,"weight":"0.350","taxRate":"20.000","defaultCategoryId":3,"categories":[],"history":[]})");
  d.categories = {{3, "Accueil > Cuisine"}};
  d.history = {{12, "Prix +5 %", 1700000000, "price", "1", "2", "applied", std::nullopt}};
  const auto text = vrk::base::write_json(d);
  // A category is written as an [id, path] pair while a history line is an object with named
  // members. The search text runs to the closing brace, so it also pins history as the last
  // member.
  EXPECT_NE(text.find(R"("categories":[[3,"Accueil > Cuisine"]],"history":[{"actionId":12,"label":"Prix +5 %",)"
                      R"("startedAt":1700000000,"field":"price","old":"1","new":"2","status":"applied","message":null}]})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vrk::store
