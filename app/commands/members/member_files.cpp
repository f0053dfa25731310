// UI commands of the files attached to a member: list, attach (a copy kept
// in the member's folder with its digest), retitle, open the folder on the
// desktop and delete. A file is on disk before its row exists and leaves its
// name before its row goes; when the database step fails the file step is
// undone, so that no row points at nothing and no copy is left unlisted.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "commands/members/member_file_storage.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "services/folder_move_guard.hpp"
#include "services/platform.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/member_files.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace mf = veradazud_db::members::member_files;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// Passed to clean as its character limit, so longer text is cut rather than refused: a title of
// 300 characters is kept as 255.
constexpr std::size_t TITLE_CHARS = 255;
constexpr std::size_t DESCRIPTION_CHARS = 2000;

constexpr char LOG_TARGET[] = "veradazud_server::commands";
// The answer to a title that is empty once trimmed; "   " is refused just like "".
constexpr char MEMBER_FILE_NAME_REQUIRED[] = "memberFileNameRequired";
constexpr char MEMBER_FILE_DELETE_FAILED[] = "memberFileDeleteFailed";
constexpr char MEMBER_FILE_FOLDER_OPEN_FAILED[] = "memberFileFolderOpenFailed";
constexpr char INVALID_TEXT[] = "invalidText";


// Trimmed and cut; "invalidText" for text that is not clean UTF-8.
Result<std::string> clean(std::string_view s, std::size_t max_chars) {
  // Looks at the raw text before any trimming, so trim_cut is handed only text that passed the
  // check.
  if (!member_text::is_clean_text(s)) return {in_error, INVALID_TEXT};
  // The in_place_value tag marks this string as the value, so it cannot be taken for an error
  // code.
  return Result<std::string>(boost::system::in_place_value, member_text::trim_cut(s, max_chars));
}

// Reads the calling thread's errno at the moment of the call, so it belongs directly after the
// failed system call, before another one can overwrite the number.
std::string errno_text() { return std::strerror(errno); }

std::string tombstone_name() {
  // A fresh random name inside the same folder: ".delete-" + 32 digits + ".tmp".
  auto const storage = member_file_storage_name(fs::path("x"));
  // The path "x" has no extension, so storage is the 32 digits alone and the result has 8 + 32 + 4
  // = 44 characters. A fresh name for each delete keeps a leftover tombstone from being replaced
  // by the next rename.
  return ".delete-" + storage + ".tmp";
}

asio::awaitable<Result<Json>> list_member_files(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto const id = std::string(text::trim(member_id));
  // The connection handle lives only inside the lambda, so it is given back before the answer is
  // built. The commands below use the same shape, where it also keeps a connection from being held
  // across a co_await.
  auto files = [&] {
    auto conn = state->db->get_conn();
    return mf::list_member_files(*conn, id);
  }();
  if (!files) co_return fail(files.error());
  co_return ok(to_json(*files));
}

// The blocking half of add_member_file. It owns its three paths, so it does not lean on the
// coroutine's locals while it runs on the pool. The source is checked before the folder is made,
// so a wrong source path leaves no empty folder behind.
struct CopyJob {
  fs::path source;
  fs::path dir;
  fs::path target;
  Result<CopiedMemberFile> operator()() const {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. Whatever makes stat
    // fail, a missing file or a folder that may not be searched, is answered as "not found"; only
    // the log holds the real cause.
    if (::stat(source.c_str(), &st) != 0) {
      vzlog::error(LOG_TARGET, "failed to read member file source metadata",
                   {{"path", source.string()}, {"error", errno_text()}});
      return {in_error, MEMBER_FILE_SOURCE_NOT_FOUND};
    }
    // Folders, pipes and devices stop here, before anything opens them; opening a pipe could block
    // the pool thread.
    if (!S_ISREG(st.st_mode)) return {in_error, MEMBER_FILE_SOURCE_NOT_A_FILE};
    if (auto r = ensure_member_files_dir(dir); !r) return {in_error, r.error()};
    return copy_member_file_and_hash(source, target);
  }
};

