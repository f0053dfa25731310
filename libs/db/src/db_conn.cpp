#include "veradazud_db/db_conn.hpp"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace veradazud_db {

namespace {

constexpr char POISONED_MESSAGE[] = "DB mutex was poisoned by an earlier panic; recovering connection";

void print_setting_failure(char const* what, std::string const& err) {
  std::fprintf(stderr, "\xE2\x9A\xA0\xEF\xB8\x8F  failed to set %s: %s\n", what, err.c_str());
}

bool equals_ok_ignoring_case(std::string const& s) {
  return s.size() == 2 && (s[0] == 'o' || s[0] == 'O') && (s[1] == 'k' || s[1] == 'K');
}

}  // namespace

// ---- guard --------------------------------------------------------------------

ConnGuard::ConnGuard(DbConn* owner, std::unique_lock<std::mutex> lock, Connection* conn)
    : owner_(owner), lock_(std::move(lock)), conn_(conn), uncaught_at_entry_(std::uncaught_exceptions()) {}

ConnGuard::ConnGuard(ConnGuard&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)),
      lock_(std::move(o.lock_)),
      conn_(std::exchange(o.conn_, nullptr)),
      uncaught_at_entry_(o.uncaught_at_entry_) {}

bool ConnGuard::poisoned() const { return owner_ != nullptr && owner_->poisoned_; }

ConnGuard::~ConnGuard() {
  if (!owner_ || !lock_.owns_lock()) return;
  owner_->on_release(conn_, std::uncaught_exceptions() > uncaught_at_entry_);
}

// ---- handle -------------------------------------------------------------------

DbConn::DbConn(std::unique_ptr<Connection> c) : conn_(std::move(c)) { follow_file(conn_.get()); }

void DbConn::follow_file(Connection const* main) {
  char const* name = main ? sqlite3_db_filename(main->raw(), "main") : nullptr;
  std::lock_guard lk(read_mu_);
  reader_.reset();
  reader_failed_ = false;
  file_ = name ? name : "";
}

ReadGuard DbConn::get_read_conn() {
  std::unique_lock lk(read_mu_);
  if (!reader_ && !file_.empty() && !reader_failed_) {
    auto c = Connection::open(file_);
    if (c && (*c)->execute_batch("PRAGMA busy_timeout = 5000; PRAGMA query_only = ON")) {
      reader_ = std::move(*c);
    } else {
      // Tried once per file: the main connection serves the reads instead.
      reader_failed_ = true;
      print_setting_failure("up the read connection", c ? std::string("pragmas") : c.error().message);
    }
  }
  if (reader_) return ReadGuard(std::move(lk), reader_.get());
  lk.unlock();
  return ReadGuard(get_conn());
}

void DbConn::on_release(Connection* c, bool abnormal) {
  if (abnormal) {
    poisoned_ = true;
    // A holder that left by exception may have left a transaction open; the
    // next caller must not inherit half of someone else's work.
    if (c && c->in_transaction()) (void)c->execute_batch("ROLLBACK");
  }
}

bool DbConn::poisoned() const {
  std::lock_guard lk(mu_);
  return poisoned_;
}

Result<std::shared_ptr<DbConn>> DbConn::open(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) return {in_error, "dbOpenFailed:" + c.error().message};
  apply_pragmas(**c);
  return std::make_shared<DbConn>(std::move(*c));
}

Result<std::shared_ptr<DbConn>> DbConn::open_in_memory() {
  auto c = Connection::open(":memory:");
  if (!c) return {in_error, "dbMemoryOpenFailed:" + c.error().message};
  if (auto r = (*c)->execute_batch("PRAGMA foreign_keys = ON"); !r) {
    std::fprintf(stderr, "\xE2\x9A\xA0\xEF\xB8\x8F  failed to set foreign_keys=ON on recovery connection: %s\n",
                 r.error().message.c_str());
  }
  return std::make_shared<DbConn>(std::move(*c));
}

ConnGuard DbConn::get_conn() {
  std::unique_lock lk(mu_);
  if (poisoned_) spdlog::error("veradazud_db: {}", POISONED_MESSAGE);
  // A transaction can only be open here if its holder never finished it.
  if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  return ConnGuard(this, std::move(lk), conn_.get());
}

std::optional<ConnGuard> DbConn::try_get_conn() {
  std::unique_lock lk(mu_, std::try_to_lock);
  if (!lk.owns_lock()) return std::nullopt;
  if (poisoned_) spdlog::error("veradazud_db: {}", POISONED_MESSAGE);
  if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  return ConnGuard(this, std::move(lk), conn_.get());
}

