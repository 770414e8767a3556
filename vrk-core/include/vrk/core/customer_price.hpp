#pragma once
// The price a customer pays, computed as the shop computes it: which of a product's specific
// prices applies to whom, and the price with tax, ecotax, reduction, group reduction and the
// shop's one rounding. Every price the program announces comes from here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/base/error.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/records/promo.hpp"

namespace vrk::core {

using base::Decimal;
using base::Result;

// The shop's PS_PRICE_ROUND_MODE values.
enum class RoundMode : std::uint8_t { Up = 0, Down = 1, HalfUp = 2, HalfDown = 3, HalfEven = 4, HalfOdd = 5 };

// The shop's settings as the price reads them, for one kind of customer.
struct PriceRules {
  RoundMode round_mode = RoundMode::HalfUp;
  bool use_ecotax = false;
  Decimal ecotax_rate;      // percent
  Decimal group_reduction;  // percent, of the group the price is shown for
};

// From the meta's settings, for an unlogged visitor; none (a module that does not send them)
// gives the shop's defaults: half up, no ecotax, no group reduction.
Result<PriceRules> price_rules(const std::optional<records::PriceSettings>& settings);

// A product, or one of its combinations; prices exclude tax.
struct PricedItem {
  Decimal price;
  Decimal tax_rate;            // percent
  Decimal impact;              // the combination's, 0 for the product itself
  Decimal ecotax;              // the product's
  Decimal combination_ecotax;  // the combination's own, used when above 0
};

// A specific price as the price reads it.
struct AppliedPrice {
  std::optional<Decimal> fixed_price;  // none: the product's price
  Decimal reduction;                   // a fraction for a percentage, else an amount
  bool percentage = false;
  bool reduction_tax = true;
  bool combination_only = false;  // for one combination: its fixed price replaces price and impact
};

// Reads a shop record; an unreadable decimal is a Validation error naming the price.
Result<AppliedPrice> applied_price(const records::SpecificPriceRow& row);

struct CustomerPrice {
  Decimal gross;      // with tax and ecotax, before any reduction, unrounded
  Decimal unrounded;  // after the reductions
  Decimal shown;      // rounded once to the cent in the shop's mode, never below 0
};

Result<CustomerPrice> customer_price(const PricedItem& item, const PriceRules& rules,
                                     const AppliedPrice* applied);

// To the cent in the shop's mode.
Result<Decimal> round_price(const Decimal& value, RoundMode mode);

// Who a price is computed for, and when ("YYYY-MM-DD HH:MM:SS", the shop's time).
struct Audience {
  std::uint64_t combination_id = 0;
  std::uint64_t customer_id = 0;
  std::uint64_t group_id = 0;
  std::uint64_t country_id = 0;
  std::uint64_t currency_id = 0;
  std::uint64_t shop_id = 0;
  std::uint64_t quantity = 1;
  std::string now;
};

// Does the price concern that audience at that moment (the shop's conditions, dates included)?
bool specific_price_matches(const records::SpecificPriceRow& row, const Audience& who);

// The index of the price the shop applies, in its order: the one for the combination, then the
// larger minimum quantity, a product's own before a rule's, the higher score of the priorities
// ("id_customer" always first, then `priorities`: the product's own or the shop's), the later
// end, the later start; none when no price concerns the audience.
std::optional<std::size_t> applied_specific_price(std::span<const records::SpecificPriceRow> rows,
                                                  const Audience& who, std::string_view priorities);

}  // namespace vrk::core
