#pragma once
// The sales report over the cached orders: totals of a period and six breakdowns, from
// one read of the report's covering index, grouped and summed here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/record.hpp"
#include "vrk/store/sales_cache.hpp"

namespace vrk::store {

struct SalesBreakdownRow {
  std::string key;    // text as is, integer in decimal, empty for NULL or anything else
  std::string label;  // empty when NULL
  std::uint64_t orders = 0;
  double revenue = 0;  // 2 decimals
  friend bool operator==(const SalesBreakdownRow&, const SalesBreakdownRow&) = default;
};

// Customers of one name among these rows (their key the customer's id) get their e-mail
// after the name, "Jeanne Dupont (jeanne@exemple.fr)", read from the copy's customer or,
// without one, from the customer's last order.
Status tell_namesakes_apart(SalesCache& cache, std::vector<SalesBreakdownRow>& rows);

struct SalesTotals {
  std::vector<SalesBreakdownRow> by_day;
  std::vector<SalesBreakdownRow> by_payment;
  std::vector<SalesBreakdownRow> by_country;
  std::vector<SalesBreakdownRow> by_carrier;
  std::vector<SalesBreakdownRow> by_state;  // every state of the period, sales or not
  std::vector<SalesBreakdownRow> top_customers;
  std::uint64_t orders = 0;
  double revenue = 0;
  std::uint64_t customers = 0;
  friend bool operator==(const SalesTotals&, const SalesTotals&) = default;
};

// `from` and `to` are days (YYYY-MM-DD), both included, compared as texts with the first
// ten characters of each order's date; `states` count as sales.
Result<SalesTotals> sales_totals(SalesCache& cache, std::string_view from, std::string_view to,
                                 const std::vector<std::uint64_t>& states);

}  // namespace vrk::store

// Written in the report answer's order: the three figures first, then the breakdowns.
template <>
struct vrk::base::Members<vrk::store::SalesBreakdownRow> {
  using R = vrk::store::SalesBreakdownRow;
  static constexpr std::string_view name = "SalesBreakdownRow";
  static constexpr auto list = std::tuple{member("key", &R::key), member("label", &R::label),
                                          member("orders", &R::orders), member("revenue", &R::revenue)};
};

template <>
struct vrk::base::Members<vrk::store::SalesTotals> {
  using R = vrk::store::SalesTotals;
  static constexpr std::string_view name = "SalesTotals";
  static constexpr auto list = std::tuple{
      member("orders", &R::orders),         member("revenue", &R::revenue),
      member("customers", &R::customers),   member("byDay", &R::by_day),
      member("byPayment", &R::by_payment),  member("byCountry", &R::by_country),
      member("byCarrier", &R::by_carrier),  member("byState", &R::by_state),
      member("topCustomers", &R::top_customers)};
};
