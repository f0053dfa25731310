// Snapshots of the live database, the backup folder's listing, deletion and
// retention.

#include <spdlog/spdlog.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "backup/in_flight.hpp"
#include "backup/page_copy.hpp"
#include "veradazud_db/backup.hpp"
#include "veradazud_db/maintenance.hpp"

namespace veradazud_db::backup {

namespace fs = std::filesystem;
using maintenance::lossy_utf8;
using maintenance::quote_path;

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The length test comes first, as the subtraction would wrap around for a name shorter than the
  // tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Reads the word after the last dash, so a name ending in -auto.db gives Auto, also with a number
// before the trigger. Unknown words and names without a dash count as Manual.
mt::BackupJobTrigger trigger_from_name(std::string_view name) {
  if (ends_with(name, ".db")) name.remove_suffix(3);
  auto const dash = name.rfind('-');
  if (dash == std::string_view::npos) return mt::BackupJobTrigger::Manual;
  auto const word = name.substr(dash + 1);
  if (word == "startup") return mt::BackupJobTrigger::Startup;
  if (word == "auto") return mt::BackupJobTrigger::Auto;
  return mt::BackupJobTrigger::Manual;
}

// "veradazud-<time>-<trigger>.db" with "-<n>" before the trigger, so that the
// trigger still ends the name.
std::string same_second_name(std::string const& name, int n) {
  // For n = 2, a name ending in -auto.db then ends in -2-auto.db. The name must contain a dash, or
  // substr throws; generate_backup_filename puts one before the trigger.
  auto const dash = name.rfind('-');
  return name.substr(0, dash) + "-" + std::to_string(n) + name.substr(dash);
}

// create_backup tries the plain name and then the numbers 2 to 1000, which makes 1000 names before
// it gives up.
constexpr int MAX_SAME_SECOND_COPIES = 1000;

// Renames without replacing a file already there (EEXIST then). A file
// system without the no-replace rename gets a test first; backups are made
// under the connection's lock, so nothing of ours comes between the two.
int rename_no_replace(std::string const& from, std::string const& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the file system or the kernel lacks the no-replace rename. Any
  // other error, EEXIST included, goes to the caller through errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st {};
  // lstat looks at the name itself, so even a link that points nowhere counts as taken.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// Shared by all guards and by is_in_flight; paths may be touched only while mu is held.
struct InFlightSet {
  std::mutex mu;
  std::set<std::string> paths;
};
InFlightSet& in_flight() {
  // Built on first use, which C++ makes happen once even when several threads arrive together.
  static InFlightSet set;
  return set;
}

}  // namespace

namespace detail {

InFlightFile::InFlightFile(std::string path) : path_(std::move(path)) {
  auto& set = in_flight();
  std::lock_guard lk(set.mu);
  set.paths.insert(path_);
}

InFlightFile::~InFlightFile() {
  auto& set = in_flight();
  std::lock_guard lk(set.mu);
  set.paths.erase(path_);
}

bool is_in_flight(std::string const& path) {
  auto& set = in_flight();
  std::lock_guard lk(set.mu);
  return set.paths.contains(path);
}

}  // namespace detail

// Goes by the name alone; the caller checks the file's kind and whether it is still being written.
bool is_unfinished_file_name(std::string_view name) {
  if (!name.starts_with(FILE_PREFIX)) return false;
  return ends_with(name, PARTIAL_SUFFIX) || ends_with(name, DUMP_SNAPSHOT_SUFFIX);
}

// A caller must register its own unfinished file first, or a leftover of the same name could not
// be told from it. Returns the paths removed. A folder that cannot be read gives an empty list,
// and a file that cannot be removed is logged and passed over.
std::vector<std::string> remove_stale_unfinished_files(std::string const& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return removed;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Joined from the folder and the name just as the writers join theirs, because is_in_flight
    // compares the text of the paths.
    auto const path = (fs::path(dir) / it->path().filename()).string();
    // Kept apart from ec, so trouble with one entry does not end the walk.
    std::error_code e2;
    // Only plain files this program names: a link or a folder is left alone.
    if (!fs::is_regular_file(fs::symlink_status(path, e2)) || e2) continue;
    if (!is_unfinished_file_name(it->path().filename().string()) || detail::is_in_flight(path)) continue;
    fs::remove(path, e2);
    if (e2) {
      spdlog::warn("backup: failed to remove unfinished file path={} error={}", quote_path(path), e2.message());
      continue;
    }
    spdlog::info("backup: removed unfinished file of an interrupted run path={}", quote_path(path));
    removed.push_back(path);
  }
  return removed;
}

