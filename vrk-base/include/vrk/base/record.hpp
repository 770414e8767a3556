#pragma once
// The record toolkit: declare a record's members once; both reading paths and the writer
// follow that table.
//
//   struct NamedRef { std::uint64_t id = 0; std::string name; };
//   template <> struct vrk::base::Members<NamedRef> {
//     static constexpr std::string_view name = "NamedRef";          // "struct NamedRef"
//     static constexpr auto list = std::tuple{
//         member("id", &NamedRef::id, Required),
//         member("name", &NamedRef::name, Required)};
//   };
//
//   Result<NamedRef> a = read_record<NamedRef>(body_text);   // body-text path, with positions:
//       // "missing field `name` at line 1 column 9", "duplicate field `id` at line 1 column 12"
//   Result<NamedRef> b = read_record<NamedRef>(json_value);  // value path, no position
//   std::string compact = write_json(*a);                    // {"id":1,"name":"x"}
//   std::string pretty = write_json_pretty(*a);              // two spaces, ": "
//   Json value = to_json_value(*a);
// The error is AppError::validation(message); callers put it into their own text.
// A value-path answer whose record sits under a member:
//   VRK_TRY(v, parse_json_value_body(body));                   // syntax errors first
//   auto data = read_record<PeriodData>(member_or_null(v, "data"));  // absent: null refused
//
// Presence (third argument of member()):
//   Required         absent: "missing field `…`"; in an array: "invalid length i, expected …"
//   Default          absent (or off the end of an array): the value the member has in a
//                    default-constructed record (so `= 0`, `= "0"`, `= Kind::AdminApi`…)
//   Optional         same as Default; reads well on std::optional members (absent: none)
//   DefaultInObject  Default in the object form, but required by position in an array
// A member present as null is read by its kind: only std::optional accepts null.
//
// Writing (fourth argument): Always (the default; none is written as null) or SkipEmpty
// (left out when false, none, or an empty text, list or map).
// flatten(&T::row) writes a nested record's members inline (writer only).
//
// Member kinds, from the C++ type:
//   std::uint64_t "u64", std::int64_t "i64", std::uint32_t "u32" (and the other widths),
//   bool "a boolean", std::string "a string", double "f64" (any JSON number),
//   Decimal: a JSON string only ("a Decimal type representing a fixed-point number"),
//   std::optional<X>: null or X, std::vector<X> "a sequence",
//   std::map<std::string, X> "a map" (a repeated key keeps the later value),
//   std::pair<A, B> "a tuple of size 2" (array only), Json: any value,
//   a record with Members<T>: object or array form, "struct Name",
//   an enumeration with EnumTexts<E>:
//     template <> struct vrk::base::EnumTexts<ConnectionKind> {
//       static constexpr std::array list = {
//           std::pair{ConnectionKind::AdminApi, std::string_view("admin_api")},
//           std::pair{ConnectionKind::Webservice, std::string_view("webservice")}};
//     };
//   read from "admin_api" or {"admin_api": null}; written as "admin_api".
// Other types: specialise Kind<T> (expected, read_text, read_value, write, empty).
//
// read_record works for every kind, not only records: read_record<std::vector<StoredProfile>>.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"

