// The sales journal of a busy period: 20,000 invoices and credit slips, then its FEC text,
// each beside its floor: the amounts' arithmetic alone, and the same lines by plain appends.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting_period.hpp"
#include "vrk/core/accounting.hpp"

using namespace vrk::core;

namespace {

// The period and settings are made before the loop, so only build_sales_journal is timed;
// DoNotOptimize keeps the result from being dropped as unused.
void BM_SalesJournal20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  const auto s = default_accounting_settings();
  for (auto _ : state) {
    auto j = build_sales_journal(p, s);
    benchmark::DoNotOptimize(j.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
  state.SetLabel("floor: BM_SalesArithmetic20k");
}
BENCHMARK(BM_SalesJournal20k)->Unit(benchmark::kMillisecond);

// A decimal text of at most two decimals in cents.
std::int64_t cents(std::string_view text) {
  // The sign is taken off first because it would be lost on a zero unit part: "-0.55" gives 0
  // units and 55 hundredths, and only the flag turns 55 into -55.
  const bool minus = !text.empty() && text.front() == '-';
  if (minus) text.remove_prefix(1);
  std::int64_t units = 0, fraction = 0;
  const auto dot = text.find('.');
  // Without a dot, find gives npos and min brings it back to the text's size, so the whole text is
  // read as units. An empty text leaves both numbers at 0.
  std::from_chars(text.data(), text.data() + std::min(dot, text.size()), units);
  if (dot != std::string_view::npos) {
    // Digits past the second are cut off, not rounded. A single digit counts tenths: "0.5" reads
    // 5, then becomes 50.
    const auto digits = text.substr(dot + 1, 2);
    std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
    if (digits.size() == 1) fraction *= 10;
  }
  const std::int64_t v = units * 100 + fraction;
  return minus ? -v : v;
}

// Each document's amounts read, its pieces summed and checked against its total, and the
// period's base and tax summed per rate.
void BM_SalesArithmetic20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  for (auto _ : state) {
    // The keys are views into the documents' own rate texts, valid because p outlives the loop.
    // The period has two rates, so a linear search is enough.
    std::vector<std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>>> by_rate;
    std::int64_t debit = 0, credit = 0, unbalanced = 0;
    const auto take = [&](const vrk::records::Document& d, std::int64_t sign) {
      std::int64_t pieces = 0;
      for (const auto& line : d.lines) {
        const std::int64_t base = cents(line.base), tax = cents(line.tax);
        pieces += base + tax;
        auto it = by_rate.begin();
        while (it != by_rate.end() && it->first != line.rate) ++it;
        // insert may move the vector's storage, so its returned iterator replaces the old one
        // before the sums are added.
        if (it == by_rate.end()) it = by_rate.insert(it, {line.rate, {0, 0}});
        it->second.first += sign * base;
        it->second.second += sign * tax;
      }
      pieces += cents(d.shipping_tax_incl) + cents(d.wrapping_tax_incl) - cents(d.discount_tax_incl);
      const std::int64_t total = cents(d.total_tax_incl);
      // Counts the documents whose total differs from their pieces. Document 1 agrees at 12758
      // cents; document 5 has a total of 50772 against pieces of 50769, the three cents the period
      // adds to every fifth one.
      unbalanced += total != pieces;
      // An invoice debits its total and credits its pieces; a slip does the reverse.
      debit += sign > 0 ? total : pieces;
      credit += sign > 0 ? pieces : total;
    };
    for (const auto& d : p.invoices) take(d, 1);
    for (const auto& d : p.slips) take(d, -1);
    benchmark::DoNotOptimize(by_rate.data());
    benchmark::DoNotOptimize(debit + credit + unbalanced);
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_SalesArithmetic20k)->Unit(benchmark::kMillisecond);

// The journal is built once, outside the loop, so the time is that of the text alone.
void BM_FecText20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  const auto s = default_accounting_settings();
  const auto j = build_sales_journal(p, s);
  for (auto _ : state) {
    auto text = export_entries(j.entries, Format::Fec, s);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["lines"] = static_cast<double>(j.entries.size());
  state.SetLabel("floor: BM_PlainFecText20k");
}
BENCHMARK(BM_FecText20k)->Unit(benchmark::kMillisecond);

// Copies the text first, then blanks tabs and line ends in the copied part only, since one of them
// inside a cell would shift the columns or split the line. The closing tab is included.
void append_cell(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.append(text);
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\t' || out[i] == '\n' || out[i] == '\r') out[i] = ' ';
  out += '\t';
}

// Writes cents with a decimal comma and two digits: 5 gives "0,05" and -1234 gives "-12,34".
// Unlike append_cell it adds no tab, so the caller must.
void append_cents(std::string& out, std::int64_t v) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v / 100).ptr - buf));
  out += ',';
  out += static_cast<char>('0' + v % 100 / 10);
  out += static_cast<char>('0' + v % 10);
}

