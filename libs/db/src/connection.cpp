#include "veradazud_db/connection.hpp"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <utility>

namespace veradazud_db {

namespace {
DbError error_of(sqlite3* db, int rc) {
  return DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}
}  // namespace

// ---- Stmt -------------------------------------------------------------------

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    conn_ = std::exchange(o.conn_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    cached_ = o.cached_;
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  if (!stmt_) return;
  if (cached_ && conn_) conn_->give_back(stmt_);
  else sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

Stmt& Stmt::bind(int idx, std::int64_t v) {
  sqlite3_bind_int64(stmt_, idx, v);
  return *this;
}
Stmt& Stmt::bind(int idx, double v) {
  sqlite3_bind_double(stmt_, idx, v);
  return *this;
}
Stmt& Stmt::bind(int idx, std::string_view v) {
  sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::bind(int idx, std::nullopt_t) {
  sqlite3_bind_null(stmt_, idx);
  return *this;
}
Stmt& Stmt::bind_blob(int idx, std::span<std::uint8_t const> v) {
  sqlite3_bind_blob64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool, DbError> Stmt::step() {
  int const rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(sqlite3_db_handle(stmt_), rc);
}

Result<void, DbError> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.error();
    if (!*r) return {};
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
ColumnType Stmt::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}
std::string Stmt::column_name(int col) const {
  char const* n = sqlite3_column_name(stmt_, col);
  return n ? std::string(n) : std::string();
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::text(int col) const {
  auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<double> Stmt::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}
std::vector<std::uint8_t> Stmt::blob(int col) const {
  auto const* p = static_cast<std::uint8_t const*>(sqlite3_column_blob(stmt_, col));
  auto const n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  if (!p) return {};
  return std::vector<std::uint8_t>(p, p + n);
}

// ---- Connection -------------------------------------------------------------

Connection::~Connection() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

namespace {

// The cache's look-up key, rebuilt in place for every look-up: the hot
// statements of the usage tick are long texts, and a fresh string per
// look-up (and a map node per hand-back) cost more than the statement's own
// work. Connections are used by one thread at a time.
std::string& lookup_key(char const* text, std::size_t size) {
  thread_local std::string key;
  key.assign(text, size);
  return key;
}

}  // namespace

// A statement lent out keeps its cache slot with no handle in it, so handing
// it back refills the slot instead of building a new entry.
Result<Stmt, DbError> Connection::prepare_cached(std::string_view sql) {
  auto const it = cache_.find(lookup_key(sql.data(), sql.size()));
  if (it != cache_.end() && it->second != nullptr) {
    sqlite3_stmt* st = std::exchange(it->second, nullptr);
    return Stmt(this, st, true);
  }
  sqlite3_stmt* st = nullptr;
  int const rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return error_of(db_, rc);
  }
  if (!st) return DbError{SQLITE_MISUSE, "empty statement"};
  return Stmt(this, st, true);
}

Result<void, DbError> Connection::execute_cached(std::string_view sql) {
  auto s = prepare_cached(sql);
  if (!s) return s.error();
  return s->run();
}

void Connection::give_back(sqlite3_stmt* st) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  char const* text = sqlite3_sql(st);
  if (text == nullptr) {
    sqlite3_finalize(st);
    return;
  }
  auto& key = lookup_key(text, std::strlen(text));
  auto const it = cache_.find(key);
  if (it != cache_.end()) {
    // A second handle of a statement whose slot is already refilled: not kept.
    if (it->second == nullptr) {
      it->second = st;
    } else {
      sqlite3_finalize(st);
    }
    return;
  }
  // A full cache gives up the statement that ran least since the cache last
  // gave one up (each statement's run counter is read and reset here), so
  // that texts used once (start-up, a rare command) leave room for the ones
  // every session runs. A slot whose statement is lent out is not given up.
  if (cache_.size() >= CACHE_CAPACITY) {
    auto victim = cache_.end();
    int fewest = 0;
    for (auto i = cache_.begin(); i != cache_.end(); ++i) {
      if (i->second == nullptr) continue;
      int const runs = sqlite3_stmt_status(i->second, SQLITE_STMTSTATUS_RUN, 1);
      if (victim == cache_.end() || runs < fewest) {
        victim = i;
        fewest = runs;
      }
    }
    if (victim == cache_.end()) {
      sqlite3_finalize(st);
      return;
    }
    sqlite3_finalize(victim->second);
    cache_.erase(victim);
  }
  cache_.emplace(key, st);
}

Result<std::unique_ptr<Connection>, DbError> Connection::open(std::string const& path) {
  sqlite3* db = nullptr;
  int const flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int const rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = error_of(db, rc);
    if (db) sqlite3_close_v2(db);
    return e;
  }
  sqlite3_extended_result_codes(db, 0);
  return std::make_unique<Connection>(db);
}

Result<void, DbError> Connection::execute(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return s.error();
  return s->run();
}

Result<void, DbError> Connection::execute_batch(std::string_view sql) {
  char const* p = sql.data();
  char const* const end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    char const* tail = nullptr;
    int const rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) return error_of(db_, rc);
    if (!st) {
      // An empty statement (a lone ";", white space or a comment): skip it
      // and go on, as sqlite3_exec does.
      if (!tail || tail <= p) break;
      p = tail;
      continue;
    }
    Stmt s(this, st);
    auto r = s.run();
    if (!r) return r.error();
    p = tail;
  }
  return {};
}

Result<Stmt, DbError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int const rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  if (!st) return DbError{SQLITE_MISUSE, "empty statement"};
  return Stmt(this, st);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
DbError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

// ---- Transaction --------------------------------------------------------------

Result<Transaction, DbError> Transaction::begin(Connection& c, TxMode mode) {
  char const* sql = mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : mode == TxMode::Exclusive ? "BEGIN EXCLUSIVE" : "BEGIN";
  auto r = c.execute_cached(sql);
  if (!r) return r.error();
  return Transaction(&c);
}

Transaction::~Transaction() { rollback(); }

Result<void, DbError> Transaction::commit() {
  if (!conn_) return DbError{SQLITE_MISUSE, "transaction already finished"};
  auto r = conn_->execute_cached("COMMIT");
  if (!r) {
    rollback();
    return r.error();
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

// ---- Savepoint ----------------------------------------------------------------

Result<Savepoint, DbError> Savepoint::begin(Connection& c, std::string name) {
  auto r = c.execute_cached("SAVEPOINT " + name);
  if (!r) return r.error();
  return Savepoint(&c, std::move(name));
}

Savepoint::~Savepoint() {
  if (conn_) (void)conn_->execute_batch("ROLLBACK TO " + name_ + "; RELEASE " + name_ + ";");
}

Result<void, DbError> Savepoint::release() {
  if (!conn_) return DbError{SQLITE_MISUSE, "savepoint already released"};
  auto r = conn_->execute_cached("RELEASE " + name_);
  if (!r) return r.error();
  conn_ = nullptr;
  return {};
}

}  // namespace veradazud_db
