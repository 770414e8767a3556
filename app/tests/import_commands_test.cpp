// Opening an import file and the import profiles, through the dispatcher with the fake shop
// open: real files as base64, the profiles in settings.db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../vrk-import/tests/xlsx_builder.hpp"
#include "import_files.hpp"
#include "shop_fixture.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

using testing::Answer;
using testing::base64;
using testing::csv_of_size;

// The positions of the answer's members in its text: they must come in this order.
void expect_member_order(const std::string& text, const std::vector<std::string>& keys) {
  // The raw text is searched, with the closing quote and the colon, so "profile" does not match
  // inside "profiles". Each search starts from the beginning and finds the first occurrence, which
  // must not lie before the previous key's. A failed ASSERT_NE leaves only this helper; the
  // calling test goes on.
  std::size_t last = 0;
  for (const auto& k : keys) {
    const auto at = text.find("\"" + k + "\":");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GE(at, last) << k;
    last = at;
  }
}

// Shared by the CSV and the workbook tests, as both answers have the same shape. Only the listed
// members are checked: a member added to the answer has to be added here at its place to be
// covered.
const std::vector<std::string> kAnswerMembers = {
    "name", "rows",     "headers", "samples", "encoding",       "separator",      "mapping",
    "key",  "profiles", "profile", "fields",  "customerFields", "customerMapping", "valuelessFormulas"};

// Every test starts with its own fake shop open and no import file. The helpers send commands
// through the dispatcher, except stored() and store(), which go to the journal directly to see or
// plant the exact text behind the profiles.
class ImportCommandsTest : public testing::ShopTest {
 protected:
  // The base has to be set up before a shop can be opened in it. The id returned by open() is part
  // of the settings key that stored() and store() use.
  void SetUp() override {
    ShopTest::SetUp();
    profile_id = open(fake);
  }
  // Gives the raw answer without checking it, because the tests need its text for the member order
  // and its size as well as its parsed value.
  Answer open_file(const std::string& name, std::string_view bytes) {
    return call("import_open", {{"name", name}, {"data", base64(bytes)}});
  }
  // The mapping goes by position: its first entry is for the first column of the open file, and
  // null stands for a column without a field. It returns the list of profiles the command answers
  // with, after checking that it succeeded.
  Json save(const std::string& name, Json mapping, const std::string& key = "reference") {
    return ok("import_profile_save", {{"name", name}, {"mapping", std::move(mapping)}, {"key", key}});
  }
  // Two layers are unwrapped: the outer one says whether the read worked, the inner one whether
  // the key holds a text. A failed read fails the test and then looks like an absent text.
  std::optional<std::string> stored() {
    return journal().with([&](vrk::store::Journal& j) {
      auto v = vrk::store::ui_state_get(j, "import-profiles:" + profile_id);
      EXPECT_TRUE(v.has_value());
      return v ? *v : std::nullopt;
    });
  }
  // Writes the text as it is, without going through the save command, so a test can plant damaged
  // JSON or entries the command would refuse.
  void store(const std::string& text) {
    journal().with([&](vrk::store::Journal& j) {
      EXPECT_TRUE(vrk::store::ui_state_set(j, "import-profiles:" + profile_id, text).has_value());
    });
  }
  // The headers of the shop's open import file.
  std::vector<std::string> open_headers() {
    // Without an open file the list is empty, so a comparison fails cleanly instead of reading
    // through a null pointer.
    auto open = shop()->import_slot.get();
    return open ? open->file.headers : std::vector<std::string>{};
  }

  vrk::testing::FakeShop fake;
  std::string profile_id;
};

// Each oddity serves a check below: A2 has an empty EAN and ends before its "Groupes" cell, "Vide"
// is empty on every row, and two names begin with a quote placed before "=" or "-". There are four
// data rows, so that a column can have more values than the three samples shown.
const std::string kCsv =
    "Référence;EAN;Prix TTC;Vide;Nom;E-mail;Groupes\n"
    "A1;3700000000001;12,50;;'=1+1;a@x.fr;Clients\n"
    "A2;;13;;Bol;b@x.fr\n"
    "A3;3700000000003;14;;'-20 % soldes;c@x.fr;VIP\n"
    "A4;3700000000004;15;;Verre;d@x.fr;Pros\n";

