#pragma once
// Walk-in guests signing up at a station: the signup form the station sends,
// its checks, the member made from it at once or after a cashier's approval,
// the queue of signups waiting for that approval, and the end of every
// signup (gift time within the station's daily gift limit, the station told).
//
// The queue is in memory only. Its requests carry the guest's password for
// the member an approval creates; it never leaves the server.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/members/walkin.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/oauth/walkin.hpp"
#include "veradazud_types/types/settings/walkin_signup.hpp"

namespace veradazud_server::models::server::walkin_signup {

using veradazud_db::members::queries::WalkinMember;
using veradazud_db::members::queries::WalkinMemberExtras;
using veradazud_types::types::oauth::WalkinSignupDirectData;
using veradazud_types::types::settings::WalkinFormFields;
using veradazud_types::types::settings::WalkinSignupSettings;

inline constexpr std::string_view SIGNUP_DISABLED = "walkinSignupDisabled";
inline constexpr std::string_view SIGNUP_ALREADY_USED = "walkinSignupAlreadyUsed";
inline constexpr std::string_view AWAITING_APPROVAL = "walkinSignupAwaitingApproval";
inline constexpr std::string_view SERVER_STATE_NOT_READY = "serverStateNotReady";
inline constexpr std::string_view NO_WALKIN_SESSION = "noWalkinSession";
inline constexpr std::string_view SESSION_ENDED = "walkinSessionEnded";
inline constexpr std::string_view REQUEST_NOT_FOUND = "signupRequestNotFound";
inline constexpr std::string_view GIFT_NOTE = "walkin_signup_gift";

inline constexpr std::uint32_t WALKIN_GIFT_LIMIT = 3;
inline constexpr std::int64_t WALKIN_GIFT_WINDOW_SECS = 86400;

// A refusal: the status number and the key the station (or window) shows.
struct WalkinError {
  std::uint32_t code = 0;
  std::string message;
  bool operator==(WalkinError const&) const = default;
};
WalkinError fail(std::uint32_t code, std::string message);

// ---- shared helpers -----------------------------------------------------------

// The guest session a signup belongs to.
struct GuestSession {
  std::string session_id;
  std::optional<PrepaidRefundSeat> prepaid;  // only for a prepaid guest session
  std::string client_version;
};
// The running walk-in guest session of the station: "noWalkinSession" when
// it is not connected, runs no guest session or has no session id;
// "walkinSessionEnded" when an expected id differs from the running one.
boost::asio::awaitable<Result<GuestSession>> guest_session_state(ServerHandle server, std::string mac,
                                                                 std::optional<std::string> expected);

// 5.2.12 or later.
bool supports_walkin_claims(std::string_view version);
// 5.3 or later: the station can wait for a cashier's approval.
bool supports_cashier_approval(std::string_view version);
// 400 for the member store's credential keys, 500 for anything else.
std::uint32_t credential_error_code(std::string_view key);
// "x•••@domain" for an e-mail with a local part and a domain; else "•••"
// and the phone's last two digits; else empty.
std::string mask_contact(std::optional<std::string_view> email, std::optional<std::string_view> phone);

// ---- the form -----------------------------------------------------------------

// Nothing, or 400 "passwordTooShort:" and the sanitized minimum. A blank
// password passes (the member store refuses it).
Result<void, WalkinError> password_long_enough(std::string_view password, WalkinSignupSettings const& section);
// The checksum rule of 11-digit national ids, or 4 to 20 ASCII letters and
// digits.
bool valid_national_id(std::string_view text, bool checksum_rule);
// The form's fields by their modes, in order full name, phone, e-mail, birth
// date, gender, national id; rewrites the name and the phone in place. An
// error key on the first field that fails.
Result<WalkinMemberExtras> form_extras(WalkinFormFields const& modes, bool checksum_rule,
                                       WalkinSignupDirectData& data);

// The signup form of the guest at the station. Succeeds when the member was
// made; 202 "walkinSignupAwaitingApproval" when it waits for a cashier.
boost::asio::awaitable<Result<void, WalkinError>> direct(ServerHandle server, std::string mac,
                                                         WalkinSignupDirectData data);

// ---- the station's ping ----------------------------------------------------------

// The signup card as the station shows it, from the sanitized section; no
// welcome offer.
veradazud_types::types::oauth::WalkinSignupDisplay display_for_ping(WalkinSignupSettings const& section);
// The form's rules for the station. No card-shown session: the card is
// marked only by the signup by code, which this server does not offer.
veradazud_types::types::oauth::WalkinFormRules form_rules_for_ping(WalkinSignupSettings const& section,
                                                                   bool checksum_rule);
// Both, from the live settings.
std::pair<veradazud_types::types::oauth::WalkinSignupDisplay, veradazud_types::types::oauth::WalkinFormRules>
ping_walkin_data();

// ---- the approval queue --------------------------------------------------------

struct PendingWalkinApproval {
  std::string request_id;
  std::string mac;
  std::optional<std::string> session_id;
  std::string username;
  std::string password;
  std::string display_name;
  std::string mobile;
  WalkinMemberExtras extras;
  std::string client_version;
  std::int64_t requested_at = 0;
};
struct PendingWalkinApprovals {
  std::mutex m;
  std::unordered_map<std::string, PendingWalkinApproval> map;  // by request id
};
std::shared_ptr<PendingWalkinApprovals> pending_walkin_approvals_of(ServerHandle const& server);

// What the window lists of a waiting request.
struct SignupRequestEntry {
  std::string request_id;
  std::string mac;
  std::string pc_name;
  std::string username;
  std::string display_name;
  std::string phone_masked;
  std::uint32_t gift_minutes = 0;
  bool transfers_prepaid = false;
  std::int64_t requested_at = 0;

  bool operator==(SignupRequestEntry const&) const = default;
  friend constexpr std::string_view record_name(SignupRequestEntry const*) { return "SignupRequestEntry"; }
  friend constexpr auto fields(SignupRequestEntry const*) {
    using namespace veradazud_types::record;
    using R = SignupRequestEntry;
    return field_list(field("request_id", &R::request_id), field("mac", &R::mac), field("pc_name", &R::pc_name),
                      field("username", &R::username), field("display_name", &R::display_name),
                      field("phone_masked", &R::phone_masked), field("gift_minutes", &R::gift_minutes),
                      field("transfers_prepaid", &R::transfers_prepaid), field("requested_at", &R::requested_at));
  }
};

boost::asio::awaitable<SignupRequestEntry> queue_entry(ServerHandle server, PendingWalkinApproval request);
// Every waiting request, oldest first; the queue is not changed.
boost::asio::awaitable<std::vector<SignupRequestEntry>> list_pending_approvals(ServerHandle server);
// Creates the member of the request and finishes the signup; the request
// leaves the queue whatever follows. Its username on success.
boost::asio::awaitable<Result<std::string, WalkinError>> approve_pending(ServerHandle server, std::string request_id);
boost::asio::awaitable<Result<void, WalkinError>> reject_pending(ServerHandle server, std::string request_id);
// Withdraws every waiting request of the station (its session stopped):
// their marks are released and the window is told.
boost::asio::awaitable<void> drop_station_approvals(ServerHandle server, std::string mac);

// The end of every successful signup: the gift (new members only, at most
// three per station in 24 hours), then the station told. Never fails; each
// step that goes wrong is logged.
boost::asio::awaitable<void> finish_signup(ServerHandle server, std::string mac, std::string client_version,
                                           std::string session_id, WalkinMember member,
                                           WalkinSignupSettings settings, bool convert);

}  // namespace veradazud_server::models::server::walkin_signup
