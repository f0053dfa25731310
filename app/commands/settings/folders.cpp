// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// UI commands of the folder locations: where the folders lie, previews of a
// move, and the moves of the data folder and of the four folders with a
// location of their own.

#include <iostream>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "services/cashier_prefs.hpp"
#include "commands/cashier_access.hpp"
#include "commands/settings/tables.hpp"
#include "dispatch/row.hpp"
#include "services/folders.hpp"
#include "services/platform.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace fo = folders;
namespace fs = std::filesystem;
namespace app_paths = veradazud_server::models::app_paths;
using namespace dispatch;
using fo::LogFolderTarget;
using fo::PathMigrationResult;
using veradazud_types::in_error;
using dispatch::to_json;

Result<Json> answer(PathMigrationResult const& r) { return ok(to_json(r)); }

PathMigrationResult success(bool restart) {
  PathMigrationResult r;
  r.ok = true;
  r.log_dir_change_requires_restart = restart;
  return r;
}

std::optional<std::string> trimmed_target(std::optional<std::string> const& target) {
  if (!target) return std::nullopt;
  auto t = std::string(veradazud_types::text::trim(*target));
  if (t.empty()) return std::nullopt;
  return t;
}

Result<Json> get_folder_locations(Ctx&) { return ok(to_json(fo::folder_locations())); }

Result<Json> preview_folder_move(Ctx&, fo::PreviewFolderMoveRequest request) {
  return ok(to_json(fo::preview_folder_move(request.target)));
}

asio::awaitable<Result<Json>> set_folder_location(Ctx&, std::shared_ptr<AppState> state,
                                                  fo::SetFolderLocationRequest request) {
  auto check = require_admin_write_returning_cashier_id(*state);
  if (auto r = co_await std::move(check); !r) co_return Result<Json>{in_error, r.error()};
  auto locking = fo::path_migration_lock().lock();
  auto migration = co_await std::move(locking);
  auto const db = state->db;
  auto const neighbours = fo::current_neighbours();
  if (neighbours.active_recording_count && neighbours.active_recording_count() > 0) {
    auto r = fo::err_result(fo::ERR_ACTIVE_RECORDING);
    r.active_recording_blocked = true;
    co_return answer(r);
  }
  auto const paths = app_paths::paths();
  std::shared_ptr<void> layers_paused;
  if (fo::is_subpath(paths->profile_layers_dir, paths->working_root) && neighbours.pause_profile_layers) {
    auto paused = neighbours.pause_profile_layers();
    if (!paused) co_return answer(fo::err_result(paused.error()));
    layers_paused = *paused;
  }
  auto const wanted = trimmed_target(request.target);
  fs::path const target = wanted ? fs::path(*wanted) : paths->default_root;
  if (fo::normalize(target) == fo::normalize(paths->working_root)) co_return answer(success(false));
  if (target != paths->default_root) {
    if (auto v = app_paths::validate_root(target); !v) co_return Result<Json>{in_error, v.error()};
  }
  if (fo::is_subpath(target, paths->working_root) || fo::is_subpath(paths->working_root, target)) {
    co_return answer(fo::err_result(fo::ERR_SUBFOLDER));
  }
  if (fo::target_holds_data(target)) co_return answer(fo::err_result(fo::ERR_TARGET_NOT_EMPTY));

  fo::WorkingRootMove move;
  move.old_root = paths->working_root;
  move.new_root = target;
  move.old_db = paths->db_file;
  move.new_db = target / "db" / "veradazud.db";
  move.pointer = fo::target_root_override(target, paths->default_root);

  // From before the copy of "settings" until the pointer names the new root,
  // no settings save and no preference write may land in the old folder.
  auto settings_locking = veradazud_server::money::money_scale_transition_lock().write();
  auto settings_write = co_await std::move(settings_locking);
  auto prefs_locking = cashier_prefs::preferences_lock().lock();
  auto prefs_write = co_await std::move(prefs_locking);
  auto job = [db, move] { return fo::move_working_root(*db, move); };
  auto moved = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!moved) co_return Result<Json>{in_error, std::string(fo::ERR_TASK_FAILED) + ":" + moved.error()};
  if (!*moved) co_return Result<Json>{in_error, moved->error()};
  co_return answer(success(true));
}

