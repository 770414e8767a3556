/*
 * Pins the text of the accounting exports, from single amounts and dates up to whole files in five
 * layouts. Entries come from build_sales_journal and bank_entries over fixture data, or are made
 * by hand, and are written by export_entries or row by row by an EntryWriter. The result is
 * compared with literal text, with golden files or with the other way of writing the same list.
 * FEC numbers depend on the lines written before, so several tests are about the order of entries
 * and about continuing a list midway.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "accounting_fixture.hpp"
#include "support.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/core/accounting.hpp"
#include "vrk/testing/paths.hpp"

using namespace vrk::core;
using namespace accounting_fixture;

namespace {

// Binary mode keeps the "\r\n" line ends, so the comparison is byte for byte. A file that cannot
// be opened is reported by name and reads as empty text, after which the caller's comparison fails
// too.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(::vrk::testing::paths::source_dir) + "/vrk-core/tests/golden/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The golden files hold the sales entries before the bank ones, and the FEC numbers run on from
// one to the other, so this order must stay.
std::vector<AccountingEntry> month_entries() {
  const auto p = month();
  const auto s = default_accounting_settings();
  auto entries = build_sales_journal(p, s).entries;
  const auto bank = bank_entries(p, s).entries;
  entries.insert(entries.end(), bank.begin(), bank.end());
  return entries;
}

// A single debit of 1 without its counterpart, so lists made of these do not balance. Credit,
// auxiliary account and account label keep their defaults, which the FEC line shows as 0,00 and
// empty fields.
AccountingEntry entry(std::string journal, std::string piece, std::string label = "Facture") {
  AccountingEntry e;
  e.journal = std::move(journal);
  e.date = "2024-03-15";
  e.piece = std::move(piece);
  e.account = "411000";
  e.label = std::move(label);
  e.debit = D("1");
  return e;
}

}  // namespace

TEST(AccountingTexts, DecimalCommaText) {
  // A half is rounded away from zero on both sides: 0.005 gives 0,01 and -2.005 gives -2,01. An
  // amount that rounds to zero carries no sign, as -0.004 shows, and 99999999999999.995 gains a
  // digit by rounding.
  const std::pair<const char*, const char*> cases[] = {
      {"12.5", "12,50"}, {"0", "0,00"},       {"-3.456", "-3,46"}, {"2.675", "2,68"}, {"-0.004", "0,00"},
      {"1000", "1000,00"}, {"0.005", "0,01"}, {"-2.005", "-2,01"}, {"7.10", "7,10"},
      {"79228162514264337593543950335", "79228162514264337593543950335,00"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335,00"},
      // Either side of the largest mantissa written without the general text.
      {"99999999999999.99", "99999999999999,99"}, {"100000000000000.00", "100000000000000,00"},
      {"9999999999999999", "9999999999999999,00"}, {"-10000000000000000", "-10000000000000000,00"},
      {"99999999999999.995", "100000000000000,00"}, {"999999999999999.9", "999999999999999,90"},
      {"-0.5", "-0,50"}, {"0.01", "0,01"}, {"-7", "-7,00"}, {"0.000", "0,00"},
  };
  for (const auto& [amount, text] : cases) {
    EXPECT_EQ(decimal_comma_text(D(amount)), text) << amount;
    // The FEC line writes its amounts in place, long texts around them.
    AccountingEntry e = entry(std::string(300, 'J'), std::string(70, 'P'), std::string(500, 'L'));
    e.debit = D(amount);
    e.credit = -D(amount);
    const std::string line = export_entries({e}, Format::Fec, {});
    const std::string t = text;
    // The credit is the debit with its sign turned, so its text is derived from the debit's:
    // "-3,46" becomes "3,46" and "12,50" becomes "-12,50". Zero stays "0,00", never "-0,00".
    const std::string credit = t[0] == '-' ? t.substr(1) : t == "0,00" ? t : "-" + t;
    EXPECT_NE(line.find(std::string(500, 'L') + "\t" + t + "\t" + credit + "\t\t\t20240315\t\t\r\n"),
              std::string::npos)
        << amount << line;
  }
}

TEST(AccountingTexts, FormatEntryDate) {
  struct Case {
    const char* date;
    const char* long_form;
    const char* short_form;
  };
  // The parts are cut at fixed byte positions, year 0 to 3, month 5 and 6, day 8 and 9, and a part
  // that is not complete is left empty. In "2024-0é-15" the é takes two bytes, so the month would
  // end inside it and is dropped, while the day becomes "-1". The short form takes the last two
  // digits of a four-digit year.
  const Case cases[] = {
      {"2024-03-15", "15/03/2024", "150324"}, {"2024-03-15 10:24:00", "15/03/2024", "150324"},
      {"", "//", ""},                          {"2024", "//2024", "24"},
      {"24", "//24", ""},                      {"2024-03", "/03/2024", "0324"},
      {"2024-03-1", "/03/2024", "0324"},       {"2024-0é-15", "-1//2024", "-124"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_entry_date(c.date, false), c.long_form) << c.date;
    EXPECT_EQ(format_entry_date(c.date, true), c.short_form) << c.date;
  }
}

TEST(AccountingTexts, CleanFieldText) {
  // Each break or tab becomes one space, so "\r\t" leaves two. Quotes go around the field only
  // when it holds the separator or a quote, and inner quotes are doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"Facture FA1", "Facture FA1"},
      {"a;b", "\"a;b\""},
      {"dit \"bonjour\"", "\"dit \"\"bonjour\"\"\""},
      {"ligne\nsuivante\r\tfin", "ligne suivante  fin"},
      {"deux\nlignes; et \"x\"", "\"deux lignes; et \"\"x\"\"\""},
      {"", ""},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(clean_field_text(text, ';'), field) << text;
  // The separator is the caller's choice: here the comma forces the quotes and the semicolon is
  // ordinary text.
  EXPECT_EQ(clean_field_text("a;b,c", ','), "\"a;b,c\"");
}

TEST(BankEntries, PaymentTable) {
  struct Case {
    const char* what;
    Payment payment;
    const char* lines;
    const char* anomalies;
  };
  // A payment debits the bank account and credits the customer. A refund swaps the sides instead
  // of writing negative amounts: -25.005 becomes a credit of 25.01 on the bank line. A zero
  // payment gives no lines and no anomaly, while an unreadable amount gives an anomaly naming the
  // payment's reference.
  const std::vector<Case> cases = {
      {"PayPal", payment("59.90", "PayPal", "KHWLILZLL"), "512100 D59.90 C0 | 411000/C000042 D0 C59.90", ""},
      {"an unknown method", payment("10", "Virement bancaire", "R1"), "512000 D10 C0 | 411000/C000042 D0 C10", ""},
      {"a refund", payment("-25.005", "Chèque", "R2"), "511200 D0 C25.01 | 411000/C000042 D25.01 C0", ""},
      {"nothing paid", payment("0.00", "Chèque", "R3"), "", ""},
      {"a scientific amount", payment(" 1e2 ", "Chèque", "R4"), "511200 D100 C0 | 411000/C000042 D0 C100", ""},
      {"no customer", payment("5", "Chèque", "R5", 0, ""), "511200 D5 C0 | 411000 D0 C5", ""},
      {"an amount that is not a decimal", payment("12,50", "Chèque", "R6"), "",
       "montant de paiement illisible : R6"},
      {"an empty amount", payment("", "Chèque", "R7"), "", "montant de paiement illisible : R7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeriodData p;
    p.payments = {c.payment};
    const auto j = bank_entries(p, default_accounting_settings());
    EXPECT_EQ(lines_text(j.entries), c.lines);
    std::string anomalies;
    for (const auto& a : j.anomalies) anomalies += a;
    EXPECT_EQ(anomalies, c.anomalies);
    // Payments are counted even when they give no lines, so this is 1 for the zero and unreadable
    // rows too.
    EXPECT_EQ(j.pieces, 1u);
    EXPECT_EQ(j.rounded, 0u);
    EXPECT_TRUE(j.by_rate.empty());
  }
}

TEST(BankEntries, LinesAndTotals) {
  PeriodData p;
  // Each payment gives two entries, bank line first, so entries 0 and 1 belong to the first
  // payment and entry 2 is the bank line of the second, which has neither method nor customer.
  p.payments = {payment("59.90", "PayPal", "KHWLILZLL"), payment("10.00", "", "R1", 0, "")};
  const auto j = bank_entries(p, default_accounting_settings());
  ASSERT_EQ(j.entries.size(), 4u);
  const auto& bank = j.entries[0];
  EXPECT_EQ(bank.journal, "BQ");
  EXPECT_EQ(bank.date, "2024-03-16");
  EXPECT_EQ(bank.piece, "KHWLILZLL");
  EXPECT_EQ(bank.account_label, "Banque / encaissements");
  EXPECT_EQ(bank.aux, "");
  EXPECT_EQ(bank.label, "Règlement PayPal KHWLILZLL Jeanne Dupont");
  const auto& customer = j.entries[1];
  EXPECT_EQ(customer.account_label, "Clients");
  EXPECT_EQ(customer.aux, "C000042");
  EXPECT_EQ(customer.aux_label, "Jeanne Dupont");
  EXPECT_EQ(customer.label, bank.label);
  EXPECT_EQ(j.entries[2].label, "Règlement  R1");  // no method: kept as the text says, trimmed at the end
  // 59.90 and 10.00 appear once on each side, so both totals come to 69.90.
  EXPECT_EQ(j.total_debit.to_string(), "69.90");
  EXPECT_EQ(j.total_credit.to_string(), "69.90");
  EXPECT_EQ(j.pieces, 2u);
}

TEST(AccountingExport, FecNumbersEntriesByJournalAndPiece) {
  // A number belongs to a run of lines with the same journal and piece. F1 in BQ is therefore
  // another entry than F1 in VT, and the count goes on across journals instead of starting again
  // in each.
  const std::vector<AccountingEntry> entries = {entry("VT", "F1"), entry("VT", "F1"), entry("BQ", "F1"),
                                                entry("BQ", "R1"), entry("BQ", "R1"), entry("VT", "F2")};
  const auto text = export_entries(entries, Format::Fec, default_accounting_settings());
  std::vector<std::string> numbers;
  std::istringstream lines(text);
  std::string line;
  // The first line read is the header and is dropped.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    // The three tabs enclose the second and third fields, the journal's label and the entry
    // number.
    const auto a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    numbers.push_back(line.substr(a + 1, b - a - 1) + ":" + line.substr(b + 1, c - b - 1));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"Ventes:1", "Ventes:1", "Banque:2", "Banque:3", "Banque:3", "Ventes:4"}))
      << text;
  // Empty journal and piece texts: the date still opens the first entry at 1.
  const auto blank = export_entries({entry("", ""), entry("", ""), entry("VT", "")}, Format::Fec, {});
  EXPECT_NE(blank.find("\r\n\tVentes\t1\t"), std::string::npos) << blank;
  EXPECT_NE(blank.find("\r\nVT\tVentes\t2\t"), std::string::npos) << blank;
}

TEST(AccountingExport, FecFieldsKeepQuotesAndLoseBreaks) {
  // Tab, carriage return and line feed each become a space, hence the two spaces before "deux".
  // Quotes and semicolons stay as they are, since FEC fields are separated by tabs and not quoted.
  const auto text = export_entries({entry("VT", "F1", "ligne\tun\r\ndeux \"trois\"; quatre")}, Format::Fec, {});
  EXPECT_EQ(text.substr(text.find("\r\n") + 2),
            "VT\tVentes\t1\t20240315\t411000\t\t\t\tF1\t20240315\tligne un  deux \"trois\"; quatre\t1,00\t0,00\t\t\t"
            "20240315\t\t\r\n");
}

TEST(AccountingExport, EmptyListGivesTheHeaderAlone) {
  // An empty list still gives the column names with their line end. FEC separates its columns by
  // tabs, the other four layouts by semicolons.
  const std::pair<Format, const char*> cases[] = {
      {Format::Fec,
       "JournalCode\tJournalLib\tEcritureNum\tEcritureDate\tCompteNum\tCompteLib\tCompAuxNum\tCompAuxLib\t"
       "PieceRef\tPieceDate\tEcritureLib\tDebit\tCredit\tEcritureLet\tDateLet\tValidDate\tMontantdevise\t"
       "Idevise\r\n"},
      {Format::Csv, "Journal;Date;Pièce;Compte;Compte auxiliaire;Libellé;Débit;Crédit\r\n"},
      {Format::Sage, "Code journal;Date;N° pièce;N° compte général;N° compte tiers;Libellé écriture;Débit;Crédit\r\n"},
      {Format::Ebp, "Date;Journal;Compte;N° pièce;Libellé;Débit;Crédit\r\n"},
      {Format::Pennylane, "Date;Journal;Compte;Compte auxiliaire;Libellé;Pièce;Débit;Crédit\r\n"},
  };
  for (const auto& [format, header] : cases) EXPECT_EQ(export_entries({}, format, {}), header);
}

TEST(AccountingExport, EbpShowsTheCustomerAccountWithoutAux) {
  // The same settings go to bank_entries and to the export, so the entries and the layout agree
  // that there is no auxiliary account. The customer line then shows the plain 411000 in the only
  // account column of this layout.
  Settings no_aux = default_accounting_settings();
  no_aux.customer_aux = false;
  PeriodData p;
  p.payments = {payment("5", "Chèque", "R1")};
  EXPECT_EQ(export_entries(bank_entries(p, no_aux).entries, Format::Ebp, no_aux),
            "Date;Journal;Compte;N° pièce;Libellé;Débit;Crédit\r\n"
            "16/03/2024;BQ;511200;R1;Règlement Chèque R1 Jeanne Dupont;5,00;0,00\r\n"
            "16/03/2024;BQ;411000;R1;Règlement Chèque R1 Jeanne Dupont;0,00;5,00\r\n");
}

// One small file per layout: the month's sales journal followed by its bank journal.
TEST(AccountingExport, GoldenLayouts) {
  const auto entries = month_entries();
  const auto s = default_accounting_settings();
  const std::pair<Format, const char*> layouts[] = {{Format::Fec, "fec.txt"},
                                                    {Format::Csv, "csv.csv"},
                                                    {Format::Sage, "sage.csv"},
                                                    {Format::Ebp, "ebp.csv"},
                                                    {Format::Pennylane, "pennylane.csv"}};
  for (const auto& [format, file] : layouts) EXPECT_EQ(export_entries(entries, format, s), golden(file)) << file;
  // The document list is not made from entries but from the period itself, so it is checked apart
  // from the five layouts.
  EXPECT_EQ(documents_csv(month()), golden("documents.csv"));
}

// The writer's safe cells are those of an entry first made safe cell by cell, in every
// layout: cells that start a formula, quotes, separators, breaks, a formula date that the
// layout then cuts, plain numbers that stay, and the running FEC numbers.
TEST(AccountingExport, FormulaSafeWriterMatchesASafeCopy) {
  const auto s = default_accounting_settings();
  std::vector<AccountingEntry> entries = month_entries();
  const std::vector<std::string> cells = {"=SUM(A1)",    "+33 1 23",    "-3",         "-3,50",  "-x",
                                          "@cmd",        "\tTab",       "\rRet",      "'=déjà", "''+deux",
                                          "a;b",         "\"=cité\"",   "=a;\"b\"\n", "plain",  "",
                                          "-2024-03-15", "=2024-03-15", "2024-03-15"};
  // The shifted indexes put a different cell in each field of an entry, and the remainder wraps
  // them round, so over the whole loop each cell passes through date, piece, label and the account
  // fields. The journal takes its cell only on even rows and is "VT" on the others.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    AccountingEntry e = entry(i % 2 ? "VT" : cells[i], cells[i], cells[i]);
    e.date = cells[(i + 5) % cells.size()];
    e.account = cells[(i + 1) % cells.size()];
    e.account_label = cells[(i + 2) % cells.size()];
    e.aux = cells[(i + 3) % cells.size()];
    e.aux_label = cells[(i + 4) % cells.size()];
    entries.push_back(e);
    entries.push_back(e);  // the same piece twice: one FEC number
  }
  // The reference is made the slow way: each text field is neutralised whole, before any layout
  // cuts, quotes or joins it. The plain export of this copy is what the writer must produce from
  // the untouched entries.
  std::vector<AccountingEntry> safe = entries;
  for (auto& e : safe)
    for (std::string* t :
         {&e.journal, &e.date, &e.piece, &e.account, &e.account_label, &e.aux, &e.aux_label, &e.label})
      *t = vrk::base::neutralise_formula(*t);
  for (const Format format : {Format::Fec, Format::Csv, Format::Sage, Format::Ebp, Format::Pennylane}) {
    // The last argument makes the writer neutralise the cells itself; export_entries below is
    // given cells that already are.
    EntryWriter writer(format, s, true);
    std::string text;
    writer.header(text);
    for (const auto& e : entries) writer.row(text, e);
    EXPECT_EQ(text, export_entries(safe, format, s)) << static_cast<int>(format);
    // The untouched entries must give another text, which proves that the cells do put the
    // neutralising to work in this layout.
    EXPECT_NE(text, export_entries(entries, format, s)) << static_cast<int>(format);
  }
}

// Two writers, the second resumed after the first's last line, write the list's whole text
// wherever the cut falls: inside a run of one piece, between runs, after a line without
// journal, piece or date (whose run a new writer already stands in), in every layout.
TEST(AccountingExport, AWriterResumedAtAnyLineGoesOnAsOne) {
  const auto s = default_accounting_settings();
  // These two lines match the state a new writer begins in, so they open no run and take no
  // number; the count of 0 near the end of the test confirms it.
  std::vector<AccountingEntry> entries = {entry("", "")};
  entries.front().date.clear();
  entries.push_back(entries.front());
  for (const auto& e : month_entries()) entries.push_back(e);
  AccountingEntry later = entries.back();
  later.date = "2024-03-31";  // the same piece on another day: a new FEC number
  entries.push_back(later);
  // Each of these is written twice, so that some cut falls between two lines of one run whose
  // piece and date are changed by cleaning or neutralising.
  for (const std::string cell : {"=SUM(A1)", "-2024-03-15", "a;b\tc"}) {
    AccountingEntry e = entry("VT", cell, cell);
    e.date = cell;
    entries.push_back(e);
    entries.push_back(e);
  }
  for (const Format format : {Format::Fec, Format::Csv, Format::Sage, Format::Ebp, Format::Pennylane}) {
    for (const bool safe : {false, true}) {
      EntryWriter whole(format, s, safe);
      std::string want;
      whole.header(want);
      for (const auto& e : entries) whole.row(want, e);
      // A cut starts at 1 because resume needs the line written before it, and it stops short of
      // the end so that the second writer has at least one row to write.
      for (std::size_t cut = 1; cut < entries.size(); ++cut) {
        EntryWriter first(format, s, safe), second(format, s, safe);
        std::string text;
        // Only the first writer writes the header; the second goes on in the same text.
        first.header(text);
        for (std::size_t i = 0; i < cut; ++i) first.row(text, entries[i]);
        // The resumed writer is given the last line written, to tell whether the next one
        // continues its run, and the count of numbers already used, to know where to go on.
        second.resume(entries[cut - 1], EntryWriter::numbers_taken(entries, 0, cut));
        for (std::size_t i = cut; i < entries.size(); ++i) second.row(text, entries[i]);
        // ASSERT ends the test at the first mismatch, which would otherwise be reported again for
        // each later cut.
        ASSERT_EQ(text, want) << static_cast<int>(format) << " safe " << safe << " cut " << cut;
      }
    }
  }
  // The numbers are those the whole text shows: one per run, the empty first run included.
  std::uint64_t last = 0;
  const std::string fec = export_entries(entries, Format::Fec, s);
  // The search goes from line end to line end and stops at the last one, which has no line after
  // it.
  for (std::size_t at = fec.find("\r\n"); at + 2 < fec.size(); at = fec.find("\r\n", at + 2)) {
    const std::size_t tab = fec.find('\t', at + 2);
    // The number follows the second tab of the line, and stoull stops reading at the tab after it.
    // Each line overwrites the value, which leaves the number of the last line.
    last = std::stoull(fec.substr(fec.find('\t', tab + 1) + 1));
  }
  EXPECT_EQ(EntryWriter::numbers_taken(entries, 0, entries.size()), last);
  EXPECT_EQ(EntryWriter::numbers_taken(entries, 0, 2), 0u);
  // Counts over neighbouring ranges add up: none for the first two lines and all the others from
  // the third on.
  EXPECT_EQ(EntryWriter::numbers_taken(entries, 2, entries.size()), last);
}

TEST(AccountingExport, DocumentList) {
  PeriodData p;
  // Amounts are rounded one by one. The difference 12.005 - 10.004 is 2.001 and shows as 2,00,
  // although the rounded columns 12,01 and 10,00 are 2,01 apart.
  auto invoice = doc("FA1", "10.004", "12.005");
  invoice.order_reference = "REF";
  invoice.payment = "Chèque";
  // A credit slip holds positive amounts and is written with negative ones. Its empty date comes
  // out as "//", the long form that FormatEntryDate expects for an empty text.
  auto slip = doc("AV1", "100.00", "120.00");
  slip.date = "";
  p.invoices = {invoice};
  p.slips = {slip};
  EXPECT_EQ(documents_csv(p),
            "Type;Numéro;Date;Commande;Client;Pays;TVA intracom;Total HT;TVA;Total TTC;Paiement\r\n"
            "Facture;FA1;15/03/2024;REF;Jeanne Dupont;FR;;10,00;2,00;12,01;Chèque\r\n"
            "Avoir;AV1;//;;Jeanne Dupont;FR;;-100,00;-20,00;-120,00;\r\n");
}

// The FEC as its checker reads it: the entries in date order, each number on one date and
// balanced, whatever order the shop gave the documents and payments in.
TEST(AccountingExport, FecEntriesInDateOrderOneDateEach) {
  const auto s = default_accounting_settings();
  const auto at = [](Payment p, const char* date) {
    p.date = date;
    return p;
  };
  const auto dated = [](Document d, const char* date, std::string order) {
    d.date = date;
    d.order_reference = std::move(order);
    return d;
  };
  PeriodData sales;
  sales.shop_country = "FR";
  sales.invoices = {
      dated(doc("FA000201", "100.00", "120.00", {{"20", "100.00", "20.00"}}), "2024-03-10 09:00:00", "A"),
      dated(doc("FA000202", "50.00", "60.00", {{"20", "50.00", "10.00"}}), "2024-03-20 09:00:00", "B")};
  sales.invoices[0].sequence = 201;
  sales.invoices[1].sequence = 202;
  // The credit slip of A comes before B's invoice in time.
  sales.slips = {
      dated(doc("AV000009", "10.00", "12.00", {{"20", "10.00", "2.00"}}), "2024-03-15 12:00:00", "A")};
  PeriodData payments;
  // A paid in two parts on two days, the second part listed first; B in between.
  payments.payments = {at(payment("60.00", "Chèque", "A"), "2024-03-12 10:00:00"),
                       at(payment("60.00", "Chèque", "B"), "2024-03-11 18:00:00"),
                       at(payment("40.00", "Chèque", "A"), "2024-03-11 09:00:00"),
                       at(payment("20.00", "Chèque", "A"), "2024-03-12 11:00:00")};
  struct Case {
    const char* what;
    std::vector<AccountingEntry> entries;
    std::vector<std::string> numbers;  // "number date piece", one per entry
  };
  // Entries are ordered by day, not by time: B, paid at 18:00 on 11 March, stays ahead of A, paid
  // at 09:00 that day, because it is listed first. The two parts of A paid on 12 March end up next
  // to each other and share number 3, while its part of the day before has number 2.
  const std::vector<Case> cases = {
      {"sales: invoice, earlier credit slip, later invoice",
       build_sales_journal(sales, s).entries,
       {"1 20240310 FA000201", "1 20240310 FA000201", "1 20240310 FA000201", "2 20240315 AV000009",
        "2 20240315 AV000009", "2 20240315 AV000009", "3 20240320 FA000202", "3 20240320 FA000202",
        "3 20240320 FA000202"}},
      {"payments: two parts of A on two days",
       bank_entries(payments, s).entries,
       {"1 20240311 B", "1 20240311 B", "2 20240311 A", "2 20240311 A", "3 20240312 A", "3 20240312 A",
        "3 20240312 A", "3 20240312 A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = export_entries(c.entries, Format::Fec, s);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> numbers;
    // Lines are gathered by entry number: the dates in a set, so that a second date would show,
    // and the running balance of debit less credit.
    std::map<std::string, std::pair<std::set<std::string>, Decimal>> by_number;  // dates, debit - credit
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      // The fields used below go up to index 12: number 2, date 3, piece 8, debit 11 and credit
      // 12. The test stops here on a shorter line instead of reading past its end.
      ASSERT_GE(f.size(), 13u);
      numbers.push_back(f[2] + " " + f[3] + " " + f[8]);
      auto& [dates, balance] = by_number[f[2]];
      dates.insert(f[3]);
      const auto amount = [](std::string t) {
        // The export writes a decimal comma, and the decimals are read with a point.
        std::replace(t.begin(), t.end(), ',', '.');
        return D(t.c_str());
      };
      balance = *balance.add(amount(f[11]));
      balance = *balance.sub(amount(f[12]));
    }
    EXPECT_EQ(numbers, c.numbers) << text;
    // One date and a zero balance for each number: the lines that share a number form a complete
    // entry.
    for (const auto& [number, check] : by_number) {
      EXPECT_EQ(check.first.size(), 1u) << number;
      EXPECT_TRUE(check.second.is_zero()) << number << " " << check.second.to_string();
    }
    // Every other layout lists the same entries in the same order.
    const auto csv = export_entries(c.entries, Format::Csv, s);
    std::istringstream rows(csv);
    std::getline(rows, line);
    std::vector<std::string> pieces, expected;
    while (std::getline(rows, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      // Cutting at each semicolon ignores quoting, which does no harm here: only the date and the
      // piece are used, and in this data they and the journal before them hold no semicolon.
      for (std::string x; std::getline(fields, x, ';');) f.push_back(x);
      pieces.push_back(f.at(1) + " " + f.at(2));
    }
    for (const auto& n : c.numbers) {
      // The eight characters after the first space are the date, turned into the form of this
      // layout: "1 20240310 FA000201" becomes "10/03/2024 FA000201".
      const std::string day = n.substr(n.find(' ') + 1, 8);
      expected.push_back(day.substr(6, 2) + "/" + day.substr(4, 2) + "/" + day.substr(0, 4) + " " +
                         n.substr(n.rfind(' ') + 1));
    }
    EXPECT_EQ(pieces, expected) << csv;
  }
}
