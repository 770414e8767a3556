/*
 * Checks the readers for orders, order states, order lines, order pages and order PDFs by sending
 * the same JSON text down two routes: parsed into a value that is then converted, and read
 * straight from the text. Field lists hold raw JSON per member, helpers turn them into object or
 * positional texts with something changed, and tables pair those texts with outcomes. A case's
 * second entry is the outcome on the value route; a third, where present, replaces it for the text
 * route. The tables are built at start-up from top to bottom, so the field lists must stay above
 * them.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/orders.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Values are raw JSON, so a string carries its own quotes while 42 or true stands bare. The order
// matters as well: array() writes the values by position without names, so a member moved here
// would land in another slot of the positional form and break those cases.
const Fields order_fields = {
    {"id", "42"},          {"reference", R"("XKBKNABJK")"}, {"customerId", "7"},
    {"date", R"("2024-05-31 23:59:59")"}, {"stateId", "2"}, {"totalPaid", R"("12.50")"},
    {"payment", R"("Chèque")"}, {"carrierId", "3"}, {"firstname", R"("Léa")"},
    {"lastname", R"("Martin")"}, {"email", R"("lea@example.org")"}, {"country", R"("France")"},
    {"tracking", R"("")"}, {"items", "3"}, {"hasInvoice", "true"},
    {"hasDelivery", "false"}, {"lockedBy", R"("poste-1")"}};
// closed comes last because it is the member that may be left off; the seven-element array case
// relies on that position.
const Fields state_fields = {{"id", "2"},         {"name", R"("Paiement accepté")"}, {"color", R"("#32CD32")"},
                             {"paid", "true"},    {"shipped", "false"},              {"delivery", "false"},
                             {"sendEmail", "true"}, {"closed", "false"}};
const Fields line_fields = {{"orderId", "42"},   {"productId", "9"},      {"attributeId", "0"},
                            {"name", R"("Chaise")"}, {"reference", R"("CH-1")"}, {"ean13", R"("3760000000017")"},
                            {"quantity", "2"},   {"unitPrice", R"("9.90")"}, {"location", R"("A-3")"},
                            {"stock", "5"},      {"imageId", "12"}};

// Replaces the raw value of a listed member, or appends the member when the name is not in the
// list. The second effect gives the cases their undeclared members, such as extra, and the
// eighteenth element of the positional form.
std::string order(const std::string& name, const std::string& raw) { return object(with(order_fields, name, raw)); }
std::string line(const std::string& name, const std::string& raw) { return object(with(line_fields, name, raw)); }

// Two members may be absent from an object, but they differ in the positional form. customerId
// falls back to a default in both forms and refuses null; lockedBy accepts null, yet its slot must
// be there, so 16 elements fail. With array(order_fields, 2) the message says length 3, not 2: the
// absent customerId at index 2 takes its default, and date at index 3 is the first element found
// missing. When several members are absent, the earliest in the list is named, so email is
// reported before hasDelivery.
const std::vector<Case> order_cases = {
    {object(order_fields), ok},
    {"{}", "missing field `id`"},
    {object(without(order_fields, {"customerId", "lockedBy"})), ok},
    {order("customerId", "null"), "invalid type: null, expected u64"},
    {order("lockedBy", "null"), ok},
    {order("lockedBy", R"("")"), ok},
    {order("lockedBy", "1"), "invalid type: integer `1`, expected a string"},
    {object(without(order_fields, {"date"})), "missing field `date`"},
    {object(without(order_fields, {"email", "hasDelivery"})), "missing field `email`"},
    {object(without(order_fields, {"hasDelivery"})), "missing field `hasDelivery`"},
    {order("totalPaid", "12.5"), "invalid type: floating point `12.5`, expected a string"},
    {order("totalPaid", "12"), "invalid type: integer `12`, expected a string"},
    {order("items", "-1"), ok},
    {order("items", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
    {order("items", "2.0"), "invalid type: floating point `2.0`, expected i64"},
    {order("id", "-1"), "invalid value: integer `-1`, expected u64"},
    {order("stateId", R"("2")"), "invalid type: string \"2\", expected u64"},
    {order("hasInvoice", "null"), "invalid type: null, expected a boolean"},
    {order("tracking", "null"), "invalid type: null, expected a string"},
    {order("extra", R"({"deep":[1,{"a":null}]})"), ok},
    {R"({"Id":42})", "missing field `id`"},
    {array(order_fields), ok},
    {array(with(order_fields, "lockedBy", "null")), ok},
    {array(order_fields, 16), "invalid length 16, expected struct OrderRow with 17 elements"},
    {array(order_fields, 2), "invalid length 3, expected struct OrderRow with 17 elements"},
    {"[]", "invalid length 0, expected struct OrderRow with 17 elements"},
    {array(with(order_fields, "x", "0")), "invalid length 18, expected fewer elements in array",
     "trailing characters"},
    {"null", "invalid type: null, expected struct OrderRow"},
};

// closed has a default for absence only: seven elements read, while an explicit null is refused.
// Six elements fail because sendEmail, the seventh, is required. With nine elements the value
// route reports the total length, whereas the text route stops at the ninth element with trailing
// characters.
const std::vector<Case> state_cases = {
    {object(state_fields), ok},
    {object(without(state_fields, {"closed"})), ok},
    {object(with(state_fields, "closed", "null")), "invalid type: null, expected a boolean"},
    {object(without(state_fields, {"sendEmail"})), "missing field `sendEmail`"},
    {object(with(state_fields, "color", R"("")")), ok},
    {array(state_fields, 7), ok},
    {array(state_fields, 6), "invalid length 6, expected struct OrderState with 8 elements"},
    {array(with(state_fields, "x", "true")), "invalid length 9, expected fewer elements in array",
     "trailing characters"},
    {"3", "invalid type: integer `3`, expected struct OrderState"},
};

// Both are arrays holding a single object, ready to be placed inside a page text as the value of
// items or states.
const std::string page_items = "[" + object(order_fields) + "]";
const std::string states = "[" + object(state_fields) + "]";

// Only items is required; [[]] reads because the four elements after it have defaults. The
// positional order is items, nextAfterId, hasMore, states, carriers. nextAfterId is the one member
// here that accepts null; hasMore and states may be absent but not null. An unknown member inside
// a carrier, such as delay, is skipped, while a single bad order makes the whole page fail, as the
// second item without email shows.
const std::vector<Case> orders_page_cases = {
    {R"({"items":[]})", ok},
    {R"({"items":[],"nextAfterId":null})", ok},
    {R"({"items":[],"nextAfterId":-5})", "invalid value: integer `-5`, expected u64"},
    {R"({"items":[],"hasMore":null})", "invalid type: null, expected a boolean"},
    {R"({"items":[],"states":null})", "invalid type: null, expected a sequence"},
    {R"({"items":[],"carriers":[{"id":3,"name":"Colissimo","delay":"48h"}]})", ok},
    {R"({"items":{}})", "invalid type: map, expected a sequence"},
    {R"({"items":null})", "invalid type: null, expected a sequence"},
    {R"({"hasMore":true})", "missing field `items`"},
    {R"({"items":)" + page_items + R"(,"states":)" + states + R"(,"hasMore":true,"nextAfterId":42,"x":1})", ok},
    {R"({"items":[)" + object(order_fields) + "," + object(without(order_fields, {"email"})) + "]}",
     "missing field `email`"},
    {"[[]]", ok},
    {"[" + page_items + ",null,false," + states + ",[]]", ok},
    {"[]", "invalid length 0, expected struct OrdersPage with 5 elements"},
    {"[[],null,false,[],[],1]", "invalid length 6, expected fewer elements in array", "trailing characters"},
    {"\"orders\"", "invalid type: string \"orders\", expected struct OrdersPage"},
};

// Range and kind are told apart: 9223372036854775808 is one past the i64 maximum and gives an
// invalid value, while 2.0 is an invalid type even though it is whole. unitPrice must be a string,
// so the number 9.9 is refused. Empty texts and an imageId of 0 are accepted as they stand.
const std::vector<Case> line_cases = {
    {object(line_fields), ok},
    {line("location", R"("")"), ok},
    {line("ean13", R"("")"), ok},
    {line("stock", "-3"), ok},
    {line("quantity", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
    {line("quantity", "2.0"), "invalid type: floating point `2.0`, expected i64"},
    {line("imageId", "0"), ok},
    {line("imageId", "null"), "invalid type: null, expected u64"},
    {line("unitPrice", "9.9"), "invalid type: floating point `9.9`, expected a string"},
    {object(without(line_fields, {"attributeId"})), "missing field `attributeId`"},
    {line("weight", "[1,2]"), ok},
    {array(line_fields), ok},
    {array(line_fields, 10), "invalid length 10, expected struct OrderLine with 11 elements"},
    {array(with(line_fields, "x", "1")), "invalid length 12, expected fewer elements in array",
     "trailing characters"},
    {"true", "invalid type: boolean `true`, expected struct OrderLine"},
};

// The wrapper has a single required member, items. Its list may mix object and positional lines,
// and a fault in one line surfaces as the error of the whole body.
const std::vector<Case> lines_cases = {
    {R"({"items":[]})", ok},
    {R"({"items":null})", "invalid type: null, expected a sequence"},
    {"{}", "missing field `items`"},
    {"[[" + object(line_fields) + "," + array(line_fields) + "]]", ok},
    {"[]", "invalid length 0, expected struct OrderLines with 1 element"},
    {"[[],[]]", "invalid length 2, expected fewer elements in array", "trailing characters"},
    {R"({"items":[)" + line("unitPrice", "9.9") + "]}", "invalid type: floating point `9.9`, expected a string"},
};

// Its member order, name, orderId, pdf, is also the order of the positional documents in the table
// below.
const std::string document = R"({"name":"FA000001","orderId":42,"pdf":"JVBERi0="})";

// No member is required, so both {} and [] read. The positional order is pdf, documents, missing,
// ids. documents accepts null and missing does not. The pdf text is not checked for being base64,
// hence "not base64!" reads. Inside a document all three members are needed: the second one lacks
// orderId and fails, and so does the two-element array.
const std::vector<Case> pdf_cases = {
    {"{}", ok},
    {"[]", ok},
    {R"({"pdf":"JVBERi0="})", ok},
    {R"({"pdf":null})", "invalid type: null, expected a string"},
    {R"({"missing":null})", "invalid type: null, expected a sequence"},
    {R"({"documents":null})", ok},
    {R"({"documents":[]})", ok},
    {R"({"documents":{}})", "invalid type: map, expected a sequence"},
    {R"({"documents":["x"]})", "invalid type: string \"x\", expected struct PdfDocument"},
    {R"({"documents":[)" + document + R"(,{"name":"FA2","pdf":""}]})", "missing field `orderId`"},
    {R"({"documents":[["FA1",42,"JVBE"]]})", ok},
    {R"({"documents":[["FA1",42]]})", "invalid length 2, expected struct PdfDocument with 3 elements"},
    {R"({"missing":[1,-2]})", "invalid value: integer `-2`, expected u64"},
    {R"(["not base64!"])", ok},
    {R"(["",null,[],[3]])", ok},
    {R"(["",null,[],[3],1])", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct OrderPdf"},
};

// Runs each case through both routes. A single row is read with the generic text_path, while the
// page, lines and PDF tables further down use their own parse_..._body function as the text route.
TEST(OrderRowReading, ConformanceTable) {
  run_cases(order_cases, value_path<OrderRow>(order_row_from_value), text_path<OrderRow>());
}

TEST(OrderStateReading, ConformanceTable) {
  run_cases(state_cases, value_path<OrderState>(order_state_from_value), text_path<OrderState>());
}

TEST(OrdersPageReading, ConformanceTable) {
  run_cases(orders_page_cases, value_path<OrdersPage>(orders_page_from_value), parse_orders_page_body);
}

TEST(OrderLineReading, ConformanceTable) {
  run_cases(line_cases, value_path<OrderLine>(order_line_from_value), text_path<OrderLine>());
  run_cases(lines_cases, value_path<OrderLines>(order_lines_from_value), parse_order_lines_body);
}

TEST(OrderPdfReading, ConformanceTable) {
  run_cases(pdf_cases, value_path<OrderPdf>(order_pdf_from_value), parse_order_pdf_body);
}

// The tables settle only whether a text reads or which error it gives; the values themselves are
// compared here.
TEST(OrdersPageReading, ReadsEveryMemberAndDefaults) {
  OrderRow full{42, "XKBKNABJK", 7, "2024-05-31 23:59:59", 2, "12.50", "Chèque", 3, "Léa", "Martin",
                "lea@example.org", "France", "", 3, true, false, "poste-1"};
  // Expected result for the order written without customerId and lockedBy: the number becomes 0
  // and the optional text is unset, not empty.
  OrderRow bare = full;
  bare.customer_id = 0;
  bare.locked_by.reset();
  const OrderState state{2, "Paiement accepté", "#32CD32", true, false, false, true, false};
  // carriers is written before items on purpose to the reading: object members are matched by
  // name, so their order in the text does not change the result.
  const std::string text = R"({"carriers":[{"id":3,"name":"Colissimo"}],"items":[)" + object(order_fields) + "," +
                           object(without(order_fields, {"customerId", "lockedBy"})) + R"(],"states":)" + states +
                           R"(,"hasMore":true,"nextAfterId":42})";
  expect_both_paths(text, OrdersPage{{full, bare}, 42, true, {state}, {{3, "Colissimo"}}},
                    value_path<OrdersPage>(orders_page_from_value), parse_orders_page_body);
  expect_both_paths(std::string(R"({"items":[]})"), OrdersPage{}, value_path<OrdersPage>(orders_page_from_value),
                    parse_orders_page_body);
  // state already has closed set to false, so leaving the member out must give an equal value.
  expect_both_paths(object(without(state_fields, {"closed"})), state,
                    value_path<OrderState>(order_state_from_value), text_path<OrderState>());
}

// The same line is written once as an object and once as an array, and both must yield the same
// values, hence want twice.
TEST(OrderLineReading, ReadsEveryMember) {
  const OrderLine want{42, 9, 0, "Chaise", "CH-1", "3760000000017", 2, "9.90", "A-3", 5, 12};
  expect_both_paths(R"({"items":[)" + object(line_fields) + "," + array(line_fields) + "]}",
                    OrderLines{{want, want}}, value_path<OrderLines>(order_lines_from_value), parse_order_lines_body);
}

TEST(OrderPdfReading, DefaultsAndDocuments) {
  auto read = value_path<OrderPdf>(order_pdf_from_value);
  expect_both_paths(std::string("{}"), OrderPdf{}, read, parse_order_pdf_body);
  // An empty documents list is held as a present, empty vector. The {} case above leaves it unset,
  // so callers can tell the two apart.
  expect_both_paths(std::string(R"({"documents":[]})"), OrderPdf{"", std::vector<PdfDocument>{}, {}, std::nullopt}, read,
                    parse_order_pdf_body);
  // missing keeps the order of the text, 5 before 4, and is not sorted.
  expect_both_paths(R"({"missing":[5,4],"documents":[)" + document + "]}",
                    OrderPdf{"", std::vector<PdfDocument>{{"FA000001", 42, "JVBERi0="}}, {5, 4}, std::nullopt}, read,
                    parse_order_pdf_body);
  expect_both_paths(std::string(R"(["!!"])"), OrderPdf{"!!", std::nullopt, {}, std::nullopt}, read, parse_order_pdf_body);
  // A period's listing: the orders that have such a document.
  expect_both_paths(std::string(R"({"pdf":"","documents":null,"missing":[],"ids":[3,9]})"),
                    OrderPdf{"", std::nullopt, {}, std::vector<std::uint64_t>{3, 9}}, read, parse_order_pdf_body);
}

// The lists the sales cache keeps as text, read with the reader's positions.
TEST(KeptLists, ReadWithPositions) {
  struct Row {
    std::string text;
    std::string want;  // empty: reads
  };
  // Columns count bytes from 1. In the text without sendEmail the missing field is noticed at the
  // closing brace: one opening bracket plus 113 bytes of object, with é taking two, gives 114. The
  // empty text reports column 0. Changing a value in state_fields shifts the columns 114 and 51.
  const std::vector<Row> states_rows = {
      {"[]", ""},
      {" [" + array(state_fields, 7) + "] ", ""},
      {"[" + object(without(state_fields, {"sendEmail"})) + "]", "missing field `sendEmail` at line 1 column 114"},
      {"[" + array(state_fields, 6) + "]", "invalid length 6, expected struct OrderState with 8 elements at line 1 column 51"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[1]", "invalid type: integer `1`, expected struct OrderState at line 1 column 2"},
  };
  // The column tells where reading stopped. The string "3" ends at byte 10, and the repeated name
  // is refused at 26, the end of the second key, before its value is read. In the positional form
  // the third element begins at 9, and the short [3] is found out at its closing bracket, 4.
  const std::vector<Row> ref_rows = {
      {R"([{"id":3,"name":"Colissimo","delay":"48h"},[4,"DPD"]])", ""},
      {R"([{"id":"3","name":"Colissimo"}])", "invalid type: string \"3\", expected u64 at line 1 column 10"},
      {R"([{"id":3,"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 26"},
      {R"([{"id":3,"name":"a"}] [])", "trailing characters at line 1 column 23"},
      {R"([[3,"a","b"]])", "trailing characters at line 1 column 9"},
      {R"([[3,"a",]])", "trailing comma at line 1 column 9"},
      {R"([[3]])", "invalid length 1, expected struct NamedRef with 2 elements at line 1 column 4"},
  };
  // Generic because the two list readers return different result types. An unexpected success is
  // compared as the word read, which avoids asking for an error that does not exist.
  auto check = [](const Row& r, const auto& got) {
    if (r.want.empty())
      EXPECT_TRUE(got) << r.text << ": " << (got ? "" : got.error().text());
    else
      EXPECT_EQ(got ? std::string("read") : got.error().text(), r.want) << r.text;
  };
  for (const auto& r : states_rows) check(r, order_state_list_from_json(r.text));
  for (const auto& r : ref_rows) check(r, named_ref_list_from_json(r.text));
}

}  // namespace
}  // namespace vrk::records
