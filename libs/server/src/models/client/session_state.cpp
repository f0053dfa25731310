// The billed session held in a station record: start, login data, live used
// and remaining seconds, the runtime row that keeps it across restarts, its
// reset when a session ends, and the copy pushed back to the station.

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/money_scale.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/debug_text.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::client {

namespace vzlog = veradazud_types::log;
namespace json_codec = veradazud_types::json_codec;
namespace rq = veradazud_db::session_pricing::queries;
using veradazud_types::in_error;

namespace {

std::int64_t now_nonneg() { return std::max<std::int64_t>(veradazud_types::time::now_secs(), 0); }

std::uint32_t remaining_of(std::uint32_t total, std::uint32_t used) { return total > used ? total - used : 0; }

template <class T>
std::string json_text(T const& v) {
  nlohmann::json j;
  json_codec::encode(j, v);
  return j.dump();
}

// The login as printed: without any password of its member.
std::string login_debug(LoginData login) {
  if (login.member) login.member->plain_password.clear();
  return veradazud_types::debug_text::to_debug(login);
}

}  // namespace

std::uint32_t live_used_seconds(SessionInfo const& s, bool connected, std::int64_t now) {
  if (s.status == ClientStatus::Online && connected && s.active_from) {
    auto const from = static_cast<std::int64_t>(*s.active_from);
    auto const add = now > from ? static_cast<std::uint64_t>(now - from) : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{s.used_seconds} + add, UINT32_MAX));
  }
  return s.used_seconds;
}

std::uint32_t Client::get_used_seconds() const {
  if (!session) return 0;
  return live_used_seconds(*session, static_cast<bool>(connection), now_nonneg());
}

std::uint32_t Client::get_remaining_seconds() const {
  if (!session || session->total_seconds == 0) return 0;
  return remaining_of(session->total_seconds, get_used_seconds());
}

void Client::session_start(LoginData const& login, bool save_row) {
  auto const now = now_nonneg();
  if (connection) {
    busy = false;
    idle_since.reset();
    online_since = now;
    traffic_baseline_pending = true;
    status = ClientStatus::Online;
  } else {
    status = ClientStatus::Busy;
  }
  computed_amount = 0;
  member_remaining_seconds = 0;
  member_cost = 0;
  time_up_notified = false;
  payment_type = login.payment_type;
  payment_method = login.payment_method;
  user_type = login.user_type;
  if (user_type != UserType::Ticket) ticket_id.reset();
  member = login.member;
  total_seconds = login.total_seconds;
  time_limited = total_seconds != 0;
  std::printf("Session start: %s\n", login_debug(login).c_str());

  std::uint32_t used = 0;
  std::int64_t start = now;
  if (login.relogin) {
    used = login.used_seconds;
    if (login.start_time && *login.start_time != 0) {
      start = static_cast<std::int64_t>(std::min<std::uint64_t>(*login.start_time, INT64_MAX));
    } else {
      start = std::max<std::int64_t>(now - used, 0);
    }
  }
  SessionInfo s;
  s.mac_address = mac_address;
  s.session_id = login.session_id;
  s.start_time = static_cast<std::uint64_t>(start);
  s.active_from = static_cast<std::uint64_t>(now);
  s.last_ping = static_cast<std::uint64_t>(now);
  s.member = login.member;
  s.currency = login.currency;
  s.rx = login.rx;
  s.last_rx = login.rx;
  s.tx = login.tx;
  s.last_tx = login.tx;
  s.hostname = hostname;
  s.ip = ip;
  s.payment_method = login.payment_method;
  s.net_amount = login.net_amount;
  s.used_seconds = used;
  s.remaining_seconds = remaining_of(login.total_seconds, used);
  s.total_seconds = login.total_seconds;
  s.payment_type = login.payment_type;
  s.user_type = login.user_type;
  s.fraction_digits = login.fraction_digits;
  s.status = ClientStatus::Online;
  session = std::move(s);
  unverified_session = false;
  server_issued_session_id.reset();
  tamper_alert_session_id.reset();
  tamper_alert_at = 0;
  if (save_row) (void)save_session();
}

bool Client::login(LoginData login) {
  std::printf("%s - Client logged in\nData %s\n", hostname.c_str(), login_debug(login).c_str());
  total_seconds = login.total_seconds;
  payment_type = login.payment_type;
  payment_method = std::move(login.payment_method);
  user_type = login.user_type;
  member = std::move(login.member);
  time_limited = total_seconds != 0;
  computed_amount = 0;
  member_remaining_seconds = 0;
  member_cost = 0;
  waiting_for_login = false;
  return true;
}

