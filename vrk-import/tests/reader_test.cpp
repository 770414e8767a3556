// The import file reader over CSV bytes and workbooks built here, one rule per case.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vrk/import/reader.hpp"
#include "xlsx_builder.hpp"

namespace vrk::import {
namespace {

using namespace vrk::import::testing;
using Rows = std::vector<std::vector<std::string>>;

// The table a case expects back. The defaults fit a plain semicolon CSV in UTF-8, so a case spells
// out the encoding or separator only when it differs. The separator is the reader's name for it
// and not always the character itself: a tab is expected as "tabulation", and a workbook has an
// empty one.
struct Expected {
  std::vector<std::string> headers;
  Rows rows;
  std::string encoding = "UTF-8";
  std::string separator = ";";
};

// One input and its one outcome. Which alternative the variant holds decides what is checked: an
// Expected means the read must succeed with that table, a string means it must fail with exactly
// that text.
struct Case {
  std::string rule;
  // The file name matters little to the reader: in the cases below workbook content wins over an
  // .xls name and text content over an .xlsx name. An .xls name decides only when the content is
  // no workbook, and then the file is refused.
  std::string name;
  std::string bytes;
  std::variant<Expected, std::string> expected;  // the table, or the refusal's text
  // Left out, the reader's own default caps apply, so the big inputs in the tests run against the
  // real limits. Caps lowers single fields to reach a limit with small data.
  ReadLimits limits = {};
};

// Turns the rows into plain nested vectors so that gtest can compare them and print both sides.
// Each row goes through texts(), so rows of unequal length keep their own length in the
// comparison.
Rows all_rows(const ImportFile& f) {
  Rows out;
  for (std::size_t i = 0; i < f.rows.size(); ++i) out.push_back(f.rows[i].texts());
  return out;
}

// Compares one read result with one case. The ASSERT macros return from this function only, so
// after a failure the caller goes on to its next check. A refusal has no table, which is why that
// branch ends before anything reads one.
void check(const Case& c, const vrk::base::Result<ImportFile>& got) {
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    // The streamed message is evaluated only when the assertion fails, which is when got holds a
    // table, so got->headers can be read there. The success branch below does the reverse with
    // got.error().
    ASSERT_FALSE(got.has_value()) << "read " << got->headers.size() << " headers";
    EXPECT_EQ(got.error().kind(), vrk::base::AppError::Kind::Validation);
    // The whole text is compared, so a changed wording, count or cell position in a refusal breaks
    // the case on purpose.
    EXPECT_EQ(got.error().text(), *error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().text();
  const auto& e = std::get<Expected>(c.expected);
  EXPECT_EQ(got->headers, e.headers);
  EXPECT_EQ(all_rows(*got), e.rows);
  EXPECT_EQ(got->encoding, e.encoding);
  EXPECT_EQ(got->separator, e.separator);
}

// Both ways in: over the caller's bytes, and over bytes the reader keeps.
void check(const Case& c) {
  SCOPED_TRACE(c.rule);
  check(c, read_import_file(c.name, c.bytes, c.limits));
  // This trace adds to the one above, since both last until the function ends. A failure of the
  // second read shows the rule and "kept bytes", a failure of the first shows the rule alone.
  SCOPED_TRACE("kept bytes");
  check(c, read_owned_import_file(c.name, c.bytes, c.limits));
}

// Repeats the text as it stands and adds no line break: a caller that wants CSV lines passes the
// "\n" in it. Room is reserved up front because some callers build hundreds of thousands of lines
// or about a megabyte.
std::string lines(std::size_t n, const std::string& line) {
  std::string out;
  out.reserve(n * line.size());
  for (std::size_t i = 0; i < n; ++i) out += line;
  return out;
}

Expected xlsx_table(std::vector<std::string> headers, Rows rows) {
  return {std::move(headers), std::move(rows), "XLSX", ""};
}

// Writes the FF FE mark, then each unit low byte first: U+20AC becomes AC 20. Units are copied
// without being paired up, so a surrogate goes through as two units. The mark comes with every
// call, so a caller joining a second piece to a first must cut it off with substr(2).
std::string utf16le(std::u16string_view s) {
  std::string out = "\xFF\xFE";
  for (char16_t u : s) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(ReadImportFile, CsvRules) {
  // The smallest workbook that reads as a table: one header cell and no data row. It is given an
  // .xls name below.
  const std::string wb =
      xlsx(sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>nom</t></is></c></row>)"));
  std::string be = "\xFE\xFF";
  // Going through a std::u16string and not the bare literal leaves out the literal's terminating
  // zero unit, which would otherwise end up in the file as two zero bytes.
  for (char16_t u : std::u16string(u"prix;r\u00E9f\n1;\u20AC")) {
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  // Some literals are split, as in "r\xE9" "f", because a hex escape takes in every hex digit
  // after it and \xE9f would be one escape. The lone surrogate gets an explicit length of 2, as
  // its first byte is zero and would end a C string. In the expected tables, UTF-16 input carries
  // the label "Windows-1252", and a one-column file gets "|", the last candidate. The row limit
  // ignores blank lines, and the CSV count stops at the first line too many: 250,000 lines are
  // refused as 200001.
  const std::vector<Case> cases = {
      {"xls name with workbook content is a workbook", "vieux.xls", wb, xlsx_table({"nom"}, {})},
      {"xls name in any case with other content is refused", "TARIF.XlS", "a;b\n1;2\n",
       "format .xls non pris en charge : enregistrez le fichier en .xlsx ou .csv"},
      {"xlsx name with text content is CSV", "tarif.xlsx", "a;b\n1;2\n", Expected{{"a", "b"}, {{"1", "2"}}}},
      {"empty file", "a.csv", "", "fichier vide"},
      {"only line breaks", "a.csv", "\r\n\n\r", "fichier vide"},
      {"header line only", "a.csv", "a;b\n", Expected{{"a", "b"}, {}}},
      {";;; header", "a.csv", ";;;\n1;2;3;4\n",
       "première ligne vide : les en-têtes de colonnes sont attendus en ligne 1"},
      {"blank first record", "a.csv", " \u00A0 \nx\n",
       "première ligne vide : les en-têtes de colonnes sont attendus en ligne 1"},
      {"a;b,c then 1;2,3: the later candidate wins the tie", "a.csv", "a;b,c\n1;2,3\n",
       Expected{{"a;b", "c"}, {{"1;2", "3"}}, "UTF-8", ","}},
      {"one column without a candidate", "a.csv", "nom\nabc\ndef",
       Expected{{"nom"}, {{"abc"}, {"def"}}, "UTF-8", "|"}},
      {"tab separator", "a.csv", "a\tb\n1\t2\n", Expected{{"a", "b"}, {{"1", "2"}}, "UTF-8", "tabulation"}},
      {"carriage returns alone still split records", "a.csv", "a;b\r1;2\r3;4",
       Expected{{"a", "b"}, {{"1", "2"}, {"3", "4"}}}},
      {"blank lines leave no row", "a.csv", "a;b\n1;2\n \t\n;\n\u00A0;\u2003\n\n3;4\n",
       Expected{{"a", "b"}, {{"1", "2"}, {"3", "4"}}}},
      {"rows keep their own length", "a.csv", "a;b;c\n1\n1;2;3;4\n;x\n",
       Expected{{"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}, {"", "x"}}}},
      {"fields trimmed of Unicode space", "a.csv", " a\u00A0;\u202Fb \n\" 1 \";\t2\t\n",
       Expected{{"a", "b"}, {{"1", "2"}}}},
      {"quotes: separator, doubled quote and line break inside", "a.csv",
       "a;b\n\"x;y\";\"il dit \"\"oui\"\"\"\n\"l1\nl2\";z\n",
       Expected{{"a", "b"}, {{"x;y", "il dit \"oui\""}, {"l1\nl2", "z"}}}},
      {"quote inside an unquoted field is kept", "a.csv", "a;b\n12\"5;x\n",
       Expected{{"a", "b"}, {{"12\"5", "x"}}}},
      {"text after a closing quote is appended", "a.csv", "a;b\n\"ab\"cd\"e;x\n",
       Expected{{"a", "b"}, {{"abcd\"e", "x"}}}},
      {"an unterminated quote runs to the end", "a.csv", "a;b\n1;\"x\n2;3\n",
       Expected{{"a", "b"}, {{"1", "x\n2;3"}}}},
      {"UTF-8 mark dropped", "a.csv",
       "\xEF\xBB\xBFr\xC3\xA9"
       "f;nom\n1;\xC3\xA9t\xC3\xA9\n",
       Expected{{"réf", "nom"}, {{"1", "été"}}}},
      {"UTF-8 mark with an invalid byte after it", "a.csv", "\xEF\xBB\xBFnom\nab\xFFz\n",
       Expected{{"nom"}, {{"ab\uFFFDz"}}, "UTF-8", "|"}},
      {"Windows-1252 bytes", "a.csv",
       "r\xE9"
       "f;prix\nA1;12,50 \x80\n",
       Expected{{"réf", "prix"}, {{"A1", "12,50 €"}}, "Windows-1252"}},
      {"UTF-16 little-endian after its mark", "a.csv", utf16le(u"prix;r\u00E9f\r\n1;\u20AC\U0001F600\r\n"),
       Expected{{"prix", "réf"}, {{"1", "€\U0001F600"}}, "Windows-1252"}},
      {"UTF-16 big-endian after its mark", "a.csv", be,
       Expected{{"prix", "réf"}, {{"1", "€"}}, "Windows-1252"}},
      {"UTF-16 with an odd last byte", "a.csv", utf16le(u"a;b\n1;2") + "x",
       Expected{{"a", "b"}, {{"1", "2\uFFFD"}}, "Windows-1252"}},
      {"UTF-16 with a lone surrogate", "a.csv",
       utf16le(u"a;b\n1;") + std::string("\x00\xD8", 2) + utf16le(u"z").substr(2),
       Expected{{"a", "b"}, {{"1", "\uFFFDz"}}, "Windows-1252"}},
      {"200,000 data lines are accepted", "a.csv", "n\n" + lines(200'000, "1\n") + "\n \n",
       Expected{{"n"}, Rows(200'000, {"1"}), "UTF-8", "|"}},
      {"200,001 data lines are refused", "a.csv", "n\n" + lines(250'000, "1\n"),
       "200001 lignes : 200000 au plus par fichier"},
  };
  for (const auto& c : cases) check(c);
}

// The reader goes sixteen bytes at a time through runs of plain text: a character, a quote or a
// line break is put at every place around such a step, in every encoding the reader decodes.
TEST(ReadImportFile, CsvAtEveryOffsetOfAStep) {
  // A pattern for one special sequence. From the same pad, bytes builds the whole file and cell
  // builds the text the first data cell must hold, so the two must place the pad alike.
  struct Edge {
    std::string rule;
    std::function<std::string(const std::string& pad)> bytes;
    // Only the first cell depends on the pad. The loop below adds the rest of the table, {cell,
    // "y"} and {"2", "z"}, so each file built by bytes must have that shape.
    std::function<std::string(const std::string& pad)> cell;
    std::string encoding = "UTF-8";
  };
  // Encodes in either byte order with the matching mark in front. U+00E9 gives 00 E9 when big is
  // true and E9 00 when it is false.
  auto u16 = [](std::u16string_view s, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : s) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big ? hi : lo;
      out += big ? lo : hi;
    }
    return out;
  };
  // Widens byte by byte, which is right only because the pad is plain ASCII: each 'x' becomes one
  // UTF-16 unit. In these files a pad of n characters therefore moves the edge by 2n bytes.
  auto wide = [](const std::string& pad) { return std::u16string(pad.begin(), pad.end()); };
  // The row "2;z" after each edge shows that the reader picks up again at the right byte. Without
  // a mark, one byte that is not valid UTF-8 turns the whole file to Windows-1252, even a good
  // letter before it: C3 A9 E9 is expected as "Ã©é", not as "é" and a replacement. With a UTF-8
  // mark the file stays UTF-8 and the bad byte becomes U+FFFD. The trailing space C2 A0 is
  // trimmed, so its cell is the pad alone.
  const std::vector<Edge> edges = {
      {"two-byte character", [](auto& p) { return "a;b\n" + p + "\xC3\xA9;y\n2;z\n"; },
       [](auto& p) { return p + "é"; }},
      {"three-byte character", [](auto& p) { return "a;b\n" + p + "\xE2\x82\xAC;y\n2;z\n"; },
       [](auto& p) { return p + "€"; }},
      {"four-byte character", [](auto& p) { return "a;b\n" + p + "\xF0\x9F\x98\x80;y\n2;z\n"; },
       [](auto& p) { return p + "\U0001F600"; }},
      {"marked UTF-8 with a bad byte",
       [](auto& p) {
         return "\xEF\xBB\xBF"
                "a;b\n" +
                p + "\xFF;y\n2;z\n";
       },
       [](auto& p) { return p + "\uFFFD"; }},
      {"CRLF", [](auto& p) { return "a;b\r\n" + p + ";y\r\n2;z\r\n"; }, [](auto& p) { return p; }},
      {"lone CR", [](auto& p) { return "a;b\r" + p + ";y\r2;z"; }, [](auto& p) { return p; }},
      {"separator right after the text", [](auto& p) { return "a;b\n" + p + ";y\n2;z\n"; },
       [](auto& p) { return p; }},
      {"doubled quote", [](auto& p) { return "a;b\n\"" + p + "\"\"q\";y\n2;z\n"; },
       [](auto& p) { return p + "\"q"; }},
      {"quoted line break", [](auto& p) { return "a;b\n\"" + p + "l\r\nq\";y\n2;z\n"; },
       [](auto& p) { return p + "l\r\nq"; }},
      {"trailing space", [](auto& p) { return "a;b\n" + p + "\xC2\xA0;y\n2;z\n"; },
       [](auto& p) { return p; }},
      {"Windows-1252 letter", [](auto& p) { return "a;b\n" + p + "\xE9;y\n2;z\n"; },
       [](auto& p) { return p + "é"; }, "Windows-1252"},
      {"UTF-8 letter then a byte UTF-8 cannot hold", [](auto& p) { return "a;b\n" + p + "\xC3\xA9\xE9;y\n2;z\n"; },
       [](auto& p) { return p + "Ã©é"; }, "Windows-1252"},
      {"three-byte sequence cut short", [](auto& p) { return "a;b\n" + p + "\xE2\x82;y\n2;z\n"; },
       [](auto& p) { return p + "â‚"; }, "Windows-1252"},
      {"Windows-1252 euro sign", [](auto& p) { return "a;b\n" + p + "\x80\x9F;y\n2;z\n"; },
       [](auto& p) { return p + "€Ÿ"; }, "Windows-1252"},
      {"UTF-16LE surrogate pair",
       [&](auto& p) { return u16(u"a;b\n" + wide(p) + u"\U0001F600;y\r\n2;z", false); },
       [](auto& p) { return p + "\U0001F600"; }, "Windows-1252"},
      {"UTF-16BE surrogate pair",
       [&](auto& p) { return u16(u"a;b\n" + wide(p) + u"\U0001F600;y\r\n2;z", true); },
       [](auto& p) { return p + "\U0001F600"; }, "Windows-1252"},
      {"UTF-16LE letter and CRLF",
       [&](auto& p) { return u16(u"a;b\r\n" + wide(p) + u"é;y\r\n2;z\r\n", false); },
       [](auto& p) { return p + "é"; }, "Windows-1252"},
      {"UTF-16LE lone high surrogate",
       [&](auto& p) { return u16(u"a;b\n" + wide(p) + u"\xD800;y\n2;z", false); },
       [](auto& p) { return p + "\uFFFD"; }, "Windows-1252"},
  };
  for (const auto& edge : edges) {
    // Forty-one lengths in a row pass two full steps of sixteen, so in the one-byte encodings the
    // edge lands on each place within a step at least twice, whether steps are counted from the
    // start of the file or of the field. A length of 0 puts the edge first in its field.
    for (std::size_t n = 0; n <= 40; ++n) {
      const std::string pad(n, 'x');
      // The pad length goes into the rule text, so a failure names the offset that broke and not
      // just the kind of edge.
      Case c{edge.rule + " after " + std::to_string(n) + " bytes", "a.csv", edge.bytes(pad),
             Expected{{"a", "b"}, {{edge.cell(pad), "y"}, {"2", "z"}}, edge.encoding}};
      check(c);
    }
  }
}

TEST(StripFormulaQuotes, WhatTheExportsNeutralised) {
  // Pairs of text before and after. The quote goes when a formula sign or a tab follows it, and
  // stays before a letter or digit or when it stands alone: "'+33 6" becomes "+33 6" while "'3" is
  // kept. At most one quote is taken off, so "''=x" gives "'=x".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'=1+1", "=1+1"}, {"'-20 % soldes", "-20 % soldes"},
      {"''=x", "'=x"},   {"'abc", "'abc"},
      {"'3", "'3"},      {"'+33 6", "+33 6"},
      {"'@moi", "@moi"}, {"'\tx", "\tx"},
      {"'", "'"},        {"=x", "=x"}};
  // The second header starts with a quote too, which shows that headers are stripped as well as
  // cells.
  std::string csv = "a;'=b\n";
  // Each text is put in double quotes so the tab in "'\tx" stays inside its field, and the "x"
  // column keeps every row from being blank. No row is dropped, so row i belongs to case i in the
  // loop below.
  for (const auto& [text, _] : cases) csv += "\"" + text + "\";x\n";
  auto file = read_import_file("a.csv", csv);
  ASSERT_TRUE(file.has_value());
  // A shared string stays whole for the cells that do not need the strip.
  auto wb =
      read_import_file("a.xlsx", xlsx(sheet_xml(R"(<row><c t="s"><v>0</v></c><c t="s"><v>0</v></c></row>)"
                                                R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"),
                                      shared_strings_xml({"<t>'-5</t>", "<t>'5</t>"})));
  ASSERT_TRUE(wb.has_value()) << wb.error().text();
  // The strip works in place on a file already read, so the comparisons have to come after both
  // calls.
  strip_formula_quotes(*file);
  strip_formula_quotes(*wb);
  EXPECT_EQ(file->headers, (std::vector<std::string>{"a", "=b"}));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(file->rows[i][0], cases[i].second) << cases[i].first;
  // Three cells share string 0, "'-5": both headers and the first data cell. Each must read "-5",
  // and string 1, "'5", must keep its quote, so the strip cannot go by the mere presence of a
  // quote.
  EXPECT_EQ(wb->headers, (std::vector<std::string>{"-5", "-5"}));
  EXPECT_EQ(wb->rows[0].texts(), (std::vector<std::string>{"-5", "'5"}));
}

TEST(DecodeImportText, Windows1252HighBytes) {
  std::string bytes;
  // Counts in int because 0x80 to 0x9F do not fit a signed char. On their own these bytes are not
  // valid UTF-8, so the decoder falls back to Windows-1252.
  for (int b = 0x80; b <= 0x9F; ++b) bytes += static_cast<char>(b);
  bytes += "\xA0\xE9\xFF";
  const auto decoded = decode_import_text(bytes);
  EXPECT_EQ(decoded.encoding, "Windows-1252");
  // Five bytes of the range, 81, 8D, 8F, 90 and 9D, stand for no printable character in
  // Windows-1252 and are expected as the code point of the same number. From A0 up, byte and code
  // point are equal: E9 is é and FF is ÿ.
  EXPECT_EQ(decoded.text,
            "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ"
            "\u00A0éÿ");
  // The other side of the fallback: accented text that is valid UTF-8 is recognised without a mark
  // and comes back unchanged.
  const auto plain = decode_import_text("déjà");
  EXPECT_EQ(plain.text, "déjà");
  EXPECT_EQ(plain.encoding, "UTF-8");
}

TEST(SniffSeparator, SampleRules) {
  // An uneven count does not rule a candidate out. In "a;b;c" then "1;2" the semicolon occurs
  // twice, then once, and still wins because no other candidate occurs at all.
  const std::vector<std::pair<std::string, char>> cases = {
      // The quoted ';' is not counted: ';' then scores 1001 against ','s 2.
      {"\"a;b\";1,x,y\nc;3,4,5,6\n", ';'},
      // Carriage returns alone: one sample line, where ',' occurs three times.
      {"a;b\rc,d,e,f\r", ','},
      // No line, or none with a candidate: every score is 0 and the last candidate wins.
      {"", '|'},
      {"\n  \n", '|'},
      {"abc\n", '|'},
      {"x|y\n", '|'},
      {"a;b;c\n1;2\n", ';'},
      {"a,b\n1,2\n3,4,5\n", ','},
      // Only the first 20 non-blank lines count.
      {lines(20, "a,b\n\n") + "1,2,3\n", ','},
  };
  for (const auto& [text, sep] : cases) EXPECT_EQ(sniff_separator(text), sep) << text;
}

TEST(SpreadsheetCellText, CellTable) {
  using K = SpreadsheetCell::Kind;
  // SpreadsheetCell is filled by position: kind, text, integer, number, boolean. The other entries
  // below use the same order and leave out the fields at the end that they do not need.
  auto number = [](double x) { return SpreadsheetCell{K::Number, {}, 0, x}; };
  // Numbers are written in full, without an exponent, even where they are very large or small:
  // 1e20 gets its 21 digits and -2.5e-7 becomes "-0.00000025". Minus zero loses its sign and whole
  // values lose the decimal point. Text is trimmed, while error codes and ISO dates pass through
  // as they are.
  const std::vector<std::pair<SpreadsheetCell, std::string>> cases = {
      {{}, ""},
      {{K::Text, "  Écrou\u00A0"}, "Écrou"},
      {{K::Integer, {}, -42}, "-42"},
      {number(12.0), "12"},
      {number(-0.0), "0"},
      {number(1234.5), "1234.5"},
      {number(0.1), "0.1"},
      {number(-2.5e-7), "-0.00000025"},
      {number(1e20), "100000000000000000000"},
      {number(1e15), "1000000000000000"},
      {number(999999999999999.0), "999999999999999"},
      {number(123456789012345.6), "123456789012345.6"},
      {number(45292.0), "45292"},
      {number(45292.5), "45292.5"},
      {{K::Boolean, {}, 0, 0, true}, "1"},
      {{K::Boolean, {}, 0, 0, false}, "0"},
      {{K::IsoDate, "2024-01-01T00:00:00"}, "2024-01-01T00:00:00"},
      {{K::Error, "#DIV/0!"}, "#DIV/0!"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(spreadsheet_cell_text(cell), text) << text;
}

// The text goes into the XML without escaping, so a caller must not pass a bare "<" or "&".
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A sheet of `n` rows below a header "n", each holding the number 1 in column A.
std::string numbers_sheet(std::size_t n) {
  // Neither rows nor cells carry a reference, so the reader has to number them by position: the
  // header is row 1 and the i-th number, counted from 1, is row i + 1.
  std::string rows = "<row><c t=\"inlineStr\"><is><t>n</t></is></c></row>";
  rows.reserve(n * 24);
  for (std::size_t i = 0; i < n; ++i) rows += "<row><c><v>1</v></c></row>";
  return sheet_xml(rows);
}

TEST(ReadImportFile, WorkbookRules) {
  // Each value is an index into the shared strings, counted from 0: A1 and B1 take the headers, A2
  // and B2 the one data row.
  const std::string ss_cells = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
                               R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" t="s"><v>3</v></c></row>)";
  // The second string is made of the runs "Pr" and "ix ", which join and trim to "Prix", with its
  // phonetic reading left out. In the third, _x000D_ stands for a carriage return. In the fourth,
  // _x005F_ stands for an underscore, so "_x005F_x000D_" yields the literal text "_x000D_" and is
  // not decoded again; _xD83D__xDE00_ joins into U+1F600, and the unpaired _xD800_ becomes U+FFFD.
  const std::string shared = shared_strings_xml(
      {"<t>Référence</t>",
       R"(<r><t>Pr</t></r><r><rPr><b/></rPr><t xml:space="preserve">ix </t></r><rPh sb="0" eb="1"><t>ふりがな</t></rPh>)",
       "<t>  A_x000D_1 </t>", "<t>_x005F_x000D_ et _xD83D__xDE00_ et _xD800_!</t>"});

  auto parts = workbook_parts(sheet_xml(ss_cells), shared);
  // A chart sheet first, an absolute target for the worksheet.
  auto chart_first = parts;
  // Parts are edited by index: 2 is the workbook and 3 its relationships, so both numbers depend
  // on the order workbook_parts returns. The chart sheet is listed first on purpose, as a reader
  // that took the first entry would pick it.
  chart_first[2].content = "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rels_ns +
                           "\"><sheets><sheet name=\"Graphique\" sheetId=\"2\" r:id=\"rId3\"/>"
                           "<sheet name=\"Feuil1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The ids in the sheet list follow the order here: rId1 is the worksheet and rId3 the chart
  // sheet. One target is absolute, and "../xl/./sharedStrings.xml", taken from the xl folder,
  // comes back to xl/sharedStrings.xml.
  chart_first[3].content = relationships({{"worksheet", "/xl/worksheets/sheet1.xml"},
                                          {"sharedStrings", "../xl/./sharedStrings.xml"},
                                          {"chartsheet", "chartsheets/sheet1.xml"}});
  // The target is still the real worksheet and only the relationship type says chart sheet, so the
  // type decides and not the path.
  auto only_chart = parts;
  only_chart[3].content = relationships({{"chartsheet", "worksheets/sheet1.xml"}});
  // The worksheet part stays in the archive, but the workbook lists no sheet, so it must not be
  // found by its path.
  auto no_sheet = parts;
  no_sheet[2].content = "<workbook xmlns=\"" + main_ns + "\"><sheets/></workbook>";

  // Elements are known by namespace and not by spelling, so the prefix "x:" must change nothing.
  // The second row has one cell in a table two columns wide, and the missing one is expected as
  // empty text.
  const std::string prefixed =
      "<x:worksheet xmlns:x=\"" + main_ns +
      "\"><x:sheetData><x:row><x:c t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c>" +
      "<x:c><x:v>2</x:v></x:c></x:row><x:row><x:c><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>";

  // Workbook rows are filled to the width of the used area, unlike CSV rows. Cells that hold only
  // a style or a blank do not stretch it: with Z3 and A2 ignored, the area runs from column C to
  // E. A cell without a reference is reported under its implied place, A1. The row refusal gives
  // the sheet's real count, 200005, where CSV stops at the first row too many. In the truncated
  // XML case, column 93 shifts with any text before the cut.
  const std::vector<Case> cases = {
      {"shared strings: rich runs, phonetic runs left out, escapes undone", "a.xlsx", zip_bytes(parts),
       xlsx_table({"Référence", "Prix"}, {{"A\r1", "_x000D_ et \U0001F600 et \uFFFD!"}})},
      {"chart sheet skipped, absolute and dotted targets", "a.xlsx", zip_bytes(chart_first),
       xlsx_table({"Référence", "Prix"}, {{"A\r1", "_x000D_ et \U0001F600 et \uFFFD!"}})},
      {"no worksheet, only a chart sheet", "a.xlsx", zip_bytes(only_chart), "classeur sans feuille"},
      {"no sheet", "a.xlsx", zip_bytes(no_sheet), "classeur sans feuille"},
      {"a ZIP that is no workbook", "a.xlsx", zip_bytes({{"notes.txt", "bonjour"}}),
       "classeur illisible : aucun classeur dans l'archive"},
      {"a damaged ZIP", "a.xlsx", std::string("PK\x03\x04", 4) + "pas une archive",
       "classeur illisible : archive ZIP endommagée"},
      {"prefixed names, cells and rows without r", "a.xlsx", xlsx(prefixed),
       xlsx_table({"a", "2"}, {{"3", ""}})},
      {"the cell table", "a.xlsx",
       xlsx(sheet_xml(
           "<row>" + inline_cell("A1", "entier") + inline_cell("B1", "décimal") + inline_cell("C1", "date") +
           inline_cell("D1", "midi") + inline_cell("E1", "vrai") + inline_cell("F1", "faux") +
           inline_cell("G1", "erreur") + inline_cell("H1", "formule") + inline_cell("I1", "iso") +
           inline_cell("J1", "grand") +
           "</row>"
           R"(<row><c r="A2"><v>12.0</v></c><c r="B2"><v>1234.5</v></c><c r="C2" s="3"><v>45292</v></c>)"
           R"(<c r="D2" s="3"><v>45292.5</v></c><c r="E2" t="b"><v>1</v></c><c r="F2" t="b"><v>0</v></c>)"
           R"(<c r="G2" t="e"><v>#DIV/0!</v></c><c r="H2" t="str"><f>A2*2</f><v>24</v></c>)"
           R"(<c r="I2" t="d"><v>2024-01-01T12:00:00</v></c><c r="J2"><v>1E20</v></c></row>)")),
       xlsx_table({"entier", "décimal", "date", "midi", "vrai", "faux", "erreur", "formule", "iso", "grand"},
                  {{"12", "1234.5", "45292", "45292.5", "1", "0", "#DIV/0!", "24", "2024-01-01T12:00:00",
                    "100000000000000000000"}})},
      {"number texts: as written where they read back so, else their shortest form", "a.xlsx",
       xlsx(sheet_xml([] {
         // Written forms that are not the shortest for their number: "007" reads as 7, "-.5" as
         // "-0.5", and "0.1234567890123456789" has more digits than a double holds, so
         // "0.12345678901234568" is what remains. The expected row lists its texts in this same
         // order.
         const std::vector<std::string> values = {"-0",
                                                  "007",
                                                  "0.50",
                                                  "-0.25",
                                                  "+3",
                                                  "123456789012345",
                                                  "1234567890123456",
                                                  "0.1234567890123456789",
                                                  "-9.999999999999990",
                                                  "-.5"};
         std::string head = "<row>", row = "<row>";
         for (std::size_t i = 0; i < values.size(); ++i) {
           // One letter per column, so this list can hold at most 26 values.
           const std::string column(1, static_cast<char>('A' + i));
           head += inline_cell(column + "1", "n" + std::to_string(i));
           row += "<c r=\"" + column + "2\"><v>" + values[i] + "</v></c>";
         }
         return head + "</row>" + row + "</row>";
       }())),
       xlsx_table({"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"},
                  {{"0", "7", "0.5", "-0.25", "3", "123456789012345", "1234567890123456",
                    "0.12345678901234568", "-9.99999999999999", "-0.5"}})},
      {"used area: leading empty rows and columns outside, empty rows dropped, rows full width", "a.xlsx",
       xlsx(sheet_xml(R"(<row r="2"><c r="A2" s="1"/><c r="B2" t="inlineStr"><is><t> </t></is></c></row>)"
                      R"(<row r="3">)" +
                      inline_cell("C3", "ref") + inline_cell("D3", "nom") +
                      R"(<c r="Z3" s="2"/></row><row r="4"><c r="C4" s="1"/></row><row r="5">)" +
                      inline_cell("E5", "x") + R"(</row><row r="7"><c r="C7"><v>7</v></c></row>)")),
       xlsx_table({"ref", "nom", ""}, {{"", "", "x"}, {"7", "", ""}})},
      {"a declared dimension widens nothing", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "a") + inline_cell("B1", "b") +
                          "</row><row><c><v>1</v></c><c><v>2</v></c></row>",
                      R"(<dimension ref="A1:XFD1048576"/>)")),
       xlsx_table({"a", "b"}, {{"1", "2"}})},
      {"200,005 rows refused with the sheet's real count", "a.xlsx", xlsx(numbers_sheet(200'005)),
       "200005 lignes : 200000 au plus par fichier"},
      {"200,000 rows accepted", "a.xlsx", xlsx(numbers_sheet(200'000)),
       xlsx_table({"n"}, Rows(200'000, {"1"}))},
      {"a shared string that is not there", "a.xlsx",
       xlsx(sheet_xml(R"(<row><c t="s"><v>4</v></c></row>)"), shared),
       "feuille illisible : texte partagé absent en A1"},
      {"a number that is none", "a.xlsx", xlsx(sheet_xml(R"(<row><c r="B3"><v>12,5</v></c></row>)")),
       "feuille illisible : nombre invalide en B3"},
      {"XML cut short", "a.xlsx", xlsx("<worksheet xmlns=\"" + main_ns + "\"><sheetData><row>"),
       "feuille illisible : XML invalide (ligne 1, colonne 93)"},
  };
  for (const auto& c : cases) check(c);
}

// What a file could make the reader hold or do: every cap, lowered, refuses with its text.
TEST(ReadImportFile, Caps) {
  const std::string doctype = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa">]>)";
  auto dtd_workbook = workbook_parts(sheet_xml("<row>" + inline_cell("A1", "a") + "</row>"));
  dtd_workbook[2].content = doctype + dtd_workbook[2].content;
  // Each row takes 75 bytes, so 200 of them make 15,000, well past a cap of 4,000. Repeated text
  // packs down to little, which is the point: the cap counts the inflated size.
  const std::string big_rows = lines(200, "<row>" + inline_cell("A1", "texte de remplissage") + "</row>");
  // Fifty strings of ten letters make 500 bytes of text, so the caps of 49 strings and of 499
  // bytes below are each one short.
  std::vector<std::string> many_strings(50, "<t>abcdefghij</t>");
  const std::string ss_sheet = sheet_xml(R"(<row><c t="s"><v>0</v></c></row>)");

  // Starts from fresh default limits and changes only what the setter touches, so a case cannot be
  // refused because of a cap lowered for another.
  auto lowered = [](auto set) {
    ReadLimits l;
    set(l);
    return l;
  };
  // The refusal still says "1 Go" with this cap at 4,000 bytes: that text does not follow the
  // limit, unlike the row and cell counts in other refusals.
  const ReadLimits small_parts = lowered([](ReadLimits& l) { l.max_part_bytes = 4000; });
  const ReadLimits one_mib_of_text = lowered([](ReadLimits& l) { l.max_text_bytes = 1 << 20; });
  // Rows of one cell of 512 bytes: after a header of as much, the 2,049th row passes one mebibyte.
  auto rows_of_512 = [](std::size_t n) {
    // Row 2,048, the header included, brings the text to exactly 1,048,576 bytes. That much is
    // allowed, so the refusal names row 2,049.
    return lines(n, "<row><c t=\"inlineStr\"><is><t>" + std::string(512, 'z') + "</t></is></c></row>");
  };
  const std::string mib_rows = rows_of_512(3000);
  // The header alone takes 1,000 times 600, or 600,000 bytes. The 448,576 left hold 876 rows of
  // 512, and the 877th data row is sheet row 878, the one named in the refusal.
  std::string wide_header = "<row>";
  for (int c = 0; c < 1000; ++c)
    wide_header += "<c t=\"inlineStr\"><is><t>" + std::string(600, 'h') + "</t></is></c>";
  wide_header += "</row>";

  // Shared text counts once, where it is stored: 600,000 bytes plus "ref" leave room for 876 rows,
  // so the 877th, on row 879, is refused, and the cell in row 2 that uses the string adds nothing.
  // The cell cap allows exactly 4 MiB and adds up runs, as two of 3 MiB are too much together. CSV
  // cells include the headers and blank records: 2 + 398 × 2 + 2 is exactly 800. A cell count past
  // the cap stops at the first one over, so 5,001 fields are reported as 1001 cells.
  const std::vector<Case> cases = {
      {"a sheet inflating past the cap", "a.xlsx", xlsx(sheet_xml(big_rows)),
       "feuille illisible : plus de 1 Go une fois décompressée", small_parts},
      {"shared strings inflating past the cap", "a.xlsx",
       xlsx(ss_sheet, shared_strings_xml(std::vector<std::string>(400, "<t>abcdefghij</t>"))),
       "classeur illisible : plus de 1 Go une fois décompressé", small_parts},
      {"a DOCTYPE in the workbook", "a.xlsx", zip_bytes(dtd_workbook), "classeur illisible : DTD refusée"},
      {"a DOCTYPE in the sheet", "a.xlsx",
       xlsx(doctype + "<worksheet xmlns=\"" + main_ns +
            "\"><sheetData><row><c t=\"inlineStr\"><is><t>&a;</t></is></c></row></sheetData></worksheet>"),
       "feuille illisible : DTD refusée"},
      {"too many shared strings", "a.xlsx", xlsx(ss_sheet, shared_strings_xml(many_strings)),
       "classeur illisible : trop de textes partagés",
       lowered([](ReadLimits& l) { l.max_shared_strings = 49; })},
      {"exactly as many shared strings as allowed", "a.xlsx",
       xlsx(ss_sheet, shared_strings_xml(many_strings)), xlsx_table({"abcdefghij"}, {}),
       lowered([](ReadLimits& l) { l.max_shared_strings = 50; })},
      {"too much shared text", "a.xlsx", xlsx(ss_sheet, shared_strings_xml(many_strings)),
       "classeur illisible : trop de textes partagés",
       lowered([](ReadLimits& l) { l.max_text_bytes = 499; })},
      {"too much cell text", "a.xlsx", xlsx(sheet_xml(mib_rows)),
       "ligne 2049 colonne A : plus de 1 Mo de texte en tout", one_mib_of_text},
      {"the headers' text counts", "a.xlsx", xlsx(sheet_xml(wide_header + rows_of_512(1000))),
       "ligne 878 colonne A : plus de 1 Mo de texte en tout", one_mib_of_text},
      {"shared strings and sheet text count together", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "ref") + R"(</row><row><c t="s"><v>0</v></c></row>)" +
                      rows_of_512(1000)),
            shared_strings_xml({"<t>" + std::string(600'000, 's') + "</t>"})),
       "ligne 879 colonne A : plus de 1 Mo de texte en tout", one_mib_of_text},
      // Refused while it streams in: the faulty cell after it is never reached.
      {"an inline text past the cell cap", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "ref") + "</row><row r=\"7\">" +
                      inline_cell("C7", std::string(5 << 20, 'x')) +
                      R"(</row><row><c><v>1,5</v></c></row>)")),
       "ligne 7 colonne C : cellule de plus de 4 Mo"},
      {"an inline text of runs past the cell cap", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "ref") +
                      "</row><row><c r=\"AB2\" t=\"inlineStr\"><is><r><t>" + std::string(3 << 20, 'x') +
                      "</t></r><r><t>" + std::string(3 << 20, 'y') + "</t></r></is></c></row>")),
       "ligne 2 colonne AB : cellule de plus de 4 Mo"},
      {"a header cell past the cell cap", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("B1", std::string((4 << 20) + 1, 'x')) + "</row>")),
       "ligne 1 colonne B : cellule de plus de 4 Mo"},
      {"a value past the cell cap", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "n") + "</row><row><c r=\"A2\" t=\"str\"><v>" +
                      std::string(5 << 20, '7') + "</v></c></row>")),
       "ligne 2 colonne A : cellule de plus de 4 Mo"},
      {"a shared string past the cell cap, where a cell uses it", "a.xlsx",
       xlsx(sheet_xml(
                R"(<row><c r="A1" t="s"><v>0</v></c></row><row r="3"><c r="D3" t="s"><v>1</v></c></row>)"),
            shared_strings_xml({"<t>ref</t>", "<t>" + std::string(5 << 20, 'x') + "</t>"})),
       "ligne 3 colonne D : cellule de plus de 4 Mo"},
      {"a shared string past the cell cap that no cell uses", "a.xlsx",
       xlsx(sheet_xml(R"(<row><c t="s"><v>0</v></c></row><row><c t="s"><v>2</v></c></row>)"),
            shared_strings_xml({"<t>ref</t>", "<t>" + std::string(5 << 20, 'x') + "</t>", "<t>A-1</t>"})),
       xlsx_table({"ref"}, {{"A-1"}})},
      {"a cell of exactly the cap", "a.xlsx",
       xlsx(sheet_xml("<row>" + inline_cell("A1", "ref") + "</row><row>" +
                      inline_cell("A2", std::string(4 << 20, 'x')) + "</row>")),
       xlsx_table({"ref"}, {{std::string(4 << 20, 'x')}})},
      {"a CSV cell past the cap", "a.csv",
       "ref;nom\n\nA-1;x\r\n\"A;2\";\"" + std::string(4 << 20, 'y') + "\nz\"\n",
       "ligne 4 colonne 2 : cellule de plus de 4 Mo"},
      {"a CSV header past the cap", "a.csv", "ref;" + std::string((4 << 20) + 1, 'n') + "\n",
       "ligne 1 colonne 2 : cellule de plus de 4 Mo"},
      {"CSV text past the cap", "a.csv", "ref\n" + lines(1100, std::string(1000, 'c') + "\n"),
       "ligne 1050 colonne 1 : plus de 1 Mo de texte en tout", one_mib_of_text},
      {"a column past XFD", "a.xlsx", xlsx(sheet_xml(R"(<row><c r="AAAAAAAAAAAA1"><v>1</v></c></row>)")),
       "feuille illisible : référence de cellule hors limites"},
      {"a row past 1,048,576 in a cell reference", "a.xlsx",
       xlsx(sheet_xml(R"(<row><c r="A1048577"><v>1</v></c></row>)")),
       "feuille illisible : référence de cellule hors limites"},
      {"a row past 1,048,576", "a.xlsx", xlsx(sheet_xml(R"(<row r="1048577"><c><v>1</v></c></row>)")),
       "feuille illisible : référence de cellule hors limites"},
      {"an implied column past XFD", "a.xlsx",
       xlsx(sheet_xml(R"(<row><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)")),
       "feuille illisible : référence de cellule hors limites"},
      {"a CSV line of separators", "a.csv", "a;b\n" + std::string(5000, ';') + "\n",
       "1001 cellules : 1000 au plus par fichier", lowered([](ReadLimits& l) { l.max_cells = 1000; })},
      {"CSV fields of blank records count", "a.csv", "a;b\n" + lines(400, ";\n") + "1;2\n",
       "801 cellules : 800 au plus par fichier", lowered([](ReadLimits& l) { l.max_cells = 800; })},
      {"CSV cells exactly at the cap", "a.csv", "a;b\n" + lines(398, ";\n") + "1;2\n",
       Expected{{"a", "b"}, {{"1", "2"}}}, lowered([](ReadLimits& l) { l.max_cells = 800; })},
      {"workbook value cells past the cap", "a.xlsx", xlsx(numbers_sheet(100)),
       "101 cellules : 100 au plus par fichier", lowered([](ReadLimits& l) { l.max_cells = 100; })},
      {"the row limit is checked before the cell cap", "a.xlsx", xlsx(numbers_sheet(100)),
       "100 lignes : 50 au plus par fichier", lowered([](ReadLimits& l) {
         // Both caps are passed here, 101 cells against 20 and 100 data rows against 50, so the
         // text shows which check comes first.
         l.max_cells = 20;
         l.max_rows = 50;
       })},
  };
  for (const auto& c : cases) check(c);
}

TEST(ReadImportFile, DeclaredFullSheetWithTenValues) {
  // Two headers and four rows of two values, ten in all, in a sheet whose dimension claims 16,384
  // columns by 1,048,576 rows.
  std::string rows = "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("B1", "b") + "</row>";
  for (int r = 2; r <= 5; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * 10) +
            "</v></c></row>";
  const auto got = read_import_file("a.xlsx", xlsx(sheet_xml(rows, R"(<dimension ref="A1:XFD1048576"/>)")));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->headers, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(got->rows.size(), 4u);
  // Index 3 is sheet row 5, as the data starts on row 2. The loop put r in column A and r × 10 in
  // column B.
  EXPECT_EQ(got->rows[3].texts(), (std::vector<std::string>{"5", "50"}));
  // The declared area would be some 17 billion cells. A bound this small holds only if memory
  // follows the values present and not the dimension.
  EXPECT_LT(got->rows.held_bytes(), 4096u);
}

TEST(ReadImportFile, OneValueInColumnXfdCostsOneCell) {
  // XFD is the last column a sheet can have, number 16,384 or index 16,383. One value there widens
  // the used area, and so the headers and each row, to the full width.
  std::string rows =
      "<row>" + inline_cell("A1", "ref") + "</row><row>" + inline_cell("XFD2", "loin") + "</row>";
  // Rows 3 to 100,001 make 99,999 rows, and the "loin" row brings the data to 100,000. Each holds
  // its own sheet row number, so the row at index i must read i + 2.
  for (int r = 3; r <= 100'001; ++r) rows += "<row><c><v>" + std::to_string(r) + "</v></c></row>";
  const auto got = read_import_file("a.xlsx", xlsx(sheet_xml(rows)));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->headers.size(), 16384u);
  EXPECT_EQ(got->headers[0], "ref");
  ASSERT_EQ(got->rows.size(), 100'000u);
  EXPECT_EQ(got->rows[0][16383], "loin");
  EXPECT_EQ(got->rows[0][0], "");
  // The second, the middle and the last row stand for the rest. Each reports the full width
  // although it stores one value, and a column it has no value for reads as empty text.
  for (std::size_t i : {std::size_t{1}, std::size_t{50'000}, std::size_t{99'999}}) {
    EXPECT_EQ(got->rows[i].size(), 16384u);
    EXPECT_EQ(got->rows[i][0], std::to_string(i + 2));
    EXPECT_EQ(got->rows[i][16383], "");
  }
  // About what the 100,001 values take, nowhere near 100,000 rows of 16,384 cells.
  EXPECT_LT(got->rows.held_bytes(), std::size_t{100'000} * 64);
}

// Each data row keeps the number the spreadsheet shows it under, blank and left-out rows
// counted; a formula saved without its value reads as empty and is counted.
TEST(ReadImportFile, RowLinesAndFormulasWithoutValues) {
  // Like Case, with the line number of each row and the count of formulas without a value added.
  // These inputs must be accepted, so there is no refusal to hold.
  struct LineCase {
    std::string rule, name, bytes;
    Rows rows;
    // One number per kept row, counted from 1 and with the header's line and dropped lines
    // included. Gaps are therefore normal: {3, 6} means two rows.
    std::vector<std::uint64_t> lines;
    std::size_t valueless = 0;
  };
  const std::string header = "<row r=\"1\">" + inline_cell("A1", "ref") + inline_cell("B1", "prix") + "</row>";
  // A line break inside quotes does not advance the number: "B;2" stands on the fourth line of its
  // file but is row 3. In the last case B2, B3 and B4 have no value, the empty one in B2 counting
  // as none, while the empty text result in B5 is a value; that makes 3. Row 4 holds nothing but
  // such a formula and is still kept as an empty row, unlike the row with just a styled cell,
  // which is dropped.
  const std::vector<LineCase> cases = {
      {"CSV: blank lines, a blank record and CRLF ends counted", "a.csv",
       "ref;prix\r\n\r\nA;1\r\n;\r\n\nB;2\r\n", {{"A", "1"}, {"B", "2"}}, {3, 6}},
      {"CSV: a quoted field over two lines is one row", "a.csv", "ref;prix\n\"A\nbis\";1\nB;2\n",
       {{"A\nbis", "1"}, {"B", "2"}}, {2, 3}},
      {"CSV: blank lines before the headers", "a.csv", "\n\nref;prix\nA;1\n", {{"A", "1"}}, {4}},
      {"XLSX: the sheet's row numbers, empty rows left out", "a.xlsx",
       xlsx(sheet_xml(header + "<row r=\"2\"><c r=\"A2\" s=\"1\"/></row><row r=\"4\">" + inline_cell("A4", "A") +
                      "</row><row>" + inline_cell("A5", "B") + "</row><row r=\"9\"><c r=\"B9\"><v>3</v></c></row>")),
       {{"A", ""}, {"B", ""}, {"", "3"}}, {4, 5, 9}},
      {"XLSX: headers below empty rows", "a.xlsx",
       xlsx(sheet_xml("<row r=\"3\">" + inline_cell("A3", "ref") + "</row><row r=\"5\">" + inline_cell("A5", "A") +
                      "</row>")),
       {{"A"}}, {5}},
      {"XLSX: formulas without values, with an empty value, an empty text result and a stored value", "a.xlsx",
       xlsx(sheet_xml(header + "<row r=\"2\">" + inline_cell("A2", "A") + "<c r=\"B2\"><f>C2*1.2</f><v></v></c></row>" +
                      "<row r=\"3\">" + inline_cell("A3", "B") + "<c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>" +
                      "<row r=\"4\"><c r=\"B4\"><f>C4</f></c></row>" + "<row r=\"5\">" + inline_cell("A5", "C") +
                      "<c r=\"B5\" t=\"str\"><f>\"\"</f><v></v></c></row>" + "<row r=\"6\">" +
                      inline_cell("A6", "D") + "<c r=\"B6\"><f>C6</f><v>4.5</v></c></row>")),
       {{"A", ""}, {"B", ""}, {"", ""}, {"C", ""}, {"D", "4.5"}}, {2, 3, 4, 5, 6}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto got = read_import_file(c.name, c.bytes);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(all_rows(*got), c.rows);
    std::vector<std::uint64_t> lines;
    for (std::size_t i = 0; i < got->rows.size(); ++i) {
      lines.push_back(got->rows.line(i));
      // index_of_line must undo line() for each row, also across the gaps that dropped rows leave.
      EXPECT_EQ(got->rows.index_of_line(got->rows.line(i)), i);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(got->rows.index_of_line(1), std::nullopt);
    EXPECT_EQ(got->rows.valueless_formulas(), c.valueless);
    // The predicate limits the question to chosen columns, here index 1, where these cases put
    // their formulas. Each row has at most one of them, so the number of rows found must equal the
    // file's total.
    std::vector<std::size_t> formula_rows;
    for (std::size_t i = 0; i < got->rows.size(); ++i)
      if (got->rows[i].any_valueless_formula([](std::size_t column) { return column == 1; }))
        formula_rows.push_back(i);
    EXPECT_EQ(formula_rows.size(), c.valueless);
  }
}

}  // namespace
}  // namespace vrk::import
