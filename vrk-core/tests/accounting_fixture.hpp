#pragma once
// Documents and payments for the accounting tests, and a compact view of journal lines.

#include <string>
#include <vector>

#include "vrk/core/accounting.hpp"

namespace accounting_fixture {

using vrk::records::Document;
using vrk::records::Payment;
using vrk::records::PeriodData;
using vrk::records::RateLine;

// An invoice of one customer in France, no shipping, no lines yet.
inline Document doc(std::string number, const char* ht, const char* ttc, std::vector<RateLine> lines = {}) {
  Document d;
  d.number = std::move(number);
  d.date = "2024-03-15 10:24:00";
  d.customer_id = 42;
  d.customer_name = "Jeanne Dupont";
  d.country = "FR";
  d.total_tax_excl = ht;
  d.total_tax_incl = ttc;
  d.shipping_tax_excl = "0";
  d.shipping_tax_incl = "0";
  d.lines = std::move(lines);
  return d;
}

inline Payment payment(const char* amount, const char* method, std::string reference, std::uint64_t customer = 42,
                       std::string name = "Jeanne Dupont") {
  return {"2024-03-16 09:00:00", amount, method, std::move(reference), "TX", customer, std::move(name)};
}

// "account[/aux] D<debit> C<credit>" per line, joined by " | ".
inline std::string lines_text(const std::vector<vrk::records::AccountingEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += " | ";
    out += e.account;
    if (!e.aux.empty()) out += "/" + e.aux;
    out += " D" + e.debit.to_string() + " C" + e.credit.to_string();
  }
  return out;
}

inline std::string by_rate_text(const vrk::records::JournalSummary& j) {
  std::string out;
  for (const auto& r : j.by_rate) {
    if (!out.empty()) out += " | ";
    out += r.rate + ": " + r.base.to_string() + " / " + r.tax.to_string();
  }
  return out;
}

// A month of a small shop: invoices at several rates with shipping, wrapping and a discount,
// a foreign sale, one rounding difference, a credit slip, and payments.
inline PeriodData month() {
  PeriodData p;
  p.shop_country = "FR";
  auto a = doc("FA000101", "100.00", "120.00", {{"20", "100.00", "20.00"}});
  a.sequence = 101;
  a.order_reference = "KHWLILZLL";
  a.payment = "Carte bancaire";
  auto b = doc("FA000102", "58.33", "65.65", {{"5.5", "30.00", "1.65"}, {"20", "20.00", "4.00"}});
  b.sequence = 102;
  b.customer_id = 7;
  b.customer_name = "Paul; \"Le Grand\" Martin";
  b.shipping_tax_excl = "8.33";
  b.shipping_tax_incl = "10.00";
  b.order_reference = "QWERTYUIO";
  b.payment = "Chèque";
  b.date = "2024-03-18 16:02:11";
  auto c = doc("FA000104", "50.00", "50.00", {{"0", "50.00", "0.00"}});
  c.sequence = 104;
  c.customer_id = 1234567;
  c.customer_name = "Müller GmbH";
  c.country = "DE";
  c.vat_number = "DE123456789";
  c.order_reference = "ZXCVBNMAS";
  c.payment = "Virement bancaire";
  c.date = "2024-03-21 08:00:00";
  // 0.03 above its lines: balanced by a rounding line
  auto d = doc("FA000105", "92.50", "111.03", {{"20", "100.00", "20.00"}});
  d.sequence = 105;
  d.customer_id = 0;
  d.customer_name = "";
  d.discount_tax_excl = "10.00";
  d.discount_tax_incl = "12.00";
  d.wrapping_tax_excl = "2.50";
  d.wrapping_tax_incl = "3.00";
  d.order_reference = "POIUYTREZ";
  d.payment = "PayPal";
  d.date = "2024-03-28 19:45:00";
  auto slip = doc("AV000007", "100.00", "120.00", {{"20", "100.00", "20.00"}});
  slip.order_reference = "KHWLILZLL";
  slip.payment = "Carte bancaire";
  slip.date = "2024-03-30 11:00:00";
  p.invoices = {a, b, c, d};
  p.slips = {slip};
  p.payments = {payment("120.00", "Carte bancaire", "KHWLILZLL"),
                payment("65.65", "Chèque", "QWERTYUIO", 7, "Paul; \"Le Grand\" Martin"),
                payment("111.03", "PayPal Express", "POIUYTREZ", 0, ""),
                payment("-120.00", "Carte bancaire", "KHWLILZLL")};
  return p;
}

}  // namespace accounting_fixture
