/*
 * Reads product combinations from the shop in chunks and either shapes them for display or
 * previews a bulk edit of them as a stored plan. combos_preview cuts the answers into stretches
 * that a pipeline may walk on several threads; each stretch fills its own part, and the parts are
 * joined in order. The images preview does its work in one plain loop. In both, a product's before
 * and after arrays grow as unclosed JSON text, are closed by combination_plan_changes and go to
 * the session's plan slot. The preview lines may be written as JSON during the walk, which
 * combos_plan_to_json then reuses.
 */
#include "plans/combos.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <unordered_set>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/stretch_pipeline.hpp"
#include "plans/wording.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/core/values.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::core::ComboValues;
using vrk::records::CombinationRow;
using vrk::records::Combinations;
using vrk::records::ComboOp;
using vrk::records::ProductImage;
using vrk::records::SetValueOp;
using vrk::records::ValueField;

namespace {

// A shop impact that does not read as a decimal counts as 0.
Decimal impact_of(const std::string& text) {
  return Decimal::parse(text).value_or(Decimal());
}

ProductsById products_by_id(std::vector<vrk::store::SelectedProduct> rows) {
  ProductsById out;
  out.reserve(rows.size());
  // std::move only casts here, so the id is read before the row is moved into the map. A product
  // that comes twice keeps its later row.
  for (auto& p : rows) out.insert_or_assign(static_cast<std::uint64_t>(p.id), std::move(p));
  return out;
}

std::string_view touched_word(TouchedField f) {
  switch (f) {
    case TouchedField::Stock:
      return "stock";
    case TouchedField::Impact:
      return "impact prix";
    case TouchedField::Reference:
      return "référence";
    case TouchedField::Ean13:
      return "EAN13";
    case TouchedField::Default:
      return "par défaut";
  }
  return "";
}

}  // namespace

// Hands each answer over by move as soon as it arrives. A false from take ends the reads without
// an error, so a caller that stops on a failure must report that failure itself. With a chunk of
// 100, 250 ids would be asked for as 100, 100 and 50; no ids means no request.
vrk::base::Status fetch_combinations_chunks(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                            const std::function<bool(Combinations&&)>& take) {
  for (std::size_t at = 0; at < product_ids.size(); at += combinations_chunk) {
    const auto chunk = product_ids.subspan(at, std::min(combinations_chunk, product_ids.size() - at));
    VRK_TRY(answer, shop.connector->get_combinations(chunk));
    if (!take(std::move(answer))) break;
  }
  return {};
}

Result<Combinations> fetch_product_combinations(ShopSession& shop,
                                                std::span<const std::uint64_t> product_ids) {
  Combinations out;
  VRK_CHECK(fetch_combinations_chunks(shop, product_ids, [&](Combinations&& answer) {
    std::move(answer.combinations.begin(), answer.combinations.end(), std::back_inserter(out.combinations));
    std::move(answer.images.begin(), answer.images.end(), std::back_inserter(out.images));
    // Combinations and images pile up, but the groups are replaced: those of the last answer stay.
    out.groups = std::move(answer.groups);
    return true;
  }));
  return out;
}

Result<CombinationsInfo> combinations_info(ShopSession& shop, std::uint64_t product_id) {
  CombinationsInfo out;
  {
    const std::uint64_t one[] = {product_id};
    VRK_TRY(rows, read_selection(shop, one));
    // A product that is not in the cache leaves the reference and name empty; its combinations are
    // still fetched and returned.
    if (!rows.empty()) {
      out.reference = std::move(rows.back().reference);
      out.name = std::move(rows.back().name);
    }
  }
  const std::uint64_t one[] = {product_id};
  VRK_TRY(data, shop.connector->get_combinations(one));
  out.groups = std::move(data.groups);
  out.combinations = std::move(data.combinations);
  out.images = std::move(data.images);
  return out;
}

std::string combinations_info_to_json(const CombinationsInfo& info) {
  return vrk::base::write_json(info);
}

