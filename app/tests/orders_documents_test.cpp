// Order documents through the dispatcher against the loopback fake shop: the grouped PDF
// handed to a recording viewer, the export folder, the checks, and the names of the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <set>
#include <thread>

#include "orders/documents.hpp"
#include "profiles/portable.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;
using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;

// The 999 ms at the end show that the number in file names is cut down to whole seconds: rounding
// would give 1700000001.
constexpr std::int64_t held_ms = 1700000000999;  // the seconds 1700000000

std::string b64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The mask drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A failed
// stat is reported, and the test goes on with the zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A folder that can't be opened gives an empty set: with an error code the iterator starts at its
// end instead of throwing.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// Tests queue a scripted answer with answer_once, build the call with args, run it through ok or
// refusal, then compare the files on disk, the folders in `revealed` and the queries the shop
// logged.
class DocumentsTest : public testing::ShopTest {
 protected:
  // GIO's folders: this test's data and config homes, the system's MIME types and no other
  // application, no session bus. GIO reads them once per process; ctest runs each case alone.
  void SetUp() override {
    // The accent and the blank end up in each grouped PDF's path, so a step that splits or escapes
    // paths changes what the viewer records.
    data_dir = home.root() / "données Kelvaro";
    const fs::path system = home.root() / "system";
    fs::create_directories(system / "config");
    // Only the MIME database is linked in. Linking the whole of /usr/share would bring in the
    // installed applications, and the test without a viewer could then find one.
    fs::create_directory_symlink("/usr/share/mime", system / "mime");
    ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (system / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
    ShopTest::SetUp();
    // With the clock held, names that carry the second can be written out in the tests, such as
    // factures-1700000000.pdf.
    app->manage(std::make_shared<PdfClock>(PdfClock{[] { return held_ms; }}));
  }

  // A viewer of PDF files, the user's default, that appends each path it is given to a file.
  fs::path install_recording_viewer() {
    const fs::path record = home.root() / "opened.txt";
    const fs::path script = home.root() / "record-pdf";
    // printf writes the argument as one line whatever blanks it holds, and the append keeps the
    // lines of viewers started earlier. recorded() counts on one line per opened file.
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    // The desktop entry runs the script by its path, so it needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    // GIO replaces %f with one local path as a single argument, so a path with a blank still
    // arrives whole in $1.
    testing::write_file(home.data_home() / "applications/kvr-record-pdf.desktop",
                        "[Desktop Entry]\nType=Application\nName=Lecteur PDF\nNoDisplay=true\n"
                        "MimeType=application/pdf;\nExec=" +
                            script.string() + " %f\n");
    // The default names the desktop entry by its file name in the applications folder, so the two
    // must change together.
    testing::write_file(home.root() / ".config/mimeapps.list",
                        "[Default Applications]\napplication/pdf=kvr-record-pdf.desktop\n");
    return record;
  }
  // False when an earlier test in this process made GLib settle its folders: they then point at
  // that test's home, where this viewer isn't installed. Asking also settles them, so call it only
  // after SetUp has set the environment.
  bool gio_reads_this_home() const {
    return fs::path(g_get_user_config_dir()) == home.root() / ".config" &&
           fs::path(g_get_user_data_dir()) == home.data_home();
  }
  // The lines of `record` once it holds `n` of them (the viewer starts on its own).
  static std::vector<std::string> recorded(const fs::path& record, std::size_t n) {
    // Waits about a minute at most, 600 rounds of 100 ms. Each round reads the file again from its
    // start, and a file that doesn't exist yet simply gives no lines.
    for (int waited = 0; waited < 600; ++waited) {
      std::vector<std::string> lines;
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= n) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // On a timeout the lines read so far are dropped, so the caller sees an empty list and not a
    // partial one.
    return {};
  }

  // The shop's next answer of vrk_order_pdf, whatever was asked.
  static void answer_once(const FakeShop& shop, const Json& body) {
    // One request uses the answer up, so a test queues a new one before each call that needs it.
    shop.fault({{"route", "vrk_order_pdf"}, {"status", 200}, {"body", body.dump()}, {"times", 1}});
  }
  static Json doc(std::string name, std::uint64_t order_id, std::string_view bytes) {
    return {{"name", std::move(name)}, {"orderId", order_id}, {"pdf", b64(bytes)}};
  }
  // An answer to split=1 carries its files one by one in `documents` and leaves the top-level
  // `pdf` empty; a grouped answer does the reverse.
  static Json split(Json documents, Json missing = Json::array()) {
    return {{"pdf", ""}, {"documents", std::move(documents)}, {"missing", std::move(missing)}};
  }
  // A null date means that this end of the period isn't given. An empty string counts as given,
  // and is refused as a bad date when the other end is there too.
  Json args(Json ids, std::string kind, std::string mode, Json from = nullptr, Json to = nullptr) {
    return {{"ids", std::move(ids)},
            {"kind", std::move(kind)},
            {"mode", std::move(mode)},
            {"from", std::move(from)},
            {"to", std::move(to)}};
  }
  // The first `n` invoiced orders of the live list.
  std::vector<std::uint64_t> invoiced(std::size_t n) {
    // The ids keep the order of the live list, which the expected query strings rely on. A shop
    // with too few invoiced orders is reported here.
    std::vector<std::uint64_t> out;
    const Json live = ok("orders_list_live");
    for (const auto& o : live["items"])
      if (o["hasInvoice"].get<bool>() && out.size() < n) out.push_back(o["id"].get<std::uint64_t>());
    EXPECT_EQ(out.size(), n);
    return out;
  }
  // The queries of the document requests since the log was last cleared.
  static std::vector<std::string> pdf_queries(const FakeShop& shop) {
    std::vector<std::string> out;
    // The prefix, question mark included, is cut from each match, which leaves the bare query
    // string to compare.
    const std::string head = "GET /api/vrk_order_pdf?";
    for (const auto& t : shop.targets())
      if (t.starts_with(head)) out.push_back(t.substr(head.size()));
    return out;
  }
  // Exports go below the home's Downloads folder, while grouped PDFs stay in data_dir / "pdf".
  fs::path export_root() const { return home.root() / "Downloads/Kelvaro"; }
};

TEST_F(DocumentsTest, TheGroupedPdfIsAPrivateNewFileHandedToTheViewer) {
  const fs::path record = install_recording_viewer();
  if (!gio_reads_this_home()) GTEST_SKIP() << "GIO read its folders earlier in this process";
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  const auto ids = invoiced(2);
  fake.clear_log();

  const fs::path folder = data_dir / "pdf";
  std::vector<std::string> paths;
  // An empty mode and "print" take the same path as "open": one grouped file, split=0, handed to
  // the viewer.
  for (const char* mode : {"open", "", "print"}) {
    const Json r = ok("orders_pdf", args(ids, "invoice", mode));
    ASSERT_TRUE(r["path"].is_string()) << r;
    // `files` counts the files written, not the orders: two orders grouped in one PDF give 1.
    EXPECT_EQ(r["files"], 1);
    EXPECT_EQ(r["missing"], Json::array());
    paths.push_back(r["path"].get<std::string>());
  }
  // Within one second each call keeps a file of its own.
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "factures-1700000000.pdf").string(),
                                             (folder / "factures-1700000000-2.pdf").string(),
                                             (folder / "factures-1700000000-3.pdf").string()}));
  // Only the owner may list the folder or read the files in it.
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& p : paths) {
    EXPECT_EQ(mode_of(p), 0600u) << p;
    EXPECT_TRUE(testing::read_file(p).starts_with("%PDF-1.4")) << p;
  }
  EXPECT_EQ(pdf_queries(fake),
            std::vector<std::string>(
                3, "ids=" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "&type=invoice&split=0"));
  // An earlier file of the same second is never replaced, whatever its number.
  std::ofstream(folder / "avoirs-1700000000-2.pdf") << "autre colis";
  // With the plain name and -2 both taken, the search must go on to -3. Trying only one further
  // name would end on the existing -2.
  std::ofstream(folder / "avoirs-1700000000.pdf") << "autre colis";
  // An order reported missing doesn't stop the grouped file: its id is passed on in the answer
  // beside the path.
  answer_once(fake, {{"pdf", b64("%PDF-1.4 avoir")}, {"documents", nullptr}, {"missing", {ids[1]}}});
  const Json slip = ok("orders_pdf", args({ids[0], ids[1]}, "slip", "open"));
  EXPECT_EQ(
      slip,
      Json({{"path", (folder / "avoirs-1700000000-3.pdf").string()}, {"files", 1}, {"missing", {ids[1]}}}));
  EXPECT_EQ(testing::read_file(folder / "avoirs-1700000000-3.pdf"), "%PDF-1.4 avoir");
  EXPECT_EQ(testing::read_file(folder / "avoirs-1700000000-2.pdf"), "autre colis");

  // The viewer gets each path whole, its blank included, in whatever order they start.
  paths.push_back(slip["path"].get<std::string>());
  const auto opened = recorded(record, paths.size());
  EXPECT_EQ(std::set<std::string>(opened.begin(), opened.end()),
            std::set<std::string>(paths.begin(), paths.end()));
  // The sets would hide a path opened twice; the count shows it.
  EXPECT_EQ(opened.size(), paths.size());
}

