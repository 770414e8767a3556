/*
 * Checks the reading of change records, pages of changes and the operation enumeration, through a
 * parsed JSON value and straight from text. The tables fix the exact refusal messages, with a
 * separate text-path message where the two readers stop at different points. Two further tests
 * compare the values themselves: one that a page keeps its changes in the order sent, one that
 * each accepted spelling of an operation gives the right enumerator.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/change.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// op is inserted as raw JSON, so a caller passes its own quotes, and can also pass a map, a number
// or null in that place.
std::string change_with_op(const std::string& op) {
  return R"({"id":1,"entity":"product","entityId":42,"op":)" + op + "}";
}
// The members around the list are fixed and valid, so a refusal of such a page comes from the
// changes passed in. An empty string gives an empty list.
std::string page_of(const std::string& changes) {
  return R"({"changes":[)" + changes + R"(],"nextCursor":10,"resync":false,"hasMore":false})";
}

// Shared by the plain string and the single-key map, because a wrong name gives the same message
// in both forms.
const std::string unknown_upsert = "unknown variant `Upsert`, expected `upsert` or `delete`";

// An operation is a string or a map with one key whose value is null. For a map with two keys the
// value path refuses the key count first, while the text path goes member by member:
// {"upsert":{},"delete":1} already fails there on the {}. A repeated op passes the value path,
// where the parsed object holds one value per name, but the text path sees both and refuses. With
// several members missing, the message names the first in record order, so {"entity":"product"}
// reports id.
const std::vector<Case> change_cases = {
    {change_with_op(R"("upsert")"), ok},
    {change_with_op(R"("delete")"), ok},
    {change_with_op(R"({"upsert":null})"), ok},
    {change_with_op(R"({"delete":null})"), ok},
    {change_with_op(R"("Upsert")"), unknown_upsert},
    {change_with_op(R"("UPSERT")"), "unknown variant `UPSERT`, expected `upsert` or `delete`"},
    {change_with_op(R"(" upsert")"), "unknown variant ` upsert`, expected `upsert` or `delete`"},
    {change_with_op(R"({"Upsert":null})"), unknown_upsert},
    {change_with_op(R"({"upsert":{}})"), "invalid type: map, expected unit"},
    {change_with_op(R"({"upsert":false})"), "invalid type: boolean `false`, expected unit"},
    {change_with_op(R"({"upsert":1})"), "invalid type: integer `1`, expected unit"},
    {change_with_op(R"({"delete":0})"), "invalid type: integer `0`, expected unit"},
    {change_with_op(R"({"delete":""})"), "invalid type: string \"\", expected unit"},
    {change_with_op(R"({"delete":[]})"), "invalid type: sequence, expected unit"},
    // the odd forms differ between the paths
    {change_with_op(R"({"upsert":null,"delete":null})"), "invalid value: map, expected map with a single key",
     "expected value"},
    {change_with_op(R"({"upsert":{},"delete":1})"), "invalid value: map, expected map with a single key",
     "invalid type: map, expected unit"},
    {change_with_op("{}"), "invalid value: map, expected map with a single key", "expected value"},
    {change_with_op("null"), "invalid type: null, expected string or map", "expected value"},
    {change_with_op("true"), "invalid type: boolean `true`, expected string or map", "expected value"},
    {change_with_op("1"), "invalid type: integer `1`, expected string or map", "expected value"},
    {change_with_op("[]"), "invalid type: sequence, expected string or map", "expected value"},
    // other members
    {R"({"id":1,"entity":"supplier","entityId":42,"op":"upsert"})", ok},
    {R"({"id":1,"entity":null,"entityId":42,"op":"upsert"})", "invalid type: null, expected a string"},
    {R"({"id":1,"entity":"product","entityId":-42,"op":"upsert"})", "invalid value: integer `-42`, expected u64"},
    {R"({"id":1,"entity":"product","op":"upsert"})", "missing field `entityId`"},
    {R"({"entity":"product"})", "missing field `id`"},
    {R"({"id":1,"entity":"product","entityId":42})", "missing field `op`"},
    {R"({"id":1,"entity":"product","entityId":42,"op":"upsert","at":"2024-01-01"})", ok},
    {R"({"id":1,"entity":"product","entityId":42,"op":"upsert","op":"delete"})", ok, "duplicate field `op`"},
    // positional form
    {R"([1,"product",42,"delete"])", ok},
    {R"([1,"product",42,{"delete":null}])", ok},
    {R"([1,"product",42])", "invalid length 3, expected struct Change with 4 elements"},
    {"[]", "invalid length 0, expected struct Change with 4 elements"},
    {R"([1,"product",42,"delete",5])", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct Change"},
};

// All four members are required, and the flags take neither 0 and 1 nor the string "true". When
// several are missing the first in record order is named: {"nextCursor":10} lacks three and
// reports changes. An error inside a change comes out with the same message as for a change read
// alone, without saying which element failed.
const std::vector<Case> change_page_cases = {
    {page_of(""), ok},
    {page_of(change_with_op(R"("upsert")") + "," + R"([2,"order",7,"delete"])"), ok},
    {R"({"changes":[],"nextCursor":10,"hasMore":false})", "missing field `resync`"},
    {R"({"changes":[],"nextCursor":10,"resync":false})", "missing field `hasMore`"},
    {R"({"nextCursor":10})", "missing field `changes`"},
    {"{}", "missing field `changes`"},
    {R"({"changes":[],"resync":false,"hasMore":false})", "missing field `nextCursor`"},
    {R"({"changes":[],"nextCursor":10,"resync":0,"hasMore":false})", "invalid type: integer `0`, expected a boolean"},
    {R"({"changes":[],"nextCursor":10,"resync":1,"hasMore":false})", "invalid type: integer `1`, expected a boolean"},
    {R"({"changes":[],"nextCursor":10,"resync":"true","hasMore":false})",
     "invalid type: string \"true\", expected a boolean"},
    {R"({"changes":[],"nextCursor":10,"resync":false,"hasMore":null})", "invalid type: null, expected a boolean"},
    {R"({"changes":null,"nextCursor":10,"resync":false,"hasMore":false})", "invalid type: null, expected a sequence"},
    {R"({"changes":[],"nextCursor":-1,"resync":false,"hasMore":false})", "invalid value: integer `-1`, expected u64"},
    // one bad op fails the whole page
    {page_of(change_with_op(R"("upsert")") + "," + change_with_op(R"("Delete")")),
     "unknown variant `Delete`, expected `upsert` or `delete`"},
    {page_of(change_with_op(R"("upsert")") + "," + change_with_op("null")),
     "invalid type: null, expected string or map", "expected value"},
    {R"([[],10,true,false])", ok},
    {R"([[],10,true])", "invalid length 3, expected struct ChangesPage with 4 elements"},
    {R"([[],10,true,false,1])", "invalid length 5, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct ChangesPage"},
    {"[]", "invalid length 0, expected struct ChangesPage with 4 elements"},
};

TEST(ChangeReading, ConformanceTable) {
  run_cases(change_cases, value_path<Change>(change_from_value), text_path<Change>());
}

TEST(ChangesPageReading, ConformanceTable) {
  // The page has its own body parser as text reader, while a single change, which is read here
  // only as a part of something, goes through the generic text path.
  run_cases(change_page_cases, value_path<ChangesPage>(changes_page_from_value), parse_changes_page_body);
}

TEST(ChangesPageReading, KeepsChangesAsSent) {
  // Not sorted, not folded; a cursor below the one asked from reads unchanged.
  const std::string text = R"({"changes":[[9,"product",4,"delete"],{"op":{"upsert":null},"entityId":4,"entity":"product","id":3},)"
                           R"([5,"newkind",1,"upsert"]],"nextCursor":2,"resync":true,"hasMore":true})";
  // The ids 9, 3, 5 and the two changes for product 4 must all survive in this order. The second
  // change is written with its members reversed and its operation as a map, and the unknown entity
  // "newkind" is kept as plain text.
  ChangesPage want{.changes = {{9, "product", 4, ChangeOp::remove},
                               {3, "product", 4, ChangeOp::upsert},
                               {5, "newkind", 1, ChangeOp::upsert}},
                   .next_cursor = 2,
                   .resync = true,
                   .has_more = true};
  expect_both_paths(text, want, value_path<ChangesPage>(changes_page_from_value), parse_changes_page_body);
}

TEST(ChangeOpReading, FourFormsOnly) {
  // The enumeration is read on its own here, without a record around it, so a wrong mapping from
  // text to enumerator shows directly; "delete" maps to ChangeOp::remove, and "remove" itself is
  // not an accepted spelling.
  auto read = value_path<ChangeOp>(change_op_from_value);
  EXPECT_EQ(read(R"("upsert")"), ChangeOp::upsert);
  EXPECT_EQ(read(R"("delete")"), ChangeOp::remove);
  EXPECT_EQ(read(R"({"upsert":null})"), ChangeOp::upsert);
  EXPECT_EQ(read(R"({"delete":null})"), ChangeOp::remove);
  const std::vector<Case> cases = {
      {R"("remove")", "unknown variant `remove`, expected `upsert` or `delete`"},
      {R"({"a":null,"b":null})", "invalid value: map, expected map with a single key"},
      {"0", "invalid type: integer `0`, expected string or map"},
  };
  // No text reader is given: these messages are the value path's wording, and the table of changes
  // shows that the text path answers a bare number with "expected value" instead.
  run_cases(cases, read, nullptr);
}

}  // namespace
}  // namespace vrk::records
