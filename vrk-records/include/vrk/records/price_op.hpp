#pragma once
// The bulk price edit the page sends (argument `op` of price_preview).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrk/base/decimal.hpp"
#include "vrk/base/record.hpp"

namespace vrk::records {

enum class PriceChangeKind : std::uint8_t { Percent, Amount, Set };

enum class PriceBase : std::uint8_t { Ht, Ttc };

// Shared with the promotion operation.
enum class Rounding : std::uint8_t { Cent, X90, X99 };

// A decimal that null or the empty text leave out; another text that does not read is
// refused with the decimal reader's own "Invalid decimal: …" message.
struct OptionalDecimal {
  std::optional<base::Decimal> value;
};

struct PriceOp {
  PriceChangeKind change = PriceChangeKind::Percent;
  base::Decimal value;
  PriceBase base = PriceBase::Ht;
  Rounding rounding = Rounding::Cent;
  OptionalDecimal margin_floor;  // minimum margin rate in percent
};

// Reads the argument `op` of price_preview; the error text is the reader's message.
base::Result<PriceOp> price_op_arg(const base::Json& value);
// Compact, every member present in member order; the plan's parameters.
std::string price_op_to_json(const PriceOp& op);

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::PriceChangeKind> {
  using E = vrk::records::PriceChangeKind;
  static constexpr std::array list = {std::pair{E::Percent, std::string_view("percent")},
                                      std::pair{E::Amount, std::string_view("amount")},
                                      std::pair{E::Set, std::string_view("set")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::PriceBase> {
  using E = vrk::records::PriceBase;
  static constexpr std::array list = {std::pair{E::Ht, std::string_view("ht")},
                                      std::pair{E::Ttc, std::string_view("ttc")}};
};

template <>
struct vrk::base::EnumTexts<vrk::records::Rounding> {
  using E = vrk::records::Rounding;
  static constexpr std::array list = {std::pair{E::Cent, std::string_view("cent")},
                                      std::pair{E::X90, std::string_view("x90")},
                                      std::pair{E::X99, std::string_view("x99")}};
};

template <>
struct vrk::base::Kind<vrk::records::OptionalDecimal> {
  using T = vrk::records::OptionalDecimal;
  static std::string expected() { return Kind<Decimal>::expected(); }
  // Null or the empty text: none. Otherwise the decimal, or the reader's own refusal.
  static std::optional<std::string> from_text(std::string_view text, T& out);
  static void read_text(JsonReader& r, T& out);
  static void read_value(const Json& v, T& out);
  static void write(JsonWriter& w, const T& v) {
    if (v.value)
      w.string(v.value->to_string());
    else
      w.null();
  }
};

template <>
struct vrk::base::Members<vrk::records::PriceOp> {
  using T = vrk::records::PriceOp;
  static constexpr std::string_view name = "PriceOp";
  static constexpr auto list = std::tuple{member("change", &T::change), member("value", &T::value),
                                          member("base", &T::base), member("rounding", &T::rounding),
                                          member("marginFloor", &T::margin_floor, Default)};
};
