#pragma once
// The standby exchanges that send a device to rest: the Remote Play standby
// of a PlayStation and the turn-off of an LG or a Samsung TV.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_console_net/remoteplay/protocol_values.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_console_net/tv/webos.hpp"

namespace veradazud_server::models::console_power::exchanges {

namespace cn = veradazud_console_net;
using cn::remoteplay::session::RegisteredConsole;
using cn::remoteplay::session::StandbyTimings;
template <class T>
using NetResult = boost::system::result<T, cn::error::ConsoleNetError>;

boost::asio::awaitable<NetResult<void>> remote_play_standby(RegisteredConsole console,
                                                            cn::remoteplay::ProtocolValues const& values,
                                                            StandbyTimings& timings,
                                                            std::uint16_t port = cn::remoteplay::session::CONTROL_PORT);
boost::asio::awaitable<NetResult<void>> webos_turn_off(cn::tv::webos::WebOsClient& client);
boost::asio::awaitable<NetResult<void>> turn_off_legacy(std::string address);

}  // namespace veradazud_server::models::console_power::exchanges
