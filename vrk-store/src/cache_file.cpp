#include "vrk/store/cache_file.hpp"
#include "vrk/base/try.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <system_error>

namespace vrk::store {

using vrk::base::fail;
namespace fs = std::filesystem;

namespace {

fs::path suffixed(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Only these say the bytes are no usable database; busy, locked and I/O failures do not.
bool foreign_file(const Database& db) {
  const int code = sqlite3_errcode(db.handle()) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

Result<std::int64_t> read_user_version(Database& db) {
  VRK_TRY(st, db.prepare("PRAGMA user_version"));
  VRK_TRY(v, st.first([](Row& r) { return r.get<std::int64_t>(0); }));
  return v.value_or(0);
}

// Whether a cursor is stored; also the first read of the tables, where damage shows.
Result<bool> has_cursor(Database& db, std::string_view sql) {
  VRK_TRY(st, db.prepare(sql));
  VRK_TRY(row, st.first([](Row&) { return true; }));
  return row.has_value();
}

}  // namespace

void remove_db_files(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(suffixed(path, "-wal"), ignored);
  fs::remove(suffixed(path, "-shm"), ignored);
}

Result<OpenedCacheFile> open_cache_file(const fs::path& path, const CacheFileRule& rule) {
  {
    VRK_TRY(opened, Database::open(path.string(), rule.layer));
    Database& db = opened;
    std::optional<AppError> failure;
    bool replace = false;
    auto version = read_user_version(db);
    if (!version) {
      replace = foreign_file(db);
      failure = version.error();
    } else if (*version != rule.version) {
      replace = true;
    } else if (auto r = db.exec(rule.pragmas); !r) {
      replace = foreign_file(db);
      failure = r.error();
    } else if (auto cursor = has_cursor(db, rule.cursor_sql); !cursor) {
      replace = foreign_file(db);
      failure = cursor.error();
    } else {
      return OpenedCacheFile{std::move(db), !*cursor};
    }
    if (!replace) return fail(*failure);
  }  // a replaced file's connection is closed here, before its files go
  // A stale -wal beside a new main file would be replayed into it.
  remove_db_files(path);
  VRK_TRY(created, rule.create(path));
  return OpenedCacheFile{std::move(created), true};
}

}  // namespace vrk::store
