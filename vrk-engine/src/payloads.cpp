/*
 * Turns the text-based lines of a plan into typed rows for the shop's bulk write.
 * collect_plan_rows drives the work: ordinary lines are merged by entity id through
 * add_line_to_row, while each wrapped price line becomes a row of its own. Entry fields such as
 * images or combinations get a document of operations, and the other fields get a typed value
 * plus, unless forced, the old value the shop must still hold. field_text_of_value goes the
 * opposite way, from a shop value to line text, so its rules must be kept in step with
 * typed_field_value. No state is shared between calls; bad input shows up as null, an empty
 * optional or an entry in `unreadable`.
 */
#include "vrk/engine/payloads.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace vrk::engine {

namespace {

using vrk::records::BulkRow;

template <std::size_t N>
bool one_of(std::string_view field, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), field) != names.end();
}

// These tables decide how a field's text is typed, in both directions. A field listed in none of
// them, nor among the entry fields, is sent as a plain string.
constexpr std::array<std::string_view, 10> boolean_fields{
    "active",         "onSale",          "showPrice",        "newsletter", "onlineOnly", "lowStockAlert",
    "categoryActive", "groupShowPrices", "groupTaxIncluded", "availableForOrder"};
constexpr std::array<std::string_view, 6> unsigned_fields{"state",        "stateQuiet",     "groupDelete",
                                                          "manufacturer", "categoryParent", "categoryPosition"};
constexpr std::array<std::string_view, 2> id_list_fields{"groups", "categories"};
constexpr std::array<std::string_view, 3> json_fields{"texts", "categoryTexts", "categoryImage"};
constexpr std::array<std::string_view, 3> creation_fields{"create", "groupCreate", "categoryCreate"};

// Accepts digits with at most one leading "+": "+5" gives 5 and "007" gives 7, while "", "-1", "
// 5" and 18446744073709551616 (one past the 64-bit maximum) give nothing.
std::optional<std::uint64_t> unsigned_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// An unreadable text and the JSON text `null` both come back as null, so callers cannot tell them
// apart.
Json document(std::string_view text) {
  auto v = vrk::base::parse_json_value_body(text);
  return v ? std::move(*v) : Json(nullptr);
}

Json client_key_of(const Json& v) { return v.is_object() ? vrk::base::member_or_null(v, "clientKey") : Json(nullptr); }

// The clientKey of each element of the old array; an old text that is no array gives none.
Json removal_keys(std::string_view old_text) {
  Json keys = Json::array();
  const Json old = document(old_text);
  if (!old.is_array()) return keys;
  // Each old element gives one key, null for an element that is not an object, so the keys keep
  // the number and order of the old entries.
  for (const auto& e : old) keys.push_back(client_key_of(e));
  return keys;
}

Json removal(std::string_view old_text) {
  Json out = Json::object();
  out["clientKey"] = client_key_of(document(old_text));
  out["delete"] = true;
  return out;
}

// Same JSON type and value: 5 and "5" differ, and so do the integer 5 and 5.0.
bool same_json(const Json& a, const Json& b) {
  // The library's own == treats 5 and 5.0 as equal, so the number kinds are compared first. Signed
  // and unsigned integers both count as integers here.
  const bool ai = a.is_number_integer(), bi = b.is_number_integer();
  if (ai || bi) return ai && bi && a == b;
  if (a.is_number_float() || b.is_number_float()) return a.is_number_float() && b.is_number_float() && a == b;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walks both objects in step and relies on them listing their members in the same order.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

// The result may refer into `v`, so it must not outlive it.
const Json& id_of(const Json& v) { return vrk::base::member_or_null(v, "id"); }

// Takes its argument by value, so the caller's document keeps its id.
Json without_id(Json v) {
  if (v.is_object()) v.erase("id");
  return v;
}

bool is_entry_field(std::string_view field) {
  return one_of(field, creation_fields) || field == "images" || field == "combinations" || field == "specificPrice";
}

Json entry_payload(const PlanLine& line) {
  if (line.field == "images") return images_payload(line);
  if (line.field == "combinations") return combinations_payload(line);
  if (line.field == "specificPrice") return specific_price_payload(line);
  return entry_operations(line);
}

}  // namespace

