/*
 * Opens SQLite connections and runs statements on them, turning SQLite's return codes into errors
 * tagged with the connection's layer. A statement is either prepared for one use or borrowed from
 * a cache kept per connection; its destructor gives a borrowed one back and finalizes any other.
 * Reading goes step by step, with typed column reads that record a mismatch instead of converting
 * silently. Failure text comes from the connection's last call, so an error has to be built before
 * another SQLite call on that connection replaces it. A transaction rolls back on destruction
 * unless its commit succeeded.
 */
#include "vrk/store/database.hpp"
#include "vrk/base/try.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace vrk::store {

namespace {
// NOMUTEX drops SQLite's per-connection lock: one connection and its statements must not be used
// by two threads at once.
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Without the create flag, opening a missing file fails instead of leaving an empty database
// behind.
constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// A failure of the connection's last call. A damaged settings.db is never recreated, so its
// error names the file and the way out; the caches replace theirs when they open them.
AppError failure(sqlite3* db, Layer layer, std::string_view message) {
  // Extended codes are switched on at opening, so the primary code is only the low byte:
  // SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff gives 11, SQLITE_CORRUPT. Comparing without the
  // mask would miss such variants.
  const int code = sqlite3_errcode(db) & 0xff;
  if (layer == Layer::Journal && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)) {
    const char* file = sqlite3_db_filename(db, "main");
    return vrk::base::layer_error(
        layer, std::string(file ? file : "settings.db") + " est endommagé (" + std::string(message) +
                   ") : restaurez une sauvegarde des réglages ou déplacez ce fichier "
                   "pour repartir d'un journal vide");
  }
  return vrk::base::layer_error(layer, message);
}

bool only_space(const char* tail) {
  for (; *tail; ++tail)
    if (*tail != ' ' && *tail != '\n' && *tail != '\r' && *tail != '\t') return false;
  return true;
}
}  // namespace

// ---- statement cache ----

namespace detail {
StatementCache::~StatementCache() {
  clear();
}

// The cache owns the idle statements it holds, so each is finalized before its entry goes.
void StatementCache::clear() {
  for (auto& e : entries_) sqlite3_finalize(e.second);
  entries_.clear();
}

// Taking removes the entry, so two callers can never step or bind the same handle. A second
// request for the same text meanwhile gets nullptr and has to prepare its own.
sqlite3_stmt* StatementCache::take(std::string_view sql) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == sql; });
  if (it == entries_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  entries_.erase(it);
  return stmt;
}

void StatementCache::give(std::string sql, sqlite3_stmt* stmt) {
  // Reset comes first because SQLite refuses to rebind a statement that is still running; it also
  // ends any read left half done. Its return code only repeats the last step's failure.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // A second copy of the same text (both were checked out at once) is not kept twice.
  if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == sql; })) {
    sqlite3_finalize(stmt);
    return;
  }
  entries_.emplace_front(std::move(sql), stmt);
  // New entries go in at the front, so the back holds the statement returned longest ago, and that
  // one is evicted.
  while (entries_.size() > capacity) {
    sqlite3_finalize(entries_.back().second);
    entries_.pop_back();
  }
}
}  // namespace detail

// ---- row ----

std::int64_t Row::integer(int col, bool& null) {
  if (col < 0 || col >= sqlite3_column_count(st_.stmt_)) {
    wrong_type(col, "integer");
    return 0;
  }
  // The stored type is checked before reading because SQLite would convert: the text 'abc' would
  // come back as 0 with no error. A real such as 3.0 is refused too.
  const int type = sqlite3_column_type(st_.stmt_, col);
  null = type == SQLITE_NULL;
  if (type == SQLITE_INTEGER) return sqlite3_column_int64(st_.stmt_, col);
  if (!null) wrong_type(col, "integer");
  return 0;
}

