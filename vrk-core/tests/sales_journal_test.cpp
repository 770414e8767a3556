/*
 * Checks how a period's invoices and credit slips become journal entries, totals per VAT rate and
 * a list of anomalies. Documents from the fixture are altered by a test and passed to
 * build_sales_journal, and the result is flattened to text so that it can be compared at once. In
 * that text D and C mark debit and credit, and an auxiliary account follows the slash. An odd
 * document does not stop the journal: it is reported among the anomalies and the others are still
 * posted.
 */
#include <gtest/gtest.h>

#include <functional>

#include "accounting_fixture.hpp"
#include "vrk/core/accounting.hpp"

using namespace vrk::core;
using namespace accounting_fixture;

namespace {

// The list a document is in decides its direction: the same document passed as a slip has its
// debit and credit swapped. The shop's country, FR by default, decides what counts as domestic, EU
// or export.
JournalSummary journal_of(std::vector<Document> invoices, std::vector<Document> slips = {},
                          const Settings& settings = default_accounting_settings(), std::string shop = "FR") {
  PeriodData p;
  p.shop_country = std::move(shop);
  p.invoices = std::move(invoices);
  p.slips = std::move(slips);
  return build_sales_journal(p, settings);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : " || ") + t;
  return out;
}

}  // namespace

TEST(SalesJournal, InvoiceLinesCarryTheDocumentContext) {
  const auto j = journal_of({doc("FA000001", "100.00", "120.00", {{"20", "100.00", "20.00"}})});
  ASSERT_EQ(j.entries.size(), 3u);
  const auto& customer = j.entries[0];
  EXPECT_EQ(customer.journal, "VT");
  EXPECT_EQ(customer.date, "2024-03-15");
  EXPECT_EQ(customer.piece, "FA000001");
  EXPECT_EQ(customer.account, "411000");
  EXPECT_EQ(customer.account_label, "Clients");
  EXPECT_EQ(customer.aux, "C000042");
  EXPECT_EQ(customer.aux_label, "Jeanne Dupont");
  EXPECT_EQ(customer.label, "Facture FA000001 Jeanne Dupont");
  EXPECT_EQ(customer.debit.to_string(), "120.00");
  // The unused side is a bare 0, whatever decimals the other side carries.
  EXPECT_EQ(customer.credit.to_string(), "0");
  const auto& sales = j.entries[1];
  EXPECT_EQ(sales.account_label, "Ventes de marchandises 20 %");
  EXPECT_EQ(sales.aux, "");
  EXPECT_EQ(sales.aux_label, "");
  EXPECT_EQ(sales.label, "Facture FA000001 Jeanne Dupont");
  EXPECT_EQ(j.entries[2].account_label, "TVA collectée 20 %");
  EXPECT_EQ(j.pieces, 1u);
  EXPECT_EQ(j.total_debit.to_string(), "120.00");
  EXPECT_EQ(j.total_credit.to_string(), "120.00");
  EXPECT_EQ(j.rounded, 0u);
  EXPECT_TRUE(j.anomalies.empty());
}

