// One table for both reading paths: the input, the path, and the value read (written back
// compactly) or the exact message.
#include <gtest/gtest.h>

#include <string>

#include "json_test_records.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/record.hpp"

using namespace jt;
using vrk::base::parse_json_value_body;
using vrk::base::read_record;
using vrk::base::write_json;

namespace {

// Reads the record straight from the text. Success and failure both come back as a string, so one
// table column can hold either. Here a type error also tells its line and column, because the
// reader still knows where it stands in the input.
template <class T>
std::string on_text(std::string_view in) {
  auto r = read_record<T>(in);
  // Writing the record back shows the members that took their defaults as well as those that were
  // read.
  return r ? write_json(*r) : r.error().text();
}

// Reads in two stages, first text to Json value, then value to record. A syntax error comes from
// the first stage and carries a position; a type error comes from the second, where the value no
// longer knows its place in the text, so its message has none.
template <class T>
std::string on_value(std::string_view in) {
  auto v = parse_json_value_body(in);
  // Malformed text ends here with the parser's message, before the record type plays a part.
  if (!v) return v.error().text();
  auto r = read_record<T>(*v);
  return r ? write_json(*r) : r.error().text();
}

// Which reading a row applies to. Both is for outcomes that are the same word for word, such as
// accepted values and most syntax errors; otherwise the row names one path, often with a second
// row for the other.
enum class Path { Text, Value, Both };
using Runner = std::string (*)(std::string_view);

// The record type is hidden behind two plain function pointers, so rows for quite different types
// can stand in one array.
struct Case {
  Runner text;
  Runner value;
  // Owned, since some inputs are put together at run time from nested() or row_ok.
  std::string input;
  Path path;
  // Either the record written back compactly or the exact error message.
  std::string expected;
};

// Fills the first two members of a Case with the two runners for one type. It is variadic because
// a type such as std::map<std::string, std::uint64_t> contains a comma, which the preprocessor
// would take as the end of a one-parameter macro's argument.
#define KIND(...) &on_text<__VA_ARGS__>, &on_value<__VA_ARGS__>

// A Row in the form the writer gives it, with the defaulted members spelled out: a null lockedBy,
// an imageId of 0, an empty categoryIds and a payment of "0". It is both an input and the expected
// output of shorter inputs. It must stay above the table, because objects in one source file are
// initialised in order and the table copies it.
const std::string row_ok =
    R"({"id":7,"name":"Vis","price":"19.90","quantity":-2,"active":true,"lockedBy":null,"imageId":0,"categoryIds":[],"payment":"0"})";

// Builds arrays within arrays: nested(2, "1") is [[1]]. The depth must not be negative, since it
// is converted to an unsigned count.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Columns count bytes from 1. A type error on a number or string points at its last byte: in
// {"v":12.0} the number fills columns 6 to 9, hence column 9. One on an object points at its
// opening brace. A syntax error mostly points at the byte that can't be accepted, so the closing
// bracket in {"v":[1,]} gives column 9. Integers beyond 64 bits are read as floating point, which
// is why 18446744073709551616 is refused as a float. The limit of 127 open containers is met in
// {"v": followed by 127 brackets, where the last bracket stands at column 132.
const Case cases[] = {
    // ---- id (u64) ----
    {KIND(One<std::uint64_t>), R"({"v":12})", Path::Both, R"({"v":12})"},
    {KIND(One<std::uint64_t>), R"({"v":"12"})", Path::Text, R"(invalid type: string "12", expected u64 at line 1 column 9)"},
    {KIND(One<std::uint64_t>), R"({"v":"12"})", Path::Value, R"(invalid type: string "12", expected u64)"},
    {KIND(One<std::uint64_t>), R"({"v":12.0})", Path::Text, "invalid type: floating point `12.0`, expected u64 at line 1 column 9"},
    {KIND(One<std::uint64_t>), R"({"v":12.0})", Path::Value, "invalid type: floating point `12.0`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":1e1})", Path::Value, "invalid type: floating point `10.0`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":-1})", Path::Text, "invalid value: integer `-1`, expected u64 at line 1 column 7"},
    {KIND(One<std::uint64_t>), R"({"v":-1})", Path::Value, "invalid value: integer `-1`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":-0})", Path::Value, "invalid type: floating point `-0.0`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":-0})", Path::Text, "invalid type: floating point `-0.0`, expected u64 at line 1 column 7"},
    {KIND(One<std::uint64_t>), R"({"v":18446744073709551615})", Path::Both, R"({"v":18446744073709551615})"},
    {KIND(One<std::uint64_t>), R"({"v":18446744073709551616})", Path::Value,
     "invalid type: floating point `18446744073709551616.0`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":1e300})", Path::Text,
     "invalid type: floating point `1e+300`, expected u64 at line 1 column 10"},
    {KIND(One<std::uint64_t>), R"({"v":"a\"b\\c\n\u0001"})", Path::Value,
     R"(invalid type: string "a\"b\\c\n\u{1}", expected u64)"},
    {KIND(One<std::uint64_t>), R"({"v":true})", Path::Value, "invalid type: boolean `true`, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":null})", Path::Value, "invalid type: null, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":[1]})", Path::Value, "invalid type: sequence, expected u64"},
    {KIND(One<std::uint64_t>), R"({"v":{}})", Path::Text, "invalid type: map, expected u64 at line 1 column 6"},
    // ---- integer (i64) and small id (u32) ----
    {KIND(One<std::int64_t>), R"({"v":-9223372036854775808})", Path::Both, R"({"v":-9223372036854775808})"},
    {KIND(One<std::int64_t>), R"({"v":9223372036854775807})", Path::Both, R"({"v":9223372036854775807})"},
    {KIND(One<std::int64_t>), R"({"v":9223372036854775808})", Path::Value,
     "invalid value: integer `9223372036854775808`, expected i64"},
    {KIND(One<std::int64_t>), R"({"v":-9223372036854775809})", Path::Value,
     "invalid type: floating point `-9223372036854775808.0`, expected i64"},
    {KIND(One<std::int64_t>), R"({"v":1.5})", Path::Text, "invalid type: floating point `1.5`, expected i64 at line 1 column 8"},
    {KIND(One<std::uint32_t>), R"({"v":4294967295})", Path::Both, R"({"v":4294967295})"},
    {KIND(One<std::uint32_t>), R"({"v":4294967296})", Path::Value, "invalid value: integer `4294967296`, expected u32"},
    {KIND(One<std::uint32_t>), R"({"v":4294967296})", Path::Text, "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
    {KIND(One<std::uint32_t>), R"({"v":-1})", Path::Value, "invalid value: integer `-1`, expected u32"},
    // ---- decimal ----
    {KIND(One<Decimal>), R"({"v":"19.90"})", Path::Both, R"({"v":"19.90"})"},
    {KIND(One<Decimal>), R"({"v":"1_000.5"})", Path::Both, R"({"v":"1000.5"})"},
    {KIND(One<Decimal>), R"({"v":"1e2"})", Path::Both, R"({"v":"100"})"},
    {KIND(One<Decimal>), R"({"v":"-3"})", Path::Both, R"({"v":"-3"})"},
    {KIND(One<Decimal>), R"({"v":19.9})", Path::Value,
     "invalid type: floating point `19.9`, expected a Decimal type representing a fixed-point number"},
    {KIND(One<Decimal>), R"({"v":19.9})", Path::Text,
     "invalid type: floating point `19.9`, expected a Decimal type representing a fixed-point number at line 1 column 9"},
    {KIND(One<Decimal>), R"({"v":12})", Path::Value,
     "invalid type: integer `12`, expected a Decimal type representing a fixed-point number"},
    {KIND(One<Decimal>), R"({"v":""})", Path::Value,
     R"(invalid value: string "", expected a Decimal type representing a fixed-point number)"},
    {KIND(One<Decimal>), R"({"v":"abc"})", Path::Text,
     R"(invalid value: string "abc", expected a Decimal type representing a fixed-point number at line 1 column 10)"},
    {KIND(One<Decimal>), R"({"v":" 1"})", Path::Value,
     R"(invalid value: string " 1", expected a Decimal type representing a fixed-point number)"},
    {KIND(One<Decimal>), R"({"v":"10,5"})", Path::Value,
     R"(invalid value: string "10,5", expected a Decimal type representing a fixed-point number)"},
    // ---- text ----
    {KIND(One<std::string>), R"({"v":""})", Path::Both, R"({"v":""})"},
    {KIND(One<std::string>), R"({"v":"caf\u00e9 \ud83d\ude00 \"q\""})", Path::Both, R"({"v":"café 😀 \"q\""})"},
    {KIND(One<std::string>), R"({"v":null})", Path::Value, "invalid type: null, expected a string"},
    {KIND(One<std::string>), R"({"v":5})", Path::Text, "invalid type: integer `5`, expected a string at line 1 column 6"},
    {KIND(One<std::string>), R"({"v":"\ud83d"})", Path::Both, "lone leading surrogate in hex escape at line 1 column 12"},
    {KIND(One<std::string>), "{\"v\":\"a\tb\"}", Path::Both,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {KIND(One<std::string>), "{\"v\":\"\xff\"}", Path::Both, "invalid unicode code point at line 1 column 7"},
    {KIND(One<std::string>), R"({"v":"\x"})", Path::Both, "invalid escape at line 1 column 8"},
    // ---- flag ----
    {KIND(One<bool>), R"({"v":false})", Path::Both, R"({"v":false})"},
    {KIND(One<bool>), R"({"v":1})", Path::Value, "invalid type: integer `1`, expected a boolean"},
    {KIND(One<bool>), R"({"v":0})", Path::Text, "invalid type: integer `0`, expected a boolean at line 1 column 6"},
    {KIND(One<bool>), R"({"v":"true"})", Path::Value, R"(invalid type: string "true", expected a boolean)"},
    {KIND(One<bool>), R"({"v":null})", Path::Value, "invalid type: null, expected a boolean"},
    // ---- optional, list, map, any value, nested record ----
    {KIND(One<std::optional<std::string>>), R"({"v":null})", Path::Both, R"({"v":null})"},
    {KIND(One<std::optional<std::string>>), R"({"v":"x"})", Path::Both, R"({"v":"x"})"},
    {KIND(One<std::optional<std::string>>), R"({"v":5})", Path::Value, "invalid type: integer `5`, expected a string"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[]})", Path::Both, R"({"v":[]})"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[3,1,2]})", Path::Both, R"({"v":[3,1,2]})"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":null})", Path::Value, "invalid type: null, expected a sequence"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":{}})", Path::Value, "invalid type: map, expected a sequence"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[1,"x"]})", Path::Value, R"(invalid type: string "x", expected u64)"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[1,"x"]})", Path::Text, R"(invalid type: string "x", expected u64 at line 1 column 11)"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[1,]})", Path::Both, "trailing comma at line 1 column 9"},
    {KIND(One<std::vector<std::uint64_t>>), R"({"v":[1 2]})", Path::Both, "expected `,` or `]` at line 1 column 9"},
    {KIND(One<std::map<std::string, std::uint64_t>>), R"({"v":{"b":1,"a":2}})", Path::Both, R"({"v":{"a":2,"b":1}})"},
    {KIND(One<std::map<std::string, std::uint64_t>>), R"({"v":{"a":1,"a":2}})", Path::Both, R"({"v":{"a":2}})"},
    {KIND(One<std::map<std::string, std::uint64_t>>), R"({"v":[]})", Path::Value, "invalid type: sequence, expected a map"},
    {KIND(One<std::map<std::string, std::string>>), R"({"v":{"a":null}})", Path::Value, "invalid type: null, expected a string"},
    {KIND(One<Json>), R"({"v":{"z":[1,-1,1.5,-0,{"y":null}],"a":"é"}})", Path::Both,
     R"({"v":{"a":"é","z":[1,-1,1.5,-0.0,{"y":null}]}})"},
    {KIND(One<One<std::uint64_t>>), R"({"v":{"v":1}})", Path::Both, R"({"v":{"v":1}})"},
    {KIND(One<One<std::uint64_t>>), R"({"v":null})", Path::Value, "invalid type: null, expected struct One"},
    {KIND(One<One<std::uint64_t>>), R"({"v":"x"})", Path::Text, R"(invalid type: string "x", expected struct One at line 1 column 8)"},
    // ---- enumerations ----
    {KIND(One<Op>), R"({"v":"delete"})", Path::Both, R"({"v":"delete"})"},
    {KIND(One<Op>), R"({"v":{"delete":null}})", Path::Both, R"({"v":"delete"})"},
    {KIND(One<Op>), R"({"v":"Upsert"})", Path::Value, "unknown variant `Upsert`, expected `upsert` or `delete`"},
    {KIND(One<Op>), R"({"v":"Upsert"})", Path::Text, "unknown variant `Upsert`, expected `upsert` or `delete` at line 1 column 13"},
    {KIND(One<Status>), R"({"v":"done"})", Path::Value, "unknown variant `done`, expected one of `ok`, `conflict`, `error`"},
    {KIND(One<Op>), R"({"v":{"delete":1}})", Path::Value, "invalid type: integer `1`, expected unit"},
    {KIND(One<Op>), R"({"v":{"delete":1}})", Path::Text, "invalid type: integer `1`, expected unit at line 1 column 16"},
    {KIND(One<Op>), R"({"v":{}})", Path::Value, "invalid value: map, expected map with a single key"},
    {KIND(One<Op>), R"({"v":{}})", Path::Text, "expected value at line 1 column 7"},
    {KIND(One<Op>), R"({"v":{"upsert":null,"delete":null}})", Path::Value, "invalid value: map, expected map with a single key"},
    {KIND(One<Op>), R"({"v":{"upsert":null,"delete":null}})", Path::Text, "expected value at line 1 column 20"},
    {KIND(One<Op>), R"({"v":5})", Path::Value, "invalid type: integer `5`, expected string or map"},
    {KIND(One<Op>), R"({"v":5})", Path::Text, "expected value at line 1 column 6"},
    {KIND(One<Op>), R"({"v":null})", Path::Value, "invalid type: null, expected string or map"},
    // ---- tuples of two ----
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[0,50]})", Path::Both, R"({"v":[0,50]})"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[5]})", Path::Value, "invalid length 1, expected a tuple of size 2"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[]})", Path::Text, "invalid length 0, expected a tuple of size 2 at line 1 column 7"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[5,6,7]})", Path::Value,
     "invalid length 3, expected fewer elements in array"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[5,6,7]})", Path::Text, "trailing characters at line 1 column 11"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[-1]})", Path::Value, "invalid value: integer `-1`, expected u64"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":[1,2.5]})", Path::Value,
     "invalid type: floating point `2.5`, expected u64"},
    {KIND(One<std::pair<std::uint64_t, std::uint64_t>>), R"({"v":{"from":1}})", Path::Value,
     "invalid type: map, expected a tuple of size 2"},
    // ---- records: object form ----
    {KIND(Row), row_ok, Path::Both, row_ok},
    {KIND(Row), R"({"active":true,"quantity":-2,"price":"19.90","name":"Vis","id":7})", Path::Both, row_ok},
    {KIND(Row), R"({"id":7,"x":{"a":[1,{"b":null}]},"name":"Vis","y":[[],{}],"price":"19.90","quantity":-2,"active":true,"x":3})",
     Path::Both, row_ok},
    {KIND(Row), R"({"Id":7,"name":"Vis","price":"19.90","quantity":-2,"active":true})", Path::Value, "missing field `id`"},
    {KIND(Row), "{}", Path::Value, "missing field `id`"},
    {KIND(Row), "{}", Path::Text, "missing field `id` at line 1 column 2"},
    {KIND(Row), R"({"id":7,"name":"Vis","quantity":-2,"active":true})", Path::Value, "missing field `price`"},
    {KIND(Row), R"({"id":7,"id":"x","name":"Vis","price":"19.90","quantity":-2,"active":true})", Path::Text,
     "duplicate field `id` at line 1 column 12"},
    // A repeat where the next member in order is looked for first.
    {KIND(Row), R"({"name":"Vis","price":"19.90","id":7,"name":"x","quantity":-2,"active":true})", Path::Text,
     "duplicate field `name` at line 1 column 43"},
    {KIND(Row), R"({"id":7,"name":"Vis","price":"19.90","price":"1","quantity":-2,"active":true})", Path::Text,
     "duplicate field `price` at line 1 column 44"},
    {KIND(Row), R"({"id":1,"id":7,"name":"Vis","price":"19.90","quantity":-2,"active":true})", Path::Value, row_ok},
    {KIND(Row), R"({"id":7,"name":"Vis","price":"19.90","quantity":-2,"active":true,"imageId":null})", Path::Value,
     "invalid type: null, expected u64"},
    {KIND(Row), R"({"id":7,"name":"Vis","price":"19.90","quantity":-2,"active":true,"payment":null})", Path::Text,
     "invalid type: null, expected a string at line 1 column 79"},
    // Several faults: the text path reports the first written, the value path the first by name.
    {KIND(Row), R"({"name":1,"active":2})", Path::Text, "invalid type: integer `1`, expected a string at line 1 column 9"},
    {KIND(Row), R"({"name":1,"active":2})", Path::Value, "invalid type: integer `2`, expected a boolean"},
    {KIND(Row), R"("Row")", Path::Value, R"(invalid type: string "Row", expected struct Row)"},
    {KIND(Row), "null", Path::Text, "invalid type: null, expected struct Row at line 1 column 4"},
    {KIND(Row), "7", Path::Value, "invalid type: integer `7`, expected struct Row"},
    {KIND(Page), R"({"items":[]})", Path::Both, R"({"items":[],"nextAfterId":null,"hasMore":false})"},
    {KIND(Page), R"({"items":[],"hasMore":null})", Path::Value, "invalid type: null, expected a boolean"},
    {KIND(Page), R"({"items":{}})", Path::Value, "invalid type: map, expected a sequence"},
    {KIND(Page), R"({"items":[)" + row_ok + R"(,{"id":8}]})", Path::Value, "missing field `name`"},
    // ---- records: positional form ----
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null])", Path::Both, row_ok},
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null,0,[],"0"])", Path::Both, row_ok},
    {KIND(Row), R"([7,"Vis","19.90",-2,true])", Path::Value, "invalid length 5, expected struct Row with 9 elements"},
    {KIND(Row), R"([7,"Vis","19.90",-2,true])", Path::Text,
     "invalid length 5, expected struct Row with 9 elements at line 1 column 25"},
    {KIND(Row), "[]", Path::Value, "invalid length 0, expected struct Row with 9 elements"},
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null,0,[],"0",1])", Path::Value,
     "invalid length 10, expected fewer elements in array"},
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null,0,[],"0",1])", Path::Text, "trailing characters at line 1 column 40"},
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null,0,[],"0",])", Path::Text, "trailing comma at line 1 column 40"},
    {KIND(Row), R"([7,"Vis","19.90",-2,true,null,],)", Path::Text, "trailing comma at line 1 column 31"},
    {KIND(Row), R"([-7])", Path::Value, "invalid value: integer `-7`, expected u64"},
    {KIND(One<std::uint64_t>), "[]", Path::Value, "invalid length 0, expected struct One with 1 element"},
    {KIND(Page), "[[]]", Path::Both, R"({"items":[],"nextAfterId":null,"hasMore":false})"},
    {KIND(Lists), "{}", Path::Both, R"({"a":[],"b":[]})"},
    {KIND(Lists), "[]", Path::Both, R"({"a":[],"b":[]})"},
    {KIND(Lists), "[[1]]", Path::Both, R"({"a":[1],"b":[]})"},
    {KIND(Lists), R"({"b":null})", Path::Value, "invalid type: null, expected a sequence"},
    // ---- whole body ----
    {KIND(One<std::uint64_t>), "", Path::Both, "EOF while parsing a value at line 1 column 0"},
    {KIND(One<std::uint64_t>), "   \n  ", Path::Both, "EOF while parsing a value at line 2 column 2"},
    {KIND(One<std::uint64_t>), "{\"v\":1}\n  \t\r\n", Path::Both, R"({"v":1})"},
    {KIND(One<std::uint64_t>), R"({"v":1} {"v":2})", Path::Both, "trailing characters at line 1 column 9"},
    {KIND(One<std::uint64_t>), R"({"v":1},)", Path::Both, "trailing characters at line 1 column 8"},
    {KIND(One<std::uint64_t>), "\xEF\xBB\xBF{\"v\":1}", Path::Both, "expected value at line 1 column 1"},
    {KIND(One<std::uint64_t>), "{\"v\":\n\"x\"}", Path::Text, R"(invalid type: string "x", expected u64 at line 2 column 3)"},
    {KIND(One<std::uint64_t>), R"({"v":1)", Path::Both, "EOF while parsing an object at line 1 column 6"},
    {KIND(One<std::uint64_t>), R"({"v":1,})", Path::Both, "trailing comma at line 1 column 8"},
    {KIND(One<std::uint64_t>), R"({"v" 1})", Path::Both, "expected `:` at line 1 column 6"},
    {KIND(One<std::uint64_t>), R"({'v':1})", Path::Both, "key must be a string at line 1 column 2"},
    {KIND(One<std::uint64_t>), R"(/*c*/{"v":1})", Path::Both, "expected value at line 1 column 1"},
    {KIND(One<std::uint64_t>), R"({"v":01})", Path::Both, "invalid number at line 1 column 7"},
    {KIND(One<std::uint64_t>), R"({"v":1.})", Path::Both, "invalid number at line 1 column 8"},
    {KIND(One<std::uint64_t>), R"({"v":1e400})", Path::Both, "number out of range at line 1 column 10"},
    {KIND(One<bool>), R"({"v":True})", Path::Both, "expected value at line 1 column 6"},
    {KIND(One<bool>), R"({"v":tru})", Path::Both, "expected ident at line 1 column 9"},
    {KIND(One<std::string>), R"({"v":"abc)", Path::Both, "EOF while parsing a string at line 1 column 9"},
    // Extra members: passed over with a syntax check only on the text path.
    {KIND(One<std::uint64_t>), R"({"x":tru,"v":1})", Path::Both, "expected ident at line 1 column 9"},
    {KIND(One<std::uint64_t>), R"({"x":[1,],"v":1})", Path::Both, "trailing comma at line 1 column 9"},
    {KIND(One<std::uint64_t>), "{\"x\":\"\xff\",\"v\":1}", Path::Text, R"({"v":1})"},
    {KIND(One<std::uint64_t>), "{\"x\":\"\xff\",\"v\":1}", Path::Value, "invalid unicode code point at line 1 column 7"},
    {KIND(One<std::uint64_t>), "{\"x\":" + nested(1000) + ",\"v\":1}", Path::Text, R"({"v":1})"},
    {KIND(One<std::uint64_t>), "{\"x\":" + nested(1000) + ",\"v\":1}", Path::Value,
     "recursion limit exceeded at line 1 column 132"},
    // Nesting: 127 open containers at most, the record counting as one.
    {KIND(Json), nested(127), Path::Both, nested(127)},
    {KIND(Json), nested(128), Path::Both, "recursion limit exceeded at line 1 column 128"},
    {KIND(One<Json>), "{\"v\":" + nested(126) + "}", Path::Both, "{\"v\":" + nested(126) + "}"},
    {KIND(One<Json>), "{\"v\":" + nested(127) + "}", Path::Both, "recursion limit exceeded at line 1 column 132"},
    // Number forms of the value.
    // Floats in their shortest form that reads back: an exponent where that is shorter, a
    // whole number without one marked with ".0".
    {KIND(Json), "[1,-1,1.5,-0,18446744073709551616,1E2,0.1,1e300,-2.5e-300,123456789012345.0,1e16,0.0001]",
     Path::Both, "[1,-1,1.5,-0.0,18446744073709551616.0,100.0,0.1,1e+300,-2.5e-300,123456789012345.0,1e+16,1e-04]"},
};

