#pragma once
// Prepaid tickets: guest logins at a station (a time or money allowance) and
// vouchers of the captive Wi-Fi portal, the batches they are made in, and the
// Wi-Fi plans whose limits Wi-Fi tickets copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

enum class TicketStatus { Active, Pending, Inactive, Used, Expired, Cancelled };

constexpr auto enum_names(TicketStatus const*) {
  return std::array{std::pair{TicketStatus::Active, std::string_view{"active"}},
                    std::pair{TicketStatus::Pending, std::string_view{"pending"}},
                    std::pair{TicketStatus::Inactive, std::string_view{"inactive"}},
                    std::pair{TicketStatus::Used, std::string_view{"used"}},
                    std::pair{TicketStatus::Expired, std::string_view{"expired"}},
                    std::pair{TicketStatus::Cancelled, std::string_view{"cancelled"}}};
}
constexpr std::string_view record_name(TicketStatus const*) { return "TicketStatus"; }

enum class TicketKind { Minutes, Amount, Wifi };

constexpr auto enum_names(TicketKind const*) {
  return std::array{std::pair{TicketKind::Minutes, std::string_view{"minutes"}},
                    std::pair{TicketKind::Amount, std::string_view{"amount"}},
                    std::pair{TicketKind::Wifi, std::string_view{"wifi"}}};
}
constexpr std::string_view record_name(TicketKind const*) { return "TicketKind"; }

// The stored word of a status or kind (the same as its JSON word).
std::string_view ticket_status_word(TicketStatus s);
std::string_view ticket_kind_word(TicketKind k);
// A stored word outside the six statuses reads as active; reading never fails.
TicketStatus parse_ticket_status(std::string_view stored);
// A missing or unknown stored kind reads as minutes.
TicketKind parse_ticket_kind(std::optional<std::string_view> stored);

// The limits a Wi-Fi voucher carries, copied from a plan or its package.
struct WifiTicketLimits {
  std::optional<std::string> wifi_plan_id;
  std::optional<std::int64_t> data_mb;  // none: unlimited
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;  // none: uncapped
  std::optional<std::int64_t> up_kbps;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  bool member_sale = false;
  std::int64_t used_bytes = 0;

  bool operator==(WifiTicketLimits const&) const = default;
  friend constexpr std::string_view record_name(WifiTicketLimits const*) { return "WifiTicketLimits"; }
  friend constexpr auto fields(WifiTicketLimits const*) {
    using namespace veradazud_types::record;
    using R = WifiTicketLimits;
    return field_list(field("wifi_plan_id", &R::wifi_plan_id), field("data_mb", &R::data_mb),
                      field("max_devices", &R::max_devices), field("down_kbps", &R::down_kbps),
                      field("up_kbps", &R::up_kbps), field("member_id", &R::member_id),
                      field("member_name", &R::member_name), field("member_sale", &R::member_sale),
                      field("used_bytes", &R::used_bytes));
  }
};

struct Ticket {
  std::string id;
  std::int64_t created_at = 0;
  std::optional<std::string> mac;
  std::optional<std::string> display_name;
  TicketKind kind = TicketKind::Minutes;
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::optional<std::string> username;
  std::optional<std::string> qr_token;
  TicketStatus status = TicketStatus::Active;
  std::optional<std::int64_t> sold_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> expires_in_hours;
  std::optional<std::int64_t> used_at;
  std::optional<std::string> cashier_id;
  std::optional<std::string> pricing_plan_id;
  std::optional<std::string> package_id;
  bool single_use = true;
  bool qr_enabled = true;
  std::int64_t use_count = 0;
  std::optional<std::string> active_session_id;
  std::optional<std::int64_t> last_used_at;
  std::optional<WifiTicketLimits> wifi;

