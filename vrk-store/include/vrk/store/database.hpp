#pragma once
// Thin RAII layer over the SQLite C API shared by the three local databases.
// Every failure becomes a Server error carrying the database's prefix.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/try.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vrk::store {

using vrk::base::AppError;
using vrk::base::Layer;
using vrk::base::Result;
using vrk::base::Status;

class Database;
class Statement;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Prepared statements kept per connection, most recently used first.
class StatementCache {
 public:
  static constexpr std::size_t capacity = 16;
  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Takes the statement out of the cache; nullptr when absent.
  sqlite3_stmt* take(std::string_view sql);
  // Gives a statement back (reset); the least recently used beyond capacity is finalized.
  void give(std::string sql, sqlite3_stmt* stmt);
  std::size_t size() const { return entries_.size(); }
  void clear();

 private:
  std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
};
}  // namespace detail

// One result row; reading a column of the wrong type latches an error that the
// statement's row loop returns.
class Row {
 public:
  template <class T>
  T get(int col);
  bool failed() const { return error_.has_value(); }

 private:
  friend class Statement;
  explicit Row(Statement& st) : st_(st) {}
  std::int64_t integer(int col, bool& null);
  double real(int col, bool& null);
  std::string text(int col, bool& null);
  void wrong_type(int col, std::string_view wanted);
  void out_of_range(int col, std::int64_t value);
  template <class I>
  I get_integer(int col, bool& null) {
    const std::int64_t v = integer(col, null);
    if (null) return I{};
    if constexpr (std::is_same_v<I, bool>) {
      return v != 0;
    } else {
      if (!std::in_range<I>(v)) {
        out_of_range(col, v);
        return I{};
      }
      return static_cast<I>(v);
    }
  }
  Statement& st_;
  std::optional<AppError> error_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds ?1, ?2, … in order.
  template <class... A>
  Status bind(const A&... args) {
    reset();
    int index = 0;
    Status status;
    ((status ? (void)(status = bind_at(++index, args)) : (void)0), ...);
    return status;
  }
  // Binds ?1, ?2, … and runs to completion. Texts are not copied: the arguments outlive
  // the call, and the bindings are cleared before it returns.
  template <class... A>
  Status execute(const A&... args) {
    borrow_ = true;
    Status status = bind(args...);
    borrow_ = false;
    if (status) status = run();
    reset();
    return status;
  }
  template <class T>
  Status bind_at(int index, const T& value) {
    if constexpr (detail::IsOptional<T>::value) {
      if (!value) return bind_null(index);
      return bind_at(index, *value);
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "convert unsigned 64-bit values explicitly");
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_double(index, static_cast<double>(value));
    } else {
      return bind_text(index, std::string_view(value));
    }
  }
  // Binds a named parameter (":limit").
  template <class T>
  Status bind_name(std::string_view name, const T& value) {
    VRK_TRY(index, parameter_index(name));
    return bind_at(index, value);
  }

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done (statements without rows).
  Status run();
  // Back to the start, bindings cleared; a failure of the last step is not repeated here.
  void reset();

  // Maps every row with map(Row&) -> T.
  template <class F>
  auto rows(F&& map) -> Result<std::vector<std::invoke_result_t<F&, Row&>>> {
    std::vector<std::invoke_result_t<F&, Row&>> out;
    for (;;) {
      VRK_TRY(more, step());
      if (!more) break;
      Row row(*this);
      auto value = map(row);
      if (row.error_) return vrk::base::fail(*row.error_);
      out.push_back(std::move(value));
    }
    return out;
  }
  // Maps the next row, if any, leaving the statement where it is: two statements can then be
  // read side by side, as a merge of two ordered reads does.
  template <class F>
  auto next(F&& map) -> Result<std::optional<std::invoke_result_t<F&, Row&>>> {
    VRK_TRY(more, step());
    if (!more) return std::nullopt;
    Row row(*this);
    auto value = map(row);
    if (row.error_) return vrk::base::fail(*row.error_);
    return std::optional(std::move(value));
  }
  // Maps the first row, if any, and leaves the statement reset.
  template <class F>
  auto first(F&& map) -> Result<std::optional<std::invoke_result_t<F&, Row&>>> {
    auto value = next(map);
    reset();
    return value;
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  friend class Row;
  Statement(Layer layer, sqlite3_stmt* stmt, std::string cached_sql,
            std::weak_ptr<detail::StatementCache> cache)
      : layer_(layer), stmt_(stmt), cached_sql_(std::move(cached_sql)), cache_(std::move(cache)) {}
  Status bind_null(int index);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);
  Result<int> parameter_index(std::string_view name);
  Status check(int rc);
  AppError last_error() const;

  Layer layer_;
  sqlite3_stmt* stmt_;
  std::string cached_sql_;
  bool borrow_ = false;  // bind texts without copying them (execute only)
  // Empty for a statement prepared for one call; expired once the connection is gone.
  std::weak_ptr<detail::StatementCache> cache_;
};

class Transaction;

// One connection. Move-only; closing happens on destruction.
class Database {
 public:
  // Opens read-write, created when missing, URI names allowed, without SQLite's own
  // mutex (one caller at a time), extended result codes, busy timeout 5000 ms.
  static Result<Database> open(const std::string& path, Layer layer);
  // The same, read-only and never creating the file.
  static Result<Database> open_read_only(const std::string& path, Layer layer);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  ~Database();

  // Runs a batch of statements without parameters.
  Status exec(std::string_view batch);
  // A statement prepared for this call only.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache of 16, prepared on first use.
  Result<Statement> cached(std::string_view sql);
  // "BEGIN DEFERRED"; the guard rolls back unless committed.
  Result<Transaction> begin();

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  std::size_t cached_statements() const { return cache_->size(); }

  Layer layer() const { return layer_; }
  // A failure with this database's prefix; `message` is the library's own text.
  AppError error(std::string_view message) const { return vrk::base::layer_error(layer_, message); }
  // The connection's last SQLite message as an error.
  AppError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  Database(sqlite3* db, Layer layer);
  static Result<Database> open_with(const std::string& path, Layer layer, int flags);
  void close();
  Result<sqlite3_stmt*> prepare_raw(std::string_view sql, bool persistent);

  sqlite3* db_ = nullptr;
  Layer layer_;
  std::shared_ptr<detail::StatementCache> cache_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  friend class Database;
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;  // null once committed or rolled back
};

template <class T>
T Row::get(int col) {
  if constexpr (detail::IsOptional<T>::value) {
    using V = typename T::value_type;
    bool null = false;
    if constexpr (std::is_same_v<V, std::string>) {
      auto v = text(col, null);
      return null ? T{} : T{std::move(v)};
    } else if constexpr (std::is_floating_point_v<V>) {
      auto v = real(col, null);
      return null ? T{} : T{static_cast<V>(v)};
    } else {
      auto v = get_integer<V>(col, null);
      return null ? T{} : T{v};
    }
  } else {
    bool null = false;
    T value{};
    if constexpr (std::is_same_v<T, std::string>) {
      value = text(col, null);
      if (null) wrong_type(col, "text");
    } else if constexpr (std::is_floating_point_v<T>) {
      value = static_cast<T>(real(col, null));
      if (null) wrong_type(col, "real");
    } else {
      value = get_integer<T>(col, null);
      if (null) wrong_type(col, "integer");
    }
    return value;
  }
}

}  // namespace vrk::store
