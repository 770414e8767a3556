// The pieces of the product plan that turn values into the texts shown and stored.

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "plan_internal.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace {

// Rates are percentages, so the tax factor is (100 + rate) / 100 and a rate of 20 multiplies a
// price by 1.2.
const Decimal hundred = Decimal::from_int(100);

// One optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> unsigned_text(std::string_view text) {
  // std::from_chars takes no leading "+", so one is removed here; in "++5" the second sign then
  // fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Twenty digits can exceed 64 bits: "18446744073709551616" passes the digit test and ends here
  // as none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// ht_from_ttc in one 128-bit division for the usual operands: a positive price and a rate
// of at most six places, 100 + rate positive. None when the general path must answer: far
// larger values, or a quotient within 10^-12 of half a unit of its sixth place, where the
// general path's rounding at its last kept place (the 19th at least here) could tip it.
std::optional<Decimal> short_ht_from_ttc(const Decimal& ttc, const Decimal& rate) {
  using U128 = Decimal::Mantissa;
  // The index used below is 8 + b - a with a and b from 0 to 6, so it runs from 2 to 14 and
  // fifteen powers are enough. Widening the limits on a or b means extending this table.
  constexpr std::array<std::uint64_t, 15> pow10 = [] {
    std::array<std::uint64_t, 15> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  const std::uint32_t a = ttc.scale();
  // The sum of 100 and a zero rate is the 100 itself, without the rate's places.
  const std::uint32_t b = rate.is_zero() ? 0 : rate.scale();
  const U128 t = ttc.mantissa(), r = rate.mantissa();
  // These bounds keep the arithmetic exact: t below 2^64 times at most 10^14 stays well within 128
  // bits, and so does the gap test further down. A zero or negative price is left to the general
  // path.
  if (ttc.is_negative() || ttc.is_zero() || a > 6 || b > 6 || t > UINT64_MAX || r > UINT64_MAX / 2)
    return std::nullopt;
  // The 100 brought to the rate's own places, so that both can be added as integers: for a rate of
  // 5.5, 100 becomes 1000 and d becomes 1055.
  const U128 hundred_b = U128{100} * pow10[b];
  // At -100 or below the divisor would be zero or negative. The test also protects the unsigned
  // subtraction on the next line from wrapping round.
  if (rate.is_negative() && r >= hundred_b) return std::nullopt;
  const U128 d = rate.is_negative() ? hundred_b - r : hundred_b + r;
  // ttc × 100 / (100 + rate) × 10^6, with the places of both.
  const U128 n = t * pow10[8 + b - a];
  // A price of 10 at 5.5 gives n = 10^10 and d = 1055, so q is 9478672 with a rest of 1040:
  // 9.478672 and a remainder still to be rounded.
  U128 q = n / d;
  const U128 rest = n % d;
  // For 12.00 at 20, n is 1200000000 and d is 120, so q is 10000000 at scale 6. Zeros are dropped
  // down to scale 2, the difference of the operands' scales, which leaves 10.00.
  if (rest == 0) {
    // Exact: the fewest places that hold it, never fewer than the division's own.
    if (q >= U128{1} << 96) return std::nullopt;
    std::uint32_t scale = 6;
    for (const std::uint32_t least = a > b ? a - b : 0; scale > least && q % 10 == 0; --scale) q /= 10;
    return Decimal::from_parts(q, scale, false);
  }
  // q counts millionths, so this limits the result to less than 7 × 10^9. Below that, a 96-bit
  // mantissa still has room for 19 decimal places, which the tie test below depends on.
  if (q >= 7'000'000'000'000'000) return std::nullopt;
  const U128 twice = rest * 2;
  // Twice the rest against d tells which side of one half the remainder lies on, and gap tells how
  // far. An exact tie has a gap of zero and is refused by the next line, so the rounding mode for
  // ties stays that of round_dp in the general path.
  const U128 gap = twice > d ? twice - d : d - twice;
  if (gap * 1'000'000'000'000 <= d) return std::nullopt;
  // Past half, the sixth place goes up by one: with a rest of 1040 out of 1055, 9.478672 becomes
  // 9.478673.
  return Decimal::from_parts(q + (twice > d ? 1 : 0), 6, false);
}

// Everything but 1 takes the "s", 0 included; the caller in this file handles an empty list with a
// text of its own.
std::string plural(std::uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

namespace detail {

// The enum's value is the index, so field_infos must keep the order of Field.
std::string_view field_label(Field f) {
  return field_infos[static_cast<std::size_t>(f)].label;
}

// `written` is the cell's own text, not the parsed number, so that the user can find it again in
// the file.
std::string out_of_range(Field f, std::string_view written) {
  return std::string(field_label(f)) + " « " + std::string(written) + " » hors limites";
}

std::expected<std::string, std::string> row_decimal_text(Field f, const Decimal& value,
                                                         std::string_view written) {
  auto text = decimal_text(value);
  if (!text) return std::unexpected(out_of_range(f, written));
  return std::move(*text);
}

std::expected<SixPlaces, std::string> row_six_places(Field f, const Decimal& value, std::string_view written) {
  auto six = six_places(value);
  if (!six) return std::unexpected(out_of_range(f, written));
  return *six;
}

// The short path is tried first because it answers most rows without building a divisor. When it
// gives none, a rate of -100 is told apart before the division, since it deserves a message about
// the rate; any other failure is reported as a price out of range.
std::expected<Decimal, std::string> row_ht_from_ttc(const Decimal& ttc, const Decimal& rate,
                                                    std::string_view written) {
  if (const auto ht = short_ht_from_ttc(ttc, rate)) return *ht;
  const auto divisor = hundred.add(rate);
  if (divisor && divisor->is_zero())
    return std::unexpected("Prix de vente TTC : taux de TVA " + rate.to_string() + " inutilisable");
  auto ht = ht_from_ttc(ttc, rate);
  if (!ht) return std::unexpected(out_of_range(Field::PriceTtc, written));
  return *ht;
}

std::optional<Decimal> price_with_tax(const Decimal& price, const Decimal& rate) {
  // The usual catalog price and rate in 64 bits: the product in one multiplication, with the
  // scale the general division by 100 leaves (its exact digits, the last not a zero).
  const std::uint32_t a = price.scale();
  const std::uint32_t b = rate.is_zero() ? 0 : rate.scale();  // 100 + 0 is the 100 itself
  // With both scales at most 12, the result's scale is at most 26. The mantissa limits keep the
  // factor below 2^64 and the product within 128 bits. A negative price is accepted, its sign
  // carried over; a zero price or a negative rate takes the general path.
  if (!price.is_zero() && !rate.is_negative() && a <= 12 && b <= 12 && price.mantissa() <= UINT64_MAX &&
      rate.mantissa() <= UINT64_MAX / 2) {
    Decimal::Mantissa factor = 100;
    for (std::uint32_t i = 0; i < b; ++i) factor *= 10;
    factor += rate.mantissa();
    // 10.00 at 20 is 1000 × 120 = 120000 at scale 4, which the first case below shortens to 1200
    // at scale 2. 10.05 at 5.5 is 1005 × 1055 = 1060275 at scale 5, kept whole as 10.60275.
    const Decimal::Mantissa n = price.mantissa() * factor;
    if (factor <= UINT64_MAX && n <= UINT64_MAX) {
      if (n % 100 == 0) return Decimal::from_parts(n / 100, a + b, price.is_negative());
      if (n % 10 == 0) return Decimal::from_parts(n / 10, a + b + 1, price.is_negative());
      return Decimal::from_parts(n, a + b + 2, price.is_negative());
    }
  }
  // Each step runs only if the one before succeeded, otherwise it passes the failure on, so a
  // single test at the end covers all three.
  auto factor = hundred.add(rate);
  auto gross = factor ? price.mul(*factor) : factor;
  auto ttc = gross ? gross->div(hundred) : gross;
  if (!ttc) return std::nullopt;
  return *ttc;
}

bool prices_agree(const Decimal& price, const Decimal& ttc, const Decimal& rate) {
  const auto computed = price_with_tax(price, rate);
  // The cents test accepts the rounding lost in a stored price: 8.333333 at 20 gives 9.9999996,
  // which agrees with 10. The six-place test covers the edge of a cent: 0.845833 at 20 gives
  // 1.0149996, or 1.01 in cents, while a cell of 1.015 can round to 1.02, yet both are 1.015000 at
  // six places. A price that can't be computed agrees with nothing.
  return computed && (computed->round_dp(2) == ttc.round_dp(2) || computed->round_dp(6) == ttc);
}

std::int64_t creation_quantity(const RowValues& values) {
  // Presence decides, not the value: a set quantity of 0 still wins over a quantity to add.
  if (const auto* set = values.get<std::int64_t>(Field::Quantity)) return *set;
  if (const auto* add = values.get<std::int64_t>(Field::QuantityAdd)) return *add;
  return 0;
}

std::string text_value(const RowValues& values, Field f) {
  const std::string* t = values.get<std::string>(f);
  return t ? *t : std::string();
}

}  // namespace detail

std::vector<CombinationEntry> import_plan_json(const ProductImportPlan& plan, std::string_view prefix) {
  // Ordered maps, so products and their combinations come out by ascending id whatever the order
  // of the changes, and the same plan gives the same text.
  std::map<std::uint64_t, std::map<std::uint64_t, std::pair<Json, Json>>> changed;
  for (const CombinationChange& c : plan.combination_changes) {
    auto [it, fresh] = changed[c.product_id].try_emplace(c.combination_id);
    // The first change of a combination puts its id in both objects. Later changes only add
    // members, so one combination yields one object before and one after, with the same members in
    // each.
    if (fresh) {
      it->second.first = Json{{"id", c.combination_id}};
      it->second.second = Json{{"id", c.combination_id}};
    }
    it->second.first[c.member] = c.before;
    it->second.second[c.member] = c.after;
  }
  std::vector<CombinationEntry> out;
  for (const auto& [product, combinations] : changed) {
    Json before = Json::array(), after = Json::array();
    for (const auto& [id, pair] : combinations) {
      before.push_back(pair.first);
      after.push_back(pair.second);
    }
    out.push_back(
        CombinationEntry{product, vrk::base::write_json_value(before), vrk::base::write_json_value(after)});
  }
  // Per product, its array's text so far.
  std::map<std::uint64_t, std::string> created;
  // "c{prefix}-{line}", the prefix written once.
  std::string key = "c" + std::string(prefix) + "-";
  const std::size_t key_prefix = key.size();
  for (const CombinationCreation& c : plan.combination_creations) {
    std::string& items = created[c.product_id];
    // An empty text means the product's first creation, which opens the array; the closing bracket
    // is added once, in the last loop.
    items += items.empty() ? '[' : ',';
    key.resize(key_prefix);
    key += std::to_string(c.line);
    items += combination_creation_json(c, key);
  }
  // The "before" text is empty, as nothing existed. These entries follow those of the changes, so
  // a product present in both lists would get two entries; finish_combinations is what keeps
  // creations and changes of one product apart.
  for (auto& [product, items] : created) out.push_back(CombinationEntry{product, "", std::move(items) + "]"});
  return out;
}

namespace {

// `opening` (",\"name\":[" or the like), each item written by `write`, then ']'.
template <class T, class Write>
void append_array(std::string& out, std::string_view opening, const std::vector<T>& items, Write write) {
  // An empty list still gives a valid "[]"; a caller that wants the member left out must test for
  // that itself.
  out += opening;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(items[i]);
  }
  out += ']';
}

}  // namespace

// The members' names are plain ASCII: written as they are, only the values go through
// the writer's escaping. One object per created row.
std::string product_creation_json(const ProductCreation& c, std::string_view client_key) {
  // Room for the whole object, so that the text is never moved as it is written: the
  // members' names and numbers, then the texts, which escaping rarely lengthens.
  std::size_t room = 260 + client_key.size() + c.ean13.size() + c.name.size() + c.reference.size() + 3 * 40;
  // An id has at most 20 digits, plus a comma; each URL below counts two quotes and a comma.
  room += 21 * c.categories.ids().size();
  for (const std::string& url : c.images) room += url.size() + 3;
  std::string out;
  out.reserve(room);
  // The writer and the plain appends share `out`, so the order of the statements is the order of
  // the text. Members are in alphabetical order, and a new one must bring its own leading comma.
  vrk::base::JsonWriter w(out, false);
  out += "{\"active\":false";
  if (c.categories) {
    const auto ids = c.categories.ids();
    out += ",\"categories\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += ',';
      w.unsigned_number(ids[i]);
    }
    out += ']';
  }
  // An empty key leaves the member out instead of writing an empty string.
  if (!client_key.empty()) {
    out += ",\"clientKey\":";
    w.string(client_key);
  }
  if (c.categories) {
    out += ",\"defaultCategory\":";
    w.unsigned_number(c.categories.default_id());
  }
  out += ",\"ean13\":";
  w.string(c.ean13);
  if (!c.images.empty())
    append_array(out, ",\"images\":[", c.images, [&](const std::string& url) { w.string(url); });
  out += ",\"manufacturer\":";
  w.unsigned_number(c.manufacturer);
  out += ",\"name\":";
  w.string(c.name);
  out += ",\"price\":";
  w.string(c.price.text());
  out += ",\"quantity\":";
  w.signed_number(c.quantity);
  out += ",\"reference\":";
  w.string(c.reference);
  out += ",\"weight\":";
  w.string(c.weight.text());
  out += ",\"wholesalePrice\":";
  w.string(c.wholesale_price.text());
  out += '}';
  return out;
}

std::string combination_creation_json(const CombinationCreation& c, std::string_view client_key) {
  std::string out;
  out.reserve(120 + c.reference.size());
  vrk::base::JsonWriter w(out, false);
  // The opening brace is part of this array's opening, so the array must remain the first member,
  // and it is written even without ids.
  append_array(out, "{\"attributeIds\":[", c.attribute_ids, [&](std::uint64_t id) { w.unsigned_number(id); });
  if (!client_key.empty()) {
    out += ",\"clientKey\":";
    w.string(client_key);
  }
  out += ",\"ean13\":";
  w.string(c.ean13);
  out += ",\"priceImpact\":";
  w.string(c.price_impact);
  out += ",\"quantity\":";
  w.signed_number(c.quantity);
  out += ",\"reference\":";
  w.string(c.reference);
  out += '}';
  return out;
}

std::string lookup_text(MatchKey key, std::string_view text) {
  const std::string_view trimmed = vrk::base::trim_unicode_space(text);
  // Index entries and searched texts must go through the same rule to meet: " ABC-1 " becomes
  // "abc-1" as a reference, while an EAN13 is only trimmed.
  return key == MatchKey::Ean13 ? std::string(trimmed) : lower_unicode(trimmed);
}

vrk::base::Result<Decimal> ht_from_ttc(const Decimal& ttc, const Decimal& rate) {
  if (const auto ht = short_ht_from_ttc(ttc, rate)) return *ht;
  // Multiplying before dividing leaves the division as the only inexact step before the final
  // rounding. The price is that a very large amount can fail here although its quotient would fit.
  VRK_TRY(scaled, ttc.mul(hundred));
  VRK_TRY(divisor, hundred.add(rate));
  VRK_TRY(ht, scaled.div(divisor));
  return ht.round_dp(6);
}

vrk::base::Result<SixPlaces> six_places(const Decimal& value) {
  // Most values hold at most six places and stay within 64 bits once widened to six: taken
  // straight from the digits, as with_scale would widen them.
  if (value.scale() <= 6) {
    constexpr std::array<std::uint64_t, 7> pow10{1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};
    // 12.5 is 125 at scale 1, widened by 10^5 to 12500000. The multiplication is done in 128 bits,
    // so the comparison that follows sees the true product and not a wrapped one.
    const Decimal::Mantissa widened = value.mantissa() * pow10[6 - value.scale()];
    if (widened <= UINT64_MAX) return SixPlaces{static_cast<std::uint64_t>(widened), 0, value.is_negative(), true};
  }
  // Rounding comes first, to drop the places beyond six; with_scale then fills up to exactly six
  // and fails when the widened digits no longer fit.
  VRK_TRY(six, value.round_dp(6).with_scale(6));
  const Decimal::Mantissa m = six.mantissa();
  // The mantissa is split into its low 64 bits and the rest, which text() joins again.
  return SixPlaces{static_cast<std::uint64_t>(m), static_cast<std::uint32_t>(m >> 64), six.is_negative(), true};
}

std::string SixPlaces::text() const {
  if (!has_value) return {};
  // More than 64 bits of digits: rare enough to go through Decimal, at the same scale of six.
  if (high != 0)
    return Decimal::from_parts((static_cast<Decimal::Mantissa>(high) << 64) | low, 6, negative)->to_string();
  // A 64-bit number has at most 20 digits, so 24 hold it, and 32 hold it with the sign and the
  // point.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, low).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  // Written whole before the string is made: most texts then fit in the string itself.
  char text[32];
  char* at = text;
  if (negative) *at++ = '-';
  // Six digits or fewer are all decimals and are padded on the left: 1500 becomes 0.001500 and 0
  // becomes 0.000000.
  if (count <= 6) {
    *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, 6 - count, '0');
    at = std::copy_n(digits, count, at);
  } else {
    // The last six digits follow the point and the others precede it: 12500000 becomes 12.500000.
    at = std::copy_n(digits, count - 6, at);
    *at++ = '.';
    at = std::copy_n(end - 6, 6, at);
  }
  return std::string(text, at);
}