// One document per row: its lines, its totals per rate, and what it reports.
TEST(SalesJournal, DocumentTable) {
  struct Case {
    const char* what;
    // Applied to a balanced invoice of 100.00 + 20.00 = 120.00, so a row spells out just what
    // differs.
    std::function<void(Document&)> change;
    bool slip;
    // The customer's line comes first, then sales, then shipping, wrapping or discount, then VAT,
    // and last a balancing line if one is needed.
    const char* lines;
    const char* by_rate;
    const char* anomalies;
    // Counts documents given a balancing line. A gap of up to 0.05 is closed on 758000 for too
    // much debit or 658000 for too much credit; 0.06 is reported instead, with no line added.
    std::uint64_t rounded = 0;
    Settings settings = default_accounting_settings();
  };
  Settings no_aux = default_accounting_settings();
  no_aux.customer_aux = false;
  const auto base = [](Document&) {};
  const std::vector<Case> cases = {
      {"invoice at 20 %", base, false, "411000/C000042 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00",
       "20: 100.00 / 20.00", ""},
      {"credit slip at 20 %", base, true, "411000/C000042 D0 C120.00 | 706200 D100.00 C0 | 445720 D20.00 C0",
       "20: -100.00 / -20.00", ""},
      {"shipping with an implied rate",
       [](Document& d) {
         // The rate of shipping is derived from its two amounts: 1.67 / 8.33 gives 20.048 %. That
         // is a key apart from 20, with its VAT on 445710 instead of 445720.
         d.shipping_tax_excl = "8.33";
         d.shipping_tax_incl = "10.00";
         d.total_tax_incl = "130.00";
       },
       false, "411000/C000042 D130.00 C0 | 706200 D0 C100.00 | 708500 D0 C8.33 | 445720 D0 C20.00 | 445710 D0 C1.67",
       "20: 100.00 / 20.00 | 20.048: 8.33 / 1.67", ""},
      {"shipping without VAT",
       [](Document& d) {
         // Equal amounts mean no VAT: the 5.00 is posted but does not enter the totals per rate.
         d.shipping_tax_excl = "5.00";
         d.shipping_tax_incl = "5.00";
         d.total_tax_incl = "125.00";
       },
       false, "411000/C000042 D125.00 C0 | 706200 D0 C100.00 | 708500 D0 C5.00 | 445720 D0 C20.00",
       "20: 100.00 / 20.00", ""},
      {"discount and wrapping",
       [](Document& d) {
         // Both join the rate of the goods: the base is 100.00 + 2.50 - 10.00 = 92.50 and the VAT
         // 20.00 + 0.50 - 2.00 = 18.50. The discount is a debit of its own, not a smaller sale.
         d.discount_tax_excl = "10.00";
         d.discount_tax_incl = "12.00";
         d.wrapping_tax_excl = "2.50";
         d.wrapping_tax_incl = "3.00";
         d.total_tax_incl = "111.00";
       },
       false,
       "411000/C000042 D111.00 C0 | 706200 D0 C100.00 | 708800 D0 C2.50 | 709000 D10.00 C0 | 445720 D0 C18.50",
       "20: 92.50 / 18.50", ""},
      {"0.03 of debit too many", [](Document& d) { d.total_tax_incl = "120.03"; }, false,
       "411000/C000042 D120.03 C0 | 706200 D0 C100.00 | 445720 D0 C20.00 | 758000 D0 C0.03", "20: 100.00 / 20.00",
       "", 1},
      {"0.05 of credit too many", [](Document& d) { d.total_tax_incl = "119.95"; }, false,
       "411000/C000042 D119.95 C0 | 706200 D0 C100.00 | 445720 D0 C20.00 | 658000 D0.05 C0", "20: 100.00 / 20.00",
       "", 1},
      {"0.06 too many", [](Document& d) { d.total_tax_incl = "120.06"; }, false,
       "411000/C000042 D120.06 C0 | 706200 D0 C100.00 | 445720 D0 C20.00", "20: 100.00 / 20.00",
       "Facture FA000001 déséquilibrée de 0.06 € : vérifiez-la dans PrestaShop"},
      {"a slip short of 1.50", [](Document& d) { d.total_tax_incl = "118.50"; }, true,
       "411000/C000042 D0 C118.50 | 706200 D100.00 C0 | 445720 D20.00 C0", "20: -100.00 / -20.00",
       "Avoir FA000001 déséquilibrée de 1.50 € : vérifiez-la dans PrestaShop"},
      {"EU sale at 0 % without VAT number",
       [](Document& d) {
         // At 0 % the country picks the sales account: 706300 in the EU, 706400 outside it, 706000
         // at home. An EU sale without a VAT number is reported but still posted.
         d.country = "DE";
         d.lines = {{"0", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706300 D0 C50", "0: 50 / 0",
       "Facture FA000001 : vente UE à 0 % sans n° de TVA intracommunautaire"},
      {"EU sale at 0 % with a VAT number",
       [](Document& d) {
         d.country = "DE";
         d.vat_number = "DE123456789";
         d.lines = {{"0.000", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706300 D0 C50", "0: 50 / 0", ""},
      {"export sale at 0 %",
       [](Document& d) {
         d.country = "CH";
         d.lines = {{"0", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706400 D0 C50", "0: 50 / 0", ""},
      {"a lower-case country is not in the EU list",
       [](Document& d) {
         d.country = "de";
         d.lines = {{"0", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706400 D0 C50", "0: 50 / 0", ""},
      {"domestic sale at 0 %",
       [](Document& d) {
         d.lines = {{"0", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706000 D0 C50", "0: 50 / 0", ""},
      {"a foreign sale at 20 % keeps the rate's accounts", [](Document& d) { d.country = "BE"; }, false,
       "411000/C000042 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00", "20: 100.00 / 20.00", ""},
      {"no country",
       [](Document& d) {
         // A missing country is posted as domestic, with an anomaly.
         d.country = "";
         d.lines = {{"0", "50", "0"}};
         d.total_tax_incl = "50";
       },
       false, "411000/C000042 D50 C0 | 706000 D0 C50", "0: 50 / 0", "Facture FA000001 : pays du client manquant"},
      {"nothing to pay",
       [](Document& d) {
         // A document at zero posts no entries, yet keeps its rate in the totals and counts as a
         // piece.
         d.lines = {{"20", "0", "0"}};
         d.total_tax_incl = "0.00";
       },
       false, "", "20: 0 / 0", "Facture FA000001 à 0 €"},
      {"VAT keys ordered as texts",
       [](Document& d) {
         // As texts the keys go 10, 2.1, 20, and the totals and VAT lines follow, so 445710
         // precedes 445702. The sales lines do not: 706021, for 2.1, comes first.
         d.lines = {{"20", "10", "2"}, {"2.1", "10", "0.21"}, {"10", "10", "1"}};
         d.total_tax_incl = "33.21";
       },
       false,
       "411000/C000042 D33.21 C0 | 706021 D0 C10 | 706100 D0 C10 | 706200 D0 C10 | 445710 D0 C1 | "
       "445702 D0 C0.21 | 445720 D0 C2",
       "10: 10 / 1 | 2.1: 10 / 0.21 | 20: 10 / 2", ""},
      {"amounts rounded half away from zero",
       [](Document& d) {
         // 12.006 becomes 12.01, while 10.005 and 2.001 become 10.01 and 2.00, so the rounded
         // lines still balance.
         d.lines = {{"20", "10.005", "2.001"}};
         d.total_tax_incl = "12.006";
       },
       false, "411000/C000042 D12.01 C0 | 706200 D0 C10.01 | 445720 D0 C2.00", "20: 10.01 / 2.00", ""},
      {"without lines, shipping and discount take the key 0",
       [](Document& d) {
         // No goods supply a rate, and a shipping base of 0 cannot be divided by, so both amounts
         // go to the key 0. The VAT is 4.00 on shipping less 0.20 on the discount.
         d.lines = {};
         d.shipping_tax_excl = "0";
         d.shipping_tax_incl = "4.00";
         d.discount_tax_excl = "1.00";
         d.discount_tax_incl = "1.20";
         d.total_tax_incl = "2.80";
       },
       false, "411000/C000042 D2.80 C0 | 709000 D1.00 C0 | 445710 D0 C3.80", "0: -1.00 / 3.80", ""},
      {"the main rate is the largest base, the last of equals",
       [](Document& d) {
         // The discount goes wholly to the main rate. 20 and 5.5 tie at a base of 50 and 5.5 wins,
         // leaving 50 - 10 = 40 and a VAT of 2.75 - 0.55 = 2.20.
         d.lines = {{"20", "50", "10"}, {"5.5", "50", "2.75"}, {"10", "5", "0.5"}};
         d.discount_tax_excl = "10";
         d.discount_tax_incl = "10.55";
         d.total_tax_incl = "107.70";
       },
       false,
       "411000/C000042 D107.70 C0 | 706055 D0 C50 | 706100 D0 C5 | 706200 D0 C50 | 709000 D10 C0 | "
       "445710 D0 C0.5 | 445720 D0 C10 | 445705 D0 C2.20",
       "10: 5 / 0.5 | 20: 50 / 10 | 5.5: 40 / 2.20", ""},
      {"no customer id", [](Document& d) { d.customer_id = 0; }, false,
       "411000 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00", "20: 100.00 / 20.00", ""},
      {"no account per customer", base, false, "411000 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00",
       "20: 100.00 / 20.00", "", 0, no_aux},
      {"unreadable amounts count as 0",
       [](Document& d) {
         // A decimal comma is not read: 100,00 counts as 0 just like abc, and the document ends up
         // as one at zero.
         d.lines = {{"20", "100,00", "abc"}};
         d.total_tax_incl = "";
       },
       false, "", "20: 0 / 0", "Facture FA000001 à 0 €"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = doc("FA000001", "100.00", "120.00", {{"20", "100.00", "20.00"}});
    c.change(d);
    const auto j = c.slip ? journal_of({}, {d}, c.settings) : journal_of({d}, {}, c.settings);
    EXPECT_EQ(lines_text(j.entries), c.lines);
    EXPECT_EQ(by_rate_text(j), c.by_rate);
    EXPECT_EQ(joined(j.anomalies), c.anomalies);
    EXPECT_EQ(j.rounded, c.rounded);
    EXPECT_EQ(j.pieces, 1u);
    for (const auto& e : j.entries) EXPECT_TRUE(e.debit.is_zero() || e.credit.is_zero());
  }
}

TEST(SalesJournal, LabelWithoutCustomerName) {
  auto d = doc("FA000001", "100.00", "120.00", {{"20", "100.00", "20.00"}});
  d.customer_name = "";
  const auto j = journal_of({}, {d});
  ASSERT_FALSE(j.entries.empty());
  EXPECT_EQ(j.entries[0].label, "Avoir FA000001");
  // The auxiliary account depends on the customer id, not the name, so it remains.
  EXPECT_EQ(j.entries[0].aux, "C000042");
  EXPECT_EQ(j.entries[0].aux_label, "");
}

TEST(SalesJournal, MissingInvoiceNumbers) {
  // The documents balance and differ in their sequence alone, so the last anomaly, if there is
  // one, is the report on missing numbers.
  const auto with_sequences = [](std::vector<std::optional<std::uint64_t>> sequences) {
    std::vector<Document> invoices;
    for (auto s : sequences) {
      auto d = doc("F", "100.00", "120.00", {{"20", "100.00", "20.00"}});
      d.sequence = s;
      invoices.push_back(d);
    }
    auto j = journal_of(invoices);
    return j.anomalies.empty() ? std::string() : j.anomalies.back();
  };
  // Order and duplicates do not matter. The search runs from the lowest number, 3, to the highest,
  // 9, and says nothing about numbers outside them.
  EXPECT_EQ(with_sequences({7, 3, 4, 4, 9}), "Numéros de facture absents de la période : 5, 6, 8");
  EXPECT_EQ(with_sequences({1, std::nullopt, 2}), "");
  EXPECT_EQ(with_sequences({}), "");
  EXPECT_EQ(with_sequences({5}), "");
  // Far-apart sequences are summed up, not listed one by one.
  EXPECT_EQ(with_sequences({1, 1000000, 18446744073709551615u}),
            "Numéros de facture absents de la période : 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
            "18, 19, 20, 21, … (18446744073709551612 numéros au total)");
  // Twenty missing numbers are still listed in full; the twenty-first, in the next case, brings
  // the ellipsis and the total.
  EXPECT_EQ(with_sequences({1, 22}),
            "Numéros de facture absents de la période : 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
            "18, 19, 20, 21");
  EXPECT_EQ(with_sequences({1, 23}),
            "Numéros de facture absents de la période : 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
            "18, 19, 20, 21, … (21 numéros au total)");
  // credit slips are not checked
  auto slip_a = doc("A1", "1", "1.2", {{"20", "1", "0.2"}});
  auto slip_b = slip_a;
  slip_a.sequence = 1;
  slip_b.sequence = 9;
  EXPECT_TRUE(journal_of({}, {slip_a, slip_b}).anomalies.empty());
}

TEST(SalesJournal, UnknownShopCountryTreatsDocumentsAsDomestic) {
  auto d = doc("FA000001", "50", "50", {{"0", "50", "0"}});
  d.country = "DE";
  // With a shop in FR this sale would go to 706300 and be reported for its missing VAT number.
  // Without a shop country it cannot be called foreign, and the unknown country is reported
  // instead.
  const auto j = journal_of({d}, {}, default_accounting_settings(), "");
  EXPECT_EQ(lines_text(j.entries), "411000/C000042 D50 C0 | 706000 D0 C50");
  EXPECT_EQ(joined(j.anomalies), "pays de la boutique inconnu");
  EXPECT_TRUE(journal_of({}, {}, default_accounting_settings(), "").anomalies.empty());
}

TEST(SalesJournal, AmountsBeyondTheDecimalRangeAreReportedNotPosted) {
  const char* max = "79228162514264337593543950335";
  // Two bases at the same rate add up to twice the largest decimal and overflow. The document is
  // dropped whole, leaving no entry, rate or piece behind.
  auto huge = doc("FA000002", max, max, {{"20", max, "0"}, {"20", max, "0"}});
  auto fine = doc("FA000001", "100.00", "120.00", {{"20", "100.00", "20.00"}});
  const auto j = journal_of({fine, huge});
  EXPECT_EQ(j.pieces, 1u);
  EXPECT_EQ(lines_text(j.entries), "411000/C000042 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00");
  EXPECT_EQ(by_rate_text(j), "20: 100.00 / 20.00");
  EXPECT_EQ(joined(j.anomalies), "Facture FA000002 : montants hors limites, pièce non comptabilisée");
  // each document fits alone, the period's total does not
  auto big = doc("FA000003", "1", max, {{"20", "1", "0"}});
  const auto twice = journal_of({big, big});
  EXPECT_EQ(twice.pieces, 1u);
  EXPECT_EQ(twice.total_debit.to_string(), max);
}

TEST(SalesJournal, Month) {
  const auto j = build_sales_journal(month(), default_accounting_settings());
  EXPECT_EQ(j.pieces, 5u);
  EXPECT_EQ(j.rounded, 1u);
  // The customers' 120.00 + 65.65 + 50.00 + 111.03, the discount of 10.00 and the slip's 120.00
  // make 476.68.
  EXPECT_EQ(j.total_debit.to_string(), "476.68");
  EXPECT_EQ(j.total_credit.to_string(), "476.68");
  // Slips are netted off: the base at 20 is 100.00 + 20.00 + 92.50 - 100.00 = 112.50.
  EXPECT_EQ(by_rate_text(j), "0: 50.00 / 0 | 20: 112.50 / 22.50 | 20.048: 8.33 / 1.67 | 5.5: 30.00 / 1.65");
  EXPECT_EQ(joined(j.anomalies), "Numéros de facture absents de la période : 103");
  EXPECT_EQ(lines_text(j.entries),
            "411000/C000042 D120.00 C0 | 706200 D0 C100.00 | 445720 D0 C20.00 | "
            "411000/C000007 D65.65 C0 | 706055 D0 C30.00 | 706200 D0 C20.00 | 708500 D0 C8.33 | "
            "445720 D0 C4.00 | 445710 D0 C1.67 | 445705 D0 C1.65 | "
            "411000/C1234567 D50.00 C0 | 706300 D0 C50.00 | "
            "411000 D111.03 C0 | 706200 D0 C100.00 | 708800 D0 C2.50 | 709000 D10.00 C0 | 445720 D0 C18.50 | "
            "758000 D0 C0.03 | "
            "411000/C000042 D0 C120.00 | 706200 D100.00 C0 | 445720 D20.00 C0");
}

// Entries go by day; those of one day keep the order their documents came in (invoices,
// then credit slips), whatever the order of the days.
TEST(SalesJournal, EntriesByDayKeepingTheDocumentsOrderWithinADay) {
  const auto dated = [](std::string number, const char* date) {
    auto d = doc(std::move(number), "100.00", "120.00", {{"20", "100.00", "20.00"}});
    d.date = date;
    return d;
  };
  // The time of day plays no part: FA000003 at 09:00 stays ahead of FA000002 at 08:00. A sort that
  // does not keep equal days in their given order would break this.
  const auto j = journal_of({dated("FA000003", "2024-03-20 09:00:00"), dated("FA000001", "2024-03-15 18:00:00"),
                             dated("FA000002", "2024-03-20 08:00:00")},
                            {dated("AV000009", "2024-03-15 07:00:00")});
  std::string pieces;
  // Adds a piece when it differs from the last one written, so three entries collapse to one name
  // and a document split up by the sort would show twice.
  for (const auto& e : j.entries)
    if (pieces.empty() || !pieces.ends_with(e.piece)) pieces += (pieces.empty() ? "" : " ") + e.piece;
  EXPECT_EQ(pieces, "FA000001 AV000009 FA000003 FA000002");
  EXPECT_EQ(j.entries.size(), 12u);
  EXPECT_EQ(j.entries.front().date, "2024-03-15");
  EXPECT_EQ(j.entries.back().date, "2024-03-20");
}

// The same bare form that the unused side of an entry shows.
TEST(SalesJournal, ZeroText) { EXPECT_EQ(zero_text(), "0"); }