// Joins one combination with its cached product. A decimal step that fails makes the row fail, and
// with it the whole grid in combos_grid.
Result<ComboGridRow> combo_grid_row(const CombinationRow& row, const ProductsById& products,
                                    std::span<const vrk::records::AttributeGroup> groups) {
  ComboGridRow out;
  out.id = row.id;
  out.product_id = row.product_id;
  const auto found = products.find(row.product_id);
  if (found == products.end()) {
    // Without the cached product there is no base price or tax rate, so the price with tax is left
    // unset and the name falls back to the id.
    out.product_name = "Produit #" + std::to_string(row.product_id);
  } else {
    const auto& p = found->second;
    out.product_reference = p.reference;
    out.product_name = p.name;
    const Decimal hundred = Decimal::from_int(100);
    // The impact is added before tax: a price of 20 with an impact of 5 at a rate of 20 gives 25 x
    // 120 / 100 = 30, rounded to two places at the end only.
    VRK_TRY(price, p.price.add(impact_of(row.price_impact)));
    VRK_TRY(factor, hundred.add(p.tax_rate));
    VRK_TRY(gross, price.mul(factor));
    VRK_TRY(with_tax, gross.div(hundred));
    out.final_ttc = with_tax.round_dp(2).to_string();
  }
  out.label = vrk::core::join_with_dot(groups, row.attribute_ids);
  out.attribute_ids = row.attribute_ids;
  out.reference = row.reference;
  out.ean13 = row.ean13;
  out.price_impact = row.price_impact;
  out.quantity = row.quantity;
  out.is_default = row.is_default;
  out.image_ids = row.image_ids;
  return out;
}

Result<CombosGrid> combos_grid(ShopSession& shop, std::span<const std::uint64_t> product_ids) {
  VRK_TRY(data, fetch_product_combinations(shop, product_ids));
  VRK_TRY(rows, read_selection(shop, product_ids));
  const ProductsById products = products_by_id(std::move(rows));

  CombosGrid out;
  out.rows.reserve(data.combinations.size());
  std::unordered_set<std::uint64_t> with_rows;
  for (const auto& c : data.combinations) {
    VRK_TRY(row, combo_grid_row(c, products, data.groups));
    with_rows.insert(c.product_id);
    out.rows.push_back(std::move(row));
  }
  // Requested products for which the shop returned no combination. The ids are walked as given, so
  // a repeated id counts each time.
  for (const auto id : product_ids)
    if (!with_rows.contains(id)) ++out.simple;
  // Moved only now, because the row labels above are built from these groups.
  out.groups = std::move(data.groups);
  out.images = std::move(data.images);
  return out;
}

std::string combos_grid_to_json(const CombosGrid& grid) {
  return vrk::base::write_json(grid);
}

ComboValues combo_values_from_row(const CombinationRow& row) {
  return ComboValues{row.reference, row.ean13,     row.id, impact_of(row.price_impact),
                     row.quantity,  row.is_default};
}

namespace {

// One more element of a plan line's array: '[' opens it, ',' follows an element.
std::string& next_element(std::string& array) {
  array += array.empty() ? '[' : ',';
  return array;
}

// {"id":…,"imageIds":[…]}, as the JSON object's text.
void append_images_change(std::string& out, std::uint64_t id, std::span<const std::uint64_t> images) {
  out += "{\"id\":";
  out += std::to_string(id);
  out += ",\"imageIds\":[";
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(images[i]);
  }
  out += "]}";
}

// The shown label of each set of attribute values, and its JSON text, made once per set.
class ComboLabels {
 public:
  // The text is kept for the preview line, the JSON form, already quoted and escaped, for the
  // line's written text.
  struct Label {
    std::string text, json;
  };
  explicit ComboLabels(std::span<const vrk::records::AttributeGroup> groups) : groups_(groups) {}
  const Label& of(const std::vector<std::uint64_t>& ids) {
    // The key is the list in the order given, so the same ids in another order make another entry.
    // Map entries do not move when others are added, so a returned reference stays valid as long
    // as this object.
    auto [at, fresh] = known_.try_emplace(ids);
    if (fresh) {
      at->second.text = vrk::core::join_with_dot(groups_, ids);
      vrk::base::JsonWriter(at->second.json, false).string(at->second.text);
    }
    return at->second;
  }