fs::path log_folder_current(app_paths::ResolvedPaths const& p, LogFolderTarget t) {
  switch (t) {
    case LogFolderTarget::AccessLogs: return p.access_logs_dir;
    case LogFolderTarget::AppLogs: return p.app_logs_dir;
    case LogFolderTarget::Downloads: return p.downloads_dir;
    case LogFolderTarget::ProfileLayers: return p.profile_layers_dir;
  }
  return {};
}

fs::path log_folder_default(app_paths::ResolvedPaths const& p, LogFolderTarget t) {
  switch (t) {
    case LogFolderTarget::AccessLogs: return p.default_access_logs_dir;
    case LogFolderTarget::AppLogs: return p.default_app_logs_dir;
    case LogFolderTarget::Downloads: return p.default_downloads_dir;
    case LogFolderTarget::ProfileLayers: return p.default_profile_layers_dir;
  }
  return {};
}

asio::awaitable<Result<Json>> preview_log_folder_move(Ctx&, fo::PreviewLogFolderMoveRequest request) {
  auto const current = log_folder_current(*app_paths::paths(), request.target_kind);
  fs::path const target(veradazud_types::text::trim(request.target));
  fo::FolderMovePreview out;
  out.conflict = fo::normalize(target) == fo::normalize(current) || fo::is_subpath(target, current) ||
                 fo::is_subpath(current, target);
  out.cross_volume = fo::is_cross_volume(current, target);
  auto job = [current, target, out]() mutable {
    std::tie(out.file_count, out.total_bytes) = fo::dir_stats(current);
    out.target_not_empty = fo::dir_stats(target).first > 0;
    out.writable = static_cast<bool>(app_paths::validate_root(target));
    return out;
  };
  auto counted = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!counted) co_return Result<Json>{in_error, counted.error()};
  co_return ok(to_json(*counted));
}

void reopen_access_log() {
  veradazud_server::models::access_log::init(runtime_b().executor(), runtime_b().blocking().get_executor());
}

