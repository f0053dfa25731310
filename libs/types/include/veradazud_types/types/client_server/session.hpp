#pragma once
// The records of logins, logouts and running sessions on the client link.
// Money in minor units; times in seconds since the Unix epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/client_status.hpp"
#include "veradazud_types/types/general/member.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// Who is logged in at a station.
enum class UserType : std::uint8_t { Guest, Member, Admin, Cashier, Ticket, None };
constexpr std::string_view record_name(UserType const*) { return "UserType"; }
constexpr auto enum_names(UserType const*) {
  using enum UserType;
  return std::array{std::pair{Guest, "Guest"sv}, std::pair{Member, "Member"sv}, std::pair{Admin, "Admin"sv}, std::pair{Cashier, "Cashier"sv}, std::pair{Ticket, "Ticket"sv}, std::pair{None, "None"sv}};
}

// How a session is paid. Read from JSON leniently: null and every text but
// "prepaid" and "member" (trimmed, ASCII case folded) read as `PostPaid`.
enum class PaymentType : std::uint8_t { PrePaid, PostPaid, Member };
constexpr std::string_view record_name(PaymentType const*) { return "PaymentType"; }
constexpr auto enum_names(PaymentType const*) {
  using enum PaymentType;
  return std::array{std::pair{PrePaid, "PrePaid"sv}, std::pair{PostPaid, "PostPaid"sv}, std::pair{Member, "Member"sv}};
}
// The lenient reader: null and unknown texts read as `PostPaid`; a number,
// Boolean, array or object fails.
Result<void> vz_json_decode(nlohmann::json const& in, PaymentType& out);

// What a station needs to open a billed session (message `Login`, and the
// argument `data` of the UI command "start_session").
struct LoginData {
  std::uint32_t total_seconds = 0;
  UserType user_type = UserType::Guest;
  std::string username;
  std::optional<general::Member> member;
  std::optional<std::string> session_id;
  PaymentType payment_type = PaymentType::PrePaid;
  std::optional<std::string> payment_method;
  std::int64_t hour_price = 0;
  std::int64_t min_price = 0;
  std::int64_t rounding = 0;
  std::uint8_t fraction_digits = 0;
  std::optional<std::uint64_t> start_time;
  std::uint32_t used_seconds = 0;
  std::string rx;
  std::string tx;
  bool relogin = false;
  std::int64_t net_amount = 0;
  std::int64_t computed_amount = 0;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::string currency;

  bool operator==(LoginData const&) const = default;
  friend constexpr std::string_view record_name(LoginData const*) { return "LoginData"; }
  friend constexpr auto fields(LoginData const*) {
    using namespace veradazud_types::record;
    using R = LoginData;
    return field_list(field("total_seconds", &R::total_seconds),
                      field("user_type", &R::user_type),
                      field("username", &R::username),
                      field("member", &R::member),
                      field("session_id", &R::session_id),
                      field("payment_type", &R::payment_type),
                      field("payment_method", &R::payment_method),
                      field("hour_price", &R::hour_price),
                      field("min_price", &R::min_price),
                      field("rounding", &R::rounding),
                      field("fraction_digits", &R::fraction_digits),
                      field("start_time", &R::start_time),
                      field("used_seconds", &R::used_seconds),
                      field("rx", &R::rx),
                      field("tx", &R::tx),
                      field("relogin", &R::relogin),
                      field("net_amount", &R::net_amount),
                      field("computed_amount", &R::computed_amount),
                      field("charged_amount_override", &R::charged_amount_override),
                      field("charged_override_note", &R::charged_override_note),
                      field("currency", &R::currency));
  }
};

// The snapshot of the session running on one station. `fraction_digits` may
// be missing from stored JSON (it reads as 0).
struct SessionInfo {
  std::string mac_address;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> start_time;
  std::optional<std::uint64_t> active_from;
  std::optional<std::uint64_t> last_ping;
  std::uint32_t used_seconds = 0;
  std::uint32_t remaining_seconds = 0;
  std::uint32_t total_seconds = 0;
  ClientStatus status = ClientStatus::Offline;
  UserType user_type = UserType::Guest;
  std::optional<general::Member> member;
  PaymentType payment_type = PaymentType::PrePaid;
  std::optional<std::string> payment_method;
  std::int64_t net_amount = 0;
  std::string currency;
  std::uint8_t fraction_digits = 0;
  std::string rx;
  std::string tx;
  std::string last_rx;
  std::string last_tx;
  std::string hostname;
  std::string ip;

  bool operator==(SessionInfo const&) const = default;
  friend constexpr std::string_view record_name(SessionInfo const*) { return "SessionInfo"; }
  friend constexpr auto fields(SessionInfo const*) {
    using namespace veradazud_types::record;
    using R = SessionInfo;
    return field_list(field("mac_address", &R::mac_address),
                      field("session_id", &R::session_id),
                      field("start_time", &R::start_time),
                      field("active_from", &R::active_from),
                      field("last_ping", &R::last_ping),
                      field("used_seconds", &R::used_seconds),
                      field("remaining_seconds", &R::remaining_seconds),
                      field("total_seconds", &R::total_seconds),
                      field("status", &R::status),
                      field("user_type", &R::user_type),
                      field("member", &R::member),
                      field("payment_type", &R::payment_type),
                      field("payment_method", &R::payment_method),
                      field("net_amount", &R::net_amount),
                      field("currency", &R::currency),
                      field("fraction_digits", &R::fraction_digits, DEFAULT_IF_MISSING),
                      field("rx", &R::rx),
                      field("tx", &R::tx),
                      field("last_rx", &R::last_rx),
                      field("last_tx", &R::last_tx),
                      field("hostname", &R::hostname),
                      field("ip", &R::ip));
  }
};