Json typed_field_value(std::string_view field, std::string_view text) {
  // Any text other than exactly "true" counts as false, including "1" and the empty text.
  if (one_of(field, boolean_fields)) return Json(text == "true");
  if (one_of(field, unsigned_fields)) {
    auto v = unsigned_text(text);
    return v ? Json(*v) : Json(nullptr);
  }
  if (one_of(field, id_list_fields)) {
    Json ids = Json::array();
    std::size_t start = 0;
    // Pieces that are not numbers are skipped: "3,x,,7" gives [3, 7], and an empty text gives an
    // empty list. With `<=`, a trailing comma leads to one last empty piece, which is skipped too;
    // substr accepts a start equal to the size.
    while (start <= text.size()) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      if (auto v = unsigned_text(text.substr(start, comma - start))) ids.push_back(*v);
      start = comma + 1;
    }
    return ids;
  }
  if (one_of(field, json_fields)) return document(text);
  return Json(std::string(text));
}

std::optional<std::string> field_text_of_value(std::string_view field, const Json& value) {
  // add_line_to_row writes no `expect` for these fields, so there is no old text to build.
  if (is_entry_field(field) || field == "categoryImage") return std::nullopt;
  // The shop may send a number as a JSON number or as a string, so 5 and "5" both give "5". A
  // negative or fractional number gives nothing.
  auto digits = [](const Json& v) -> std::optional<std::string> {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
      return std::to_string(v.get<std::uint64_t>());
    if (v.is_string() && unsigned_text(v.get<std::string>()))
      return std::to_string(*unsigned_text(v.get<std::string>()));
    return std::nullopt;
  };
  if (one_of(field, boolean_fields)) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    const auto d = digits(value);
    // Flags may also arrive as 0 or 1, as numbers or strings; they become "false" or "true", the
    // spelling typed_field_value understands. Any other number is refused.
    if (d && (*d == "0" || *d == "1")) return *d == "1" ? "true" : "false";
    if (value.is_string() && (value == "true" || value == "false")) return value.get<std::string>();
    return std::nullopt;
  }
  if (one_of(field, unsigned_fields)) return digits(value);
  if (one_of(field, id_list_fields)) {
    if (!value.is_array()) return std::nullopt;
    std::string out;
    for (const auto& e : value) {
      const auto d = digits(e);
      // One unreadable element rejects the whole list. Leaving it out would produce an expected
      // value that differs from what the shop holds.
      if (!d) return std::nullopt;
      if (!out.empty()) out += ',';
      out += *d;
    }
    return out;
  }
  if (one_of(field, json_fields)) return vrk::base::write_json_value(value);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return vrk::base::write_json_value(value);
  return std::nullopt;
}

// An empty new text means removal, and the key to remove then comes from the old text. A new text
// that is set but unreadable gives null, not a removal.
Json entry_operations(const PlanLine& line) {
  if (!line.new_.empty()) return document(line.new_);
  return removal(line.old);
}

Json specific_price_payload(const PlanLine& line) { return entry_operations(line); }

// With a new text the whole document goes under `create`; without one, `delete` lists the
// clientKeys of the old images.
Json images_payload(const PlanLine& line) {
  Json out = Json::object();
  if (!line.new_.empty())
    out["create"] = document(line.new_);
  else
    out["delete"] = removal_keys(line.old);
  return out;
}

// The first element of the new array decides for all of them: with an id the line is an update,
// without one a creation, and an empty new text is a deletion. Old [{"id":4,"price":1}] and new
// [{"id":4,"price":2}] give {"update":[{"id":4,"set":{"price":2},"expect":{"price":1}}]}.
Json combinations_payload(const PlanLine& line) {
  Json after = document(line.new_);
  Json out = Json::object();
  if (after.is_array() && !after.empty() && after[0].is_object() && after[0].contains("id")) {
    Json before = document(line.old);
    if (!before.is_array()) before = Json::array();
    Json update = Json::array();
    for (const auto& c : after) {
      Json item = Json::object();
      item["id"] = id_of(c);
      item["set"] = without_id(c);
      // Stays null when no old combination has the same id. The comparison is strict, so an old id
      // "4" does not match a new id 4.
      item["expect"] = nullptr;
      for (const auto& b : before)
        if (same_json(id_of(b), id_of(c))) {
          item["expect"] = without_id(b);
          break;
        }
      update.push_back(std::move(item));
    }
    out["update"] = std::move(update);
  } else if (!line.new_.empty()) {
    out["create"] = std::move(after);
  } else {
    out["delete"] = removal_keys(line.old);
  }
  return out;
}

