#pragma once
// PlayStation device discovery: the search request text, the reply parser and
// the broadcast sweep that collects every console answering on one subnet.

#include <cstdint>
#include <functional>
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
#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_console_net::discovery {

inline constexpr std::uint16_t PS4_PORT = 987;
inline constexpr std::uint16_t PS5_PORT = 9302;

using HeaderList = std::vector<std::pair<std::string_view, std::string>>;

struct DdpReply {
  std::map<std::string, std::string> headers;
  std::uint16_t status = 0;
};

using PsHostType = veradazud_types::types::general::PsHostType;
using PsDiscoveredDevice = veradazud_types::types::general::PsDiscoveredDevice;
using PowerState = veradazud_types::types::general::ConsolePowerState;

HeaderList search_headers(bool ps5);
// The Remote Play client identity a wake carries, with the console's
// credential last; then the protocol version of the generation.
HeaderList remote_play_identity(std::string credential);
HeaderList command_headers(bool ps5, std::string credential);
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

// Where probe and wake send; the defaults are the consoles' ports, tests
// point them at doubles of their own.
struct Ports {
  std::uint16_t ps4 = PS4_PORT;
  std::uint16_t ps5 = PS5_PORT;
};

// One known address, the preferred generation first (1.2 s each, then the
// other): the console's device, `InvalidAddress` for a text that is not a
// dotted IPv4 address (nothing sent), `NoReply` when neither answers with a
// usable reply, `Io` when the socket fails.
boost::asio::awaitable<boost::system::result<PsDiscoveredDevice, error::ConsoleNetError>> probe(
    std::string address, bool prefer_ps5, std::int64_t discovered_at, Ports ports = {});

// One "WAKEUP" datagram with the credential of a paired console; nothing is
// read back. Fails with `Io` when the socket or the send fails.
boost::asio::awaitable<boost::system::result<void, error::ConsoleNetError>> wake(boost::asio::ip::address_v4 address,
                                                                                 std::string credential, bool ps5,
                                                                                 Ports ports = {});

// The re-probe of stored PlayStation links that a broadcast did not find:
// one probe per (address, generation hint), at most 16 in flight; `found`
// gets every device in the order its probe finished, probes that found
// nothing are dropped. Returns when every probe has finished.
using ReprobeTarget = std::pair<std::string, std::optional<PsHostType>>;
using ReprobeFn = std::function<boost::asio::awaitable<std::optional<PsDiscoveredDevice>>(ReprobeTarget const&)>;
inline constexpr std::size_t REPROBES_AT_ONCE = 16;
boost::asio::awaitable<void> reprobe(std::vector<ReprobeTarget> targets, ReprobeFn probe_one,
                                     std::function<void(PsDiscoveredDevice)> found);
// The probe the sweep uses: the hint's generation first (PS5 without one),
// any failure as nothing.
ReprobeFn probe_for_reprobe(std::int64_t discovered_at, Ports ports = {});

}  // namespace veradazud_console_net::discovery
