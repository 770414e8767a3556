#pragma once
// Promotion rules: checking a campaign request, the specific price of each product,
// period overlaps, campaign dates and the payloads that move or copy campaign prices.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vrk/core/customer_price.hpp"
#include "vrk/core/prices.hpp"
#include "vrk/records/promo_ops.hpp"

namespace vrk::core {

using records::NewSpecificPrice;
using records::PromoOp;

// Nothing when valid, else the French text (the caller makes it a Validation error).
std::optional<std::string> validate_promo_op(const PromoOp& op);

struct PromoPrice {
  NewSpecificPrice price;  // what the promotion preview sends to the shop
  std::optional<std::string> refusal;
  std::uint64_t product_id = 0;
  Decimal price_before;  // the customer price before, as the shop shows it
  Decimal final_price;   // the customer price the new specific price gives
  std::optional<Decimal> margin;
  bool floored = false;  // raised to the purchase price
  AppliedPrice applied;  // the new specific price as the shop applies it
};

// What the shop's price of a product depends on beyond its price, tax rate and cost.
struct PromoPricing {
  PriceRules rules;
  Decimal ecotax;
  // The customer price the shop shows now (its applied specific price's); none: the product's
  // price without any.
  std::optional<Decimal> before;
};

// Refusals are in the PromoPrice; an error only when the arithmetic leaves the decimal range.
// The final price is the shop's: the reduction taken on the unrounded price with tax and
// ecotax, one rounding in the shop's mode; with a rounding or the floor, the amount sent is
// what makes the shop land on the announced price.
Result<PromoPrice> plan_promo(const ProductPrice& product, const PromoOp& op, std::string_view client_key,
                              const PromoPricing& pricing = {});

// Empty bounds are open; texts compare byte by byte.
struct Period {
  std::string from;
  std::string to;
  friend bool operator==(const Period&, const Period&) = default;
};
bool periods_overlap(const Period& a, const Period& b);

bool check_promo_date(std::string_view text);
// The shop date-times of a campaign period, or the French error text.
std::expected<Period, std::string> campaign_period(std::string_view from, std::string_view to);

std::string campaign_dates_payload(std::string_view client_key, const Period& update, const Period& expect);
// First restores the current period (the plan line's old value), second sets the new one.
std::pair<std::string, std::string> campaign_dates_payloads(std::string_view client_key,
                                                            const Period& current, const Period& next);
// Nothing when the source is not a JSON object.
std::optional<std::string> campaign_copy_payload(std::string_view source_json, std::string_view client_key,
                                                 std::string_view campaign, const Period& period);

}  // namespace vrk::core