 private:
  // Borrowed: the groups must outlive the labels.
  std::span<const vrk::records::AttributeGroup> groups_;
  std::map<std::vector<std::uint64_t>, Label> known_;
};

// ",{…}": one line as the answer's record writes it, its label's JSON text given.
void append_line_text(std::string& text, const ComboPreviewLine& line, std::string_view label_json) {
  // Member names and commas are appended by hand and the writer adds only the values. Names and
  // order must stay those of the line's record, since combos_plan_to_json may use either way of
  // writing.
  vrk::base::JsonWriter w(text, false);
  text.append(",{\"id\":");
  w.unsigned_number(line.id);
  text.append(",\"productReference\":");
  w.string(line.product_reference);
  text.append(",\"label\":").append(label_json);
  text.append(",\"before\":");
  w.string(line.before);
  text.append(",\"after\":");
  w.string(line.after);
  text += '}';
}

// What one stretch of the combinations gives.
struct ComboWalk {
  // Each stretch fills a part of its own, so walks share no totals; the part is merged and emptied
  // once its turn comes.
  ComboProductMap products;
  std::vector<ComboPreviewLine> lines;
  std::string text;  // the lines' texts
  std::uint64_t changed = 0, unchanged = 0, negative = 0;
  std::optional<std::string> blocked_reason;  // its first
};

// Combinations [begin, end) of one answer of the shop.
struct ComboStretch {
  // Points at an answer held by combos_preview, which must keep it in place until the stretch has
  // been walked.
  const Combinations* answer = nullptr;
  std::size_t begin = 0, end = 0;
};

// A later stretch's objects after those of the stretches before it.
void join_combo_texts(ComboProductMap& into, ComboProductMap&& later) {
  if (into.empty()) {
    into = std::move(later);
    return;
  }
  // A product whose combinations fall in two stretches gets one array: "[{a}" followed by "[{b}"
  // becomes "[{a},{b}", still unclosed.
  for (auto& [id, texts] : later) {
    auto [at, fresh] = into.try_emplace(id);
    if (fresh) {
      at->second = std::move(texts);
      continue;
    }
    // Both open with '[': the later one's first object follows a comma.
    at->second.first.append(",").append(texts.first, 1);
    at->second.second.append(",").append(texts.second, 1);
  }
}

}  // namespace

// Adds one object to each of the product's two arrays, holding the id and only the members that
// differ. For combination 7 going from a quantity of 3 to 5, the first array gets
// {"id":7,"quantity":3} and the second {"id":7,"quantity":5}. The same writer is called twice with
// the sides swapped, so both objects have the same members.
void append_combo_change(ComboTexts& texts, const ComboValues& before, const ComboValues& after) {
  // The members in byte order, as a JSON object's text writes them.
  const auto write = [](std::string& out, const ComboValues& v, const ComboValues& other,
                        const std::string& impact, bool impact_differs) {
    vrk::base::JsonWriter w(out, false);
    next_element(out) += '{';
    if (v.is_default != other.is_default) {
      out += "\"default\":";
      w.boolean(v.is_default);
      out += ',';
    }
    if (v.ean13 != other.ean13) {
      out += "\"ean13\":";
      w.string(v.ean13);
      out += ',';
    }
    // The id is the one member that is always there: those before it end with a comma and those
    // after it begin with one, which keeps the separators right for any selection.
    out += "\"id\":";
    w.unsigned_number(v.id);
    if (impact_differs) {
      out += ",\"priceImpact\":";
      w.string(impact);
    }
    if (v.quantity != other.quantity) {
      out += ",\"quantity\":";
      w.signed_number(v.quantity);
    }
    if (v.reference != other.reference) {
      out += ",\"reference\":";
      w.string(v.reference);
    }
    out += '}';
  };
  // Texts compare, not values: an impact edit held with six decimals always differs from
  // the shop's text, any other edit keeps that text as it was.
  const std::string impact_before = before.price_impact.to_string();
  const std::string impact_after = after.price_impact.to_string();
  const bool impact_differs = impact_before != impact_after;
  write(texts.first, before, after, impact_before, impact_differs);
  write(texts.second, after, before, impact_after, impact_differs);
}

