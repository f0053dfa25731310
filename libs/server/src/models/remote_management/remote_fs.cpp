// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/remote_fs.hpp"

#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/types/client_server/remote_fs.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
using server::ServerHandle;
using veradazud_types::Result;

namespace {

constexpr std::uint32_t TOO_OLD = 426;

bool failed(Result<cs::ServerResponse> const& r) {
  return !r || std::holds_alternative<cs::ResponseStatus::Error>(r->status.value);
}

}  // namespace

asio::awaitable<Result<cs::ServerResponse>> remote_fs_get(ServerHandle server, std::string mac, std::string transfer_id,
                                                          std::string path, std::filesystem::path destination,
                                                          std::uint64_t expected_size) {
  auto gate = server::remote_fs_supported(server, mac);
  if (!co_await std::move(gate)) co_return cs::ServerResponse::fail(transfer_id, TOO_OLD, ERR_CLIENT_TOO_OLD_FOR_REMOTE_FS);
  auto reg = remote_fs_recv::register_upload(server, transfer_id, mac, std::move(destination), expected_size);
  co_await std::move(reg);
  // Sent also when a cancellation came first: the station's upload then
  // finds no slot and is refused.
  cs::RemoteFsGetRequest request{transfer_id, std::move(path)};
  server::Command cmd{cs::command::RemoteFsGet{std::move(request)}};
  auto send = server::send_command(server, mac, std::move(cmd));
  auto sent = co_await std::move(send);
  if (failed(sent)) {
    auto fin = remote_fs_recv::finish_upload(transfer_id);
    co_await std::move(fin);
  }
  co_return sent;
}

asio::awaitable<Result<cs::ServerResponse>> remote_fs_stat(ServerHandle server, std::string mac,
                                                           std::string request_id, std::vector<std::string> paths) {
  auto gate = server::remote_fs_supported(server, mac);
  if (!co_await std::move(gate)) co_return cs::ServerResponse::fail(request_id, TOO_OLD, ERR_CLIENT_TOO_OLD_FOR_REMOTE_FS);
  cs::RemoteFsStatRequest request{std::move(request_id), std::move(paths)};
  server::Command cmd{cs::command::RemoteFsStat{std::move(request)}};
  auto send = server::send_command(std::move(server), std::move(mac), std::move(cmd));
  co_return co_await std::move(send);
}

}  // namespace veradazud_server::models::remote_management
