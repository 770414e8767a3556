// A large sheet read in stretches on several threads against the same sheet read serially:
// every sheet here is cut into many stretches, and both readings must give the same table or
// the same refusal.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../src/reader_internal.hpp"
#include "xlsx_builder.hpp"

namespace vrk::import {
namespace {
namespace stretches {

using namespace vrk::import::testing;

// The path is asserted as well as the result: without it a reading that fell back to the serial
// one would agree with it trivially.
enum class Path { Stretches, LongRow, Serial };  // LongRow: stretches, a row read on its own

// The members after `path` have defaults, so a plain case gives three values and a refusal or a
// lowered limit is added at the end.
struct Case {
  std::string rule;
  std::string bytes;
  Path path;                 // how the parallel reading got its answer
  std::string outcome = "";  // the refusal both give, "" for a table
  ReadLimits limits = {};
  bool ns_parsers = false;  // the stretches' parsers resolved the namespaces themselves
};

// The table as one text, each row with its line, or the refusal.
std::string shown(const vrk::base::Result<ImportFile>& f) {
  if (!f) return "refusé : " + f.error().text();
  std::string out = f->encoding + "|" + std::to_string(f->rows.valueless_formulas()) + "|";
  for (const auto& h : f->headers) out += h + ";";
  for (std::size_t i = 0; i < f->rows.size(); ++i) {
    out += "\n" + std::to_string(f->rows.line(i)) + ":";
    for (const auto& t : f->rows[i].texts()) out += t + ";";
  }
  return out;
}

// An empty `ref` leaves out the r attribute, and the cell's column then follows from its place in
// the row. `text` is pasted in unescaped, which lets the cases pass references, raw bytes and
// broken markup.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c" + (ref.empty() ? "" : " r=\"" + ref + "\"") + " t=\"inlineStr\"><is><t>" + text +
         "</t></is></c>";
}

// `n` rows from row 2, of a number cell and an inline cell, with or without r.
std::string rows_from_2(int n, bool named) {
  // With n = 150 the rows are 2 to 151. Named rows carry their numbers wherever they are put;
  // implied ones only land on the lines their texts tell if the row before them is row 1.
  std::string out;
  for (int i = 2; i < n + 2; ++i) {
    const std::string r = std::to_string(i);
    out += named ? "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c>" +
                       inline_cell("B" + r, "t" + r)
                 : "<row><c><v>" + r + "</v></c>" + inline_cell("", "t" + r);
    out += "</row>";
  }
  return out;
}

// Has no r, so it is row 1 when it comes first in the sheet.
const std::string header = "<row>" + inline_cell("", "ref") + inline_cell("", "nom") + "</row>";

// Reads the bytes serially for the reference answer, then with 2 and 4 threads, and compares the
// texts. `how` also carries back what the reading did, so each run needs a fresh one.
void check(const Case& c) {
  SCOPED_TRACE(c.rule);
  detail::SheetStretches serial;
  // The largest 64-bit value, a minimum that no sheet here reaches, keeps this reading serial.
  serial.min_sheet_bytes = ~std::uint64_t{0};
  const std::string want = shown(read_xlsx(c.bytes, c.limits, serial));
  if (!c.outcome.empty()) {
    EXPECT_EQ(want, "refusé : " + c.outcome);
  }
  for (std::size_t threads : {2, 4}) {
    SCOPED_TRACE(threads);
    detail::SheetStretches how;
    // Tiny sizes make small sheets go through many cuts: 150 implied rows take 10138 bytes, about
    // 17 times stretch_bytes. As 97 does not divide 600, chunk ends and multiples of the stretch
    // size drift apart.
    how.min_sheet_bytes = 0;
    how.stretch_bytes = 600;
    how.chunk_bytes = 97;
    how.threads = threads;
    EXPECT_EQ(shown(read_xlsx(c.bytes, c.limits, how)), want);
    if (c.path != Path::Serial) {
      // More than three merged stretches prove that the sheet was really cut and joined again.
      EXPECT_GT(how.merged, 3u);
      EXPECT_FALSE(how.serial_again);
      // An equality of two conditions: the tail must pass 2000 for LongRow and must not for
      // Stretches.
      EXPECT_EQ(how.serial_tail > 2000, c.path == Path::LongRow);
      EXPECT_EQ(how.plain_names, !c.ns_parsers);
    } else {
      EXPECT_TRUE(how.serial_again);
    }
  }
}

// Starts from the default limits, so a case changes only the one it is about. The parameter is a
// plain function pointer, hence the lambdas given here capture nothing.
ReadLimits lowered(void (*set)(ReadLimits&)) {
  ReadLimits l;
  set(l);
  return l;
}

TEST(SheetStretches, SameAsSerial) {
  const std::string shared =
      shared_strings_xml({"<t>Référence</t>", "<t>  A_x000D_1 </t>", "<t> </t>",
                          R"(<r><t>Pr</t></r><r><t xml:space="preserve">ix </t></r>)"});
  // The header takes strings 0 and 3, the latter made of two runs that join to "Prix ". The rows
  // below cycle through 0, 1 and 2, so every third one points at the string that is only a space.
  std::string shared_rows = "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>3</v></c></row>";
  for (int i = 0; i < 120; ++i)
    shared_rows += "<row><c t=\"s\"><v>" + std::to_string(i % 3) + "</v></c><c><v>" + std::to_string(i) +
                   ".50</v></c>" + inline_cell("", " x_x0041_ ") + "</row>";
  // Rows of empty cells first: the header comes late, after cuts.
  std::string late_header;
  for (int i = 0; i < 30; ++i)
    late_header += "<row><c s=\"1\"/><c t=\"inlineStr\"><is><t> </t></is></c></row>";
  late_header += "<row>" + inline_cell("", "ref") + "</row>" + rows_from_2(100, false);
  // Named and implied rows mixed, gaps, cells out of order and named twice.
  std::string mixed = header;
  // Every seventh row is named 10 * i + 5 and the others follow it: i = 0 to 6 gives rows 5 to 11,
  // then i = 7 jumps to 75. Rows with i a multiple of 5 are empty. The cells name rows of their
  // own: at i = 1 the row is 6 but its cells say C15, then A1 twice.
  for (int i = 0; i < 100; ++i) {
    if (i % 7 == 0)
      mixed += "<row r=\"" + std::to_string(10 * i + 5) + "\">";
    else
      mixed += "<row>";
    mixed += i % 5 == 0 ? "</row>"
                        : "<c r=\"C" + std::to_string(10 * i + 5) + "\"><v>" + std::to_string(i) +
                              "</v></c><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>";
  }
  // Implied rows running past the last row in a late stretch.
  const std::string past_last = header + "<row r=\"1048000\"><c><v>1</v></c></row>" + rows_from_2(600, false);
  // The 80 named rows end at 81, so the implied row after them is 82, which is why the refusal
  // names A82.
  const std::string bad_number =
      header + rows_from_2(80, true) + "<row><c><v>1,5</v></c></row>" + rows_from_2(5, false);
  // The sheet is a single line of text, so the expected column is a byte offset. 7472 bytes come
  // before this row, 12 more reach its wrong </c>, and the error is reported after the "</", at
  // 7486. Any change to sheet_xml, header or rows_from_2 moves it.
  const std::string bad_xml =
      header + rows_from_2(80, true) + "<row><c><v>1</c></row>" + rows_from_2(5, false);
  // Here and in the next two texts a </row> stands where it ends no row: in a comment, in CDATA
  // and in a processing instruction. A cut placed there by looking at the bytes alone would split
  // the sheet wrongly, so these must end in the serial reading.
  const std::string commented =
      header + rows_from_2(40, true) + "<!-- </row><row> -->" + rows_from_2(40, true);
  const std::string cdata = header + rows_from_2(40, true) +
                            "<row><c t=\"str\"><v><![CDATA[</row>]]></v></c></row>" + rows_from_2(40, true);
  const std::string pi = header + rows_from_2(40, true) + "<?x </row>?>" + rows_from_2(40, true);
  // The outer row closes only after 40 further rows, so the XML is well formed while a </row> no
  // longer means that the reading is back between rows.
  const std::string nested = header + rows_from_2(40, true) +
                             "<row><c><v>1</v></c><row><c><v>2</v></c></row>" + rows_from_2(40, true) +
                             "</row>";
  // Every start and end tag of `tags` given the x: prefix.
  auto prefix_tags = [](std::string& text, std::initializer_list<std::string> tags) {
    for (const std::string& tag : tags)
      for (const std::string& from : {"<" + tag + ">", "<" + tag + " ", "</" + tag + ">"}) {
        // Keeps the "<" or "</" and the closing character around the new name: "</c>" becomes
        // "</x:c>". Matching that last character keeps the tag c from hitting longer names that
        // begin with c.
        const std::string to = from.substr(0, from.size() - tag.size() - 1) + "x:" + tag + from.back();
        for (std::string::size_type k = 0; (k = text.find(from, k)) != std::string::npos; k += to.size())
          text.replace(k, from.size(), to);
      }
  };
  std::string prefixed = rows_from_2(60, true);
  prefix_tags(prefixed, {"row", "c", "v", "is", "t"});
  prefixed = "<x:worksheet xmlns:x=\"" + main_ns + "\"><x:sheetData><x:row>" + inline_cell("", "ref") +
             "</x:row>" + prefixed + "</x:sheetData></x:worksheet>";
  // Second pass for the header cell, which was added after the first one. Tags already prefixed
  // start with "<x:" and are not matched again.
  prefix_tags(prefixed, {"c", "is", "t"});
  std::string wide_row = "<row>";
  // 200 cells make a row of 3301 bytes, against the 150 that are a quarter of stretch_bytes.
  for (int c = 0; c < 200; ++c) wide_row += "<c><v>" + std::to_string(c) + "</v></c>";
  wide_row += "</row>";
  // Brings its own XML declaration, so its case below cuts the first 55 characters off the sheet:
  // exactly the declaration that sheet_xml writes. The two must change together.
  const std::string doctype = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa">]>)";
  std::string after_data = sheet_xml(header + rows_from_2(60, false));
  after_data.insert(after_data.rfind("</worksheet>"), "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>");
  // The serial reading takes the rows of a second <sheetData> too.
  std::string second_data = sheet_xml(header + rows_from_2(60, false));
  second_data.insert(second_data.rfind("</worksheet>"),
                     "<x/><sheetData>" + rows_from_2(3, true) + "</sheetData>");

  // Namespaces: the sheet's root declares x and z for the main namespace, o for another one.
  auto root_ns = [](std::string sheet) {
    // Works only on text from sheet_xml, whose root starts this way. With x and z bound to one
    // namespace, x:a and z:a are the same attribute twice, while x:a and o:a are two different
    // ones. The declarations add 152 bytes to the root, which the expected columns below include.
    const std::string root = "<worksheet xmlns=\"" + main_ns + "\"";
    sheet.insert(sheet.find(root) + root.size(),
                 " xmlns:x=\"" + main_ns + "\" xmlns:z=\"" + main_ns + "\" xmlns:o=\"urn:o\"");
    return xlsx(sheet);
  };
  // Odd rows are named and use x: on the cell and its value, with o: attributes to pass over. Even
  // rows are implied, and their second cell puts 9 and 1 inside o: elements before its own value,
  // the row number.
  std::string bound;
  for (int i = 2; i < 150; ++i) {
    const std::string r = std::to_string(i);
    bound += i % 2 ? "<row o:h=\"1\" r=\"" + r + "\"><x:c r=\"A" + r + "\" o:s=\"2\"><x:v>" + r +
                         "</x:v></x:c></row>"
                   : "<row><c t=\"inlineStr\"><is><t xml:space=\"preserve\"> t" + r +
                         "</t></is></c><c><o:v>9</o:v><o:x><v>1</v></o:x><v>" + r + "</v></c></row>";
  }
  // A late row that only a reading of the namespaces may take as it is.
  auto late = [](const std::string& row) {
    return sheet_xml(header + rows_from_2(80, true) + row + rows_from_2(5, false));
  };
  std::string strict = sheet_xml(header + rows_from_2(150, false));
  // Replaces only the first occurrence, the root's default namespace; the relationships namespace
  // stays as it was.
  strict.replace(strict.find(main_ns), main_ns.size(), "http://purl.oclc.org/ooxml/spreadsheetml/main");
  std::string data_ns = header + rows_from_2(150, false);
  prefix_tags(data_ns, {"c"});
  data_ns = sheet_xml(data_ns);
  // Only the cells use x:, and the declaration sits below the root, so this is the one case that
  // sets ns_parsers. 11 is the length of "<sheetData>".
  data_ns.replace(data_ns.find("<sheetData>"), 11, "<sheetData xmlns:x=\"" + main_ns + "\">");

  // Formulas saved without their values, as scripted exports write them, among rows with gaps.
  std::string formulas = header;
  // Rows fall on every third line, 6 to 447. Of the 148 formulas, 111 have an empty <v> or none,
  // in three forms of 37 each, and the other 37 have the value 4.
  for (int i = 2; i < 150; ++i) {
    const std::string r = std::to_string(3 * i);
    formulas += "<row r=\"" + r + "\">" + inline_cell("A" + r, "f" + r) +
                (i % 4 == 0   ? "<c r=\"B" + r + "\"><f>C" + r + "*2</f><v></v></c>"
                 : i % 4 == 1 ? "<c r=\"B" + r + "\"><f t=\"shared\" si=\"0\"/></c>"
                 : i % 4 == 2 ? "<c r=\"B" + r + "\" t=\"str\"><f>\"\"</f><v></v></c>"
                              : "<c r=\"B" + r + "\"><f>C" + r + "</f><v>4</v></c>") +
                "</row>";
  }

  const std::vector<Case> cases = {
      {"formulas without their values among rows with gaps", xlsx(sheet_xml(formulas)), Path::Stretches},
      {"implied rows and columns across cuts", xlsx(sheet_xml(header + rows_from_2(150, false))),
       Path::Stretches},
      {"named rows and cells", xlsx(sheet_xml(header + rows_from_2(150, true))), Path::Stretches},
      {"named and implied rows mixed, gaps, cells out of order and twice", xlsx(sheet_xml(mixed)),
       Path::Stretches},
      {"shared strings, trimmed, empty ones dropping their cell; inline texts unescaped",
       xlsx(sheet_xml(shared_rows), shared), Path::Stretches},
      {"a header after rows of empty cells; rows after empty rows", xlsx(sheet_xml(late_header)),
       Path::Stretches},
      {"a row longer than a quarter of a stretch",
       xlsx(sheet_xml(header + rows_from_2(30, false) + wide_row + rows_from_2(30, false))), Path::LongRow},
      {"elements after the rows", xlsx(after_data), Path::Stretches},
      {"a second <sheetData>", xlsx(second_data), Path::Serial},
      {"the text cap met in a late stretch, on an implied row",
       xlsx(sheet_xml(header + rows_from_2(150, false))), Path::Stretches,
       "ligne 117 colonne A : plus de 0 Mo de texte en tout",
       lowered([](ReadLimits& l) { l.max_text_bytes = 600; })},
      {"the cell cap in a late stretch", xlsx(sheet_xml(header + rows_from_2(150, false))), Path::Stretches,
       "201 cellules : 200 au plus par fichier", lowered([](ReadLimits& l) { l.max_cells = 200; })},
      {"the row cap", xlsx(sheet_xml(header + rows_from_2(150, false))), Path::Stretches,
       "150 lignes : 100 au plus par fichier", lowered([](ReadLimits& l) { l.max_rows = 100; })},
      {"a cell past its cap in a late stretch", xlsx(sheet_xml(header + rows_from_2(150, false))),
       Path::Serial, "ligne 100 colonne B : cellule de plus de 0 Mo",
       lowered([](ReadLimits& l) { l.max_cell_bytes = 3; })},
      {"the sheet inflating past its cap", xlsx(sheet_xml(header + rows_from_2(150, false))), Path::Stretches,
       "feuille illisible : plus de 1 Go une fois décompressée",
       lowered([](ReadLimits& l) { l.max_part_bytes = 4000; })},
      {"implied rows past the last row", xlsx(sheet_xml(past_last)), Path::Serial,
       "feuille illisible : référence de cellule hors limites"},
      {"a bad number in a late row", xlsx(sheet_xml(bad_number)), Path::Serial,
       "feuille illisible : nombre invalide en A82"},
      {"an XML error in a late row", xlsx(sheet_xml(bad_xml)), Path::Serial,
       "feuille illisible : XML invalide (ligne 1, colonne 7486)"},
      {"a comment in the rows", xlsx(sheet_xml(commented)), Path::Serial},
      {"CDATA in the rows", xlsx(sheet_xml(cdata)), Path::Serial},
      {"a processing instruction in the rows", xlsx(sheet_xml(pi)), Path::Serial},
      {"a row inside a row", xlsx(sheet_xml(nested)), Path::Serial},
      {"prefixed names", xlsx(prefixed), Path::Serial},
      {"the root's prefixes on rows, cells and attributes; xml:space; names of another namespace",
       root_ns(sheet_xml(header + bound)), Path::Stretches},
      {"the strict main namespace", xlsx(strict), Path::Stretches},
      {"a prefix declared on <sheetData>", xlsx(data_ns), Path::Stretches, "", {}, true},
      {"a default namespace declared on a late row",
       root_ns(late("<row xmlns=\"urn:o\"><c><v>5</v></c></row>")), Path::Serial},
      {"a prefix declared on a late cell",
       root_ns(late("<row><c xmlns:y=\"" + main_ns + "\"><y:v>5</y:v></c></row>")), Path::Serial},
      {"an unbound prefix on a late attribute", root_ns(late("<row><c q:s=\"1\"><v>5</v></c></row>")),
       Path::Serial, "feuille illisible : XML invalide (ligne 1, colonne 7629)"},
      {"an unbound prefix on a late element", root_ns(late("<row><c><q:v>5</q:v></c></row>")), Path::Serial,
       "feuille illisible : XML invalide (ligne 1, colonne 7632)"},
      {"one attribute twice through two prefixes",
       root_ns(late("<row><c x:a=\"1\" o:b=\"2\" z:a=\"3\"><v>5</v></c></row>")), Path::Serial,
       "feuille illisible : XML invalide (ligne 1, colonne 7629)"},
      {"two prefixed attributes of one local name in two namespaces",
       root_ns(late("<row><c x:a=\"1\" o:a=\"2\"><v>5</v></c></row>")), Path::Serial},
      {"a name of two colons", root_ns(late("<row><c><x:v:w>5</x:v:w><v>6</v></c></row>")), Path::Serial},
      {"a DOCTYPE", xlsx(doctype + sheet_xml(header + rows_from_2(50, false)).substr(55)), Path::Serial,
       "feuille illisible : DTD refusée"},
  };
  for (const auto& c : cases) check(c);
}

// A late row in the shapes the stretches' own scan reads, and in those it leaves to expat
// (references, line ends and tabs that XML changes, bytes of another encoding, what XML
// refuses): the table or the refusal of the serial reading. `scanned`: every stretch is
// read without expat.
TEST(SheetStretches, ScanSameAsExpat) {
  auto late = [](const std::string& row, const std::string& encoding = "UTF-8") {
    std::string sheet = sheet_xml(header + rows_from_2(80, true) + row + rows_from_2(5, false));
    // Changes only the name in the declaration, the first "UTF-8" in the text. The bytes are not
    // converted, so a case with another encoding must bring its row already in it.
    sheet.replace(sheet.find("UTF-8"), 5, encoding);
    return xlsx(sheet);
  };
  auto text_row = [](const std::string& text) { return "<row>" + inline_cell("", text) + "</row>"; };
  // `path` has the same meaning as in Case; `scanned` is looked at only for rows that give a
  // table.
  struct Scan {
    std::string rule, row;
    Path path;
    bool scanned;
    std::string encoding = "UTF-8";
  };
  // Some texts are split into two literals because a hex escape takes in every hex digit after it:
  // "\x89" followed by a c in the same literal would be read as one longer escape.
  const std::vector<Scan> cases = {
      {"plain rows", "", Path::Stretches, true},
      {"single quotes, spaces around = and before >, empty cells, spaces between tags",
       "<row >\n <c r = 'A90' t='inlineStr' ><is ><t>q</t ></is></c >\n\t<c/><c s=\"1\" /></row>",
       Path::Stretches, true},
      {"UTF-8 texts and values",
       text_row("\xC3\x89"
                "crou \xE2\x82\xAC \xF0\x9F\x94\xA9") +
           "<row><c s=\"\xC3\xA9\"><v>1</v></c></row>",
       Path::Stretches, true},
      {"references", text_row("a &amp; &#233; &#x20AC; &lt;b&gt; &quot;"), Path::Stretches, false},
      {"a reference in a value", "<row><c r=\"A&#57;0\"><v>1</v></c></row>", Path::Stretches, false},
      {"a CR LF in a text", text_row("a\r\nb\rc"), Path::Stretches, false},
      {"a tab and a line end in values",
       "<row><c s=\"1\t2\" t=\"inlineStr\" x=\"a\nb\"><is><t>v</t></is></c></row>", Path::Stretches, false},
      {"brackets in a text", text_row("[a] ]] >"), Path::Stretches, false},
      {"an empty-element row", "<row r=\"90\"/>", Path::Stretches, true},
      {"Latin-1 bytes in a sheet declared so",
       text_row("\xC9"
                "crou \xE0 t\xEAte"),
       Path::Stretches, false, "ISO-8859-1"},
      {"]]> in a text", text_row("a]]>b"), Path::Serial, false},
      {"one attribute twice", "<row><c r=\"A90\" r=\"B90\"><v>1</v></c></row>", Path::Serial, false},
      {"an attribute without a space before it", "<row><c r=\"A90\"t=\"n\"><v>1</v></c></row>", Path::Serial,
       false},
      {"an end tag of another name", "<row><c><v>1</c></v></row>", Path::Serial, false},
      {"an end tag with nothing open", "</row><row><c><v>1</v></c></row>", Path::Serial, false},
      {"ill-formed UTF-8", text_row("a\xC3("), Path::Serial, false},
      {"an overlong UTF-8 form", text_row("a\xC0\xAF"), Path::Serial, false},
      {"a surrogate in UTF-8", text_row("a\xED\xA0\x80"), Path::Serial, false},
      {"U+FFFF", text_row("a\xEF\xBF\xBF"), Path::Serial, false},
      {"a control character", text_row("a\x01z"), Path::Serial, false},
      {"a space after <", "<row>< c><v>1</v></c></row>", Path::Serial, false},
      {"a < in a value", "<row><c s=\"<\"><v>1</v></c></row>", Path::Serial, false},
      {"an unquoted value", "<row><c s=1><v>1</v></c></row>", Path::Serial, false},
      {"a lone &", text_row("a & b"), Path::Serial, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = late(c.row, c.encoding);
    // No outcome is given, so the wording of a refusal is not fixed here, only that both readings
    // give the same one.
    check({c.rule, bytes, c.path});
    if (c.path == Path::Serial) continue;
    // check keeps its counters to itself, so the sheet is read once more, with the same sizes, to
    // see how many stretches went without expat.
    detail::SheetStretches how;
    how.min_sheet_bytes = 0;
    how.stretch_bytes = 600;
    how.chunk_bytes = 97;
    how.threads = 2;
    ASSERT_TRUE(read_xlsx(bytes, {}, how)) << c.rule;
    // With `scanned` false at least one merged stretch must have gone to expat; the next line
    // still asks for more than three scanned ones, so one odd row must not send the whole sheet
    // there.
    EXPECT_EQ(how.scanned == how.merged, c.scanned) << c.rule;
    EXPECT_GT(how.scanned, 3u) << c.rule;
  }
}

}  // namespace stretches
}  // namespace
}  // namespace vrk::import