TEST_F(ImportCommandsTest, CsvAnswersTheMappingStep) {
  const auto a = open_file("tarif.csv", kCsv);
  ASSERT_TRUE(a.ok) << a.value;
  expect_member_order(a.value, kAnswerMembers);
  const Json r = Json::parse(a.value);
  EXPECT_EQ(r["name"], "tarif.csv");
  // The header line is not counted: five lines of text give four rows.
  EXPECT_EQ(r["rows"], 4);
  EXPECT_EQ(r["headers"], Json::parse(R"(["Référence","EAN","Prix TTC","Vide","Nom","E-mail","Groupes"])"));
  // Samples skip empty and missing cells; the exports' formula quote is gone.
  EXPECT_EQ(r["samples"], Json::parse(R"([["A1","A2","A3"],["3700000000001","3700000000003","3700000000004"],
      ["12,50","13","14"],[],["=1+1","Bol","-20 % soldes"],["a@x.fr","b@x.fr","c@x.fr"],["Clients","VIP","Pros"]])"));
  EXPECT_EQ(r["encoding"], "UTF-8");
  EXPECT_EQ(r["separator"], ";");
  // One entry per header, in the file's order. "Vide", "E-mail" and "Groupes" match no product
  // field and get null instead of being left out, which keeps the positions aligned.
  EXPECT_EQ(r["mapping"], Json::parse(R"(["reference","ean13","priceTtc",null,"name",null,null])"));
  EXPECT_EQ(r["key"], "reference");
  EXPECT_EQ(r["profiles"], Json::array());
  EXPECT_TRUE(r["profile"].is_null());
  // The same sixteen names, from "reference" to "attributes", are the ones the refusal of an
  // unknown mapping lists further down. A new field changes both expectations.
  ASSERT_EQ(r["fields"].size(), 16u);
  EXPECT_EQ(r["fields"][0], Json::parse(R"(["reference","Référence"])"));
  EXPECT_EQ(r["fields"][15], Json::parse(R"j(["attributes","Attributs (Taille: M | Couleur: Rouge)"])j"));
  EXPECT_EQ(
      r["customerFields"],
      Json::parse(R"j([["email","E-mail"],["groups","Groupes (ajoutés)"],["newsletter","Newsletter"]])j"));
  // The same seven columns are matched a second time against the customer fields. "Nom" gets null
  // here although it has a product field, since customers only offer e-mail, groups and
  // newsletter.
  EXPECT_EQ(r["customerMapping"], Json::parse(R"([null,null,null,null,null,"email","groups"])"));
  // The file is kept parsed, its cells as the answer showed them.
  auto open = shop()->import_slot.get();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->name, "tarif.csv");
  ASSERT_EQ(open->file.rows.size(), 4u);
  // Row 0 is the first data row and cell 4 its "Nom": the quote was removed while reading, not
  // merely for the samples.
  EXPECT_EQ(open->file.rows[0][4], "=1+1");
}

