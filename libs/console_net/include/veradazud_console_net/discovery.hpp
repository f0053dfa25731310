#pragma once
// PlayStation device discovery: the search request text, the reply parser and
// the broadcast sweep that collects every console answering on one subnet.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::discovery {

inline constexpr std::uint16_t PS4_PORT = 987;
inline constexpr std::uint16_t PS5_PORT = 9302;

using HeaderList = std::vector<std::pair<std::string_view, std::string>>;

struct DdpReply {
  std::map<std::string, std::string> headers;
  std::uint16_t status = 0;
};

enum class PsHostType { Ps4, Ps5 };
enum class PowerState { Online, Standby };
char const* power_state_name(PowerState s);
std::optional<PsHostType> host_type_from_header(std::string_view text);

struct PsDiscoveredDevice {
  std::string host_id;
  std::string host_name;
  PsHostType host_type = PsHostType::Ps5;
  std::string ip_address;
  std::optional<std::string> system_version;
  std::optional<std::string> running_app_name;
  std::optional<std::string> running_app_title_id;
  PowerState power_state = PowerState::Online;
  std::optional<std::uint32_t> console_id;
  std::int64_t discovered_at = 0;
};

HeaderList search_headers(bool ps5);
std::string build_request(std::string_view method, HeaderList const& headers);
boost::system::result<DdpReply, error::ConsoleNetError> parse_reply(std::span<std::uint8_t const> datagram);
std::optional<PsDiscoveredDevice> reply_to_device(DdpReply const& reply, boost::asio::ip::address_v4 source,
                                                  std::int64_t discovered_at);

// Both searches to `broadcast` (PS4 on 987, PS5 on 9302), then 1.5 s of
// listening; the first answer of each host id wins. Fails only when the
// socket cannot be opened. `ps4_port`/`ps5_port` are the destinations (tests
// point them at a peer of their own).
boost::asio::awaitable<boost::system::result<std::vector<PsDiscoveredDevice>, error::ConsoleNetError>> sweep(
    boost::asio::ip::address_v4 broadcast, std::int64_t discovered_at, std::uint16_t ps4_port = PS4_PORT,
    std::uint16_t ps5_port = PS5_PORT);

}  // namespace veradazud_console_net::discovery