vrk::base::Result<std::string> decimal_text(const Decimal& value) {
  VRK_TRY(six, six_places(value));
  return six.text();
}

CreationCategories::CreationCategories(std::span<const std::uint64_t> ids, std::uint64_t default_id)
    : default_id_(default_id), size_(static_cast<std::uint32_t>(ids.size())), present_(true) {
  std::uint64_t* to = first_;
  // The size alone tells where the ids are: up to in_place of them in first_, more in an array
  // this object owns. Moving and reading must both use the same test.
  if (size_ > in_place) to = more_ = new std::uint64_t[size_];
  std::copy(ids.begin(), ids.end(), to);
}

CreationCategories::CreationCategories(const std::optional<CategorySet>& set) {
  if (set) *this = CreationCategories(*set);
}

CreationCategories::CreationCategories(const CreationCategories& other) {
  if (other.present_) *this = CreationCategories(other.ids(), other.default_id_);
}

// The assignment releases what this object holds before taking over, so it relies on the members'
// initial values describing an object without an array.
CreationCategories::CreationCategories(CreationCategories&& other) noexcept {
  *this = std::move(other);
}

CreationCategories& CreationCategories::operator=(const CreationCategories& other) {
  // The copy is made in a temporary and then moved in, so if its allocation throws, this object
  // keeps its old ids.
  if (this != &other) *this = CreationCategories(other);
  return *this;
}

