/*
 * Keeps a local SQLite copy of orders and customers, with each record stored as JSON text beside
 * the columns that queries filter on, and a small key/value table for lists and sync state. Writes
 * go through SalesCache. Reads either parse rows back into records or, through a SalesReader on
 * its own read-only connection, append the stored text straight to an output string. To replace
 * the whole copy, begin_sales_rebuild opens a side file, the caller fills it, and
 * finish_sales_rebuild puts it in the live file's place.
 */
#include "vrk/store/sales_cache.hpp"

#include <sqlite3.h>

#include <string>

#include "vrk/base/record.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/cache_file.hpp"
#include "vrk/store/sales_list_answer.hpp"

namespace vrk::store {

using vrk::base::fail;
using vrk::base::read_record;
using vrk::base::write_json;

namespace {

// The row column holds the whole record; the others repeat parts of it so that SQL can filter
// without parsing JSON. orders_report begins with day and contains each column the sales report
// selects, so a scan over a range of days is answered from the index alone. A column added to that
// scan must be added here too, or each order costs a table lookup.
constexpr std::string_view sales_schema =
    "\n"
    "CREATE TABLE orders (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    date TEXT NOT NULL,\n"
    "    state_id INTEGER NOT NULL,\n"
    "    customer_id INTEGER NOT NULL,\n"
    "    row TEXT NOT NULL,\n"
    "    day TEXT NOT NULL,\n"
    "    total_paid REAL,\n"
    "    payment TEXT,\n"
    "    country TEXT,\n"
    "    carrier_id INTEGER,\n"
    "    customer_label TEXT\n"
    ");\n"
    "CREATE INDEX orders_date ON orders (date);\n"
    "CREATE INDEX orders_state ON orders (state_id);\n"
    "CREATE INDEX orders_customer ON orders (customer_id);\n"
    "CREATE INDEX orders_report ON orders (day, state_id, customer_id, total_paid, payment, country, "
    "carrier_id,\n"
    "    customer_label);\n"
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, row TEXT NOT NULL);\n"
    "CREATE TABLE state (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n";

// The report's columns hold what it used to read from the JSON text: the day is the
// date's first ten characters and the amount SQLite's reading of the decimal text, both
// computed by SQLite as before.
constexpr std::string_view sql_upsert_order =
    "INSERT OR REPLACE INTO orders (id, date, state_id, customer_id, row, day, total_paid, payment, "
    "country,\n"
    "                               carrier_id, customer_label)\n"
    "     VALUES (?1, ?2, ?3, ?4, ?5, substr(?2, 1, 10), CAST(?6 AS REAL), ?7, ?8, ?9, ?10)";
constexpr std::string_view sql_upsert_customer = "INSERT OR REPLACE INTO customers (id, row) VALUES (?1, ?2)";
constexpr std::string_view sql_state_get = "SELECT value FROM state WHERE key = ?1";
constexpr std::string_view sql_state_set =
    "INSERT INTO state (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// Shop ids are unsigned; the columns hold them as SQLite's signed integers.
std::int64_t column_id(std::uint64_t id) {
  // The cast keeps all 64 bits, so an id above the signed range is stored as a negative number:
  // 18446744073709551615 becomes -1. Casting back, as cached_order_ids_by_references does,
  // restores the id.
  return static_cast<std::int64_t>(id);
}

// In WAL mode a reader can go on while a writer commits. With synchronous at NORMAL a power loss
// may undo the latest commits but does not corrupt the file. The journal mode is remembered by the
// file, while synchronous belongs to the connection and must be set at each opening.
constexpr std::string_view sales_pragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";

Result<Database> create_cache_file(const std::filesystem::path& path) {
  VRK_TRY(db, Database::open(path.string(), Layer::SalesCache));
  VRK_CHECK(db.exec(sales_schema));
  VRK_CHECK(db.exec("PRAGMA user_version = " + std::to_string(sales_cache_version)));
  VRK_CHECK(db.exec(sales_pragmas));
  return db;
}

// Writes all rows in one transaction, binding one statement anew for each; the commit is reached
// only when each row was bound and run. With the INSERT OR REPLACE statements passed here, a later
// row with the same id wins.
template <class R>
Status upsert_all(SalesCache& cache, const std::vector<R>& rows, std::string_view sql,
                  Status (*bind)(Statement&, const R&)) {
  VRK_TRY(tx, cache.db().begin());
  VRK_TRY(st, cache.db().cached(sql));
  for (const R& row : rows) {
    VRK_CHECK(bind(st, row));
    VRK_CHECK(st.run());
  }
  return tx.commit();
}

Status delete_all(SalesCache& cache, std::string_view table, const std::vector<std::int64_t>& ids) {
  VRK_TRY(tx, cache.db().begin());
  // SQLite binds values, not table names, so the name is joined into the text; the callers pass
  // fixed names. An id that is not in the table deletes nothing and is no error.
  const std::string sql = "DELETE FROM " + std::string(table) + " WHERE id = ?1";
  for (const std::int64_t id : ids) {
    VRK_TRY(st, cache.db().prepare(sql));
    VRK_CHECK(st.bind(id));
    VRK_CHECK(st.run());
  }
  return tx.commit();
}

// Every `row` of the statement read back with `parse`; the first unreadable one fails all.
constexpr std::string_view sql_orders_all = "SELECT row FROM orders ORDER BY id DESC";
constexpr std::string_view sql_customers = "SELECT row FROM customers ORDER BY id DESC";

// Without since every order; with it the recent ones and the open ones. The state ids are
// integers written by the program; the date is bound.
Result<Statement> orders_query(Database& db, const std::optional<std::string>& since,
                               const std::vector<std::uint64_t>& open_states) {
  if (!since) return db.cached(sql_orders_all);
  // The number of ids varies, so this text is prepared for the call instead of taken from the
  // statement cache. Dates compare as text: with since "2024-05-01", an order of "2024-05-01
  // 08:00:00" is kept, being the longer string, while one of "2024-04-30 23:59:59" is kept only if
  // its state is in the list.
  VRK_TRY(st, db.prepare("SELECT row FROM orders WHERE date >= ?1 OR state_id IN (" + join_ids(open_states) +
                         ") ORDER BY id DESC"));
  VRK_CHECK(st.bind(*since));
  return st;
}

// Every `row` text of the statement in its array form appended to `out`, one per line,
// read in place from SQLite's buffer; `lead` goes before the first.
template <class R>
Status append_values(Database& db, Statement& st, std::string& out, std::string_view lead) {
  static constexpr auto names = vrk::base::member_names<R>();
  bool first = true;
  sqlite3_stmt* h = st.handle();
  // first is cleared in the loop's own step, which the continue statements below also run; at the
  // end of the body it would be missed for rows copied as they are.
  for (int rc; (rc = sqlite3_step(h)) != SQLITE_DONE; first = false) {
    if (rc != SQLITE_ROW) {
      // The statement may come from the connection's cache, so each way out resets it rather than
      // leaving it in the middle of a read. Rows appended before the failure stay in out.
      st.reset();
      return fail(db.last_error());
    }
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. The
    // pointer holds only until the next step or reset, hence the copy into out within the same
    // turn.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h, 0));
    const std::string_view row(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(h, 0)));
    // With lead "\n", rows A and B give "\nA,\nB". With no rows nothing is written, not even the
    // lead.
    out += first ? lead : ",\n";
    // The file's version says its arrays are this program's records: copied as they are.
    if (row.size() >= 2 && row.front() == '[' && row.back() == ']') {
      out += row;
      continue;
    }
    // A row stored as an object is turned into an array by its member names; if that does not
    // succeed, it is read as a full record and written out again.
    if (vrk::base::append_object_values(out, row, names)) continue;
    auto rec = read_record<R>(row);
    if (!rec) {
      st.reset();
      return fail(sales_cache_error(rec.error()));
    }
    vrk::base::append_json_values(out, *rec);
  }
  st.reset();
  return {};
}

