#pragma once
// The file link's side of a station's upload. Include from .cpp files (Asio).

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::remote_management::remote_fs_recv {

// Serves one "remoteFsUpload" connection once its credential was accepted:
// the slot is claimed only by a connection from its station's address, else
// the answer is "unknownTransfer". Returns the error of writing the
// acceptance, if any.
boost::asio::awaitable<veradazud_types::Result<void>> handle_remote_fs_upload(boost::asio::ip::tcp::socket& sock,
                                                                             boost::asio::ip::tcp::endpoint peer,
                                                                             server::ServerHandle server,
                                                                             std::string transfer_id);

}  // namespace veradazud_server::models::remote_management::remote_fs_recv
