#pragma once
// The opening rule the two per-profile caches share: a file that is no current cache is
// replaced by an empty one, a file that cannot be read right now is left alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "vrk/store/database.hpp"

namespace vrk::store {

struct CacheFileRule {
  Layer layer;
  std::int64_t version;         // the user_version of a current file
  std::string_view pragmas;     // run on every kept connection
  std::string_view cursor_sql;  // one row holding the stored cursor, none without
  // Makes the new file with its schema, version and pragmas.
  std::function<Result<Database>(const std::filesystem::path&)> create;
};

struct OpenedCacheFile {
  Database db;
  bool needs_full_copy = false;  // a new file, or one without a stored cursor
};

// Opens `path` and reads its user_version, then runs the pragmas and reads the cursor.
// When the file is not a database, is damaged or holds another version, the connection
// is closed, the file goes with its -wal and -shm, and `create` makes the new one. Any
// other failure (busy, locked, I/O, unopenable) is reported with the layer's prefix and
// the file is left as it was.
Result<OpenedCacheFile> open_cache_file(const std::filesystem::path& path, const CacheFileRule& rule);

// Deletes path, path-wal and path-shm; failures are ignored.
void remove_db_files(const std::filesystem::path& path);

}  // namespace vrk::store