double Row::real(int col, bool& null) {
  if (col < 0 || col >= sqlite3_column_count(st_.stmt_)) {
    wrong_type(col, "real");
    return 0;
  }
  const int type = sqlite3_column_type(st_.stmt_, col);
  null = type == SQLITE_NULL;
  // Integers are accepted here since they widen to a double: a stored 3 reads as 3.0.
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return sqlite3_column_double(st_.stmt_, col);
  if (!null) wrong_type(col, "real");
  return 0;
}

std::string Row::text(int col, bool& null) {
  if (col < 0 || col >= sqlite3_column_count(st_.stmt_)) {
    wrong_type(col, "text");
    return {};
  }
  const int type = sqlite3_column_type(st_.stmt_, col);
  null = type == SQLITE_NULL;
  if (type != SQLITE_TEXT) {
    if (!null) wrong_type(col, "text");
    return {};
  }
  // The text call comes before the byte count, so the count is that of the UTF-8 form. Passing the
  // length keeps embedded zero bytes, and the copy outlives the next step, which invalidates
  // SQLite's buffer.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st_.stmt_, col));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st_.stmt_, col)));
}

void Row::wrong_type(int col, std::string_view wanted) {
  // The first error on a row wins; later ones are dropped.
  if (error_) return;
  if (col < 0 || col >= sqlite3_column_count(st_.stmt_)) {
    error_ = vrk::base::layer_error(st_.layer_, "colonne " + std::to_string(col) + " absente");
    return;
  }
  const char* name = sqlite3_column_name(st_.stmt_, col);
  error_ = vrk::base::layer_error(
      st_.layer_, "type de colonne invalide : " +
                      std::string(type_name(sqlite3_column_type(st_.stmt_, col))) + " en colonne " +
                      std::to_string(col) + " (" + (name ? name : "?") + "), attendu " + std::string(wanted));
}

void Row::out_of_range(int col, std::int64_t value) {
  if (error_) return;
  const char* name = sqlite3_column_name(st_.stmt_, col);
  error_ = vrk::base::layer_error(st_.layer_, "valeur hors limites en colonne " + std::to_string(col) + " (" +
                                                  (name ? name : "?") + ") : " + std::to_string(value));
}

// ---- statement ----

Statement::Statement(Statement&& other) noexcept
    : layer_(other.layer_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_sql_(std::move(other.cached_sql_)),
      cache_(std::move(other.cache_)) {}

// A moved-from statement holds no handle and does nothing. The lock succeeds only for a cached
// statement whose connection still has its cache.
Statement::~Statement() {
  if (!stmt_) return;
  if (auto cache = cache_.lock())
    cache->give(std::move(cached_sql_), stmt_);
  else
    sqlite3_finalize(stmt_);
}

AppError Statement::last_error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return failure(db, layer_, sqlite3_errmsg(db));
}

// Call it right after the bind: rc only tells success from failure, while the message is read from
// the connection.
Status Statement::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return vrk::base::fail(last_error());
}

Status Statement::bind_null(int index) {
  return check(sqlite3_bind_null(stmt_, index));
}
Status Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}
Status Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}
// With borrow_ set SQLite keeps the caller's pointer, so the bytes must stay alive and unchanged
// until the parameter is rebound or cleared. Otherwise SQLite takes its own copy.
Status Statement::bind_text(int index, std::string_view value) {
  return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                   borrow_ ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<int> Statement::parameter_index(std::string_view name) {
  // The name includes its prefix, as in ":id". Parameters count from 1, which leaves 0 to mean not
  // found.
  const int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0)
    return vrk::base::fail(vrk::base::layer_error(layer_, "paramètre inconnu : " + std::string(name)));
  return index;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, which is itself a call on the connection. The reset
  // then lets the statement be run again.
  AppError e = last_error();
  sqlite3_reset(stmt_);
  return vrk::base::fail(std::move(e));
}