// Collects all texts first and then parses them, so both forms are in memory for a time, unlike
// append_values, which goes row by row. An unreadable row returns the error and no partial list.
template <class R>
Result<std::vector<R>> read_rows(Statement& st, Result<R> (*parse)(std::string_view)) {
  VRK_TRY(texts, st.rows([](Row& r) { return r.get<std::string>(0); }));
  std::vector<R> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto rec = parse(text);
    if (!rec) return fail(sales_cache_error(rec.error()));
    out.push_back(std::move(*rec));
  }
  return out;
}

Result<std::optional<std::string>> state_get(Database& db, std::string_view key) {
  VRK_TRY(st, db.prepare(sql_state_get));
  VRK_CHECK(st.bind(key));
  return st.first([](Row& r) { return r.get<std::string>(0); });
}

template <class R>
Result<std::vector<R>> read_list(Database& db, std::string_view key) {
  VRK_TRY(text, state_get(db, key));
  // A key never stored gives an empty list; only text that cannot be read is an error.
  if (!text) return std::vector<R>{};
  auto list = read_record<std::vector<R>>(std::string_view(*text));
  if (!list) return fail(sales_cache_error(list.error()));
  return std::move(*list);
}

// Each record stored in its array form, [1,"R1",…], as the lists send it; its reader takes
// that form as well as the object.
template <class R>
std::string stored_row(const R& row) {
  // The array carries no member names, so moving or inserting a member of R changes the meaning of
  // rows already on disk, which append_values copies without parsing. Such a change needs a new
  // sales_cache_version.
  std::string out;
  vrk::base::append_json_values(out, row);
  return out;
}

}  // namespace

