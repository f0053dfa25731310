// The tile record of one station for the management window.

#include <algorithm>

#include "veradazud_server/models/client.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::client {

namespace {

// Builds a snapshot of one station for its tile in the management window. Client::get_ui_info only
// reads the client: where a session exists, its user type, payment type and times take precedence
// over the client's own fields. The clock is read once, so the idle, online and session ages are
// measured against the same moment. The idle alert comes late because it reuses the online age
// worked out before it.
std::string trimmed(std::string_view v) {
  auto const b = v.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto const e = v.find_last_not_of(" \t\r\n\v\f");
  return std::string(v.substr(b, e - b + 1));
}

// "Display (@user)", or whichever of the two is not empty.
std::string tile_username(std::string_view display_name, std::string_view user_name) {
  // Both names are trimmed before the test, so a name of blanks counts as empty: " Ann " with
  // "ann1" gives "Ann (@ann1)", blanks with "ann1" give "ann1", and two blank names give an empty
  // string.
  auto const d = trimmed(display_name);
  auto const u = trimmed(user_name);
  if (!d.empty() && !u.empty()) return d + " (@" + u + ")";
  return d.empty() ? u : d;
}

}  // namespace

client_server::UiInfo Client::get_ui_info() const {
  // A negative clock value is clamped before the cast, which would otherwise turn it into a huge
  // unsigned number.
  auto const now = static_cast<std::uint64_t>(std::max<std::int64_t>(veradazud_types::time::now_secs(), 0));
  auto since = [&](std::optional<std::int64_t> t) -> std::uint64_t {
    if (!t) return 0;
    auto const v = static_cast<std::uint64_t>(std::max<std::int64_t>(*t, 0));
    // A time ahead of the clock gives 0 instead of wrapping around: with now at 1000, a start of
    // 940 gives 60 and one of 1010 gives 0.
    return now > v ? now - v : 0;
  };
  // A member record counts even when user_type says otherwise; the choice decides where cost and
  // remaining time come from.
  bool const member_case = member.has_value() || user_type == UserType::Member;
  bool const connected = static_cast<bool>(connection);
  client_server::UiInfo u;
  if (session && session->session_id) u.session_id = *session->session_id;
  u.display_name = display_name;
  u.hostname = hostname;
  u.version = version;
  u.os = os;
  u.current_app = current_app;
  u.running_apps = running_apps;
  u.mac_address = mac_address;
  u.cost = member_case ? member_cost : computed_amount;
  u.hour_price = hour_price;
  u.rx = std::to_string(rx_total_bytes);
  u.tx = std::to_string(tx_total_bytes);
  u.dl_speed = dl_speed;
  u.ul_speed = ul_speed;
  auto const used = get_used_seconds();
  u.used_seconds = session ? used : 0;
  if (member_case) {
    u.remaining_seconds = member_remaining_seconds;
  } else if (session && session->total_seconds != 0) {
    // A total of 0 means no limit and leaves the field at its default. A total of 3600 with 4000
    // used gives 0.
    u.remaining_seconds = session->total_seconds > used ? session->total_seconds - used : 0;
  }
  u.total_seconds = total_seconds;
  u.ip = ip;
  u.user_type = session ? session->user_type : user_type;
  u.payment_type = session ? session->payment_type : payment_type;
  u.status = connected ? status : ClientStatus::Offline;
  if (member) {
    u.username = tile_username(member->display_name, member->username);
    u.member_id = member->id;
    u.member_display_name = client_server::ui_optional_text(member->display_name);
    u.member_email = client_server::ui_optional_text(member->email);
    u.member_avatar_url = member->avatar_url ? client_server::ui_optional_text(*member->avatar_url) : std::nullopt;
  }
  u.time_limited = time_limited;
  u.login_failed_attempts = login_failed_attempts;
  u.login_locked_until = login_locked_until;
  u.busy = busy;
  u.waiting_for_login = waiting_for_login;
  u.pending_admin_login = pending_admin_login.has_value();
  u.wake_failed = wake_failed;
  u.connected = connected;
  u.ram = ram;
  u.idle = status == ClientStatus::Idle ? since(idle_since) : 0;
  u.online = status == ClientStatus::Online ? since(online_since) : 0;
  u.system_idle = system_idle;
  // The idle alert needs a long input idle time and a session at least as old.
  auto const threshold = IDLE_ALERT_AFTER_SECS.load(std::memory_order_relaxed);
  // A threshold of 0 switches the alert off.
  if (status == ClientStatus::Online && connected && threshold != 0) {
    std::uint64_t age = u.online;
    if (session && session->start_time) {
      std::int64_t offset = 0;
      // The offset counts only for the session it was recorded for, so one left from an earlier
      // session changes nothing.
      if (session_age_offset && session->session_id && session_age_offset->first == *session->session_id) {
        offset = session_age_offset->second;
      }
      // A positive offset makes the session older: now 10000, start 9000 and offset 500 give an
      // age of 1500.
      auto const start = std::max<std::int64_t>(static_cast<std::int64_t>(*session->start_time) - offset, 0);
      age = now > static_cast<std::uint64_t>(start) ? now - static_cast<std::uint64_t>(start) : 0;
    }
    // The smaller value must reach the threshold: at 600, an input idle time of 900 in a session
    // aged 300 raises no alert.
    u.idle_alert = std::min(system_idle, age) >= threshold;
  }
  u.t = now;
  if (session) u.start_time = session->start_time ? *session->start_time : session->active_from.value_or(0);
  u.equipment = equipment;
  u.equipment_total_minor = equipment_total_minor;
  if (clock_skew.alarm()) {
    if (auto m = clock_skew.median()) u.clock_skew_seconds = client_server::ui_clock_skew(*m);
  }
  return u;
}

}  // namespace veradazud_server::models::client
