// The export folder writer and the CSV cell of the user's exports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/downloads.hpp"
#include "platform/exports.hpp"
#include "platform/file_write.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"
#include "vrk/base/csv_export.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/import/reader.hpp"

namespace vrk::app {
namespace {

// Each pair holds a raw cell and the exact text expected for it. Two steps show here: a leading
// sign that would start a formula gets an apostrophe in front, then a cell with a semicolon or a
// double quote is wrapped and its quotes doubled. So =a;"b" first becomes '=a;"b" and then
// "'=a;""b""", with the apostrophe inside the quotes. A comma or a tab alone asks for no wrapping,
// because the separator is the semicolon.
TEST(CsvCell, QuotesOnlyForSeparatorsAndQuotesAndDisarmsFormulasButNotNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text, with commas\tand tabs ", "plain text, with commas\tand tabs "},
      {"a;b", "\"a;b\""},
      {"x\"y", "\"x\"\"y\""},
      {"a\r\nb", "a  b"},
      {"a\nb\rc", "a b c"},
      {"=1+1", "'=1+1"},
      {"-20 % soldes", "'-20 % soldes"},
      {"+33 1 23", "'+33 1 23"},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"@x;y", "\"'@x;y\""},
      {"=a;\"b\"", "\"'=a;\"\"b\"\"\""},
      {"\t=1", "'\t=1"},
      // The line break is a blank before the formula rule looks at the cell.
      {"\r=1", " =1"},
      {"-3", "-3"},
      {"+7", "+7"},
      {"-100,00", "-100,00"},
      {"12.5", "12.5"},
      {"-2", "-2"},
      {"3-4", "3-4"},
      {"abc", "abc"},
      {"-", "'-"},
      {"-.5", "'-.5"},
      {"-3 \u20AC", "'-3 \u20AC"},
      {" =x", " =x"},
      {"a-b", "a-b"},
  };
  // Both ways of writing a cell go through the same table, so they cannot drift apart.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(vrk::base::csv_cell(in), out) << in;
    // The string starts non-empty on purpose: the append must keep what is there, and the choice
    // to guard or quote must rest on the new cell alone. For =1+1 the result is x;'=1+1.
    std::string appended = "x;";
    vrk::base::append_csv_cell(appended, in);
    EXPECT_EQ(appended, "x;" + out) << in;
  }
  // Called directly, the formula rule does see the carriage return and guards it. csv_cell turns
  // the same input into " =1" without a guard, since it has replaced the line break by then.
  EXPECT_EQ(vrk::base::neutralise_formula("\r=1"), "'\r=1");
}

// A cell written by csv_cell and read by the import (which takes one guard off) is the
// cell again, formula-looking or already guarded; only line breaks become blanks.
TEST(CsvCell, ReadsBackThroughTheImport) {
  // The hard cases are cells that begin with an apostrophe of their own. '=x must not come back as
  // =x, and 'abc or a lone apostrophe must not lose a character that no guard added.
  const std::vector<std::string> cells = {"=1+1",
                                          "+cmd|' /C calc'!A0",
                                          "@SUM(A1)",
                                          "-3",
                                          "-3,50",
                                          "+Prix",
                                          "\t=1",
                                          "-",
                                          "'=x",
                                          "''=x",
                                          "'-3",
                                          "'",
                                          "'abc",
                                          "=HYPERLINK(\"http://x\")",
                                          "a;b",
                                          "x\"y",
                                          "plain, with commas",
                                          "=a;\"b\""};
  // The file has a header and one data row. A leading column comes before the tested cells, so 18
  // cells make 19 columns and the cell numbered i is read back at i + 1.
  std::string file = "En-tête";
  for (std::size_t i = 0; i < cells.size(); ++i) file += ";c" + std::to_string(i);
  file += "\r\nx";
  for (const auto& c : cells) file += ";" + vrk::base::csv_cell(c);
  file += "\r\n";
  auto read = vrk::import::read_import_file("retour.csv", file);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // The guards are taken off in place, as a step of its own after the read. It has to come before
  // the comparison: the file holds '=1+1 for the first cell, while the check wants =1+1.
  vrk::import::strip_formula_quotes(*read);
  ASSERT_EQ(read->rows.size(), 1u);
  for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(read->rows[0][i + 1], cells[i]) << cells[i];
}

