/*
 * Previews a promotion over the selected products: for each one it compares the price shown now
 * with the price shown once the new specific price is added, and makes a plan line unless the
 * product is blocked. promo_preview reads the shop's prices in a task while the calling thread
 * reads the catalog cache, then walks both in product id order. One function picks the winning
 * price before and after, so a promotion that loses to an existing price, or raises the price
 * shown, gets a note. The finished plan goes into the shop's slot, and the answer carries its id.
 */
#include "plans/promo_preview.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <utility>

#include "current.hpp"
#include "plans/previews.hpp"
#include "plans/promos.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/customer_price.hpp"
#include "vrk/core/promo.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::PromoKind;
using vrk::records::PromoOp;
using vrk::records::Rounding;
using vrk::records::SpecificPriceRow;
using vrk::store::SelectedProduct;

namespace {

// The shop writes an open bound as the empty text or as its zero date.
std::string_view bound(std::string_view date_time) {
  return date_time.starts_with("0000") ? "" : date_time;
}

// 0 stands for everyone: a campaign for group 3 meets prices for group 3 and for group 0, but not
// those for group 4.
bool same_or_all(std::uint64_t a, std::uint64_t b) {
  return a == b || a == 0 || b == 0;
}

}  // namespace

std::string promo_plan_label(const PromoOp& op) {
  std::string out = "Campagne « ";
  // Trimmed just as promo_preview trims the name before comparing it with the campaigns of
  // existing prices.
  out += vrk::base::trim_unicode_space(op.campaign);
  out += " » : −";
  out += op.value.normalized().to_string();
  out += op.kind == PromoKind::Percent ? " %" : " € TTC";
  out += " · " + short_date(op.from) + " → " + short_date(op.to);
  if (op.rounding) {
    switch (*op.rounding) {
      case Rounding::Cent:
        out += " · arrondi centime";
        break;
      case Rounding::X90:
        out += " · arrondi x,90";
        break;
      case Rounding::X99:
        out += " · arrondi x,99";
        break;
    }
  }
  return out;
}

std::uint64_t promo_clock_ns() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The result is unsigned, so a clock set before the epoch gives 0 rather than a huge number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The letter, the clock in hexadecimal, a dash and the id in decimal: 'c', 255 and 12 give
// "cff-12". Keys made with one clock value differ by id alone, so an id must not come twice under
// the same letter and clock.
std::string clock_client_key(char letter, std::uint64_t clock_ns, std::uint64_t id) {
  // One per product of a promotion: written into one buffer, made once.
  char text[1 + 16 + 1 + 20];
  // The buffer fits the longest key: 64 bits take at most 16 hexadecimal or 20 decimal digits, so
  // neither to_chars can run out of room.
  char* at = text;
  *at++ = letter;
  at = std::to_chars(at, at + 16, clock_ns, 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, text + sizeof text, id).ptr;
  return std::string(text, at);
}

std::string promo_client_key(std::uint64_t clock_ns, std::uint64_t product_id) {
  return clock_client_key('c', clock_ns, product_id);
}