TEST_F(ImportCommandsTest, WorkbookAnswersWithoutSeparator) {
  using namespace vrk::import::testing;
  // Row 2 has no cell in column C and row 3 none in column B. The cells must be placed by their
  // "r" attribute: placed by their order in the row, the code of C3 would land under "Abonné".
  const std::string rows =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>E-mail</t></is></c><c r="B1" t="inlineStr"><is><t>Abonné</t></is></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>Code EAN</t></is></c></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a@x.fr</t></is></c><c r="B2" t="b"><v>1</v></c></row>)"
      R"(<row r="3"><c r="A3" t="inlineStr"><is><t>b@x.fr</t></is></c><c r="C3"><v>3700000000003</v></c></row>)";
  const auto a = open_file("clients.xlsx", xlsx(sheet_xml(rows)));
  ASSERT_TRUE(a.ok) << a.value;
  expect_member_order(a.value, kAnswerMembers);
  const Json r = Json::parse(a.value);
  EXPECT_EQ(r["rows"], 2);
  EXPECT_EQ(r["headers"], Json::parse(R"(["E-mail","Abonné","Code EAN"])"));
  EXPECT_EQ(r["samples"][0], Json::parse(R"(["a@x.fr","b@x.fr"])"));
  // Only row 3 has a value here, and the number comes out as its thirteen digits, without exponent
  // or decimals.
  EXPECT_EQ(r["samples"][2], Json::parse(R"(["3700000000003"])"));
  EXPECT_EQ(r["encoding"], "XLSX");
  // A workbook has no separator; the member stays in the answer as an empty text, so the member
  // order above holds for both kinds of file.
  EXPECT_EQ(r["separator"], "");
  // A customer file gets product suggestions too.
  EXPECT_EQ(r["mapping"], Json::parse(R"([null,null,"reference"])"));
  EXPECT_EQ(r["customerMapping"], Json::parse(R"(["email","newsletter",null])"));
}

TEST_F(ImportCommandsTest, FiftyMebibytesAtMost) {
  // 50 × 1,024 × 1,024 = 52,428,800 bytes, the largest size accepted. The limit is on the decoded
  // bytes: the base64 text sent is a third longer.
  const std::string largest = csv_of_size(52'428'800);
  ASSERT_EQ(largest.size(), 52'428'800u);
  const auto a = open_file("grand.csv", largest);
  ASSERT_TRUE(a.ok) << a.value.substr(0, 200);
  EXPECT_EQ(Json::parse(a.value)["headers"], Json::parse(R"(["Référence","Nom"])"));
  std::string over = largest;
  // The extra byte goes before the final line feed, so the last row grows by one character and the
  // size, one over the limit, is the only thing that can get the file refused.
  over.insert(over.size() - 1, "x");
  EXPECT_EQ(refusal("import_open", {{"name", "trop.csv"}, {"data", base64(over)}}),
            "fichier trop volumineux (50 Mo au plus)");
  // The refused file left the accepted one in place.
  EXPECT_EQ(shop()->import_slot.get()->name, "grand.csv");
}

// The answer shows the start of a long cell; the open file keeps it whole for the plan.
TEST_F(ImportCommandsTest, SamplesAreCutInTheAnswerOnly) {
  // The cut counts characters, not bytes. "é" is the 200th character but takes the bytes 200 and
  // 201, so a cut at 200 bytes would split it and leave broken UTF-8.
  const std::string long_name = std::string(199, 'n') + "é" + "suite";  // 205 characters
  const std::string huge = std::string(3 << 20, 'd');                    // 3 MiB, one cell
  // Exactly at the limit: it must come back whole and without the ellipsis.
  const std::string exact = std::string(200, 'x');
  const auto a = open_file("long.csv", "Référence;Nom;Description\nA-1;" + long_name + ";" + huge + "\nA-2;" +
                                           exact + ";court\n");
  ASSERT_TRUE(a.ok) << a.value.substr(0, 200);
  // The file holds a cell of 3 MiB, so an answer this small shows that no part of the answer
  // carries it whole.
  EXPECT_LT(a.value.size(), 4096u);
  const Json r = Json::parse(a.value);
  EXPECT_EQ(r["samples"][1], (Json{std::string(199, 'n') + "é…", exact}));
  EXPECT_EQ(r["samples"][2], (Json{std::string(200, 'd') + "…", "court"}));
  auto open = shop()->import_slot.get();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->file.rows[0][1], long_name);
  EXPECT_EQ(open->file.rows[0][2], huge);
}