// Runs the export functions against a temporary home and a headless app. Every path the app asks
// to have shown lands in `shown`, in order, so a test can check both what was written and what was
// revealed.
class SaveToDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback given here only records the path. It captures the fixture, whose members
    // already exist when SetUp runs.
    app->manage(std::make_shared<FileReveal>(
        FileReveal{[this](const std::filesystem::path& p) { shown.push_back(p); }}));
  }
  testing::TempHome home;
  // Members are initialised in the order they are declared, so `home` must stay above `app`, which
  // takes its root from it.
  AppHandle app = testing::headless_app(home.root());
  std::vector<std::filesystem::path> shown;
};

TEST_F(SaveToDownloadsTest, WritesTheMarkAndTheTextIntoTheProductFolder) {
  // The folder is configured with $HOME in it and a name other than the default. The setting must
  // be read and expanded: the tests that do not write this file expect Downloads under the same
  // home.
  testing::write_file(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  const auto folder = home.root() / "Téléchargements" / "Kelvaro";
  // An empty export is still a file, made of the three bytes of the UTF-8 mark.
  auto empty = save_to_downloads(*app, "vide.csv", "");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, folder / "vide.csv");
  EXPECT_EQ(testing::read_file(*empty), "\xEF\xBB\xBF");
  // The mark is added without looking at the text, so text that already starts with one ends up
  // with two. The name is the same as before, and the second save replaces the first file instead
  // of making a numbered copy.
  auto marked = save_to_downloads(*app, "vide.csv", "\xEF\xBB\xBFx");
  ASSERT_TRUE(marked);
  EXPECT_EQ(testing::read_file(*marked), "\xEF\xBB\xBF\xEF\xBB\xBFx");
  // Each save that succeeds reveals its file once, hence the same path twice.
  EXPECT_EQ(shown, (std::vector<std::filesystem::path>{folder / "vide.csv", folder / "vide.csv"}));

  // A name that would leave the folder is refused before anything is written.
  for (const char* name : {"../x.csv", "a/b.csv", "", ".", ".."}) {
    auto refused = save_to_downloads(*app, name, "x");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), vrk::base::AppError::server("nom de fichier invalide"));
  }
  // Two saves under one name leave one entry, and the five refused names add none.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(shown.size(), 2u);
}

