// A file of the server offered to one station: registered for the file link,
// announced over the client link, forgotten after one download or its time.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_remote/clipboard_helpers.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
namespace command = cs::command;
using veradazud_types::in_error;

namespace {

asio::awaitable<void> expire_push_source(std::string id, std::chrono::seconds after) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  forget_push_source(id);
}

asio::awaitable<void> send_remote_control_now(ServerHandle server, std::string mac,
                                              veradazud_types::types::remote_management::RemoteMgmtControl control) {
  auto r = co_await send_command(std::move(server), std::move(mac), Command{command::RemoteMgmtControl{control}});
  (void)r;
}

}  // namespace

asio::awaitable<void> send_remote_control_detached(ServerHandle server, std::string mac, std::uint64_t session_id,
                                                   veradazud_types::types::remote_management::RemoteControlMessage msg) {
  veradazud_types::types::remote_management::RemoteMgmtControl control{session_id, std::move(msg)};
  asio::co_spawn(co_await asio::this_coro::executor,
                 send_remote_control_now(std::move(server), std::move(mac), std::move(control)), asio::detached);
}

std::chrono::seconds push_source_lifetime(std::uint64_t size) {
  return std::chrono::seconds(static_cast<std::int64_t>(size / 1048576) + 900);
}

asio::awaitable<bool> remote_fs_supported(ServerHandle server, std::string mac) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return true;
  std::string version;
  {
    auto c = co_await (*rec)->lock();
    if (!c->connection) co_return true;
    version = c->version;
  }
  co_return client_supports_remote_fs(version);
}

asio::awaitable<Result<ServerResponse>> push_file_to_client(ServerHandle server, std::string mac, fs::path source,
                                                            std::string dest_dir, std::string transfer_id,
                                                            std::optional<std::string> file_name, bool run) {
  using R = Result<ServerResponse>;
  std::error_code ec;
  auto const status = fs::status(source, ec);
  if (ec) co_return R{in_error, "sourceFileUnreadable:" + ec.message()};
  if (!fs::is_regular_file(status)) co_return R{in_error, "sourceNotAFile"};
  auto const size = fs::file_size(source, ec);
  if (ec) co_return R{in_error, "sourceFileUnreadable:" + ec.message()};
  if (size > OLD_CLIENT_FILE_LIMIT) {
    auto ask = remote_fs_supported(server, mac);
    if (!co_await std::move(ask)) co_return R{in_error, "fileTooLargeForOldClient"};
  }
  auto const name = veradazud_remote::clipboard_plan::push_file_name(source, file_name);
  if (!name) co_return R{in_error, "invalidFileName"};
  register_push_source(transfer_id, PushSource{source, std::make_shared<std::atomic<bool>>(false)});
  asio::co_spawn(co_await asio::this_coro::executor, expire_push_source(transfer_id, push_source_lifetime(size)),
                 asio::detached);
  cs::FileInfo info{run, *name, size, transfer_id};
  if (run) {
    std::optional<std::string> cashier;
    {
      auto g = co_await server->lock();
      if (auto c = g->get_cashier()) cashier = c->id;
    }
    co_await log_action(server, "client", "remoteFileExecute", mac, std::nullopt, "remoteFileExecuteMsg:" + *name,
                        std::nullopt, cashier);
  }
  Command cmd;
  if (!veradazud_types::text::trim(dest_dir).empty()) {
    auto ask = remote_fs_supported(server, mac);
    if (!co_await std::move(ask)) co_return R{in_error, "clientTooOldForRemoteFs"};
    cmd = command::SendFilesTo{cs::SendFilesToData{dest_dir, {info}}};
  } else {
    cmd = command::SendFiles{cs::SendFileData{{info}}};
  }
  auto r = co_await send_command(server, mac, std::move(cmd));
  co_return r;
}

}  // namespace veradazud_server::models::server