std::string combo_line_text(TouchedField field, const ComboValues& values) {
  switch (field) {
    case TouchedField::Impact:
      // Trailing zeros are dropped for display only; the plan's text keeps the impact as it is
      // held.
      return values.price_impact.normalized().to_string() + " €";
    case TouchedField::Stock:
      return std::to_string(values.quantity);
    case TouchedField::Ean13:
      return values.ean13;
    case TouchedField::Reference:
      return values.reference;
    case TouchedField::Default:
      return values.is_default ? "par défaut" : "\u2014";
  }
  return {};
}

// Uses up the map and adds the closing bracket to both arrays. The previews create a product's
// entry only when they are about to add an object to it, so no array is closed without having been
// opened.
std::vector<PlanChange> combination_plan_changes(ComboProductMap&& products) {
  std::vector<PlanChange> out;
  out.reserve(products.size());
  for (auto& [id, texts] : products)
    out.push_back({id, "combinations", std::move(texts.first += ']'), std::move(texts.second += ']')});
  return out;
}

// Gives the answer's JSON in one of three ways: through the plain record writer when it is small,
// from the texts the walk already made, or by writing the lines in several parts at once.
std::string combos_plan_to_json(const CombosPlanAnswer& answer, std::size_t parts) {
  const std::span<const ComboPreviewLine> lines = answer.lines;
  // The texts are usable only when they cover every line; otherwise they are written again from
  // the lines.
  const bool written = answer.lines_in_text == lines.size() && !lines.empty();
  if (parts == 0) parts = std::clamp<std::size_t>(lines.size() / combos_per_stretch, 1, stretch_threads());
  if (parts == 1 && !written) return vrk::base::write_json(answer);
  // The members before the lines, then the lines' texts, each opening with a comma (which
  // the first one goes without), written in stretches at once unless the walk wrote them.
  CombosPlanAnswer head{answer.plan_id,  answer.label,    answer.changed,        answer.unchanged,
                        answer.products, answer.negative, answer.blocked_reason, {}};
  // Written with an empty list of lines, the record ends in "[]}". Cutting the last two characters
  // reopens the array, which works because the lines are the record's last member.
  std::string out = vrk::base::write_json(head);
  out.resize(out.size() - 2);  // "]}"
  std::vector<std::string> texts;
  if (!written) {
    texts.resize(parts);
    // Rounded up so that no line is left over. Five lines in four parts give a step of 2 and parts
    // of 2, 2, 1 and 0; the last start, 6, is brought back to 5.
    const std::size_t step = (lines.size() + parts - 1) / parts;
    // Each task writes only to its own element of texts, so they need no lock.
    vrk::base::run_at_once(parts, [&](std::size_t k) {
      const std::size_t begin = std::min(lines.size(), k * step);
      std::string label;
      for (const auto& line : lines.subspan(begin, std::min(step, lines.size() - begin))) {
        label.clear();
        vrk::base::JsonWriter(label, false).string(line.label);
        append_line_text(texts[k], line, label);
      }
    });
  }
  const std::vector<std::string>& parts_text = written ? answer.lines_text : texts;
  // Room for the closing two characters and all the texts, so the appends below do not reallocate.
  std::size_t size = out.size() + 2;
  for (const auto& t : parts_text) size += t.size();
  out.reserve(size);
  // Only the first text that is not empty meets the open bracket and loses its comma; empty texts
  // are passed over without using up that case.
  for (const auto& t : parts_text) out.append(t, out.back() == '[' && !t.empty() ? 1 : 0);
  out += "]}";
  return out;
}

