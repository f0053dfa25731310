#pragma once
// Short-lived codes that tie a station to the member mobile app: the QR
// login (the station shows a token, the member approves it in the app, the
// station's next poll takes the login record) and the member claim (a member
// logged in at a station links the app to the account). The sessions live in
// memory only, in maps of the station server object; the approval and the
// claim's completion arrive from the vendor's cloud link, which calls
// `approve_member_qr_login` and `complete_member_claim`.
// Include from .cpp files (Asio).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server.hpp"
#include <vector>
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/oauth/member_qr.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;

inline constexpr std::uint64_t MEMBER_QR_LIFETIME_SECS = 300;
inline constexpr std::uint64_t MEMBER_CLAIM_LIFETIME_SECS = 600;
inline constexpr std::string_view MEMBER_QR_PREFIX = "mcq:";
inline constexpr std::string_view MEMBER_CLAIM_PREFIX = "mclink:";
inline constexpr std::string_view CLAIM_CODE_ALPHABET = "0ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// Answers to the station.
inline constexpr std::string_view SERVER_STATE_NOT_READY = "serverStateNotReady";
inline constexpr std::string_view NO_MEMBER_SESSION = "noMemberSession";
inline constexpr std::string_view MOBILE_LOGIN_BLOCKED = "mobileLoginBlocked";
// Answers to the cloud link.
inline constexpr std::string_view QR_SERVER_UNAVAILABLE = "server_unavailable";
inline constexpr std::string_view QR_MISSING_TOKEN = "missing_token";
inline constexpr std::string_view QR_INVALID = "invalid_qr";
inline constexpr std::string_view QR_MISSING_MEMBER_IDENTITY = "missing_member_identity";
inline constexpr std::string_view QR_MOBILE_LOGIN_BLOCKED = "mobile_login_blocked";
inline constexpr std::string_view QR_SESSION_NOT_SETTLED = "sessionNotSettled";
inline constexpr std::string_view QR_NO_ENTITLEMENT = "memberHasNoEntitlement";
inline constexpr std::string_view CLAIM_INVALID_TOKEN = "invalid_claim_token";
inline constexpr std::string_view CLAIM_ALREADY_LINKED = "alreadyLinked";

using MonoTime = std::chrono::steady_clock::time_point;

// One QR login in progress: the station that shows the token and, once the
// member approved it, the login record the station's poll takes.
struct MemberQrSession {
  std::string mac;
  std::string hostname;
  std::optional<cs::LoginData> approved;  // none: pending
  MonoTime expires_at{};
};
struct MemberQrSessions {
  std::mutex m;  // held for one sweep-and-insert or one lookup, never across a wait
  std::unordered_map<std::string, MemberQrSession> map;  // by token
};

// One claim in progress. A member claim links the app to the member logged
// in at `mac`; other kinds of claim may share the map.
enum class ClaimKind : std::uint8_t { Member };
struct MemberClaimSession {
  ClaimKind kind = ClaimKind::Member;
  std::string member_id;
  std::string mac;
  std::optional<std::string> link_token;
  std::optional<std::string> local_member_id;
  MonoTime expires_at{};
  bool claimed = false;
};
struct MemberClaimSessions {
  std::mutex m;
  std::unordered_map<std::string, MemberClaimSession> map;  // by claim code
};

// The maps of this server object, created empty with their first use.
std::shared_ptr<MemberQrSessions> member_qr_sessions_of(ServerHandle const& server);
std::shared_ptr<MemberClaimSessions> member_claim_sessions_of(ServerHandle const& server);

// The session stored under exactly `token` when it belongs to `mac` (letter
// case aside); the caller holds the map's mutex.
MemberQrSession* member_qr_session_for(MemberQrSessions& sessions, std::string_view token, std::string_view mac);

// The cafe's fixed link that the client menu shows as a QR code: the
// vendor's short-link base and the cafe's public code (made and stored the
// first time it is needed).
inline constexpr std::string_view PERSISTENT_QR_BASE = "https://veradazud.com/go/";
std::string persistent_qr_url(veradazud_db::Connection& c);

// A claim code: 12 symbols of the alphabet, from a fresh random UUID.
std::string new_claim_code();

// The station handlers. A refusal carries its answer code and text.
using StationRefusal = std::pair<std::uint16_t, std::string>;
boost::asio::awaitable<Result<veradazud_types::types::oauth::MemberQrStartResult, StationRefusal>> start_member_qr_login(
    ServerHandle server, std::string mac, std::string hostname);
// The status bytes, followed for `Approved` by the login record's bytes.
boost::asio::awaitable<std::vector<std::uint8_t>> poll_member_qr_login(ServerHandle server, std::string mac,
                                                                            std::string token);
boost::asio::awaitable<Result<veradazud_types::types::oauth::MemberClaimStartResult, StationRefusal>> start_member_claim(
    ServerHandle server, std::string mac);

// ---- entry points of the cloud link ----

// A member's approval of a QR login, as the cloud forwards it from the app.
struct MemberQrApproval {
  std::string token;
  std::optional<std::string> local_member_id;
  std::optional<std::string> email;
  std::string display_name;
  std::string mobile;
  std::string hostname;
};
struct MemberQrApproved {
  std::string hostname;
  std::int64_t started_at = 0;
};
// Checks the member and the station and stores the member's login record in
// the waiting session; refusals are the cloud link's error texts.
boost::asio::awaitable<Result<MemberQrApproved>> approve_member_qr_login(ServerHandle server, MemberQrApproval a);

// The app's claim of a member claim code, as the cloud forwards it; the
// local member id on success.
struct MemberClaimRequest {
  std::string token;
  std::optional<std::string> mobile;
  std::optional<std::string> link_token;
};
boost::asio::awaitable<Result<std::string>> complete_member_claim(ServerHandle server, MemberClaimRequest r);

}  // namespace veradazud_server::models::server