namespace {

// The shared state, read without waiting for the server object: the caller
// holds this record locked, and the server lock's holders lock station
// records. The wiring's kept copy answers; the server lock is only tried
// while no copy has been kept yet. A try of the lock alone would skip the
// write whenever anyone held it, and a crowd of logins holds it most of the
// time: an ended session would leave its runtime row for the next start-up
// to restore.
std::shared_ptr<state::AppState> app_state_of(std::shared_ptr<sync::AsyncMutex<server::Server>> const& srv) {
  if (auto app = server::detail::kept_app_state(srv.get())) return app;
  auto g = srv->try_lock();
  if (!g) return nullptr;
  return (*g)->app_state;
}

}  // namespace

Result<void> Client::save_session() {
  if (!payment_method && session && session->payment_method) payment_method = session->payment_method;
  if (!session) return {};
  auto srv = server.lock();
  if (!srv) return {};
  auto const app = app_state_of(srv);
  if (!app || !app->db) return {};
  auto conn = app->db->get_conn();
  if (auto w = write_session_row(*conn); !w) {
    if (w.error().starts_with("Serialize ")) return w;
    vzlog::debug("veradazud_server::models::client", "runtime session row not saved",
                 {{"mac", mac_address}, {"error", w.error()}});
  }
  return {};
}

Result<void> Client::write_session_row(veradazud_db::Connection& c) {
  if (!payment_method && session && session->payment_method) payment_method = session->payment_method;
  if (!session) return {};
  auto const now = now_nonneg();
  SessionInfo copy = *session;
  copy.last_ping = static_cast<std::uint64_t>(now);
  if (payment_type == PaymentType::Member) copy.active_from.reset();
  copy.used_seconds = get_used_seconds();
  copy.remaining_seconds = copy.total_seconds == 0 ? 0 : remaining_of(copy.total_seconds, copy.used_seconds);
  copy.total_seconds = total_seconds;
  copy.payment_method = payment_method;
  copy.payment_type = payment_type;
  copy.rx = std::to_string(rx_total_bytes);
  copy.tx = std::to_string(tx_total_bytes);
  copy.last_rx = std::to_string(last_rx_counter);
  copy.last_tx = std::to_string(last_tx_counter);
  copy.hostname = hostname;
  copy.ip = ip;
  copy.mac_address = mac_address;

  rq::RuntimeSessionSnapshot row;
  row.mac_address = mac_address;
  row.session_id = copy.session_id;
  auto const name = veradazud_types::record::enum_to_name(status);
  row.status = std::string(name ? *name : std::string_view("None"));
  try {
    row.session_info_json = json_text(copy);
  } catch (std::exception const& e) {
    return {in_error, std::string("Serialize SessionInfo failed: ") + e.what()};
  }
  try {
    row.running_apps_json = json_text(running_apps);
  } catch (std::exception const& e) {
    return {in_error, std::string("Serialize running_apps failed: ") + e.what()};
  }
  auto optional_json = [](auto const& v) -> std::optional<std::string> {
    try {
      return json_text(v);
    } catch (std::exception const&) {
      return std::nullopt;
    }
  };
  row.os_json = optional_json(os);
  row.ram_json = optional_json(ram);
  row.equipment_json = optional_json(equipment);
  row.computed_amount = computed_amount;
  return rq::upsert_runtime_session(c, row);
}

Result<std::pair<SessionInfo, std::vector<client_server::RunningAppState>>> Client::parse_persisted_session_snapshot(
    std::string_view text) {
  using Out = std::pair<SessionInfo, std::vector<client_server::RunningAppState>>;
  auto const j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    // The combined form: {"session_info": ..., "running_apps": [...]} or the
    // same two values as an array.
    if (j.is_object() && j.contains("session_info") && j.contains("running_apps")) {
      auto s = json_codec::from_json<SessionInfo>(j.at("session_info"));
      auto a = json_codec::from_json<std::vector<client_server::RunningAppState>>(j.at("running_apps"));
      if (s && a) return Out{std::move(*s), std::move(*a)};
    } else if (j.is_array() && j.size() == 2) {
      auto s = json_codec::from_json<SessionInfo>(j[0]);
      auto a = json_codec::from_json<std::vector<client_server::RunningAppState>>(j[1]);
      if (s && a) return Out{std::move(*s), std::move(*a)};
    }
    auto bare = json_codec::from_json<SessionInfo>(j);
    if (bare) return Out{std::move(*bare), {}};
    return {in_error, "Deserialize SessionInfo: " + bare.error()};
  }
  return {in_error, "Deserialize SessionInfo: the text is not JSON"};
}

