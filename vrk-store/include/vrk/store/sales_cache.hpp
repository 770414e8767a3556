#pragma once
// The sales cache of one profile: orders and customers kept whole as the JSON text of
// their shop records (array form), a few real columns for the filters, and a key/value table for the
// change-feed cursor, the last synchronisation and the shop's reference lists.
// Every failure is a Server error "cache des ventes : …".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/named_ref.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/store/database.hpp"

namespace vrk::store {

using vrk::records::CustomerRow;
using vrk::records::NamedRef;
using vrk::records::OrderRow;
using vrk::records::OrderState;

// 2: the report's columns beside the JSON text; a file of version 1 is recreated and
// filled again by the next full copy.
// 3: each record stored in its array form (values in member order). The lists copy those
// texts as they are, so a change to the members of OrderRow or CustomerRow needs a new
// version.
inline constexpr std::int64_t sales_cache_version = 3;

// ---- record encoding: the records' own writers and readers ----

// Compact, members in record order, `lockedBy` none as null, non-ASCII raw.
std::string order_row_to_json(const OrderRow& row);
std::string customer_row_to_json(const CustomerRow& row);
std::string order_states_to_json(const std::vector<OrderState>& states);
std::string named_refs_to_json(const std::vector<NamedRef>& refs);
// A stored text read whole; the error is the reader's message with its position.
Result<OrderRow> parse_order_row(std::string_view text);
inline Result<OrderRow> order_row_from_json(std::string_view text) {
  return parse_order_row(text);
}
Result<CustomerRow> customer_row_from_json(std::string_view text);

// A JSON reading (or writing) failure reported as the cache's error.
AppError sales_cache_error(const AppError& json_error);

// ---- the cache ----

class SalesCache {
 public:
  Database& db() { return db_; }
  // True when the file held no cursor when it was opened: a full copy is due.
  bool needs_full_copy() const { return needs_full_copy_; }
  // Fixed once open: readable without the cache's lock.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<SalesCache> open_sales_cache(const std::filesystem::path& path);
  friend Status finish_sales_rebuild(SalesCache&& side, SalesCache& live);
  SalesCache(Database db, bool needs_full_copy, std::filesystem::path path)
      : db_(std::move(db)), needs_full_copy_(needs_full_copy), path_(std::move(path)) {}
  Database db_;
  bool needs_full_copy_;
  std::filesystem::path path_;
};

// A read-only connection of its own to a cache's file, inside one read transaction: in WAL
// mode it sees the writes committed before it began and never waits on the connection that
// writes (a synchronisation under way).
class SalesReader {
 public:
  Database& db() { return db_; }

 private:
  friend Result<SalesReader> open_sales_reader(const SalesCache& cache);
  explicit SalesReader(Database db) : db_(std::move(db)) {}
  Database db_;  // its transaction ends when it closes
};

// A file that is not a current sales cache (foreign, damaged, other version) is replaced
// by an empty one without a message, its -wal and -shm removed with it; a busy or
// unreadable file is reported and left in place.
Result<SalesCache> open_sales_cache(const std::filesystem::path& path);

Status upsert_orders(SalesCache& cache, const std::vector<OrderRow>& rows);
Status upsert_customers(SalesCache& cache, const std::vector<CustomerRow>& rows);
Status delete_orders(SalesCache& cache, const std::vector<std::int64_t>& ids);
Status delete_customers(SalesCache& cache, const std::vector<std::int64_t>& ids);
// Records and cursor go; "synced_at" and the lists stay until written again.
Status clear_sales_cache(SalesCache& cache);

// A full copy is built in a side file beside the live one ("….new"), which keeps serving
// until the copy is whole: begun with the live file's lists and date, no record and no
// cursor; a side file an earlier copy left (interrupted) is replaced.
Result<SalesCache> begin_sales_rebuild(SalesCache& live);
// The side file takes the live file's place, and `live` is the new file's connection. On
// a failure before the rename the live file stays as it was.
Status finish_sales_rebuild(SalesCache&& side, SalesCache& live);

Result<std::optional<std::string>> sales_state_get(SalesCache& cache, std::string_view key);
Status sales_state_set(SalesCache& cache, std::string_view key, std::string_view value);
// An empty list leaves its stored value as it was.
Status store_sales_lists(SalesCache& cache, const std::vector<OrderState>& states,
                         const std::vector<NamedRef>& carriers, const std::vector<NamedRef>& groups);
// "states"; absent: empty.
Result<std::vector<OrderState>> sales_state_list_states(SalesCache& cache);
// "carriers" or "groups"; absent: empty.
Result<std::vector<NamedRef>> sales_state_list_refs(SalesCache& cache, std::string_view key);

// (orders, customers)
Result<std::pair<std::int64_t, std::int64_t>> sales_counts(SalesCache& cache);
// Without since: every order. With since: orders dated on or after it (text comparison)
// plus older ones in the open states. Highest id first.
Result<std::vector<OrderRow>> cached_orders(SalesCache& cache, const std::optional<std::string>& since,
                                            const std::vector<std::uint64_t>& open_states);
Result<std::vector<CustomerRow>> cached_customers(SalesCache& cache);

Result<SalesReader> open_sales_reader(const SalesCache& cache);
Result<std::optional<std::string>> sales_state_get(SalesReader& reader, std::string_view key);
Result<std::vector<OrderState>> sales_state_list_states(SalesReader& reader);
Result<std::vector<NamedRef>> sales_state_list_refs(SalesReader& reader, std::string_view key);
// The rows of `cached_orders` / `cached_customers` in their array form, one per line
// (joined by ",\n"), in the same order. The stored arrays come from the records' own writer
// and are copied as they are; an object text has its values copied, and only a text in
// another shape (an older member list) is read through its record and written again.
Result<std::string> cached_orders_json(SalesReader& reader, const std::optional<std::string>& since,
                                       const std::vector<std::uint64_t>& open_states);
Result<std::string> cached_customers_json(SalesReader& reader);
// The ids of the copy's orders whose reference, upper-cased (ASCII), is one of these
// (upper-cased by the caller), ascending.
Result<std::vector<std::uint64_t>> cached_order_ids_by_references(SalesReader& reader,
                                                                  std::span<const std::string> references);

using vrk::base::join_ids;

}  // namespace vrk::store