TEST_F(ImportCommandsTest, UnreadableTexts) {
  const std::string good = base64("a;b\n1;2\n");  // 8 bytes: one "=" of padding
  ASSERT_TRUE(good.ends_with("="));
  // Only strict base64 is read. Refused in turn: a data URL prefix, a missing "=", a last digit
  // with stray bits ("YQ==" is the letter a, "YR==" has leftover bits that are not zero), a line
  // break at the end, and blanks inside the padding.
  for (const std::string& data : {"data:text/csv;base64," + good, good.substr(0, good.size() - 1),
                                  std::string("YR=="), good + "\n", std::string("YQ = =")}) {
    EXPECT_EQ(refusal("import_open", {{"name", "a.csv"}, {"data", data}}), "fichier illisible") << data;
  }
  EXPECT_EQ(shop()->import_slot.get(), nullptr);
  // A value of the wrong type is refused as an argument, before any decoding, with a message that
  // differs from that of an unreadable file.
  EXPECT_EQ(refusal("import_open", {{"name", "a.csv"}, {"data", 12}}),
            "invalid args `data` for command `import_open`: invalid type: integer `12`, expected a string");
}

TEST_F(ImportCommandsTest, ASecondFileReplacesTheFirstAndAFailedOneKeepsIt) {
  ASSERT_TRUE(open_file("a.csv", "Référence;Nom\nA;B\n").ok);
  ASSERT_TRUE(open_file("b.csv", "EAN;Prix;Stock\n1;2;3\n").ok);
  EXPECT_EQ(open_headers(), (std::vector<std::string>{"EAN", "Prix", "Stock"}));
  // The bytes are plain CSV text, so it is the name alone that gets this file refused.
  EXPECT_EQ(refusal("import_open", {{"name", "vieux.xls"}, {"data", base64("a;b\n1;2\n")}}),
            "format .xls non pris en charge : enregistrez le fichier en .xlsx ou .csv");
  EXPECT_EQ(refusal("import_open", {{"name", "vide.csv"}, {"data", ""}}), "fichier vide");
  EXPECT_EQ(shop()->import_slot.get()->name, "b.csv");
  // Every later command reads the second file.
  const Json list = save("P", {"ean13", nullptr, "quantity"});
  EXPECT_EQ(list[0]["columns"], Json::parse(R"({"EAN":"ean13","Prix":null,"Stock":"quantity"})"));
}

TEST_F(ImportCommandsTest, AnotherShopStartsWithoutAFile) {
  ASSERT_TRUE(open_file("a.csv", "Référence;Nom\nA;B\n").ok);
  // The same profile is opened again, and that is enough to drop the open file: it belongs to the
  // opened shop, not to the profile.
  ok("catalog_open", {{"profileId", profile_id}});
  EXPECT_EQ(shop()->import_slot.get(), nullptr);
  // Saving needs the headers of an open file, since the mapping alone only has positions. The
  // refusal must also leave the settings untouched, which the absent text below shows.
  EXPECT_EQ(refusal("import_profile_save", {{"name", "P"}, {"mapping", Json::array()}, {"key", "reference"}}),
            "aucun fichier ouvert");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ImportCommandsTest, ProfilesSavedReplacedAndMovedToTheEnd) {
  // "Réf" heads both the first and the last column. Profiles are kept by header, so the two
  // columns share one entry.
  ASSERT_TRUE(open_file("f.csv", "Réf;EAN;Prix;Réf\n1;2;3;4\n").ok);
  save("Fournisseur A", {"reference", "ean13", "price", nullptr});
  // A mapping shorter than the file is accepted here: only "Réf" is stored, and the three other
  // headers are left out rather than stored as null.
  save("Fournisseur B", {"reference"}, "ean13");
  // Trimmed, it replaces A, which moves to the end with its new mapping and key.
  const Json list = save("  Fournisseur A\u00a0", {nullptr, "ean13", "wholesalePrice", "reference"}, "ean13");
  const std::string expected =
      R"([{"name":"Fournisseur B","columns":{"Réf":"reference"},"key":"ean13"},)"
      R"({"name":"Fournisseur A","columns":{"Réf":"reference","EAN":"ean13","Prix":"wholesalePrice"},"key":"ean13"}])";
  EXPECT_EQ(list, Json::parse(expected));
  // Compact, the columns in the file's order, a header given twice with its later value.
  EXPECT_EQ(stored(), expected);
  // import_open lists them in their stored order.
  EXPECT_EQ(Json::parse(open_file("g.csv", "x\n1\n").value)["profiles"], Json::parse(expected));

  // Both refusals come from reading the arguments. The message lists the accepted names in a fixed
  // order, so adding a field changes this text too.
  for (
      const auto& [args, text] : std::vector<std::pair<Json, std::string>>{
          {{{"name", "P"}, {"mapping", {"sku"}}, {"key", "reference"}},
           "invalid args `mapping` for command `import_profile_save`: unknown variant `sku`, expected one of "
           "`reference`, `ean13`, `name`, `wholesalePrice`, `price`, `priceTtc`, `quantity`, `quantityAdd`, "
           "`weight`, `active`, `manufacturer`, `categories`, `defaultCategory`, `images`, "
           "`parentReference`, "
           "`attributes`"},
          {{{"name", "P"}, {"mapping", Json::array()}, {"key", "id"}},
           "invalid args `key` for command `import_profile_save`: unknown variant `id`, expected `reference` "
           "or `ean13`"}}) {
    EXPECT_EQ(refusal("import_profile_save", args), text);
  }
  EXPECT_EQ(stored(), expected);
}

