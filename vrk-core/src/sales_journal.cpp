/*
 * Turns a period's invoices and credit slips into double-entry lines, with totals per tax rate and
 * a list of anomalies. For each document, post_document appends lines to the journal's own list
 * and fills a reused Posting; build_sales_journal then tries the new sums and merges them only if
 * they all fit. A document beyond the decimal range is dropped whole and leaves one anomaly.
 * Sorting by date and the search for missing invoice numbers come after the last document.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "journal_lines.hpp"
#include "unicode.hpp"
#include "vrk/core/accounting.hpp"

namespace vrk::core {
namespace {

using base::RoundingStrategy;
using records::Document;
using records::RateLine;

constexpr std::array<std::string_view, 27> eu_countries = {
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GR", "HR", "HU",
    "IE", "IT", "LT", "LU", "LV", "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};

// Beyond this many, the missing invoice numbers are summed up, not all listed.
constexpr std::size_t listed_missing_numbers = 20;

const Decimal per_hundred = Decimal::from_int(100);
// The largest gap, inclusive, that is closed with a rounding line instead of being reported.
const Decimal tolerance = *Decimal::parse("0.05");

bool in_eu(std::string_view country) {
  // Codes must match exactly, in capitals.
  return country.size() == 2 && std::find(eu_countries.begin(), eu_countries.end(), country) != eu_countries.end();
}

// A few keys in ascending byte order, without a node per key: documents hold a handful.
template <class V>
class SmallMap {
public:
  // A missing key is inserted at its sorted place with a zero value. The reference holds until the
  // next insertion, which may move the items.
  V& operator[](std::string_view key) {
    auto it = lower(items_, key);
    if (it == items_.end() || it->first != key) it = items_.insert(it, {std::string(key), V()});
    return it->second;
  }
  // Returns a copy and inserts nothing, so looking up an unknown key leaves the map as it was.
  V get(std::string_view key) const {
    auto it = lower(items_, key);
    return it == items_.end() || it->first != key ? V() : it->second;
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  void clear() { items_.clear(); }

private:
  // A template so that it serves both the const and the non-const list.
  template <class Items>
  static auto lower(Items& items, std::string_view key) {
    return std::lower_bound(items.begin(), items.end(), key,
                            [](const auto& item, std::string_view k) { return item.first < k; });
  }
  std::vector<std::pair<std::string, V>> items_;
};

// What one document adds to the period besides its lines, before it is merged in; reused
// from document to document.
struct Posting {
  SmallMap<std::pair<Decimal, Decimal>> by_rate;  // signed base and tax per rate key
  // Sales and VAT keep the sign they have in the document; it is turned for a slip when the lines
  // are added. The amounts in by_rate are turned already.
  SmallMap<Decimal> sales;                        // account -> amount
  SmallMap<Decimal> vat;                          // rate key -> amount
  std::vector<std::string> anomalies;
  bool rounded = false;
  void clear() {
    by_rate.clear();
    sales.clear();
    vat.clear();
    anomalies.clear();
    rounded = false;
  }
};

// The rate of the line with the largest base, which takes the VAT that has no rate of its own.
// Bases of 40 at 5.5 and 40 at 20 give the rate 20, as the later line wins. Without lines the key
// is 0.
std::string main_rate_key(const std::vector<RateLine>& lines) {
  const RateLine* main = nullptr;
  Decimal largest;
  for (const auto& line : lines) {
    const Decimal base = parse_decimal_text(line.base);
    if (!main || base >= largest) {  // of equal bases, the last
      main = &line;
      largest = base;
    }
  }
  return main ? rate_key(parse_decimal_text(main->rate)) : "0";
}

// Holds the settings with their rate lists parsed once for the whole period. The settings are kept
// by reference and must outlive the plan; s stands first because the two lists are initialized
// from it.
struct Plan {
  const Settings& s;
  detail::RateAccounts sales_by_rate{s.sales_by_rate};
  detail::RateAccounts vat_by_rate{s.vat_by_rate};
};

// Appends the document's lines to `entries`; false when an amount leaves the decimal range
// (the lines appended so far are left for the caller to drop).
bool post_document(const Document& doc, bool invoice, std::string_view shop_country, const Plan& plan,
                   std::vector<AccountingEntry>& entries, Posting& p) {
  p.clear();
  const Settings& s = plan.s;
  // Marks where this document's lines begin, so the balance check below leaves earlier documents
  // out.
  const std::size_t first = entries.size();
  detail::Exact x;
  const std::string kind_number = std::string(invoice ? "Facture " : "Avoir ") + doc.number;
  // A slip posts the same lines as an invoice with every amount negated, which swaps debit and
  // credit.
  const auto sign = [invoice](const Decimal& d) { return invoice ? d : -d; };

  detail::LineContext ctx;
  ctx.journal = s.sales_journal;
  ctx.date = detail::entry_date(doc.date);
  ctx.piece = doc.number;
  ctx.label = std::string(detail::trim_space(kind_number + " " + doc.customer_name));
  detail::set_customer(ctx, s, doc.customer_id, doc.customer_name);

  // An unknown shop country makes no document foreign.
  const bool foreign = !doc.country.empty() && !shop_country.empty() && doc.country != shop_country;
  const std::string main_key = main_rate_key(doc.lines);

  auto& sales = p.sales;
  auto& vat = p.vat;
  const auto add_to = [&x](SmallMap<Decimal>& map, std::string_view key, const Decimal& v) {
    Decimal& slot = map[key];
    slot = x.add(slot, v);
  };
  const auto add_total = [&](std::string_view key, const Decimal& base, const Decimal& tax) {
    auto& [b, t] = p.by_rate[key];
    b = x.add(b, base);
    t = x.add(t, tax);
  };

  bool zero_rate_sale = false;
  for (const auto& line : doc.lines) {
    const Decimal rate = parse_decimal_text(line.rate);
    const Decimal base = parse_decimal_text(line.base);
    const Decimal tax = parse_decimal_text(line.tax);
    const std::string key = rate_key(rate);
    // A foreign sale at rate zero goes to the EU or the export account. A foreign sale that bears
    // tax is booked by rate, like a domestic one.
    const std::string account = foreign && rate.is_zero() ? (in_eu(doc.country) ? s.eu_account : s.export_account)
                                                          : plan.sales_by_rate.find(key, s.sales_account);
    add_to(sales, account, base);
    add_to(vat, key, tax);
    add_total(key, sign(base), sign(tax));
    // A zero-rate line without a base is not a sale and must not call for a VAT number.
    zero_rate_sale = zero_rate_sale || (rate.is_zero() && !base.is_zero());
  }

  // Shipping and wrapping carry their own implied rate; the HT is posted whatever the VAT.
  const auto charged = [&](std::string_view ht_text, std::string_view ttc_text) {
    const Decimal ht = parse_decimal_text(ht_text);
    const Decimal tax = x.sub(parse_decimal_text(ttc_text), ht);
    if (!tax.is_zero()) {
      // Shipping of 10.00 without tax and 12.00 with it gives 2.00 × 100 / 10.00, so rate 20. With
      // nothing before tax there is no rate to derive and no divisor, so the main rate takes the
      // tax.
      const std::string key =
          ht.is_zero() ? main_key
                       : rate_key(x.div(x.mul(tax, per_hundred), ht).round_dp(3, RoundingStrategy::MidpointAwayFromZero));
      add_to(vat, key, tax);
      add_total(key, sign(ht), sign(tax));
    }
    return ht;
  };
  const Decimal shipping = charged(doc.shipping_tax_excl, doc.shipping_tax_incl);
  const Decimal wrapping = charged(doc.wrapping_tax_excl, doc.wrapping_tax_incl);

  const Decimal discount = parse_decimal_text(doc.discount_tax_excl);
  const Decimal discount_tax = x.sub(parse_decimal_text(doc.discount_tax_incl), discount);
  // The discount lowers VAT and base at the main rate. Without tax it leaves the rate totals
  // alone, but its line is still posted below.
  if (!discount_tax.is_zero()) {
    add_to(vat, main_key, -discount_tax);
    add_total(main_key, -sign(discount), -sign(discount_tax));
  }

  const Decimal total = parse_decimal_text(doc.total_tax_incl);
  // On an invoice the customer and the discount are debited, and sales, shipping, wrapping and VAT
  // credited: 100.00 of sales and 20.00 of VAT face a customer debit of 120.00.
  detail::add_line(entries, ctx, s, s.customer_account, sign(total), true);
  for (const auto& [account, amount] : sales) detail::add_line(entries, ctx, s, account, -sign(amount), false);
  detail::add_line(entries, ctx, s, s.shipping_account, -sign(shipping), false);
  detail::add_line(entries, ctx, s, s.wrapping_account, -sign(wrapping), false);
  detail::add_line(entries, ctx, s, s.discount_account, sign(discount), false);
  for (const auto& [key, amount] : vat)
    detail::add_line(entries, ctx, s, plan.vat_by_rate.find(key, s.vat_account), -sign(amount), false);

  Decimal imbalance;
  // Measured on the posted lines, because each was rounded by itself and cents can remain even if
  // the exact amounts agree.
  for (std::size_t i = first; i < entries.size(); ++i)
    imbalance = x.add(imbalance, x.sub(entries[i].debit, entries[i].credit));
  if (!imbalance.is_zero()) {
    // Debits of 120.00 against credits of 120.01 give -0.01, and a debit of 0.01 on the loss
    // account closes the gap. A gap in the other direction becomes a credit on the gain account.
    if (imbalance.abs() <= tolerance) {
      detail::add_line(entries, ctx, s, imbalance.is_negative() ? s.rounding_loss : s.rounding_gain, -imbalance,
                       false);
      p.rounded = true;
    } else {
      // A larger gap is reported but not closed; the document keeps its lines and still counts.
      p.anomalies.push_back(kind_number + " déséquilibrée de " + imbalance.to_string() +
                            " € : vérifiez-la dans PrestaShop");
    }
  }

  if (total.is_zero()) p.anomalies.push_back(kind_number + " à 0 €");
  if (doc.country.empty())
    p.anomalies.push_back(kind_number + " : pays du client manquant");
  else if (foreign && in_eu(doc.country) && zero_rate_sale && doc.vat_number.empty())
    p.anomalies.push_back(kind_number + " : vente UE à 0 % sans n° de TVA intracommunautaire");

  // A failure at any step above is remembered in x, and the figures computed after it are not
  // usable.
  return x.ok();
}

// Finds the gaps between the lowest and highest sequence of the period; invoices without a
// sequence are left out. Sequences 5, 6 and 9 report 7 and 8. An empty text means there is no gap.
std::string missing_numbers_anomaly(const std::vector<Document>& invoices) {
  std::vector<std::uint64_t> sequences;
  for (const auto& doc : invoices)
    if (doc.sequence) sequences.push_back(*doc.sequence);
  std::sort(sequences.begin(), sequences.end());
  std::uint64_t missing = 0;
  std::string listed;
  std::size_t shown = 0;
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    const std::uint64_t a = sequences[i - 1], b = sequences[i];
    // Skips duplicates as well as direct neighbours, so the subtraction below cannot wrap for
    // them.
    if (b <= a + 1) continue;
    // Counts the whole gap, while the loop below stops listing at the limit. The difference tells
    // whether the total has to be added.
    missing += b - a - 1;
    for (std::uint64_t n = a + 1; n < b && shown < listed_missing_numbers; ++n, ++shown) {
      if (!listed.empty()) listed += ", ";
      listed += std::to_string(n);
    }
  }
  if (missing == 0) return {};
  std::string text = "Numéros de facture absents de la période : " + listed;
  if (missing > shown) text += ", … (" + std::to_string(missing) + " numéros au total)";
  return text;
}

}  // namespace

std::string zero_text() { return "0"; }

JournalSummary build_sales_journal(const PeriodData& period, const Settings& settings) {
  JournalSummary out;
  if (period.shop_country.empty() && !(period.invoices.empty() && period.slips.empty()))
    out.anomalies.push_back("pays de la boutique inconnu");

  SmallMap<std::pair<Decimal, Decimal>> totals;  // rate key -> base, tax
  const Plan plan{settings};
  out.entries.reserve((period.invoices.size() + period.slips.size()) * 8);
  Posting posting;
  // The keys point into posting.by_rate, so these sums must be used before the next document
  // clears it.
  std::vector<std::pair<std::string_view, std::pair<Decimal, Decimal>>> rates;
  const auto take = [&](const Document& doc, bool invoice) {
    const std::size_t first = out.entries.size();
    const bool posted = post_document(doc, invoice, period.shop_country, plan, out.entries, posting);
    // The period's sums are checked before anything of the document is kept.
    std::optional<std::pair<Decimal, Decimal>> sums;
    detail::Exact x;
    rates.clear();
    if (posted) {
      sums = detail::totals_with(out, std::span(out.entries).subspan(first));
      for (const auto& [key, amounts] : posting.by_rate) {
        // Read with get, so a document that is refused later adds no rate to the totals.
        const auto before = totals.get(key);
        rates.push_back({key, {x.add(before.first, amounts.first), x.add(before.second, amounts.second)}});
      }
    }
    if (!posted || !sums || !x.ok()) {
      // Removes this document's lines and nothing else, as they are the last ones appended. Its
      // own anomalies are dropped too, in favour of the one below.
      out.entries.resize(first);
      out.anomalies.push_back(std::string(invoice ? "Facture " : "Avoir ") + doc.number +
                              " : montants hors limites, pièce non comptabilisée");
      return;
    }
    std::tie(out.total_debit, out.total_credit) = *sums;
    // Assigned, not added: these sums already include the earlier total.
    for (auto& [key, amounts] : rates) totals[key] = amounts;
    if (posting.rounded) ++out.rounded;
    ++out.pieces;
    for (auto& a : posting.anomalies) out.anomalies.push_back(std::move(a));
  };
  for (const auto& doc : period.invoices) take(doc, true);
  for (const auto& doc : period.slips) take(doc, false);
  // Sorting has to wait until all documents are in, because taking one back relies on its lines
  // being at the end.
  detail::sort_by_date(out.entries);

  if (auto missing = missing_numbers_anomaly(period.invoices); !missing.empty())
    out.anomalies.push_back(std::move(missing));
  // Rates are summed exactly and rounded once here, so fractions of a cent do not add up per
  // document.
  for (const auto& [key, amounts] : totals)
    out.by_rate.push_back({key, amounts.first.round_dp(2, RoundingStrategy::MidpointAwayFromZero),
                           amounts.second.round_dp(2, RoundingStrategy::MidpointAwayFromZero)});
  return out;
}

}  // namespace vrk::core
