// UI commands on a station's files: "remote_fs_list", "remote_fs_stat" and
// "remote_fs_delete" place a request with the station and answer the
// window's request id (the station's result follows as a "ui-command"
// event); "remote_fs_get" checks where a station's file is to land on the
// server PC and asks the station to upload it; "remote_fs_cancel" stops a
// download; "send_file_to_client" offers
// a file of the server PC to the station and "send_file_cancel" withdraws
// the offer.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/remote/station_replies.hpp"
#include "commands/remote/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/remote_management/remote_fs.hpp"
#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace srv = veradazud_server::models::server;
using namespace dispatch;

constexpr std::uint64_t REMOTE_FILES_BIT = 0x200;
constexpr std::uint64_t REMOTE_DELETE_BIT = 0x40000;
constexpr std::uint64_t RUN_SENT_FILE_BIT = 0x80000;

// Sends one remote-file request when the station's client has the remote
// file system; the window's id on an accepted reply.
asio::awaitable<Result<Json>> remote_fs_request(AppState const& state, std::string mac, cs::Command cmd,
                                                std::string id) {
  auto gate = srv::remote_fs_supported(state.server, mac);
  if (!co_await std::move(gate)) co_return fail("clientTooOldForRemoteFs");
  auto send = srv::send_command(state.server, std::move(mac), std::move(cmd));
  auto reply = co_await std::move(send);
  if (auto e = accepted_reply_error(reply)) co_return fail(*e);
  co_return ok(std::move(id));
}

asio::awaitable<Result<Json>> remote_fs_list(Ctx&, std::shared_ptr<AppState> state, std::string mac, std::string path,
                                             std::string id) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cs::Command cmd{cs::command::RemoteFsList{cs::RemoteFsListRequest{id, std::move(path)}}};
  auto run = remote_fs_request(*state, std::move(mac), std::move(cmd), id);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> remote_fs_stat(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                             std::vector<std::string> paths, std::string id) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (paths.empty()) co_return fail("noPathsSelected");
  cs::Command cmd{cs::command::RemoteFsStat{cs::RemoteFsStatRequest{id, std::move(paths)}}};
  auto run = remote_fs_request(*state, std::move(mac), std::move(cmd), id);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> remote_fs_delete(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                               std::vector<std::string> paths, std::string id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, REMOTE_DELETE_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (paths.empty()) co_return fail("noPathsSelected");
  std::string joined;
  for (auto const& p : paths) joined += (joined.empty() ? "" : ", ") + p;
  cs::Command cmd{cs::command::RemoteFsDelete{cs::RemoteFsDeleteRequest{id, std::move(paths)}}};
  auto run = remote_fs_request(*state, mac, std::move(cmd), id);
  auto answer = co_await std::move(run);
  if (!answer) co_return answer;
  auto audit = audit::record_audit(*state, "client.remote_fs_delete", "client", mac, std::nullopt, joined);
  co_await std::move(audit);
  co_return answer;
}

// Copies a station's file below `dest_dir` on the server PC. The target is
// refused before anything is announced or sent: a blank folder, a folder or
// target in an autostart or system location (or the program's own folder),
// and a relative path that climbs out or names a drive. The bytes arrive
// later over the file link; progress and the end reach the window as the
// uploads' notices.
asio::awaitable<Result<Json>> remote_fs_get(Ctx&, std::shared_ptr<AppState> state, std::string mac, std::string path,
                                            std::string id, std::string dest_dir, std::string rel,
                                            std::uint64_t expected_size) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto const trimmed = std::string(veradazud_types::text::trim(dest_dir));
  if (trimmed.empty()) co_return fail("noDestination");
  if (auto r = reject_autorun_export_target(trimmed); !r) co_return fail(r.error());
  auto target = join_download_target(dest_dir, rel);
  if (!target) co_return fail(target.error());
  if (auto r = reject_autorun_export_target(target->string()); !r) co_return fail(r.error());
  auto get = veradazud_server::models::remote_management::remote_fs_get(state->server, std::move(mac), id,
                                                                         std::move(path), *target, expected_size);
  auto reply = co_await std::move(get);
  if (auto e = accepted_reply_error(reply)) co_return fail(*e);
  co_return ok(std::move(id));
}

// Stops a download from the station; an id without one is remembered as
// cancelled for a while, so that its late start is cancelled too.
asio::awaitable<Result<Json>> remote_fs_cancel(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto cancel = veradazud_server::models::remote_management::remote_fs_recv::cancel_upload(state->server, std::move(id));
  co_await std::move(cancel);
  co_return ok(true);
}

asio::awaitable<Result<Json>> send_file_to_client(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                  std::string path, bool run, std::optional<std::string> dest_dir) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (run) {
    auto check_run = require_cashier_write_access(*state, PermissionArea::Auth, RUN_SENT_FILE_BIT);
    if (auto a = co_await std::move(check_run); !a) co_return fail(a.error());
  }
  std::string dest = dest_dir.value_or("");
  if (auto const trimmed = std::string(veradazud_types::text::trim(dest)); !trimmed.empty()) {
    if (auto r = reject_autorun_export_target(trimmed); !r) co_return fail(r.error());
  }
  auto const transfer_id = veradazud_types::new_uuid_v4();
  std::filesystem::path source(path);
  std::optional<std::string> const same_name;
  auto push = srv::push_file_to_client(state->server, std::move(mac), source, std::move(dest), transfer_id, same_name,
                                       run);
  auto reply = co_await std::move(push);
  if (!reply) co_return fail(reply.error());
  // A station that is not connected, or refuses, will never fetch the file:
  // the offer is withdrawn and the window told.
  if (auto e = reply_error(*reply)) {
    srv::forget_push_source(transfer_id);
    co_return fail("send_file_to_client error: " + *e);
  }
  co_return ok("send_file_to_client success!");
}

asio::awaitable<Result<Json>> send_file_cancel(Ctx&, std::shared_ptr<AppState> state, std::string transfer_id) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, REMOTE_FILES_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  co_return ok(srv::cancel_push_source(transfer_id));
}

}  // namespace

std::span<CommandRow const> station_file_commands() {
  static CommandRow const ROWS[] = {
      async_row<remote_fs_list>("remote_fs_list", STATE, arg<std::string>("mac"), arg<std::string>("path"),
                                arg<std::string>("id")),
      async_row<remote_fs_stat>("remote_fs_stat", STATE, arg<std::string>("mac"),
                                arg<std::vector<std::string>>("paths"), arg<std::string>("id")),
      async_row<remote_fs_delete>("remote_fs_delete", STATE, arg<std::string>("mac"),
                                  arg<std::vector<std::string>>("paths"), arg<std::string>("id")),
      async_row<remote_fs_get>("remote_fs_get", STATE, arg<std::string>("mac"), arg<std::string>("path"),
                               arg<std::string>("id"), arg<std::string>("destDir"), arg<std::string>("rel"),
                               arg<std::uint64_t>("expectedSize")),
      async_row<remote_fs_cancel>("remote_fs_cancel", STATE, arg<std::string>("id")),
      async_row<send_file_to_client>("send_file_to_client", STATE, arg<std::string>("mac"), arg<std::string>("path"),
                                     arg<bool>("run"), opt<std::string>("destDir")),
      async_row<send_file_cancel>("send_file_cancel", STATE, arg<std::string>("transferId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