CreationCategories& CreationCategories::operator=(CreationCategories&& other) noexcept {
  // Without this test, a self-move would release the very array it is about to take.
  if (this == &other) return *this;
  release();
  if (other.size_ > in_place)
    more_ = other.more_;
  else
    std::copy_n(other.first_, in_place, first_);
  default_id_ = other.default_id_;
  size_ = other.size_;
  present_ = other.present_;
  // With a size of zero the source no longer counts as owner of the array, which would otherwise
  // be released twice.
  other.size_ = 0;
  other.present_ = false;
  return *this;
}

std::expected<std::optional<Decimal>, std::string> price_ht_of_row(const RowValues& values,
                                                                   const Decimal& rate) {
  // The price without tax wins when the row has both, and is returned as written, unrounded; only
  // a price converted from the one with tax is cut to six places. Neither present is a success
  // holding no value, distinct from the error case.
  if (const Decimal* price = values.get<Decimal>(Field::Price)) return *price;
  if (const Decimal* ttc = values.get<Decimal>(Field::PriceTtc)) {
    VRK_TRY(ht, detail::row_ht_from_ttc(*ttc, rate, values.cell(Field::PriceTtc)));
    return ht;
  }
  return std::optional<Decimal>();
}

void push_change(std::vector<RowChange>& changes, Field field, std::string_view key, std::string before,
                 std::string after) {
  // The texts are compared, not the values: both sides must be formatted alike, or "1.5" and
  // "1.500000" would count as a change.
  if (before == after) return;
  changes.push_back(RowChange{field, key, std::move(before), std::move(after)});
}