// Checks come first, then the copy, then the row. Everything that can be refused without touching
// the disk is refused before CopyJob runs, so up to that point an error leaves nothing to undo.
// After the copy, a failed insert has to remove the new file again.
asio::awaitable<Result<Json>> add_member_file(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                              std::string source_path, std::string title, std::string description) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  auto settled = folders::no_folder_move();
  // Awaited before member_files_path works out the folder, and kept in no_move until the command
  // returns, so it spans the copy, the insert and the cleanup. Letting it go earlier would allow
  // the paths computed below to go stale.
  auto no_move = co_await std::move(settled);
  auto const id = std::string(text::trim(member_id));
  // An unknown member is refused here, before a folder could be created under that id.
  if (auto owner = [&] {
        auto conn = state->db->get_conn();
        return mf::ensure_member_file_owner_exists(*conn, id);
      }();
      !owner) {
    co_return fail(owner.error());
  }
  auto name = clean(title, TITLE_CHARS);
  if (!name) co_return fail(name.error());
  if (name->empty()) co_return fail(MEMBER_FILE_NAME_REQUIRED);
  // Unlike the title, the description may be empty.
  auto note = clean(description, DESCRIPTION_CHARS);
  if (!note) co_return fail(note.error());
  // The disk name stored in the row is taken from this path, so the whole path must be clean text.
  // The answer is the source-name code, not "invalidText", which tells the UI which input was at
  // fault.
  if (!member_text::is_clean_text(source_path)) co_return fail(MEMBER_FILE_SOURCE_NAME_INVALID);
  fs::path const source(source_path);
  auto const mime = member_file_mime_type(source);
  auto dir = member_files_path(id);
  if (!dir) co_return fail(dir.error());
  // Two names are kept. For a source "/tmp/Scan.PDF" the storage name is 32 random digits plus
  // ".pdf" and goes only into the row, while the disk name "Scan.PDF" names the copy in the
  // folder. Two sources with the same last component therefore compete for one target, and the
  // second is refused because the copy does not overwrite.
  auto const storage_name = member_file_storage_name(source);
  auto disk_name = member_file_original_name(source);
  if (!disk_name) co_return fail(disk_name.error());
  auto const target = *dir / *disk_name;

  // source, the folder and target are copied into the job; target is needed again by the cleanup
  // below.
  CopyJob job{source, *dir, target};
  auto copied = co_await spawn_blocking(runtime_a(), std::move(job));
  // There are two layers of failure. The outer one means the task itself did not finish; its text
  // goes to the log and the UI gets a general code. The inner one, tested next, is already a short
  // code from CopyJob and is passed on unchanged.
  if (!copied) {
    vzlog::error(LOG_TARGET, "member file copy task failed", {{"error", copied.error()}});
    co_return fail(MEMBER_FILE_COPY_FAILED);
  }
  if (!*copied) co_return fail(copied->error());

  // Size and digest come from the bytes that were copied, not from the earlier stat, so the row
  // describes the file in the folder even if the source changed in between.
  auto inserted = [&] {
    auto conn = state->db->get_conn();
    return mf::insert_member_file(
        *conn, mf::NewMemberFile{id, *name, mime, (*copied)->size_bytes, *note, (*copied)->sha256, storage_name,
                                 *disk_name});
  }();
  if (!inserted) {
    // The target can be removed because the copy refuses an existing file, so what lies there was
    // made by this call.
    auto cleanup = [target] {
      std::error_code ec;
      // remove returns false without an error code when the file is already gone, so both results
      // are tested; the log then says "file not found".
      if (!fs::remove(target, ec) || ec) {
        vzlog::error(LOG_TARGET, "failed to remove copied member file after database insert failure",
                     {{"path", target.string()}, {"cleanup_error", ec ? ec.message() : "file not found"}});
      }
    };
    auto removed = co_await spawn_blocking(runtime_a(), std::move(cleanup));
    if (!removed) {
      vzlog::error(LOG_TARGET, "member file cleanup task failed after database insert failure",
                   {{"path", target.string()}, {"join_error", removed.error()}});
    }
    // The UI gets the insert's error whether or not the cleanup worked; cleanup trouble is only
    // logged.
    co_return fail(inserted.error());
  }
  // Written last, so the activity log names only files whose copy and row both exist. What the log
  // call returns is not looked at.
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberFileAdded",
                                   "memberFileAddedByCashier");
  co_await std::move(line);
  co_return ok(to_json(*inserted));
}

