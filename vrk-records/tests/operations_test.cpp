/*
 * Checks how JSON arguments become operation records, and how those records are written or printed
 * again. The table tests hand their rows to one shared checker, which parses the input, runs the
 * record's reader and compares either the rendered record or the exact refusal. The other tests
 * cover what such a table does not: reading back written text, escaping in the printed form of a
 * field operation, writers that add only a body to an object the caller has opened, and reading a
 * record straight from body text, where a refusal also carries a position. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/draft.hpp"
#include "vrk/records/field_ops.hpp"
#include "vrk/records/group_edit.hpp"
#include "vrk/records/price_op.hpp"
#include "vrk/records/promo_ops.hpp"

using namespace vrk::records;
using vrk::base::Json;

namespace {

// One row: the argument as JSON text, and either the refusal or, for a record read, the
// text it is written back as (so every member read is checked).
struct Row {
  // Borrowed, not copied: the text must outlive the row. String literals do, and so does the named
  // string behind `page_default.c_str()` in the PromoOp table.
  const char* input;
  // Nothing marks which kind of row this is. The reader's own result decides what the text is
  // compared with, so a row meant as a refusal still fails if the input is accepted, because the
  // rendered record won't match the error text.
  std::string expected;
};

// Runs the rows one by one through parse, read and render. Callers spell out T because it can't be
// deduced from a lambda or a function name passed as a `std::function`. The render function has to
// show each member that matters, since a member it leaves out is never compared.
template <class T>
void check_table(const char* what, const std::vector<Row>& rows,
                 const std::function<vrk::base::Result<T>(const Json&)>& read,
                 const std::function<std::string(const T&)>& render) {
  for (const auto& row : rows) {
    // The rows share the same assertion lines, so without the table name and input in the trace a
    // failure wouldn't say which row it came from.
    SCOPED_TRACE(std::string(what) + " " + row.input);
    const auto value = vrk::base::parse_json_value_body(row.input);
    // A refusal row must still be well-formed JSON, as the refusal has to come from the record
    // reader and not from the parser. A failure here leaves the function, so the rows after it are
    // not run.
    ASSERT_TRUE(value.has_value());
    const auto got = read(*value);
    if (got) {
      EXPECT_EQ(render(*got), row.expected);
    } else {
      // The kind is checked apart from the text, so a refusal with the right words but another
      // error kind still fails.
      EXPECT_EQ(got.error().kind(), vrk::base::AppError::Kind::Validation);
      EXPECT_EQ(got.error().text(), row.expected);
    }
  }
}

}  // namespace

TEST(OperationRecords, PriceOp) {
  // Shared ending of the refusals for a decimal of the wrong type. `value` also uses it for text
  // that is no decimal, such as "10,5", while bad text in `marginFloor` gives the shorter "Invalid
  // decimal" messages instead.
  const std::string decimal = ", expected a Decimal type representing a fixed-point number";
  // A `marginFloor` that is null, empty or absent is written back as null. Decimals are normalised
  // on reading, so "1e1" comes back as "10", while "10.50" keeps its last zero. An enum may also
  // be a map with one key and a null, as in `{"set":null}`. In positional form only the last
  // element may be left out: four elements are read, while three are refused with a message that
  // still counts all 5. Unknown members such as `page` are ignored.
  check_table<PriceOp>(
      "PriceOp",
      {
          {R"({"change":"percent","value":"10","base":"ht","rounding":"x90","marginFloor":"25"})",
           R"({"change":"percent","value":"10","base":"ht","rounding":"x90","marginFloor":"25"})"},
          {R"({"change":"set","value":"10.50","base":"ttc","rounding":"cent","marginFloor":null})",
           R"({"change":"set","value":"10.50","base":"ttc","rounding":"cent","marginFloor":null})"},
          {R"({"change":"amount","value":"-1","base":"ht","rounding":"x99","marginFloor":""})",
           R"({"change":"amount","value":"-1","base":"ht","rounding":"x99","marginFloor":null})"},
          {R"({"change":"amount","value":"-1","base":"ht","rounding":"x99","page":[1]})",
           R"({"change":"amount","value":"-1","base":"ht","rounding":"x99","marginFloor":null})"},
          {R"({"change":"percent","value":"1e1","base":"ht","rounding":"cent"})",
           R"({"change":"percent","value":"10","base":"ht","rounding":"cent","marginFloor":null})"},
          {R"({"change":{"set":null},"value":"1","base":"ht","rounding":"cent"})",
           R"({"change":"set","value":"1","base":"ht","rounding":"cent","marginFloor":null})"},
          {R"(["percent","10","ht","cent"])",
           R"({"change":"percent","value":"10","base":"ht","rounding":"cent","marginFloor":null})"},
          {R"(["percent","10","ht","cent","5.5"])",
           R"({"change":"percent","value":"10","base":"ht","rounding":"cent","marginFloor":"5.5"})"},
          {R"({"change":"percent","value":10,"base":"ht","rounding":"cent"})", "invalid type: integer `10`" + decimal},
          {R"({"change":"percent","value":"10,5","base":"ht","rounding":"cent"})",
           "invalid value: string \"10,5\"" + decimal},
          {R"({"change":"percent","value":"1","base":"ht","rounding":"cent","marginFloor":25})",
           "invalid type: integer `25`" + decimal},
          {R"({"change":"percent","value":"1","base":"ht","rounding":"cent","marginFloor":"2 5"})",
           "Invalid decimal: unknown character"},
          {R"({"change":"percent","value":"1","base":"ht","rounding":"cent","marginFloor":"1.2.3"})",
           "Invalid decimal: two decimal points"},
          {R"({"change":"percent","value":"10","base":"ht","rounding":null})",
           "invalid type: null, expected string or map"},
          {R"({"change":"percent","value":"10","base":"ht"})", "missing field `rounding`"},
          {R"({"rounding":"cent"})", "missing field `change`"},
          {R"({"change":"percent","value":"10","base":"HT","rounding":"cent"})",
           "unknown variant `HT`, expected `ht` or `ttc`"},
          {R"({"change":"pct","value":"10","base":"ht","rounding":"cent"})",
           "unknown variant `pct`, expected one of `percent`, `amount`, `set`"},
          {R"(["percent","10","ht"])", "invalid length 3, expected struct PriceOp with 5 elements"},
          {R"(["percent","10","ht","cent",null,1])", "invalid length 6, expected fewer elements in array"},
          {R"("percent")", "invalid type: string \"percent\", expected struct PriceOp"},
      },
      price_op_arg, price_op_to_json);
}

// The argument is a list, so a lone object is refused even before its members matter. Each element
// may be an object or a positional array, and the two forms can be mixed in one list. `value`
// stays plain text at this stage: "9,90" keeps its comma and is not turned into a number.
TEST(OperationRecords, CellEdits) {
  check_table<std::vector<CellEdit>>(
      "CellEdit",
      {
          {R"([{"id":12,"column":"price","value":"9,90"},[3,"active","0"]])",
           R"([{"id":12,"column":"price","value":"9,90"},{"id":3,"column":"active","value":"0"}])"},
          {R"([])", "[]"},
          {R"([{"id":12,"column":"price"}])", "missing field `value`"},
          {R"([{"id":"12","column":"price","value":"1"}])", "invalid type: string \"12\", expected u64"},
          {R"([[12,"price"]])", "invalid length 2, expected struct CellEdit with 3 elements"},
          {R"(["x"])", "invalid type: string \"x\", expected struct CellEdit"},
          {R"({"id":12})", "invalid type: map, expected a sequence"},
      },
      cell_edits_arg, [](const std::vector<CellEdit>& v) { return vrk::base::write_json(v); });
}

// The reader checks types, not whether the members agree. A default category of 7 beside an empty
// list is accepted, and the repeated 2 in `[2,2]` is kept. Only `defaultCategory` may be absent,
// in object form or at the end of the array. A negative id is an invalid value, whereas 3.0 is an
// invalid type even though it is whole.
TEST(OperationRecords, CategoryOp) {
  check_table<CategoryOp>(
      "CategoryOp",
      {
          {R"({"mode":"add","categories":[3,7]})", R"({"mode":"add","categories":[3,7],"defaultCategory":null})"},
          {R"({"mode":"replace","categories":[],"defaultCategory":7})",
           R"({"mode":"replace","categories":[],"defaultCategory":7})"},
          {R"(["remove",[2,2]])", R"({"mode":"remove","categories":[2,2],"defaultCategory":null})"},
          {R"({"mode":"add","categories":[3],"defaultCategory":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"mode":"add","categories":[3.0]})", "invalid type: floating point `3.0`, expected u64"},
          {R"({"mode":"add"})", "missing field `categories`"},
          {R"(["add"])", "invalid length 1, expected struct CategoryOp with 3 elements"},
          {R"({"mode":"all","categories":[]})", "unknown variant `all`, expected one of `add`, `remove`, `replace`"},
          {R"(3)", "invalid type: integer `3`, expected struct CategoryOp"},
      },
      category_op_arg, category_op_to_json);
}

TEST(OperationRecords, TextOp) {
  // Rows giving just the mode, fields and languages show the defaults: no templates, empty search
  // and replacement, both flags false. Absent and null are not the same here, so a null `search`
  // or `caseSensitive` is refused. A template is a pair, and one element or three are refused with
  // different messages. A field name given as a map needs exactly one key whose value is null: two
  // keys fail on the map, and a 1 in place of the null fails as not being a unit.
  check_table<TextOp>(
      "TextOp",
      {
          {R"({"mode":"replace","fields":["name"],"langs":[1]})",
           R"({"mode":"replace","fields":["name"],"langs":[1],"templates":[],"search":"","replace":"","caseSensitive":false,"skipEmptyVariable":false})"},
          {R"({"mode":"template","fields":["name",{"linkRewrite":null}],"langs":[1,1],"templates":[["name","{name} !"]],"caseSensitive":true})",
           R"({"mode":"template","fields":["name","linkRewrite"],"langs":[1,1],"templates":[["name","{name} !"]],"search":"","replace":"","caseSensitive":true,"skipEmptyVariable":false})"},
          {R"({"mode":"template","fields":["name"],"langs":[1],"skipEmptyVariable":true})",
           R"({"mode":"template","fields":["name"],"langs":[1],"templates":[],"search":"","replace":"","caseSensitive":false,"skipEmptyVariable":true})"},
          {R"(["template",["metaTitle"],[2]])",
           R"({"mode":"template","fields":["metaTitle"],"langs":[2],"templates":[],"search":"","replace":"","caseSensitive":false,"skipEmptyVariable":false})"},
          {R"({"mode":"replace","fields":["name"],"langs":[1],"search":null})", "invalid type: null, expected a string"},
          {R"({"mode":"replace","fields":["name"],"langs":[1],"caseSensitive":null})",
           "invalid type: null, expected a boolean"},
          {R"({"mode":"template","fields":["name"],"langs":[1],"templates":[["name","a","b"]]})",
           "invalid length 3, expected fewer elements in array"},
          {R"({"mode":"template","fields":["name"],"langs":[1],"templates":[["name"]]})",
           "invalid length 1, expected a tuple of size 2"},
          {R"({"mode":"template","fields":["name"],"langs":[1],"templates":[{"name":"x"}]})",
           "invalid type: map, expected a tuple of size 2"},
          {R"({"mode":"template","fields":["description"],"langs":[1]})",
           "unknown variant `description`, expected one of `name`, `descriptionShort`, `metaTitle`, `metaDescription`, `linkRewrite`"},
          {R"({"mode":"template","fields":[{"name":null,"metaTitle":null}],"langs":[1]})",
           "invalid value: map, expected map with a single key"},
          {R"({"mode":"template","fields":[{"name":1}],"langs":[1]})", "invalid type: integer `1`, expected unit"},
          {R"({"mode":"template","fields":["name"]})", "missing field `langs`"},
          {R"(["template",["name"]])", "invalid length 2, expected struct TextOp with 8 elements"},
      },
      text_op_arg, text_op_to_json);
}

TEST(OperationRecords, PromoOp) {
  // Serves as both input and expected output of the first row. That works because it already has
  // each member, in the order the writer uses.
  const std::string page_default =
      R"({"campaign":"","kind":"percent","value":"20","from":"2024-06-01","to":"","groupId":0,"countryId":0,"fromQuantity":1,"rounding":null,"floorAtCost":true})";
  // The reported length can be larger than the input. For `["a","percent","20"]` the positions 3
  // to 6, from `from` to `countryId`, take their defaults, so the first one that can't be filled
  // is `fromQuantity` at position 7, giving "invalid length 7" for three elements. Dates default
  // to empty text, ids to 0 and `rounding` to null, but a null `from` is refused. A `fromQuantity`
  // of 0 is kept as it is, not raised to 1.
  check_table<PromoOp>(
      "PromoOp",
      {
          {page_default.c_str(), page_default},
          {R"({"campaign":"Noël","kind":"amount","value":"12.50","fromQuantity":0,"floorAtCost":false})",
           R"({"campaign":"Noël","kind":"amount","value":"12.50","from":"","to":"","groupId":0,"countryId":0,"fromQuantity":0,"rounding":null,"floorAtCost":false})"},
          {R"({"campaign":"a","kind":"percent","value":"2e1","fromQuantity":1,"rounding":"x99","floorAtCost":true})",
           R"({"campaign":"a","kind":"percent","value":"20","from":"","to":"","groupId":0,"countryId":0,"fromQuantity":1,"rounding":"x99","floorAtCost":true})"},
          {R"(["a","amount","-3","","",4,5,6,{"cent":null},false])",
           R"({"campaign":"a","kind":"amount","value":"-3","from":"","to":"","groupId":4,"countryId":5,"fromQuantity":6,"rounding":"cent","floorAtCost":false})"},
          {R"({"campaign":"a","kind":"percent","value":20,"fromQuantity":1,"floorAtCost":true})",
           "invalid type: integer `20`, expected a Decimal type representing a fixed-point number"},
          {R"({"campaign":"a","kind":"percent","value":"20,5","fromQuantity":1,"floorAtCost":true})",
           "invalid value: string \"20,5\", expected a Decimal type representing a fixed-point number"},
          {R"({"campaign":"a","kind":"percent","value":"1","from":null,"fromQuantity":1,"floorAtCost":true})",
           "invalid type: null, expected a string"},
          {R"({"campaign":"a","kind":"Percent","value":"1","fromQuantity":1,"floorAtCost":true})",
           "unknown variant `Percent`, expected `percent` or `amount`"},
          {R"({"campaign":"a","kind":"percent","value":"1","groupId":-1,"fromQuantity":1,"floorAtCost":true})",
           "invalid value: integer `-1`, expected u64"},
          {R"({"campaign":"a","kind":"percent","value":"1","fromQuantity":1.5,"floorAtCost":true})",
           "invalid type: floating point `1.5`, expected u64"},
          {R"({"campaign":"a","kind":"percent","value":"1","fromQuantity":1,"rounding":"x95","floorAtCost":true})",
           "unknown variant `x95`, expected one of `cent`, `x90`, `x99`"},
          {R"({"campaign":"a","kind":"percent","value":"1","fromQuantity":1,"rounding":5,"floorAtCost":true})",
           "invalid type: integer `5`, expected string or map"},
          {R"({"campaign":"a","kind":"percent","value":"1","fromQuantity":1,"floorAtCost":"true"})",
           "invalid type: string \"true\", expected a boolean"},
          {R"({"campaign":"a","kind":"percent","value":"1","fromQuantity":1})", "missing field `floorAtCost`"},
          {R"({"value":"1","fromQuantity":1,"floorAtCost":true})", "missing field `campaign`"},
          {R"(["a","percent","20"])", "invalid length 7, expected struct PromoOp with 10 elements"},
          {R"(["a","percent","20","","",0,0,1,null,true,1])", "invalid length 11, expected fewer elements in array"},
          {R"("a")", "invalid type: string \"a\", expected struct PromoOp"},
          {R"(null)", "invalid type: null, expected struct PromoOp"},
      },
      promo_op_from_value, promo_params_to_json);
}

TEST(OperationRecords, PromoOpRoundTrip) {
  // The text is compared character for character, so it must list the members in the writer's
  // order and spell them as the writer does. It combines escaped quotes, a small negative decimal
  // that must not turn into an exponent, and the largest unsigned 64-bit id, which would lose
  // digits if it passed through a double.
  for (const char* text :
       {R"({"campaign":"x \"y\"","kind":"amount","value":"-0.000001","from":"2024-01-01","to":"2024-01-31","groupId":18446744073709551615,"countryId":8,"fromQuantity":3,"rounding":"x90","floorAtCost":false})"}) {
    const auto first = promo_op_from_value(*vrk::base::parse_json_value_body(text));
    // Asserted rather than expected, because the next step dereferences the result.
    ASSERT_TRUE(first.has_value());
    const std::string written = promo_params_to_json(*first);
    EXPECT_EQ(written, text);
    const auto again = promo_op_from_value(*vrk::base::parse_json_value_body(written));
    ASSERT_TRUE(again.has_value());
    // Reading the written text and writing it once more must change nothing, so a record can be
    // stored and loaded repeatedly without drifting.
    EXPECT_EQ(promo_params_to_json(*again), written);
  }
}

TEST(OperationRecords, NewSpecificPrice) {
  // The values are given by position, so they depend on the order of the struct's members. The
  // numbers 0, 8 and 1 differ from each other, so a swap of group, country and quantity would show
  // in the output.
  const NewSpecificPrice p{"k-12", "Soldes", "0.200000", "percentage", true, "2024-06-01 00:00:00", "", 0, 8, 1};
  // This record is only written here, not read. The reduction is passed through as text and keeps
  // its trailing zeros, and an empty end date is written as empty text rather than null or left
  // out.
  EXPECT_EQ(specific_price_to_json(p),
            R"({"clientKey":"k-12","campaign":"Soldes","reduction":"0.200000","reductionType":"percentage","reductionTax":true,"from":"2024-06-01 00:00:00","to":"","groupId":0,"countryId":8,"fromQuantity":1})");
}

TEST(OperationRecords, Drafts) {
  // `finalTtc` is an extra member: it is accepted but not written back. `priceImpact` must be
  // text, so the number 1.5 is refused. `quantity` is signed, which allows -3, and
  // 9223372036854775808 is one past the largest i64. Without `label` and `ean13`, the refusal
  // names `label`, the earlier of the two. The row with a null `label` and a "yes" for `default`
  // reports only the boolean, so it doesn't show how a null label is treated. None of the 7
  // positions may be left out.
  check_table<std::vector<Draft>>(
      "Draft",
      {
          {R"([{"attributeIds":[1,2],"label":"Taille M","reference":"R","ean13":"","priceImpact":"1.5","quantity":-3,"default":true,"finalTtc":"9"}])",
           R"([{"attributeIds":[1,2],"label":"Taille M","reference":"R","ean13":"","priceImpact":"1.5","quantity":-3,"default":true}])"},
          {R"([[[4,5],"L","R","123","0",7,false]])",
           R"([{"attributeIds":[4,5],"label":"L","reference":"R","ean13":"123","priceImpact":"0","quantity":7,"default":false}])"},
          {R"([])", "[]"},
          {R"([{"attributeIds":[],"label":"","reference":"","ean13":"","priceImpact":1.5,"quantity":0,"default":false}])",
           "invalid type: floating point `1.5`, expected a string"},
          {R"([{"attributeIds":[],"label":"","reference":"","ean13":"","priceImpact":"","quantity":2.0,"default":false}])",
           "invalid type: floating point `2.0`, expected i64"},
          {R"([{"attributeIds":[],"label":"","reference":"","ean13":"","priceImpact":"","quantity":"3","default":false}])",
           "invalid type: string \"3\", expected i64"},
          {R"([{"attributeIds":[],"label":"","reference":"","ean13":"","priceImpact":"","quantity":9223372036854775808,"default":false}])",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"([{"attributeIds":[-1],"label":"","reference":"","ean13":"","priceImpact":"","quantity":0,"default":false}])",
           "invalid value: integer `-1`, expected u64"},
          {R"([{"attributeIds":[],"reference":"","priceImpact":"","quantity":0,"default":false}])", "missing field `label`"},
          {R"([{"attributeIds":[],"label":null,"reference":"","ean13":"","priceImpact":"","quantity":0,"default":"yes"}])",
           "invalid type: string \"yes\", expected a boolean"},
          {R"([[[1],"a","b","c","d",1]])", "invalid length 6, expected struct Draft with 7 elements"},
          {R"([[[1],"a","b","c","d",1,true,null]])", "invalid length 8, expected fewer elements in array"},
          {R"(["x"])", "invalid type: string \"x\", expected struct Draft"},
          {R"({"drafts":[]})", "invalid type: map, expected a sequence"},
      },
      drafts_from_value, drafts_to_json);
}

TEST(OperationRecords, FieldOp) {
  // The expected text here is the printed form, not JSON, so names appear as `floor_zero` and
  // `Ean13` although the input uses `floorZero` and `ean13`. `kind` selects the record, and the
  // rest is read by that record's rules, ignoring members it doesn't know. In an array the kind
  // comes first and is not counted in the lengths: `["stock","set",5]` is refused with length 2.
  // `onlyIfEmpty` defaults to false, while `floorZero` must be given. An empty array has no kind,
  // so it is reported as a missing field.
  check_table<FieldOp>(
      "FieldOp",
      {
          {R"({"kind":"active","active":true})", "Active { active: true }"},
          {R"({"kind":"stock","mode":"adjust","value":-1,"floorZero":true})",
           "Stock(StockOp { mode: Adjust, value: -1, floor_zero: true })"},
          {R"({"kind":"value","field":"ean13","value":"123","onlyIfEmpty":false})",
           R"(Value(SetValueOp { field: Ean13, value: "123", only_if_empty: false }))"},
          {R"({"kind":"value","field":"weight","value":"1,5"})",
           R"(Value(SetValueOp { field: Weight, value: "1,5", only_if_empty: false }))"},
          {R"({"kind":"stock","mode":"set","value":-9223372036854775808,"floorZero":false,"field":"x"})",
           "Stock(StockOp { mode: Set, value: -9223372036854775808, floor_zero: false })"},
          {R"({"kind":"stock","mode":"set","value":5})", "missing field `floorZero`"},
          {R"({"kind":"active"})", "missing field `active`"},
          {R"({"kind":"price"})", "unknown variant `price`, expected one of `active`, `stock`, `value`"},
          {R"({"active":true})", "missing field `kind`"},
          {R"({"kind":1,"active":true})", "invalid type: integer `1`, expected variant identifier"},
          {R"({"kind":"stock","mode":"Set","value":5,"floorZero":false})",
           "unknown variant `Set`, expected `set` or `adjust`"},
          {R"({"kind":"stock","mode":"set","value":2.5,"floorZero":false})",
           "invalid type: floating point `2.5`, expected i64"},
          {R"({"kind":"stock","mode":"set","value":9223372036854775808,"floorZero":false})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"kind":"value","field":"price","value":"1"})",
           "unknown variant `price`, expected one of `reference`, `ean13`, `weight`, `wholesalePrice`"},
          {R"({"kind":"value","field":"ean13","value":null})", "invalid type: null, expected a string"},
          {R"(["stock","set",5,false])", "Stock(StockOp { mode: Set, value: 5, floor_zero: false })"},
          {R"(["stock","set",5])", "invalid length 2, expected struct StockOp with 3 elements"},
          {R"(["value","ean13","x"])", R"(Value(SetValueOp { field: Ean13, value: "x", only_if_empty: false }))"},
          {R"(["value","ean13"])", "invalid length 1, expected struct SetValueOp with 3 elements"},
          {R"(["active"])", "invalid length 0, expected struct variant FieldOp::Active with 1 element"},
          {R"(["active",false])", "Active { active: false }"},
          {R"([])", "missing field `kind`"},
          {R"("stock")", "invalid type: string \"stock\", expected internally tagged enum FieldOp"},
      },
      field_op_from_json, field_op_text);
}

TEST(OperationRecords, CategoryEdit) {
  // Indexed by the variant's `index()`, so the names must stand in the same order as the
  // alternatives of `CategoryEdit`. Being static, the array can be used by the lambda below
  // without a capture.
  static constexpr std::array<const char*, 5> kinds{"create", "rename", "active", "move", "delete"};
  // `position` is 32-bit: 4294967295 is the largest accepted, and 4294967296 is refused although
  // it would fit the ids, which are 64-bit. Repeated ids in `[5,5]` are kept. Array lengths again
  // leave out the kind, so `["rename",3]` counts as 1 of 2 elements.
  check_table<CategoryEdit>(
      "CategoryEdit",
      {
          {R"({"kind":"create","name":"Thé","parentId":12,"active":true})",
           R"(create {"name":"Thé","parentId":12,"active":true})"},
          {R"({"kind":"rename","id":3,"name":"Soldes","extra":[1]})", R"(rename {"id":3,"name":"Soldes"})"},
          {R"({"kind":"active","ids":[5,5],"active":false})", R"(active {"ids":[5,5],"active":false})"},
          {R"({"kind":"move","id":7,"parentId":2,"position":4294967295})",
           R"(move {"id":7,"parentId":2,"position":4294967295})"},
          {R"({"kind":"delete","id":9})", R"(delete {"id":9})"},
          {R"(["move",7,2,1000000])", R"(move {"id":7,"parentId":2,"position":1000000})"},
          {R"(["create","Nouveau",2,false])", R"(create {"name":"Nouveau","parentId":2,"active":false})"},
          {R"(["delete",9])", R"(delete {"id":9})"},
          {R"({"kind":"move","id":7,"parentId":2,"position":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"kind":"move","id":7,"parentId":2})", "missing field `position`"},
          {R"({"kind":"delete","id":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"kind":"delete","id":1.5})", "invalid type: floating point `1.5`, expected u64"},
          {R"({"kind":"copy","id":1})",
           "unknown variant `copy`, expected one of `create`, `rename`, `active`, `move`, `delete`"},
          {R"({"id":1})", "missing field `kind`"},
          {R"(["rename",3])",
           "invalid length 1, expected struct variant CategoryEdit::Rename with 2 elements"},
          {R"(4)", "invalid type: integer `4`, expected internally tagged enum CategoryEdit"},
      },
      category_edit_arg, [](const CategoryEdit& e) {
        // The JSON written for an alternative has no `kind` in it. The name put in front is what
        // proves the right alternative was chosen, since two of them could write similar members.
        return std::visit(
            [&](const auto& v) { return std::string(kinds[e.index()]) + " " + vrk::base::write_json(v); }, e);
      });
}

TEST(OperationRecords, GroupEdit) {
  // Same rule as for the category kinds: a new or moved alternative needs its name at the matching
  // index, or the rendered prefix would name the wrong kind.
  static constexpr std::array<const char*, 3> kinds{"create", "update", "delete"};
  // `reduction` is kept as text, so "1,5" and "10.00" come back unchanged and the number 10 is
  // refused. Object members may come in any order: in the first update row `kind` is last, so the
  // reader can't rely on meeting it before the others. When several members are missing, as in the
  // update with only `id` and `taxIncluded`, the first in record order is named, here `name`.
  // Surplus elements are refused too: `["delete",4,3,2]` has 3 after the kind where 2 belong.
  check_table<GroupEdit>(
      "GroupEdit",
      {
          {R"({"kind":"create","name":"Pros","reduction":"0","taxIncluded":true,"showPrices":false})",
           R"(create {"name":"Pros","reduction":"0","taxIncluded":true,"showPrices":false})"},
          // Members of another kind are ignored.
          {R"({"kind":"create","id":4,"replacement":3,"name":"Pros","reduction":"1,5","taxIncluded":false,"showPrices":true})",
           R"(create {"name":"Pros","reduction":"1,5","taxIncluded":false,"showPrices":true})"},
          {R"({"showPrices":true,"taxIncluded":true,"reduction":"10.00","name":"B2B","id":18446744073709551615,"kind":"update"})",
           R"(update {"id":18446744073709551615,"name":"B2B","reduction":"10.00","taxIncluded":true,"showPrices":true})"},
          {R"({"kind":"delete","id":4,"replacement":3,"name":"x"})", R"(delete {"id":4,"replacement":3})"},
          {R"(["delete",4,3])", R"(delete {"id":4,"replacement":3})"},
          {R"(["update",4,"B2B","5",false,true])",
           R"(update {"id":4,"name":"B2B","reduction":"5","taxIncluded":false,"showPrices":true})"},
          {R"({"kind":"update","name":"B2B","reduction":"5","taxIncluded":false,"showPrices":true})",
           "missing field `id`"},
          {R"({"kind":"update","id":4,"taxIncluded":false})", "missing field `name`"},
          {R"({"kind":"delete","id":4,"replacement":"3"})", "invalid type: string \"3\", expected u64"},
          {R"({"kind":"delete","id":-4,"replacement":3})", "invalid value: integer `-4`, expected u64"},
          {R"({"kind":"delete","id":4.5,"replacement":3})", "invalid type: floating point `4.5`, expected u64"},
          {R"({"kind":"create","name":"Pros","reduction":10,"taxIncluded":true,"showPrices":true})",
           "invalid type: integer `10`, expected a string"},
          {R"({"kind":"create","name":"Pros","reduction":"0","taxIncluded":"true","showPrices":true})",
           "invalid type: string \"true\", expected a boolean"},
          {R"({"kind":"Create","name":"Pros","reduction":"0","taxIncluded":true,"showPrices":true})",
           "unknown variant `Create`, expected one of `create`, `update`, `delete`"},
          {R"({"name":"Pros"})", "missing field `kind`"},
          {R"([])", "missing field `kind`"},
          {R"(["create","Pros","0",true])",
           "invalid length 3, expected struct variant GroupEdit::Create with 4 elements"},
          {R"(["update",4])", "invalid length 1, expected struct variant GroupEdit::Update with 5 elements"},
          {R"(["delete",4])", "invalid length 1, expected struct variant GroupEdit::Delete with 2 elements"},
          {R"(["delete",4,3,2])", "invalid length 3, expected fewer elements in array"},
      },
      group_edit_arg, [](const GroupEdit& e) {
        // The kind name is looked up from the whole variant, while the visitor sees only the
        // alternative held inside it, so the lambda needs both `e` and `v`.
        return std::visit(
            [&](const auto& v) { return std::string(kinds[e.index()]) + " " + vrk::base::write_json(v); }, e);
      });
}

TEST(OperationRecords, FieldOpText) {
  const SetValueOp v{ValueField::WholesalePrice, "a\"b'é\u00a0\\c\nd\te\r\x01\u00adf\u0301g\u200bh\u2028 i\U000F0000", false};
  EXPECT_EQ(field_op_text(v),
            R"(Value(SetValueOp { field: WholesalePrice, value: "a\"b'é\u{a0}\\c\nd\te\r\u{1}\u{ad}f\u{301}g\u{200b}h\u{2028} i\u{f0000}", only_if_empty: false }))");
  EXPECT_EQ(field_op_text(SetValueOp{ValueField::Reference, std::string("a\0b", 3), true}),
            R"(Value(SetValueOp { field: Reference, value: "a\0b", only_if_empty: true }))");
}

TEST(OperationRecords, TaggedBodies) {
  std::string out;
  vrk::base::JsonWriter w(out, false);
  // The body writer adds only members, so the caller has to open the object, write the kind and
  // close the object afterwards. Calling it outside an open object would leave its keys without a
  // parent.
  w.begin_object();
  w.key("kind");
  w.string("stock");
  stock_op_body_to_json(w, StockOp{StockMode::Adjust, -1, true});
  w.end_object();
  EXPECT_EQ(out, R"({"kind":"stock","mode":"adjust","value":-1,"floorZero":true})");

  std::string value_out;
  vrk::base::JsonWriter v(value_out, false);
  v.begin_object();
  v.key("kind");
  v.string("value");
  // The written body includes `onlyIfEmpty` even when it is false, although a reader would fill in
  // the same default.
  set_value_op_body_to_json(v, SetValueOp{ValueField::WholesalePrice, "1,5", false});
  v.end_object();
  EXPECT_EQ(value_out, R"({"kind":"value","field":"wholesalePrice","value":"1,5","onlyIfEmpty":false})");

  // The readers of the carried records, as the combination operation uses them.
  const auto stock = stock_op_from_json(*vrk::base::parse_json_value_body(R"({"kind":"stock","mode":"adjust","value":3,"floorZero":false})"));
  // The input still contains `kind`. This reader treats it as an unknown member and skips it, so a
  // tagged object can be handed over without removing the tag first.
  ASSERT_TRUE(stock.has_value());
  EXPECT_EQ(*stock, (StockOp{StockMode::Adjust, 3, false}));
  // Without a tag, the positional form starts directly with the field. `onlyIfEmpty` is left out
  // and read as false.
  const auto value = set_value_op_from_json(*vrk::base::parse_json_value_body(R"(["reference","AB"])"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, (SetValueOp{ValueField::Reference, "AB", false}));
}

TEST(OperationRecords, MarginFloorOnTheBodyTextPath) {
  // The PriceOp table goes through a parsed value, while this test reads the record straight from
  // text. The rules for the margin floor have to hold on this path as well, beginning with empty
  // text meaning no floor.
  const auto ok = vrk::base::read_record<PriceOp>(R"({"change":"percent","value":"1","base":"ht","rounding":"cent","marginFloor":""})");
  ASSERT_TRUE(ok.has_value());
  // There are two layers: the outer result says the record was read, and the optional inside
  // `margin_floor` says whether a floor was given.
  EXPECT_FALSE(ok->margin_floor.value.has_value());
  const auto set = vrk::base::read_record<PriceOp>(R"(["percent","1","ht","cent","12.5"])");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->margin_floor.value->to_string(), "12.5");
  const auto bad = vrk::base::read_record<PriceOp>(R"({"change":"percent","value":"1","base":"ht","rounding":"cent","marginFloor":"x"})");
  ASSERT_FALSE(bad.has_value());
  // On this path the message gains a line and column. Searching backwards from index 0 can match
  // only at the start, so this is a prefix test that leaves the exact column open. The full text
  // is printed on failure, since the comparison alone would show just a number.
  EXPECT_EQ(bad.error().text().rfind("Invalid decimal: unknown character at line 1 column ", 0), 0u) << bad.error().text();
}