namespace vrk::base {

template <class T>
struct Members;  // specialise per record
template <class E>
struct EnumTexts;  // specialise per enumeration
template <class T, class = void>
struct Kind;  // how one member kind is read and written

enum class Presence : std::uint8_t { Required, Default, DefaultInObject };
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Default = Presence::Default;
inline constexpr Presence Optional = Presence::Default;
inline constexpr Presence DefaultInObject = Presence::DefaultInObject;

enum class WriteRule : std::uint8_t { Always, SkipEmpty };
inline constexpr WriteRule Always = WriteRule::Always;
inline constexpr WriteRule SkipEmpty = WriteRule::SkipEmpty;

template <class T, class M>
struct Member {
  std::string_view name;
  M T::*ptr;
  Presence presence;
  WriteRule write;
};

template <class T, class M>
constexpr Member<T, M> member(std::string_view name, M T::*ptr, Presence presence = Required,
                              WriteRule write = Always) {
  return {name, ptr, presence, write};
}

template <class T, class R>
struct Flatten {
  R T::*ptr;
};
template <class T, class R>
constexpr Flatten<T, R> flatten(R T::*ptr) {
  return {ptr};
}

namespace detail {

template <class T>
concept IsRecord = requires { Members<T>::list; Members<T>::name; };
template <class E>
concept IsEnum = std::is_enum_v<E> && requires { EnumTexts<E>::list; };

template <class X>
struct IsFlatten : std::false_type {};
template <class T, class R>
struct IsFlatten<Flatten<T, R>> : std::true_type {};

[[noreturn]] inline void value_failure(std::string message) {
  throw JsonReadFailure{std::move(message), 0, false};
}

inline std::string struct_text(std::string_view name) {
  std::string s = "struct ";
  s += name;
  return s;
}

// "`a` or `b`", "one of `a`, `b`, `c`".
template <class E>
std::string variant_list() {
  constexpr auto& list = EnumTexts<E>::list;
  std::string s;
  if (list.size() > 2) s = "one of ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) s += list.size() == 2 ? " or " : ", ";
    s += '`';
    s += list[i].second;
    s += '`';
  }
  return s;
}

template <class E>
bool variant_of(std::string_view text, E& out) {
  for (const auto& [value, name] : EnumTexts<E>::list) {
    if (name == text) {
      out = value;
      return true;
    }
  }
  return false;
}

template <class E>
std::string unknown_variant_message(std::string_view text) {
  std::string m = "unknown variant `";
  m += text;
  m += "`, expected ";
  m += variant_list<E>();
  return m;
}

template <class X>
bool is_empty_value(const X& v) {
  if constexpr (std::is_same_v<X, bool>) {
    return !v;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// ---- scalar kinds ----

template <class I>
struct Kind<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() {
    std::string s = std::is_signed_v<I> ? "i" : "u";
    s += std::to_string(sizeof(I) * 8);
    return s;
  }
  static bool fits(std::uint64_t u) { return u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()); }
  static bool fits_negative(std::int64_t i) {
    return std::is_signed_v<I> && i >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
  }
  static std::string integer_text(std::string_view digits) {
    std::string s = "integer `";
    s += digits;
    s += '`';
    return s;
  }
  static void read_text(JsonReader& r, I& out) {
    const int c = r.peek_nonws();
    if (c != '-' && (c < '0' || c > '9')) r.invalid_type(expected());
    const std::size_t start = r.position();
    const auto n = r.read_number();
    const std::string_view tok = r.text().substr(start, r.position() - start);
    if (n.form == JsonReader::Number::Unsigned) {
      if (!fits(n.u)) r.fail_here(invalid_value_message(integer_text(tok), expected()));
      out = static_cast<I>(n.u);
    } else if (n.form == JsonReader::Number::Signed) {
      if (!fits_negative(n.i)) r.fail_here(invalid_value_message(integer_text(tok), expected()));
      out = static_cast<I>(n.i);
    } else {
      std::string found = "floating point `";
      append_shortest_double(found, n.f);
      found += '`';
      r.fail_here(invalid_type_message(found, expected()));
    }
  }
  static void read_value(const Json& v, I& out) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (!fits(u)) detail::value_failure(invalid_value_message(describe_json(v), expected()));
      out = static_cast<I>(u);
    } else if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i >= 0 ? !fits(static_cast<std::uint64_t>(i)) : !fits_negative(i))
        detail::value_failure(invalid_value_message(describe_json(v), expected()));
      out = static_cast<I>(i);
    } else {
      detail::value_failure(invalid_type_message(describe_json(v), expected()));
    }
  }
  static void write(JsonWriter& w, const I& v) {
    if constexpr (std::is_signed_v<I>)
      w.signed_number(v);
    else
      w.unsigned_number(v);
  }
};