std::string change_display_text(std::string_view key, std::string_view value, const DisplayContext& context) {
  if (key == "images") {
    // A value that isn't a JSON array made only of strings counts as no image and shows "+0 URL".
    std::size_t count = 0;
    if (auto list = vrk::base::parse_json_value_body(value);
        list && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_string(); }))
      count = list->size();
    return "+" + std::to_string(count) + " URL";
  }
  if (key == "categories") {
    std::string shown;
    // The bound includes value.size() so that the last piece is read too. Pieces that aren't
    // numbers are skipped without ending the loop: "3,x,7" shows the labels of 3 and 7.
    for (std::size_t start = 0; start <= value.size();) {
      const std::size_t cut = std::min(value.find(',', start), value.size());
      if (const auto id = unsigned_text(value.substr(start, cut - start))) {
        if (!shown.empty()) shown += " \u00B7 ";
        shown += category_label(context.categories, *id);
      }
      start = cut + 1;
    }
    return shown;
  }
  if (key == "manufacturer") {
    if (!context.values.has(Field::Manufacturer)) return {};
    // The row's own text for the brand is shown when there is one; otherwise the stored value
    // stands in for it.
    if (const NamedId* named = context.values.get<NamedId>(Field::Manufacturer)) return named->text;
    return std::string(value);
  }
  // An unreadable id is looked up as 0.
  if (key == "defaultCategory") return category_label(context.categories, unsigned_text(value).value_or(0));
  return std::string(value);
}