  bool operator==(Ticket const&) const = default;
  friend constexpr std::string_view record_name(Ticket const*) { return "Ticket"; }
  friend constexpr auto fields(Ticket const*) {
    using namespace veradazud_types::record;
    using R = Ticket;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("mac", &R::mac),
                      field("display_name", &R::display_name), field("kind", &R::kind),
                      field("duration_minutes", &R::duration_minutes), field("price_minor", &R::price_minor),
                      field("username", &R::username), field("qr_token", &R::qr_token, DEBUG_SECRET),
                      field("status", &R::status), field("sold_at", &R::sold_at),
                      field("expires_at", &R::expires_at), field("expires_in_hours", &R::expires_in_hours),
                      field("used_at", &R::used_at), field("cashier_id", &R::cashier_id),
                      field("pricing_plan_id", &R::pricing_plan_id), field("package_id", &R::package_id),
                      field("single_use", &R::single_use), field("qr_enabled", &R::qr_enabled),
                      field("use_count", &R::use_count), field("active_session_id", &R::active_session_id),
                      field("last_used_at", &R::last_used_at), field("wifi", &R::wifi));
  }
};

// A batch of identical tickets with the counts of its tickets by status.
struct TicketPackage {
  std::string id;
  std::int64_t created_at = 0;
  TicketKind kind = TicketKind::Minutes;
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::int64_t quantity = 0;
  bool single_use = true;
  bool qr_enabled = true;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> expires_in_hours;
  std::optional<std::string> cashier_id;
  std::int64_t print_count = 0;
  std::optional<std::int64_t> last_printed_at;
  std::string print_mode = "thermal";
  std::optional<std::string> a4_layout;
  std::int64_t pending_count = 0;
  std::int64_t active_count = 0;
  std::int64_t inactive_count = 0;
  std::int64_t used_count = 0;
  std::int64_t expired_count = 0;
  std::int64_t cancelled_count = 0;
  std::optional<WifiTicketLimits> wifi;

  bool operator==(TicketPackage const&) const = default;
  friend constexpr std::string_view record_name(TicketPackage const*) { return "TicketPackage"; }
  friend constexpr auto fields(TicketPackage const*) {
    using namespace veradazud_types::record;
    using R = TicketPackage;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("kind", &R::kind),
                      field("duration_minutes", &R::duration_minutes), field("price_minor", &R::price_minor),
                      field("quantity", &R::quantity), field("single_use", &R::single_use),
                      field("qr_enabled", &R::qr_enabled), field("expires_at", &R::expires_at),
                      field("expires_in_hours", &R::expires_in_hours), field("cashier_id", &R::cashier_id),
                      field("print_count", &R::print_count), field("last_printed_at", &R::last_printed_at),
                      field("print_mode", &R::print_mode), field("a4_layout", &R::a4_layout),
                      field("pending_count", &R::pending_count), field("active_count", &R::active_count),
                      field("inactive_count", &R::inactive_count), field("used_count", &R::used_count),
                      field("expired_count", &R::expired_count), field("cancelled_count", &R::cancelled_count),
                      field("wifi", &R::wifi));
  }
};

// A ticket with its password read back for printing.
struct TicketWithSecret {
  Ticket ticket;
  std::string password_plain;
  bool print_ok = false;
  std::optional<std::string> print_error;

  bool operator==(TicketWithSecret const&) const = default;
  friend constexpr std::string_view record_name(TicketWithSecret const*) { return "TicketWithSecret"; }
  friend constexpr auto fields(TicketWithSecret const*) {
    using namespace veradazud_types::record;
    using R = TicketWithSecret;
    return field_list(field("ticket", &R::ticket), field("password_plain", &R::password_plain, DEBUG_SECRET),
                      field("print_ok", &R::print_ok), field("print_error", &R::print_error));
  }
};

// A ready-made offer for the guest Wi-Fi.
struct WifiPlan {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::int64_t> duration_minutes;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::int64_t price_minor = 0;
  std::optional<std::int64_t> expires_in_hours;
  std::int64_t sort_order = 0;
  bool active = true;
  bool deleted = false;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  std::optional<std::string> cashier_id;

