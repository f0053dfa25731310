// The staged restore: a chosen backup copied beside the live database while
// the server runs, and swapped in at the next start.

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "veradazud_db/backup.hpp"
#include "veradazud_db/maintenance.hpp"

namespace veradazud_db::backup {

namespace fs = std::filesystem;
using maintenance::quote_path;

namespace {

constexpr char const* COMPANIONS[] = {"-wal", "-shm"};

fs::path canonical_or_given(fs::path const& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

bool present(fs::path const& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Folds the committed rows of the write-ahead log into the main file: the
// last connection to close checkpoints the log. Best effort; whatever stays
// in the companions is moved along with the file.
void fold_wal(fs::path const& db) {
  if (!present(db.string() + "-wal")) return;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(raw);
}

}  // namespace

Result<std::string> stage_restore(std::string const& db_path, std::string const& backup_path) {
  std::error_code ec;
  (void)fs::status(backup_path, ec);
  if (ec || !fs::exists(backup_path, ec)) return {in_error, "backup file not found: " + quote_path(backup_path)};
  if (canonical_or_given(db_path) == canonical_or_given(backup_path))
    return {in_error, "refusing to restore live DB onto itself"};
  fs::path const live(db_path);
  if (!live.has_parent_path()) return {in_error, "db_path has no parent: " + quote_path(db_path)};
  auto const folder = live.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return {in_error, ec.message()};
  auto const staged = folder / PENDING_RESTORE_NAME;
  auto const tmp = fs::path(staged.string() + ".tmp");
  fs::remove(tmp, ec);
  if (present(staged)) {
    fs::remove(staged, ec);
    if (ec) return {in_error, "removing stale staging file " + quote_path(staged.string()) + ": " + ec.message()};
  }
  fs::copy_file(backup_path, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {in_error, "staging restore from " + quote_path(backup_path) + ": " + ec.message()};
  }
  fs::rename(tmp, staged, ec);
  if (ec) return {in_error, "promoting staging file to " + quote_path(staged.string()) + ": " + ec.message()};
  return {boost::system::in_place_value, staged.string()};
}

Result<bool> finalize_pending_restore(std::string const& db_path) {
  fs::path const live(db_path);
  if (!live.has_parent_path()) return false;
  auto const folder = live.parent_path();
  auto const staged = folder / PENDING_RESTORE_NAME;
  auto const activating = folder / ACTIVATING_MARKER;
  std::error_code ec;
  if (!present(staged)) {
    // An activation that was killed after its last rename: nothing is left
    // to do but to forget it.
    if (present(activating)) fs::remove(activating, ec);
    return false;
  }
  auto const pre = folder / PRE_RESTORE_NAME;
  auto const marker = folder / KEEP_PRE_RESTORE_MARKER;

  bool archived = false;
  if (present(activating) && !present(live) && present(pre)) {
    // The last start was killed after it archived the live file: the copy is
    // that file, and companions still beside the live name are its own.
    archived = true;
  } else if (present(live)) {
    fold_wal(live);
    // A copy that an earlier failed activation left for recovery by hand is
    // kept under its own name, never replaced.
    if (present(marker) && present(pre)) {
      auto const kept = pre.string() + "." + std::to_string(std::time(nullptr));
      fs::rename(pre, kept, ec);
      if (ec) return {in_error, "keeping earlier pre-restore copy " + quote_path(pre.string()) + ": " + ec.message()};
      fs::remove(marker, ec);
    }
    for (auto const* suffix : COMPANIONS) fs::remove(pre.string() + suffix, ec);
    fs::remove(pre, ec);
    // From here until the staged file is in place, a killed start must know
    // on its next run that the pre-restore copy is the former live file.
    std::ofstream{activating};
    fs::rename(live, pre, ec);
    if (ec) {
      fs::remove(activating, ec);
      return {in_error, "archiving live DB to " + quote_path(pre.string()) + ": " + ec.message()};
    }
    archived = true;
  }

  auto roll_back = [&] {
    std::error_code e;
    if (!archived || !present(pre) || present(live)) {
      fs::remove(activating, e);
      return;
    }
    fs::rename(pre, live, e);
    if (e) {
      spdlog::error(
          "finalize_pending_restore: rollback rename failed; pre-restore copy remains on disk for manual recovery "
          "error={} pre={} db_path={}",
          e.message(), quote_path(pre.string()), quote_path(db_path));
      std::ofstream{marker};
      fs::remove(activating, e);
      return;
    }
    for (auto const* suffix : COMPANIONS) {
      if (present(pre.string() + suffix)) fs::rename(pre.string() + suffix, db_path + suffix, e);
    }
    fs::remove(activating, e);
  };

  // Companions the fold could not empty travel with the archived file, so
  // the pre-restore copy keeps every committed row; when nothing was
  // archived they are stale and go.
  for (auto const* suffix : COMPANIONS) {
    fs::path const comp = db_path + suffix;
    if (!present(comp)) continue;
    if (archived) fs::rename(comp, pre.string() + suffix, ec);
    else fs::remove(comp, ec);
    if (ec) {
      roll_back();
      auto const what = std::string(suffix) == "-wal" ? "failed to remove stale WAL " : "failed to remove stale SHM ";
      return {in_error, what + quote_path(comp.string()) + ": " + ec.message()};
    }
  }

  fs::rename(staged, live, ec);
  if (ec) {
    roll_back();
    return {in_error, "activating restored DB at " + quote_path(db_path) + " failed: " + ec.message()};
  }
  fs::remove(activating, ec);
  return true;
}

}  // namespace veradazud_db::backup
