// A station's own logout: the session priced and settled on the server in
// one commit, the station given back, the window and the operations log
// told. The station is the customer's PC, so nothing it sends sets the
// charge: the stop is priced as the session itself stands.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/station_logout.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <spdlog/spdlog.h>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/session_pricing/repricing.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace spr = session_pricing;
namespace sq = veradazud_db::settlement::queries;
namespace text = veradazud_types::text;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "[client_logout] ";

std::optional<std::string> trimmed_text(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto const t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void err_line(std::string_view what, std::string_view mac, std::string_view err) {
  std::fprintf(stderr, "%.*s%.*s mac=%.*s err=%.*s\n", static_cast<int>(LOG.size()), LOG.data(),
               static_cast<int>(what.size()), what.data(), static_cast<int>(mac.size()), mac.data(),
               static_cast<int>(err.size()), err.data());
}

// The archived row of the session as the server counts it: the station's
// reported seconds are used only when the server counted none.
sq::ArchivedSessionInput archive_of(cs::SessionInfo const& s, std::string const& session_id, std::string const& mac,
                                    std::uint32_t reported_seconds, std::int64_t now,
                                    std::optional<std::string> cashier_id) {
  std::uint64_t elapsed = 0;
  if (s.status == cs::ClientStatus::Online && s.active_from) {
    auto const from = static_cast<std::int64_t>(*s.active_from);
    elapsed = now > from ? static_cast<std::uint64_t>(now - from) : 0;
  }
  std::uint64_t used = std::uint64_t{s.used_seconds} + elapsed;
  if (used > 4294967295ULL) used = 4294967295ULL;
  if (s.total_seconds != 0) used = std::min<std::uint64_t>(used, s.total_seconds);
  if (used == 0 && reported_seconds != 0) used = reported_seconds;
  sq::ArchivedSessionInput a;
  a.runtime_session_id = session_id;
  a.mac = mac;
  a.ip = s.ip;
  a.hostname = s.hostname;
  if (s.member) a.member_id = s.member->id;
  a.cashier_id = std::move(cashier_id);
  a.is_prepaid = s.payment_type == cs::PaymentType::PrePaid;
  a.end_time = now;
  a.start_time = s.start_time ? static_cast<std::int64_t>(*s.start_time) : now - static_cast<std::int64_t>(used);
  a.duration_minutes = static_cast<std::int64_t>((used + 59) / 60);
  a.equipment_amount = 0;
  // The same rule as the settled amount sets below.
  (void)archive_session_settlement(a, std::max<std::int64_t>(s.net_amount, 0), 0);
  return a;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool is_session_absent(std::string_view err) { return err == spr::SESSION_MISSING || err == spr::SESSION_ID_MISSING; }

}  // namespace

asio::awaitable<Result<void>> handle_station_logout(ServerHandle server, ClientServerData const& data,
                                                    std::string peer_ip, std::optional<ClientHandle> record,
                                                    std::string label) {
  using R = Result<void>;
  auto const* payload = data.cmd.get_if<cmd::Logout>();
  cs::LogoutData const logout = payload ? payload->value : cs::LogoutData{};
  std::string const mac = data.client_info.mac;

  // 1. A change of the money scale waits for this logout, and it for one.
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  // One stop of a station at a time: the cashier's stop, the expiry stop and
  // this logout never settle the same session twice.
  auto claiming = reduce_time_acquire_within(mac, STOP_CLAIM_WAIT);
  auto claim = co_await std::move(claiming);
  if (!claim) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};

  // 2. What the station holds.
  std::optional<cs::SessionInfo> session;
  std::optional<std::string> session_id, ticket_session_id, station_ticket_id, station_member_id;
  spr::ClientSnapshot snap;
  std::string hostname = data.client_info.hostname;
  if (record) {
    auto r = co_await (*record)->lock();
    if (r->session) {
      session = *r->session;
      session->used_seconds = r->get_used_seconds();
      // The count above already holds the running period up to now: the
      // archive must not add it a second time from the same start.
      session->active_from.reset();
      session->total_seconds = r->total_seconds;
      session->payment_type = r->payment_type;
      session_id = trimmed_text(r->session->session_id);
      if (r->session->user_type == cs::UserType::Ticket) {
        ticket_session_id = session_id;
        station_ticket_id = r->ticket_id;
      }
    }
    if (r->member && r->member->id) station_member_id = r->member->id;
    if (!r->hostname.empty()) hostname = r->hostname;
    snap = pricing_snapshot_of(*r);
  }
  bool const full = record && (!logout.just_logout || ticket_session_id.has_value());
  std::optional<std::string> member_id =
      session && session->member && session->member->id ? session->member->id : station_member_id;

  // 3. The application state.
  std::shared_ptr<state::AppState> app;
  std::optional<std::string> cashier_id;
  {
    auto g = co_await server->lock();
    app = g->app_state;
    if (auto c = g->get_cashier()) cashier_id = c->id;
  }

  if (full) {
    if (!app || !app->db) {
      err_line("commit_session_settlement failed", mac, APP_STATE_MISSING);
      co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
    }
    auto const now = static_cast<std::int64_t>(current_epoch_seconds());
    // 4.2 The stop as the session stands: no charge of the station's, the
    // session's own payment method.
    auto settings = co_await pricing_settings_now(server);
    spr::StopRequest sreq;
    sreq.use_request_override = false;
    sreq.method_discount.apply = false;
    std::optional<spr::SessionStopOutcome> outcome;
    {
      Result<spr::SessionStopOutcome> priced{in_error, std::string()};
      {
        auto conn = app->db->get_conn();
        priced = spr::settle_session_on_stop_at(*conn, snap, *settings, sreq, now);
      }
      if (priced) {
        outcome = std::move(*priced);
      } else if (is_session_absent(priced.error())) {
        // Nothing running to price: the rest of the logout still commits.
      } else {
        err_line("settle_session_on_stop failed", mac, priced.error());
        co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
      }
    }
    // 4.3 The archived row and the ticket it frees.
    std::optional<sq::ArchivedSessionInput> archive;
    std::optional<sq::TicketReleaseInput> release;
    if (session && session_id) {
      archive = archive_of(*session, *session_id, mac, logout.used_seconds, now, cashier_id);
      std::optional<std::string> ticket_id = trimmed_text(station_ticket_id);
      if (!ticket_id && ticket_session_id) {
        auto conn = app->db->get_conn();
        auto found = veradazud_db::tickets::queries::ticket_id_by_active_session(*conn, *ticket_session_id);
        if (!found) {
          std::fprintf(stderr, "[client_logout] ticket lookup by active session failed session_id=%s err=%s\n",
                       ticket_session_id->c_str(), found.error().c_str());
        } else {
          ticket_id = *found;
        }
      }
      if (ticket_id) {
        archive->ticket_id = ticket_id;
        release = sq::TicketReleaseInput{*ticket_id, *session_id};
      }
    }
    // 4.4 The settled amount.
    if (outcome && archive) {
      archive_session_settlement(*archive, sat_add(outcome->charged_amount, outcome->partial_paid_minor),
                                 outcome->equipment_charge_minor);
    }
    // 4.5 The session's unpaid orders go on a tab of their own.
    Result<std::optional<sq::TabChargeInput>> parking{std::nullopt};
    {
      std::optional<std::int64_t> opened_at;
      if (archive) opened_at = archive->start_time;
      auto conn = app->db->get_conn();
      parking = open_orders_parking_tab(*conn, mac, member_id, hostname, cashier_id, opened_at);
    }
    if (!parking) {
      err_line("open orders not checked", mac, parking.error());
      co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
    }
    // 4.7 The one commit.
    sq::SettlementInput in;
    if (outcome) {
      in.settlement = outcome->settlement;
      in.segment_close = outcome->segment_close;
    }
    in.archive = archive;
    in.mac = mac;
    in.ticket_release = release;
    in.tab_charge = *parking;
    in.close_open_orders = parking->has_value();
    in.orders_member_id = member_id;
    if (session_id) in.member_link_close = sq::CloseLinksOfSession{*session_id};
    else in.member_link_close = sq::CloseLinksOfMac{mac};
    {
      Result<sq::SettlementResult> committed{in_error, std::string()};
      {
        auto conn = app->db->get_conn();
        committed = sq::commit_session_settlement(*conn, std::move(in), sq::production_settlement_stores());
      }
      if (!committed) {
        err_line("commit_session_settlement failed", mac, committed.error());
        co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
      }
    }
    // The runtime row goes after the commit; a restart that finds it with
    // its session archived removes it instead of restoring the session.
    if (session_id) {
      auto conn = app->db->get_conn();
      if (auto gone = veradazud_db::session_pricing::queries::delete_runtime_session_for(*conn, mac, *session_id);
          !gone) {
        err_line("runtime snapshot cleanup failed", mac, gone.error());
      }
    }
  } else {
    // 5. Plain logout: the pricing brought up to date, the member's link closed.
    if (record) {
      auto sync = sync_session_pricing(server, mac, spr::PricingSyncReason::Tick);
      (void)co_await std::move(sync);
    }
    if (app && app->db) {
      namespace ms = veradazud_db::members::membership_service;
      auto conn = app->db->get_conn();
      if (session_id) (void)ms::close_member_session_link(*conn, *session_id, std::nullopt);
      else (void)ms::close_member_session_links_by_mac(*conn, mac, std::nullopt);
    }
  }

  // 6. The station.
  if (record) {
    auto r = co_await (*record)->lock();
    if (r->status != client::ClientStatus::Offline) r->set_status(client::ClientStatus::Idle);
    if (full) {
      r->reset_session_state();
      r->delete_session_file();
      if (session_id) r->closed_session_id = *session_id;
    }
  }
  // 7.-8. The window and the operations log.
  {
    auto cb = server_callback(server, UIData{label, UICommand::ClientLogout, data, mac, std::nullopt});
    co_await std::move(cb);
  }
  {
    auto logged = log_action(server, "session", "clientRequestedLogout", label, peer_ip, std::nullopt, std::nullopt,
                             std::nullopt);
    co_await std::move(logged);
  }
  // 10. The station's tile.
  if (record) {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  (void)scale;
  co_return R{};
}

asio::awaitable<void> handle_client_closing(ServerHandle server, std::string mac, std::optional<ClientHandle> record) {
  (void)server;
  if (!record) co_return;
  std::shared_ptr<network::TcpConnection> conn;
  {
    auto r = co_await (*record)->lock();
    conn = r->connection;
  }
  if (!conn) co_return;
  spdlog::info("client closing mac={}", mac);
  auto ex = co_await asio::this_coro::executor;
  close_after_client_goodbye(ex, std::move(conn));
}

}  // namespace veradazud_server::models::server
