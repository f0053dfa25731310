#pragma once
// After every bind of the command port the server announces itself on the
// LAN: the mDNS service "_veradazud._tcp" (cafe name, command port, TXT
// "version=", "name=", "cafe_id="), then a three-pass burst of the keyed
// beacon ("MCBN", UDP 45999) to 255.255.255.255 and every directed broadcast
// address. MDNS_GENERATION orders overlapping runs: an older run gives way
// to a newer one. The cafe identity id is created once and kept in the app
// settings under "network.mdns_cafe_id".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "veradazud_server/models/net_interfaces.hpp"
#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::discovery {

inline constexpr char SERVICE_TYPE[] = "_veradazud._tcp";
inline constexpr char CAFE_ID_KEY[] = "network.mdns_cafe_id";
inline constexpr char DEFAULT_INSTANCE_NAME[] = "VeradAzud Server";
inline constexpr std::uint16_t BEACON_PORT = 45999;
inline constexpr int BEACON_PASSES = 3;

extern std::atomic<std::uint64_t> MDNS_GENERATION;

// Where the announcements go; tests shorten the pauses.
struct DiscoveryTimings {
  std::chrono::milliseconds beacon_pass_pause{1000};
  std::chrono::milliseconds recovery_first{15000};
  std::chrono::milliseconds recovery_max{60000};
};
DiscoveryTimings& discovery_timings();

// The discovery task of one bind: the announcement, then the beacon.
// Returns at once; the work runs on `ex`.
void start_discovery(server::ServerHandle server, boost::asio::any_io_executor ex, std::string cafe_name,
                     std::uint16_t port);

boost::asio::awaitable<void> ensure_mdns_advertised(server::ServerHandle server, std::string cafe_name,
                                                    std::uint16_t port, std::uint64_t generation);
boost::asio::awaitable<void> advertise_mdns_once(server::ServerHandle server, std::string cafe_name,
                                                 std::uint16_t port, std::uint64_t generation);
boost::asio::awaitable<void> ensure_online_beacon(server::ServerHandle server, std::uint16_t port);
boost::asio::awaitable<void> run_beacon_broadcast_loop(std::string cafe_id, std::string key, std::uint16_t port,
                                                       std::shared_ptr<std::atomic<bool>> aborted);

// The TXT entries of the service.
std::vector<std::string> txt_entries(std::string const& instance, std::optional<std::string> const& cafe_id);
std::string instance_name(std::string const& cafe_name);

// Directed broadcast addresses of the up, non-loopback interfaces (no
// 127/8, 0.0.0.0 or 169.254/16 address), in order of first appearance.
std::vector<boost::asio::ip::address_v4> beacon_broadcast_targets_of(
    std::vector<net_interfaces::NetInterface> const& list);
// Those of this host with port 45999 and 255.255.255.255, sorted, no repeats.
std::vector<boost::asio::ip::udp::endpoint> beacon_targets();
// Whether an mDNS responder is in place (for the window's self-check).
bool mdns_responder_running();

}  // namespace veradazud_server::models::discovery