namespace {

void sort_ids(std::vector<std::uint64_t>& ids) { std::sort(ids.begin(), ids.end()); }

// Up to three ids in place: a creation's categories with their default.
struct FewIds {
  std::array<std::uint64_t, 3> held{};
  std::size_t n = 0;
  std::uint64_t* begin() { return held.data(); }
  std::uint64_t* end() { return held.data() + n; }
  bool empty() const { return n == 0; }
  std::uint64_t front() const { return held[0]; }
  // There is no bounds check: the caller must keep to three ids, which creation_categories does by
  // accepting at most two from the row plus one default.
  void push_back(std::uint64_t id) { held[n++] = id; }
  void resize(std::size_t size) { n = size; }
};
// At most three: sorted by swaps.
void sort_ids(FewIds& ids) {
  for (std::size_t i = 1; i < ids.n; ++i)
    for (std::size_t j = i; j > 0 && ids.held[j - 1] > ids.held[j]; --j) std::swap(ids.held[j - 1], ids.held[j]);
}

// The rule of a row's categories: the default is the row's, else the current one when the
// ids hold it (or hold none), else the first id; it joins the ids, which end sorted without
// repeats. Answers the default.
template <class Ids>
std::uint64_t settle_categories(Ids& ids, const NamedId* row_default, std::uint64_t current_default) {
  // With ids 5, 3 and no default in the row, a current default of 3 stays, while a current default
  // of 9 gives way to 5, the first id as written. That is why the choice comes before the sort.
  auto holds = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::uint64_t default_id = 0;
  if (row_default)
    default_id = row_default->id;
  else if (ids.empty())
    default_id = current_default;
  else
    default_id = holds(current_default) ? current_default : ids.front();
  // A default of 0 means none and is not added. A row default of 8 with ids 5, 3 ends as 3, 5, 8.
  if (default_id != 0 && !holds(default_id)) ids.push_back(default_id);
  sort_ids(ids);
  // std::unique only removes neighbours, so it needs the sorted order from the line before.
  ids.resize(static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin()));
  return default_id;
}

}  // namespace

