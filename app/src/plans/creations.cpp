/*
 * Prepares plans that create entities and stops there: each preview ends with a stored plan and a
 * summary carrying its id. Combinations take two calls, one that proposes drafts from what the
 * shop already has, and one that checks the drafts handed to it and stores them as a single line.
 * Duplication and image copying check the module's capability first, then pass through a builder
 * that gives one line per copy or target. Each plan takes one clock text, which the builders join
 * to a position or product id to make client keys.
 */
#include "plans/creations.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "activity.hpp"
#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/wording.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/combos.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;
using vrk::records::Draft;

namespace {

// The impact as sent: commas read as points, held with exactly six decimals.
std::optional<Decimal> draft_impact(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  const auto d = Decimal::parse(text);
  if (!d) return std::nullopt;
  // Rounding comes before the fixed scale, so "1,5" becomes 1.500000 and further decimals are
  // rounded away. A number that cannot be held at that scale gives nothing, like unreadable text.
  auto held = d->round_dp(6).with_scale(6);
  if (!held) return std::nullopt;
  return *held;
}

// The first `n` Unicode characters of `text` (ill-formed bytes count one each).
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    const std::size_t before = pos;
    // On an ill-formed byte the position is set to one past where it was, whatever utf8_next did
    // to it, so the loop keeps advancing.
    if (!vrk::base::utf8_next(text, pos)) pos = before + 1;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

// Reads the product's combinations through the connector, keeps the chosen values of each group,
// lets generate_combinations build what is not taken yet, then numbers the drafts when a prefix is
// given. The result is a proposal: no plan is stored until the drafts go through
// combinations_plan.
Result<std::vector<Draft>> combinations_generate(ShopSession& shop, std::uint64_t product_id,
                                                 std::span<const std::uint64_t> values,
                                                 std::string_view reference_template, std::int64_t quantity,
                                                 std::string_view ean_prefix) {
  const std::uint64_t one[] = {product_id};
  VRK_TRY(existing, shop.connector->get_combinations(one));
  std::string product_reference;
  {
    VRK_TRY(rows, read_selection(shop, one));
    if (!rows.empty()) product_reference = rows.back().reference;
  }
  const std::unordered_set<std::uint64_t> chosen(values.begin(), values.end());
  std::vector<vrk::core::GroupChoice> groups;
  for (const auto& g : existing.groups) {
    // A group with no chosen value is still passed on, with an empty list.
    vrk::core::GroupChoice choice{g.name, {}};
    for (const auto& v : g.values)
      if (chosen.contains(v.id)) choice.values.push_back({v.id, v.name});
    groups.push_back(std::move(choice));
  }
  std::vector<std::vector<std::uint64_t>> taken;
  std::unordered_set<std::string> known_eans;
  for (const auto& c : existing.combinations) {
    taken.push_back(c.attribute_ids);
    if (!c.ean13.empty()) known_eans.insert(c.ean13);
  }
  auto generated = vrk::core::generate_combinations(groups, taken, reference_template, product_reference);

  std::vector<Draft> out;
  out.reserve(generated.size());
  for (auto& g : generated) {
    // Read before the push, while out is still empty for the first draft: it alone can be the
    // default, and just when the product has no combination yet.
    const bool first_of_none = out.empty() && existing.combinations.empty();
    out.push_back(Draft{std::move(g.attribute_ids), std::move(g.label), std::move(g.reference), "", "0",
                        quantity, first_of_none});
  }
  if (ean_prefix.empty() || out.empty()) return out;

  // Numbers in rank order, skipping those the product's combinations or a cached product
  // hold; each round asks the cache about as many fresh candidates as drafts still lack one.
  std::lock_guard lock(shop.catalog_cache->lock);
  // The counter runs on across rounds, so no number is tried twice. With three drafts and no code
  // known yet, the first round asks about numbers 1, 2 and 3; if a cached product holds 2, two
  // drafts are filled and the next round asks about number 4 alone.
  std::uint64_t counter = 0;
  bool exhausted = false;
  std::size_t assigned = 0;
  while (assigned < out.size()) {
    std::vector<std::string> round;
    while (round.size() < out.size() - assigned) {
      auto code = vrk::core::ean13_from_prefix(ean_prefix, ++counter);
      if (!code) {
        exhausted = true;
        break;
      }
      if (!known_eans.contains(*code)) round.push_back(std::move(*code));
    }
    VRK_TRY(carriers, vrk::store::find_by_ean13_many(shop.catalog_cache->cache, round, {}));
    for (auto& code : round) {
      if (carriers.contains(code)) continue;
      known_eans.insert(code);
      // A round holds at most as many codes as there are drafts left, so the index stays inside
      // out.
      out[assigned++].ean13 = std::move(code);
    }
    // A round cut short by exhaustion leaves at least one draft without a number; the whole call
    // then fails rather than return a partly numbered list.
    if (exhausted && assigned < out.size())
      return fail(
          AppError::validation("préfixe EAN " + std::string(ean_prefix) + " : plus de numéros disponibles"));
  }
  return out;
}

// Walks the drafts in order and stops at the first refusal; the count of defaults comes last, over
// the whole list. The sets hold views into the drafts' own strings, which outlive them.
std::optional<std::string> check_drafts(std::span<const Draft> drafts) {
  std::unordered_set<std::string_view> references, eans;
  for (const auto& d : drafts) {
    if (d.reference.size() > 64) return "référence trop longue : " + d.reference;
    // insert reports false for a reference already seen. Empty ones are left out, so several
    // drafts may have none.
    if (!d.reference.empty() && !references.insert(d.reference).second)
      return "référence en double : " + d.reference;
    // all_of is true for an empty text, so a draft without EAN13 passes.
    const bool digits =
        std::all_of(d.ean13.begin(), d.ean13.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!digits || d.ean13.size() > 13) return "EAN13 invalide : " + d.ean13;
    if (!d.ean13.empty() && !eans.insert(d.ean13).second) return "EAN13 en double : " + d.ean13;
    // The same reading as in combination_create_payload, so an impact accepted here is sent with
    // its value and not the zero fallback.
    if (!draft_impact(d.price_impact)) return "impact prix invalide : " + d.price_impact;
  }
  const auto defaults =
      std::count_if(drafts.begin(), drafts.end(), [](const Draft& d) { return d.is_default; });
  if (defaults > 1) return std::string("une seule déclinaison par défaut");
  return std::nullopt;
}

// The position in the client key keeps the drafts of one plan apart, as they share the same nanos
// text. An impact that cannot be read is written as zero; combinations_plan avoids that case by
// running check_drafts first.
Json combination_create_payload(std::span<const Draft> drafts, std::string_view nanos) {
  Json out = Json::array();
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    const auto impact = draft_impact(d.price_impact);
    out.push_back({{"attributeIds", d.attribute_ids},
                   {"clientKey", "d" + std::string(nanos) + "-" + std::to_string(i)},
                   {"default", d.is_default},
                   {"ean13", d.ean13},
                   {"priceImpact", impact ? impact->to_string() : std::string("0.000000")},
                   {"quantity", d.quantity},
                   {"reference", d.reference}});
  }
  return out;
}