TEST_F(DocumentsTest, WithoutAPdfViewerTheOpeningFailsWithGiosText) {
  if (!gio_reads_this_home()) GTEST_SKIP() << "GIO read its folders earlier in this process";
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  const auto ids = invoiced(1);
  const std::string text = refusal("orders_pdf", args(ids, "invoice", "open"));
  EXPECT_TRUE(text.starts_with("ouverture du PDF : ")) << text;
  // Some reason must follow the prefix, but its wording belongs to GIO and isn't compared.
  EXPECT_GT(text.size(), std::string_view("ouverture du PDF : ").size()) << text;
  // The file is written before the viewer is asked for.
  EXPECT_EQ(names_in(data_dir / "pdf"), std::set<std::string>{"factures-1700000000.pdf"});
}

TEST_F(DocumentsTest, AnExportWritesEachDocumentIntoThePeriodFolder) {
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  fake.clear_log();

  // The first name loses its blank and slash and becomes FA122024. The second has nothing left
  // after cleaning and falls back to "document".
  answer_once(fake, split({doc("FA 12/2024", 3, "%PDF un"), doc("  \t ", 4, "%PDF deux")}, {11, 12}));
  const Json r = ok("orders_pdf", args(Json::array(), "invoice", "export", "2024-01-01", "2024-01-31"));
  const fs::path folder = export_root() / "factures-2024-01-01_2024-01-31";
  EXPECT_EQ(r, Json({{"path", folder.string()}, {"files", 2}, {"missing", {11, 12}}}));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"FA122024.pdf", "document.pdf"}));
  EXPECT_EQ(testing::read_file(folder / "FA122024.pdf"), "%PDF un");
  EXPECT_EQ(testing::read_file(folder / "document.pdf"), "%PDF deux");
  // The folder is shown once for the whole export, not once per document.
  EXPECT_EQ(revealed, std::vector<fs::path>{folder});
  EXPECT_EQ(pdf_queries(fake),
            std::vector<std::string>{"ids=&type=invoice&split=1&from=2024-01-01&to=2024-01-31"});

  // Two names that clean to one text keep both documents; a re-export replaces its own files.
  const fs::path slips = export_root() / "avoirs-2024-02-01_2024-02-29";
  // "FA 1" and "FA/1" both clean to FA1, so the second takes its order id and becomes FA1-9. Only
  // names used within the same export count as taken; if files already on disk counted, the second
  // round would leave more than two files.
  for (const char* round : {"premier", "second"}) {
    answer_once(fake, split({doc("FA 1", 7, std::string("sept ") + round),
                             doc("FA/1", 9, std::string("neuf ") + round)}));
    const Json again = ok("orders_pdf", args(Json::array(), "slip", "export", "2024-02-01", "2024-02-29"));
    EXPECT_EQ(again["files"], 2) << round;
    EXPECT_EQ(names_in(slips), (std::set<std::string>{"FA1.pdf", "FA1-9.pdf"})) << round;
    EXPECT_EQ(testing::read_file(slips / "FA1.pdf"), std::string("sept ") + round);
    EXPECT_EQ(testing::read_file(slips / "FA1-9.pdf"), std::string("neuf ") + round);
  }

  // Without a period the folder carries the second; names stay within a file name's bytes.
  std::string long_name;
  // Each é takes two bytes in UTF-8, so the name is 600 bytes long, well past the 255 that a file
  // name may have.
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  // The second document clashes by name and the third by name and order id, so adding the id alone
  // can't keep all three apart.
  answer_once(fake, split({doc(long_name, 7, "a"), doc(long_name, 9, "b"), doc(long_name, 9, "c"),
                           doc("FA1", 5, "d")}));
  // A start without an end isn't a period, so the folder is named after the second and not after
  // 2024-01-01.
  const Json lone = ok("orders_pdf", args({7, 9}, "delivery", "export", "2024-01-01", nullptr));
  const fs::path deliveries = export_root() / "bons-de-livraison-1700000000";
  EXPECT_EQ(lone["path"], deliveries.string());
  EXPECT_EQ(lone["files"], 4);
  const auto written = names_in(deliveries);
  ASSERT_EQ(written.size(), 4u);
  std::set<std::string> contents;
  for (const auto& name : written) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(vrk::base::utf8_valid(name)) << name;
    EXPECT_TRUE(name.ends_with(".pdf")) << name;
    contents.insert(testing::read_file(deliveries / name));
  }
  // The four distinct contents prove that no document overwrote another, without fixing the exact
  // names of the repeats.
  EXPECT_EQ(contents, (std::set<std::string>{"a", "b", "c", "d"}));
  // ".pdf" takes 4 of the 255 bytes and leaves 251. That would cut an é in half, so the prefix
  // stops at 250 bytes, or 125 letters.
  EXPECT_TRUE(written.contains(std::string(vrk::base::utf8_prefix(long_name, 251)) + ".pdf"));
  EXPECT_TRUE(written.contains("FA1.pdf"));

  // A broken document stops the export; what was written before it stays.
  const fs::path broken = export_root() / "factures-2024-03-01_2024-03-31";
  // The text of A2 has spare bits that aren't zero, which the strict decoder refuses. Documents
  // are decoded and written in turn, so A1 is already on disk and A3 is never reached.
  answer_once(fake, split({doc("A1", 1, "un"),
                           {{"name", "A2"}, {"orderId", 2}, {"pdf", "Zm9vYh=="}},
                           doc("A3", 3, "trois")}));
  EXPECT_EQ(refusal("orders_pdf", args(Json::array(), "invoice", "export", "2024-03-01", "2024-03-31")),
            "PDF illisible : base64 invalide");
  EXPECT_EQ(names_in(broken), std::set<std::string>{"A1.pdf"});
  // Four exports succeeded above: one of invoices, two of slips and one of deliveries. The one
  // that failed shows no folder.
  EXPECT_EQ(revealed.size(), 4u);
}