asio::awaitable<Result<Json>> set_log_folder_location(Ctx&, std::shared_ptr<AppState> state,
                                                      fo::LogFolderMoveRequest request) {
  auto check = require_admin_write_returning_cashier_id(*state);
  if (auto r = co_await std::move(check); !r) co_return Result<Json>{in_error, r.error()};
  auto locking = fo::path_migration_lock().lock();
  auto migration = co_await std::move(locking);
  auto const kind = request.target_kind;
  auto const paths = app_paths::paths();
  auto const current = log_folder_current(*paths, kind);
  auto override_text = trimmed_target(request.target);
  fs::path const target = override_text ? fs::path(*override_text) : log_folder_default(*paths, kind);
  if (kind == LogFolderTarget::ProfileLayers) {
    if (fo::normalize(target) == fo::normalize(paths->default_profile_layers_dir)) {
      override_text.reset();
    } else if (fo::is_subpath(target, paths->working_root)) {
      co_return answer(fo::err_result(fo::ERR_PROFILE_LAYER_INSIDE_DATA));
    }
  }
  if (fo::normalize(target) == fo::normalize(current)) co_return answer(success(false));

  if (kind == LogFolderTarget::Downloads) {
    auto validate = [target] { return app_paths::validate_root(target); };
    auto valid = co_await spawn_blocking(runtime_a(), std::move(validate));
    if (!valid) co_return Result<Json>{in_error, valid.error()};
    if (!*valid) co_return answer(fo::err_result(valid->error()));
    if (auto a = app_paths::apply_log_root(kind, override_text); !a) co_return answer(fo::err_result(a.error()));
    co_return answer(success(false));
  }

  if (fo::is_subpath(target, current) || fo::is_subpath(current, target)) {
    co_return answer(fo::err_result(fo::ERR_NESTED));
  }
  auto inspect = [target]() -> Result<void> {
    VZ_TRY(app_paths::validate_root(target));
    if (fo::dir_stats(target).first > 0) return {in_error, fo::ERR_TARGET_NOT_EMPTY};
    return {};
  };
  auto inspected = co_await spawn_blocking(runtime_a(), std::move(inspect));
  if (!inspected) co_return Result<Json>{in_error, inspected.error()};
  if (!*inspected) co_return answer(fo::err_result(inspected->error()));

  std::shared_ptr<void> layers_paused;
  auto const neighbours = fo::current_neighbours();
  if (kind == LogFolderTarget::ProfileLayers && neighbours.pause_profile_layers) {
    auto paused = neighbours.pause_profile_layers();
    if (!paused) co_return answer(fo::err_result(paused.error()));
    layers_paused = *paused;
  }
  bool const access_logs = kind == LogFolderTarget::AccessLogs;
  if (access_logs) {
    auto closing = veradazud_server::models::access_log::shutdown();
    co_await std::move(closing);
  }

  auto copy = [current, target, kind]() -> Result<void> {
    std::error_code ec;
    if (!fs::exists(current, ec)) return {};
    auto r = fo::copy_dir_recursive(current, target);
    if (!r && kind == LogFolderTarget::ProfileLayers) {
      std::error_code e2;
      fs::remove_all(target, e2);
    }
    return r;
  };
  auto copied = co_await spawn_blocking(runtime_a(), std::move(copy));
  if (!copied) {
    if (access_logs) reopen_access_log();
    co_return Result<Json>{in_error, copied.error()};
  }
  if (!*copied) {
    if (access_logs) reopen_access_log();
    std::cerr << "[folders] log folder move failed: " << copied->error() << "\n";
    auto const& text = copied->error();
    co_return answer(fo::err_result(text.substr(0, text.find(':'))));
  }

  auto applied = app_paths::apply_log_root(kind, override_text);
  if (access_logs || kind == LogFolderTarget::ProfileLayers) {
    fs::path const gone = applied ? current : (kind == LogFolderTarget::ProfileLayers ? target : fs::path());
    if (!gone.empty()) {
      auto clean = [gone] {
        std::error_code ec;
        fs::remove_all(gone, ec);
      };
      (void)co_await spawn_blocking(runtime_a(), std::move(clean));
    }
  }
  if (access_logs) reopen_access_log();
  if (!applied) co_return answer(fo::err_result(applied.error()));
  co_return answer(success(kind == LogFolderTarget::AppLogs));
}

Result<Json> open_folder(fs::path const& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {in_error, "workingFolderCreateFailed:" + ec.message()};
  if (auto r = platform::open_path(fo::to_string(folder)); !r) return {in_error, "workingFolderOpenFailed:" + r.error()};
  return ok(Json());
}

Result<Json> open_working_folder(Ctx&) { return open_folder(app_paths::paths()->working_root); }

Result<Json> open_log_folder(Ctx&, LogFolderTarget target_kind) {
  return open_folder(log_folder_current(*app_paths::paths(), target_kind));
}

}  // namespace

std::span<CommandRow const> folder_commands() {
  static CommandRow const ROWS[] = {
      sync_row<get_folder_locations>("get_folder_locations"),
      async_row<preview_folder_move>("preview_folder_move", arg<fo::PreviewFolderMoveRequest>("request")),
      async_row<set_folder_location>("set_folder_location", STATE, arg<fo::SetFolderLocationRequest>("request")),
      async_row<preview_log_folder_move>("preview_log_folder_move", arg<fo::PreviewLogFolderMoveRequest>("request")),
      async_row<set_log_folder_location>("set_log_folder_location", STATE, arg<fo::LogFolderMoveRequest>("request")),
      async_row<open_working_folder>("open_working_folder"),
      async_row<open_log_folder>("open_log_folder", arg<LogFolderTarget>("targetKind")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