Result<PlanSummary> combinations_plan(ShopSession& shop, std::uint64_t product_id,
                                      std::span<const Draft> drafts) {
  if (drafts.empty()) return fail(AppError::validation("aucune déclinaison à créer"));
  if (auto refused = check_drafts(drafts)) return fail(AppError::validation(*refused));
  const Json payload = combination_create_payload(drafts, unix_now_nanos_text());
  std::string reference = "#" + std::to_string(product_id);
  {
    const std::uint64_t one[] = {product_id};
    VRK_TRY(rows, read_selection(shop, one));
    if (!rows.empty()) reference = rows.back().reference;
  }
  StoredPlan plan;
  plan.kind = "combinations";
  plan.label = "Déclinaisons " + reference + " : " + std::to_string(drafts.size()) + " créée(s)";
  plan.params = vrk::base::write_json_value(Json{{"productId", product_id}});
  // The whole array goes in one line under the product's id, so the plan has one line while the
  // summary counts the drafts.
  plan.lines.push_back({product_id, "combinations", "", vrk::base::write_json_value(payload)});
  PlanSummary out{0, plan.label, drafts.size()};
  out.plan_id = shop.plan_slot.put(std::move(plan));
  return out;
}

vrk::base::Status require_duplicate_capability(ShopSession& shop) {
  return require_capability(
      shop, "products.duplicate",
      "duplication et copie d'images : mettez à jour le module Kelvaro (0.21.0 ou plus)");
}

