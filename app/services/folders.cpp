#include "services/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::folders {

namespace app_paths = veradazud_server::models::app_paths;
using veradazud_types::in_error;

namespace {


std::string lossy_utf8(std::string const& in) { return veradazud_db::maintenance::lossy_utf8(in); }

void remove_all_quietly(fs::path const& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::string copy_failed(std::error_code const& ec) { return std::string(ERR_COPY_FAILED) + ":" + ec.message(); }

// A copy is on the disk, not only in the page cache, before anything names
// it: each file, then the folder that holds its name.
Result<void> flush(fs::path const& p, bool directory) {
  int const fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {in_error, std::string(ERR_COPY_FAILED) + ":" + std::strerror(errno)};
  int const rc = ::fsync(fd);
  int const err = errno;
  ::close(fd);
  if (rc != 0) return {in_error, std::string(ERR_COPY_FAILED) + ":" + std::strerror(err)};
  return {};
}

fs::path move_note_path() { return app_paths::paths()->default_root / MOVE_NOTE_NAME; }

// Written and flushed before the pointer changes, so that the next start
// knows which copies are the leftovers.
Result<void> write_move_note(WorkingRootMove const& m, std::vector<std::string_view> const& moved) {
  nlohmann::json j;
  j["from"] = m.old_root.string();
  j["to"] = m.new_root.string();
  j["old_db"] = m.old_db.string();
  j["new_db"] = m.new_db.string();
  j["started_at"] = static_cast<std::int64_t>(std::time(nullptr));
  j["folders"] = nlohmann::json::array();
  for (auto const name : moved) j["folders"].push_back(std::string(name));
  auto const target = move_note_path();
  auto const tmp = fs::path(target.string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump();
    out.flush();
    if (!out) return {in_error, std::string(ERR_COPY_FAILED) + ":cannot write " + tmp.string()};
  }
  VZ_TRY(flush(tmp, false));
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return {in_error, copy_failed(ec)};
  return flush(target.parent_path(), true);
}

void remove_move_note() {
  std::error_code ec;
  fs::remove(move_note_path(), ec);
  (void)flush(move_note_path().parent_path(), true);
}

struct NeighbourSlot {
  std::mutex mu;
  Neighbours n;
};
NeighbourSlot& neighbours() {
  static NeighbourSlot& s = *new NeighbourSlot();
  return s;
}

struct AssetScope {
  std::mutex mu;
  std::vector<fs::path> allowed;
};
AssetScope& asset_scope() {
  static AssetScope& s = *new AssetScope();
  return s;
}

}  // namespace

PathMigrationResult err_result(std::string code) {
  PathMigrationResult r;
  r.error = std::move(code);
  return r;
}

fs::path normalize(fs::path const& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return fs::path(lossy_utf8((ec ? p : c).string()));
}

std::string to_string(fs::path const& p) { return lossy_utf8(p.string()); }

bool is_subpath(fs::path const& a, fs::path const& b) {
  auto const na = normalize(a);
  auto const nb = normalize(b);
  auto ia = na.begin();
  for (auto ib = nb.begin(); ib != nb.end(); ++ib, ++ia) {
    if (ib->empty()) continue;  // a trailing separator
    if (ia == na.end() || *ia != *ib) return false;
  }
  return true;
}

bool is_cross_volume(fs::path const& a, fs::path const& b) {
  auto device = [](fs::path p) -> std::optional<dev_t> {
    for (;;) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) return st.st_dev;
      if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
      p = p.parent_path();
    }
  };
  auto const da = device(a);
  auto const db = device(b);
  return da && db && *da != *db;
}

std::pair<std::uint64_t, std::uint64_t> dir_stats(fs::path const& dir) {
  std::uint64_t files = 0, bytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink |
                                               fs::directory_options::skip_permission_denied,
                                      ec);
  if (ec) return {0, 0};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    ++files;
    bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return {files, bytes};
}