  bool operator==(WifiPlan const&) const = default;
  friend constexpr std::string_view record_name(WifiPlan const*) { return "WifiPlan"; }
  friend constexpr auto fields(WifiPlan const*) {
    using namespace veradazud_types::record;
    using R = WifiPlan;
    // Read from an array, every value but the id, the name and the price may
    // be left off and takes its default.
    constexpr auto D = DEFAULT_IF_MISSING;
    return field_list(field("id", &R::id), field("name", &R::name), field("duration_minutes", &R::duration_minutes, D),
                      field("data_mb", &R::data_mb, D), field("max_devices", &R::max_devices, D),
                      field("down_kbps", &R::down_kbps, D), field("up_kbps", &R::up_kbps, D),
                      field("price_minor", &R::price_minor), field("expires_in_hours", &R::expires_in_hours, D),
                      field("sort_order", &R::sort_order, D), field("active", &R::active, D),
                      field("deleted", &R::deleted, D), field("created_at", &R::created_at, D),
                      field("updated_at", &R::updated_at, D), field("cashier_id", &R::cashier_id, D));
  }
};

// One device online through the captive portal, as the window is shown it.
struct WifiPortalSession {
  std::string kind;
  std::string mac;
  std::string ip;
  std::optional<std::string> ticket_id;
  std::optional<std::string> code;
  std::optional<std::string> member_name;
  bool is_member = false;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> remaining_secs;
  std::optional<std::int64_t> remaining_bytes;
  std::optional<std::uint32_t> devices;
  std::optional<std::uint32_t> max_devices;
  std::optional<std::string> hostname;
  std::optional<std::string> plan_name;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::optional<std::int64_t> total_secs;
  std::optional<std::int64_t> total_bytes;
  std::optional<std::int64_t> online_since;
  std::optional<std::int64_t> last_seen;
  std::optional<std::int64_t> down_bytes;
  std::optional<std::int64_t> up_bytes;
  std::optional<std::int64_t> limit_down_kbps;
  std::optional<std::int64_t> limit_up_kbps;

  bool operator==(WifiPortalSession const&) const = default;
  friend constexpr std::string_view record_name(WifiPortalSession const*) { return "WifiPortalSession"; }
  friend constexpr auto fields(WifiPortalSession const*) {
    using namespace veradazud_types::record;
    using R = WifiPortalSession;
    return field_list(field("kind", &R::kind), field("mac", &R::mac), field("ip", &R::ip),
                      field("ticket_id", &R::ticket_id), field("code", &R::code),
                      field("member_name", &R::member_name), field("is_member", &R::is_member),
                      field("started_at", &R::started_at), field("remaining_secs", &R::remaining_secs),
                      field("remaining_bytes", &R::remaining_bytes), field("devices", &R::devices),
                      field("max_devices", &R::max_devices), field("hostname", &R::hostname),
                      field("plan_name", &R::plan_name), field("down_kbps", &R::down_kbps),
                      field("up_kbps", &R::up_kbps), field("total_secs", &R::total_secs),
                      field("total_bytes", &R::total_bytes), field("online_since", &R::online_since),
                      field("last_seen", &R::last_seen), field("down_bytes", &R::down_bytes),
                      field("up_bytes", &R::up_bytes), field("limit_down_kbps", &R::limit_down_kbps),
                      field("limit_up_kbps", &R::limit_up_kbps));
  }
};

// The portal's devices with the state of the link to the gateway: "ok" with
// the sessions, or "not_configured", "unreachable", "unauthorized" or "error"
// with none.
struct WifiPortalSessions {
  std::string gateway;
  std::vector<WifiPortalSession> sessions;

  bool operator==(WifiPortalSessions const&) const = default;
  friend constexpr std::string_view record_name(WifiPortalSessions const*) { return "WifiPortalSessions"; }
  friend constexpr auto fields(WifiPortalSessions const*) {
    using namespace veradazud_types::record;
    using R = WifiPortalSessions;
    return field_list(field("gateway", &R::gateway), field("sessions", &R::sessions));
  }
};

}  // namespace veradazud_types::types::general