bool has_forbidden_char(std::string_view text) {
  return text.find_first_of("<>#;={}") != std::string_view::npos;
}

// Line ids count up from duplicate_line_base, as a copy has no product id yet; the client key uses
// the source's id instead. The limit of 64 characters applies after the suffix is joined, so a
// reference of 60 characters with a suffix of 6 loses the last two characters of the suffix.
std::vector<PlanChange> duplicate_payload(std::span<const vrk::store::SelectedProduct> sources,
                                          std::string_view name_suffix, std::string_view reference_suffix,
                                          bool images, std::string_view nanos) {
  std::vector<PlanChange> out;
  out.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& p = sources[i];
    const Json create{{"clientKey", "p" + std::string(nanos) + "-" + std::to_string(p.id)},
                      {"duplicateOf", static_cast<std::uint64_t>(p.id)},
                      {"images", images},
                      {"nameSuffix", std::string(name_suffix)},
                      {"reference", first_chars(p.reference + std::string(reference_suffix), 64)}};
    out.push_back({duplicate_line_base + i, "create", "", vrk::base::write_json_value(create)});
  }
  return out;
}

Result<PlanSummary> products_duplicate_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                               std::string_view name_suffix,
                                               std::string_view reference_suffix, bool images) {
  VRK_CHECK(require_duplicate_capability(shop));
  if (ids.size() > 500) return fail(AppError::validation("500 produits au plus par duplication"));
  if (has_forbidden_char(name_suffix) || has_forbidden_char(reference_suffix))
    return fail(AppError::validation("suffixe : caractères interdits (<>;=#{})"));
  VRK_TRY(rows, read_selection(shop, ids));
  auto lines = duplicate_payload(rows, name_suffix, reference_suffix, images, unix_now_nanos_text());
  // Counts the rows that were read, not the ids asked, and is taken before the lines are moved.
  const std::size_t n = lines.size();
  const std::string label = "Dupliquer " + std::to_string(n) + " produit" + plural(n) +
                            (images ? " (avec images)" : " (sans images)");
  return PlanSummary{store_plan(shop, "duplicate", label, std::move(lines)), label, n};
}

// Gives one line per target and leaves the source out, so that it is not copied onto itself.
std::vector<PlanChange> image_copy_lines(std::span<const std::uint64_t> ids, std::uint64_t source,
                                         std::string_view nanos) {
  std::vector<PlanChange> out;
  for (const auto id : ids) {
    if (id == source) continue;
    std::string entry = "[{\"clientKey\":";
    // The writer appends to entry itself, so the pieces must be written in this order. Target 7
    // and source 3 give one object whose client key ends in "-7" and whose fromProduct is 3.
    vrk::base::JsonWriter w(entry, false);
    w.string("k" + std::string(nanos) + "-" + std::to_string(id));
    entry += ",\"fromProduct\":" + std::to_string(source) + "}]";
    out.push_back({id, "images", "", std::move(entry)});
  }
  // A target listed twice gives one line: the same id, field and client key.
  later_line_wins(out);
  return out;
}

// The source has to be in the cache, which also gives the reference for the label; the targets are
// not looked up here.
Result<PlanSummary> products_copy_images_preview(ShopSession& shop, std::span<const std::uint64_t> ids,
                                                 std::uint64_t source) {
  VRK_CHECK(require_duplicate_capability(shop));
  std::string reference;
  {
    const std::uint64_t one[] = {source};
    VRK_TRY(rows, read_selection(shop, one));
    if (rows.empty())
      return fail(AppError::validation("produit source n° " + std::to_string(source) + " absent du cache"));
    reference = rows.back().reference;
  }
  auto lines = image_copy_lines(ids, source, unix_now_nanos_text());
  const std::size_t n = lines.size();
  const std::string label =
      "Images de « " + reference + " » copiées vers " + std::to_string(n) + " produit" + plural(n);
  return PlanSummary{store_plan(shop, "images_copy", label, std::move(lines)), label, n};
}

}  // namespace vrk::app