TEST_F(DocumentsTest, TheChecksComeInTheirOrderBeforeAnyRequest) {
  // The kind is wrong as well, yet the answer is about the shop: an open shop is checked before
  // the arguments.
  EXPECT_EQ(refusal("orders_pdf", args(Json::array(), "credit", "open")), "aucune boutique ouverte");
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  // One id more than a batch may hold. The fake shop has no orders with these numbers, so the
  // accepted batches come back whole in `missing`.
  std::vector<std::uint64_t> unknown(501);
  std::iota(unknown.begin(), unknown.end(), 900001);
  const Json most(std::vector<std::uint64_t>(unknown.begin(), unknown.begin() + 500));
  const std::string most_text =
      "ids=" + vrk::base::join_ids(std::vector<std::uint64_t>(unknown.begin(), unknown.begin() + 500));

  struct Case {
    Json ids;
    std::string kind, mode;
    Json from, to;
    std::string refused;  // empty: asked, with `query`
    std::string query;
  };
  const std::string period_text = "période : dates AAAA-MM-JJ attendues";
  // Rows with two faults fix the order: kind, then batch size, then period. Dates are checked by
  // form alone, so 2024-13-45 passes and 2024-1-01 doesn't. With one end null the other is neither
  // checked nor sent, which is why "pas une date" goes through. Kind and mode are case-sensitive,
  // but an unknown kind is refused while an unknown mode such as "EXPORT" acts as "open" and sends
  // split=0.
  const std::vector<Case> cases = {
      {Json::array(), "credit", "open", nullptr, nullptr, "document : delivery, invoice ou slip", ""},
      {Json::array(), "Invoice", "open", nullptr, nullptr, "document : delivery, invoice ou slip", ""},
      {Json(unknown), "credit", "open", "x", "y", "document : delivery, invoice ou slip", ""},
      {Json(unknown), "invoice", "open", "x", "y", "500 commandes au plus par lot", ""},
      {Json::array(), "invoice", "open", "2024-1-01", "2024-01-31", period_text, ""},
      {Json::array(), "invoice", "open", "2024-01-01", "2024-01--1", period_text, ""},
      {Json::array(), "invoice", "export", "2024-01-01", "", period_text, ""},
      {most, "invoice", "open", nullptr, nullptr, "", most_text + "&type=invoice&split=0"},
      {Json::array(), "invoice", "open", "2024-01-01", nullptr, "", "ids=&type=invoice&split=0"},
      {Json::array(), "delivery", "export", nullptr, "pas une date", "", "ids=&type=delivery&split=1"},
      {Json::array(), "slip", "open", "2024-13-45", "2024-01-31", "",
       "ids=&type=slip&split=0&from=2024-13-45&to=2024-01-31"},
      {Json::array(), "invoice", "EXPORT", nullptr, nullptr, "", "ids=&type=invoice&split=0"},
      {Json::array(), "invoice", "export", "2019-01-01", "2019-12-31", "",
       "ids=&type=invoice&split=1&from=2019-01-01&to=2019-12-31"},
      {{900001, 900002}, "invoice", "open", nullptr, nullptr, "", "ids=900001,900002&type=invoice&split=0"},
  };
  for (const auto& c : cases) {
    fake.clear_log();
    const Json a = args(c.ids, c.kind, c.mode, c.from, c.to);
    if (!c.refused.empty()) {
      EXPECT_EQ(refusal("orders_pdf", a), c.refused) << a.dump().substr(0, 200);
      EXPECT_TRUE(pdf_queries(fake).empty());
      continue;
    }
    // Nothing to write: no file, no folder.
    EXPECT_EQ(ok("orders_pdf", a), Json({{"path", nullptr}, {"files", 0}, {"missing", c.ids}}))
        << c.query.substr(0, 200);
    EXPECT_EQ(pdf_queries(fake), std::vector<std::string>{c.query});
  }
  // Looked at once after the loop, so it covers the refused rows and the answered ones alike.
  EXPECT_FALSE(fs::exists(data_dir / "pdf"));
  EXPECT_FALSE(fs::exists(export_root()));
  EXPECT_TRUE(revealed.empty());
}