std::string order_row_to_json(const OrderRow& row) {
  return write_json(row);
}
std::string customer_row_to_json(const CustomerRow& row) {
  return write_json(row);
}
std::string order_states_to_json(const std::vector<OrderState>& states) {
  return write_json(states);
}
std::string named_refs_to_json(const std::vector<NamedRef>& refs) {
  return write_json(refs);
}
Result<OrderRow> parse_order_row(std::string_view text) {
  return read_record<OrderRow>(text);
}
Result<CustomerRow> customer_row_from_json(std::string_view text) {
  return read_record<CustomerRow>(text);
}

// Keeps the JSON error's text but reports it under the cache's layer.
AppError sales_cache_error(const AppError& json_error) {
  return vrk::base::layer_error(Layer::SalesCache, json_error.text());
}

Result<SalesCache> open_sales_cache(const std::filesystem::path& path) {
  // The query finds a row only once a cursor has been saved. A file fresh from create_cache_file
  // has none, nor does one emptied by clear_sales_cache.
  VRK_TRY(opened, open_cache_file(path, {Layer::SalesCache, sales_cache_version, sales_pragmas,
                                         "SELECT 1 FROM state WHERE key = 'cursor'", create_cache_file}));
  return SalesCache(std::move(opened.db), opened.needs_full_copy, path);
}

Status upsert_orders(SalesCache& cache, const std::vector<OrderRow>& rows) {
  return upsert_all<OrderRow>(cache, rows, sql_upsert_order, [](Statement& st, const OrderRow& row) {
    // Ten values fill eleven columns, in the order of the parameters in sql_upsert_order: day has
    // none of its own and is cut from the date, so "2024-05-01 10:20:30" gives "2024-05-01". If
    // both names are empty, the label is a single space.
    return st.bind(column_id(row.id), row.date, column_id(row.state_id), column_id(row.customer_id),
                   stored_row(row), row.total_paid, row.payment, row.country, column_id(row.carrier_id),
                   row.firstname + " " + row.lastname);
  });
}

Status upsert_customers(SalesCache& cache, const std::vector<CustomerRow>& rows) {
  return upsert_all<CustomerRow>(cache, rows, sql_upsert_customer, [](Statement& st, const CustomerRow& row) {
    return st.bind(column_id(row.id), stored_row(row));
  });
}

Status delete_orders(SalesCache& cache, const std::vector<std::int64_t>& ids) {
  return delete_all(cache, "orders", ids);
}
Status delete_customers(SalesCache& cache, const std::vector<std::int64_t>& ids) {
  return delete_all(cache, "customers", ids);
}

// Of the state table only the cursor goes; the stored lists and synced_at stay.
Status clear_sales_cache(SalesCache& cache) {
  return cache.db().exec(
      "DELETE FROM orders; DELETE FROM customers; DELETE FROM state WHERE key = 'cursor';");
}

namespace {
std::filesystem::path sales_side_path(const std::filesystem::path& live) {
  std::filesystem::path side = live;
  // Appends to the file name, so "sales.db" becomes "sales.db.new" in the same directory, where a
  // rename can take the live file's place without copying.
  side += ".new";
  return side;
}
std::filesystem::path sales_companion(const std::filesystem::path& db, std::string_view suffix) {
  std::filesystem::path p = db;
  p += std::string(suffix);
  return p;
}
}  // namespace