// Some rows show the paths parting in more than position. A repeated record field is an error when
// read from text, while the value path keeps the later one, since the Json object holds one entry
// per key. In a map both paths keep the later entry. An extra member nested 1000 deep is passed
// over by the text path but stops the value path, which has to build it.
TEST(JsonConformanceTest, Table) {
  for (const auto& c : cases) {
    // Rows for one path alone skip the other; Both goes through each check. The label and the
    // input in the message tell which of the two failed.
    if (c.path != Path::Value) {
      EXPECT_EQ(c.text(c.input), c.expected) << "text path: " << c.input;
    }
    if (c.path != Path::Text) {
      EXPECT_EQ(c.value(c.input), c.expected) << "value path: " << c.input;
    }
  }
}

// The value keeps track of how a number was written, and the record readers rely on it to accept
// or refuse integers. This test looks at the stored type, which the printed form doesn't show for
// 1 or 9223372036854775808.
TEST(JsonConformanceTest, NumberFormsOfTheValue) {
  // The last two numbers are 2^64, which fits no 64-bit integer and becomes a float, and 2^63,
  // which is too large for a signed integer but fits an unsigned one.
  const auto v = parse_json_value_body("[1,-1,1.5,-0,18446744073709551616,9223372036854775808]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  // is_number_integer is true of unsigned numbers too, so the second condition is what shows that
  // -1 is stored as signed.
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
  // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit((*v)[3].get<double>()));
  EXPECT_TRUE((*v)[4].is_number_float());
  EXPECT_TRUE((*v)[5].is_number_unsigned());
}

// Keys come out in the order of their bytes, not of the input or the alphabet: B is 0x42, a is
// 0x61, b is 0x62, and é starts with 0xC3 and so comes last.
TEST(JsonConformanceTest, ValueObjectsKeepByteOrderAndTheLaterDuplicate) {
  const auto v = parse_json_value_body(R"({"b":1,"B":2,"é":3,"a":4,"a":5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(vrk::base::write_json_value(*v), R"({"B":2,"a":5,"b":1,"é":3})");
  // The lookup sees the later of the two values given for "a".
  EXPECT_EQ(vrk::base::member_or_null(*v, "a"), 5);
  // An absent key gives null, and so does a value that isn't an object, as the next line shows, so
  // neither case needs a test by the caller.
  EXPECT_TRUE(vrk::base::member_or_null(*v, "data").is_null());
  EXPECT_TRUE(vrk::base::member_or_null(Json(3), "a").is_null());
}

// The input leaves out lockedBy, imageId, categoryIds and payment. An absent optional must be
// empty, and an absent member with a default must take the one set in the record, not the empty
// value of its type: payment is "0", not "".
TEST(JsonConformanceTest, DefaultsComeFromTheRecordAndNoneFromAbsence) {
  auto r = read_record<Row>(R"({"id":1,"name":"","price":"0.00","quantity":0,"active":false})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->locked_by.has_value());
  EXPECT_EQ(r->payment, "0");
  // The scale survives the reading, so a price sent as 0.00 isn't shortened to 0.
  EXPECT_EQ(r->price.to_string(), "0.00");
  // A list can be the whole body, without a record around it. Looking at the second row shows that
  // reading goes on properly after the first.
  auto list = read_record<std::vector<Row>>(std::string("[") + row_ok + "," + row_ok + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].price.to_string(), "19.90");
  // A failed reading is a Validation error whose text is the reader's message.
  auto bad = read_record<Row>(std::string_view("{}"));
  // Stops the test here if the reading succeeds, since error() may only be called on a failure.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), vrk::base::AppError::Kind::Validation);
}

}  // namespace

// Strings are scanned thirty-two, sixteen or eight bytes at a time: a character that ends the
// plain run must be found at every place in a step and past its end, on both sides of a step's
// boundary, by the view reading and by the owned one (which first skips a string unescaped).
TEST(JsonConformanceTest, StringSpecialsAtEveryPlace) {
  // The first four are escapes, whose backslash ends the plain run. The others need no escape: a
  // two-byte letter, and 0x7F, "~" and a space, which lie near the edges of the plain ASCII range
  // and must not be mistaken for control characters.
  const std::string specials[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xC3\xA9", "\x7F", "~", " "};
  // Offsets 0 to 70 cover two whole steps of thirty-two bytes and the start of a third, and so the
  // boundaries of the sixteen- and eight-byte steps too.
  for (std::size_t before = 0; before <= 70; ++before)
    for (const auto& special : specials) {
      // The tail of 0 to 10 plain letters varies the distance between the special character and
      // the closing quote.
      const std::string body = std::string(before, 'a') + special + std::string(before % 11, 'Z');
      // The second string holds the body twice, so the special character is also met after an
      // earlier one in the same string, and at other offsets.
      const std::string input = "[\"" + body + "\",\"" + body + body + "\"]";
      const auto v = parse_json_value_body(input);
      ASSERT_TRUE(v) << input;
      // Json::parse serves as an independent reading of the same text, so a mistake shared by the
      // view and owned readings would still show.
      EXPECT_EQ(*v, vrk::base::Json::parse(input)) << input;
      const auto owned = vrk::base::parse_json_value_owned(input);
      ASSERT_TRUE(owned) << input;
      // The owned reading takes another way through the string but must end at the same value.
      EXPECT_EQ(*owned, *v) << input;
    }
  for (std::size_t before = 0; before <= 70; ++before)
    for (const char bad : {'\x01', '\x1F', '\t'}) {
      const std::string input = "[\"" + std::string(before, 'a') + bad + "b\"]";
      const auto v = parse_json_value_body(input);
      ASSERT_FALSE(v) << before;
      // The bracket and the quote take columns 1 and 2 and the plain letters the next ones, so the
      // bad byte stands at before + 3. With no letters before it, that is column 3.
      EXPECT_EQ(v.error().text(), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                                      std::to_string(before + 3))
          << before;
      const auto owned = vrk::base::parse_json_value_owned(input);
      ASSERT_FALSE(owned) << before;
      // Both readings must report the same column too, so the owned one can't report the place
      // where its first pass stopped if that differs.
      EXPECT_EQ(owned.error().text(), v.error().text()) << before;
    }
}

// A body given up to the reading: the same value, or the same message, as reading it as a
// view, whether its long string is lent the body's buffer or not (an escape, a repeated
// key, a string too short, one of two long ones, an error after or inside it).
TEST(JsonOwnedBody, ReadsAsTheViewReading) {
  const std::string run(3 << 19, 'Q');  // 1.5 MiB: most of each body below
  // The first ten bodies are valid and the last six are not. Among the valid ones, the long string
  // appears alone, in an object, nested in an array, under a key that is later replaced, and twice
  // in one body. The invalid ones fail after the string, through trailing text or a comma, or
  // inside it, through a control character, an unfinished two-byte letter, a missing closing quote
  // or an unknown escape.
  const std::string cases[] = {
      "\"" + run + "\"",
      " {\"name\":\"tarif.csv\",\"data\":\"" + run + "\"} ",
      "{\"data\":\"" + run + "\",\"name\":\"\\u00e9\"}",
      "{\"data\":\"" + run + "\\n\"}",
      "{\"data\":\"é" + run + "\"}",
      "{\"data\":\"" + run + "\",\"data\":\"x\"}",
      "{\"data\":\"x\",\"data\":\"" + run + "\"}",
      "{\"a\":{\"data\":[\"" + run + "\"]},\"a\":1,\"b\":\"" + run + "\"}",
      "[\"" + run + "\",\"" + run + "\"]",
      "[1,\"" + run.substr(0, 1000) + "\",2]",
      "{\"data\":\"" + run + "\"} x",
      "{\"data\":\"" + run + "\",}",
      "{\"data\":\"" + run + "\x01\"}",
      "{\"data\":\"" + run + "\xC3\"}",
      "{\"data\":\"" + run,
      "{\"data\":\"" + run + "\\q\"}",
  };
  for (const auto& body : cases) {
    const auto view = parse_json_value_body(body);
    const auto owned = vrk::base::parse_json_value_owned(body);
    // A failure shows only the two ends of the body, since most are over a megabyte. The bodies
    // must be at least 20 bytes long, or the second substr would start out of range.
    const std::string shown = body.substr(0, 40) + "…" + body.substr(body.size() - 20);
    // Checked with ASSERT because the branches below dereference both results or take the error of
    // both, which is only valid when they agree.
    ASSERT_EQ(owned.has_value(), view.has_value()) << shown;
    if (view) {
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print two values holding megabytes
      // of text.
      EXPECT_TRUE(*owned == *view) << shown;
    } else {
      // The messages include line and column, so the owned reading must also count positions as
      // the view reading does, even past a long string.
      EXPECT_EQ(owned.error().text(), view.error().text()) << shown;
    }
  }
}