std::optional<CategorySet> row_category_set(const RowValues& values,
                                            std::span<const std::uint64_t> current_ids,
                                            std::uint64_t current_default) {
  const IdList* row_ids = values.get<IdList>(Field::Categories);
  const NamedId* row_default = values.get<NamedId>(Field::DefaultCategory);
  // None means that the row says nothing about categories, which differs from a set that is empty.
  if (!row_ids && !row_default) return std::nullopt;
  CategorySet set;
  // A row with only a default keeps the product's current categories: 2, 4 with a default of 7
  // become 2, 4, 7.
  if (row_ids)
    set.ids = row_ids->ids;
  else
    set.ids.assign(current_ids.begin(), current_ids.end());
  set.default_id = settle_categories(set.ids, row_default, current_default);
  return set;
}

std::vector<std::string_view> product_only_labels(const RowValues& values) {
  static constexpr std::array<std::pair<Field, std::string_view>, 8> product_only{{
      {Field::Name, "Nom"},
      {Field::WholesalePrice, "Prix d'achat HT"},
      {Field::Weight, "Poids"},
      {Field::Active, "Actif"},
      {Field::Manufacturer, "Marque"},
      {Field::Categories, "Catégories (remplace)"},
      {Field::DefaultCategory, "Catégorie par défaut"},
      {Field::Images, "Images (URL, ajoutées)"},
  }};
  std::vector<std::string_view> labels;
  // Labels come in the order of the table, not of the file's columns, and point to literals, so
  // the views stay valid after the call.
  for (const auto& [field, label] : product_only)
    if (values.has(field)) labels.push_back(label);
  return labels;
}

