/*
 * Checks reading of an id and name record, and of a record holding a list of them, along two
 * paths: one through a parsed JSON value and one straight from the text. Each table row pairs an
 * input with its outcome, either acceptance or the exact refusal, and a further column gives the
 * text path's outcome where it differs. Accepted rows carry no expected record, so the last test
 * compares the contents.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/named_ref.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// 18446744073709551615 is 2^64-1, the largest id that fits. A repeated `id` is refused only on the
// text path, which meets both members. `{}` lacks both members and reports `id`, the first in
// record order. A third array element also differs: the value path counts 3, the text path stops
// at the surplus.
const std::vector<Case> named_ref_cases = {
    {R"({"id":4,"name":"Transporteur"})", ok},
    {R"({"name":"Transporteur","id":4,"logo":{"url":"x"},"more":[1,2]})", ok},
    {R"({"id":4,"name":""})", ok},
    {R"([4,"Transporteur"])", ok},
    {R"(["Transporteur",4])", "invalid type: string \"Transporteur\", expected u64"},
    {R"({"id":4})", "missing field `name`"},
    {R"({"name":"x"})", "missing field `id`"},
    {R"({})", "missing field `id`"},
    {R"({"id":4,"name":null})", "invalid type: null, expected a string"},
    {R"({"id":4,"name":12})", "invalid type: integer `12`, expected a string"},
    {R"({"id":4,"name":false})", "invalid type: boolean `false`, expected a string"},
    {R"({"id":4,"name":[]})", "invalid type: sequence, expected a string"},
    {R"({"id":null,"name":"x"})", "invalid type: null, expected u64"},
    {R"({"id":-4,"name":"x"})", "invalid value: integer `-4`, expected u64"},
    {R"({"id":3.0,"name":"x"})", "invalid type: floating point `3.0`, expected u64"},
    {R"({"id":"4","name":"x"})", "invalid type: string \"4\", expected u64"},
    {R"({"id":18446744073709551615,"name":"x"})", ok},
    {R"({"id":4,"name":"x","id":5})", ok, "duplicate field `id`"},
    // an extra member's string is not checked as UTF-8 on the text path; a member's is
    {"{\"id\":4,\"name\":\"x\",\"junk\":\"\xff\"}", na, ok},
    {"{\"id\":4,\"name\":\"\xff\"}", na, "*"},
    {"[]", "invalid length 0, expected struct NamedRef with 2 elements"},
    {"[4]", "invalid length 1, expected struct NamedRef with 2 elements"},
    {R"([4,"x",true])", "invalid length 3, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct NamedRef"},
    {"4", "invalid type: integer `4`, expected struct NamedRef"},
};

// An outer array is the record in positional form, so its first element must be the list itself:
// `[[]]` is an empty list, while `[{"id":1,"name":"Acme"}]` is refused for having a map there.
const std::vector<Case> items_cases = {
    {R"({"items":[{"id":1,"name":"Acme"},[2,"Bolt"]]})", ok},
    {R"({"items":[]})", ok},
    {R"({"items":null})", "invalid type: null, expected a sequence"},
    {R"({"items":{}})", "invalid type: map, expected a sequence"},
    {R"({"items":"Acme"})", "invalid type: string \"Acme\", expected a sequence"},
    {R"({"items":[{"id":1,"name":"Acme"},{"id":2}]})", "missing field `name`"},
    {R"({"items":[{"id":1,"name":"Acme"},{"id":-2,"name":"B"}]})", "invalid value: integer `-2`, expected u64"},
    {"{}", "missing field `items`"},
    {R"({"manufacturers":[]})", "missing field `items`"},
    {R"([[{"id":1,"name":"Acme"}]])", ok},
    {R"([[]])", ok},
    {R"([{"id":1,"name":"Acme"}])", "invalid type: map, expected a sequence"},
    {"[]", "invalid length 0, expected struct Items with 1 element"},
    {"[[],[]]", "invalid length 2, expected fewer elements in array", "trailing characters"},
    {"null", "invalid type: null, expected struct Items"},
};

TEST(NamedRefReading, ConformanceTable) {
  run_cases(named_ref_cases, value_path<NamedRef>(named_ref_from_value), text_path<NamedRef>());
}

TEST(ItemsReading, ConformanceTable) {
  run_cases(items_cases, value_path<Items>(items_from_value), parse_items_body);
}

TEST(ItemsReading, KeepsOrderAndRepeats) {
  // The same record appears twice, around one in positional form, so sorting or removing repeats
  // would show.
  const std::string text = R"({"items":[{"id":2,"name":"Bolt"},[1,"Acme"],{"id":2,"name":"Bolt"}]})";
  Items want{{{2, "Bolt"}, {1, "Acme"}, {2, "Bolt"}}};
  expect_both_paths(text, want, value_path<Items>(items_from_value), parse_items_body);
}

}  // namespace
}  // namespace vrk::records