TEST_F(ImportCommandsTest, TheFittingProfileIsAppliedByItself) {
  // Ten headers make the threshold easy to read: a profile qualifies when its columns name at
  // least five of them.
  const std::string ten = "Réf;EAN;Nom;Prix;Stock;C6;C7;C8;C9;C10\n1;2;3;4;5;6;7;8;9;10\n";
  // "quantityAdd" is suggested for none of these headers, so any column taken from a profile shows
  // in the mapping. "Nom" gets null, against a suggestion of "name", to show that null is applied
  // too.
  auto profile = [](const std::string& name, const std::vector<std::string>& headers,
                    const std::string& key) {
    Json columns = Json::object();
    for (const auto& h : headers) columns[h] = h == "Nom" ? Json() : Json("quantityAdd");
    return Json{{"name", name}, {"columns", columns}, {"key", key}};
  };
  struct Case {
    std::string what;
    Json profiles;
    Json profile;  // the applied name, or null
  };
  // The share is taken of the file's headers, not of the profile's columns: "quatre" finds four of
  // its own five and still fails. In "cinq" the null "Nom" counts as a match, since without it
  // only four would remain.
  const std::vector<Case> cases = {
      {"five of ten qualify",
       {profile("cinq", {"Réf", "EAN", "Nom", "Prix", "Autre", "C6"}, "ean13")},
       "cinq"},
      {"four of ten do not", {profile("quatre", {"Réf", "EAN", "Nom", "Prix", "Autre"}, "ean13")}, nullptr},
      {"the most matches win",
       {profile("six", {"Réf", "EAN", "Nom", "C6", "C7", "C8"}, "ean13"),
        profile("cinq", {"Réf", "EAN", "Nom", "C6", "C7"}, "ean13")},
       "six"},
      {"the later of equals wins",
       {profile("un", {"Réf", "EAN", "Nom", "C6", "C7"}, "reference"),
        profile("deux", {"Réf", "EAN", "Nom", "C8", "C9"}, "ean13")},
       "deux"},
      {"empty columns never qualify",
       {Json{{"name", "vide"}, {"columns", Json::object()}, {"key", "ean13"}}},
       nullptr},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's profiles, so every case starts from its own list alone.
    store(c.profiles.dump());
    const auto a = open_file("f.csv", ten);
    ASSERT_TRUE(a.ok) << a.value;
    const Json r = Json::parse(a.value);
    EXPECT_EQ(r["profile"], c.profile) << c.what;
    if (c.profile.is_null()) {
      EXPECT_EQ(r["key"], "reference") << c.what;
      EXPECT_EQ(r["mapping"],
                Json::parse(R"(["reference","ean13","name","price","quantity",null,null,null,null,null])"))
          << c.what;
      continue;
    }
    // The profile's columns hold over the suggestion, null included; the others keep it.
    Json expected =
        Json::parse(R"(["reference","ean13","name","price","quantity",null,null,null,null,null])");
    // Finds the applied profile by name among the case's own, then lays its columns over the
    // suggestion; headers the profile lacks, such as "Stock", keep what was suggested.
    for (const auto& p : c.profiles)
      if (p["name"] == c.profile) {
        EXPECT_EQ(r["key"], p["key"]) << c.what;
        const std::vector<std::string> headers = {"Réf", "EAN", "Nom", "Prix", "Stock",
                                                  "C6",  "C7",  "C8",  "C9",   "C10"};
        for (std::size_t i = 0; i < headers.size(); ++i)
          if (p["columns"].contains(headers[i])) expected[i] = p["columns"][headers[i]];
      }
    EXPECT_EQ(r["mapping"], expected) << c.what;
    // Index 2 is "Nom", suggested as "name": had null been read as "nothing said", the suggestion
    // would have remained.
    EXPECT_TRUE(expected[2].is_null()) << c.what;
  }
}