Result<SalesCache> begin_sales_rebuild(SalesCache& live) {
  const std::filesystem::path side_path = sales_side_path(live.path());
  // Clears what an unfinished rebuild may have left, so that the side file starts empty.
  remove_db_files(side_path);
  VRK_TRY(side, open_sales_cache(side_path));
  // The cursor is left out on purpose of this list: it belongs to the rows, and the side file has
  // none yet. Keys the live file lacks are skipped.
  for (std::string_view key : {"states", "carriers", "groups", "synced_at"}) {
    VRK_TRY(value, sales_state_get(live, key));
    if (value) VRK_CHECK(sales_state_set(side, key, *value));
  }
  return side;
}

Status finish_sales_rebuild(SalesCache&& side_in, SalesCache& live) {
  // The path is read before side_in is moved from.
  const std::filesystem::path side_path = side_in.path();
  {
    SalesCache side = std::move(side_in);
    // Moves the pages still in the write-ahead log into the main file. The rename below carries
    // only that file, so commits left in the log would be lost.
    VRK_TRY(st, side.db().prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    VRK_CHECK(st.run());
  }  // the side file's connection closes here
  // The live file's committed pages are in it before its log goes: should the rename fail,
  // the old copy stays whole.
  {
    VRK_TRY(st, live.db().prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    VRK_CHECK(st.run());
  }
  // Gives live a valid connection to hold while its file is closed and replaced. It is opened
  // before the old one is given up, so a failure here leaves live as it was.
  VRK_TRY(memory, Database::open(":memory:", Layer::SalesCache));
  live.db_ = std::move(memory);  // closes the live file
  std::error_code ec;
  // A stale write-ahead log must not be replayed into the new file.
  std::filesystem::remove(sales_companion(live.path(), "-wal"), ec);
  std::filesystem::remove(sales_companion(live.path(), "-shm"), ec);
  // Kept apart from ec, which the removals below overwrite and nobody reads.
  std::error_code renamed;
  std::filesystem::rename(side_path, live.path(), renamed);
  std::filesystem::remove(sales_companion(side_path, "-wal"), ec);
  std::filesystem::remove(sales_companion(side_path, "-shm"), ec);
  // Reopens whichever file is now at the live path, the new one or, after a failed rename, the old
  // one. Only then is the rename error returned, so the caller gets it with live usable again.
  VRK_TRY(reopened, open_sales_cache(live.path()));
  live = std::move(reopened);
  if (renamed) return fail(vrk::base::layer_error(vrk::base::Layer::SalesCache, renamed.message()));
  return {};
}

Result<std::optional<std::string>> sales_state_get(SalesCache& cache, std::string_view key) {
  return state_get(cache.db(), key);
}

Status sales_state_set(SalesCache& cache, std::string_view key, std::string_view value) {
  VRK_TRY(st, cache.db().prepare(sql_state_set));
  VRK_CHECK(st.bind(key, value));
  return st.run();
}

Status store_sales_lists(SalesCache& cache, const std::vector<OrderState>& states,
                         const std::vector<NamedRef>& carriers, const std::vector<NamedRef>& groups) {
  // An empty list leaves the stored one in place, so this call cannot blank a list. Each write
  // stands alone: if a later one fails, the earlier ones remain.
  if (!states.empty()) VRK_CHECK(sales_state_set(cache, "states", order_states_to_json(states)));
  if (!carriers.empty()) VRK_CHECK(sales_state_set(cache, "carriers", named_refs_to_json(carriers)));
  if (!groups.empty()) VRK_CHECK(sales_state_set(cache, "groups", named_refs_to_json(groups)));
  return {};
}

Result<std::vector<OrderState>> sales_state_list_states(SalesCache& cache) {
  return read_list<OrderState>(cache.db(), "states");
}
Result<std::vector<NamedRef>> sales_state_list_refs(SalesCache& cache, std::string_view key) {
  return read_list<NamedRef>(cache.db(), key);
}

Result<std::pair<std::int64_t, std::int64_t>> sales_counts(SalesCache& cache) {
  std::int64_t counts[2] = {};
  const std::string_view tables[2] = {"orders", "customers"};
  for (int i = 0; i < 2; ++i) {
    VRK_TRY(st, cache.db().prepare("SELECT COUNT(*) FROM " + std::string(tables[i])));
    VRK_TRY(n, st.first([](Row& r) { return r.get<std::int64_t>(0); }));
    counts[i] = n.value_or(0);
  }
  return std::pair{counts[0], counts[1]};
}

Result<std::vector<OrderRow>> cached_orders(SalesCache& cache, const std::optional<std::string>& since,
                                            const std::vector<std::uint64_t>& open_states) {
  VRK_TRY(st, orders_query(cache.db(), since, open_states));
  return read_rows<OrderRow>(st, parse_order_row);
}

Result<std::vector<CustomerRow>> cached_customers(SalesCache& cache) {
  VRK_TRY(st, cache.db().cached(sql_customers));
  return read_rows<CustomerRow>(st, customer_row_from_json);
}

Result<SalesReader> open_sales_reader(const SalesCache& cache) {
  // A second connection to the same file, apart from the writer's. BEGIN DEFERRED takes no
  // snapshot yet; the first SELECT does, and from then on commits made through SalesCache stay
  // invisible to this reader.
  VRK_TRY(db, Database::open_read_only(cache.path().string(), Layer::SalesCache));
  // The reads that follow see one committed state of the file.
  VRK_CHECK(db.exec("BEGIN DEFERRED"));
  return SalesReader(std::move(db));
}

Result<std::optional<std::string>> sales_state_get(SalesReader& reader, std::string_view key) {
  return state_get(reader.db(), key);
}
Result<std::vector<OrderState>> sales_state_list_states(SalesReader& reader) {
  return read_list<OrderState>(reader.db(), "states");
}
Result<std::vector<NamedRef>> sales_state_list_refs(SalesReader& reader, std::string_view key) {
  return read_list<NamedRef>(reader.db(), key);
}

Status append_cached_orders(SalesReader& reader, const std::optional<std::string>& since,
                            const std::vector<std::uint64_t>& open_states, std::string& out) {
  VRK_TRY(st, orders_query(reader.db(), since, open_states));
  // The lead puts the first row on a new line after what out already holds. The enclosing brackets
  // are left to the caller.
  return append_values<OrderRow>(reader.db(), st, out, "\n");
}

Status append_cached_customers(SalesReader& reader, std::string& out) {
  VRK_TRY(st, reader.db().cached(sql_customers));
  return append_values<CustomerRow>(reader.db(), st, out, "\n");
}

// Gives the rows joined by ",\n" without enclosing brackets, so no matching order means an empty
// string rather than "[]".
Result<std::string> cached_orders_json(SalesReader& reader, const std::optional<std::string>& since,
                                       const std::vector<std::uint64_t>& open_states) {
  VRK_TRY(st, orders_query(reader.db(), since, open_states));
  std::string out;
  VRK_CHECK(append_values<OrderRow>(reader.db(), st, out, ""));
  return out;
}

Result<std::string> cached_customers_json(SalesReader& reader) {
  VRK_TRY(st, reader.db().cached(sql_customers));
  std::string out;
  VRK_CHECK(append_values<CustomerRow>(reader.db(), st, out, ""));
  return out;
}

// A row is stored in its array form (the reference second) or, from an older program, as an
// object. A scan: it serves the few designations the kept window did not name.
Result<std::vector<std::uint64_t>> cached_order_ids_by_references(SalesReader& reader,
                                                                  std::span<const std::string> references) {
  if (references.empty()) return std::vector<std::uint64_t>{};
  // The references travel as one JSON array in a single parameter, whatever their number: "AB" and
  // "CD" are bound as ["AB","CD"], and json_each turns them back into two rows.
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& r : references) keys.push_back(r);
  // Only the stored reference goes through upper, so the caller must pass its references in upper
  // case: "ab" matches nothing. SQLite's built-in upper changes ASCII letters only.
  VRK_TRY(st, reader.db().prepare(
                  "SELECT id FROM orders WHERE upper(CASE json_type(row) WHEN 'array' THEN row ->> '$[1]'\n"
                  "                                  ELSE row ->> '$.reference' END)\n"
                  "                 IN (SELECT value FROM json_each(?1)) ORDER BY id"));
  VRK_CHECK(st.bind(vrk::base::write_json_value(keys)));
  return st.rows([](Row& r) { return static_cast<std::uint64_t>(r.get<std::int64_t>(0)); });
}

}  // namespace vrk::store