namespace {

// What the shop answered for the selection: its prices, their products' own priorities, the
// products as the shop holds them (ecotax, default combination) and its price settings.
struct ShopPrices {
  std::vector<SpecificPriceRow> prices;
  // Keyed by the product id written as text, so a lookup has to go through to_string.
  std::map<std::string, std::string> priorities;
  // Stays empty when the module does not serve prices; the preview then counts no ecotax and no
  // default combination.
  std::map<std::uint64_t, vrk::records::ProductRow> products;
  vrk::records::ShopMeta meta;
  std::map<std::uint64_t, std::string> group_names;
  std::map<std::uint64_t, std::string> country_names;
  std::optional<std::string> group_reduction;  // the campaign's group's, when it names one
  bool scoped = false;                         // the module sends the scopes, rules and settings
};

// "431,86 €".
std::string euros(const vrk::base::Decimal& d) {
  // Rounds first, then fixes two decimals: 431.855 gives "431,86" and 5 gives "5,00". If the scale
  // cannot be set, the unrounded text is used.
  auto t = d.round_dp(2, vrk::base::RoundingStrategy::MidpointAwayFromZero).with_scale(2);
  std::string out = t ? t->to_string() : d.to_string();
  for (char& ch : out)
    if (ch == '.') ch = ',';
  return out + " €";
}

// "−20 %" or "−5,00 €" (the sign is U+2212), a fixed price as "= 9,99 €".
std::string reduction_words(const SpecificPriceRow& p) {
  auto fixed = vrk::base::Decimal::parse(p.fixed_price);
  // A negative fixed price, such as "-1", means there is none and the reduction counts; 0 is a
  // real fixed price.
  if (fixed && !fixed->is_negative()) return "= " + euros(*fixed);
  auto r = vrk::base::Decimal::parse(p.reduction).value_or(vrk::base::Decimal());
  if (p.reduction_type == "percentage") {
    // A percentage is held as a fraction: 0.2 is shown as 20.
    auto pct = r.mul(vrk::base::Decimal::from_int(100));
    std::string t = pct ? pct->normalized().to_string() : r.to_string();
    for (char& ch : t)
      if (ch == '.') ch = ',';
    return "−" + t + " %";
  }
  return "−" + euros(r);
}

// Falls back to the number when the name is unknown or empty: "groupe #3".
std::string named(const std::map<std::uint64_t, std::string>& names, std::uint64_t id,
                  std::string_view what) {
  auto at = names.find(id);
  return std::string(what) +
         (at != names.end() && !at->second.empty() ? " " + at->second : " #" + std::to_string(id));
}

// Whom a narrow price is for: "client #12 · déclinaison #45"; empty for everyone.
std::string scope_words(const SpecificPriceRow& p, const ShopPrices& shop) {
  // An id of 0 sets no limit and adds no word, so a price open to everyone gives the empty text.
  std::vector<std::string> parts;
  if (p.customer_id) parts.push_back("client #" + std::to_string(p.customer_id));
  if (p.combination_id) parts.push_back("déclinaison #" + std::to_string(p.combination_id));
  if (p.group_id) parts.push_back(named(shop.group_names, p.group_id, "groupe"));
  if (p.country_id) parts.push_back(named(shop.country_names, p.country_id, "pays"));
  if (p.currency_id) parts.push_back("devise #" + std::to_string(p.currency_id));
  if (p.shop_id) parts.push_back("boutique #" + std::to_string(p.shop_id));
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " · ") + part;
  return out;
}

}  // namespace

