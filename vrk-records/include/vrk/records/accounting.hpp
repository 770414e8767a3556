/*
 * Holds one accounting period as plain records and ties each field to its JSON key. PeriodData is
 * the root: it owns the invoices, the credit slips and the payments, and each Document owns its
 * RateLine entries. The Members specialisations list key, field and presence rule for each record,
 * and the functions at the end give the records back from a JSON value or from a body's text. A
 * field added to a struct is compared by its defaulted operator== at once, but has no key until it
 * is added to the list too.
 */
#pragma once
// The accounting period as the module serves it: invoices and credit slips with their
// breakdown by tax rate, and the payments received. Amounts stay the texts received; the
// accounting rules parse them when they compute.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// Equality compares texts, not numbers: a base of "10.0" differs from one of "10.00". The same
// holds for the amounts in the records below.
struct RateLine {
  std::string rate;
  std::string base;
  std::string tax;
  friend bool operator==(const RateLine&, const RateLine&) = default;
};

// Used for invoices and for slips alike. No field tells which one it is; only the PeriodData list
// that holds it does.
struct Document {
  std::uint64_t id = 0;
  std::string number;
  // Empty is distinct from 0, and it is the one field whose key is marked Optional.
  std::optional<std::uint64_t> sequence;
  std::string date;
  std::uint64_t order_id = 0;
  std::string order_reference;
  std::uint64_t customer_id = 0;
  std::string customer_name;
  std::string vat_number;
  std::string country;  // ISO 3166-1 alpha-2
  std::string payment;
  std::string total_tax_excl;
  std::string total_tax_incl;
  std::string shipping_tax_excl;
  std::string shipping_tax_incl;
  // The wrapping and discount amounts start at "0", so a Document made without them still holds
  // texts that parse as numbers; the totals and shipping amounts start empty and their keys are
  // Required.
  std::string wrapping_tax_excl = "0";
  std::string wrapping_tax_incl = "0";
  std::string discount_tax_excl = "0";
  std::string discount_tax_incl = "0";
  std::vector<RateLine> lines;
  friend bool operator==(const Document&, const Document&) = default;
};

// Carries no order id, unlike Document: order_reference is the field the two share for finding the
// order.
struct Payment {
  std::string date;
  std::string amount;
  std::string method;
  std::string order_reference;
  std::string transaction_id;
  std::uint64_t customer_id = 0;
  std::string customer_name;
  friend bool operator==(const Payment&, const Payment&) = default;
};

struct PeriodData {
  std::string shop_country;
  std::vector<Document> invoices;
  // Same shape as the invoices, so code that handles both must keep track of the list a document
  // came from.
  std::vector<Document> slips;  // amounts get the opposite sign in the journals
  std::vector<Payment> payments;
  friend bool operator==(const PeriodData&, const PeriodData&) = default;
};

}  // namespace vrk::records

// The specialisations stand outside vrk::records because a template of vrk::base can only be
// specialised from a namespace that encloses it. Each must be declared before anything uses
// Members for its type.
template <>
struct vrk::base::Members<vrk::records::RateLine> {
  using R = vrk::records::RateLine;
  static constexpr std::string_view name = "RateLine";
  static constexpr auto list = std::tuple{
      member("rate", &R::rate, vrk::base::Required),
      member("base", &R::base, vrk::base::Required),
      member("tax", &R::tax, vrk::base::Required)};
};

// Keys are in camel case and fields in snake case, as with "orderId" and order_id, so the pairing
// is written out by hand. Default marks payment and the four wrapping and discount amounts, the
// fields whose initial value, empty or "0", already makes sense.
template <>
struct vrk::base::Members<vrk::records::Document> {
  using R = vrk::records::Document;
  static constexpr std::string_view name = "Document";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("number", &R::number, vrk::base::Required),
      member("sequence", &R::sequence, vrk::base::Optional),
      member("date", &R::date, vrk::base::Required),
      member("orderId", &R::order_id, vrk::base::Required),
      member("orderReference", &R::order_reference, vrk::base::Required),
      member("customerId", &R::customer_id, vrk::base::Required),
      member("customerName", &R::customer_name, vrk::base::Required),
      member("vatNumber", &R::vat_number, vrk::base::Required),
      member("country", &R::country, vrk::base::Required),
      member("payment", &R::payment, vrk::base::Default),
      member("totalTaxExcl", &R::total_tax_excl, vrk::base::Required),
      member("totalTaxIncl", &R::total_tax_incl, vrk::base::Required),
      member("shippingTaxExcl", &R::shipping_tax_excl, vrk::base::Required),
      member("shippingTaxIncl", &R::shipping_tax_incl, vrk::base::Required),
      member("wrappingTaxExcl", &R::wrapping_tax_excl, vrk::base::Default),
      member("wrappingTaxIncl", &R::wrapping_tax_incl, vrk::base::Default),
      member("discountTaxExcl", &R::discount_tax_excl, vrk::base::Default),
      member("discountTaxIncl", &R::discount_tax_incl, vrk::base::Default),
      member("lines", &R::lines, vrk::base::Required)};
};

// Set for Document alone; the other three records keep the value of the primary template.
template <>
inline constexpr bool vrk::base::room_by_text<vrk::records::Document> = true;

template <>
struct vrk::base::Members<vrk::records::Payment> {
  using R = vrk::records::Payment;
  static constexpr std::string_view name = "Payment";
  static constexpr auto list = std::tuple{
      member("date", &R::date, vrk::base::Required),
      member("amount", &R::amount, vrk::base::Required),
      member("method", &R::method, vrk::base::Required),
      member("orderReference", &R::order_reference, vrk::base::Required),
      member("transactionId", &R::transaction_id, vrk::base::Required),
      member("customerId", &R::customer_id, vrk::base::Required),
      member("customerName", &R::customer_name, vrk::base::Required)};
};

// All four keys are Required, so a period without slips or payments has to be told by an empty
// list, not by a missing key.
template <>
struct vrk::base::Members<vrk::records::PeriodData> {
  using R = vrk::records::PeriodData;
  static constexpr std::string_view name = "PeriodData";
  static constexpr auto list = std::tuple{
      member("shopCountry", &R::shop_country, vrk::base::Required),
      member("invoices", &R::invoices, vrk::base::Required),
      member("slips", &R::slips, vrk::base::Required),
      member("payments", &R::payments, vrk::base::Required)};
};

namespace vrk::records {

// Value path (both transports).
vrk::base::Result<PeriodData> period_data_from_value(const vrk::base::Json& value);
// The records inside a period can also be read one at a time. A Result holds either the record or
// an error, so test it before using the record.
vrk::base::Result<Document> document_from_value(const vrk::base::Json& value);
vrk::base::Result<RateLine> rate_line_from_value(const vrk::base::Json& value);
vrk::base::Result<Payment> payment_from_value(const vrk::base::Json& value);
// Text path (the Webservice transport's answer when its body agrees with the value path).
vrk::base::Result<PeriodData> parse_period_data_body(std::string_view body);

}  // namespace vrk::records
