/*
 * Checks how the program starts on a data folder: finding it, copying an older folder into it,
 * locking it, opening the journal and closing off what an earlier run left unfinished. Tests first
 * put files in a temporary home, then run the migration alone, setup_app on a headless
 * application, or the program itself as a child process. What happened is read back from the
 * files, the managed states and the error text. The order matters: setup_app migrates and opens
 * the journal in one call, so the folder has to be ready, and any journal opened by the test
 * closed, before it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "activity.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "platform/dirs.hpp"
#include "setup.hpp"
#include "test_support.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;

// Replaces the file if it exists. The stream is a temporary, so the text is flushed and the file
// closed on return.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string, so comparing with a non-empty text also checks that the
// file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SetupTest : public ::testing::Test {
protected:
  fs::path data() const { return home.data_home() / "com.tarnwick.kelvaro"; }
  fs::path legacy() const { return home.data_home() / "com.tarnwick.vrkbridge"; }
  // The databases are plain text here, which is enough for a copy. setup_app would open
  // settings.db as a real database, so a test that calls it has to remove or replace these.
  void fill_legacy() {
    write(legacy() / "settings.db", "journal");
    write(legacy() / "settings.db-wal", "wal");
    write(legacy() / "profiles.json", "[]");
    write(legacy() / "cache" / "p1.db", "catalog");
    write(legacy() / "cache" / "thumbs" / "p1" / "12.jpg", "jpeg");
  }
  // settings.db as an earlier run left it: a price action on entities 1..n, still running,
  // then whatever `then` did to it.
  template <class F>
  void earlier_run(std::int64_t n, F then) {
    // The journal is local to this function and closes on return, so setup_app later finds the
    // file as a finished process would leave it.
    fs::create_directories(data());
    auto j = vrk::store::open_journal(data() / "settings.db");
    ASSERT_TRUE(j);
    vrk::store::NewAction a;
    a.profile_id = "p1";
    a.kind = "price";
    std::vector<vrk::store::PlanChange> lines;
    for (std::int64_t id = 1; id <= n; ++id) lines.push_back({static_cast<std::uint64_t>(id), "price", "1", "2"});
    auto id = vrk::store::begin_action(*j, a, 100, lines);
    ASSERT_TRUE(id);
    then(*j, *id);
  }
  // Runs the migration and returns what it wrote to stderr.
  std::string migrate() {
    ::testing::internal::CaptureStderr();
    // Called directly, without an application, so that a test sees the migration's result alone.
    // An empty capture means that it had nothing to report.
    migrate_legacy_data_dir(data());
    return ::testing::internal::GetCapturedStderr();
  }
  testing::TempHome home;
};

TEST_F(SetupTest, DataDirFollowsXdgDataHomeThenHome) {
  EXPECT_EQ(platform::data_dir().value(), data());
  // A relative XDG_DATA_HOME is ignored as if it were unset, and the folder falls back to
  // .local/share under HOME. With HOME gone too there is no folder at all, and the caller gets an
  // error.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(platform::data_dir().value(), home.root() / ".local/share/com.tarnwick.kelvaro");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(platform::data_dir().value(), home.root() / ".local/share/com.tarnwick.kelvaro");
  unsetenv("HOME");
  EXPECT_FALSE(platform::data_dir().has_value());
}

TEST_F(SetupTest, DownloadsFromUserDirsElseHomeDownloads) {
  EXPECT_EQ(platform::downloads_dir().value(), home.root() / "Downloads");
  // The comment line and the desktop entry have to be skipped, and $HOME expanded, to reach the
  // download entry.
  write(home.root() / ".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(platform::downloads_dir().value(), home.root() / "Téléchargements");
}

TEST_F(SetupTest, LegacyFolderIsCopiedWholeOnFirstStart) {
  fill_legacy();
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read(data() / "settings.db"), "journal");
  // SQLite keeps committed changes in the -wal file until they are moved into the database, so a
  // copy without it could lose the latest ones.
  EXPECT_EQ(read(data() / "settings.db-wal"), "wal");
  EXPECT_EQ(read(data() / "profiles.json"), "[]");
  EXPECT_EQ(read(data() / "cache" / "p1.db"), "catalog");
  EXPECT_EQ(read(data() / "cache" / "thumbs" / "p1" / "12.jpg"), "jpeg");
  // No temporary file is left beside the targets.
  for (const auto& e : fs::recursive_directory_iterator(data()))
    EXPECT_EQ(e.path().filename().string().find(".migration"), std::string::npos) << e.path();

  // Once there, it is not copied again.
  write(legacy() / "profiles.json", "[{\"changed\":1}]");
  // The legacy file has changed since, but the data folder now has its own files and they win:
  // profiles.json stays "[]".
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read(data() / "profiles.json"), "[]");
}

TEST_F(SetupTest, NothingIsCopiedWhenTheDataDirAlreadyHoldsItsFilesOrThereIsNoLegacyFolder) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // Either of the two files alone is enough to stop the copy. In the last two cases there is
  // nothing to copy, and that is not an error.
  const std::vector<Case> cases = {
      {"profiles.json present", [&] { fill_legacy(); write(data() / "profiles.json", "mine"); }},
      {"settings.db present", [&] { fill_legacy(); write(data() / "settings.db", "mine"); }},
      {"no legacy folder", [] {}},
      {"legacy is a plain file", [&] { write(legacy(), "not a folder"); }},
  };
  for (const auto& c : cases) {
    // Both folders are cleared so that no case sees the files of the one before.
    fs::remove_all(data());
    fs::remove_all(legacy());
    c.prepare();
    EXPECT_EQ(migrate(), "") << c.name;
    // fill_legacy puts a cache in the legacy folder and no case puts one in the data folder, so
    // its presence would betray a copy.
    EXPECT_FALSE(fs::exists(data() / "cache")) << c.name;
  }
}

TEST_F(SetupTest, AFailedCopyIsUndoneAndReportedOnOneLine) {
  fill_legacy();
  // This file is not one that marks the folder as in use, so the migration still runs; the undo
  // must then spare it.
  write(data() / "keep.txt", "already here");
  // A link to nothing cannot be copied.
  fs::create_symlink(legacy() / "gone", legacy() / "cache" / "broken");
  const std::string err = migrate();
  EXPECT_TRUE(err.starts_with("migration des données de " + legacy().string() + " impossible : ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // Error 2 is ENOENT, from the link whose target does not exist.
  EXPECT_TRUE(err.ends_with("(os error 2)\n")) << err;
  // Either file left behind would make the next start take the folder as already filled, and the
  // rest would never be copied.
  EXPECT_FALSE(fs::exists(data() / "settings.db"));
  EXPECT_FALSE(fs::exists(data() / "profiles.json"));
  EXPECT_FALSE(fs::exists(data() / "cache"));
  EXPECT_EQ(read(data() / "keep.txt"), "already here");
}

TEST_F(SetupTest, SetupCreatesTheDataDirAndTheSharedStates) {
  fill_legacy();
  // The placeholder is not a database. Without it the migration still brings profiles.json, and
  // setup_app creates a new journal.
  fs::remove(legacy() / "settings.db");
  fs::remove(legacy() / "settings.db-wal");
  auto app = testing::headless_app(data());
  ASSERT_TRUE(setup_app(app).has_value());
  EXPECT_EQ(read(data() / "profiles.json"), "[]");
  ASSERT_NE(app->state<Current>(), nullptr);
  EXPECT_FALSE(current_shop(*app->state<Current>()).has_value());
  ASSERT_NE(app->state<Activities>(), nullptr);
  EXPECT_TRUE(app->state<Activities>()->snapshot().empty());
  ASSERT_NE(app->state<BulkFlags>(), nullptr);
  EXPECT_FALSE(app->state<BulkFlags>()->busy.load());
  ASSERT_NE(app->state<JournalState>(), nullptr);
  EXPECT_TRUE(fs::exists(data() / "settings.db"));
  // Each state is managed once.
  EXPECT_FALSE(app->manage(std::make_shared<Current>()));
}

// A real settings.db with a few hundred journal rows, cut to half its size on disk.
void truncated_settings(const fs::path& file) {
  fs::create_directories(file.parent_path());
  {
    auto j = vrk::store::open_journal(file);
    ASSERT_TRUE(j);
    std::vector<vrk::store::PlanChange> changes;
    // 400 values of 200 characters make at least 80,000 bytes, so the file spans many pages and
    // half of it is a real loss.
    for (std::uint64_t id = 1; id <= 400; ++id) changes.push_back({id, "name", std::string(200, 'a'), "b"});
    vrk::store::NewAction a;
    a.profile_id = "p1";
    a.kind = "cells";
    ASSERT_TRUE(vrk::store::begin_action(*j, a, 100, changes));
  }
  // Closing the journal must have moved everything into the main file. With a -wal left beside it,
  // the cut might not damage the content.
  ASSERT_FALSE(fs::exists(file.string() + "-wal"));
  // The start of the file, with SQLite's header, is kept: it is still recognised as a database,
  // but a malformed one.
  fs::resize_file(file, fs::file_size(file) / 2);
}

TEST_F(SetupTest, ADamagedSettingsDbStopsSetupNamingTheFileAndTheWayOut) {
  const fs::path file = data() / "settings.db";
  // The two kinds of damage give different SQLite texts: 4096 letters have no valid header, while
  // the cut file has one but lacks pages.
  const struct Case {
    const char* what;
    std::function<void()> make;
    std::string sqlite_text;
  } cases[] = {
      {"not a database", [&] { write(file, std::string(4096, 'x')); }, "file is not a database"},
      {"cut in half", [&] { truncated_settings(file); }, "database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    c.make();
    const std::string before = read(file);
    auto app = testing::headless_app(data());
    auto result = setup_app(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "journal : " + file.string() + " est endommagé (" + c.sqlite_text +
                                  ") : restaurez une sauvegarde des réglages ou déplacez ce fichier pour repartir "
                                  "d'un journal vide");
    // No journal state is managed after the failure, so nothing can go on to use a damaged
    // journal.
    EXPECT_EQ(app->state<JournalState>(), nullptr);
    // Nothing is deleted or replaced on its own.
    EXPECT_EQ(read(file), before);
  }
}

// The program itself on a damaged settings.db: one line, a failing status, the file kept.
TEST_F(SetupTest, TheProgramStopsOnADamagedSettingsDb) {
  const fs::path file = data() / "settings.db";
  truncated_settings(file);
  const std::string before = read(file);
  const auto [pid, err] = testing::spawn_program({"--serve", "0", "--data-dir", data().string()}, 2);
  ASSERT_NE(pid, 0);
  std::string text;
  char buf[512];
  // Reads until the child closes its end, and only then waits for it. Waiting first could hang if
  // the child filled the pipe and blocked on writing.
  for (ssize_t n; (n = ::read(err, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit by signal does not count: the program has to end by itself with a non-zero status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_EQ(text, "la mise en place de l'application a échoué : journal : " + file.string() +
                      " est endommagé (database disk image is malformed) : restaurez une sauvegarde des réglages "
                      "ou déplacez ce fichier pour repartir d'un journal vide\n");
  EXPECT_EQ(text.find("boutique"), std::string::npos);
  EXPECT_EQ(read(file), before);
}

TEST_F(SetupTest, MigratedSettingsAreTheOnesOpened) {
  // A real settings.db in the legacy folder, with a value in it.
  fs::create_directories(legacy());
  {
    // The inner block closes this journal before setup_app copies the file.
    auto j = vrk::store::open_journal(legacy() / "settings.db");
    ASSERT_TRUE(j);
    ASSERT_TRUE(vrk::store::ui_state_set(*j, "update_channel", "beta"));
  }
  write(legacy() / "profiles.json", "[]");
  auto app = testing::headless_app(data());
  ASSERT_TRUE(setup_app(app).has_value());
  auto channel = app->state<JournalState>()->with(
      [](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "update_channel").value(); });
  EXPECT_EQ(channel, "beta");
}

TEST_F(SetupTest, AnActionLeftRunningByAnEarlierRunIsStoppedAtStart) {
  // Nothing is done after the action is opened, so it stays as if the program had ended right
  // there.
  earlier_run(1, [](vrk::store::Journal&, std::int64_t) {});
  auto app = testing::headless_app(data());
  ASSERT_TRUE(setup_app(app).has_value());
  auto listed = app->state<JournalState>()->with(
      [](vrk::store::Journal& j) { return vrk::store::list_actions(j, "p1", 10).value(); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, "stopped");
  EXPECT_EQ(listed[0].message, "programme arrêté avant la fin de l'envoi");
  // The action also gets an end time, although the run that started it never wrote one.
  EXPECT_TRUE(listed[0].finished_at.has_value());
}

TEST_F(SetupTest, ARowPostedWhenTheProgramEndedHasAnUnknownOutcomeAtStart) {
  earlier_run(3, [](vrk::store::Journal& j, std::int64_t id) {
    // Entity 1 answered; 2 posted, no answer yet; 3 never posted.
    ASSERT_TRUE(vrk::store::mark_in_flight(j, id, std::vector<std::int64_t>{1, 2}));
    ASSERT_TRUE(vrk::store::record_outcomes(j, id, std::vector<vrk::store::ChangeOutcome>{{"ok", 1, std::nullopt}}));
  });
  auto app = testing::headless_app(data());
  ASSERT_TRUE(setup_app(app).has_value());
  // The journal was created by this test, so its first action has id 1.
  auto [listed, rows] = app->state<JournalState>()->with([](vrk::store::Journal& j) {
    return std::pair(vrk::store::list_actions(j, "p1", 10).value(),
                     vrk::store::action_changes(j, 1, 10).value());
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, "ok");
  // A row posted without an answer cannot go back to pending, as the shop may have applied it. It
  // becomes an error whose message says so.
  EXPECT_EQ(rows[1].status, "error");
  EXPECT_EQ(rows[1].message,
            "issue inconnue, la boutique a pu appliquer la ligne : programme arrêté pendant l'envoi");
  EXPECT_EQ(rows[2].status, "pending");
  ASSERT_EQ(listed.size(), 1u);
  // One ok and one error out of three rows: the pending row is in neither count.
  EXPECT_EQ(std::tuple(listed[0].status, listed[0].ok, listed[0].errors), std::tuple("stopped", 1, 1));
}

TEST_F(SetupTest, OneApplicationPerDataFolder) {
  auto first = testing::headless_app(data());
  ASSERT_TRUE(setup_app(first).has_value());
  EXPECT_TRUE(fs::is_regular_file(data() / "kelvaro.lock"));
  const std::string refusal = "Kelvaro est déjà ouvert sur ce dossier de données (" + data().string() + ")";
  auto second = testing::headless_app(data());
  // Both applications are in this process, so the lock must conflict between two openings of the
  // file by one process. A POSIX fcntl record lock would let the second one in.
  auto locked = lock_data_dir(*second);
  ASSERT_FALSE(locked);
  // Tells a folder in use from a lock file that cannot be opened, where this is false.
  EXPECT_TRUE(locked.error().held_elsewhere);
  EXPECT_EQ(locked.error().text, refusal);
  auto result = setup_app(second);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), refusal);
  EXPECT_EQ(second->state<JournalState>(), nullptr);  // nothing of the folder was touched
  // Released with the application that held it.
  first->shutdown();
  // The handle is dropped as well as shut down. The second application, refused a moment ago, can
  // then be set up without being rebuilt.
  first.reset();
  EXPECT_TRUE(setup_app(second).has_value());
}

TEST_F(SetupTest, ALockFileThatCannotBeOpenedStopsSetup) {
  // A folder stands where the lock file should be, so opening it fails with error 21, EISDIR.
  // Creating it also creates the data folder, which leaves the lock as the only obstacle.
  fs::create_directories(data() / "kelvaro.lock");
  auto app = testing::headless_app(data());
  auto locked = lock_data_dir(*app);
  ASSERT_FALSE(locked);
  EXPECT_FALSE(locked.error().held_elsewhere);
  EXPECT_EQ(locked.error().text,
            "verrou de " + (data() / "kelvaro.lock").string() + " impossible : Is a directory (os error 21)");
  EXPECT_FALSE(setup_app(app).has_value());
}

TEST_F(SetupTest, ADataDirThatCannotBeCreatedStopsSetup) {
  // The parent exists but the data folder's own path is a plain file, hence error 20, ENOTDIR.
  // Setup returns the system's text with nothing before it.
  write(data(), "a file where the folder should be");
  auto app = testing::headless_app(data());
  auto result = setup_app(app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vrk::app