// Both tests are needed: a specificPrice line with a smaller id is an ordinary line, merged into
// the row of its entity.
bool is_price_line(const PlanLine& line) {
  return line.id >= price_line_base && line.field == "specificPrice";
}

// For product 7 the text {"price":3} becomes {"payload":{"price":3},"productId":7};
// unwrap_price_text undoes this.
std::string wrap_price_text(std::uint64_t product_id, std::string_view text) {
  if (text.empty()) return {};
  auto parsed = vrk::base::parse_json_value_body(text);
  Json wrapper = Json::object();
  wrapper["payload"] = parsed ? std::move(*parsed) : Json(std::string(text));
  wrapper["productId"] = product_id;
  return vrk::base::write_json_value(wrapper);
}

namespace {

struct Unwrapped {
  std::uint64_t product_id = 0;
  std::string text;
};

std::optional<Unwrapped> unwrap_price_text(std::string_view text) {
  const Json wrapper = document(text);
  if (!wrapper.is_object()) return std::nullopt;
  const Json& product = vrk::base::member_or_null(wrapper, "productId");
  const auto payload = wrapper.find("payload");
  // A productId that is negative or given as a string makes the wrapper unreadable, and so does a
  // missing payload.
  if (!product.is_number_unsigned() || payload == wrapper.end()) return std::nullopt;
  // A string payload gives back its bare characters, without JSON quotes. Any other payload is
  // serialised again, so its spacing may differ from the text first wrapped.
  return Unwrapped{product.get<std::uint64_t>(), payload->is_string()
                                                     ? payload->get<std::string>()
                                                     : vrk::base::write_json_value(*payload)};
}

}  // namespace

std::optional<std::uint64_t> price_line_product(std::string_view old_text, std::string_view new_text) {
  const auto named = unwrap_price_text(new_text.empty() ? old_text : new_text);
  if (!named) return std::nullopt;
  return named->product_id;
}

// An empty side stays empty, so the inner line still shows a creation (no old text) or a removal
// (no new text). One unreadable side refuses the whole line, even if the other could be read.
std::optional<PriceLine> unwrap_price_line(const PlanLine& line) {
  if (line.old.empty() && line.new_.empty()) return std::nullopt;
  PriceLine out{0, {line.id, line.field, "", ""}};
  for (auto [text, inner] : {std::pair{&line.old, &out.inner.old}, std::pair{&line.new_, &out.inner.new_}}) {
    if (text->empty()) continue;
    auto unwrapped = unwrap_price_text(*text);
    if (!unwrapped) return std::nullopt;
    *inner = std::move(unwrapped->text);
    out.product_id = unwrapped->product_id;  // the new text's, when set, as it comes last
  }
  return out;
}

void add_line_to_row(BulkRow& row, const PlanLine& line, bool force) {
  // Entry fields return before any `expect` is written; the old values a combination update needs
  // travel inside its own document.
  if (is_entry_field(line.field)) {
    row.set[line.field] = entry_payload(line);
    return;
  }
  row.set[line.field] = typed_field_value(line.field, line.new_);
  if (force || line.field == "categoryImage") return;
  // An empty old text would be typed as null, so the line carries no expectation for the
  // manufacturer.
  if (line.field == "manufacturer" && line.old.empty()) return;
  // The new value stays under "stateQuiet", but the value to compare with is the order's "state".
  const std::string key = line.field == "stateQuiet" ? std::string("state") : line.field;
  row.expect[key] = typed_field_value(line.field, line.old);
}

// The order of the table decides, not the order of the lines: if a plan held both "groups" and
// "categoryName", the answer would be "customer". An empty plan, or one with none of these fields,
// is about products.
std::string_view plan_entity(std::span<const PlanLine> lines) {
  struct Test {
    std::vector<std::string_view> fields;
    std::string_view entity;
  };
  static const std::array<Test, 5> tests{{
      {{"state", "stateQuiet", "tracking"}, "order"},
      {{"newsletter", "groups"}, "customer"},
      {{"groupName", "groupCreate", "groupDelete", "groupReduction", "groupShowPrices", "groupTaxIncluded"}, "group"},
      {{"cartRuleDelete"}, "cart_rule"},
      {{"categoryName", "categoryTexts", "categoryImage", "categoryActive", "categoryParent", "categoryCreate",
        "categoryPosition"},
       "category"},
  }};
  for (const auto& t : tests)
    for (const auto& line : lines)
      if (std::find(t.fields.begin(), t.fields.end(), line.field) != t.fields.end()) return t.entity;
  return "product";
}

