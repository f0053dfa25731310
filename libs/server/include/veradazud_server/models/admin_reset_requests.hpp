#pragma once
// Station administrator reconnect requests waiting for the owner, and the
// owner's decisions on them.
//
// A client PC that lost its way to the server asks, over the local network,
// for the connection key, the ports and the client administrator account.
// The responder that receives those requests keeps each one here as pending
// under the station's MAC text; the owner approves or rejects it from the
// window. A decision (verdict) about one exact request is kept for the
// station to collect; a rejection can also block the station for a while.
//
// Lifetimes: a pending request 600 s, a verdict 120 s, a block 1800 s, all on
// the monotonic clock. Each table has its own short lock, never held across a
// wait and never two at once.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace veradazud_server::models::admin_reset {

using Clock = std::chrono::steady_clock;

inline constexpr auto PENDING_LIFETIME = std::chrono::seconds(600);
inline constexpr auto VERDICT_LIFETIME = std::chrono::seconds(120);
inline constexpr auto BLOCK_LIFETIME = std::chrono::seconds(1800);
inline constexpr std::size_t MAX_PENDING = 128;

// One request as the station sent it: its MAC and host name texts, its
// one-time public key for this request, the nonce that identifies the
// request, and the protocol version (4 asks for a signed approval).
struct AdminResetRequest {
  std::string mac;
  std::string hostname;
  std::array<std::uint8_t, 32> client_public_key{};
  std::array<std::uint8_t, 12> nonce{};
  std::uint8_t version = 4;

  bool operator==(AdminResetRequest const&) const = default;
};

struct PendingAdminResetRequest {
  std::string hostname;  // cleaned; may be empty
  AdminResetRequest request;
  Clock::time_point received_at;  // expires PENDING_LIFETIME later
  boost::asio::ip::address source_ip;
  std::int64_t requested_at = 0;  // Unix seconds, shown to the owner

  bool operator==(PendingAdminResetRequest const&) const = default;
};

enum class VerdictKind : std::uint8_t { Approved, Rejected, Expired };

struct Verdict {
  VerdictKind kind = VerdictKind::Rejected;
  std::shared_ptr<std::vector<std::uint8_t> const> approval;  // Approved only
  AdminResetRequest request;
  boost::asio::ip::address source;
  Clock::time_point recorded_at;
};

struct ResetState {
  std::map<std::string, std::vector<Verdict>> verdicts;  // oldest first
  std::map<std::string, Clock::time_point> blocked;
};

// What an approval hands the station: sealed for its one request by the
// client link's administrator-reset layer.
struct AdminRecoveryPayload {
  std::uint16_t tcp_port = 0;
  std::uint16_t file_port = 0;
  std::uint16_t rm_port = 0;
  std::uint16_t udp_port = 0;
  std::string connection_key;
  std::string admin_username;
  std::string admin_password_hash;
};

// ---- pending requests ----------------------------------------------------

// Stores a request under the MAC text, replacing one stored there; false
// when MAX_PENDING other MACs are already waiting.
bool put_pending_request(std::string const& mac, PendingAdminResetRequest request);
std::optional<PendingAdminResetRequest> pending_request(std::string const& mac);
// Every pending request with its MAC, in MAC order.
std::vector<std::pair<std::string, PendingAdminResetRequest>> pending_requests();
bool is_pending_request_expired(PendingAdminResetRequest const& request, Clock::time_point now = Clock::now());
// Removes the request stored under the MAC only while it is still the one
// copied (same source address, same request).
bool remove_pending_request(std::string const& mac, PendingAdminResetRequest const& copied);
// Removes whatever is stored under the MAC; false when nothing was.
bool remove_any_pending_request(std::string const& mac);
// Removes the expired requests, records an Expired verdict for each, drops
// outdated verdicts and blocks, and tells `on_expired` of each removed one
// (the window's notice). Returns the removed requests.
std::vector<std::pair<std::string, PendingAdminResetRequest>> prune_pending_requests(
    std::function<void(std::string const& mac, PendingAdminResetRequest const&)> const& on_expired = {},
    Clock::time_point now = Clock::now());

// ---- verdicts and blocks -------------------------------------------------

// Drops verdicts VERDICT_LIFETIME old or older (and MACs left without any)
// and blocks BLOCK_LIFETIME old or older.
void prune(ResetState& state, Clock::time_point now);
// Records the verdict when this request from this source has none yet (and,
// with `block`, blocks the MAC); false when it already has one or the MAC's
// requests are refused.
bool claim_verdict(ResetState& state, std::string const& mac, AdminResetRequest const& request,
                   boost::asio::ip::address const& source, VerdictKind kind,
                   std::shared_ptr<std::vector<std::uint8_t> const> approval, bool block, Clock::time_point now);
// Under the state's lock: prune, then claim an Approved verdict carrying the
// sealed approval and note the time of the approval for the MAC.
bool record_approval(std::string const& mac, AdminResetRequest const& request, boost::asio::ip::address const& source,
                     std::vector<std::uint8_t> sealed, Clock::time_point now = Clock::now());
// Under the state's lock: prune, then claim a Rejected verdict.
bool record_rejection(std::string const& mac, AdminResetRequest const& request,
                      boost::asio::ip::address const& source, bool block, Clock::time_point now = Clock::now());
// A copy of the state (for the responder's decisions and for tests).
ResetState reset_state();
// Unix seconds of the MAC's last recorded approval.
std::optional<std::int64_t> approval_sent_at(std::string const& mac);

// ---- sealing -------------------------------------------------------------

// Seals the payload for one request (key agreement with the station's
// one-time key, authenticated encryption, and the server's signature for a
// version-4 request); nothing when a text is too long or sealing fails. The
// client link's administrator-reset layer installs it; until it does, no
// approval can be made.
using ApprovalSealer =
    std::function<std::optional<std::vector<std::uint8_t>>(AdminResetRequest const&, AdminRecoveryPayload const&)>;
void install_approval_sealer(ApprovalSealer sealer);
std::optional<std::vector<std::uint8_t>> seal_approval(AdminResetRequest const& request,
                                                       AdminRecoveryPayload const& payload);

// Forgets every table (tests).
void reset_for_tests();

}  // namespace veradazud_server::models::admin_reset