std::optional<RuntimeSessionReference> load_runtime_session_reference(veradazud_db::Connection& c,
                                                                     std::string_view mac,
                                                                     std::optional<std::string_view> session_id) {
  if (session_id) {
    auto const id = trimmed_id(std::string(*session_id));
    if (id) {
      auto closed = veradazud_db::sessions::queries::pc_session_closed(c, *id);
      if (closed && *closed) return RuntimeSessionReference{*id, std::nullopt, true};
    }
  }
  auto row = rq::get_runtime_session(c, mac);
  if (!row || !*row) return std::nullopt;
  auto const id = trimmed_id((*row)->session_id);
  if (!id) return std::nullopt;
  RuntimeSessionReference ref{*id, std::nullopt, false};
  auto const j = nlohmann::json::parse((*row)->session_info_json, nullptr, false);
  if (!j.is_discarded()) {
    if (auto s = json_codec::from_json<SessionInfo>(j); s && s->member) ref.member_id = s->member->id;
  }
  return ref;
}

void Client::delete_session_file() {
  auto srv = server.lock();
  if (!srv) return;
  auto const app = app_state_of(srv);
  if (!app || !app->db) return;
  auto conn = app->db->get_conn();
  (void)rq::delete_runtime_session(*conn, mac_address);
}

void Client::reset_session_state() {
  computed_amount = 0;
  total_seconds = 0;
  time_limited = false;
  rx_total_bytes = tx_total_bytes = last_rx_counter = last_tx_counter = 0;
  last_traffic_sample_at = 0;
  dl_speed = ul_speed = 0;
  payment_type = PaymentType::PostPaid;
  payment_method.reset();
  user_type = UserType::None;
  ticket_id.reset();
  member.reset();
  member_remaining_seconds = 0;
  member_cost = 0;
  current_app.reset();
  running_apps.clear();
  os = client_server::OsInfo{};
  ram.reset();
  waiting_for_login = false;
  session.reset();
  unverified_session = false;
  time_up_notified = false;
  for (auto& e : equipment) {
    e.count = e.max != 0 ? e.included : 0;
    e.charged_minor = 0;
    e.billed_from_seconds = 0;
  }
  server_issued_session_id.reset();
  offline_guest_usage.reset();
  counter_offset.reset();
  pending_shift.reset();
  session_age_offset.reset();
  closed_session_id.reset();
  closed_session_transferred = false;
  last_refusal_at = 0;
  tamper_alert_session_id.reset();
  tamper_alert_at = 0;
  pending_tamper.reset();
  vzlog::debug("veradazud_server::models::client", "session reset");
}

bool Client::mark_server_issued_session(std::optional<std::string> const& session_id) {
  auto const id = trimmed_id(session_id);
  if (id) {
    server_issued_session_id = *id;
    server_issued_at = now_nonneg();
    return true;
  }
  server_issued_session_id.reset();
  server_issued_at.reset();
  return false;
}

bool Client::session_is_server_authoritative() const {
  return session && trimmed_id(session->session_id) && !unverified_session;
}

std::optional<SessionInfo> Client::runtime_sync_session() const {
  if (!session || !trimmed_id(session->session_id)) return std::nullopt;
  SessionInfo s = *session;
  auto const used = get_used_seconds();
  s.used_seconds = used;
  if (user_type == UserType::Member || member) {
    s.remaining_seconds = member_remaining_seconds;
    s.total_seconds = total_seconds;
    s.member = member;
    s.net_amount = member_cost;
  } else {
    s.remaining_seconds = session->total_seconds == 0 ? 0 : remaining_of(session->total_seconds, used);
    s.total_seconds = total_seconds;
    s.member.reset();
    s.net_amount = computed_amount;
  }
  s.payment_type = payment_type;
  s.payment_method = payment_method;
  s.user_type = user_type;
  s.status = status;
  s.rx = std::to_string(rx_total_bytes);
  s.tx = std::to_string(tx_total_bytes);
  s.last_rx = std::to_string(last_rx_counter);
  s.last_tx = std::to_string(last_tx_counter);
  return s;
}

Result<void> Client::validate_money_rescale(veradazud_db::money_scale::MoneyRescale const& plan) const {
  namespace ms = veradazud_db::money_scale;
  VZ_TRY(ms::rescale_value(computed_amount, plan));
  if (hour_price >= 0) VZ_TRY(ms::rescale_value(hour_price, plan));
  if (session) VZ_TRY(ms::rescale_value(session->net_amount, plan));
  return {};
}

Result<void> Client::rescale_money_state(veradazud_db::money_scale::MoneyRescale const& plan, std::uint8_t new_digits) {
  namespace ms = veradazud_db::money_scale;
  VZ_TRY(validate_money_rescale(plan));
  computed_amount = *ms::rescale_value(computed_amount, plan);
  if (hour_price >= 0) hour_price = *ms::rescale_value(hour_price, plan);  // -1 (unknown) stays
  if (session) {
    session->net_amount = *ms::rescale_value(session->net_amount, plan);
    session->fraction_digits = new_digits;
  }
  return {};
}

}  // namespace veradazud_server::models::client
