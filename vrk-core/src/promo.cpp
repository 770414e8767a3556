/*
 * Validates a promotion, works out its effect on one product's tax-inclusive price, and writes the
 * JSON texts for moving or copying a campaign. plan_promo goes from the taxed price through the
 * reduction, the optional rounding and the optional cost floor, then derives the reduction to
 * store. It does not repeat the checks of validate_promo_op, so those belong before it. A refused
 * product still comes back with its figures filled in and the reason in refusal. In periods, an
 * empty bound means open on that side.
 */
#include "vrk/core/promo.hpp"

#include "vrk/base/dates.hpp"
#include "vrk/base/json.hpp"

#include "unicode.hpp"
#include "vrk/base/try.hpp"

namespace vrk::core {
namespace {

using base::RoundingStrategy;
using records::PromoKind;

const Decimal full_percent = Decimal::from_int(100);

std::string day_start(std::string_view date) { return date.empty() ? std::string() : std::string(date) + " 00:00:00"; }
// The end covers its whole day: 2024-03-31 becomes 2024-03-31 23:59:59. An empty date stays empty,
// so the bound stays open.
std::string day_end(std::string_view date) { return date.empty() ? std::string() : std::string(date) + " 23:59:59"; }


}  // namespace

bool check_promo_date(std::string_view t) {
  if (t.empty()) return true;
  // The format is checked first because the digits below are read at fixed positions.
  if (!base::is_iso_date(t)) return false;
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Returns the message for the first rule broken, or nothing when the operation is valid.
std::optional<std::string> validate_promo_op(const PromoOp& op) {
  const std::size_t label = detail::char_count(detail::trim_space(op.campaign));
  if (label < 1 || label > 128) return "donnez une étiquette à la campagne (128 caractères au plus)";
  // A percentage must stay below 100 to leave something to pay. An amount has no upper limit here,
  // since that depends on the product; plan_promo refuses it there.
  if (op.value <= Decimal() || (op.kind == PromoKind::Percent && op.value >= full_percent)) return "réduction invalide";
  if (!check_promo_date(op.from) || !check_promo_date(op.to)) return "date invalide";
  // Year-month-day texts of fixed width sort as dates. Equal dates pass and give a one-day
  // campaign.
  if (!op.from.empty() && !op.to.empty() && op.from > op.to) return "la date de fin précède la date de début";
  if (op.from_quantity < 1) return "quantité minimale : 1 au moins";
  return std::nullopt;
}

Result<PromoPrice> plan_promo(const ProductPrice& product, const PromoOp& op, std::string_view client_key) {
  PromoPrice out;
  out.product_id = product.id;
  VRK_TRY(with_tax, price_with_tax(product.price, product.tax_rate));
  const Decimal before = with_tax.round_dp(2);

  Decimal raw;
  if (op.kind == PromoKind::Amount) {
    VRK_TRY(r, before.sub(op.value));
    raw = r;
  } else {
    // 20 percent off 59.99 gives 59.99 × 80 / 100 = 47.992, then 47.99 once rounded to the cent.
    VRK_TRY(kept, full_percent.sub(op.value));
    VRK_TRY(scaled, before.mul(kept));
    VRK_TRY(r, scaled.div(full_percent));
    raw = r;
  }
  Decimal final_price = raw.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
  if (op.rounding) {
    // Starts again from the raw value, not the cent price: 47.902 must rise to 48.90 for an ending
    // in .90, whereas 47.90 would have stayed put.
    VRK_TRY(r, apply_rounding(raw, *op.rounding));
    final_price = r;
  }
  if (op.floor_at_cost && !product.wholesale_price.is_zero()) {
    VRK_TRY(cost_ttc, price_with_tax(product.wholesale_price, product.tax_rate));
    // Rounded up to the cent, so the floor does not fall below the cost with tax.
    const Decimal floor = cost_ttc.round_dp(2, RoundingStrategy::AwayFromZero);
    if (final_price < floor) {
      final_price = floor;
      out.floored = true;
    }
  }

  Decimal reduction;
  // The reduction is stored as given only if nothing else moved the price. After rounding or
  // flooring it is the difference to the final price: 59.99 down to 49.90 is stored as an amount
  // of 10.09.
  if (!out.floored && !op.rounding) {
    if (op.kind == PromoKind::Amount) {
      reduction = op.value;
      out.price.reduction_type = "amount";
    } else {
      // Percentages are stored as a fraction, so 20 becomes 0.2.
      VRK_TRY(fraction, op.value.div(full_percent));
      reduction = fraction.round_dp(6);
      out.price.reduction_type = "percentage";
    }
  } else {
    VRK_TRY(r, before.sub(final_price));
    reduction = r;
    out.price.reduction_type = "amount";
  }

  // Rounding can lift the price above its start: 2 percent off 12.50 gives 12.25, an ending in .90
  // makes it 12.90, and the reduction of -0.40 is refused.
  if (final_price <= Decimal())
    out.refusal = "prix soldé nul ou négatif";
  else if (reduction <= Decimal())
    out.refusal = out.floored ? "déjà au prix d'achat" : "aucune réduction après arrondi";

  VRK_TRY(final_ht, price_without_tax(final_price, product.tax_rate));
  VRK_TRY(margin, margin_rate(final_ht, product.wholesale_price));
  VRK_TRY(reduction6, reduction.round_dp(6).with_scale(6));

  out.price.client_key = std::string(client_key);
  out.price.campaign = std::string(detail::trim_space(op.campaign));
  out.price.reduction = reduction6.to_string();
  out.price.reduction_tax = true;
  out.price.from = day_start(op.from);
  out.price.to = day_end(op.to);
  out.price.group_id = op.group_id;
  out.price.country_id = op.country_id;
  out.price.from_quantity = op.from_quantity;
  out.price_before = before;
  out.final_price = final_price;
  out.margin = margin;
  return out;
}

// Both bounds are inclusive, so periods sharing a single second overlap. The text comparison needs
// the date-and-time form that day_start and day_end produce.
bool periods_overlap(const Period& a, const Period& b) {
  if (!a.from.empty() && !b.to.empty() && a.from > b.to) return false;
  if (!b.from.empty() && !a.to.empty() && b.from > a.to) return false;
  return true;
}

std::expected<Period, std::string> campaign_period(std::string_view from, std::string_view to) {
  from = detail::trim_space(from);
  to = detail::trim_space(to);
  if (!check_promo_date(from) || !check_promo_date(to)) return std::unexpected("date invalide");
  // Compared as plain dates, before the times of day are added.
  if (!from.empty() && !to.empty() && from > to)
    return std::unexpected("la date de fin précède la date de début");
  return Period{day_start(from), day_end(to)};
}

std::string campaign_dates_payload(std::string_view client_key, const Period& update, const Period& expect) {
  base::Json payload = base::Json::object();
  payload["clientKey"] = std::string(client_key);
  payload["update"] = {{"from", update.from}, {"to", update.to}};
  payload["expect"] = {{"from", expect.from}, {"to", expect.to}};
  return base::write_json_value(payload);
}

std::pair<std::string, std::string> campaign_dates_payloads(std::string_view client_key, const Period& current,
                                                            const Period& next) {
  // The first payload sets current and expects next, the second sets next and expects current.
  // Each reverses the other, so callers depend on their order in the pair.
  return {campaign_dates_payload(client_key, current, next), campaign_dates_payload(client_key, next, current)};
}

std::optional<std::string> campaign_copy_payload(std::string_view source_json, std::string_view client_key,
                                                 std::string_view campaign, const Period& period) {
  auto parsed = base::parse_json_value_body(source_json);
  // Text that does not parse, or is not an object, gives nothing. Otherwise the four fields below
  // are replaced or added and the rest of the source is kept.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  base::Json& source = *parsed;
  source["clientKey"] = std::string(client_key);
  source["campaign"] = std::string(campaign);
  source["from"] = period.from;
  source["to"] = period.to;
  return base::write_json_value(source);
}

}  // namespace vrk::core
