#pragma once
// A page of the grid read in one scan: the ids passing the filters and their sort keys are
// gathered by an aggregate inside the scan, and the page's window is picked from them
// here, so the total and any page, the last one too, cost one scan and a selection rather
// than a scan for the count and a sort of every row kept before the page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/records/grid.hpp"
#include "vrk/store/grid.hpp"

namespace vrk::store::detail {

// How a sort key compares, as SQLite orders it: NULL first, then by number or by bytes;
// `NoCase` folds ASCII letters as COLLATE NOCASE does. `Rowid`: the id alone.
enum class SortKind { Rowid, Real, Integer, Binary, NoCase };

struct ScanSort {
  std::string_view key = "NULL";  // the SQL of the key, without its collation
  SortKind kind = SortKind::Rowid;
  bool desc = false;
};

// The grid's order for a query (the key, then the id, in the same direction).
ScanSort grid_scan_sort(const vrk::records::GridQuery& query);

// The products passing the filters in one stretch of the scan, with their keys.
struct ScanKeys;
struct ScanKeysDeleter {
  void operator()(ScanKeys* keys) const;
};
using ScanKeysPtr = std::unique_ptr<ScanKeys, ScanKeysDeleter>;

// Runs on `db`, where the aggregate is registered; none when a key is not of the kind its
// sort expects, or the texts are too long to keep (the caller then asks SQLite to sort).
// `keep`: the end of the window to be picked (its offset and its limit); the stretch keeps
// only the products that may come before it. `expect`: how many products the stretch may
// hold at most, for the room taken beforehand.
Result<std::optional<ScanKeysPtr>> scan_keys(Database& db, const std::string& where, const SqlParams& params,
                                             const ScanSort& sort, std::uint64_t keep, std::uint64_t expect);

struct ScanWindow {
  std::uint64_t total = 0;        // the products passing the filters
  std::vector<std::int64_t> ids;  // those at [offset, offset + limit) in the grid's order
};

// The window over the stretches together, read with the same sort; `offset` + `limit` no
// more than the `keep` they were read with.
ScanWindow scan_window(std::vector<ScanKeysPtr> parts, std::uint64_t offset, std::uint64_t limit);

// Registers the aggregate that gathers the ids and keys on `db`.
Status register_scan_collect(Database& db);

}  // namespace vrk::store::detail
