#pragma once
// Six-digit pairing on the LAN. The operator starts pairing in the window;
// the server then offers one code for 30 minutes, and a new client PC that
// is given the code asks the responder (UDP 45998) for the cafe's
// configuration, sealed under a key only holders of the code can derive.
// A code dies after 1800 s, at its twentieth wrong request, or when the
// fiftieth station address has paired. Every answer is remembered by the
// request's nonce, so a repeated datagram gets the same bytes and moves no
// counter.
//
// Also here: the setup window (pairing without a signed-in cashier while the
// cafe is set up for the first time) and the addresses offered to stations.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "veradazud_server/models/net_interfaces.hpp"
#include "veradazud_server/models/pairing/setup_window.hpp"
#include "veradazud_types/network/pairing.hpp"

namespace veradazud_server::models::pairing {

namespace wire = veradazud_types::network::pairing;
using Bytes = std::vector<std::uint8_t>;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::uint16_t RESPONDER_PORT = 45998;
inline constexpr auto CODE_LIFE = std::chrono::seconds(1800);
inline constexpr std::uint32_t MAX_FAILED_ATTEMPTS = 20;
inline constexpr std::uint32_t MAX_PAIRED_CLIENTS = 50;
inline constexpr std::size_t MAX_NONCES = 128;
inline constexpr std::size_t RECEIVE_BUFFER = 256;

struct ActiveCode {
  std::string code;
  Instant expires_at;
  // The answer given to each request nonce (nothing when none was sent).
  std::map<wire::Nonce, std::optional<Bytes>> verdicts;
  std::set<boost::asio::ip::address> paired;
  std::uint64_t generation = 0;
  std::uint32_t paired_clients = 0;
  std::uint32_t failed_attempts = 0;

  bool is_live(Instant now) const {
    return now < expires_at && failed_attempts < MAX_FAILED_ATTEMPTS && paired_clients < MAX_PAIRED_CLIENTS;
  }
};

struct PairingStatus {
  bool active = false;
  std::optional<std::string> code;
  std::uint32_t seconds_remaining = 0;
  std::uint32_t paired_clients = 0;
  std::uint32_t failed_attempts = 0;
  bool responder_ready = false;
};
nlohmann::ordered_json status_json(PairingStatus const& s);

// What a station receives besides the addresses, read from the live
// settings at each answer.
struct PairingSettings {
  std::uint16_t tcp_port = 0;
  std::string connection_key;
  std::string cafe_name;
  std::uint16_t file_port = 0;
  std::uint16_t udp_port = 0;
};

// A uniform draw of 0..999999 from the secure generator, six digits.
std::string generate_code();

class PairingService {
 public:
  PairingService();

  // Wiring: the live settings, the identity public key, the addresses of
  // this host, the clock, and where key derivations run.
  std::function<PairingSettings()> settings;
  std::function<wire::Key32()> identity_public_key;
  std::function<std::vector<std::string>()> lan_addresses;
  std::function<std::vector<std::string>()> lan_mac_addresses;
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  // Called for a station that received the configuration (clears its
  // handshake lockout).
  std::function<void(boost::asio::ip::address const&)> on_paired;
  boost::asio::any_io_executor blocking;
  // The port ensure_responder binds (tests bind 0) and the one it got.
  std::uint16_t port = RESPONDER_PORT;
  std::atomic<std::uint16_t> bound_port{0};

  boost::asio::awaitable<PairingStatus> start();
  boost::asio::awaitable<PairingStatus> status();
  boost::asio::awaitable<std::optional<std::string>> active_code();
  boost::asio::awaitable<void> stop();
  // What the pairing commands answer: "status", "lan_addresses",
  // "download_url", "cloud_published", in this order.
  boost::asio::awaitable<nlohmann::ordered_json> setup_info();

  // One request datagram from `sender`: the bytes to send back, if any.
  boost::asio::awaitable<std::optional<Bytes>> handle_request(std::span<std::uint8_t const> datagram,
                                                              boost::asio::ip::udp::endpoint sender);
  // Serves a bound socket until it is closed.
  boost::asio::awaitable<void> run_responder(boost::asio::ip::udp::socket socket);
  // Binds UDP `port` (0.0.0.0, address reuse) and serves it, once; a bind
  // failure clears the flags so that the next call tries again.
  void ensure_responder(boost::asio::any_io_executor ex);

  // The bundle filed at the cloud: the responder's configuration with the
  // hosts advertised for cloud pairing; none while the connection key is
  // empty. Reads the interfaces: run it on the blocking pool.
  std::optional<wire::PairingPayload> cloud_payload();
  std::function<std::vector<std::string>()> cloud_hosts;

  std::atomic<bool> responder_spawned{false};
  std::atomic<bool> responder_ready{false};
  std::atomic<bool> cloud_published{false};

 private:
  std::optional<wire::PairingPayload> assemble_payload();
  PairingStatus status_locked(Instant now);
  // The one active code. Holders only read or update it: no derivation,
  // network or disk work happens under the lock.
  std::mutex m_;
  std::optional<ActiveCode> active_;
  std::atomic<std::uint64_t> generation_{0};
};

// The process-wide service.
PairingService& service();

// Addresses offered to stations, from an interface list and the name of the
// default-route interface (entries of that interface come first).
bool is_virtual_adapter(net_interfaces::NetInterface const& i);
std::vector<std::string> lan_addresses_of(std::vector<net_interfaces::NetInterface> const& list,
                                          std::optional<std::string> const& default_iface);
std::vector<std::string> lan_mac_addresses_of(std::vector<net_interfaces::NetInterface> const& list,
                                              std::optional<std::string> const& default_iface);
std::vector<std::string> cloud_pairing_hosts_of(std::vector<net_interfaces::NetInterface> const& list);
std::vector<boost::asio::ip::address_v4> advertisable_lan_ips_of(std::vector<net_interfaces::NetInterface> const& list);
// The same over this host's interfaces.
std::vector<std::string> lan_addresses();
std::vector<std::string> lan_mac_addresses();
std::vector<std::string> cloud_pairing_hosts();
std::vector<boost::asio::ip::address_v4> advertisable_lan_ips();
std::string client_download_url();

}  // namespace veradazud_server::models::pairing