template <>
struct Kind<bool> {
  static std::string expected() { return "a boolean"; }
  static void read_text(JsonReader& r, bool& out) {
    const int c = r.peek_nonws();
    if (c == 't') {
      r.read_literal("true");
      out = true;
    } else if (c == 'f') {
      r.read_literal("false");
      out = false;
    } else {
      r.invalid_type(expected());
    }
  }
  static void read_value(const Json& v, bool& out) {
    if (!v.is_boolean()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    out = v.get<bool>();
  }
  static void write(JsonWriter& w, const bool& v) { w.boolean(v); }
};

template <>
struct Kind<double> {
  static std::string expected() { return "f64"; }
  static void read_text(JsonReader& r, double& out) {
    const int c = r.peek_nonws();
    if (c != '-' && (c < '0' || c > '9')) r.invalid_type(expected());
    const auto n = r.read_number();
    out = n.form == JsonReader::Number::Unsigned ? static_cast<double>(n.u)
          : n.form == JsonReader::Number::Signed ? static_cast<double>(n.i)
                                                 : n.f;
  }
  static void read_value(const Json& v, double& out) {
    if (!v.is_number()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    out = v.get<double>();
  }
  static void write(JsonWriter& w, const double& v) { w.float_number(v); }
};

template <>
struct Kind<std::string> {
  static std::string expected() { return "a string"; }
  static void read_text(JsonReader& r, std::string& out) {
    if (r.peek_nonws() != '"') r.invalid_type(expected());
    out.clear();
    r.read_string(out);
  }
  static void read_value(const Json& v, std::string& out) {
    if (!v.is_string()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    out = v.get_ref<const std::string&>();
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Kind<Decimal> {
  static std::string expected() { return "a Decimal type representing a fixed-point number"; }
  static std::string refused(std::string_view text) {
    std::string found = "string ";
    append_debug_string(found, text);
    return invalid_value_message(found, expected());
  }
  static void read_text(JsonReader& r, Decimal& out) {
    if (r.peek_nonws() != '"') r.invalid_type(expected());
    std::string text;
    r.read_string(text);
    const auto d = Decimal::parse(text);
    if (!d) r.fail_here(refused(text));
    out = *d;
  }
  static void read_value(const Json& v, Decimal& out) {
    if (!v.is_string()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    const auto& text = v.get_ref<const std::string&>();
    const auto d = Decimal::parse(text);
    if (!d) detail::value_failure(refused(text));
    out = *d;
  }
  static void write(JsonWriter& w, const Decimal& v) { w.string(v.to_string()); }
};

template <>
struct Kind<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static void read_text(JsonReader& r, Json& out) { out = r.read_value(); }
  static void read_value(const Json& v, Json& out) { out = v; }
  static void write(JsonWriter& w, const Json& v) { w.value(v); }
};

// ---- compound kinds ----

template <class X>
struct Kind<std::optional<X>> {
  static std::string expected() { return Kind<X>::expected(); }
  static void read_text(JsonReader& r, std::optional<X>& out) {
    if (r.peek_nonws() == 'n') {
      r.read_literal("null");
      out.reset();
      return;
    }
    X x{};
    Kind<X>::read_text(r, x);
    out = std::move(x);
  }
  static void read_value(const Json& v, std::optional<X>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    X x{};
    Kind<X>::read_value(v, x);
    out = std::move(x);
  }
  static void write(JsonWriter& w, const std::optional<X>& v) {
    if (v)
      Kind<X>::write(w, *v);
    else
      w.null();
  }
};

// Elements that make most of a long answer (a month's invoices): once a few are read, the list
// makes room for as many as the rest of the text holds at their size, instead of being moved
// each time it doubles. Names the element types for which it pays.
template <class X>
inline constexpr bool room_by_text = false;

template <class X>
struct Kind<std::vector<X>> {
  static std::string expected() { return "a sequence"; }
  static void read_text(JsonReader& r, std::vector<X>& out) {
    if (r.peek_nonws() != '[') r.invalid_type(expected());
    r.consume();
    r.enter();
    out.clear();
    [[maybe_unused]] const std::size_t start = r.position();
    for (bool first = true; !r.array_next(first); first = false) {
      if constexpr (room_by_text<X>) {
        constexpr std::size_t sample = 64;
        if (out.size() == sample) {
          const std::size_t rest = r.text().size() - r.position();
          out.reserve(sample + rest / std::max<std::size_t>(1, (r.position() - start) / sample));
        }
      }
      Kind<X>::read_text(r, out.emplace_back());
    }
    r.leave();
  }
  static void read_value(const Json& v, std::vector<X>& out) {
    if (!v.is_array()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    const auto& arr = v.get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (const auto& e : arr) Kind<X>::read_value(e, out.emplace_back());
  }
  static void write(JsonWriter& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      Kind<X>::write(w, e);
    }
    w.end_array();
  }
};

template <class X>
struct Kind<std::map<std::string, X>> {
  static std::string expected() { return "a map"; }
  static void read_text(JsonReader& r, std::map<std::string, X>& out) {
    if (r.peek_nonws() != '{') r.invalid_type(expected());
    r.consume();
    r.enter();
    out.clear();
    for (bool first = true; !r.object_next(first); first = false) {
      std::string key;
      r.read_string(key);
      r.expect_colon();
      X x{};
      Kind<X>::read_text(r, x);
      out.insert_or_assign(std::move(key), std::move(x));  // a repeated key: the later wins
    }
    r.leave();
  }
  static void read_value(const Json& v, std::map<std::string, X>& out) {
    if (!v.is_object()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    out.clear();
    for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) Kind<X>::read_value(e, out[k]);
  }
  static void write(JsonWriter& w, const std::map<std::string, X>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Kind<X>::write(w, e);
    }
    w.end_object();
  }
};

template <class A, class B>
struct Kind<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static void read_text(JsonReader& r, std::pair<A, B>& out) {
    if (r.peek_nonws() != '[') r.invalid_type(expected());
    r.consume();
    r.enter();
    if (r.array_next(true)) r.fail_here(invalid_length_message(0, expected()));
    Kind<A>::read_text(r, out.first);
    if (r.array_next(false)) r.fail_here(invalid_length_message(1, expected()));
    Kind<B>::read_text(r, out.second);
    const int c = r.peek_nonws();
    if (c == ',') {
      r.consume();
      if (r.peek_nonws() == ']') r.fail_syntax("trailing comma");
      r.fail_syntax("trailing characters");
    }
    if (c != ']') {
      if (c == -1) r.fail_syntax("EOF while parsing a list");
      r.fail_syntax("trailing characters");
    }
    r.consume();
    r.leave();
  }
  static void read_value(const Json& v, std::pair<A, B>& out) {
    if (!v.is_array()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    const auto& arr = v.get_ref<const Json::array_t&>();
    if (arr.size() >= 1) Kind<A>::read_value(arr[0], out.first);
    if (arr.size() >= 2) Kind<B>::read_value(arr[1], out.second);
    if (arr.size() < 2) detail::value_failure(invalid_length_message(arr.size(), expected()));
    if (arr.size() > 2) detail::value_failure(invalid_length_message(arr.size(), "fewer elements in array"));
  }
  static void write(JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    w.element();
    Kind<A>::write(w, v.first);
    w.element();
    Kind<B>::write(w, v.second);
    w.end_array();
  }
};

template <class E>
struct Kind<E, std::enable_if_t<detail::IsEnum<E>>> {
  static std::string expected() { return "string or map"; }
  static void read_text(JsonReader& r, E& out) {
    const int c = r.peek_nonws();
    if (c == '"') {
      const std::string_view name = r.read_key();
      if (!detail::variant_of(name, out)) r.fail_here(detail::unknown_variant_message<E>(name));
      return;
    }
    if (c != '{') {
      if (c == -1) r.fail_syntax("EOF while parsing a value");
      r.fail_syntax("expected value");
    }
    // {"variant": null}
    r.consume();
    r.enter();
    if (r.peek_nonws() != '"') r.fail_syntax("expected value");
    const std::string_view name = r.read_key();
    if (!detail::variant_of(name, out)) r.fail_here(detail::unknown_variant_message<E>(name));
    r.expect_colon();
    if (r.peek_nonws() == 'n') {
      r.read_literal("null");
    } else {
      r.invalid_type("unit");
    }
    if (r.peek_nonws() != '}') r.fail_syntax("expected value");
    r.consume();
    r.leave();
  }
  static void read_value(const Json& v, E& out) {
    if (v.is_string()) {
      const auto& name = v.get_ref<const std::string&>();
      if (!detail::variant_of<E>(name, out)) detail::value_failure(detail::unknown_variant_message<E>(name));
      return;
    }
    if (!v.is_object()) detail::value_failure(invalid_type_message(describe_json(v), expected()));
    const auto& obj = v.get_ref<const Json::object_t&>();
    if (obj.size() != 1) detail::value_failure(invalid_value_message("map", "map with a single key"));
    const auto& [name, inner] = *obj.begin();
    if (!detail::variant_of<E>(name, out)) detail::value_failure(detail::unknown_variant_message<E>(name));
    if (!inner.is_null()) detail::value_failure(invalid_type_message(describe_json(inner), "unit"));
  }
  static void write(JsonWriter& w, const E& v) {
    for (const auto& [value, name] : EnumTexts<E>::list) {
      if (value == v) {
        w.string(name);
        return;
      }
    }
    w.null();  // a value outside the table: nothing sensible to name
  }
};

// ---- records ----

template <class T>
struct Kind<T, std::enable_if_t<detail::IsRecord<T>>> {
  static constexpr auto& list = Members<T>::list;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Members<T>::list)>>;

  static std::string expected() { return detail::struct_text(Members<T>::name); }
  static std::string length_text() {
    std::string s = expected();
    s += " with ";
    s += std::to_string(count);
    s += count == 1 ? " element" : " elements";
    return s;
  }

  template <std::size_t I>
  static constexpr const auto& at() {
    return std::get<I>(list);
  }
  template <std::size_t... I>
  static constexpr std::size_t index_of(std::string_view key, std::index_sequence<I...>) {
    std::size_t found = count;
    ((at<I>().name == key ? (found = I, true) : false) || ...);
    return found;
  }
  static std::size_t index_of(std::string_view key) {
    return index_of(key, std::make_index_sequence<count>{});
  }
  static constexpr bool names_unique() {
    const auto n = names();
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t j = i + 1; j < count; ++j)
        if (n[i] == n[j]) return false;
    return true;
  }
  // index_of, trying `next` first: answers list their members in order, and a hit there is
  // the first of its name when no two members share one.
  static std::size_t index_after(std::string_view key, std::size_t next) {
    if constexpr (names_unique()) {
      static constexpr auto table = names();
      if (next < count && table[next] == key) return next;
    }
    return index_of(key);
  }
  template <std::size_t I>
  static constexpr void check_readable() {
    static_assert(!detail::IsFlatten<std::remove_cvref_t<decltype(at<I>())>>::value,
                  "flatten() members are written only; such a record cannot be read");
  }

