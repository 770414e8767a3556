/*
 * Describes a promotion as the page asks for it (PromoOp) and the specific price that results for
 * the shop (NewSpecificPrice). An operation is read from a JSON value, and can be written back as
 * text to record the plan's parameters; a price is only written. The value is a Decimal on the way
 * in and a fixed-format text on the way out, so whoever builds the price does the conversion
 * between the two.
 */
#pragma once
// A promotion campaign the page describes, and one specific price to create in the shop.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/base/record.hpp"
#include "vrk/records/price_op.hpp"

namespace vrk::records {

// The texts in JSON come from the EnumTexts table below, not from the enumerator names.
enum class PromoKind : std::uint8_t { Percent, Amount };

struct PromoOp {
  std::string campaign;
  PromoKind kind = PromoKind::Percent;
  // Read according to kind: the same number is a percentage or an amount of money.
  base::Decimal value;
  std::string from;  // year-month-day or empty
  std::string to;
  std::uint64_t group_id = 0;    // 0: every group
  std::uint64_t country_id = 0;  // 0: every country
  std::uint64_t from_quantity = 0;
  // No value means that no rounding was asked for, which is not the same as a Rounding with
  // default contents.
  std::optional<Rounding> rounding;
  bool floor_at_cost = false;
};

// Written only: the bulk write carries it on to the shop.
struct NewSpecificPrice {
  // Goes out under "clientKey", the key that SpecificPriceRow also has, which lets a price read
  // back be matched with the one sent.
  std::string client_key;
  std::string campaign;
  // An amount of 5 is thus the text "5.000000"; the type does not enforce it, so the code that
  // fills the field must.
  std::string reduction;       // exactly 6 decimals
  std::string reduction_type;  // "percentage" or "amount"
  bool reduction_tax = true;
  std::string from;
  std::string to;
  std::uint64_t group_id = 0;
  std::uint64_t country_id = 0;
  std::uint64_t from_quantity = 0;
  friend bool operator==(const NewSpecificPrice&, const NewSpecificPrice&) = default;
};

// The argument `op` of promo_preview.
base::Result<PromoOp> promo_op_from_value(const base::Json& value);
// Compact, every member present in member order; the plan's parameters.
std::string promo_params_to_json(const PromoOp& op);
std::string specific_price_to_json(const NewSpecificPrice& price);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::PromoKind> {
  using E = vrk::records::PromoKind;
  // The page says "percent" where reduction_type of NewSpecificPrice says "percentage". The two
  // vocabularies are separate, so a kind's text must not be copied into reduction_type.
  static constexpr std::array list = {std::pair{E::Percent, std::string_view("percent")},
                                      std::pair{E::Amount, std::string_view("amount")}};
};

template <>
struct vrk::base::Members<vrk::records::PromoOp> {
  using T = vrk::records::PromoOp;
  static constexpr std::string_view name = "PromoOp";
  // The period bounds and the two targets are marked Default, as their empty or zero value already
  // means no limit. The unmarked members, fromQuantity and floorAtCost among them, do not share
  // that marker even though the struct gives them initial values.
  static constexpr auto list = std::tuple{member("campaign", &T::campaign),
                                          member("kind", &T::kind),
                                          member("value", &T::value),
                                          member("from", &T::from, Default),
                                          member("to", &T::to, Default),
                                          member("groupId", &T::group_id, Default),
                                          member("countryId", &T::country_id, Default),
                                          member("fromQuantity", &T::from_quantity),
                                          member("rounding", &T::rounding, Optional),
                                          member("floorAtCost", &T::floor_at_cost)};
};

template <>
struct vrk::base::Members<vrk::records::NewSpecificPrice> {
  using T = vrk::records::NewSpecificPrice;
  static constexpr std::string_view name = "NewSpecificPrice";
  // The order of the entries is the order of the keys in the text that specific_price_to_json
  // writes.
  static constexpr auto list = std::tuple{member("clientKey", &T::client_key),
                                          member("campaign", &T::campaign),
                                          member("reduction", &T::reduction),
                                          member("reductionType", &T::reduction_type),
                                          member("reductionTax", &T::reduction_tax),
                                          member("from", &T::from),
                                          member("to", &T::to),
                                          member("groupId", &T::group_id),
                                          member("countryId", &T::country_id),
                                          member("fromQuantity", &T::from_quantity)};
};