ConnGuard DbConn::lock_recover() {
  std::unique_lock lk(mu_);
  if (conn_ && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  return ConnGuard(this, std::move(lk), conn_.get());
}

void DbConn::close_file() {
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  if (conn_ && !conn_->in_transaction()) checkpoint_truncate(*conn_);
  // The file's connection is closed when it is replaced; SQLite folds what
  // is left of the log into the file and removes the log then.
  auto park = Connection::open(":memory:");
  // Without memory for even that, the checkpointed file stays open.
  if (!park) return;
  (void)(*park)->execute_batch("PRAGMA query_only = ON");
  conn_ = std::move(*park);
  follow_file(conn_.get());
}

bool DbConn::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

Result<void> DbConn::reconnect_in_place(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) return {in_error, "dbReconnectFailed:" + c.error().message};
  apply_pragmas(**c);
  std::lock_guard lk(mu_);
  conn_ = std::move(*c);
  follow_file(conn_.get());
  return {};
}

Result<void> DbConn::relocate_with(std::string const& old_path, std::string const& new_path,
                                   std::function<Result<void>()> const& move_step) {
  std::lock_guard lk(mu_);
  if (conn_) checkpoint_truncate(*conn_);

  auto park = Connection::open(":memory:");
  if (!park) return {in_error, "dbRelocateParkFailed:" + park.error().message};
  conn_ = std::move(*park);  // closes the file connection
  follow_file(conn_.get());  // and the read connection on it

  auto rollback = [&](std::string err) -> Result<void> {
    auto old = Connection::open(old_path);
    if (!old) return {in_error, "dbRelocateRollbackFailed:" + err + ":" + old.error().message};
    apply_pragmas(**old);
    conn_ = std::move(*old);
    follow_file(conn_.get());
    return {in_error, std::move(err)};
  };

  if (auto r = move_step(); !r) return rollback(r.error());

  auto fresh = Connection::open(new_path);
  if (!fresh) return rollback("dbRelocateOpenFailed:" + fresh.error().message);
  apply_pragmas(**fresh);
  if (auto r = quick_check(**fresh); !r) {
    fresh->reset();
    return rollback(r.error());
  }
  conn_ = std::move(*fresh);
  follow_file(conn_.get());
  return {};
}

// ---- free functions -------------------------------------------------------------

void apply_pragmas(Connection& c) {
  struct Setting { char const* sql; char const* label; };
  static constexpr Setting SETTINGS[] = {
      {"PRAGMA busy_timeout = 5000", "busy_timeout=5000"},
      {"PRAGMA journal_mode = WAL", "journal_mode=WAL"},
      {"PRAGMA synchronous = NORMAL", "synchronous=NORMAL"},
      {"PRAGMA foreign_keys = ON", "foreign_keys=ON"},
      // A statement that may fail half-way (an upsert, a write in a savepoint)
      // keeps a journal of the pages it changes; a row with a dozen indexes
      // passes the 64 KiB that SQLite keeps in memory, and every session stop
      // then created, wrote and deleted a file in /var/tmp. In memory it costs
      // the pages of that one statement.
      {"PRAGMA temp_store = MEMORY", "temp_store=MEMORY"},
  };
  for (auto const& s : SETTINGS) {
    auto r = c.execute_batch(s.sql);
    if (!r) print_setting_failure(s.label, r.error().message);
  }
}

Result<void> quick_check(Connection& c) {
  auto s = c.prepare("PRAGMA quick_check");
  if (!s) return {in_error, "dbQuickCheckFailed:" + s.error().message};
  auto row = s->step();
  if (!row) return {in_error, "dbQuickCheckFailed:" + row.error().message};
  if (!*row) return {in_error, "dbQuickCheckFailed:no result row"};
  auto const text = s->text(0);
  if (equals_ok_ignoring_case(text)) return {};
  return {in_error, "dbIntegrityFailed:" + text};
}

void checkpoint_truncate(Connection& c) {
  auto s = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!s) return;
  (void)s->step();
}

Result<void> verify_database_file(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) return {in_error, "dbOpenFailed:" + c.error().message};
  return quick_check(**c);
}

Result<void> copy_database_files(std::string const& old_path, std::string const& new_path) {
  namespace fs = std::filesystem;
  for (char const* suffix : {"", "-wal", "-shm"}) {
    fs::path const from = old_path + suffix;
    fs::path const to = new_path + suffix;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return {in_error, "folders.error.copyFailed:" + ec.message()};
  }
  return {};
}

}  // namespace veradazud_db