// The same FEC lines by plain appends, the amounts held in cents beforehand; checked
// against the writer's text once.
void BM_PlainFecText20k(benchmark::State& state) {
  const auto p = vrk::bench::busy_period();
  const auto s = default_accounting_settings();
  const auto j = build_sales_journal(p, s);
  // Converted ahead of the timed loop, so the floor pays for no decimal formatting. llround is
  // needed because a double can fall just short: 0.29 * 100 truncated would give 28.
  std::vector<std::pair<std::int64_t, std::int64_t>> amounts;
  for (const auto& e : j.entries)
    amounts.push_back({std::llround(std::stod(e.debit.to_string()) * 100),
                       std::llround(std::stod(e.credit.to_string()) * 100)});
  const auto write = [&] {
    std::string out =
        "JournalCode\tJournalLib\tEcritureNum\tEcritureDate\tCompteNum\tCompteLib\tCompAuxNum\tCompAuxLib\t"
        "PieceRef\tPieceDate\tEcritureLib\tDebit\tCredit\tEcritureLet\tDateLet\tValidDate\tMontantdevise\t"
        "Idevise\r\n";
    std::uint64_t number = 0;
    const vrk::records::AccountingEntry* last = nullptr;
    std::string date;
    for (std::size_t i = 0; i < j.entries.size(); ++i) {
      const auto& e = j.entries[i];
      // The entry number rises when journal, piece or date differs from the line before, so the
      // lines of one piece must be adjacent to share a number. The first line gets 1.
      if (!last || e.journal != last->journal || e.piece != last->piece || e.date != last->date) ++number;
      last = &e;
      // The buffer is reused from line to line; dropping the dashes turns "2024-03-10" into
      // "20240310".
      date.clear();
      for (const char c : e.date)
        if (c != '-') date += c;
      append_cell(out, e.journal);
      out += e.journal == s.payments_journal ? "Banque\t" : "Ventes\t";
      char buf[24];
      out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, number).ptr - buf));
      out += '\t';
      append_cell(out, date);
      append_cell(out, e.account);
      append_cell(out, e.account_label);
      append_cell(out, e.aux);
      append_cell(out, e.aux_label);
      append_cell(out, e.piece);
      append_cell(out, date);
      append_cell(out, e.label);
      append_cents(out, amounts[i].first);
      out += '\t';
      append_cents(out, amounts[i].second);
      // The first tab ends the credit, the next two leave EcritureLet and DateLet empty.
      out += "\t\t\t";
      out += date;
      out += "\t\t\r\n";
    }
    return out;
  };
  // Compared before timing starts: on a mismatch SkipWithError keeps the loop below from running,
  // so no time is reported for a different text.
  if (write() != export_entries(j.entries, Format::Fec, s)) state.SkipWithError("not the writer's text");
  for (auto _ : state) {
    auto text = write();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PlainFecText20k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