Result<PromoPreview> promo_preview(ShopSession& shop, std::span<const std::uint64_t> ids, const PromoOp& op,
                                   bool confirm_rises) {
  // Checked before any reading starts, so a refused promotion costs neither a request nor a cache
  // read.
  if (auto refusal = vrk::core::validate_promo_op(op)) return fail(AppError::validation(*refusal));
  // The shop's prices are read on a thread of their own while the cache is read.
  auto reading = vrk::base::start_task_once([&shop, ids, &op]() -> Result<ShopPrices> {
    ShopPrices out;
    // Set before the early return so that an empty selection does not bring up the warning about
    // the module.
    out.scoped = true;
    if (ids.empty()) return out;  // nothing to price: nothing asked of the shop
    VRK_TRY(meta, shop.connector->get_meta());
    out.meta = std::move(meta);
    out.scoped = module_serves_prices(out.meta.module_version);
    for (std::size_t at = 0; at < ids.size(); at += promo_fetch_chunk) {
      const auto chunk = ids.subspan(at, std::min(promo_fetch_chunk, ids.size() - at));
      VRK_TRY(promos, shop.connector->get_promos(chunk));
      out.prices.insert(out.prices.end(), std::make_move_iterator(promos.prices.begin()),
                        std::make_move_iterator(promos.prices.end()));
      // merge and emplace keep the entry already there, so what an earlier chunk said of a key
      // stands.
      out.priorities.merge(promos.priorities);
      for (const auto& g : promos.groups) out.group_names.emplace(g.id, g.name);
      for (const auto& c : promos.countries) out.country_names.emplace(c.id, c.name);
      if (out.scoped) {
        // ecotax and default combination, which the catalog cache does not keep
        VRK_TRY(page, shop.connector->get_products_by_ids(chunk));
        for (auto& row : page.items) out.products.insert_or_assign(row.id, std::move(row));
      }
    }
    // The group's own reduction is asked for only when the campaign names a group other than the
    // visitors'; for the visitors' group the rules built from the shop's settings are kept as they
    // are.
    if (out.scoped && op.group_id != 0 && out.meta.prices &&
        op.group_id != out.meta.prices->visitor_group_id) {
      VRK_TRY(groups, shop.connector->get_groups());
      for (const auto& g : groups)
        if (g.id == op.group_id) out.group_reduction = g.reduction;
    }
    return out;
  });
  std::vector<SelectedProduct> products;
  VRK_CHECK(read_selection_each(shop, ids, [&](std::vector<SelectedProduct> part) {
    products.insert(products.end(), std::make_move_iterator(part.begin()),
                    std::make_move_iterator(part.end()));
  }));
  // Waits for the task and passes on its failure; from here on everything runs on this thread.
  VRK_TRY(found, reading.get());
  // Read once, so all the keys of this preview share one clock value.
  const std::uint64_t now_ns = promo_clock_ns();

  // The shop's prices by product id, each product's in the order the shop gave them.
  std::vector<const SpecificPriceRow*> by_product;
  by_product.reserve(found.prices.size());
  // These point into found.prices, which must not grow or be moved from while the pointers are in
  // use.
  for (const auto& p : found.prices) by_product.push_back(&p);
  std::stable_sort(
      by_product.begin(), by_product.end(),
      [](const SpecificPriceRow* a, const SpecificPriceRow* b) { return a->product_id < b->product_id; });
  // This cursor only moves forward, so the products have to come in ascending id order too. With
  // products 5 and 9 and prices for 5, 5, 7 and 9, product 5 takes the first two, and product 9
  // passes over them and the one for 7.
  auto next_price = by_product.begin();

  PromoPreview answer;
  answer.label = promo_plan_label(op);
  answer.selected = ids.size();
  if (!found.scoped)
    answer.warning = "module " + found.meta.module_version +
                     " : règles de prix catalogue non lues, mettez le module à jour";
  const std::string_view campaign = vrk::base::trim_unicode_space(op.campaign);

  VRK_TRY(rules, vrk::core::price_rules(found.meta.prices));
  const vrk::records::PriceSettings settings = found.meta.prices.value_or(vrk::records::PriceSettings{});
  if (found.group_reduction) {
    auto g = vrk::base::Decimal::parse(*found.group_reduction);
    // A reduction text that cannot be read counts as no reduction.
    rules.group_reduction = g.value_or(vrk::base::Decimal());
  } else if (op.group_id != 0 && op.group_id != settings.visitor_group_id) {
    // Another group whose reduction was not found gets none, rather than keeping the one the
    // settings gave.
    rules.group_reduction = vrk::base::Decimal();
  }
  // Whom the campaign's prices are shown for: its group and country, else an unlogged visitor.
  vrk::core::Audience who;
  who.group_id = op.group_id ? op.group_id : settings.visitor_group_id;
  who.country_id = op.country_id ? op.country_id : settings.country_id;
  who.currency_id = settings.currency_id;
  who.shop_id = found.meta.shop_ids.empty() ? 0 : found.meta.shop_ids.front();
  // A minimum quantity of 0 is priced as a purchase of one.
  who.quantity = std::max<std::uint64_t>(op.from_quantity, 1);
  who.now = local_now_text();
  const vrk::core::Period period = *vrk::core::campaign_period(op.from, op.to);
  // The campaign's prices are compared at its start, when it starts later.
  vrk::core::Audience then = who;
  // A period already over is compared at its start.
  if (!period.from.empty() && period.from > then.now) then.now = period.from;
  // With an open start, the end is the only moment of the period left to compare at. The moments
  // are compared as texts, which works only while the clock and the period are written in the same
  // layout.
  if (!period.to.empty() && period.to < then.now) then.now = period.from.empty() ? period.to : period.from;

  std::vector<PlanChange> plan_lines;
  plan_lines.reserve(ids.size());
  // Products with a note and those without are kept apart so that the noted ones can come first in
  // the answer.
  std::vector<PromoLine> noted, plain;
  for (const auto& product : products) {
    const auto id = static_cast<std::uint64_t>(product.id);
    while (next_price != by_product.end() && (*next_price)->product_id < id) ++next_price;
    auto prices_end = next_price;
    while (prices_end != by_product.end() && (*prices_end)->product_id == id) ++prices_end;
    std::vector<SpecificPriceRow> rows;
    // Copied into a row of their own because the price choice takes a contiguous span, and the
    // copy below gets the new price added.
    for (auto at = next_price; at != prices_end; ++at) rows.push_back(**at);
    const auto own_priorities = found.priorities.find(std::to_string(id));
    // A product's own priorities replace the shop's setting as a whole. The view points into
    // found, which outlives the loop.
    const std::string_view priorities = own_priorities != found.priorities.end()
                                            ? std::string_view(own_priorities->second)
                                            : settings.priorities;

    const auto live = found.products.find(id);
    const vrk::base::Decimal ecotax =
        live != found.products.end() ? live->second.ecotax : vrk::base::Decimal();
    const vrk::core::PricedItem base_item{product.price, product.tax_rate, {}, ecotax, {}};
    std::optional<vrk::core::PricedItem> default_item;
    std::uint64_t default_id = 0;
    if (live != found.products.end() && live->second.default_combination_id != 0) {
      default_id = live->second.default_combination_id;
      default_item = vrk::core::PricedItem{product.price, product.tax_rate, live->second.default_impact,
                                           ecotax, live->second.default_ecotax};
    }

    // The price the shop shows now, for the product and for its default combination.
    auto shown_now = [&](const vrk::core::PricedItem& item, std::uint64_t combination,
                         const vrk::core::Audience& at, std::span<const SpecificPriceRow> set)
        -> Result<std::pair<vrk::base::Decimal, std::optional<std::size_t>>> {
      // Works on a copy of the audience, with the combination set. Returns the price shown and the
      // winner's index in the given set, or no index when no specific price applies; the index is
      // what later tells the new price from the old ones.
      vrk::core::Audience a = at;
      a.combination_id = combination;
      const auto applied = vrk::core::applied_specific_price(set, a, priorities);
      std::optional<vrk::core::AppliedPrice> price;
      if (applied) {
        VRK_TRY(p, vrk::core::applied_price(set[*applied]));
        price = p;
      }
      VRK_TRY(c, vrk::core::customer_price(item, rules, price ? &*price : nullptr));
      return std::pair{c.shown, applied};
    };
    VRK_TRY(before, shown_now(base_item, 0, who, rows));

    // Receives the price shown now along with the rules and the ecotax, so before has to be worked
    // out first.
    VRK_TRY(priced, vrk::core::plan_promo({id, product.price, product.wholesale_price, product.tax_rate}, op,
                                          promo_client_key(now_ns, id), {rules, ecotax, before.first}));
    // The new price among the others, as the shop will hold it.
    std::vector<SpecificPriceRow> after_rows = rows;
    SpecificPriceRow created;
    created.product_id = id;
    created.reduction = priced.price.reduction;
    created.reduction_type = priced.price.reduction_type;
    created.reduction_tax = true;
    // Negative, hence no fixed price: only the reduction counts.
    created.fixed_price = "-1";
    created.from = priced.price.from;
    created.to = priced.price.to;
    created.group_id = op.group_id;
    created.country_id = op.country_id;
    created.shop_id = who.shop_id;  // the module writes a price for the shop it answers for
    created.from_quantity = op.from_quantity;
    created.campaign = priced.price.campaign;
    after_rows.push_back(created);
    // The new row has no id set here, so it is recognised by its position, the last one.
    const std::size_t created_at = after_rows.size() - 1;
    // Priced at the campaign's moment, whereas before is priced at the present one.
    VRK_TRY(after, shown_now(base_item, 0, then, after_rows));

    bool in_campaign = false;
    const SpecificPriceRow* overlapping = nullptr;
    const SpecificPriceRow* rule = nullptr;
    std::vector<std::pair<std::uint64_t, std::string>> kept;  // narrow prices that stay where they apply
    for (const auto& p : rows) {
      // A price of the same campaign blocks the product further down; skipping it here keeps it
      // from also being noted as an overlap.
      if (p.campaign && *p.campaign == campaign) {
        in_campaign = true;
        continue;
      }
      if (!same_or_all(p.group_id, op.group_id) || !same_or_all(p.country_id, op.country_id) ||
          !vrk::core::periods_overlap(period, {std::string(bound(p.from)), std::string(bound(p.to))}))
        continue;
      // The first rule and the first ordinary price, in the order the shop gave them, are enough
      // for the note.
      if (p.rule_id != 0) {
        if (!rule) rule = &p;
      } else if (!overlapping) {
        overlapping = &p;
      }
      // Where the price is for someone in particular, does the shop keep it over the new one?
      const std::string scope = scope_words(p, found);
      // Narrower than the campaign means limited in a way the campaign is not, such as a price for
      // group 3 when the campaign names no group. Catalog rules are left out.
      if (p.rule_id == 0 && (p.customer_id || p.combination_id || p.currency_id || (p.shop_id && p.shop_id != who.shop_id) ||
                             (p.group_id && !op.group_id) || (p.country_id && !op.country_id))) {
        // Builds the buyer this price is meant for, starting from the campaign's audience, and
        // then asks which price that buyer would get.
        vrk::core::Audience a = then;
        if (p.customer_id) a.customer_id = p.customer_id;
        if (p.currency_id) a.currency_id = p.currency_id;
        if (p.shop_id) a.shop_id = p.shop_id;
        if (p.group_id) a.group_id = p.group_id;
        if (p.country_id) a.country_id = p.country_id;
        // A price that names no combination is tried on the default one, or on the bare product
        // when there is none.
        a.combination_id = p.combination_id ? p.combination_id : default_id;
        // Raised to the price's own minimum, or it could not apply: a campaign from 1 piece and a
        // price from 10 are compared at 10.
        a.quantity = std::max(a.quantity, p.from_quantity);
        const auto winner = vrk::core::applied_specific_price(after_rows, a, priorities);
        if (winner && &after_rows[*winner] != &after_rows[created_at] && after_rows[*winner].id == p.id)
          kept.emplace_back(p.id, "ne s'applique pas à " + scope + " : son prix propre reste");
      }
    }

    std::vector<std::string> notes;
    bool blocked = false;
    bool rise = false;
    // Another price of everyone's wins over the new one: the campaign changes nothing here.
    const bool reaches = after.second && *after.second == created_at;
    // When the new price does not win, the final price is the one still shown, so the line and the
    // rise check go by what the audience would see rather than by the planned figure.
    vrk::base::Decimal final_price = reaches ? priced.final_price : after.first;
    // A product already in the campaign or refused gets that single note and is not checked for a
    // rise.
    if (in_campaign) {
      notes.push_back("déjà dans cette campagne");
      blocked = true;
    } else if (priced.refusal) {
      notes.push_back(*priced.refusal);
      blocked = true;
    } else {
      // One note of the overlap or the floor, first that holds; then what the shop keeps.
      if (rule)
        notes.push_back("chevauche la règle « " +
                        rule->rule_name.value_or("#" + std::to_string(rule->rule_id)) + " » (" +
                        reduction_words(*rule) + ")");
      else if (overlapping)
        notes.push_back("Chevauche " + (overlapping->campaign
                                            ? *overlapping->campaign
                                            : "prix spécifique #" + std::to_string(overlapping->id)));
      else if (priced.floored)
        notes.push_back("Limité au prix d'achat");
      // Remembered so that a price reported here does not get a second note from kept.
      std::uint64_t everyones = 0;  // the price the shop keeps for the audience itself
      if (!reaches && after.second) {
        const auto& winner = after_rows[*after.second];
        everyones = winner.id;
        const std::string scope = scope_words(winner, found);
        notes.push_back("ne s'applique pas" + (scope.empty() ? std::string() : " à " + scope) +
                        " : le prix spécifique #" + std::to_string(winner.id) + " reste");
      }
      for (auto& [price_id, words] : kept)
        if (price_id != everyones) notes.push_back(std::move(words));
      // A weaker promotion can win over a stronger price: if −30 % on 100 shows 70 now and the new
      // −20 % takes over, the price goes up to 80. Such a product is blocked until confirm_rises
      // is set, but is counted as a rise either way.
      if (final_price > before.first) {
        rise = true;
        notes.push_back("hausse : " + euros(before.first) + " → " + euros(final_price));
        if (!confirm_rises) blocked = true;
      }
    }
    // Counted for blocked products too, so one product can add to several of these figures.
    if (overlapping || rule) ++answer.overlaps;
    if (rise) ++answer.rises;
    if (blocked) ++answer.blocked;
    if (priced.floored) ++answer.floored;
    if (!blocked)
      plan_lines.emplace_back(id, "specificPrice", "", vrk::records::specific_price_to_json(priced.price));

    std::optional<std::string> note;
    if (!notes.empty()) {
      std::string joined;
      for (const auto& n : notes) joined += (joined.empty() ? "" : " · ") + n;
      note = std::move(joined);
    }
    // Chosen before the note is moved into the line, after which the note could no longer be
    // relied on.
    auto& shown = note ? noted : plain;
    // The limit comes after the counters and the plan line, so it shortens the display only:
    // products beyond it are still counted and planned.
    if (shown.size() >= promo_display_lines) continue;
    PromoLine line{id,
                   product.reference,
                   product.name,
                   before.first.to_string(),
                   final_price.to_string(),
                   std::nullopt,
                   std::move(note),
                   blocked,
                   rise,
                   std::nullopt,
                   std::nullopt};
    if (priced.margin) line.margin = priced.margin->to_string();
    // Worked out only for lines that are shown, since it prices the product twice more.
    if (default_item) {
      VRK_TRY(d_before, shown_now(*default_item, default_id, who, rows));
      // Uses the set with the new price in it even when the product is blocked.
      VRK_TRY(d_after, shown_now(*default_item, default_id, then, after_rows));
      line.default_ttc = d_before.first.to_string();
      line.default_final_ttc = d_after.first.to_string();
    }
    shown.push_back(std::move(line));
  }

  std::vector<PromoLine> lines = std::move(noted);
  for (auto& line : plain) {
    // Lines without a note only fill the room the noted ones leave.
    if (lines.size() >= promo_display_lines) break;
    lines.push_back(std::move(line));
  }
  answer.lines = std::move(lines);
  // Taken before plan_lines is moved into the stored plan below.
  answer.created = plan_lines.size();

  StoredPlan plan;
  plan.kind = "promo";
  plan.label = answer.label;
  plan.params = vrk::records::promo_params_to_json(op);
  plan.lines = std::move(plan_lines);
  // Done last, so a failure anywhere above returns without touching the slot.
  answer.plan_id = shop.plan_slot.put(std::move(plan));
  return answer;
}

std::string promo_preview_to_json(const PromoPreview& preview) {
  return vrk::base::write_json(preview);
}

}  // namespace vrk::app