Result<void> copy_dir_recursive(fs::path const& from, fs::path const& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return {in_error, copy_failed(ec)};
  fs::directory_iterator it(from, ec);
  if (ec) return {in_error, copy_failed(ec)};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {in_error, copy_failed(ec)};
    auto const dest = to / it->path().filename();
    std::error_code e2;
    if (it->is_directory(e2)) {
      VZ_TRY(copy_dir_recursive(it->path(), dest));
      continue;
    }
    fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, e2);
    if (e2) return {in_error, copy_failed(e2)};
    if (!fs::is_symlink(fs::symlink_status(dest, e2))) VZ_TRY(flush(dest, false));
  }
  if (ec) return {in_error, copy_failed(ec)};
  VZ_TRY(flush(to, true));
  return flush(to.parent_path(), true);
}

void delete_db_triplet(fs::path const& db_file) {
  std::error_code ec;
  fs::remove(db_file, ec);
  fs::remove(fs::path(db_file.string() + "-wal"), ec);
  fs::remove(fs::path(db_file.string() + "-shm"), ec);
}

std::optional<std::string> target_root_override(fs::path const& root, fs::path const& default_root) {
  if (normalize(root) == normalize(default_root)) return std::nullopt;
  return to_string(root);
}

PathMigrationLock& path_migration_lock() {
  static PathMigrationLock& lock = *new PathMigrationLock();
  return lock;
}

void install_neighbours(Neighbours n) {
  auto& s = neighbours();
  std::lock_guard lk(s.mu);
  s.n = std::move(n);
}

Neighbours current_neighbours() {
  auto& s = neighbours();
  std::lock_guard lk(s.mu);
  return s.n;
}

FolderLocations folder_locations() {
  auto const p = app_paths::paths();
  FolderLocations l;
  l.working = to_string(p->working_root);
  l.working_is_default = p->working_root_is_default;
  l.default_working = to_string(p->default_root);
  l.access_logs = to_string(p->access_logs_dir);
  l.access_logs_is_default = p->access_logs_is_default;
  l.default_access_logs = to_string(p->default_access_logs_dir);
  l.app_logs = to_string(p->app_logs_dir);
  l.app_logs_is_default = p->app_logs_is_default;
  l.default_app_logs = to_string(p->default_app_logs_dir);
  l.downloads = to_string(p->downloads_dir);
  l.downloads_is_default = p->downloads_is_default;
  l.default_downloads = to_string(p->default_downloads_dir);
  l.profile_layers = to_string(p->profile_layers_dir);
  l.profile_layers_is_default = p->profile_layers_is_default;
  l.default_profile_layers = to_string(p->default_profile_layers_dir);
  return l;
}

bool target_holds_data(fs::path const& target) {
  std::error_code ec;
  if (fs::exists(target / "db" / "veradazud.db", ec)) return true;
  for (auto const name : SUBFOLDERS) {
    if (fs::exists(target / name, ec)) return true;
  }
  return false;
}