// Changes the title and description in the row only. The file keeps its name on disk, so neither
// the folder guard nor the blocking pool is needed.
asio::awaitable<Result<Json>> update_member_file(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                 std::string file_id, std::string title, std::string description) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  auto const id = std::string(text::trim(member_id));
  auto name = clean(title, TITLE_CHARS);
  if (!name) co_return fail(name.error());
  if (name->empty()) co_return fail(MEMBER_FILE_NAME_REQUIRED);
  auto note = clean(description, DESCRIPTION_CHARS);
  if (!note) co_return fail(note.error());
  auto updated = [&] {
    auto conn = state->db->get_conn();
    return mf::update_member_file(*conn, id, text::trim(file_id), *name, *note);
  }();
  if (!updated) co_return fail(updated.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberFileUpdated",
                                   "memberFileUpdatedByCashier");
  co_await std::move(line);
  co_return ok(to_json(*updated));
}

// The read right is enough here, although the folder is created when missing: a member without
// files gets an empty folder to look at instead of an error.
asio::awaitable<Result<Json>> open_member_files_folder(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto const id = std::string(text::trim(member_id));
  if (auto owner = [&] {
        auto conn = state->db->get_conn();
        return mf::ensure_member_file_owner_exists(*conn, id);
      }();
      !owner) {
    co_return fail(owner.error());
  }
  auto dir = member_files_path(id);
  if (!dir) co_return fail(dir.error());
  // Takes its own copy of the path, since dir is still needed for opening the folder and for the
  // log.
  auto make = [d = *dir] { return ensure_member_files_dir(d); };
  auto made = co_await spawn_blocking(runtime_a(), std::move(make));
  if (!made) {
    vzlog::error(LOG_TARGET, "member files directory task failed", {{"error", made.error()}});
    co_return fail(MEMBER_FILE_DIRECTORY_CREATE_FAILED);
  }
  if (!*made) co_return fail(made->error());
  // Runs only once the folder is known to exist. The desktop's error text stays in the log and the
  // UI gets the short code.
  if (auto opened = platform::open_path(dir->string()); !opened) {
    vzlog::error(LOG_TARGET, "failed to open member files directory",
                 {{"path", dir->string()}, {"error", opened.error()}});
    co_return fail(MEMBER_FILE_FOLDER_OPEN_FAILED);
  }
  co_return ok(Json());
}

// Moves the live file to its tombstone; false when there was nothing to move.
struct StageJob {
  fs::path live;
  fs::path tombstone;
  Result<bool> operator()() const {
    struct stat st {};
    // A file that cannot be found is no error: someone may have removed it by hand, and its row
    // must still be deletable.
    if (::stat(live.c_str(), &st) != 0) return false;
    std::error_code ec;
    // The tombstone lies in the same folder, so this changes only the name, moves no data and can
    // be reversed by a second rename.
    fs::rename(live, tombstone, ec);
    if (ec) {
      vzlog::error(LOG_TARGET, "failed to stage member file deletion",
                   {{"path", live.string()}, {"error", ec.message()}});
      return {in_error, MEMBER_FILE_DELETE_FAILED};
    }
    return true;
  }
};

