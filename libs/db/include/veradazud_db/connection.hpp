#pragma once
// A thin RAII layer over one SQLite connection: prepared statements with typed
// binding and column reads, plain and batch execution, and transaction and
// savepoint guards that roll back unless committed.
//
// Every value reaches SQL as a bound parameter; SQL text is always the
// program's own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veradazud_types/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace veradazud_db {

using veradazud_types::Result;
using veradazud_types::in_error;

// A database error: its text is SQLite's own message (what the upgrade rules
// and the callers read), with the primary result code kept beside it.
struct DbError {
  DbError() = default;
  DbError(int c, std::string m) : code(c), message(std::move(m)) {}
  int code = 0;
  std::string message;
};

class Connection;

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), cached_(o.cached_) {}
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(Stmt const&) = delete;
  Stmt& operator=(Stmt const&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in SQL (?1, ?2 ...).
  Stmt& bind(int idx, std::int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, unsigned v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, bool v) { return bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int idx, double v);
  Stmt& bind(int idx, std::string_view v);
  Stmt& bind(int idx, char const* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, std::string const& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, std::nullopt_t);
  Stmt& bind_blob(int idx, std::span<std::uint8_t const> v);
  template <class T>
  Stmt& bind(int idx, std::optional<T> const& v) {
    if (v) return bind(idx, *v);
    return bind(idx, std::nullopt);
  }
  // Binds every argument in order, starting at ?1.
  template <class... A>
  Stmt& bind_all(A const&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // Runs one step: true when a row is available, false when done.
  [[nodiscard]] Result<bool, DbError> step();
  // Runs the statement to completion, ignoring rows.
  [[nodiscard]] Result<void, DbError> run();
  void reset();

  int column_count() const;
  ColumnType column_type(int col) const;
  // The column's name as the statement gives it (its alias when it has one).
  std::string column_name(int col) const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<double> opt_real(int col) const;
  std::vector<std::uint8_t> blob(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Stmt(Connection* c, sqlite3_stmt* s, bool cached = false) : conn_(c), stmt_(s), cached_(cached) {}
  // Hands a cached statement back to its connection, finalizes any other.
  void release();
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;
  ~Connection();

  // Opens with read-write, create, URI names and no library locking: the
  // handle's own lock serialises use.
  [[nodiscard]] static Result<std::unique_ptr<Connection>, DbError> open(std::string const& path);

  // One statement, no parameters.
  [[nodiscard]] Result<void, DbError> execute(std::string_view sql);
  // A batch of statements, run in order and stopped at the first error (the
  // statements before it stay applied).
  [[nodiscard]] Result<void, DbError> execute_batch(std::string_view sql);
  [[nodiscard]] Result<Stmt, DbError> prepare(std::string_view sql);
  // The same, from a small cache of the connection's statements: the
  // statement is prepared once and reset (bindings cleared) when the handle
  // goes. For the program's own SQL texts (never text built from input); the
  // cache keeps at most CACHE_CAPACITY, and a full cache gives up the
  // statement that ran least, so a text used once soon leaves again.
  [[nodiscard]] Result<Stmt, DbError> prepare_cached(std::string_view sql);
  // One statement without parameters from the cache.
  [[nodiscard]] Result<void, DbError> execute_cached(std::string_view sql);
  static constexpr std::size_t CACHE_CAPACITY = 64;

  // Convenience: prepare, bind, run. These and the two queries below take
  // their statements from the cache: a session's start and stop run some
  // thirty of them, and parsing each one afresh every time was a large share
  // of the road's own work.
  template <class... A>
  [[nodiscard]] Result<void, DbError> exec(std::string_view sql, A const&... a) {
    auto s = prepare_cached(sql);
    if (!s) return s.error();
    s->bind_all(a...);
    return s->run();
  }
  template <class... A>
  [[nodiscard]] Result<void, DbError> exec_cached(std::string_view sql, A const&... a) {
    auto s = prepare_cached(sql);
    if (!s) return s.error();
    s->bind_all(a...);
    return s->run();
  }
  // First column of the first row as an integer; nullopt when there is no row.
  template <class... A>
  [[nodiscard]] Result<std::optional<std::int64_t>, DbError> query_int64(std::string_view sql, A const&... a) {
    auto s = prepare_cached(sql);
    if (!s) return s.error();
    s->bind_all(a...);
    auto r = s->step();
    if (!r) return r.error();
    if (!*r) return std::optional<std::int64_t>{};
    return s->opt_int64(0);
  }
  template <class... A>
  [[nodiscard]] Result<std::optional<std::string>, DbError> query_text(std::string_view sql, A const&... a) {
    auto s = prepare_cached(sql);
    if (!s) return s.error();
    s->bind_all(a...);
    auto r = s->step();
    if (!r) return r.error();
    if (!*r) return std::optional<std::string>{};
    return s->opt_text(0);
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  DbError last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class Stmt;
  void give_back(sqlite3_stmt* s);
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

enum class TxMode { Deferred, Immediate, Exclusive };

// BEGIN ... COMMIT, rolled back by the destructor unless committed.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction, DbError> begin(Connection& c, TxMode mode = TxMode::Immediate);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] Result<void, DbError> commit();
  void rollback();
  Connection& conn() { return *conn_; }

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

// SAVEPOINT name ... RELEASE name; rolled back to and released by the
// destructor unless released. The name is the program's own identifier.
class Savepoint {
 public:
  [[nodiscard]] static Result<Savepoint, DbError> begin(Connection& c, std::string name);
  Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), name_(std::move(o.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  [[nodiscard]] Result<void, DbError> release();

 private:
  Savepoint(Connection* c, std::string n) : conn_(c), name_(std::move(n)) {}
  Connection* conn_;
  std::string name_;
};

// The text form of a database error, as it is reported upwards.
inline std::string to_text(DbError const& e) { return e.message; }

}  // namespace veradazud_db