// The closing account of a session (message `Logout`, both ways).
struct LogoutData {
  std::int64_t paid_amount = 0;
  std::uint32_t used_seconds = 0;
  bool just_logout = false;
  std::string currency;
  std::int64_t net_amount = 0;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::optional<std::string> payment_method;

  bool operator==(LogoutData const&) const = default;
  friend constexpr std::string_view record_name(LogoutData const*) { return "LogoutData"; }
  friend constexpr auto fields(LogoutData const*) {
    using namespace veradazud_types::record;
    using R = LogoutData;
    return field_list(field("paid_amount", &R::paid_amount),
                      field("used_seconds", &R::used_seconds),
                      field("just_logout", &R::just_logout),
                      field("currency", &R::currency),
                      field("net_amount", &R::net_amount),
                      field("charged_amount_override", &R::charged_amount_override),
                      field("charged_override_note", &R::charged_override_note),
                      field("payment_method", &R::payment_method));
  }
};

// A credential login typed at a station (message `LoginRequest`).
struct LoginRequestData {
  std::string username;
  std::string password;

  bool operator==(LoginRequestData const&) const = default;
  friend constexpr std::string_view record_name(LoginRequestData const*) { return "LoginRequestData"; }
  friend constexpr auto fields(LoginRequestData const*) {
    using namespace veradazud_types::record;
    using R = LoginRequestData;
    return field_list(field("username", &R::username),
                      field("password", &R::password, DEBUG_SECRET));
  }
};

// A credential login typed at a station (message `UserLogin`).
struct UserLoginData {
  std::string username;
  std::string password;

  bool operator==(UserLoginData const&) const = default;
  friend constexpr std::string_view record_name(UserLoginData const*) { return "UserLoginData"; }
  friend constexpr auto fields(UserLoginData const*) {
    using namespace veradazud_types::record;
    using R = UserLoginData;
    return field_list(field("username", &R::username),
                      field("password", &R::password, DEBUG_SECRET));
  }
};

// A member card read at a station.
struct CardLoginData {
  std::string uid;

  bool operator==(CardLoginData const&) const = default;
  friend constexpr std::string_view record_name(CardLoginData const*) { return "CardLoginData"; }
  friend constexpr auto fields(CardLoginData const*) {
    using namespace veradazud_types::record;
    using R = CardLoginData;
    return field_list(field("uid", &R::uid));
  }
};

// A walk-in guest's request for a session (0 minutes: open-ended).
struct GuestLoginRequestData {
  std::uint32_t minutes = 0;
  std::int64_t quoted_amount = 0;

  bool operator==(GuestLoginRequestData const&) const = default;
  friend constexpr std::string_view record_name(GuestLoginRequestData const*) { return "GuestLoginRequestData"; }
  friend constexpr auto fields(GuestLoginRequestData const*) {
    using namespace veradazud_types::record;
    using R = GuestLoginRequestData;
    return field_list(field("minutes", &R::minutes),
                      field("quoted_amount", &R::quoted_amount));
  }
};

// One length that a station may offer a guest, with its price.
struct GuestLoginOption {
  std::uint32_t minutes = 0;
  std::int64_t amount = 0;

  bool operator==(GuestLoginOption const&) const = default;
  friend constexpr std::string_view record_name(GuestLoginOption const*) { return "GuestLoginOption"; }
  friend constexpr auto fields(GuestLoginOption const*) {
    using namespace veradazud_types::record;
    using R = GuestLoginOption;
    return field_list(field("minutes", &R::minutes),
                      field("amount", &R::amount));
  }
};

// What a station may offer a walk-in guest (answer to `GetGuestLoginOptions`).
struct GuestLoginOptionsData {
  bool enabled = false;
  std::string currency_symbol;
  std::uint8_t fraction_digits = 0;
  std::vector<GuestLoginOption> options;
  bool open_ended_allowed = false;
  std::int64_t hour_price = 0;

  bool operator==(GuestLoginOptionsData const&) const = default;
  friend constexpr std::string_view record_name(GuestLoginOptionsData const*) { return "GuestLoginOptionsData"; }
  friend constexpr auto fields(GuestLoginOptionsData const*) {
    using namespace veradazud_types::record;
    using R = GuestLoginOptionsData;
    return field_list(field("enabled", &R::enabled),
                      field("currency_symbol", &R::currency_symbol),
                      field("fraction_digits", &R::fraction_digits),
                      field("options", &R::options),
                      field("open_ended_allowed", &R::open_ended_allowed),
                      field("hour_price", &R::hour_price));
  }
};

// A session moving between stations: from a MAC address, to a host name.
struct SwitchClientData {
  std::string from;
  std::string to;

  bool operator==(SwitchClientData const&) const = default;
  friend constexpr std::string_view record_name(SwitchClientData const*) { return "SwitchClientData"; }
  friend constexpr auto fields(SwitchClientData const*) {
    using namespace veradazud_types::record;
    using R = SwitchClientData;
    return field_list(field("from", &R::from),
                      field("to", &R::to));
  }
};

// What a station is to do on `SystemShutdown`.
enum class ShutdownData : std::uint8_t { Shutdown, Reboot, Logout };
constexpr std::string_view record_name(ShutdownData const*) { return "ShutdownData"; }
constexpr auto enum_names(ShutdownData const*) {
  using enum ShutdownData;
  return std::array{std::pair{Shutdown, "Shutdown"sv}, std::pair{Reboot, "Reboot"sv}, std::pair{Logout, "Logout"sv}};
}

}  // namespace veradazud_types::types::client_server
