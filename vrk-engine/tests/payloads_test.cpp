/*
 * Table-driven tests of the path from plan lines, each holding an entity id, a field name, an old
 * text and a new text, to the JSON sent to the shop. They start with single values in
 * typed_field_value, go on to the builders that shape creations, images, specific prices and
 * combinations, and end with collect_plan_rows, which turns a whole plan into bulk rows, an entity
 * name and a batch size. Results are compared as serialized text, so number types and key order
 * count as much as content. The tests share only small serializing helpers and no state.
 */
#include <gtest/gtest.h>

#include "vrk/engine/payloads.hpp"

namespace vrk::engine {
namespace {

// Comparing text catches type differences too: the number 5 and the string "5" serialize
// differently. Object keys come out sorted, which is why expected texts put clientKey before name
// whatever the input order.
std::string w(const Json& v) { return vrk::base::write_json_value(v); }

// A boolean field is true for the exact text "true" and false for everything else tried, including
// "True", "1" and the empty text. Quantities, prices and names stay JSON strings, so "12.500000"
// keeps its trailing zeros and an empty name stays "".
TEST(TypedFieldValue, TypesEachFieldFamily) {
  struct Case {
    std::string_view field, text, want;
  };
  // Whole numbers take digits with one optional plus; blanks, signs alone, decimals and anything
  // above 18446744073709551615 give null instead of wrapping. Lists keep order and duplicates but
  // drop each item that is not a number: "2, 5" gives [2] because the second item starts with a
  // blank. JSON fields accept surrounding whitespace, yet trailing content makes the whole value
  // null.
  const std::vector<Case> cases = {
      {"active", "true", "true"},
      {"active", "True", "false"},
      {"active", "", "false"},
      {"newsletter", "1", "false"},
      {"state", "+12", "12"},
      {"state", "-1", "null"},
      {"state", " 3", "null"},
      {"state", "3 ", "null"},
      {"state", "", "null"},
      {"state", "+", "null"},
      {"state", "1.0", "null"},
      {"manufacturer", "18446744073709551615", "18446744073709551615"},
      {"manufacturer", "18446744073709551616", "null"},
      {"groups", "3,1,3", "[3,1,3]"},
      {"categories", "2, 5", "[2]"},
      {"categories", "1,,x,4", "[1,4]"},
      {"groups", "", "[]"},
      {"texts", " \t{}\r\n", "{}"},
      {"texts", "{} x", "null"},
      {"categoryTexts", "{\"1\":{\"name\":\"a\"}}", "{\"1\":{\"name\":\"a\"}}"},
      {"quantity", "5", "\"5\""},
      {"price", "12.500000", "\"12.500000\""},
      {"name", "", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(w(typed_field_value(c.field, c.text)), c.want) << c.field << " " << c.text;
}

// An empty new text means that the entry is undone or removed. The payload is then built from the
// old text and reduced to its clientKey plus delete, with a null key when the old text has none.
TEST(EntryPayloads, CreationsImagesSpecificPrices) {
  struct Case {
    const char* what;
    PlanLine line;
    std::string_view want;
  };
  // For removed images, an element without a clientKey still takes a place in the list as null, so
  // [{"clientKey":"a"},{"id":3}] gives ["a",null]. An old text that is not an array gives an empty
  // list, not an error.
  const std::vector<Case> cases = {
      {"creation sent unchanged", {1, "create", "", R"({"name":"x","clientKey":"p1-2"})"},
       R"({"clientKey":"p1-2","name":"x"})"},
      {"undo of a creation", {1, "create", R"({"clientKey":"k1","name":"x"})", ""}, R"({"clientKey":"k1","delete":true})"},
      {"undo without old text", {1, "groupCreate", "", ""}, R"({"clientKey":null,"delete":true})"},
      {"client key of any type", {1, "categoryCreate", R"({"clientKey":7})", ""}, R"({"clientKey":7,"delete":true})"},
      {"unreadable creation", {1, "create", "", "{"}, "null"},
      {"specific price", {1, "specificPrice", "", R"({"reduction":"10"})"}, R"({"reduction":"10"})"},
      {"specific price removed", {1, "specificPrice", R"({"clientKey":"s"})", ""}, R"({"clientKey":"s","delete":true})"},
      {"images created", {1, "images", "", R"([{"url":"a"}])"}, R"({"create":[{"url":"a"}]})"},
      {"images removed", {1, "images", R"([{"clientKey":"a"},{"id":3}])", ""}, R"({"delete":["a",null]})"},
      {"images removed, old not an array", {1, "images", "{}", ""}, R"({"delete":[]})"},
  };
  for (const auto& c : cases) {
    // The field name picks the builder under test. The creation fields of the table (create,
    // groupCreate, categoryCreate) all fall through to entry_operations.
    const Json got = c.line.field == "images"          ? images_payload(c.line)
                     : c.line.field == "specificPrice" ? specific_price_payload(c.line)
                                                       : entry_operations(c.line);
    EXPECT_EQ(w(got), c.want) << c.what;
  }
}

// The first new element decides the operation: with an id key the array is an update, without one
// it is a create sent as it stands, even if a later element has an id. An empty new text turns the
// old elements into a delete list of client keys.
TEST(EntryPayloads, Combinations) {
  struct Case {
    const char* what;
    std::string old, new_;
    std::string_view want;
  };
  // In an update, set is the new element without its id and expect is the whole old element
  // without its id, including keys the new one does not mention. Ids match by type as well as
  // value: for the integer 5, the old elements with "5" and 5.0 are passed over and the third one,
  // with q 3, is taken. The presence of the id key matters, not its value, so a null id still
  // means update.
  const std::vector<Case> cases = {
      {"update paired by id", R"([{"id":7,"price":2,"clientKey":"c"}])", R"([{"id":7,"price":1}])",
       R"({"update":[{"expect":{"clientKey":"c","price":2},"id":7,"set":{"price":1}}]})"},
      {"ids compared by type", R"([{"id":"5","q":1},{"id":5.0,"q":2},{"id":5,"q":3}])", R"([{"id":5,"q":9}])",
       R"({"update":[{"expect":{"q":3},"id":5,"set":{"q":9}}]})"},
      {"no match gives null", R"([{"id":8}])", R"([{"id":7}])", R"({"update":[{"expect":null,"id":7,"set":{}}]})"},
      {"old not an array", "x", R"([{"id":7,"q":1}])", R"({"update":[{"expect":null,"id":7,"set":{"q":1}}]})"},
      {"null id matches an element without one", R"([{"q":1}])", R"([{"id":null,"q":2}])",
       R"({"update":[{"expect":{"q":1},"id":null,"set":{"q":2}}]})"},
      {"first without id: create", "", R"([{"q":1},{"id":3}])", R"({"create":[{"q":1},{"id":3}]})"},
      {"empty array: create", "", "[]", R"({"create":[]})"},
      {"removed", R"([{"clientKey":"d1"},{"clientKey":"d2"}])", "", R"({"delete":["d1","d2"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(w(combinations_payload({1, "combinations", c.old, c.new_})), c.want) << c.what;
}

std::string row_text(const vrk::records::BulkRow& r) {
  std::string out;
  vrk::records::write_bulk_row(r, out);
  return out;
}

// Lines sharing an entity id become one row, with new texts typed into set and old texts into
// expect. When a field comes twice, the later line replaces both sides: 1 to 2 followed by 3 to 4
// sends set 4 and expect 3.
TEST(PlanRows, MergedPerEntityWithExpectedValues) {
  struct Case {
    const char* what;
    std::vector<PlanLine> lines;
    bool force;
    std::vector<std::string_view> rows;
  };
  // The expect part disappears entirely when the plan is forced, and also for creations, for a
  // category image and for a manufacturer with an empty old text. Elsewhere an old text that does
  // not fit the field's type is still sent, as null: groupDelete expects a number and finds a
  // group name.
  const std::vector<Case> cases = {
      {"two fields of one product, in name order",
       {{5, "price", "10.000000", "12.000000"}, {5, "active", "true", "false"}},
       false,
       {R"({"id":5,"set":{"active":false,"price":"12.000000"},"expect":{"active":true,"price":"10.000000"}})"}},
      {"ascending entity ids whatever the plan order",
       {{9, "price", "1", "2"}, {3, "price", "1", "2"}, {9, "wholesalePrice", "1", "0.5"}},
       false,
       {R"({"id":3,"set":{"price":"2"},"expect":{"price":"1"}})",
        R"({"id":9,"set":{"price":"2","wholesalePrice":"0.5"},"expect":{"price":"1","wholesalePrice":"1"}})"}},
      {"the later line of a field wins", {{4, "price", "1", "2"}, {4, "price", "3", "4"}}, false,
       {R"({"id":4,"set":{"price":"4"},"expect":{"price":"3"}})"}},
      {"forced: no expect at all", {{5, "price", "10.000000", "12.000000"}, {5, "active", "true", "false"}}, true,
       {R"({"id":5,"set":{"active":false,"price":"12.000000"},"force":true})"}},
      {"stateQuiet expected under state", {{12, "stateQuiet", "3", "5"}}, false,
       {R"({"id":12,"set":{"stateQuiet":5},"expect":{"state":3}})"}},
      {"manufacturer without old value", {{4, "manufacturer", "", "9"}}, false, {R"({"id":4,"set":{"manufacturer":9}})"}},
      {"manufacturer with old value", {{4, "manufacturer", "2", "9"}}, false,
       {R"({"id":4,"set":{"manufacturer":9},"expect":{"manufacturer":2}})"}},
      {"group deletion: the old text is the group's name, no number", {{4, "groupDelete", "Professionnels", "3"}},
       false, {R"({"id":4,"set":{"groupDelete":3},"expect":{"groupDelete":null}})"}},
      {"group fields typed as their own", {{4, "groupReduction", "10.005", "10"}, {4, "groupShowPrices", "true", "false"}},
       false,
       {R"({"id":4,"set":{"groupReduction":"10","groupShowPrices":false},"expect":{"groupReduction":"10.005","groupShowPrices":true}})"}},
      {"customer groups and newsletter", {{7, "groups", "1,3", "1,2,3"}, {7, "newsletter", "false", "true"}}, false,
       {R"({"id":7,"set":{"groups":[1,2,3],"newsletter":true},"expect":{"groups":[1,3],"newsletter":false}})"}},
      {"category image: set only", {{6, "categoryImage", "", R"({"data":"x"})"}}, false,
       {R"({"id":6,"set":{"categoryImage":{"data":"x"}}})"}},
      {"creation sent with id 0", {{(std::uint64_t{1} << 62) + 1, "categoryCreate", "", R"({"clientKey":"c"})"}}, false,
       {R"({"id":0,"set":{"categoryCreate":{"clientKey":"c"}}})"}},
  };
  for (const auto& c : cases) {
    const auto got = collect_plan_rows(c.lines, c.force);
    // The size is asserted first because the loop below indexes the rows by the length of the
    // expected list.
    ASSERT_EQ(got.rows.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(row_text(got.rows[i].row), c.rows[i]) << c.what;
  }
  // A creation has no shop id yet. Its row goes out with id 0, while entity_id keeps the plan's
  // own number, 2^62 + 1 here, so that the row can still be traced to its line.
  const auto created = collect_plan_rows({{{(std::uint64_t{1} << 62) + 1, "create", "", "{}"}}}, false);
  EXPECT_EQ(created.rows[0].entity_id, (std::uint64_t{1} << 62) + 1);
  EXPECT_EQ(created.rows[0].row.id, 0u);
}

// Specific price lines are numbered from price_line_base, not by product. Their texts are wrapped
// with the product id, which becomes the id of the row, while entity_id keeps the line number.
TEST(PlanRows, OneRowPerSpecificPrice) {
  const std::uint64_t base = price_line_base;
  EXPECT_EQ(base, 4611686018427387904u);
  // Wrapping parses and rewrites the text, which sorts keys at every depth. Text that is not JSON
  // is carried as a JSON string, and an empty text stays empty so that it can still mean "nothing
  // on this side".
  EXPECT_EQ(wrap_price_text(7, R"({"z":1, "a":{"y":2,"b":3}})"),
            R"({"payload":{"a":{"b":3,"y":2},"z":1},"productId":7})");
  EXPECT_EQ(wrap_price_text(7, "pas du JSON"), R"({"payload":"pas du JSON","productId":7})");
  EXPECT_EQ(wrap_price_text(7, ""), "");

  const std::string created = wrap_price_text(7, R"({"clientKey":"d1-11","campaign":"B"})");
  // The lines are out of order on purpose. Both field lines of product 7 merge into one row, but
  // its two specific prices, base + 11 and base + 12, must stay separate rows. The last line has a
  // readable wrapper on both sides, and product and payload then come from the new one, giving
  // product 9.
  const std::vector<PlanLine> lines = {
      {base + 12, "specificPrice", "", wrap_price_text(7, R"({"clientKey":"d1-12"})")},
      {9, "price", "1", "2"},
      {base + 11, "specificPrice", "", created},
      {7, "price", "1", "2"},
      {7, "active", "true", "false"},
      {base + 13, "specificPrice", wrap_price_text(8, R"({"clientKey":"s-13","from":""})"), ""},
      {base + 14, "specificPrice", wrap_price_text(8, "pas du JSON"), ""},
      {base + 15, "specificPrice", R"({"payload":{"clientKey":"a"},"productId":8})",
       R"({"payload":{"clientKey":"b"},"productId":9})"},
  };
  const auto got = collect_plan_rows(lines, false);
  // Rows are ordered by entity_id, so ordinary products precede the specific prices, whose numbers
  // start at 2^62. A removal whose payload is plain text has no key to name and sends a null
  // clientKey.
  const std::vector<std::pair<std::uint64_t, std::string_view>> want = {
      {7, R"({"id":7,"set":{"active":false,"price":"2"},"expect":{"active":true,"price":"1"}})"},
      {9, R"({"id":9,"set":{"price":"2"},"expect":{"price":"1"}})"},
      {base + 11, R"({"id":7,"set":{"specificPrice":{"campaign":"B","clientKey":"d1-11"}}})"},
      {base + 12, R"({"id":7,"set":{"specificPrice":{"clientKey":"d1-12"}}})"},
      {base + 13, R"({"id":8,"set":{"specificPrice":{"clientKey":"s-13","delete":true}}})"},
      {base + 14, R"({"id":8,"set":{"specificPrice":{"clientKey":null,"delete":true}}})"},
      {base + 15, R"({"id":9,"set":{"specificPrice":{"clientKey":"b"}}})"},
  };
  ASSERT_EQ(got.rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.rows[i].entity_id, want[i].first) << i;
    EXPECT_EQ(row_text(got.rows[i].row), want[i].second) << i;
  }
  EXPECT_TRUE(got.unreadable.empty());
  EXPECT_EQ(got.entity, "product");
  EXPECT_EQ(got.batch_size, 500u);
  EXPECT_EQ(row_text(collect_plan_rows({{{base + 11, "specificPrice", "", created}}}, true).rows.at(0).row),
            R"({"id":7,"set":{"specificPrice":{"campaign":"B","clientKey":"d1-11"}},"force":true})");

  // A wrapper that cannot be read is not sent; the line is listed instead.
  const char* damaged[] = {
      "pas du JSON",
      R"([1])",
      R"({"payload":{}})",
      R"({"productId":7})",
      R"({"payload":{},"productId":-7})",
      R"({"payload":{},"productId":"7"})",
      R"({"payload":{},"productId":7.0})",
  };
  std::vector<PlanLine> bad;
  std::vector<std::uint64_t> bad_ids;
  // Each damaged text is tried once as the new side and once as the old side next to a readable
  // new one, since one unreadable side is enough to refuse the line. The ids grow with the vector:
  // seven texts give base + 100 to base + 113.
  for (const char* text : damaged) {
    bad.push_back({base + 100 + bad.size(), "specificPrice", "", text});
    bad_ids.push_back(bad.back().id);
    bad.push_back({base + 100 + bad.size(), "specificPrice", text, created});
    bad_ids.push_back(bad.back().id);
  }
  // With both sides empty no product is named, so this line, base + 114, is listed as unreadable
  // too.
  bad.push_back({base + 100 + bad.size(), "specificPrice", "", ""});
  bad_ids.push_back(bad.back().id);
  // One good line among the refused ones must still produce its row.
  bad.push_back({base + 99, "specificPrice", "", created});
  const auto refused = collect_plan_rows(bad, false);
  EXPECT_EQ(refused.unreadable, bad_ids);
  ASSERT_EQ(refused.rows.size(), 1u);
  EXPECT_EQ(refused.rows[0].entity_id, base + 99);

  // The product a wrapped line names, for the journal's labels.
  EXPECT_EQ(price_line_product(wrap_price_text(8, "{}"), wrap_price_text(9, "{}")), 9u);
  // The new wrapper is preferred; a removal has none, so the product comes from the old one.
  EXPECT_EQ(price_line_product(wrap_price_text(8, "{}"), ""), 8u);
  EXPECT_EQ(price_line_product("", "pas du JSON"), std::nullopt);
}

// A plan has one entity and one batch size, both derived from its field names. The most demanding
// field sets the batch: one quantity lowers 500 to 50, and images lower it to 5. When state and
// groups meet, the entity is order.
TEST(PlanRows, EntityAndBatchSize) {
  struct Case {
    const char* what;
    std::vector<PlanLine> lines;
    std::string_view entity;
    std::size_t batch;
  };
  // For create lines the content counts as well: a new text containing images gives 5, one without
  // gives 50. An unknown name such as "Quantity" falls back to product and 500.
  const std::vector<Case> cases = {
      {"no lines", {}, "product", 500},
      {"prices", {{1, "price", "1", "2"}}, "product", 500},
      {"a quantity among prices", {{1, "price", "1", "2"}, {2, "quantity", "1", "2"}}, "product", 50},
      {"groups and state: orders first", {{1, "groups", "1", "2"}, {2, "state", "1", "2"}}, "order", 50},
      {"groups", {{1, "groups", "1", "2"}}, "customer", 50},
      {"group reduction", {{1, "groupReduction", "1", "2"}}, "group", 500},
      {"cart rule", {{1, "cartRuleDelete", "", "true"}}, "cart_rule", 500},
      {"category image", {{1, "categoryImage", "", "{}"}}, "category", 500},
      {"images", {{1, "images", "", "[]"}, {2, "name", "a", "b"}}, "product", 5},
      {"copies with images", {{1, "create", "", R"({"images":[1]})"}}, "product", 5},
      {"copies without images", {{1, "create", "", R"({"name":"x"})"}}, "product", 50},
      {"names are case-sensitive", {{1, "Quantity", "1", "2"}}, "product", 500},
  };
  for (const auto& c : cases) {
    const auto got = collect_plan_rows(c.lines, false);
    EXPECT_EQ(got.entity, c.entity) << c.what;
    EXPECT_EQ(got.batch_size, c.batch) << c.what;
  }
  // Division rounds up, so 1001 rows at 500 need a third batch for the last row, and zero rows
  // need no batch.
  EXPECT_EQ(batch_count(0, 500), 0u);
  EXPECT_EQ(batch_count(1001, 500), 3u);
  EXPECT_EQ(batch_count(1000, 500), 2u);
}

}  // namespace
}  // namespace vrk::engine