// Deletes in three steps: rename the file to a tombstone, delete the row, remove the tombstone.
// The file's bytes go last because that step cannot be undone; if the row stays, the rename is
// reversed and the member's file is back under its old name.
asio::awaitable<Result<Json>> delete_member_file(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                 std::string file_id) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  auto const id = std::string(text::trim(member_id));
  auto const fid = std::string(text::trim(file_id));
  auto stored = [&] {
    auto conn = state->db->get_conn();
    return mf::get_member_file(*conn, id, fid);
  }();
  if (!stored) co_return fail(stored.error());
  // The name from the row is checked again before it is joined to the folder, so a stored
  // "../a.pdf" is refused instead of leading out of the member's folder.
  auto disk_name = validate_member_file_disk_name(stored->disk_name);
  if (!disk_name) co_return fail(disk_name.error());
  auto dir = member_files_path(id);
  if (!dir) co_return fail(dir.error());
  auto const live = *dir / *disk_name;
  auto const tombstone = *dir / tombstone_name();

  StageJob job{live, tombstone};
  auto staged_job = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!staged_job) {
    vzlog::error(LOG_TARGET, "member file delete staging task failed", {{"error", staged_job.error()}});
    co_return fail(MEMBER_FILE_DELETE_FAILED);
  }
  if (!*staged_job) co_return fail(staged_job->error());
  // The first star opens the task's result, the second the job's. From here on, staged decides
  // whether there is a tombstone to restore or remove.
  bool const staged = **staged_job;

  auto removed = [&] {
    auto conn = state->db->get_conn();
    return mf::delete_member_file_record(*conn, id, fid);
  }();
  if (!removed) {
    if (staged) {
      // Runs only when a file was really moved; without a tombstone there is nothing to rename
      // back.
      auto restore = [live, tombstone] {
        std::error_code ec;
        fs::rename(tombstone, live, ec);
        if (ec) {
          vzlog::error(LOG_TARGET, "failed to restore member file after database delete failure",
                       {{"path", live.string()}, {"restore_error", ec.message()}});
        }
      };
      auto back = co_await spawn_blocking(runtime_a(), std::move(restore));
      if (!back) {
        vzlog::error(LOG_TARGET, "member file restore task failed after database delete failure",
                     {{"path", live.string()}, {"join_error", back.error()}});
      }
    }
    co_return fail(removed.error());
  }
  // The row is gone by now, so the delete counts as done. A tombstone that cannot be removed is
  // logged and stays in the folder, and the command still answers success.
  if (staged) {
    auto drop = [tombstone] {
      std::error_code ec;
      fs::remove(tombstone, ec);
      if (ec) {
        vzlog::error(LOG_TARGET, "failed to remove deleted member file tombstone",
                     {{"path", tombstone.string()}, {"error", ec.message()}});
      }
    };
    auto dropped = co_await spawn_blocking(runtime_a(), std::move(drop));
    if (!dropped) {
      vzlog::error(LOG_TARGET, "member file tombstone cleanup task failed",
                   {{"path", tombstone.string()}, {"error", dropped.error()}});
    }
  }
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberFileDeleted",
                                   "memberFileDeletedByCashier");
  co_await std::move(line);
  co_return ok(Json());
}

}  // namespace

// The table is static, so the span stays valid after the return. In each row the arg entries must
// stand in the order of the function's parameters after Ctx and the state; several are plain
// strings, so a swapped pair would still compile and would mix up, say, title and description.
std::span<CommandRow const> member_file_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_member_files>("list_member_files", STATE, arg<std::string>("memberId")),
      async_row<add_member_file>("add_member_file", STATE, arg<std::string>("memberId"),
                                 arg<std::string>("sourcePath"), arg<std::string>("title"),
                                 arg<std::string>("description")),
      async_row<update_member_file>("update_member_file", STATE, arg<std::string>("memberId"),
                                    arg<std::string>("fileId"), arg<std::string>("title"),
                                    arg<std::string>("description")),
      async_row<open_member_files_folder>("open_member_files_folder", STATE, arg<std::string>("memberId")),
      async_row<delete_member_file>("delete_member_file", STATE, arg<std::string>("memberId"),
                                    arg<std::string>("fileId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