FolderMovePreview preview_folder_move(std::string const& target_text) {
  auto const p = app_paths::paths();
  auto const current = p->working_root;
  fs::path const target(veradazud_types::text::trim(target_text));
  FolderMovePreview out;
  for (auto const* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((p->db_file.string() + suffix).c_str(), &st) == 0) {
      ++out.file_count;
      out.total_bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  for (auto const name : SUBFOLDERS) {
    auto const [f, b] = dir_stats(current / name);
    out.file_count += f;
    out.total_bytes += b;
  }
  out.conflict = normalize(target) == normalize(current) || is_subpath(target, current) || is_subpath(current, target);
  out.target_not_empty = target_holds_data(target);
  out.cross_volume = is_cross_volume(current, target);
  out.writable = static_cast<bool>(app_paths::validate_root(target));
  return out;
}

Result<void> move_working_root(veradazud_db::DbConn& db, WorkingRootMove const& m, MoveFault const& fault) {
  auto injected = [&](MoveStep step, std::string_view name) -> std::optional<std::string> {
    return fault ? fault(step, name) : std::nullopt;
  };
  std::vector<std::string_view> moved;
  auto rollback = [&] {
    delete_db_triplet(m.new_db);
    for (auto const name : moved) remove_all_quietly(m.new_root / name);
    remove_move_note();
  };
  // 0. The note of what the move copies, before the first copy: a start after
  // a kill at any later step knows which copies are leftovers.
  std::vector<std::string_view> planned;
  for (auto const name : SUBFOLDERS) {
    std::error_code ec;
    (void)fs::symlink_status(m.old_root / name, ec);
    if (!ec && fs::exists(m.old_root / name, ec)) planned.push_back(name);
  }
  VZ_TRY(write_move_note(m, planned));
  // 1. The subfolders that exist, in order.
  for (auto const name : planned) {
    Result<void> copied;
    if (auto e = injected(MoveStep::CopySubfolder, name)) {
      // A fault after part of the folder was copied.
      (void)copy_dir_recursive(m.old_root / name, m.new_root / name);
      copied = {in_error, *e};
    } else {
      copied = copy_dir_recursive(m.old_root / name, m.new_root / name);
    }
    if (!copied) {
      remove_all_quietly(m.new_root / name);
      rollback();
      return copied;
    }
    moved.push_back(name);
  }
  // 2. The database folder.
  {
    std::error_code ec;
    fs::create_directories(m.new_db.parent_path(), ec);
    if (auto e = injected(MoveStep::CreateDbFolder, "")) ec = std::make_error_code(std::errc::permission_denied);
    if (ec) {
      rollback();
      return {in_error, std::string(ERR_NOT_WRITABLE) + ":" + ec.message()};
    }
  }
  // 3. Under the database lock: the database files copied and flushed, the
  // note of the move, then the pointer; nothing is written to either copy
  // meanwhile, and the database opens on its copy after that.
  bool pointer_written = false;
  auto const previous_pointer = app_paths::current_config().working_root;
  auto switch_over = [&]() -> Result<void> {
    if (auto e = injected(MoveStep::SwitchDatabase, "")) return {in_error, *e};
    for (auto const* suffix : {"", "-wal", "-shm"}) {
      fs::path const from(m.old_db.string() + suffix);
      fs::path const to(m.new_db.string() + suffix);
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(from, ec))) continue;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return {in_error, copy_failed(ec)};
      VZ_TRY(flush(to, false));
    }
    VZ_TRY(flush(m.new_db.parent_path(), true));
    VZ_TRY(flush(m.new_root, true));
    // 4. The pointer: the point of no return once the new copy opens.
    if (auto e = injected(MoveStep::WritePointer, "")) return {in_error, *e};
    if (auto applied = app_paths::apply_working_root(m.pointer); !applied) return {in_error, applied.error()};
    pointer_written = true;
    if (auto e = injected(MoveStep::PointerWritten, "")) return {in_error, *e};
    return {};
  };
  if (auto r = db.relocate_with(m.old_db.string(), m.new_db.string(), switch_over); !r) {
    // The database is back on its old file: the pointer goes back with it.
    if (pointer_written) (void)app_paths::apply_working_root(previous_pointer);
    rollback();
    return r;
  }
  refresh_asset_protocol_scope();
  // 5. The old copies stay until the next start has checked the new one.
  return {};
}