// Reads the shop and the cache, applies the edit to each ticked combination and stores the plan
// unless something blocks it. A blocked edit is not an error: the answer comes back with its
// reason and counts, so the page can show them. A failed read does end the call.
Result<CombosPlanAnswer> combos_preview(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                        std::span<const std::uint64_t> combo_ids, const ComboOp& op,
                                        std::size_t parts) {
  CombosPlanAnswer out;
  TouchedField touched = TouchedField::Default;
  std::string value_text;
  if (std::holds_alternative<vrk::records::StockOp>(op)) touched = TouchedField::Stock;
  if (std::holds_alternative<vrk::records::ImpactOp>(op)) touched = TouchedField::Impact;
  if (const auto* value = std::get_if<SetValueOp>(&op)) {
    if (value->field == ValueField::Weight || value->field == ValueField::WholesalePrice) {
      // Refused once the reads have gone through, as their failures come first.
      VRK_CHECK(fetch_combinations_chunks(shop, product_ids, [](Combinations&&) { return true; }));
      VRK_CHECK(read_selection(shop, product_ids));
      return fail(AppError::validation("champ non disponible pour les déclinaisons"));
    }
    auto checked = vrk::core::validate_value(value->field, value->value);
    if (checked) {
      value_text = std::move(*checked);
      touched = value->field == ValueField::Ean13 ? TouchedField::Ean13 : TouchedField::Reference;
    } else {
      // The reads and the walk still go on, so the answer has its counts, but the reason set here
      // is kept over later ones and no plan is stored.
      out.blocked_reason = std::move(checked.error());
      touched = TouchedField::Reference;
    }
  }
  const bool default_op = std::holds_alternative<vrk::records::DefaultOp>(op);
  // With nothing ticked the shop and the cache are still read, so their failures show, but no
  // combination is walked.
  const bool walking = !combo_ids.empty();
  // The default edit reads each product's first ticked combination: one thread, in order.
  const std::size_t threads =
      default_op || !walking
          ? 1
          : std::clamp<std::size_t>(parts > 0 ? parts : combo_ids.size() / combos_per_stretch, 1,
                                    stretch_threads());

  // The shop's answers, each walked in stretches by whichever thread is free while the next
  // are read; the stretches' parts are taken in order as soon as they and those before are
  // walked. Only the reading thread adds answers; they keep their place in their deque, and
  // the stretches point into them.
  std::deque<Combinations> answers;
  // This map and the ticked set are filled by prepare alone and only read by the walks, which
  // start after it; that is why they have no lock.
  std::unordered_map<std::uint64_t, Decimal> price_of;
  std::unordered_set<std::uint64_t> ticked;
  std::unordered_map<std::uint64_t, std::uint64_t> default_of;  // each product's current default
  // Changed during the walk, which is possible only because the default edit is held to one
  // thread.
  std::unordered_set<std::uint64_t> met;                        // the default edit's products
  ComboProductMap products;
  out.lines.reserve(walking ? combo_ids.size() : 0);

  // The cache's prices and the ticked set, read beside the shop's answers when there are
  // threads to spare; every walk waits for them.
  const auto prepare = [&]() -> vrk::base::Status {
    VRK_TRY(rows, read_selection(shop, product_ids));
    price_of.reserve(rows.size());
    // Only the price is kept from each row; the operation may need it to work out an impact.
    for (const auto& p : rows) price_of.insert_or_assign(static_cast<std::uint64_t>(p.id), p.price);
    if (walking) {
      ticked.reserve(combo_ids.size());
      ticked.insert(combo_ids.begin(), combo_ids.end());
    }
    return {};
  };
  const std::shared_future<vrk::base::Status> prepared = vrk::base::start_task(prepare, threads > 1);

  const Decimal zero;
  const auto walk = [&](const ComboStretch& stretch, ComboWalk& part) {
    const Combinations& all = *stretch.answer;
    ComboLabels labels(all.groups);
    for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
      const auto& c = all.combinations[i];
      // A combination that is not ticked is left out of every count, the unchanged one included.
      if (!ticked.contains(c.id)) continue;
      const ComboValues before = combo_values_from_row(c);
      // True for the first ticked combination met of each product, so the order of the walk
      // decides which one it is. For any other edit the insert is not reached and met stays
      // untouched.
      const bool first = default_op && met.insert(c.product_id).second;
      const auto price = price_of.find(c.product_id);
      // A product that is not in the cache is worked out with a price of 0. The result has two
      // levels: an error blocks the edit, while an empty value means this combination stays as it
      // is.
      auto after = vrk::core::apply_combo_op(before, price == price_of.end() ? zero : price->second, op,
                                             first, value_text);
      if (!after) {
        // A value the shop could not hold: nothing of this edit is planned.
        if (!part.blocked_reason) part.blocked_reason = after.error().text();
        continue;
      }
      if (!*after) {
        ++part.unchanged;
        continue;
      }
      ++part.changed;
      if ((*after)->quantity < 0) ++part.negative;
      // The entry is made only once there is a change to write, so out.products counts just the
      // products that change.
      auto& texts = part.products[c.product_id];
      append_combo_change(texts, before, **after);
      if (default_op) {
        const auto current = default_of.find(c.product_id);
        // The product's current default is another combination, so the plan also takes the flag
        // from it. If that one is 11, the before array gets {"default":true,"id":11} and the after
        // array {"default":false,"id":11}. This extra object has no preview line and is not
        // counted as a change.
        if (current != default_of.end() && current->second != c.id) {
          const std::string id = std::to_string(current->second);
          next_element(texts.first).append("{\"default\":true,\"id\":").append(id) += '}';
          next_element(texts.second).append("{\"default\":false,\"id\":").append(id) += '}';
        }
      }
      const auto& label = labels.of(c.attribute_ids);
      const auto& line = part.lines.emplace_back(
          c.id, c.reference, label.text, combo_line_text(touched, before), combo_line_text(touched, **after));
      append_line_text(part.text, line, label.json);
    }
  };
  // Merges one walked part into the shared totals. Lines, texts and product arrays are appended,
  // so the parts must come in stretch order; the first reason met is the one kept. The part is
  // emptied at the end so that it can be filled again.
  const auto take = [&](ComboWalk& part) {
    if (!out.blocked_reason) out.blocked_reason = std::move(part.blocked_reason);
    out.changed += part.changed;
    out.unchanged += part.unchanged;
    out.negative += part.negative;
    std::move(part.lines.begin(), part.lines.end(), std::back_inserter(out.lines));
    out.lines_text.push_back(std::move(part.text));
    join_combo_texts(products, std::move(part.products));
    part = {};
  };
  // The first callback writes only to the part it is given and may run on several threads. The
  // second changes the shared answer and relies on being called for one stretch at a time, in
  // order.
  StretchPipeline<ComboWalk, ComboStretch> pipeline(
      prepared,
      [&](const ComboStretch& stretch, ComboWalk& part) -> vrk::base::Status {
        walk(stretch, part);
        return {};
      },
      threads - 1,
      [&](ComboStretch&, ComboWalk& part) -> vrk::base::Status {
        take(part);
        return {};
      });
  // False once the pipeline stopped on a failure: the reads stop too.
  const auto cut = [&](const Combinations& answer) {
    // Splits one answer into stretches and gives them to the pipeline. The stretches hold the
    // answer's address, so it must be given the element kept in the deque and not a passing copy.
    const std::size_t size = answer.combinations.size();
    const std::size_t n =
        parts > 0 ? parts : std::clamp<std::size_t>(size / (combos_per_stretch / 4), 1, threads);
    // Rounded up, with both ends capped at the size: ten combinations in four stretches give
    // [0,3), [3,6), [6,9) and [9,10). More stretches than combinations leave some empty, which the
    // walk passes through at no cost.
    const std::size_t step = (size + n - 1) / n;
    for (std::size_t k = 0; k < n; ++k)
      if (!pipeline.add({&answer, std::min(size, k * step), std::min(size, (k + 1) * step)})) return false;
    return true;
  };
  // Most edits are cut as each answer arrives, so walking overlaps with reading. The default edit
  // waits, because it must know every product's current default first.
  VRK_CHECK(fetch_combinations_chunks(shop, product_ids, [&](Combinations&& answer) {
    answers.push_back(std::move(answer));
    return !walking || default_op || cut(answers.back());
  }));
  // Checked after the shop's reads, so a failure of the shop is reported before one of the cache.
  VRK_CHECK(prepared.get());
  if (walking && default_op) {
    // Must be complete before the first stretch is added, as the walk looks up the default to be
    // replaced. If a product has several flagged, the first one met is kept.
    for (const auto& all : answers)
      for (const auto& c : all.combinations)
        if (c.is_default) default_of.try_emplace(c.product_id, c.id);
    for (const auto& all : answers)
      if (!cut(all)) break;
  }
  // Also brings out the failure that made an add return false and ended the reads early; it has to
  // come before the lines are used, since parts may still be waiting to be taken.
  VRK_CHECK(pipeline.finish());

  // The labels are the last answer's groups': an earlier answer that gave others has its
  // lines labelled again, and their texts written from the lines.
  const auto other_groups = [&](const Combinations& a) { return a.groups != answers.back().groups; };
  // With no answers at all any_of is false, so back() is not called on an empty deque.
  if (walking && std::any_of(answers.begin(), answers.end(), other_groups)) {
    const auto& groups = answers.back().groups;
    ComboLabels labels(groups);
    // The lines follow the order of the answers, so one cursor is enough: a combination whose id
    // is not that of the current line was not ticked or did not change, and is passed over.
    std::size_t line = 0;
    for (std::size_t a = 0; a < answers.size(); ++a) {
      const bool other = other_groups(answers[a]);
      for (const auto& c : answers[a].combinations) {
        if (line == out.lines.size()) break;
        if (out.lines[line].id != c.id) continue;
        if (other) out.lines[line].label = labels.of(c.attribute_ids).text;
        ++line;
      }
      // Texts already written carry the old labels. Clearing them all makes the count below 0, and
      // combos_plan_to_json then writes every line anew.
      if (other) out.lines_text.clear();
    }
  }
  out.lines_in_text = out.lines_text.empty() ? 0 : out.lines.size();

  // Setting one code on two or more combinations would make duplicates. An empty value passes,
  // since clearing the code on many is no conflict.
  if (touched == TouchedField::Ean13 && !value_text.empty() && out.changed >= 2 && !out.blocked_reason)
    out.blocked_reason = value_text + " serait posé sur " + std::to_string(out.changed) +
                         " déclinaisons : un EAN doit être unique";
  out.label = "Déclinaisons : " + std::string(touched_word(touched)) + " (" + std::to_string(out.changed) +
              " modifiée" + plural(out.changed) + ")";
  out.products = products.size();

  StoredPlan plan;
  // The id is drawn before the block is tested, so a blocked answer has one too, but with no plan
  // behind it in the slot.
  plan.plan_id = new_plan_id();
  out.plan_id = plan.plan_id;
  if (out.blocked_reason) return out;
  plan.kind = "combos_bulk";
  plan.label = out.label;
  plan.params = vrk::records::combo_op_to_json(op);
  plan.lines = combination_plan_changes(std::move(products));
  shop.plan_slot.put(std::move(plan));
  return out;
}

