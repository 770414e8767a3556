/*
 * Checks the reading of an accounting period and of the documents, rate lines and payments nested
 * in it. Sample records are kept as ordered lists of names and raw JSON, from which small helpers
 * derive variants with a member changed, dropped or added, as an object or as an array. The tables
 * run each variant through the value reader and the text reader; the later tests compare whole
 * records, including lists long enough to grow while being read.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/accounting.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Also used as the single line inside document_fields, so a change here alters the document cases
// too.
const std::string rate_line = R"({"rate":"20.000","base":"100.00","tax":"20.00"})";
// The values are raw JSON, so a string carries its own quotes. The order has to follow the member
// order of Document, because the array form drops the names and leaves position alone to tell the
// members apart.
const Fields document_fields = {
    {"id", "5"},
    {"number", R"("FA000005")"},
    {"sequence", "5"},
    {"date", R"("2024-05-02 10:00:00")"},
    {"orderId", "42"},
    {"orderReference", R"("XKBKNABJK")"},
    {"customerId", "7"},
    {"customerName", R"("Léa Martin")"},
    {"vatNumber", R"("")"},
    {"country", R"("FR")"},
    {"payment", R"("Chèque")"},
    {"totalTaxExcl", R"("100.00")"},
    {"totalTaxIncl", R"("120.00")"},
    {"shippingTaxExcl", R"("5.00")"},
    {"shippingTaxIncl", R"("6.00")"},
    {"wrappingTaxExcl", R"("0.00")"},
    {"wrappingTaxIncl", R"("0.00")"},
    {"discountTaxExcl", R"("1.00")"},
    {"discountTaxIncl", R"("1.20")"},
    {"lines", "[" + rate_line + "]"}};
// Same conventions as document_fields: raw values, in the member order of Payment.
const Fields payment_fields = {{"date", R"("2024-05-02 10:00:00")"}, {"amount", R"("120.00")"},
                               {"method", R"("Carte")"},            {"orderReference", R"("XKBKNABJK")"},
                               {"transactionId", R"("T-1")"},       {"customerId", "7"},
                               {"customerName", R"("Léa Martin")"}};

// Gives a valid document with one member changed, so a refusal can come from that member alone. A
// name that isn't in the list is added, which is how the unknown "note" gets in.
std::string doc(const std::string& name, const std::string& raw) { return object(with(document_fields, name, raw)); }
std::string pay(const std::string& name, const std::string& raw) { return object(with(payment_fields, name, raw)); }

// Array lengths look odd where optional members are skipped. With 2 elements, position 2
// (sequence) takes its default and position 3 (date) is the first required one missing, so the
// message says 3. With 10, payment is skipped and totalTaxExcl gives 11; with 15, the four
// wrapping and discount amounts are skipped and lines gives 19. Amounts are plain strings, so
// "cent" and "" are read. When several required members are absent, the first in member order is
// named. Only sequence may be null.
const std::vector<Case> document_cases = {
    {object(document_fields), ok},
    {object(without(document_fields, {"sequence", "payment", "wrappingTaxExcl", "wrappingTaxIncl", "discountTaxExcl",
                                      "discountTaxIncl"})),
     ok},
    {doc("sequence", "null"), ok},
    {doc("sequence", R"("5")"), "invalid type: string \"5\", expected u64"},
    {doc("vatNumber", "null"), "invalid type: null, expected a string"},
    {doc("country", "null"), "invalid type: null, expected a string"},
    {doc("payment", "null"), "invalid type: null, expected a string"},
    {doc("wrappingTaxExcl", "null"), "invalid type: null, expected a string"},
    {doc("totalTaxExcl", "100"), "invalid type: integer `100`, expected a string"},
    {doc("totalTaxExcl", R"("cent")"), ok},
    {doc("totalTaxExcl", R"("")"), ok},
    {object(without(document_fields, {"lines"})), "missing field `lines`"},
    {doc("lines", "[]"), ok},
    {doc("lines", "null"), "invalid type: null, expected a sequence"},
    {doc("lines", "[7]"), "invalid type: integer `7`, expected struct RateLine"},
    {object(without(document_fields, {"date", "lines"})), "missing field `date`"},
    {doc("orderId", "-4"), "invalid value: integer `-4`, expected u64"},
    {doc("note", R"({"x":[]})"), ok},
    {array(document_fields), ok},
    {"[]", "invalid length 0, expected struct Document with 20 elements"},
    {array(document_fields, 1), "invalid length 1, expected struct Document with 20 elements"},
    {array(document_fields, 2), "invalid length 3, expected struct Document with 20 elements"},
    {array(document_fields, 10), "invalid length 11, expected struct Document with 20 elements"},
    {array(document_fields, 15), "invalid length 19, expected struct Document with 20 elements"},
    {array(document_fields, 19), "invalid length 19, expected struct Document with 20 elements"},
    {array(with(document_fields, "x", "0")), "invalid length 21, expected fewer elements in array",
     "trailing characters"},
    {"null", "invalid type: null, expected struct Document"},
};

// All three members are required, and an unknown label is ignored in an object. In an array a
// fourth element is an error, worded differently by each reader.
const std::vector<Case> rate_line_cases = {
    {rate_line, ok},
    {R"({"rate":20,"base":"100.00","tax":"20.00"})", "invalid type: integer `20`, expected a string"},
    {R"({"rate":"20","base":"100.00"})", "missing field `tax`"},
    {R"(["20","100","20"])", ok},
    {R"(["20","100"])", "invalid length 2, expected struct RateLine with 3 elements"},
    {R"(["20","100","20","x"])", "invalid length 4, expected fewer elements in array", "trailing characters"},
    {R"({"rate":"20","base":"100.00","tax":"20.00","label":"TVA"})", ok},
};

// An empty transactionId is a valid value but null is not. With both method and customerName
// absent, method is reported because it comes first. A customerId of 7.5 is refused and not
// rounded.
const std::vector<Case> payment_cases = {
    {object(payment_fields), ok},
    {pay("amount", "120.0"), "invalid type: floating point `120.0`, expected a string"},
    {pay("amount", R"("+120.50")"), ok},
    {pay("transactionId", R"("")"), ok},
    {pay("transactionId", "null"), "invalid type: null, expected a string"},
    {object(without(payment_fields, {"method", "customerName"})), "missing field `method`"},
    {pay("customerId", "7.5"), "invalid type: floating point `7.5`, expected u64"},
    {array(payment_fields), ok},
    {array(payment_fields, 6), "invalid length 6, expected struct Payment with 7 elements"},
    {array(with(payment_fields, "x", R"("")")), "invalid length 8, expected fewer elements in array",
     "trailing characters"},
    {"\"x\"", "invalid type: string \"x\", expected struct Payment"},
};

// None of the three lists may be left out or be null, though each may be empty. Errors from nested
// records come through unchanged: the second invoice lacks its number and the whole period is
// refused with that message.
const std::vector<Case> period_cases = {
    {R"({"shopCountry":"FR","invoices":[],"slips":[],"payments":[]})", ok},
    {R"({"shopCountry":"FR","invoices":[],"slips":[]})", "missing field `payments`"},
    {R"({"shopCountry":"FR","invoices":null,"slips":[],"payments":[]})", "invalid type: null, expected a sequence"},
    {R"({"shopCountry":"FR","invoices":[],"slips":{},"payments":[]})", "invalid type: map, expected a sequence"},
    {R"({"shopCountry":"FR","invoices":[],"slips":[],"payments":[1]})",
     "invalid type: integer `1`, expected struct Payment"},
    {R"({"shopCountry":"FR","invoices":[)" + object(document_fields) + "," +
         object(without(document_fields, {"number"})) + R"(],"slips":[],"payments":[)" + object(payment_fields) + "]}",
     "missing field `number`"},
    {R"({"shopCountry":"FR","invoices":[],"slips":[null],"payments":[]})",
     "invalid type: null, expected struct Document"},
    {R"(["FR",[],[],[]])", ok},
    {R"(["FR",[],[]])", "invalid length 3, expected struct PeriodData with 4 elements"},
    {R"(["FR",[],[],[],[]])", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct PeriodData"},
};

// Rate lines are checked next to documents because they occur inside their "lines" member.
TEST(DocumentReading, ConformanceTable) {
  run_cases(document_cases, value_path<Document>(document_from_value), text_path<Document>());
  run_cases(rate_line_cases, value_path<RateLine>(rate_line_from_value), text_path<RateLine>());
}

TEST(PaymentReading, ConformanceTable) {
  run_cases(payment_cases, value_path<Payment>(payment_from_value), text_path<Payment>());
}

TEST(PeriodDataReading, ConformanceTable) {
  run_cases(period_cases, value_path<PeriodData>(period_data_from_value), text_path<PeriodData>());
}

TEST(PeriodDataReading, ReadsEveryMemberAndDefaults) {
  // The values are given by position, so they have to follow the declaration order of Document; a
  // member inserted there shifts the ones after it.
  Document full{5,       "FA000005", 5,        "2024-05-02 10:00:00", 42,     "XKBKNABJK", 7,
                "Léa Martin", "",     "FR",     "Chèque",              "100.00", "120.00",   "5.00",
                "6.00",  "0.00",     "0.00",   "1.00",                "1.20",   {{"20.000", "100.00", "20.00"}}};
  Document bare = full;
  // An absent sequence is read as no value, which differs from a sequence of 0.
  bare.sequence.reset();
  bare.payment.clear();
  // Absent amounts are read as the text "0", not as an empty string and not as the "0.00" that the
  // sample carries.
  bare.wrapping_tax_excl = bare.wrapping_tax_incl = bare.discount_tax_excl = bare.discount_tax_incl = "0";
  const Payment payment{"2024-05-02 10:00:00", "120.00", "Carte", "XKBKNABJK", "T-1", 7, "Léa Martin"};
  // Mixes the two forms within one period: object invoices, an array slip, and one payment of each
  // form. The form of one element must not affect how the next is read.
  const std::string text =
      R"({"shopCountry":"FR","invoices":[)" + object(document_fields) + "," +
      object(without(document_fields, {"sequence", "payment", "wrappingTaxExcl", "wrappingTaxIncl", "discountTaxExcl",
                                       "discountTaxIncl"})) +
      R"(],"slips":[)" + array(document_fields) + R"(],"payments":[)" + object(payment_fields) + "," +
      array(payment_fields) + "]}";
  expect_both_paths(text, PeriodData{"FR", {full, bare}, {full}, {payment, payment}},
                    value_path<PeriodData>(period_data_from_value), text_path<PeriodData>());
}

// Long lists of documents make room for the rest as they are read: every document read, in its
// place, whatever the count around the sample that decides the room, with a long or short list
// after it, in the object and the array form, and a list that stops with an error still refused.
TEST(PeriodDataReading, LongListsOfDocumentsAreReadWhole) {
  // Builds n documents that differ from each other, so one that is lost, repeated or out of place
  // makes the comparison fail.
  const auto numbered = [](std::size_t n, std::string_view prefix) {
    std::vector<Document> out;
    for (std::size_t i = 1; i <= n; ++i) {
      Document d;
      d.id = i;
      d.number = std::string(prefix) + std::to_string(i);
      // The day runs from 10 to 28, so it keeps two digits and exists in any month.
      d.date = "2024-05-" + std::to_string(10 + i % 19) + " 10:00:00";
      // Every third name has a length of its own to vary the size of the documents: document 3 has
      // 3 letters, document 198 has 198, and document 600 has an empty name.
      d.customer_name = i % 3 ? "Léa Martin" : std::string(i % 200, 'x');
      d.total_tax_incl = std::to_string(i) + ".20";
      d.lines = {{"20.000", std::to_string(i) + ".00", "0.20"}};
      out.push_back(std::move(d));
    }
    return out;
  };
  // The counts fall just below, at and just above 64, then far beyond it, and the long list comes
  // first in one pair and second in another. The last pair puts an empty list before a short one.
  const std::pair<std::size_t, std::size_t> counts[] = {{63, 0}, {64, 64}, {65, 2000}, {3000, 65}, {0, 1}};
  for (const auto& [invoices, slips] : counts) {
    SCOPED_TRACE(std::to_string(invoices) + " + " + std::to_string(slips));
    const PeriodData period{"FR", numbered(invoices, "FA"), numbered(slips, "AV"), {}};
    // Only the outer period is in array form; its lists hold documents written as objects. The
    // closing [] is the empty list of payments.
    const std::string as_array = "[\"FR\"," + vrk::base::write_json(period.invoices) + "," +
                                 vrk::base::write_json(period.slips) + ",[]]";
    for (const std::string& text : {vrk::base::write_json(period), as_array}) {
      expect_both_paths(text, period, value_path<PeriodData>(period_data_from_value),
                        text_path<PeriodData>());
    }
  }
  std::string broken = vrk::base::write_json(PeriodData{"FR", numbered(100, "FA"), {}, {}});
  // rfind reaches the last occurrence, so the first 99 documents are good and the hundredth is the
  // broken one. The 8 characters replaced are the name with both its quotes, which leaves an
  // unknown member in place of a required one.
  broken.replace(broken.rfind("\"number\""), 8, "\"nombre\"");
  // The text reader adds a position to its message, so only the first 22 characters, the length of
  // "missing field `number`", are compared.
  EXPECT_EQ(parse_period_data_body(broken).error().text().substr(0, 22), "missing field `number`");
}

}  // namespace
}  // namespace vrk::records
