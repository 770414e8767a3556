// A journal's text made in stretches on several threads is the text one writer makes at once,
// and a sink that fails stops it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "accounting/journal_text.hpp"
#include "vrk/core/accounting.hpp"

namespace vrk::app {
namespace {

using vrk::records::AccountingEntry;
using vrk::records::Format;
using vrk::records::Settings;

// Runs of one to five lines of a piece. Next runs differ by journal, by piece or by day only;
// a fourth line goes to the next day inside its run; the first run has no journal, piece or
// day. Texts a spreadsheet would take for a formula, separators, quotes and tabs.
std::vector<AccountingEntry> stretched_journal(std::size_t runs) {
  const std::string cells[] = {"Client 12", "=SUM(A1)", "-3", "a;b", "\"cité\"", "tab\there", "+33 1"};
  std::vector<AccountingEntry> out;
  for (std::size_t r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k <= r % 5; ++k) {
      AccountingEntry e;
      if (r > 0) {
        e.journal = r % 3 ? "VT" : "BQ";
        e.piece = r % 11 == 7 ? cells[r % 7] : "FA" + std::to_string(r / 2);
        e.date = "2024-03-" + std::to_string(10 + (r + (k == 3)) % 19);
      }
      e.account = r % 4 ? "411000" : cells[(r + 1) % 7];
      e.account_label = "Clients";
      e.aux = k % 2 ? "C" + std::to_string(r) : "";
      e.aux_label = cells[(r + 2) % 7];
      e.label = cells[(r + k) % 7];
      (k % 2 ? e.credit : e.debit) = vrk::core::parse_decimal_text(std::to_string(r) + "." + std::to_string(k % 10) + "5");
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::string one_writer(const std::vector<AccountingEntry>& entries, Format format, const Settings& settings,
                       bool safe, const std::string& lead) {
  vrk::core::EntryWriter writer(format, settings, safe);
  std::string text = lead;
  writer.header(text);
  for (const auto& e : entries) writer.row(text, e);
  return text;
}

TEST(JournalTextTest, StretchesOnThreadsJoinIntoTheOneWritersText) {
  const Settings settings;
  const auto entries = stretched_journal(240);
  ASSERT_GT(entries.size(), 600u);
  struct Case {
    std::size_t stretch, workers;
  };
  const Case cases[] = {{journal_stretch_lines, 0}, {1, 0}, {1, 3}, {2, 1}, {3, 3}, {7, 2}, {64, 3}, {500, 3}};
  for (const Format format : {Format::Fec, Format::Csv, Format::Sage, Format::Ebp, Format::Pennylane}) {
    for (const bool safe : {false, true}) {
      const std::string lead = safe ? "\xEF\xBB\xBF" : "";
      const std::string want = one_writer(entries, format, settings, safe, lead);
      for (const auto& c : cases) {
        JournalText text(entries, format, settings, safe, lead, c.workers, c.stretch);
        std::string got;
        std::size_t pieces = 0;
        ASSERT_EQ(text.drain([&](std::string_view bytes) {
          got.append(bytes);
          ++pieces;
          return 0;
        }),
                  0);
        ASSERT_EQ(got, want) << static_cast<int>(format) << " safe " << safe << " stretch " << c.stretch
                             << " workers " << c.workers;
        EXPECT_EQ(pieces, (entries.size() + c.stretch - 1) / c.stretch);
      }
    }
  }
}

// No line: the lead and the header, as one writer gives them, on threads or not.
TEST(JournalTextTest, AnEmptyJournalIsItsHeader) {
  const Settings settings;
  for (const std::size_t workers : {0, 3}) {
    JournalText text({}, Format::Sage, settings, true, "\xEF\xBB\xBF", workers, 1);
    std::vector<std::string> got;
    EXPECT_EQ(text.drain([&](std::string_view bytes) {
      got.emplace_back(bytes);
      return 0;
    }),
              0);
    EXPECT_EQ(got, std::vector<std::string>{one_writer({}, Format::Sage, settings, true, "\xEF\xBB\xBF")});
  }
}

// The first failure is the answer: nothing after it reaches the sink, and the workers stop,
// whether the text is drained or dropped unread.
TEST(JournalTextTest, AFailingSinkStopsTheText) {
  const Settings settings;
  const auto entries = stretched_journal(240);
  const std::string want = one_writer(entries, Format::Fec, settings, false, "");
  for (const std::size_t workers : {0, 1, 3}) {
    JournalText text(entries, Format::Fec, settings, false, "", workers, 5);
    std::string got;
    std::size_t calls = 0;
    EXPECT_EQ(text.drain([&](std::string_view bytes) {
      if (++calls == 3) return EFBIG;
      got.append(bytes);
      return 0;
    }),
              EFBIG);
    EXPECT_EQ(calls, 3u);
    EXPECT_TRUE(want.starts_with(got));
    EXPECT_FALSE(got.empty());
  }
  JournalText unread(entries, Format::Sage, settings, true, "", 3, 1);
  // Dropped while a worker still counts the FEC numbers: it stops too.
  JournalText uncounted(entries, Format::Fec, settings, false, "", 3, 1);
}

}  // namespace
}  // namespace vrk::app