// Reads an object that maps product ids, written as strings, to lists of image ids. One bad key or
// list refuses the whole argument.
Result<PickedImages> picked_images_arg(const Json& value) {
  if (!value.is_object())
    return fail(
        AppError::validation(vrk::base::invalid_type_message(vrk::base::describe_json(value), "a map")));
  PickedImages out;
  for (const auto& [key, ids] : value.items()) {
    std::uint64_t id = 0;
    // The largest 64-bit id has 20 digits, so longer keys are refused at once, and a 20-digit one
    // is compared with the limit below. Digits alone leave no sign, point or exponent, so the
    // mantissa is the id itself.
    const bool digits = !key.empty() && key.size() <= 20 &&
                        std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    auto parsed = digits ? Decimal::parse(key) : std::nullopt;
    if (!parsed || parsed->mantissa() > std::numeric_limits<std::uint64_t>::max())
      return fail(AppError::validation("invalid value: string \"" + key + "\", expected a product id"));
    id = static_cast<std::uint64_t>(parsed->mantissa());
    VRK_TRY(list, vrk::base::read_record<std::vector<std::uint64_t>>(ids));
    // Two keys can give the same id, such as "7" and "07"; the one read later replaces the other.
    out.insert_or_assign(id, std::move(list));
  }
  return out;
}

