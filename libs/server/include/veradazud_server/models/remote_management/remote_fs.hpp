#pragma once
// Fetching files from a station and measuring its paths: the operations the
// window's file commands and the remote clipboard share. A fetch announces
// its transfer to the uploads (remote_fs_recv.hpp) and asks the station for
// the file; the bytes then arrive over the file link, and progress and the
// result reach the caller only as the uploads' events. Stations older than
// 5.1.1 are refused with 426 "clientTooOldForRemoteFs".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace veradazud_server::models::remote_management {

inline constexpr char ERR_CLIENT_TOO_OLD_FOR_REMOTE_FS[] = "clientTooOldForRemoteFs";

// Announces transfer `transfer_id` of the station file `path` into the
// local `destination`, then sends RemoteFsGet. A failed send or a failure
// answer drops the slot again; the answer is returned unchanged.
boost::asio::awaitable<veradazud_types::Result<veradazud_types::types::client_server::ServerResponse>> remote_fs_get(
    server::ServerHandle server, std::string mac, std::string transfer_id, std::string path,
    std::filesystem::path destination, std::uint64_t expected_size);

// Sends RemoteFsStat; the result comes later as RemoteFsStatResult.
boost::asio::awaitable<veradazud_types::Result<veradazud_types::types::client_server::ServerResponse>> remote_fs_stat(
    server::ServerHandle server, std::string mac, std::string request_id, std::vector<std::string> paths);

}  // namespace veradazud_server::models::remote_management