bool is_backup_file_name(std::string_view name) {
  // Listings report paths after lossy_utf8, and rotate deletes by the reported path. A name that
  // the conversion changes would no longer lead to its file, so it is not accepted.
  if (lossy_utf8(name) != name) return false;
  // The restore's own files and a dump's temporary snapshot are ruled out before the endings are
  // tested, so neither listing nor rotation touches them.
  if (name == PRE_RESTORE_NAME || name == PENDING_RESTORE_NAME || ends_with(name, DUMP_SNAPSHOT_SUFFIX)) return false;
  if (!name.starts_with(FILE_PREFIX)) return false;
  return ends_with(name, ".sql.gz") || ends_with(name, ".sql") || ends_with(name, ".db");
}

Result<void> ensure_backup_directory(std::string const& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return {in_error, "creating backup directory " + quote_path(dir) + ": " + ec.message()};
  return {};
}

// Gives 15 characters of local time, eight digits, a dash and six digits. Names can repeat within
// a second or when clocks go back, so they are not unique by themselves.
std::string timestamp_for_filename() {
  std::time_t const t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  auto const n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return std::string(buf, n);
}

// The trigger has to be the last word, since trigger_from_name reads it back from there.
std::string generate_backup_filename(mt::BackupJobTrigger trigger) {
  return std::string(FILE_PREFIX) + timestamp_for_filename() + "-" + std::string(mt::token(trigger)) + ".db";
}

Result<mt::BackupFileInfo> create_backup(Connection& c, std::string const& dir, mt::BackupJobTrigger trigger) {
  if (auto r = ensure_backup_directory(dir); !r) return {in_error, r.error()};
  auto const name = generate_backup_filename(trigger);
  std::string const partial = (fs::path(dir) / name).string() + PARTIAL_SUFFIX;
  // Must come before the cleanup, which would otherwise see an unfinished name that nobody claims.
  detail::InFlightFile const writing(partial);
  remove_stale_unfinished_files(dir);
  auto const drop_partial = [&] {
    std::error_code ignored;
    fs::remove(partial, ignored);
  };
  // The file's own pages when they can be copied as they lie; otherwise
  // SQLite rebuilds a copy. Either way the file is on the disk before it
  // takes its final name, and the name is on the disk before success is
  // reported.
  std::error_code ec;
  // copy_pages creates its target with O_EXCL and fails if the file is already there.
  fs::remove(partial, ec);
  auto copied = detail::copy_pages(c, partial);
  // No removal is needed here, because copy_pages unlinks its target when the copy fails. An empty
  // optional is not an error: it only sends the work to VACUUM INTO.
  if (!copied) return {in_error, copied.error()};
  std::uint64_t size = 0;
  if (*copied) {
    size = **copied;
  } else {
    auto vacuumed = maintenance::vacuum_into(c, partial);
    if (!vacuumed) {
      drop_partial();
      return {in_error, vacuumed.error()};
    }
    size = *vacuumed;
    // Needed only on this branch, as copy_pages has already flushed its own file.
    if (auto f = detail::flush_path(partial, false); !f) {
      drop_partial();
      return {in_error, "flushing backup " + quote_path(partial) + ": " + f.error()};
    }
  }
  // Names go by the second: a second copy in the same second (two restores
  // sent together, a backup beside a restore's safety copy) takes the next
  // free name instead of replacing the first file.
  fs::path final_path = fs::path(dir) / name;
  std::string final_name = name;
  for (int n = 2;; ++n) {
    if (rename_no_replace(partial, final_path.string()) == 0) break;
    // Saved at once, because removing the partial file can overwrite errno.
    int const err = errno;
    if (err != EEXIST || n > MAX_SAME_SECOND_COPIES) {
      drop_partial();
      return {in_error, "promoting backup to " + quote_path(final_path.string()) + ": " + std::strerror(err)};
    }
    final_name = same_second_name(name, n);
    final_path = fs::path(dir) / final_name;
  }
  if (auto f = detail::flush_path(dir, true); !f) {
    return {in_error, "flushing backup folder " + quote_path(dir) + ": " + f.error()};
  }
  mt::BackupFileInfo info;
  info.file_name = final_name;
  info.file_path = lossy_utf8(final_path.string());
  info.size_bytes = size;
  info.created_at = now_unix();
  info.trigger = trigger;
  return info;
}