namespace {

// row_category_set(values, {}, 0) without its vector for the usual one or two ids.
CreationCategories creation_categories(const RowValues& values) {
  const IdList* row_ids = values.get<IdList>(Field::Categories);
  const NamedId* row_default = values.get<NamedId>(Field::DefaultCategory);
  // Two ids and a default fill FewIds exactly; a longer list, or a row without categories, goes
  // through row_category_set.
  if ((!row_ids && !row_default) || (row_ids && row_ids->ids.size() > 2)) return row_category_set(values, {}, 0);
  FewIds ids;
  if (row_ids)
    for (const std::uint64_t id : row_ids->ids) ids.push_back(id);
  const std::uint64_t default_id = settle_categories(ids, row_default, 0);
  return CreationCategories(std::span<const std::uint64_t>(ids.begin(), ids.n), default_id);
}

}  // namespace

void plan_product_creation(ImportPlanRow& row, std::vector<ProductCreation>& creations, MatchKey key,
                           std::string_view key_text, const RowValues& values, const Decimal& rate,
                           const CategoryIndex& categories, bool texts) {
  const std::string* name = values.get<std::string>(Field::Name);
  if (!name || name->empty()) {
    row.action = RowAction::Error;
    row.detail = "Produit absent : un nom est nécessaire pour le créer";
    return;
  }
  // Marks the row as an error. Every use comes before the creation is appended, so a refused row
  // leaves nothing in `creations`.
  auto fail = [&](std::string detail) {
    row.action = RowAction::Error;
    row.detail = std::move(detail);
  };
  auto price = price_ht_of_row(values, rate);
  if (!price) return fail(std::move(price.error()));
  // The error must name the column the price came from, so the same precedence as in
  // price_ht_of_row is applied again. Without either price, the creation's price is zero.
  const Field price_field = values.has(Field::Price) ? Field::Price : Field::PriceTtc;
  auto price_text =
      detail::row_six_places(price_field, price->value_or(Decimal()), values.cell(price_field));
  if (!price_text) return fail(std::move(price_text.error()));
  auto six = [&](Field f) {
    const Decimal* v = values.get<Decimal>(f);
    // An absent amount is stored as zero, not left empty.
    return detail::row_six_places(f, v ? *v : Decimal(), values.cell(f));
  };
  auto wholesale = six(Field::WholesalePrice);
  if (!wholesale) return fail(std::move(wholesale.error()));
  auto weight = six(Field::Weight);
  if (!weight) return fail(std::move(weight.error()));

  const std::int64_t quantity = detail::creation_quantity(values);
  auto text_of = [&](Field f) { return detail::text_value(values, f); };

  // Written in place: a creation is large, and a plan may hold a hundred thousand.
  ProductCreation& creation = creations.emplace_back();
  creation.line = row.line;
  creation.categories = creation_categories(values);
  // When the EAN13 is the matching key, the key's text is used instead of the field's value; the
  // reference below follows the same rule.
  creation.ean13 = key == MatchKey::Ean13 ? std::string(key_text) : text_of(Field::Ean13);
  if (const UrlList* images = values.get<UrlList>(Field::Images)) creation.images = images->urls;
  const NamedId* manufacturer = values.get<NamedId>(Field::Manufacturer);
  creation.manufacturer = manufacturer ? manufacturer->id : std::uint64_t{0};
  creation.name = *name;
  creation.price = *price_text;
  creation.quantity = quantity;
  creation.reference = key == MatchKey::Reference ? std::string(key_text) : text_of(Field::Reference);
  creation.weight = *weight;
  creation.wholesale_price = *wholesale;

  row.action = RowAction::Create;
  // Without texts the row still becomes a creation, but its differences and detail are left as
  // they were, which spares building strings that won't be shown.
  if (texts) {
    row.diffs = {RowDiff{Field::WholesalePrice, "", creation.wholesale_price.text()},
                 RowDiff{Field::Quantity, "", std::to_string(quantity)}};
    const std::string image_text =
        !creation.images.empty() ? plural(creation.images.size(), "image") : "sans image";
    const std::string place = creation.categories
                                  ? "dans " + category_label(categories, creation.categories.default_id())
                                  : "dans Accueil";
    row.detail = "Créé désactivé, " + image_text + ", " + place;
  }
}

}  // namespace vrk::import