namespace {

// False when a file could not be carried: the old folder is then kept.
bool carry_over_late_files(fs::path const& from, fs::path const& to, std::int64_t started) {
  bool all = true;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  if (ec) return !fs::exists(from, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat src {};
    if (::lstat(it->path().c_str(), &src) != 0 || !S_ISREG(src.st_mode)) continue;
    if (src.st_mtime < started) continue;  // the move copied it
    auto const dest = to / fs::relative(it->path(), from, ec);
    if (ec) continue;
    struct stat dst {};
    auto const later = [](timespec const& a, timespec const& b) {
      return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    // The copy the move made (or a later write there) is at least as new.
    if (::lstat(dest.c_str(), &dst) == 0 && !later(src.st_mtim, dst.st_mtim)) continue;
    fs::create_directories(dest.parent_path(), ec);
    fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
    if (ec || !flush(dest, false)) {
      veradazud_types::log::warn("VeradAzud::folders", "a file written during a folder move could not be carried over",
                                 {{"path", it->path().string()}});
      all = false;
      continue;
    }
    veradazud_types::log::info("VeradAzud::folders", "file written during a folder move carried over",
                               {{"path", dest.string()}});
  }
  return all && !ec;
}

}  // namespace

std::vector<fs::path> finish_folder_move(veradazud_db::Connection& opened) {
  std::vector<fs::path> removed;
  auto const note_path = move_note_path();
  std::error_code ec;
  if (!fs::exists(note_path, ec)) return removed;
  std::ifstream in(note_path, std::ios::binary);
  auto const note = nlohmann::json::parse(in, nullptr, false);
  if (note.is_discarded() || !note.is_object()) {
    veradazud_types::log::warn("VeradAzud::folders", "folder move note unreadable; kept", {{"path", note_path.string()}});
    return removed;
  }
  if (auto const checked = veradazud_db::quick_check(opened); !checked) {
    veradazud_types::log::warn("VeradAzud::folders", "database check failed after a folder move; both copies kept",
                               {{"error", checked.error()}});
    return removed;
  }
  auto const text = [&](char const* key) { return note.value(key, std::string()); };
  auto const current = normalize(app_paths::paths()->working_root);
  fs::path leftover_root, leftover_db;
  if (current == normalize(text("to"))) {
    leftover_root = text("from");
    leftover_db = text("old_db");
  } else if (current == normalize(text("from"))) {
    leftover_root = text("to");
    leftover_db = text("new_db");
  } else {
    veradazud_types::log::warn("VeradAzud::folders", "folder move note names neither data root; kept",
                               {{"path", note_path.string()}});
    return removed;
  }
  if (leftover_root.empty() || normalize(leftover_root) == current) return removed;
  // After a finished move: a file a writer put into the old copy during or
  // after the move (one that resolved its folder before the move, as the
  // console snapshots do) is carried over before the old copy goes.
  bool const finished = current == normalize(text("to"));
  auto const started = note.value("started_at", std::int64_t{0});
  for (auto const* suffix : {"", "-wal", "-shm"}) {
    fs::path const p(leftover_db.string() + suffix);
    if (fs::remove(p, ec)) removed.push_back(p);
  }
  if (auto const folders = note.find("folders"); folders != note.end() && folders->is_array()) {
    for (auto const& name : *folders) {
      if (!name.is_string()) continue;
      auto const n = name.get<std::string>();
      // Only the eight subfolder names a move copies.
      if (std::find(std::begin(SUBFOLDERS), std::end(SUBFOLDERS), n) == std::end(SUBFOLDERS)) continue;
      auto const p = leftover_root / n;
      if (finished && !carry_over_late_files(p, current / n, started)) continue;
      if (fs::exists(p, ec)) {
        remove_all_quietly(p);
        removed.push_back(p);
      }
    }
  }
  remove_move_note();
  veradazud_types::log::info("VeradAzud::folders", "copies left by a folder move removed",
                             {{"root", leftover_root.string()}, {"count", removed.size()}});
  return removed;
}

void allow_asset_folder(fs::path const& folder) {
  auto const n = normalize(folder);
  auto& s = asset_scope();
  std::lock_guard lk(s.mu);
  if (std::find(s.allowed.begin(), s.allowed.end(), n) == s.allowed.end()) s.allowed.push_back(n);
}

bool asset_allowed(fs::path const& file) {
  std::error_code ec;
  auto const resolved = fs::canonical(file, ec);
  if (ec) return false;
  auto& s = asset_scope();
  std::lock_guard lk(s.mu);
  return std::any_of(s.allowed.begin(), s.allowed.end(),
                     [&](fs::path const& dir) { return is_subpath(resolved, dir); });
}

void refresh_asset_protocol_scope() {
  auto const p = app_paths::paths();
  for (auto const& dir : {p->assets_dir, p->members_dir, p->clients_dir, p->consoles_dir, p->recordings_dir,
                          p->screens_dir}) {
    allow_asset_folder(dir);
  }
}

}  // namespace VeradAzud::folders
