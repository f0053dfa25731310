#pragma once
// The remote-management tasks the side listeners run: the handshake of one
// connection on the remote-management port, the datagram receiver and the
// frame emitter. Include from .cpp files (Asio).

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server/link/side_listeners.hpp"

namespace veradazud_server::models::remote_management {

// One handshake: reads the station's payload (5 s), checks offer and proof,
// derives the session key, registers the session and answers; then closes.
boost::asio::awaitable<void> handle_rm_client(boost::asio::ip::tcp::socket sock, boost::asio::ip::tcp::endpoint peer,
                                              server::PermitPool::Permit permit, server::ServerHandle server);

// The datagram receiver of the UDP port (see side_listeners.hpp).
boost::asio::awaitable<veradazud_types::Result<void>> start_rm_udp_listener(sync::Watch::Receiver restart,
                                                                            server::ServerHandle server,
                                                                            std::uint16_t port,
                                                                            server::FrameChannel::Sender frames);
// The frame emitter: to the subscribed windows, else as "remote-frame".
boost::asio::awaitable<void> start_rm_frame_emitter(server::ServerHandle server,
                                                    std::shared_ptr<server::FrameChannel> channel);

// The port the receiver bound last (tests bind port 0).
std::uint16_t rm_udp_bound_port();

// Fills the remote-management handlers of the side listeners.
void install_rm_handlers(server::SideListenerHandlers& handlers);

}  // namespace veradazud_server::models::remote_management
