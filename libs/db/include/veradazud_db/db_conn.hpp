#pragma once
// The one database handle of the process: a single SQLite connection behind a
// single blocking lock. Every store takes the connection with get_conn(),
// runs its statements synchronously and releases it; a caller that runs a
// transaction keeps one guard for the whole transaction.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "veradazud_db/connection.hpp"

namespace veradazud_db {

class DbConn;

// Sole use of the connection until destroyed. A guard whose holder leaves by
// exception marks the lock poisoned.
class ConnGuard {
 public:
  ConnGuard(ConnGuard&& o) noexcept;
  ConnGuard& operator=(ConnGuard&&) = delete;
  ~ConnGuard();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection& conn() const { return *conn_; }
  // Whether an earlier holder left the lock poisoned (read under the lock
  // this guard holds).
  bool poisoned() const;

 private:
  friend class DbConn;
  ConnGuard(DbConn* owner, std::unique_lock<std::mutex> lock, Connection* conn);
  DbConn* owner_;
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
  int uncaught_at_entry_;
};

// A connection for short reads. While the database has a file, it is a
// second, read-only connection on that file with its own lock: it never waits
// for the holder of the main connection (a long transaction, a batch insert)
// and sees what is committed. Without one (an in-memory or closed database,
// or a second connection that cannot be opened) it holds the main connection.
// Its holder never waits for the main connection meanwhile.
class ReadGuard {
 public:
  ReadGuard(ReadGuard&&) noexcept = default;
  ReadGuard& operator=(ReadGuard&&) = delete;
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  // Whether this guard holds the second connection (not the main one).
  bool separate() const { return !main_.has_value(); }

 private:
  friend class DbConn;
  ReadGuard(std::unique_lock<std::mutex> lock, Connection* conn) : lock_(std::move(lock)), conn_(conn) {}
  explicit ReadGuard(ConnGuard main) : main_(std::move(main)), conn_(&main_->conn()) {}
  std::unique_lock<std::mutex> lock_;
  std::optional<ConnGuard> main_;
  Connection* conn_;
};

class DbConn {
 public:
  // Opens the file and applies the four connection settings.
  // Error: "dbOpenFailed:" and the library's text.
  [[nodiscard]] static Result<std::shared_ptr<DbConn>> open(std::string const& path);
  // The empty in-memory database of recovery mode, with foreign keys only.
  // Error: "dbMemoryOpenFailed:" and the library's text.
  [[nodiscard]] static Result<std::shared_ptr<DbConn>> open_in_memory();

  // Waits for the lock. A poisoned lock is logged and still handed out.
  ConnGuard get_conn();
  // The same guard without the log line.
  ConnGuard lock_recover();
  // The guard at once, or none while another holder has the lock; never
  // waits. A poisoned lock is handed out as by get_conn (with its log line).
  std::optional<ConnGuard> try_get_conn();
  // The read connection (see ReadGuard). Only for reads: the second
  // connection refuses writes.
  ReadGuard get_read_conn();

  // Replaces the connection with one on `path` (opened and configured before
  // the lock is taken). Error: "dbReconnectFailed:" and the library's text.
  [[nodiscard]] Result<void> reconnect_in_place(std::string const& path);

  // Moves the database: parks the handle on an empty in-memory connection,
  // releases the file, runs `move_step`, opens and checks the new file, and
  // returns to the old file when any of that fails. The lock is held for the
  // whole move.
  [[nodiscard]] Result<void> relocate_with(std::string const& old_path, std::string const& new_path,
                                           std::function<Result<void>()> const& move_step);

  // Closes the file at the end of the run: the write-ahead log is folded
  // into the file (a copy of the file alone then holds everything) and the
  // connection is released. The handle then refuses every statement (an
  // empty read-only in-memory database), so that a late write fails instead
  // of being lost in silence. Waits for the lock; a second call does nothing.
  void close_file();
  // Whether close_file() has run.
  bool closed() const;

  bool poisoned() const;

  explicit DbConn(std::unique_ptr<Connection> c);

 private:
  friend class ConnGuard;
  void on_release(Connection* c, bool abnormal);
  // The file of `main` (none for an in-memory one) becomes the file of the
  // read connection, which is closed and opened again on first use.
  void follow_file(Connection const* main);

  mutable std::mutex mu_;
  // Taken after mu_ when both are held, never before it.
  std::mutex read_mu_;
  std::unique_ptr<Connection> reader_;  // guarded by read_mu_
  std::string file_;                    // guarded by read_mu_
  bool reader_failed_ = false;          // guarded by read_mu_
  std::unique_ptr<Connection> conn_;
  bool poisoned_ = false;  // guarded by mu_
  bool closed_ = false;    // guarded by mu_
};

// The four connection settings, in order; a failing one is printed to
// standard error and the others still run.
void apply_pragmas(Connection& c);
// "PRAGMA quick_check": "dbQuickCheckFailed:" when it cannot run,
// "dbIntegrityFailed:" and the first row when it reports a problem.
[[nodiscard]] Result<void> quick_check(Connection& c);
// "PRAGMA wal_checkpoint(TRUNCATE)"; errors are ignored.
void checkpoint_truncate(Connection& c);
// Opens a separate connection on the file and runs quick_check on it.
[[nodiscard]] Result<void> verify_database_file(std::string const& path);

// The move step of a data-folder move: copies the database file and its
// "-wal" and "-shm" companions that exist at the old place to the new place.
// Error: "folders.error.copyFailed:" and the file system's text.
[[nodiscard]] Result<void> copy_database_files(std::string const& old_path, std::string const& new_path);

}  // namespace veradazud_db