std::vector<mt::BackupFileInfo> list_backups(std::string const& dir, std::span<mt::BackupJobRecord const> jobs) {
  std::vector<mt::BackupFileInfo> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto const& entry = *it;
    std::error_code e2;
    // This test follows links, so a link to a plain file is listed while a broken one is skipped.
    if (!fs::is_regular_file(entry.path(), e2) || e2) continue;
    auto const name = entry.path().filename().string();
    if (!is_backup_file_name(name)) continue;
    bool const is_dump = !ends_with(name, ".db");
    // The entry's own metadata (a link's own, not its target's).
    struct stat lst {};
    if (::lstat(entry.path().c_str(), &lst) != 0) continue;
    mt::BackupFileInfo info;
    info.file_name = name;
    info.file_path = lossy_utf8((fs::path(dir) / name).string());
    info.size_bytes = static_cast<std::uint64_t>(lst.st_size);
    // The listing's time is the file's last change, not the time in its name; values before 1970
    // become 0.
    info.created_at = lst.st_mtime > 0 ? static_cast<std::int64_t>(lst.st_mtime) : 0;
    info.trigger = is_dump ? mt::BackupJobTrigger::Manual : trigger_from_name(name);
    info.is_dump = is_dump;
    for (auto const& job : jobs) {
      // The paths must match as text, and the first matching job wins. rotate passes no jobs, so
      // its entries carry no job id.
      if (job.file_path && *job.file_path == info.file_path) {
        info.job_id = job.id;
        break;
      }
    }
    out.push_back(std::move(info));
  }
  // Newest first, which rotate relies on to decide what to keep. Files of the same second stay in
  // the order the folder gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](mt::BackupFileInfo const& a, mt::BackupFileInfo const& b) { return a.created_at > b.created_at; });
  return out;
}

// A file that is already gone counts as deleted, so repeating the call does no harm. A link is
// removed itself and its target stays.
Result<void> delete_backup_file(std::string const& path) {
  std::error_code ec;
  auto const st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return {};
  fs::remove(path, ec);
  if (ec) return {in_error, "deleting backup " + quote_path(path) + ": " + ec.message()};
  return {};
}

// Database copies and SQL dumps are counted apart, so keep = 3 leaves up to three of each.
std::vector<std::string> rotate(std::string const& dir, std::uint32_t keep) {
  auto const listed = list_backups(dir, {});
  std::vector<std::string> deleted;
  for (bool dumps : {false, true}) {
    std::uint32_t seen = 0;
    for (auto const& f : listed) {
      if (f.is_dump != dumps) continue;
      // With keep = 2 and three copies, seen is 0 and 1 for the two newest, which stay, and 2 for
      // the oldest, which is deleted. With keep = 0 nothing stays.
      if (seen++ < keep) continue;
      if (auto r = delete_backup_file(f.file_path); !r) {
        spdlog::warn("rotate: failed to delete backup p={} error={}", quote_path(f.file_path),
                     "deleting backup " + quote_path(f.file_path));
        continue;
      }
      deleted.push_back(f.file_path);
    }
  }
  return deleted;
}

}  // namespace veradazud_db::backup