TEST(PdfNames, StemsAndTheStrictBase64) {
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  // Letters and digits of any script stay, as do dots, hyphens and underscores; blanks, slashes
  // and NUL go. "../../etc" thus becomes "....etc", a single name with no separator. The NUL row
  // gives its length, since a plain literal would end at "a".
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"FA 12/2024", "FA122024"},
      {"  \t ", "document"},
      {"", "document"},
      {"../../etc", "....etc"},
      {"Ävoir_3-b.c", "Ävoir_3-b.c"},
      {"発票٣", "発票٣"},
      {std::string("a\0b", 3), "ab"},
      {long_name, long_name.substr(0, 250)},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(pdf_file_stem(name), stem) << name;

  // Only the standard alphabet with full padding passes, with no blank or line break. In
  // "Zm9vYg==" the g is 32, or 100000, and only its top two bits are data. The h of "Zm9vYh==" is
  // 33, so a spare bit is set and the text is refused, though a lenient decoder would give "foob"
  // for both. An empty text is valid and gives no bytes.
  const std::vector<std::pair<std::string, std::optional<std::string>>> texts = {
      {"Zm9vYg==", "foob"},         {"", ""},
      {"Zm9vYh==", std::nullopt},   {"Zm9vYg", std::nullopt},
      {"Zm9vYg=", std::nullopt},    {"Zm9v Yg==", std::nullopt},
      {"Zm9vYg==\n", std::nullopt}, {"-_8=", std::nullopt},
      {"+/8=", "\xFB\xFF"},
  };
  for (const auto& [text, bytes] : texts) {
    const auto r = decode_pdf_base64(text);
    if (bytes) {
      // The "?" matches no expected value, so a refused text fails the comparison instead of
      // reading a value that isn't there.
      EXPECT_EQ(r.value_or("?"), *bytes) << text;
    } else {
      // Must stop the test on failure, because error() may only be read when there is no value.
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().text(), "PDF illisible : base64 invalide");
      // Unreadable text is put down to the shop's answer, not to the caller's arguments.
      EXPECT_EQ(r.error().kind(), vrk::base::AppError::Kind::Server);
    }
  }
}

class RevealFailureTest : public DocumentsTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that it is already off while the app is being set up.
    reveal_hook = false;
    DocumentsTest::SetUp();
  }
};

// Unlike a grouped PDF that can't be opened, which fails the call, an export has done its work
// once the files are written, so the answer keeps its path, count and missing ids.
TEST_F(RevealFailureTest, AFolderThatCannotBeShownStillAnswersTheExport) {
  // No session bus and no file manager: showing the folder fails, unreported.
  FakeShop fake({"--orders", "40", "--order-days", "60"});
  open(fake);
  answer_once(fake, split({doc("FA1", 7, "un")}, {8}));
  const fs::path folder = export_root() / "factures-2024-01-01_2024-01-31";
  EXPECT_EQ(ok("orders_pdf", args({7, 8}, "invoice", "export", "2024-01-01", "2024-01-31")),
            Json({{"path", folder.string()}, {"files", 1}, {"missing", {8}}}));
  EXPECT_EQ(testing::read_file(folder / "FA1.pdf"), "un");
}

}  // namespace
}  // namespace vrk::app