// The index holds pointers into the given images, so these must outlive it and stay where they
// are. An image id that comes twice keeps its first entry.
ImageIndex image_index(std::span<const ProductImage> images) {
  ImageIndex out;
  out.reserve(images.size());
  for (const auto& im : images) out.try_emplace(im.id, &im);
  return out;
}

// Keeps the picked images that belong to this product, sorted and without repeats, so the result
// can be compared directly with a sorted current list. With 9, 4, 9 and 7 picked and 7 belonging
// to another product, it gives 4 and 9.
std::vector<std::uint64_t> product_image_filter(std::span<const std::uint64_t> picked,
                                                std::uint64_t product_id, const ImageIndex& images) {
  std::vector<std::uint64_t> out;
  for (const auto id : picked) {
    const auto found = images.find(id);
    if (found != images.end() && found->second->product_id == product_id) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Shows positions rather than ids, falling back to the id for an image that is not in the index: 4
// at position 1 and an unknown 9 give "image 1, #9".
std::string image_list_text(std::span<const std::uint64_t> ids, const ImageIndex& images) {
  if (ids.empty()) return "aucune";
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ", ";
    const auto found = images.find(id);
    out +=
        found == images.end() ? "#" + std::to_string(id) : "image " + std::to_string(found->second->position);
  }
  return out;
}

Result<CombosPlanAnswer> combos_images_preview(ShopSession& shop, std::span<const std::uint64_t> product_ids,
                                               std::span<const std::uint64_t> combo_ids,
                                               const PickedImages& images) {
  // Asked first, so a shop without the capability is refused before any combination is read.
  VRK_CHECK(require_capability(shop, "products.duplicate",
                               "images des déclinaisons : mettez à jour le module Kelvaro (0.21.0 ou plus)"));
  VRK_TRY(data, fetch_product_combinations(shop, product_ids));
  std::unordered_map<std::uint64_t, std::string> reference_of;
  {
    VRK_TRY(rows, read_selection(shop, product_ids));
    for (auto& p : rows)
      reference_of.insert_or_assign(static_cast<std::uint64_t>(p.id), std::move(p.reference));
  }

  CombosPlanAnswer out;
  ComboProductMap products;
  if (!combo_ids.empty()) {
    const std::unordered_set<std::uint64_t> ticked(combo_ids.begin(), combo_ids.end());
    // Points into data.images, which is therefore left in place until the loop is over.
    const ImageIndex index = image_index(data.images);
    ComboLabels labels(data.groups);
    for (const auto& c : data.combinations) {
      if (!ticked.contains(c.id)) continue;
      const auto picked = images.find(c.product_id);
      // A product without an entry is left alone and not counted. An entry with an empty list is
      // different: it removes the images of the ticked combinations.
      if (picked == images.end()) continue;
      const auto next = product_image_filter(picked->second, c.product_id, index);
      auto current = c.image_ids;
      // Sorted so that only the set of images counts; the same images in another order are no
      // change.
      std::sort(current.begin(), current.end());
      if (current == next) {
        ++out.unchanged;
        continue;
      }
      ++out.changed;
      auto& texts = products[c.product_id];
      append_images_change(next_element(texts.first), c.id, current);
      append_images_change(next_element(texts.second), c.id, next);
      const auto reference = reference_of.find(c.product_id);
      // The reference shown is the product's, taken from the cache, and is left empty when the
      // product is not there.
      out.lines.push_back({c.id, reference == reference_of.end() ? std::string() : reference->second,
                           labels.of(c.attribute_ids).text, image_list_text(current, index),
                           image_list_text(next, index)});
    }
  }
  out.label =
      "Déclinaisons : images (" + std::to_string(out.changed) + " modifiée" + plural(out.changed) + ")";
  out.products = products.size();

  StoredPlan plan;
  plan.kind = "combinations_images";
  plan.label = out.label;
  plan.lines = combination_plan_changes(std::move(products));
  // The plan is stored even when it has no lines; the slot gives its id.
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

}  // namespace vrk::app