// Written in parts, the file holds them in order; a failing writer leaves nothing behind, not
// even under its temporary name, and its failure is answered.
TEST_F(SaveToDownloadsTest, WrittenInPartsOrNotAtAll) {
  const auto folder = home.root() / "Downloads" / "Kelvaro";
  // This overload hands the writer a `put` function instead of taking the whole text. The writer
  // passes on the first failed put at once, so the save learns of it.
  auto written = save_to_downloads(*app, "parts.csv", [](const TextPut& put) -> vrk::base::Status {
    for (const char* part : {"a;b\r\n", "", "1;2\r\n"})
      if (auto done = put(part); !done) return done;
    return {};
  });
  ASSERT_TRUE(written) << written.error().text();
  // The mark comes once, ahead of the first part, and the empty part in the middle adds nothing.
  EXPECT_EQ(testing::read_file(*written),
            "\xEF\xBB\xBF"
            "a;b\r\n1;2\r\n");
  auto failed = save_to_downloads(*app, "parts.csv", [](const TextPut& put) -> vrk::base::Status {
    // One part is accepted before the failure, so the save has already taken bytes that it must
    // drop. The check on parts.csv below proves they never reached the earlier file.
    if (auto done = put("autre\r\n"); !done) return done;
    return vrk::base::fail(vrk::base::AppError::server("cache local : lecture impossible"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), vrk::base::AppError::server("cache local : lecture impossible"));
  EXPECT_EQ(testing::read_file(folder / "parts.csv"),
            "\xEF\xBB\xBF"
            "a;b\r\n1;2\r\n");
  // A temporary file left behind would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{folder / "parts.csv"});
}

TEST(CleanFileName, KeepsLettersDigitsAndThreeSigns) {
  // Characters outside the kept set are dropped, not replaced, so ../../x.csv loses its slashes
  // and becomes the plain name ....x.csv. Accented letters and ² stay. Nothing but blanks gives an
  // empty string, which callers must expect.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mes clients 2024.csv", "Mesclients2024.csv"},
      {"commande #12/2024", "commande122024"},
      {"   ", ""},
      {"été²-x_y.csv", "été²-x_y.csv"},
      {"../../x.csv", "....x.csv"},
      {"a\\b:c\"d\te", "abcde"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_file_name(in), out) << in;
}

// The page may have shown only what lies in the export folder, whatever the path it sends.
TEST_F(SaveToDownloadsTest, ShowsOnlyWhatLiesInTheExportFolder) {
  namespace fs = std::filesystem;
  auto written = save_to_downloads(*app, "clients.csv", "x");
  ASSERT_TRUE(written) << written.error().text();
  const fs::path folder = home.root() / "Downloads" / "Kelvaro";
  fs::create_directories(folder / "documents");
  // This sibling's name starts with the export folder's name. A plain comparison of text prefixes
  // would take it for a part of the folder, so the check has to go by whole path components.
  fs::create_directories(home.root() / "Downloads" / "Kelvaro-autre");
  testing::write_file(home.root() / "Downloads" / "Kelvaro-autre" / "x.csv", "x");
  testing::write_file(home.root() / "secret.txt", "x");
  // The link itself lies in the folder but its target does not. It is refused below, so a path is
  // judged by where it leads.
  fs::create_symlink(home.root() / "secret.txt", folder / "lien.txt");
  // The save above has already revealed a file; from here on `shown` must hold only what the loop
  // shows.
  shown.clear();
  const std::string outside = "seuls les fichiers du dossier d'export s'ouvrent d'ici";
  // The second text is the refusal, empty when the path is accepted. Going through documents/..
  // leads back into the folder and passes, while ../Kelvaro-autre leads out and does not. A path
  // inside the folder that does not exist gets a message of its own. The folder itself may be
  // shown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(folder / "clients.csv").string(), ""},
      {(folder / "documents").string(), ""},
      {folder.string(), ""},
      {(folder / "documents" / ".." / "clients.csv").string(), ""},
      {(folder / ".." / "Kelvaro-autre" / "x.csv").string(), outside},
      {(home.root() / "Downloads" / "Kelvaro-autre" / "x.csv").string(), outside},
      {(folder / "lien.txt").string(), outside},
      {(home.root() / "secret.txt").string(), outside},
      {"Kelvaro/clients.csv", outside},
      {"", outside},
      {(folder / "absent.csv").string(), "fichier introuvable : " + (folder / "absent.csv").string()},
  };
  std::vector<fs::path> expected;
  for (const auto& [asked, refusal] : cases) {
    auto place = saved_place(asked);
    if (refusal.empty()) {
      ASSERT_TRUE(place) << asked << " : " << place.error().text();
      ASSERT_TRUE(show_saved(*app, *place));
      expected.push_back(fs::canonical(asked));
    } else {
      ASSERT_FALSE(place) << asked;
      EXPECT_EQ(place.error(), vrk::base::AppError::validation(refusal)) << asked;
    }
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(SaveToDownloadsTest, SaveExportCleansTheNameAndWantsCsv) {
  // Calls the command through the dispatcher and waits on the future for its answer. `value` is
  // JSON text, for success and refusal alike.
  auto save = [&](const std::string& name, const std::string& content) {
    testing::HeadlessCall c;
    EXPECT_TRUE(dispatch_command(program_commands(), app,
                                 c.make("save_export", {{"name", name}, {"content", content}})));
    return c.future.get();
  };
  const auto folder = home.root() / "Downloads" / "Kelvaro";
  auto saved = save("Mes clients 2024.csv", "a;b\r\n");
  ASSERT_TRUE(saved.ok) << saved.value;
  // The answer is the full path as a JSON string, with the cleaned name, so the caller learns
  // where the file really went.
  EXPECT_EQ(Json::parse(saved.value), (folder / "Mesclients2024.csv").string());
  EXPECT_EQ(testing::read_file(folder / "Mesclients2024.csv"),
            "\xEF\xBB\xBF"
            "a;b\r\n");
  // Cleaning comes before the name is judged. The first name has lost its slashes and stays in the
  // folder; .csv is accepted although nothing stands before the extension. Empty content is no
  // reason to refuse.
  for (const char* name : {"../../x.csv", ".csv"}) {
    auto inside = save(name, "");
    ASSERT_TRUE(inside.ok) << name << inside.value;
    EXPECT_EQ(std::filesystem::path(Json::parse(inside.value).get<std::string>()).parent_path(), folder);
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "....x.csv"));
  // The name must end in .csv in lower case, which rules out the first two. The third has no dot,
  // and the last is empty once cleaned.
  for (const char* name : {"rapport.CSV", "rapport.csv.txt", "csv", "///"}) {
    auto refused = save(name, "x");
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(Json::parse(refused.value)["detail"], "nom de fichier .csv attendu") << name;
  }
  testing::HeadlessCall c;
  // The dispatcher still returns true, as it knows the command; the missing argument is reported
  // through the future.
  ASSERT_TRUE(dispatch_command(program_commands(), app, c.make("save_export", {{"name", "x.csv"}})));
  EXPECT_NE(c.future.get().value.find("invalid args `content` for command `save_export`"), std::string::npos);
}

// A file made in pieces replaces the earlier one only once committed; a file given up (never
// committed, or after a failed piece) leaves the earlier one and no temporary file.
TEST(ReplacingFile, TheEarlierFileStaysUntilTheWholeNewOneIsCommitted) {
  testing::TempDir dir;
  const auto path = dir.path() / "journal.csv";
  // Zero means success here; a failure is answered with an errno value, such as the ENOENT further
  // down.
  ASSERT_EQ(replace_file(path, "ancien"), 0);
  struct Case {
    std::vector<std::string> pieces;
    bool commit;
    std::string after;
  };
  // The order matters, since each case starts from the file the one before left. The first gives
  // up and keeps "ancien", the second commits "nouveau", and the third commits without a single
  // write and leaves an empty file.
  const std::vector<Case> cases = {
      {{"a", "", "bc"}, false, "ancien"},
      {{"nou", "veau"}, true, "nouveau"},
      {{}, true, ""},
  };
  std::string before = "ancien";
  for (const auto& c : cases) {
    {
      // The inner block ends the object's life before the folder is listed. An object that was
      // never committed must have removed its temporary file by then.
      ReplacingFile file(path);
      ASSERT_EQ(file.open(), 0);
      for (const auto& piece : c.pieces) ASSERT_EQ(file.write(piece), 0);
      // All pieces are written at this point, yet a reader of the path still gets the earlier
      // bytes.
      EXPECT_EQ(testing::read_file(path), before);
      if (c.commit) {
        ASSERT_EQ(file.commit(), 0);
      }
    }
    EXPECT_EQ(testing::read_file(path), c.after);
    before = c.after;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"journal.csv"});
  }
  // A folder that does not exist: nothing to open, nothing to write, nothing made.
  ReplacingFile lost(dir.path() / "absent" / "x.csv");
  // After a failed open, write and commit repeat its error instead of reporting success, so a
  // caller that looks only at the commit still learns of it.
  EXPECT_EQ(lost.open(), ENOENT);
  EXPECT_EQ(lost.write("x"), ENOENT);
  EXPECT_EQ(lost.commit(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

// The file a commit replaced is handed on still open, unnamed, with its bytes; nothing when
// there was none, when nothing was committed or when the commit failed. A link in the file's
// place is what gets replaced, not the file it points to.
TEST(ReplacingFile, HandsOnTheFileItReplacedStillOpen) {
  testing::TempDir dir;
  const auto path = dir.path() / "FEC20240131-ventes.txt";
  // Writes a whole file and returns the descriptor of the one it replaced. It is taken before the
  // local object goes away, and the caller owns it from then on.
  const auto commit = [&](const std::filesystem::path& to, std::string_view bytes) {
    ReplacingFile file(to);
    EXPECT_EQ(file.open(), 0);
    EXPECT_EQ(file.write(bytes), 0);
    EXPECT_EQ(file.commit(), 0);
    return file.take_replaced();
  };
  // The bytes of the file held by `held`, and whether it still has a name.
  const auto held_file = [](const vrk::base::UniqueFd& held) -> std::pair<std::string, bool> {
    struct stat st {};
    EXPECT_EQ(::fstat(held.get(), &st), 0);
    // Going through /proc opens the file by its descriptor, which works even when no name is left.
    // A "?" marks a failed read and keeps it apart from an empty file.
    const auto bytes = read_whole_file("/proc/self/fd/" + std::to_string(held.get()));
    return {bytes.value_or("?"), st.st_nlink > 0};
  };

  // Nothing stood at the path yet, so the descriptor is negative, meaning none.
  EXPECT_LT(commit(path, "premier").get(), 0);
  {
    const vrk::base::UniqueFd held = commit(path, "second");
    ASSERT_GE(held.get(), 0);
    EXPECT_EQ(held_file(held), std::make_pair(std::string("premier"), false));
    EXPECT_EQ(testing::read_file(path), "second");
  }
  {
    ReplacingFile given_up(path);
    ASSERT_EQ(given_up.open(), 0);
    ASSERT_EQ(given_up.write("abandonné"), 0);
    EXPECT_LT(given_up.take_replaced().get(), 0);
  }
  const auto folder = dir.path() / "dossier";
  std::filesystem::create_directory(folder);
  {
    ReplacingFile refused(folder);
    // The open succeeds even though a folder holds the name; that is only met when the commit
    // tries to take its place.
    ASSERT_EQ(refused.open(), 0);
    EXPECT_NE(refused.commit(), 0);
    EXPECT_LT(refused.take_replaced().get(), 0);
  }
  const auto link = dir.path() / "lien.txt";
  std::filesystem::create_symlink(path, link);
  {
    const vrk::base::UniqueFd held = commit(link, "par le lien");
    ASSERT_GE(held.get(), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(held.get(), &st), 0);
    // The descriptor stands for the link itself, which is why its type is checked here and no
    // bytes are read from it.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(testing::read_file(path), "second");
  EXPECT_EQ(testing::read_file(link), "par le lien");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // A directory is listed in no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FEC20240131-ventes.txt", "dossier", "lien.txt"}));
}

// A new file and a replaced one, synced each or left to a sync of the whole file system: the
// bytes, mode 0600 and nothing else in the folder; a folder in the file's place stays.
TEST(ReplacingFile, MakesAndReplacesFilesWithOrWithoutASyncOfTheirOwn) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "not synced");
    testing::TempDir dir;
    const auto path = dir.path() / "FA000001.pdf";
    // The order takes in a new file, a longer text over a shorter one and an empty text over the
    // longer one, so leftover bytes of an earlier version would show.
    for (const std::string text : {"premier", "second, plus long", ""}) {
      ASSERT_EQ(replace_file(path, text, sync), 0);
      EXPECT_EQ(testing::read_file(path), text);
      // Checked after each write, so the mode holds for the new file and for its replacements.
      EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const auto taken = dir.path() / "dossier";
    std::filesystem::create_directory(taken);
    EXPECT_NE(replace_file(taken, "x", sync), 0);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FA000001.pdf", "dossier"}));
    // This call goes with the unsynced mode: write many files without a sync each, then sync the
    // file system that holds the folder once. It takes a path and answers 0 or an errno value.
    EXPECT_EQ(sync_file_system(dir.path()), 0);
  }
  EXPECT_EQ(sync_file_system("/nonexistent-kvr-folder"), ENOENT);
}

}  // namespace
}  // namespace vrk::app
