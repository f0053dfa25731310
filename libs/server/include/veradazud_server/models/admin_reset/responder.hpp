#pragma once
// The server side of the offline administrator reset and of the connection
// wizard's station discovery on the LAN (UDP 45997).
//
// A new request ("MCAQ") becomes a pending request the owner sees in the
// window (`AdminPasswordResetRequested`) and approves or rejects; until then
// the station's retransmissions get short acknowledgements. A presence
// announcement ("MCAP") lists the station among the discovered ones. An
// approval is bound to one exact request (same nonce, same one-time station
// key, same source address) and answered with the stored approved
// acknowledgement on the station's next retransmission.
//
// A request proves nothing by itself; the owner's decision in the window is
// the only gate.
//
// The approving commands call, in this order: prune_pending_requests, then
// find the entry (pending_request), build the payload and
// `encrypt_approved_ack(entry.request, payload, &signing_key())`, then
// record_approval and remove_pending_request. Rejecting: record_rejection,
// remove_pending_request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/network/admin_reset.hpp"

namespace veradazud_server::models::admin_reset {

namespace wire = veradazud_types::network::admin_reset;
using Instant = std::chrono::steady_clock::time_point;
using Bytes = std::vector<std::uint8_t>;
using server::ServerHandle;

inline constexpr std::uint16_t RESPONDER_PORT = 45997;
inline constexpr std::size_t MAX_PENDING = 128;
inline constexpr std::size_t MAX_DISCOVERED = 256;
inline constexpr std::size_t MAX_APPROVAL_TIMES = 512;
inline constexpr auto PENDING_LIFE = std::chrono::seconds(600);
inline constexpr auto VERDICT_LIFE = std::chrono::seconds(120);
inline constexpr auto BLOCK_LIFE = std::chrono::seconds(1800);
inline constexpr auto DISCOVERED_LIFE = std::chrono::seconds(20);
inline constexpr auto PRUNE_INTERVAL = std::chrono::seconds(30);

// Six two-digit lower-case hexadecimal groups joined by ":", or nothing.
std::optional<std::string> normalize_mac(std::string_view text);
// Control characters removed, at most 64 characters, trimmed.
std::string sanitize_hostname(std::string_view text);

struct PendingAdminResetRequest {
  std::string hostname;
  wire::AdminResetRequest request;
  Instant received_at;
  boost::asio::ip::address source_ip;
  std::int64_t requested_at = 0;
};

struct DiscoveredStation {
  std::string hostname;
  std::string app_version;
  wire::AdminResetRequest request;
  Instant last_seen;
  boost::asio::ip::udp::endpoint address;
  std::int64_t first_seen_at = 0;
  bool has_config = false;
};

enum class VerdictKind { Approved, Rejected, Expired };

struct Verdict {
  VerdictKind kind;
  std::shared_ptr<Bytes const> approval;  // Approved only
  wire::AdminResetRequest request;
  boost::asio::ip::address source;
  Instant recorded_at;
};

struct ResetState {
  std::map<std::string, std::vector<Verdict>> verdicts;
  std::map<std::string, Instant> blocked;
};

struct Decision {
  enum Kind { Answer, Rejected, Refused, New } kind = New;
  std::shared_ptr<Bytes const> bytes;  // Answer only
};

// ---- pure steps over the tables ----
void prune(ResetState& s, Instant now);
Decision decision_for_request(ResetState const& s, std::string const& mac, wire::AdminResetRequest const& req,
                              boost::asio::ip::address const& source);
bool claim_verdict(ResetState& s, std::string const& mac, wire::AdminResetRequest const& req,
                   boost::asio::ip::address const& source, VerdictKind kind, std::shared_ptr<Bytes const> approval,
                   bool block, Instant now);
bool is_pending_request_expired(PendingAdminResetRequest const& p, Instant now);

// The responder with its tables. One process-wide instance serves the
// station server (responder()); tests make their own with a clock of their
// own.
class ResetResponder {
 public:
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::int64_t()> unix_now;  // Unix seconds; the system clock when unset
  // Where the station registry is read (live connections) and window events go.
  ResetResponder() = default;

  // One datagram from `from`: the answer to send back, if any.
  boost::asio::awaitable<std::optional<Bytes>> handle_datagram(ServerHandle server, std::span<std::uint8_t const> d,
                                                               boost::asio::ip::udp::endpoint from);
  // Lets expired pending requests lapse: an Expired verdict each and
  // `AdminPasswordResetRequestCancelled` to the window.
  boost::asio::awaitable<void> prune_pending_requests(ServerHandle server);

  bool record_approval(std::string const& mac, wire::AdminResetRequest const& req,
                       boost::asio::ip::address const& source, Bytes approval);
  bool record_rejection(std::string const& mac, wire::AdminResetRequest const& req,
                        boost::asio::ip::address const& source, bool block);
  bool remove_pending_request(std::string const& mac, PendingAdminResetRequest const& entry);
  bool clear_stale_approval(std::string const& mac);
  std::optional<PendingAdminResetRequest> pending_request(std::string const& mac);
  std::vector<std::pair<std::string, PendingAdminResetRequest>> list_pending();
  std::vector<std::pair<std::string, DiscoveredStation>> list_discovered();
  std::map<std::string, std::int64_t> approval_sent_at();
  // The handshake: a station that connected over the client link leaves the
  // discovered table (by the MAC text it claimed).
  void forget_discovered(std::string const& mac);

  // Serves `socket` for ever (one datagram at a time), with the prune tick.
  boost::asio::awaitable<void> serve(ServerHandle server, boost::asio::ip::udp::socket socket);

 private:
  std::int64_t unix_seconds() const;
  void prune_discovered(Instant now);
  std::vector<std::pair<std::string, PendingAdminResetRequest>> take_expired_pending(Instant now);
  boost::asio::awaitable<std::optional<Bytes>> handle_request(ServerHandle server, wire::AdminResetRequest req,
                                                              boost::asio::ip::address source);
  boost::asio::awaitable<std::optional<Bytes>> handle_presence(ServerHandle server, wire::PresenceAnnounce p,
                                                               boost::asio::ip::udp::endpoint from);

  // Short critical sections only; never held across an await, never nested.
  std::mutex state_m_;
  ResetState state_;
  std::mutex pending_m_;
  std::map<std::string, PendingAdminResetRequest> pending_;
  std::mutex discovered_m_;
  std::map<std::string, DiscoveredStation> discovered_;
  std::mutex sent_m_;
  std::map<std::string, std::int64_t> approval_sent_at_;
};

// The process-wide responder.
ResetResponder& responder();
// Starts the process-wide responder once on `ex` (UDP 45997, rebinding every
// 2 s until it binds); later calls do nothing.
void start(ServerHandle server, boost::asio::any_io_executor ex);

// source_rank of a station's address: 0 link-local, 2 on one of the
// server's own IPv4 networks, 1 otherwise.
int source_rank(boost::asio::ip::udp::endpoint const& ep);
bool on_server_subnet(boost::asio::ip::address const& ip);
std::vector<boost::asio::ip::address_v4> server_lan_ipv4();

}  // namespace veradazud_server::models::admin_reset