  template <std::size_t... I>
  static void read_member_text(JsonReader& r, T& out, std::size_t i, std::index_sequence<I...>) {
    (check_readable<I>(), ...);
    ((i == I ? (Kind<std::remove_cvref_t<decltype(out.*(at<I>().ptr))>>::read_text(r, out.*(at<I>().ptr)),
                true)
             : false) ||
     ...);
  }
  template <std::size_t... I>
  static void read_member_value(const Json& v, T& out, std::size_t i, std::index_sequence<I...>) {
    (check_readable<I>(), ...);
    ((i == I ? (Kind<std::remove_cvref_t<decltype(out.*(at<I>().ptr))>>::read_value(v, out.*(at<I>().ptr)),
                true)
             : false) ||
     ...);
  }
  template <std::size_t... I>
  static Presence presence_of(std::size_t i, std::index_sequence<I...>) {
    Presence p = Presence::Required;
    ((i == I ? (p = at<I>().presence, true) : false) || ...);
    return p;
  }
  template <std::size_t... I>
  static std::string_view name_of(std::size_t i, std::index_sequence<I...>) {
    std::string_view n;
    ((i == I ? (n = at<I>().name, true) : false) || ...);
    return n;
  }

  // The first absent required member, in member order; count when none.
  static std::size_t first_missing(const bool* seen) {
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && presence_of(i, std::make_index_sequence<count>{}) == Presence::Required) return i;
    return count;
  }
  static std::string missing_message(std::size_t i) {
    std::string m = "missing field `";
    m += name_of(i, std::make_index_sequence<count>{});
    m += '`';
    return m;
  }
  // Off the end of an array form: only Default members may be left off.
  static bool may_leave_off(std::size_t i) {
    return presence_of(i, std::make_index_sequence<count>{}) == Presence::Default;
  }