TEST_F(ImportCommandsTest, AnEntryThatIsNoProfileSurvivesSaves) {
  // Neither entry can be read as a profile: "supplierSku" is not a known field, and the second has
  // no key. The uneven blanks are deliberate, as they show whether the text is kept or written
  // anew.
  const std::string newer = R"({ "name" : "Neuf", "columns": {"SKU": "supplierSku"}, "key": "reference" })";
  const std::string missing_member = R"({"name":"Sans clé","columns":{}})";
  store("[" + newer + ",\n" + missing_member +
        R"(,{"name":"Ancien","columns":{"Réf":"reference"},"key":"ean13"}])");
  const auto a = open_file("f.csv", "Réf;Nom\n1;2\n");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(Json::parse(a.value)["profiles"],
            Json::parse(R"([{"name":"Ancien","columns":{"Réf":"reference"},"key":"ean13"}])"));
  // It names one of the file's two headers, which is half and so enough. The unreadable entries do
  // not take part.
  EXPECT_EQ(Json::parse(a.value)["profile"], "Ancien");

  save("Un", {"reference", "name"});
  const Json list = save("Ancien", {"ean13"});
  EXPECT_EQ(list, Json::parse(R"([{"name":"Un","columns":{"Réf":"reference","Nom":"name"},"key":"reference"},
                                  {"name":"Ancien","columns":{"Réf":"ean13"},"key":"reference"}])"));
  // Unreadable entries keep their place and their own blanks, character for character; only the
  // line break between entries is gone. The answer above leaves them out, so a caller cannot tell
  // from it that they exist.
  EXPECT_EQ(stored(), "[" + newer + "," + missing_member +
                          R"(,{"name":"Un","columns":{"Réf":"reference","Nom":"name"},"key":"reference"},)"
                          R"({"name":"Ancien","columns":{"Réf":"ean13"},"key":"reference"}])");

  // Only a value that is no array counts as no profiles, and is replaced.
  for (const std::string damaged : {"pas du json", R"({"name":"Un"})", "[1,"}) {
    store(damaged);
    EXPECT_EQ(Json::parse(open_file("f.csv", "Réf;Nom\n1;2\n").value)["profiles"], Json::array()) << damaged;
    save("Seul", {nullptr});
    EXPECT_EQ(stored(), R"([{"name":"Seul","columns":{"Réf":null},"key":"reference"}])") << damaged;
  }
}

}  // namespace
}  // namespace vrk::app
