// settings.db: opening, migrations, key/value settings, backup.
#include <functional>

#include "store_fixture.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::store {
namespace {

using testing::error_text;

// Works on one settings.db in the test's folder. The helpers reach it through connections of their
// own, closed when the helper returns, so a check sees what reached the file and not what a
// journal object holds.
class JournalOpenTest : public testing::StoreTest {
protected:
  std::filesystem::path path() const { return file("settings.db"); }

  // A file at `version` as the program of that version left it, with one journalled action.
  void make_file_at(std::size_t version) {
    auto db = Database::open(path().string(), Layer::Journal);
    ASSERT_TRUE(db);
    const auto steps = detail::journal_migrations();
    // `steps` counts from zero: steps[0] takes a file from version 0 to 1, so version 3 runs steps
    // 0, 1 and 2. Each `bump` follows its batch, so the file records the version it has reached.
    // `version` must not exceed the number of migrations.
    for (std::size_t n = 0; n < version; ++n) {
      ASSERT_TRUE(db->exec(steps[n].batch));
      ASSERT_TRUE(db->exec(steps[n].bump));
    }
    // Version 0 has no tables to insert into. Both inserts name their columns, so they still fit
    // once later migrations have added some. The change refers to action 1, the id that the first
    // row of a new table gets.
    if (version >= 1) {
      ASSERT_TRUE(
          db->exec("INSERT INTO actions (profile_id, station, kind, label, params, started_at, status) "
                   "VALUES ('p', 's', 'price', 'Prix', '', 1, 'done');"
                   "INSERT INTO changes (action_id, product_id, field, old, new, status, message)"
                   " VALUES (1, 5, 'price', '1', '2', 'ok', NULL)"));
    }
  }