  static void read_text(JsonReader& r, T& out) {
    const int c = r.peek_nonws();
    constexpr auto seq = std::make_index_sequence<count>{};
    if (c == '{') {
      r.consume();
      r.enter();
      bool seen[count + 1] = {};
      std::size_t next = 0;
      for (bool first = true; !r.object_next(first); first = false) {
        const std::size_t i = index_after(r.read_key(), next);
        next = i + 1;
        if (i == count) {
          r.expect_colon();
          r.skip_value();
          continue;
        }
        if (seen[i]) {
          std::string m = "duplicate field `";
          m += name_of(i, seq);
          m += '`';
          r.fail_here(std::move(m));
        }
        r.expect_colon();
        read_member_text(r, out, i, seq);
        seen[i] = true;
      }
      if (const std::size_t miss = first_missing(seen); miss != count) r.fail_here(missing_message(miss));
      r.leave();
    } else if (c == '[') {
      r.consume();
      r.enter();
      std::size_t i = 0;
      for (; i < count; ++i) {
        if (r.array_next(i == 0)) break;
        read_member_text(r, out, i, seq);
      }
      if (i < count) {
        for (std::size_t j = i; j < count; ++j)
          if (!may_leave_off(j)) r.fail_here(invalid_length_message(j, length_text()));
      } else {
        const int e = r.peek_nonws();
        if (e == ',') {
          r.consume();
          if (r.peek_nonws() == ']') r.fail_syntax("trailing comma");
          r.fail_syntax("trailing characters");
        }
        if (e == -1) r.fail_syntax("EOF while parsing a list");
        if (e != ']') r.fail_syntax("trailing characters");
        r.consume();
      }
      r.leave();
    } else {
      r.invalid_type(expected());
    }
  }