// Steps to the end and discards any rows. On failure it returns early: the statement is already
// reset by step(), but its bindings remain.
Status Statement::run() {
  for (;;) {
    VRK_TRY(more, step());
    if (!more) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values, and the next run would silently reuse them.
  sqlite3_clear_bindings(stmt_);
}

// ---- database ----

Database::Database(sqlite3* db, Layer layer)
    : db_(db), layer_(layer), cache_(std::make_shared<detail::StatementCache>()) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), layer_(other.layer_), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    layer_ = other.layer_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() {
  close();
}

void Database::close() {
  // Statements still checked out see the cache expire and finalize themselves.
  cache_.reset();
  // close_v2: a statement still held elsewhere keeps the connection alive until finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Database> Database::open(const std::string& path, Layer layer) {
  return open_with(path, layer, open_flags);
}

Result<Database> Database::open_read_only(const std::string& path, Layer layer) {
  return open_with(path, layer, read_only_flags);
}

Result<Database> Database::open_with(const std::string& path, Layer layer, int flags) {
  // Memory statistics cost a global mutex on every allocation and nothing reads them.
  // Only possible before SQLite starts; later calls are refused by SQLite and change nothing.
  static const int memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memstatus_off;
  sqlite3* db = nullptr;
  // SQLite usually hands back a handle even when opening fails; it carries the message and still
  // has to be closed.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return vrk::base::fail(vrk::base::layer_error(layer, message));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Database(db, layer);
}

AppError Database::last_error() const {
  return failure(db_, layer_, sqlite3_errmsg(db_));
}

// Runs several statements separated by semicolons and stops at the first failure. Outside a
// transaction, those before it stay applied.
Status Database::exec(std::string_view batch) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, std::string(batch).c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return vrk::base::fail(failure(db_, layer_, text));
}

Result<sqlite3_stmt*> Database::prepare_raw(std::string_view sql, bool persistent) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) return vrk::base::fail(last_error());
  // SQLite reports success with no statement when the text holds only spaces or comments.
  if (!stmt) return vrk::base::fail(error("requête vide"));
  // `sql` need not be terminated: look only at what is left of it.
  const std::string rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // SQLite compiles just the first statement and would ignore the rest. "SELECT 1; " passes, while
  // "SELECT 1; SELECT 2" is refused.
  if (!only_space(rest.c_str())) {
    sqlite3_finalize(stmt);
    return vrk::base::fail(error("plusieurs instructions dans une seule requête"));
  }
  return stmt;
}

Result<Statement> Database::prepare(std::string_view sql) {
  VRK_TRY(stmt, prepare_raw(sql, false));
  return Statement(layer_, stmt, {}, {});
}

// The exact text is the key, so a difference in spacing makes another entry. The statement carries
// that text and a weak link to the cache for its return.
Result<Statement> Database::cached(std::string_view sql) {
  sqlite3_stmt* stmt = cache_->take(sql);
  if (!stmt) {
    VRK_TRY(fresh, prepare_raw(sql, true));
    stmt = fresh;
  }
  return Statement(layer_, stmt, std::string(sql), cache_);
}

Result<Transaction> Database::begin() {
  // A deferred BEGIN takes no lock, so a busy database shows up at a later statement. SQLite
  // refuses a BEGIN inside an open transaction.
  VRK_CHECK(exec("BEGIN DEFERRED"));
  return Transaction(*this);
}

std::int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
std::int64_t Database::changes() const {
  return sqlite3_changes64(db_);
}
bool Database::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

// ---- transaction ----

Transaction::~Transaction() {
  // SQLite rolls back by itself on some errors, and a second ROLLBACK would then fail; hence the
  // check.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  // After a successful commit, another call does nothing and reports success.
  if (!db_) return {};
  auto r = db_->exec("COMMIT");
  // A failed COMMIT may leave the transaction open: the destructor rolls it back.
  if (r) db_ = nullptr;
  return r;
}

}  // namespace vrk::store
