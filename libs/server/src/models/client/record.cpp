// The station record's small operations: traffic counters, clock skew,
// counter offsets, the idle-alert threshold and the status change.

#include <algorithm>
#include <cstdio>
#include <limits>

#include "veradazud_server/models/client.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::client {

namespace vzlog = veradazud_types::log;

std::atomic<std::uint64_t> IDLE_ALERT_AFTER_SECS{0};

void set_idle_alert_threshold(std::optional<std::uint64_t> seconds) {
  IDLE_ALERT_AFTER_SECS.store(seconds.value_or(0), std::memory_order_relaxed);
}

namespace {

std::int64_t now_nonneg() { return std::max<std::int64_t>(veradazud_types::time::now_secs(), 0); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Client::~Client() {
  // A moved-from shell carries no name and says nothing.
  if (!hostname.empty()) std::printf("Droping: %s\n", hostname.c_str());
}

std::uint64_t parse_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    auto const d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> trimmed_id(std::optional<std::string> const& id) {
  if (!id) return std::nullopt;
  auto const b = id->find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return std::nullopt;
  auto const e = id->find_last_not_of(" \t\r\n\v\f");
  return id->substr(b, e - b + 1);
}

void Client::update_network(client_server::PingInfo const& report) {
  system_idle = report.system_idle;
  if (status != ClientStatus::Online) return;
  auto const r = parse_counter(report.network.rx);
  auto const t = parse_counter(report.network.tx);
  auto const clock = static_cast<std::int64_t>(std::min<std::uint64_t>(report.t, INT64_MAX));
  if (traffic_baseline_pending) {
    last_rx_counter = r;
    last_tx_counter = t;
    last_traffic_sample_at = clock;
    traffic_baseline_pending = false;
    dl_speed = 0;
    ul_speed = 0;
    return;
  }
  // A counter below the last one was reset: no traffic.
  auto const dr = r >= last_rx_counter ? r - last_rx_counter : 0;
  auto const dt = t >= last_tx_counter ? t - last_tx_counter : 0;
  last_rx_counter = r;
  last_tx_counter = t;
  rx_total_bytes = saturating_add(rx_total_bytes, dr);
  tx_total_bytes = saturating_add(tx_total_bytes, dt);
  dl_speed = static_cast<double>(dr) / 1048576.0;
  ul_speed = static_cast<double>(dt) / 1048576.0;
  last_traffic_sample_at = clock;
}

// ---- clock skew ----

void ClockSkewTracker::reset() {
  samples_.clear();
  alarm_ = false;
}

std::optional<std::int64_t> ClockSkewTracker::median() const {
  if (samples_.empty()) return std::nullopt;
  std::vector<std::int64_t> v(samples_.begin(), samples_.end());
  std::sort(v.begin(), v.end());
  auto const n = v.size();
  if (n % 2 == 1) return v[n / 2];
  auto const a = v[n / 2 - 1];
  auto const b = v[n / 2];
  // The mean without overflow, rounded toward zero.
  auto const sum = static_cast<__int128>(a) + static_cast<__int128>(b);
  return static_cast<std::int64_t>(sum / 2);
}

std::optional<std::int64_t> ClockSkewTracker::observe(std::uint64_t station_clock, std::uint64_t server_clock) {
  if (station_clock == 0 || server_clock == 0) return std::nullopt;
  if (samples_.size() >= MAX_SAMPLES) samples_.pop_front();
  auto const cap = static_cast<std::uint64_t>(INT64_MAX);
  samples_.push_back(static_cast<std::int64_t>(std::min(station_clock, cap)) -
                     static_cast<std::int64_t>(std::min(server_clock, cap)));
  auto const m = *median();
  auto const magnitude = m < 0 ? -static_cast<__int128>(m) : static_cast<__int128>(m);
  if (alarm_) {
    alarm_ = magnitude >= 60;
    return std::nullopt;
  }
  if (samples_.size() < 3) return std::nullopt;
  if (magnitude >= 120) {
    alarm_ = true;
    return m;
  }
  return std::nullopt;
}

ClientCounterOffset ClientCounterOffset::add(std::optional<ClientCounterOffset> const& existing, std::string session_id,
                                             std::int64_t used, std::int64_t total) {
  if (existing && existing->session_id == session_id) {
    return ClientCounterOffset{existing->session_id, existing->used_seconds + used, existing->total_seconds + total};
  }
  return ClientCounterOffset{std::move(session_id), used, total};
}

// ---- status ----

void Client::set_status(ClientStatus next) {
  auto const now = now_nonneg();
  if (next == status) {
    if (next == ClientStatus::Online && !online_since) online_since = now;
    if (next == ClientStatus::Idle && !idle_since) idle_since = now;
    return;
  }
  if (session) {
    auto& s = *session;
    if (s.status == ClientStatus::Online && s.active_from) {
      auto const from = static_cast<std::int64_t>(*s.active_from);
      auto const add = now > from ? static_cast<std::uint64_t>(now - from) : 0;
      s.used_seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.used_seconds + add, UINT32_MAX));
      s.active_from.reset();
    }
    if (next == ClientStatus::Online) s.active_from = static_cast<std::uint64_t>(now);
    s.status = next;
    s.last_ping = static_cast<std::uint64_t>(now);
    s.remaining_seconds = s.total_seconds > 0 && s.total_seconds > s.used_seconds ? s.total_seconds - s.used_seconds : 0;
  }
  if (next == ClientStatus::Offline || next == ClientStatus::Paused || next == ClientStatus::Idle) {
    traffic_baseline_pending = true;
  }
  auto const old = status;
  if (next == ClientStatus::Online && old != ClientStatus::Online) {
    traffic_baseline_pending = true;
    busy = false;
    status = ClientStatus::Online;
    idle_since.reset();
    stale_idle_passes = 0;
  } else {
    busy = false;
    status = next;
    idle_since = next == ClientStatus::Idle ? std::optional<std::int64_t>(now) : std::nullopt;
    if (next != ClientStatus::Idle) stale_idle_passes = 0;
  }
  online_since = next == ClientStatus::Online ? std::optional<std::int64_t>(now) : std::nullopt;
  status_changed_at = now;
  (void)save_session();
  auto const name = veradazud_types::record::enum_to_name(next);
  vzlog::debug("veradazud_server::models::client",
               "Status set to: " + std::string(name ? *name : std::string_view("?")));
}

bool Client::has_member_session() const {
  if (!session) return false;
  return session->payment_type == PaymentType::Member || session->user_type == UserType::Member ||
         session->member.has_value();
}

bool waiting_login_needs_server_session(bool waiting, std::optional<std::string_view> server_session_id,
                                        std::optional<std::string_view> station_session_id) {
  auto trim = [](std::optional<std::string_view> v) -> std::optional<std::string_view> {
    if (!v) return std::nullopt;
    auto const b = v->find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return std::nullopt;
    auto const e = v->find_last_not_of(" \t\r\n\v\f");
    return v->substr(b, e - b + 1);
  };
  if (!waiting) return false;
  auto const server_id = trim(server_session_id);
  if (!server_id) return false;
  auto const station_id = trim(station_session_id);
  return !station_id || *station_id != *server_id;
}

}  // namespace veradazud_server::models::client