std::size_t plan_batch_size(std::span<const PlanLine> lines) {
  constexpr std::array<std::string_view, 12> heavy{"name",     "state",      "texts",      "create",
                                                   "groups",   "quantity",   "tracking",   "categories",
                                                   "stateQuiet", "newsletter", "combinations", "defaultCategory"};
  bool any_heavy = false;
  for (const auto& line : lines) {
    // One line with images sets the size for the whole plan, so the scan can end here; a merely
    // heavy line is only remembered, as an images line may still follow. For `create` the quoted
    // word is searched in the raw text, without parsing it.
    if (line.field == "images" || (line.field == "create" && line.new_.find("\"images\"") != std::string::npos))
      return images_batch;
    any_heavy = any_heavy || one_of(line.field, heavy);
  }
  return any_heavy ? heavy_batch : plain_batch;
}

std::size_t batch_count(std::size_t rows, std::size_t batch_size) {
  // Rounds up: 120 rows in batches of 50 make (120 + 49) / 50 = 3. A batch size of 0 gives 0
  // instead of a division by zero.
  return batch_size == 0 ? 0 : (rows + batch_size - 1) / batch_size;
}

PlanRows collect_plan_rows(std::span<const PlanLine> lines, bool force) {
  PlanRows out;
  std::map<std::uint64_t, BulkRow> by_id;
  std::vector<PlanRow> price_rows;
  for (const auto& line : lines) {
    if (is_price_line(line)) {
      auto price = unwrap_price_line(line);
      if (!price) {
        // The line is set aside under its plan id and the rest of the plan is still built.
        out.unreadable.push_back(line.id);
        continue;
      }
      // The plan row keeps the line's own id while the bulk row names the product, so several
      // prices of one product stay separate rows.
      PlanRow row{line.id, {}};
      row.row.id = price->product_id;
      row.row.force = force;
      row.row.set[line.field] = specific_price_payload(price->inner);
      price_rows.push_back(std::move(row));
      continue;
    }
    auto [it, fresh] = by_id.try_emplace(line.id);
    if (fresh) {
      it->second.id = line.id;
      it->second.force = force;
    }
    add_line_to_row(it->second, line, force);
  }
  std::vector<PlanRow> merged;
  merged.reserve(by_id.size());
  // The map yields ascending ids, which the merge below requires of both its inputs.
  for (auto& [id, row] : by_id) {
    for (std::string_view f : creation_fields)
      if (row.set.contains(std::string(f))) row.id = 0;
    merged.push_back(PlanRow{id, std::move(row)});
  }
  // Price rows keep their plan order among equal ids; all rows ascend by entity id.
  std::stable_sort(price_rows.begin(), price_rows.end(),
                   [](const PlanRow& a, const PlanRow& b) { return a.entity_id < b.entity_id; });
  out.rows.reserve(merged.size() + price_rows.size());
  // Neither input is compared again after a row has been moved out of it, so moving during the
  // merge is sound.
  std::merge(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()),
             std::make_move_iterator(price_rows.begin()), std::make_move_iterator(price_rows.end()),
             std::back_inserter(out.rows),
             [](const PlanRow& a, const PlanRow& b) { return a.entity_id < b.entity_id; });
  // Entity and batch size are taken from all the lines, including those that ended up in
  // `unreadable`.
  out.entity = std::string(plan_entity(lines));
  out.batch_size = plan_batch_size(lines);
  return out;
}

// The rows are copied and keep their order, so element i still belongs to batch[i] and its entity
// id.
std::vector<BulkRow> rows_to_bulk_rows(std::span<const PlanRow> batch) {
  std::vector<BulkRow> out;
  out.reserve(batch.size());
  for (const auto& r : batch) out.push_back(r.row);
  return out;
}

}  // namespace vrk::engine