  // Raw view of the file, bypassing open_journal.
  std::string query_text(std::string_view sql) {
    // Joins the first column of the rows with commas: rows `a` and `b` give `a,b`. No row gives an
    // empty text, which is how an empty schema reads.
    auto db = Database::open(path().string(), Layer::Journal);
    EXPECT_TRUE(db);
    auto st = db->prepare(sql);
    EXPECT_TRUE(st) << error_text(st);
    auto rows = st->rows([](Row& r) { return r.get<std::string>(0); });
    EXPECT_TRUE(rows) << error_text(rows);
    std::string out;
    for (auto& s : *rows) out += (out.empty() ? "" : ",") + s;
    return out;
  }
  std::string schema() {
    // SQLite's own objects, such as the automatic index behind a TEXT primary key, are left out.
    // Sorting by name makes the text independent of the order of creation.
    return query_text("SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  }
  std::string version() { return query_text("SELECT CAST(user_version AS TEXT) FROM pragma_user_version"); }
};

constexpr std::string_view current_schema =
    "table:actions,index:actions_undo_of,table:changes,index:changes_product,table:ui_state";

TEST_F(JournalOpenTest, MigratesFromEveryEarlierVersion) {
  for (std::size_t from = 0; from < detail::journal_migrations().size(); ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    std::filesystem::remove(path());
    if (from > 0) make_file_at(from);
    {
      // The journal closes with this block, before the raw reads and before the next pass removes
      // the file. SQLite drops the write-ahead log when the last connection closes, so no log of
      // one pass meets the file of the next.
      auto j = open_journal(path());
      ASSERT_TRUE(j) << error_text(j);
      // The journalled action of the older file is still there.
      auto listed = list_actions(*j, "p", 10);
      ASSERT_TRUE(listed) << error_text(listed);
      EXPECT_EQ(listed->size(), from > 0 ? 1u : 0u);
    }
    EXPECT_EQ(version(), "6");
    EXPECT_EQ(schema(), current_schema);
    EXPECT_EQ(query_text("SELECT journal_mode FROM pragma_journal_mode"), "wal");
    // A reopen changes nothing.
    ASSERT_TRUE(open_journal(path()));
    EXPECT_EQ(schema(), current_schema);
  }
}

TEST_F(JournalOpenTest, SchemaIsExactlyTheMigrationsText) {
  ASSERT_TRUE(open_journal(path()));
  EXPECT_EQ(query_text("SELECT sql FROM sqlite_master WHERE name = 'ui_state'"),
            "CREATE TABLE ui_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  EXPECT_EQ(query_text("SELECT sql FROM sqlite_master WHERE name = 'changes_product'"),
            "CREATE INDEX changes_product ON changes (product_id)");
  const std::string actions = query_text("SELECT sql FROM sqlite_master WHERE name = 'actions'");
  // SQLite keeps the CREATE text as written, comments included, and splices in columns added
  // later. For `actions` they land after the last column, hence the comma at the start of a line;
  // for `changes` they land before the PRIMARY KEY clause.
  EXPECT_NE(actions.find("    status TEXT NOT NULL,            -- running | done | stopped\n"), std::string::npos);
  EXPECT_NE(actions.find("    undo_of INTEGER REFERENCES actions (id)\n, entity TEXT)"), std::string::npos) << actions;
  const std::string changes = query_text("SELECT sql FROM sqlite_master WHERE name = 'changes'");
  EXPECT_NE(
      changes.find("    message TEXT, in_flight INTEGER NOT NULL DEFAULT 0, current TEXT,\n    PRIMARY KEY"),
      std::string::npos)
      << changes;
}

TEST_F(JournalOpenTest, OlderActionsGetTheirEntityFromTheirFields) {
  make_file_at(3);
  {
    // Version 3 is the last one without `entity`. make_file_at has already stored action 1 with a
    // `price` change, so the rows added here take ids 2 to 5. `changes` still has seven columns,
    // which the VALUES lists without column names rely on.
    auto db = Database::open(path().string(), Layer::Journal);
    ASSERT_TRUE(db);
    // 2: an order state change, 3: its undo, 4: a retry of a category edit, 5: an export.
    ASSERT_TRUE(db->exec(
        "INSERT INTO actions (profile_id, station, kind, label, params, started_at, status, undo_of) VALUES"
        " ('p', 's', 'order_state', 'État', '', 2, 'done', NULL),"
        " ('p', 's', 'undo', 'Annulation', '{\"undo_of\":2}', 3, 'done', 2),"
        " ('p', 's', 'retry', 'Relance', '{\"retry_of\":9,\"force\":false}', 4, 'done', NULL),"
        " ('p', 's', 'export', 'Export', '', 5, 'done', NULL);"
        "INSERT INTO changes VALUES (2, 5, 'state', '1', '2', 'ok', NULL), (3, 5, 'state', '2', '1', 'ok', NULL),"
        " (4, 5, 'categoryName', 'a', 'b', 'ok', NULL)"));
  }
  ASSERT_TRUE(open_journal(path()));
  // The changed field decides, not the kind of action: `state` gives order for the change and its
  // undo alike, `categoryName` gives category for a retry. Action 5 has no changes and keeps NULL,
  // shown as `-`; without COALESCE its whole joined text would be NULL.
  EXPECT_EQ(query_text("SELECT id || '=' || COALESCE(entity, '-') FROM actions ORDER BY id"),
            "1=product,2=order,3=order,4=category,5=-");
}

TEST_F(JournalOpenTest, HigherVersionIsUsedUnchanged) {
  {
    auto db = Database::open(path().string(), Layer::Journal);
    ASSERT_TRUE(db);
    // Version 9 lies above the last migration, so opening runs none: no table is added and the
    // version is not lowered.
    ASSERT_TRUE(db->exec("CREATE TABLE future (x); PRAGMA user_version = 9"));
  }
  auto j = open_journal(path());
  ASSERT_TRUE(j) << error_text(j);
  EXPECT_EQ(version(), "9");
  EXPECT_EQ(schema(), "table:future");
}

TEST_F(JournalOpenTest, NegativeVersionIsRefused) {
  {
    auto db = Database::open(path().string(), Layer::Journal);
    ASSERT_TRUE(db);
    // SQLite stores user_version as a signed number, so a file can really hold -1. The refusal has
    // to come before the first migration, which the empty schema shows.
    ASSERT_TRUE(db->exec("PRAGMA user_version = -1"));
  }
  EXPECT_EQ(error_text(open_journal(path())), "journal : valeur hors limites en colonne 0 (user_version) : -1");
  EXPECT_EQ(schema(), "");
}

TEST_F(JournalOpenTest, TextFileIsNotADatabaseAndIsLeftAlone) {
  const std::string text = "ceci n'est pas une base\n" + std::string(200, 'x');
  {
    std::ofstream(path(), std::ios::binary) << text;
  }
  auto j = open_journal(path());
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().kind(), AppError::Kind::Server);
  EXPECT_EQ(j.error().text(), "journal : " + path().string() +
                                  " est endommagé (file is not a database) : restaurez une sauvegarde des réglages "
                                  "ou déplacez ce fichier pour repartir d'un journal vide");
  EXPECT_EQ(slurp(path()), text);
  EXPECT_FALSE(std::filesystem::exists(file("settings.db-wal")));
}

// Damage found after the opening names the file the same way, and changes nothing.
TEST_F(JournalOpenTest, DamageFoundLaterNamesTheFileToo) {
  {
    // Closing the journal at the end of the block moves the write-ahead log into settings.db, so
    // the bytes read next are the complete database.
    auto j = open_journal(path());
    ASSERT_TRUE(j);
    std::vector<PlanChange> changes;
    // 300 values of 300 characters come to 90,000 bytes, well over the 40,000 asked for below, so
    // many pages lie past the ones kept.
    for (std::uint64_t id = 1; id <= 300; ++id) changes.push_back({id, "name", std::string(300, 'a'), "b"});
    NewAction a;
    a.profile_id = "p1";
    a.kind = "cells";
    ASSERT_TRUE(begin_action(*j, a, 100, changes));
  }
  // Garbage over every page past the first few: the header and the schema still read.
  std::string bytes = slurp(path());
  ASSERT_GT(bytes.size(), 40000u);
  // Keeps the first 4 * 4096 = 16,384 bytes, four pages at SQLite's default page size. Opening
  // gets by with those, while listing the changes runs into the overwritten pages.
  for (std::size_t i = 4 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  { std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes; }
  auto j = open_journal(path());
  ASSERT_TRUE(j) << error_text(j);
  auto detail = action_changes(*j, 1, 1000);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().text(), "journal : " + path().string() +
                                       " est endommagé (database disk image is malformed) : restaurez une sauvegarde "
                                       "des réglages ou déplacez ce fichier pour repartir d'un journal vide");
  EXPECT_EQ(slurp(path()), bytes);
}

TEST_F(JournalOpenTest, MigrationCutShortIsRedoneWholeOnNextOpen) {
  struct Case {
    std::size_t from;
    std::string obstacle;  // makes a later statement of the step fail
    std::string expected;
    std::string removal;
  };
  const Case cases[] = {
      // Migration 1 dies after creating `actions`, at `changes`.
      {0, "CREATE VIEW changes AS SELECT 1", "journal : view changes already exists", "DROP VIEW changes"},
      // Migration 4 dies after adding the column, at its index.
      {3, "CREATE TABLE actions_undo_of (x)", "journal : there is already a table named actions_undo_of",
       "DROP TABLE actions_undo_of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle);
    std::filesystem::remove(path());
    make_file_at(c.from);
    {
      auto db = Database::open(path().string(), Layer::Journal);
      ASSERT_TRUE(db->exec(c.obstacle));
    }
    // Taken with the obstacle in place: in the first case it reads `view:changes`. If `actions`,
    // created before the failure, were not rolled back, it would show up beside it.
    const std::string before = schema();
    EXPECT_EQ(error_text(open_journal(path())), c.expected);
    // Nothing of the failed step remains and its version is not recorded.
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(version(), std::to_string(c.from));
    {
      auto db = Database::open(path().string(), Layer::Journal);
      ASSERT_TRUE(db->exec(c.removal));
    }
    // The redo depends on the rollback: an `entity` column left by the first attempt would make
    // adding it again fail.
    auto j = open_journal(path());
    ASSERT_TRUE(j) << error_text(j);
    EXPECT_EQ(version(), "6");
    EXPECT_EQ(schema(), current_schema);
  }
}

TEST_F(JournalOpenTest, UiStateKeepsOneValuePerKey) {
  auto j = open_journal(path());
  ASSERT_TRUE(j);
  auto none = ui_state_get(*j, "prefs:shop");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(ui_state_set(*j, "prefs:shop", "{\"a\":1}"));
  // Replaces the value under the same key. The text holds quotes and SQL, so it must come back
  // character for character and leave the table in place.
  ASSERT_TRUE(ui_state_set(*j, "prefs:shop", "l'autre'); DROP TABLE ui_state; --"));
  ASSERT_TRUE(ui_state_set(*j, "update_channel", ""));
  auto got = ui_state_get(*j, "prefs:shop");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "l'autre'); DROP TABLE ui_state; --");
  auto empty = ui_state_get(*j, "update_channel");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM ui_state"), "2");
}

TEST_F(JournalOpenTest, BackupIsACompleteCopyAndReplacesAnOlderOne) {
  auto j = open_journal(path());
  ASSERT_TRUE(j);
  const auto target = file("backup.db");
  ASSERT_TRUE(ui_state_set(*j, "k", "ancien"));
  ASSERT_TRUE(backup_journal(*j, target));
  ASSERT_TRUE(ui_state_set(*j, "k", "nouveau"));  // still in the write-ahead log
  ASSERT_TRUE(backup_journal(*j, target));
  auto copy = open_journal(target);
  ASSERT_TRUE(copy) << error_text(copy);
  auto v = ui_state_get(*copy, "k");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "nouveau");
}

TEST_F(JournalOpenTest, BackupOverAFileItCannotDeleteFails) {
  auto j = open_journal(path());
  ASSERT_TRUE(j);
  const auto target = file("backup.db");
  ASSERT_TRUE(backup_journal(*j, target));
  // As a URI the name reaches the same file, while the deletion finds nothing by that name.
  const auto as_uri = std::filesystem::path("file:" + target.string());
  EXPECT_EQ(error_text(backup_journal(*j, as_uri)), "journal : output file already exists");
}

TEST_F(JournalOpenTest, ForeignKeysAreEnforced) {
  auto j = open_journal(path());
  ASSERT_TRUE(j);
  // SQLite leaves foreign keys off by default and the setting belongs to a connection, so this
  // insert goes through the journal's own one. No action 42 exists.
  EXPECT_EQ(error_text(j->db().exec("INSERT INTO changes (action_id, product_id, field, old, new, status) "
                                    "VALUES (42, 1, 'price', '1', '2', 'pending')")),
            "journal : FOREIGN KEY constraint failed");
  NewAction orphan_undo;
  orphan_undo.undo_of = 42;
  orphan_undo.kind = "undo";
  EXPECT_EQ(error_text(begin_action(*j, orphan_undo, 1, {})), "journal : FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vrk::store
