// The two reading paths against each other: random records written by the record writers,
// mutated, then read from the same bytes by the body-text reader and by the value reader.
// Where the results differ, the difference must be one of those the two paths are known to
// have, and the test says which one.
//
// KVR_DIFF_SEED=<n> runs another seed; a failure prints the seed and the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "record_cases.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/records/category.hpp"
#include "vrk/records/change.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/records/named_ref.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/records/product.hpp"
#include "vrk/records/promo.hpp"

namespace vrk::records {
namespace {

using base::Json;
using base::Result;

// ---- random records ----

class Rng {
public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  // A plain remainder on the engine's output. The standard fixes the sequence of mt19937_64 but
  // not that of the distribution classes, so a printed seed gives the same draws with another
  // standard library. n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  // below(100) gives 0 to 99, so chance(0) never holds and chance(100) always does.
  bool chance(std::size_t percent) { return below(100) < percent; }
  // Returns a reference into the container, which must not be empty and must outlive the use of
  // the result.
  template <class C>
  const auto& pick(const C& c) {
    return c[below(std::size(c))];
  }

private:
  std::mt19937_64 engine_;
};

// These traits let fill tell the member kinds apart at compile time. The map one matches string
// keys only, since JSON member names are strings.
template <class X>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class X>
struct IsVector : std::false_type {};
template <class X>
struct IsVector<std::vector<X>> : std::true_type {};
template <class X>
struct IsMap : std::false_type {};
template <class X>
struct IsMap<std::map<std::string, X>> : std::true_type {};

// Chosen to go through the writer's escaping and back: quotes, a backslash, control characters,
// and characters of two, three and four bytes in UTF-8.
const std::array sample_texts = {"",          "a",   "Chaise en chêne", "12.50",      "quote \" and \\ back",
                          "tab\there", "€ 𝄞", "line\nbreak",     "  spaced  ", "\x01"};
// Each entry must be accepted by Decimal::parse, because fill dereferences the result without
// looking at it.
const std::array decimals = {"0", "12.50", "-3", "1.5e3", "0.000001", "79228162514264337593543950335"};
// In byte order "Quantity" comes before "a" and "é" after "zeta", so the sorting by name is not
// just alphabetical.
const std::array map_keys = {"price", "name", "active", "Quantity", "zeta", "é", "a"};

// Below depth 2 only the six scalar cases can be drawn, which ends the recursion; an array or
// object gets at most two entries.
Json random_json(Rng& rng, int depth) {
  switch (rng.below(depth > 2 ? 6 : 8)) {
    case 0:
      return nullptr;
    case 1:
      return rng.chance(50);
    case 2:
      return static_cast<std::uint64_t>(rng.below(1000));
    case 3:
      // The extra -1 makes the range -1000 to -1, so this case never yields a zero.
      return -static_cast<std::int64_t>(rng.below(1000)) - 1;
    case 4:
      // Multiples of one half are exact in binary, so the number written and read back can be
      // compared for equality.
      return 0.5 * static_cast<double>(rng.below(100));
    case 5:
      return std::string(rng.pick(sample_texts));
    case 6: {
      Json a = Json::array();
      for (std::size_t i = rng.below(3); i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // Drawing the same key twice overwrites the first value, so the object may end up with one
      // member instead of two.
      for (std::size_t i = rng.below(3); i > 0; --i) o[rng.pick(map_keys)] = random_json(rng, depth + 1);
      return o;
    }
  }
}

// Picks the generator from the member's type and recurses through records, lists, maps and
// optionals. A member added to a record's list is covered without a change here; a member of a new
// kind stops the build at the last branch.
template <class X>
void fill(Rng& rng, X& out, int depth) {
  if constexpr (base::detail::IsRecord<X>) {
    // The fold visits the listed members from left to right, and each step uses the member pointer
    // from the list to reach the field in out.
    std::apply([&](const auto&... m) { (fill(rng, out.*(m.ptr), depth + 1), ...); }, base::Members<X>::list);
  } else if constexpr (base::detail::IsEnum<X>) {
    out = rng.pick(base::EnumTexts<X>::list).first;
  } else if constexpr (std::is_same_v<X, bool>) {
    out = rng.chance(50);
  } else if constexpr (std::is_integral_v<X>) {
    // Besides small numbers this draws both ends of the type's range, where a reader with a
    // narrower type in between would fail. For an unsigned type the minimum is 0 again.
    const std::array<X, 5> values = {0, 1, static_cast<X>(rng.below(100000)), std::numeric_limits<X>::max(),
                                     std::numeric_limits<X>::min()};
    out = rng.pick(values);
  } else if constexpr (std::is_same_v<X, std::string>) {
    out = rng.pick(sample_texts);
  } else if constexpr (std::is_same_v<X, base::Decimal>) {
    out = *base::Decimal::parse(rng.pick(decimals));
  } else if constexpr (std::is_same_v<X, Json>) {
    out = random_json(rng, depth);
  } else if constexpr (IsOptional<X>::value) {
    if (rng.chance(40)) {
      out.reset();
    } else {
      fill(rng, out.emplace(), depth);
    }
  } else if constexpr (IsVector<X>::value) {
    out.clear();
    // Past depth 4 lists stay empty, so records that hold lists of records come to an end.
    // Otherwise a list gets up to three elements.
    for (std::size_t i = depth > 4 ? 0 : rng.below(4); i > 0; --i) fill(rng, out.emplace_back(), depth + 1);
  } else if constexpr (IsMap<X>::value) {
    out.clear();
    // A key drawn twice fills the same entry again, so the map may hold fewer entries than were
    // drawn.
    for (std::size_t i = rng.below(4); i > 0; --i) fill(rng, out[rng.pick(map_keys)], depth + 1);
  } else {
    // The condition depends on X, so it is only evaluated when this branch is instantiated, not
    // whenever the template is parsed.
    static_assert(sizeof(X) == 0, "no generator for this member kind");
  }
}

// ---- the answer as a tree whose objects keep their members' order and repeats ----

struct Node {
  // For an object, keys[i] names items[i], so both lists must keep the same length. An array
  // leaves keys empty, and a scalar uses only raw.
  enum Type : std::uint8_t { Scalar, Array, Object } type = Scalar;
  std::string raw;                // a scalar's JSON text
  std::vector<std::string> keys;  // an object's member names
  std::vector<Node> items;        // elements, or member values
};

// The ordered JSON type keeps the members as written. Repeated names do not come from here; mutate
// adds them later, which is why the names are a list and not a map.
Node tree_of(const nlohmann::ordered_json& j) {
  Node n;
  if (j.is_object()) {
    n.type = Node::Object;
    for (const auto& [k, v] : j.items()) {
      n.keys.push_back(k);
      n.items.push_back(tree_of(v));
    }
  } else if (j.is_array()) {
    n.type = Node::Array;
    for (const auto& v : j) n.items.push_back(tree_of(v));
  } else {
    // dump writes the number in the library's own form, which can differ from the source text.
    // Scalars that must keep their spelling are built with scalar() instead.
    n.raw = j.dump();
  }
  return n;
}

// The text is taken as it is and later written out unchecked, so the caller must pass complete
// JSON. It may even be a nested array, which the tree then treats as one piece.
Node scalar(std::string raw) {
  return Node{Node::Scalar, std::move(raw), {}, {}};
}

// Writes members in the order of the node and repeats them as they stand, which a JSON object type
// could not do. Only the names are escaped here; scalars already hold JSON text.
void append_text(std::string& out, const Node& n) {
  if (n.type == Node::Scalar) {
    out += n.raw;
    return;
  }
  out += n.type == Node::Object ? '{' : '[';
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    if (i) out += ',';
    if (n.type == Node::Object) {
      out += nlohmann::json(n.keys[i]).dump();
      out += ':';
    }
    append_text(out, n.items[i]);
  }
  out += n.type == Node::Object ? '}' : ']';
}

std::string text_of(const Node& n) {
  std::string out;
  append_text(out, n);
  return out;
}

// Every object's members in ascending byte order of their names, repeats kept in their order.
Node sorted(Node n) {
  // The children are sorted first, because they are moved into the new node further down.
  for (auto& item : n.items) item = sorted(std::move(item));
  if (n.type != Node::Object) return n;
  std::vector<std::size_t> order(n.keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indexes instead of names lets names and values move together. It has to be stable:
  // deduplicated takes the last of equal names as the one written last.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return n.keys[a] < n.keys[b]; });
  Node out{Node::Object, {}, {}, {}};
  for (const auto i : order) {
    out.keys.push_back(n.keys[i]);
    out.items.push_back(std::move(n.items[i]));
  }
  return out;
}

// A repeated name keeps only its last value (on a sorted tree).
Node deduplicated(Node n) {
  for (auto& item : n.items) item = deduplicated(std::move(item));
  if (n.type != Node::Object) return n;
  Node out{Node::Object, {}, {}, {}};
  for (std::size_t i = 0; i < n.keys.size(); ++i) {
    // Relies on equal names being neighbours: an entry is skipped when the next one has the same
    // name. The names a, a, b with 1, 2, 3 become a with 2 and b with 3.
    if (i + 1 < n.keys.size() && n.keys[i + 1] == n.keys[i]) continue;
    out.keys.push_back(n.keys[i]);
    out.items.push_back(std::move(n.items[i]));
  }
  return out;
}

// Applies the test to the names of each object at any level, and stops at the first hit.
bool any_object(const Node& n, bool (*test)(const std::vector<std::string>&)) {
  if (n.type == Node::Object && test(n.keys)) return true;
  return std::any_of(n.items.begin(), n.items.end(), [&](const Node& i) { return any_object(i, test); });
}
bool has_repeat(const std::vector<std::string>& keys) {
  // Works on a copy, since sorting brings equal names together but would lose the order that the
  // tree needs.
  std::vector<std::string> k = keys;
  std::sort(k.begin(), k.end());
  return std::adjacent_find(k.begin(), k.end()) != k.end();
}
bool out_of_order(const std::vector<std::string>& keys) {
  // Equal neighbours count as sorted, so a repeat alone does not make an object out of order.
  return !std::is_sorted(keys.begin(), keys.end());
}

// ---- mutations ----

std::string deep_array() {
  // 130 arrays inside each other, meant for the nesting limit that compare speaks of.
  return std::string(130, '[') + std::string(130, ']');
}

// A value of some other kind than most members take.
Node random_value(Rng& rng) {
  static const std::array raws = {"true",
                                  "false",
                                  "0",
                                  "7",
                                  "-1",
                                  "2.5",
                                  "1e3",
                                  "-0",
                                  "18446744073709551616",
                                  "\"\"",
                                  "\"x\"",
                                  "\"7\"",
                                  "\"12.50\"",
                                  "\"upsert\"",
                                  "[]",
                                  "[1]",
                                  "{}",
                                  "{\"upsert\":null}",
                                  "{\"ok\":1}",
                                  "{\"k\":1,\"j\":2}",
                                  "{\"delete\":null,\"upsert\":null}",
                                  "1e400"};
  // Kept as one scalar rather than a tree of 130 nodes, so later mutations can replace it or
  // repeat it but not change its inside.
  if (rng.chance(2)) return scalar(deep_array());
  const std::string_view raw = rng.pick(raws);
  if (raw[0] != '[' && raw[0] != '{') return scalar(std::string(raw));  // numbers kept as written
  // Arrays and objects become real nodes, so a later mutation of the same record can reach into
  // them.
  return tree_of(nlohmann::ordered_json::parse(raw));
}

// Gathers arrays and objects, parents before children. The pointers go into the item lists of the
// tree and hold only until one of those lists changes, so mutate collects anew and changes one
// node per call.
void collect(Node& n, std::vector<Node*>& out) {
  if (n.type == Node::Scalar) return;
  out.push_back(&n);
  for (auto& i : n.items) collect(i, out);
}

// One of: a member dropped, nulled, retyped or doubled; an object in array form; an array
// shortened or lengthened; the whole value retyped.
void mutate(Rng& rng, Node& root) {
  if (rng.chance(3)) {
    root = random_value(rng);
    return;
  }
  std::vector<Node*> nodes;
  collect(root, nodes);
  // A root that has become a scalar offers nothing to change, so further calls leave it alone
  // unless they replace the whole value.
  if (nodes.empty()) return;
  Node& n = *rng.pick(nodes);
  const bool object = n.type == Node::Object;
  const std::size_t size = n.items.size();
  // A draw that does not suit the node, such as dropping a member from an array, changes nothing.
  // The size checks also keep below() from being called with 0.
  switch (rng.below(7)) {
    case 0:  // dropped
      if (object && size > 0) {
        const std::size_t i = rng.below(size);
        n.keys.erase(n.keys.begin() + static_cast<std::ptrdiff_t>(i));
        n.items.erase(n.items.begin() + static_cast<std::ptrdiff_t>(i));
      }
      break;
    case 1:  // nulled
      if (size > 0) n.items[rng.below(size)] = scalar("null");
      break;
    case 2:  // retyped
      if (size > 0) n.items[rng.below(size)] = random_value(rng);
      break;
    case 3:  // doubled, with the same value or another one
      if (object && size > 0) {
        const std::size_t i = rng.below(size);
        // The position runs from 0 to size, so the copy can land before or after the original.
        // Either value can thus be the last one, and the names may fall out of order.
        const std::size_t at = rng.below(size + 1);
        // Name and value are copied before the inserts, which may move the elements of both lists.
        const std::string key = n.keys[i];
        Node value = rng.chance(50) ? n.items[i] : random_value(rng);
        n.keys.insert(n.keys.begin() + static_cast<std::ptrdiff_t>(at), key);
        n.items.insert(n.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
      }
      break;
    case 4:  // array form
      if (object) {
        // Only the names go; the values stay in written order, which is what the positional form
        // reads. After an earlier drop or doubling they no longer line up with the members.
        n.type = Node::Array;
        n.keys.clear();
      }
      break;
    case 5:  // shortened
      // below(size) is less than size, so at least one element goes, and possibly all of them.
      if (!object && size > 0) n.items.resize(rng.below(size));
      break;
    default:  // lengthened
      if (!object)
        n.items.push_back(size > 0 && rng.chance(50) ? n.items[rng.below(size)] : random_value(rng));
  }
}

// ---- the comparison ----

enum Difference : std::uint8_t {
  NoPosition,       // the value path's errors carry no line and column
  SurplusElements,  // "invalid length n, expected fewer elements in array" for "trailing characters"
  RepeatedMember,   // the value keeps the last of a repeated member; the text refuses it
  NameOrder,        // the value visits members in name order, the text in text order
  SyntaxFirst,      // the value path reports a syntax error anywhere before any record error
  EnumerationForm,  // a refused enumeration form: "string or map" / "map with a single key"
  DifferenceCount
};
// Indexed by Difference, so the order must match the enumerators. A missing name would still
// compile and leave an empty text at the end.
constexpr std::array<std::string_view, DifferenceCount> difference_names = {
    "no position", "surplus elements",   "repeated member",
    "name order",  "syntax error first", "enumeration form"};

// Holds either a record or a message, never both; without a record the reading failed.
template <class T>
struct Outcome {
  std::optional<T> record;
  std::string message;  // without position
  bool positioned = false;
};

template <class T>
Outcome<T> outcome(const Result<T>& r) {
  if (r) return {*r, {}, false};
  const std::string text = r.error().text();
  // A view into text, so it is copied before text goes out of scope. A shorter result than the
  // full text means that there was a position to strip.
  const std::string_view bare = conformance::strip_position(text);
  return {std::nullopt, std::string(bare), bare.size() != text.size()};
}

// Two outcomes match when both are equal records or both are errors with equal messages. Whether
// an error had a position is left out here and checked separately in compare.
template <class T>
bool same(const Outcome<T>& a, const Outcome<T>& b) {
  return a.record ? b.record && *a.record == *b.record : !b.record && a.message == b.message;
}

template <class T>
std::string shown(const Outcome<T>& o) {
  return o.record ? "a record" : "\"" + o.message + "\"";
}

// The value path judges the whole form at once, by its type or by the number of its keys.
bool enumeration_refusal_by_value(std::string_view m) {
  return (m.starts_with("invalid type: ") && m.ends_with(", expected string or map")) ||
         m == "invalid value: map, expected map with a single key";
}
// The text path stops at the first token that does not fit. For {"k":1,"j":2} the value path
// objects to the two keys, the text path to the unknown name it meets first.
bool enumeration_refusal_by_text(std::string_view m) {
  return m == "expected value" || m.ends_with(", expected unit") || m.starts_with("unknown variant `");
}

// One record type with its two readers as plain function pointers, so generic and named readers
// can be exchanged freely.
template <class T>
struct Readers {
  std::string_view name;
  Result<T> (*text)(std::string_view);
  Result<T> (*value)(const Json&);
};

template <class T>
Readers<T> toolkit(std::string_view name, Result<T> (*text)(std::string_view) = nullptr,
                   Result<T> (*value)(const Json&) = nullptr) {
  // The pointer types select the wanted instantiation of read_record, one for text and one for a
  // JSON value. A reader left out, passed as null, falls back to these.
  Result<T> (*generic_text)(std::string_view) = &base::read_record<T>;
  Result<T> (*generic_value)(const Json&) = &base::read_record<T, Json>;
  return {name, text ? text : generic_text, value ? value : generic_value};
}

struct Tally {
  std::array<std::size_t, DifferenceCount> seen{};
  std::size_t inputs = 0, agreed_records = 0, agreed_errors = 0;
};

// Reads one input both ways and checks that every difference is an allowed one.
template <class T>
void compare(const Readers<T>& readers, const Node& tree, Tally& tally) {
  const std::string input = text_of(tree);
  SCOPED_TRACE(std::string(readers.name) + " input: " + input);
  ++tally.inputs;
  const auto by_text = outcome(readers.text(input));
  const auto parsed = base::parse_json_value_body(input);
  if (!parsed) {
    // Well-formed inputs only fail to parse on the nesting limit or a number out of range.
    const auto by_value = outcome(Result<T>(base::fail(parsed.error())));
    // The body parser reads all of the text before any record is looked at, whereas the text
    // reader may already have stopped at a bad member further up. The other comparisons need a
    // parsed value, so they are left out for this input.
    if (!same(by_text, by_value)) ++tally.seen[SyntaxFirst];
    return;
  }
  const auto by_value = outcome(readers.value(*parsed));
  // The text path over the same members in name order, without and then with repeats.
  const Node in_name_order = sorted(tree);
  const auto by_text_sorted = outcome(readers.text(text_of(in_name_order)));
  const auto by_text_as_value = outcome(readers.text(text_of(deduplicated(in_name_order))));

  // The four outcomes form a chain from the value path to the original text, and each link changes
  // one thing: first the path, then the repeats, then the order of members. That is how a
  // difference gets its name. This first link compares the two paths on the same members in the
  // same order, so only wording may differ.
  if (!same(by_value, by_text_as_value)) {
    if (!by_value.record && !by_text_as_value.record && by_value.message.starts_with("invalid length ") &&
        by_value.message.ends_with(", expected fewer elements in array") &&
        by_text_as_value.message == "trailing characters") {
      ++tally.seen[SurplusElements];
    } else if (!by_value.record && !by_text_as_value.record &&
               enumeration_refusal_by_value(by_value.message) &&
               enumeration_refusal_by_text(by_text_as_value.message)) {
      ++tally.seen[EnumerationForm];
    } else {
      ADD_FAILURE() << "the paths disagree beyond the known differences: value path " << shown(by_value)
                    << ", text path in name order " << shown(by_text_as_value);
      return;
    }
  }
  // Both sides come from the text path in name order and differ only in the repeats, so a mismatch
  // without a repeated name in the tree would be unexplained.
  if (!same(by_text_as_value, by_text_sorted)) {
    EXPECT_TRUE(any_object(tree, has_repeat)) << "differs only by repeats, but no member repeats";
    ++tally.seen[RepeatedMember];
  }
  if (!same(by_text_sorted, by_text)) {
    EXPECT_TRUE(any_object(tree, out_of_order))
        << "differs only by member order, but every object is in order";
    // Order may only decide which error is met first. With "id":-1 written before "active":1, the
    // text path reports the id, but in name order it reports active. A success must stay a
    // success.
    EXPECT_FALSE(by_text.record || by_text_sorted.record) << "the order of members changed a success";
    ++tally.seen[NameOrder];
  }
  if (!by_text.record) {
    EXPECT_TRUE(by_text.positioned) << "text path error without position: " << by_text.message;
  }
  if (!by_value.record) {
    EXPECT_FALSE(by_value.positioned) << "value path record error with a position";
  }
  // This compares the ends of the chain, the original text against the value. Errors that agree
  // still differ in the position, as the two checks above have made sure, hence the count for
  // NoPosition.
  if (same(by_text, by_value)) {
    ++(by_text.record ? tally.agreed_records : tally.agreed_errors);
    if (!by_text.record) ++tally.seen[NoPosition];
  }
}

template <class T>
void run_type(const Readers<T>& readers, Rng& rng, std::size_t samples, Tally& tally) {
  for (std::size_t s = 0; s < samples; ++s) {
    T record{};
    fill(rng, record, 0);
    // The round trip comes first, so that a failure in the writer or in reading a valid record is
    // not taken for an effect of the mutations.
    const std::string written = base::write_json(record);
    // The writer's text reads back as the record on both paths.
    {
      SCOPED_TRACE(std::string(readers.name) + " written: " + written);
      const auto back = readers.text(written);
      // A failed ASSERT leaves only this function; the caller checks for failures before it starts
      // the next type.
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_TRUE(*back == record);
      const auto value = base::parse_json_value_body(written);
      ASSERT_TRUE(value);
      const auto back_by_value = readers.value(*value);
      ASSERT_TRUE(back_by_value) << back_by_value.error().text();
      EXPECT_TRUE(*back_by_value == record);
    }
    Node tree = tree_of(nlohmann::ordered_json::parse(written));
    // One to three mutations, each on the result of the one before, so a doubled member can be
    // retyped or turned into array form as well.
    for (std::size_t m = 1 + rng.below(3); m > 0; --m) mutate(rng, tree);
    compare(readers, tree, tally);
    // Stops at the first failing input, so the output shows that input and not a long run of
    // others.
    if (::testing::Test::HasFailure()) return;
  }
}

std::uint64_t seed() {
  // A value that does not begin with a number makes strtoull return 0, and the run then uses seed
  // 0.
  if (const char* s = std::getenv("KVR_DIFF_SEED")) return std::strtoull(s, nullptr, 10);
  return 20261215;
}

TEST(ReadingPaths, AgreeOnMutatedRecords) {
  const std::uint64_t run_seed = seed();
  SCOPED_TRACE("seed " + std::to_string(run_seed) + " (KVR_DIFF_SEED)");
  // All types draw from this one generator, so adding, removing or moving a line below changes the
  // inputs of the types after it, even with the same seed.
  Rng rng(run_seed);
  Tally tally;
  constexpr std::size_t samples = 300;
  const auto each = [&](const auto& readers) {
    // After a failure the remaining types are skipped, since each call checks the state of the
    // whole test.
    if (!::testing::Test::HasFailure()) run_type(readers, rng, samples, tally);
  };
  // No value reader is named here, so the generic one is used. The lines with nullptr do the
  // opposite and take the generic text reader beside a named value reader.
  each(toolkit<ShopMeta>("ShopMeta", parse_shop_meta_body));
  each(toolkit<ProductPage>("ProductPage", parse_product_page_body, product_page_from_value));
  each(toolkit<ProductRow>("ProductRow", nullptr, product_row_from_value));
  each(toolkit<CategoryList>("CategoryList", parse_category_list_body, category_list_from_value));
  each(toolkit<CategoryRow>("CategoryRow", nullptr, category_row_from_value));
  each(toolkit<Promos>("Promos", parse_promos_body, promos_from_value));
  each(toolkit<Campaign>("Campaign", nullptr, campaign_from_value));
  each(toolkit<SpecificPriceRow>("SpecificPriceRow", nullptr, specific_price_row_from_value));
  each(toolkit<NamedRef>("NamedRef", nullptr, named_ref_from_value));
  each(toolkit<Items>("Items", parse_items_body, items_from_value));
  each(toolkit<Combinations>("Combinations", parse_combinations_body, combinations_from_value));
  each(toolkit<AttributeGroup>("AttributeGroup", nullptr, attribute_group_from_value));
  each(toolkit<AttributeValue>("AttributeValue", nullptr, attribute_value_from_value));
  each(toolkit<CombinationRow>("CombinationRow", nullptr, combination_row_from_value));
  each(toolkit<ProductImage>("ProductImage", nullptr, product_image_from_value));
  each(toolkit<OrdersPage>("OrdersPage", parse_orders_page_body, orders_page_from_value));
  each(toolkit<OrderRow>("OrderRow", nullptr, order_row_from_value));
  each(toolkit<OrderState>("OrderState", nullptr, order_state_from_value));
  each(toolkit<OrderLines>("OrderLines", parse_order_lines_body, order_lines_from_value));
  each(toolkit<OrderLine>("OrderLine", nullptr, order_line_from_value));
  each(toolkit<OrderPdf>("OrderPdf", parse_order_pdf_body, order_pdf_from_value));
  each(toolkit<PdfDocument>("PdfDocument", nullptr, pdf_document_from_value));
  each(toolkit<ChangesPage>("ChangesPage", parse_changes_page_body, changes_page_from_value));
  each(toolkit<Change>("Change", nullptr, change_from_value));
  each(toolkit<BulkResponse>("BulkResponse", parse_bulk_response_body));
  each(toolkit<RowResult>("RowResult"));

  // Also attached to the expectations below, so a failed count shows the whole distribution. After
  // an earlier failure the counts are incomplete and these expectations may fail as a consequence.
  std::string summary = std::to_string(tally.inputs) + " inputs, " + std::to_string(tally.agreed_records) +
                        " same record, " + std::to_string(tally.agreed_errors) + " same error;";
  for (std::size_t d = 0; d < DifferenceCount; ++d)
    summary += " " + std::string(difference_names[d]) + " " + std::to_string(tally.seen[d]) + ";";
  std::cout << summary << "\n";
  // Every listed difference is reached, so the run shows each one allowed for a reason.
  for (std::size_t d = 0; d < DifferenceCount; ++d)
    EXPECT_GT(tally.seen[d], 0u) << difference_names[d] << " never reached: " << summary;
  // At least one input in twenty must still read as the same record on both paths. With 26 types
  // of 300 samples that is more than 390 of 7800, which guards against mutations so harsh that
  // hardly anything but errors is compared.
  EXPECT_GT(tally.agreed_records, tally.inputs / 20) << summary;
}

}  // namespace
}  // namespace vrk::records
