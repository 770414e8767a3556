#pragma once
// A busy month: 20,000 invoices and credit slips of 3,000 customers, two rates each, some
// pieces off by a rounding cent or three.
#include <string>

#include "vrk/records/accounting.hpp"

namespace vrk::bench {

inline records::PeriodData busy_period() {
  records::PeriodData p;
  p.shop_country = "FR";
  const char* countries[] = {"FR", "FR", "FR", "BE", "DE", "CH"};
  for (std::uint64_t i = 1; i <= 20000; ++i) {
    records::Document d;
    d.number = "FA" + std::to_string(100000 + i);
    d.sequence = i + i / 997;  // a few gaps
    d.date = "2024-03-" + std::to_string(10 + i % 19) + " 10:00:00";
    d.customer_id = i % 3000;
    d.customer_name = "Client " + std::to_string(i % 3000);
    d.country = countries[i % 6];
    const std::uint64_t cents = 1000 + (i * 7919) % 90000;
    const std::string base = std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1);
    const std::uint64_t tax_cents = (cents * 20 + 50) / 100;
    const std::string tax =
        std::to_string(tax_cents / 100) + "." + std::to_string(100 + tax_cents % 100).substr(1);
    const std::uint64_t total = cents + tax_cents + 1000 + (i % 5 == 0 ? 3 : 0);
    d.lines = {{"20", base, tax}, {"5.5", "10.00", "0.55"}};
    d.shipping_tax_excl = "8.33";
    d.shipping_tax_incl = "10.00";
    d.total_tax_excl = base;
    // Both rate lines and the shipping: every piece balances, some after a rounding line.
    d.total_tax_incl = std::to_string((total + 1055) / 100) + "." + std::to_string(100 + (total + 1055) % 100).substr(1);
    (i % 10 == 0 ? p.slips : p.invoices).push_back(std::move(d));
  }
  return p;
}

}  // namespace vrk::bench