  static void read_value(const Json& v, T& out) {
    constexpr auto seq = std::make_index_sequence<count>{};
    if (v.is_object()) {
      bool seen[count + 1] = {};
      for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        const std::size_t i = index_of(key);
        if (i == count) continue;
        read_member_value(value, out, i, seq);
        seen[i] = true;
      }
      if (const std::size_t miss = first_missing(seen); miss != count) detail::value_failure(missing_message(miss));
    } else if (v.is_array()) {
      const auto& arr = v.get_ref<const Json::array_t&>();
      for (std::size_t i = 0; i < count; ++i) {
        if (i < arr.size())
          read_member_value(arr[i], out, i, seq);
        else if (!may_leave_off(i))
          detail::value_failure(invalid_length_message(i, length_text()));
      }
      if (arr.size() > count) detail::value_failure(invalid_length_message(arr.size(), "fewer elements in array"));
    } else {
      detail::value_failure(invalid_type_message(describe_json(v), expected()));
    }
  }

  template <class M>
  static void write_member(JsonWriter& w, const T& v, const M& m) {
    if constexpr (detail::IsFlatten<M>::value) {
      using R = std::remove_cvref_t<decltype(v.*(m.ptr))>;
      Kind<R>::write_members(w, v.*(m.ptr));
    } else {
      const auto& value = v.*(m.ptr);
      if (m.write == WriteRule::SkipEmpty && detail::is_empty_value(value)) return;
      w.key(m.name);
      Kind<std::remove_cvref_t<decltype(value)>>::write(w, value);
    }
  }
  static void write_members(JsonWriter& w, const T& v) {
    std::apply([&](const auto&... m) { (write_member(w, v, m), ...); }, list);
  }
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // The array form: every member by position, none left out.
  static void write_values(JsonWriter& w, const T& v) {
    w.begin_array();
    std::apply(
        [&](const auto&... m) {
          ((check_readable_member(m), w.element(),
            Kind<std::remove_cvref_t<decltype(v.*(m.ptr))>>::write(w, v.*(m.ptr))),
           ...);
        },
        list);
    w.end_array();
  }
  template <class M>
  static constexpr void check_readable_member(const M&) {
    static_assert(!detail::IsFlatten<M>::value, "flatten() members have no position");
  }
  static constexpr std::array<std::string_view, count> names() {
    return std::apply([](const auto&... m) { return std::array<std::string_view, count>{m.name...}; }, list);
  }
};

// ---- entries ----

// Body-text path: the whole text is one value of kind T, whitespace around it.
template <class T>
Result<T> read_record(std::string_view body) {
  JsonReader r(body);
  try {
    T out{};
    Kind<T>::read_text(r, out);
    r.expect_end();
    return out;
  } catch (const JsonReadFailure& f) {
    return fail(AppError::validation(json_failure_text(f, body)));
  }
}

// Value path: a JSON value already parsed (keys in byte order, later duplicates kept).
template <class T, class J>
  requires std::same_as<std::remove_cvref_t<J>, Json>
Result<T> read_record(const J& value) {
  try {
    T out{};
    Kind<T>::read_value(value, out);
    return out;
  } catch (const JsonReadFailure& f) {
    return fail(AppError::validation(f.message));
  }
}

template <class T>
void append_json(std::string& out, const T& v, bool pretty = false) {
  JsonWriter w(out, pretty);
  Kind<T>::write(w, v);
}

template <class T>
std::string write_json(const T& v) {
  std::string out;
  append_json(out, v);
  return out;
}

// A record in its array form, [1,"x"]: what a list of many rows sends beside the names.
template <class T>
void append_json_values(std::string& out, const T& v) {
  JsonWriter w(out, false);
  Kind<T>::write_values(w, v);
}

// The member names of a record in member order, as its array form places them.
template <class T>
constexpr std::array<std::string_view, Kind<T>::count> member_names() {
  return Kind<T>::names();
}

template <class T>
std::string write_json_pretty(const T& v) {
  std::string out;
  append_json(out, v, true);
  return out;
}

// The record as a JSON value with the same members (numbers keep their forms).
template <class T>
Json to_json_value(const T& v) {
  auto parsed = parse_json_value_body(write_json(v));
  return parsed ? std::move(*parsed) : Json();
}

}  // namespace vrk::base
