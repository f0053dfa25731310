// The stop of a session on a station: the checks, the figures from the
// station and the pricing engine, the one settlement commit, the release of
// the station and the logout; the stop of an expired session and the
// prepaid expiry pass.
#include <cstdio>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/login/walkin_signup.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace spr = session_pricing;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using veradazud_types::in_error;

namespace {

// A clock before 1970 reads as 0.
std::int64_t now_secs() { return std::max<std::int64_t>(0, veradazud_types::time::now_secs()); }

char const* yes_no(bool b) { return b ? "true" : "false"; }

std::optional<std::string> trimmed(std::optional<std::string> const& s) { return client::trimmed_id(s); }

// The logout of an administrator who is signed in without a billed session.
asio::awaitable<Result<StopSessionReply>> stop_admin_login(ServerHandle server, std::string mac, ClientHandle rec,
                                                           cs::LogoutData logout,
                                                           std::optional<std::string> cashier_id) {
  using R = Result<StopSessionReply>;
  auto guard = SessionStartGuard::acquire(mac);
  if (!guard) co_return R{in_error, std::string(SESSION_START_IN_PROGRESS)};
  std::string hostname, ip;
  {
    auto r = co_await rec->lock();
    if (r->session) co_return R{in_error, std::string(SESSION_START_IN_PROGRESS)};
    if (r->status != client::ClientStatus::Admin) co_return R{in_error, std::string(SESSION_MISSING_CODE)};
    hostname = r->hostname;
    ip = r->ip;
  }
  {
    auto logged = log_action(server, "session", "stopSession", hostname, ip, std::nullopt, std::nullopt, cashier_id);
    co_await std::move(logged);
  }
  auto send = send_command(server, mac, Command{cmd::Logout{std::move(logout)}});
  auto reply = co_await std::move(send);
  if (reply) {
    auto r = co_await rec->lock();
    if (r->status == client::ClientStatus::Admin) r->set_status(client::ClientStatus::Idle);
  }
  {
    auto cb = server_callback(server, UIData{hostname, UICommand::ClientLogout, std::nullopt, mac, std::nullopt});
    co_await std::move(cb);
  }
  {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  if (!reply) co_return R{in_error, reply.error()};
  co_return R{StopSessionReply{std::move(*reply), std::nullopt}};
}

}  // namespace

asio::awaitable<Result<StopSessionReply>> stop_session_inner(ServerHandle server, std::string mac,
                                                             StopSessionRequest request) {
  using R = Result<StopSessionReply>;
  // 1.-3. The request.
  if (auto ok = check_stop_request(request, spr::session_cancel_granted(mac)); !ok) co_return R{in_error, ok.error()};
  // 4. The cashier and the station.
  std::shared_ptr<state::AppState> app;
  std::optional<std::string> cashier_id;
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    app = g->app_state;
    if (auto c = g->get_cashier()) cashier_id = c->id;
    rec = g->get_client(mac);
  }
  bool has_session = false;
  client::ClientStatus status = client::ClientStatus::None;
  if (rec) {
    auto r = co_await (*rec)->lock();
    has_session = r->session.has_value();
    status = r->status;
  }
  if (rec && !has_session && status == client::ClientStatus::Admin) {
    auto admin = stop_admin_login(server, mac, *rec, request.logout, cashier_id);
    co_return co_await std::move(admin);
  }
  if (!rec || !has_session) {
    std::fprintf(stderr, "[stop_session] refused: no active session mac=%s has_tx=%s has_orders_tx=%s tab_charge=%s\n",
                 mac.c_str(), yes_no(request.session_tx.has_value()), yes_no(request.orders_tx.has_value()),
                 yes_no(request.tab_charge.has_value()));
    co_return R{in_error, std::string(SESSION_MISSING_CODE)};
  }

  // 5. The facts, and the station as the pricing engine sees it.
  auto const now = now_secs();
  spr::ClientSnapshot snap;
  Result<StopFacts> facts{in_error, std::string(SESSION_MISSING_CODE)};
  {
    auto r = co_await (*rec)->lock();
    StopStationView v;
    v.hostname = r->hostname;
    v.ip = r->ip;
    v.session = r->session;
    if (v.session) {
      v.session->used_seconds = r->get_used_seconds();
      // The count above already holds the running period up to now: the
      // stop's facts must not add it a second time from the same start.
      v.session->active_from.reset();
      v.session->total_seconds = r->total_seconds;
      v.session->payment_type = r->payment_type;
    }
    v.member = r->member;
    v.ticket_id = r->ticket_id;
    facts = gather_stop_facts(mac, v, request.logout, request.expected_session_id, cashier_id, now);
    snap = pricing_snapshot_of(*r);
  }
  if (!facts) co_return R{in_error, facts.error()};
  if (!app || !app->db) {
    std::fprintf(stderr, "[stop_session] commit_session_settlement failed mac=%s err=%s\n", mac.c_str(),
                 std::string(APP_STATE_MISSING).c_str());
    co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
  }

  // 6. The pricing engine's stop settlement.
  auto settings = co_await pricing_settings_now(server);
  spr::StopRequest sreq;
  sreq.use_request_override =
      (!request.tab_charge && request.session_tx.has_value() && !request.logout.just_logout) ||
      request.override_without_collection;
  sreq.charge_override = request.logout.charged_amount_override;
  sreq.override_note = request.logout.charged_override_note;
  sreq.payment_method = request.logout.payment_method;
  sreq.method_discount.apply = sreq.use_request_override;
  sreq.method_discount.override_bps = request.method_discount_bps_override;
  Result<spr::SessionStopOutcome> outcome{in_error, std::string()};
  std::vector<spr::PaymentSlice> slices;
  Result<std::int64_t> paid_before{std::int64_t{0}};
  Result<std::int64_t> open_orders{std::int64_t{0}};
  // From the pricing engine's settlement to the settlement's rows, the stop
  // holds the connection and one transaction: the closed segments, the
  // archive, the settlement rows, the removal of the runtime row and the
  // stop's live-log line are one commit, and a stop that fails half way
  // leaves nothing of itself. (Nothing here waits for anything else.)
  std::optional<veradazud_db::ConnGuard> held;
  held.emplace(app->db->get_conn());
  veradazud_db::Connection& dbc = **held;
  auto tx = veradazud_db::Transaction::begin(dbc, veradazud_db::TxMode::Immediate);
  if (!tx) {
    std::fprintf(stderr, "[stop_session] transaction not begun mac=%s err=%s\n", mac.c_str(),
                 veradazud_db::to_text(tx.error()).c_str());
    co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
  }
  {
    outcome = spr::settle_session_on_stop_at(dbc, snap, *settings, sreq, now);
    if (outcome && facts->runtime_session_id && stop_needs_slices(*facts, *outcome)) {
      slices = read_partial_slices(dbc, mac, *facts->runtime_session_id);
    }
    // What the session's own sales already booked, and what its open orders
    // come to: the stop books neither twice.
    if (outcome && facts->runtime_session_id) {
      paid_before = veradazud_db::transactions::queries::linked_session_sales_gross(dbc, *facts->runtime_session_id);
    }
    if (outcome && outcome->overpaid_minor > 0) {
      std::optional<std::string_view> member;
      if (facts->member_id) member = *facts->member_id;
      open_orders = veradazud_db::orders::queries::sum_open_orders_total_for_session(dbc, mac, member);
    }
  }
  if (!outcome) {
    std::fprintf(stderr, "[stop_session] settle_session_on_stop failed mac=%s err=%s\n", mac.c_str(),
                 outcome.error().c_str());
    co_return R{in_error, outcome.error()};
  }
  if (!paid_before || !open_orders) {
    std::fprintf(stderr, "[stop_session] session money not read mac=%s err=%s\n", mac.c_str(),
                 (!paid_before ? paid_before.error() : open_orders.error()).c_str());
    co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
  }

  // 7.-10. The rows of the commit.
  StopPlanInputs inputs;
  inputs.cashier_id = cashier_id;
  inputs.cancel_granted = spr::session_cancel_granted(mac);
  inputs.slices = std::move(slices);
  inputs.paid_before_stop_minor = *paid_before;
  if (outcome->overpaid_minor > 0) inputs.open_orders_minor = *open_orders;
  // Open orders left on a stop that parks them go on a new tab of their own.
  if (request.park_open_orders && !request.tab_charge && !request.logout.just_logout) {
    std::optional<std::int64_t> opened_at;
    if (facts->archive) opened_at = facts->archive->start_time;
    Result<std::optional<veradazud_db::settlement::queries::TabChargeInput>> parking{std::nullopt};
    parking = open_orders_parking_tab(dbc, mac, facts->member_id, facts->hostname, cashier_id, opened_at);
    if (!parking) {
      std::fprintf(stderr, "[stop_session] open orders not checked mac=%s err=%s\n", mac.c_str(),
                   parking.error().c_str());
      co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
    }
    inputs.parking_tab = std::move(*parking);
  }
  auto plan = plan_stop_settlement(request, *facts, *outcome, *settings, inputs);
  if (!plan) co_return R{in_error, plan.error()};

  // 11.-12. The point of no return, and what follows it in the database.
  Result<StopCommitOutcome> committed =
      commit_stop_plan(dbc, *plan, veradazud_db::settlement::queries::production_settlement_stores());
  if (!committed) co_return R{in_error, committed.error()};
  bool const released = !plan->logout.just_logout;
  auto const runtime_id = trimmed(plan->runtime_session_id);
  if (released) {
    if (auto gone = veradazud_db::session_pricing::queries::delete_runtime_session(dbc, mac); !gone) {
      std::fprintf(stderr, "[stop_session] runtime snapshot cleanup failed mac=%s err=%s\n", mac.c_str(),
                   gone.error().c_str());
    }
  }
  std::string const action = plan->cancel ? "cancelSession" : "stopSession";
  std::optional<std::string> const member = plan->cancel ? facts->member_id : std::nullopt;
  auto log_entry = live_log::record(dbc, veradazud_types::types::general::LogLevel::Info, "session", action,
                                    facts->hostname, facts->ip, committed->action_text, member, cashier_id);
  if (auto done = tx->commit(); !done) {
    std::fprintf(stderr, "[stop_session] commit_session_settlement failed mac=%s err=%s\n", mac.c_str(),
                 veradazud_db::to_text(done.error()).c_str());
    co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
  }
  held.reset();

  // 13. The station is given back.
  {
    // A released station lets its session go before its status changes: the
    // status change saves the record's session, which would write back the
    // runtime row the commit has just removed.
    auto r = co_await (*rec)->lock();
    if (released) {
      // (The commit removed the runtime row: the record's own removal of it
      // is not repeated.)
      r->reset_session_state();
      if (runtime_id) r->closed_session_id = *runtime_id;
    }
    if (r->status != client::ClientStatus::Offline) r->set_status(client::ClientStatus::Idle);
  }
  if (released) {
    // A runtime row written again by the station's own save before its record
    // let the session go (a report of the station in between) goes as well;
    // there is none as a rule, and then nothing is written.
    auto again = app->db->get_conn();
    auto const left = veradazud_db::session_pricing::queries::mac_has_runtime_session(*again, mac);
    if (left && *left) {
      if (auto gone = veradazud_db::session_pricing::queries::delete_runtime_session(*again, mac); !gone) {
        std::fprintf(stderr, "[stop_session] runtime snapshot cleanup failed mac=%s err=%s\n", mac.c_str(),
                     gone.error().c_str());
      }
    }
  }
  {
    auto cb = server_callback(server, UIData{facts->hostname, UICommand::ClientLogout, std::nullopt, mac, std::nullopt});
    co_await std::move(cb);
  }
  {
    // The guest who signed up at the station has gone: the signup waits for
    // no cashier any more.
    auto drop = walkin_signup::drop_station_approvals(server, mac);
    co_await std::move(drop);
  }
  {
    std::optional<std::string_view> mid, mname, sid;
    if (facts->member_id) mid = *facts->member_id;
    if (facts->member_name) mname = *facts->member_name;
    if (runtime_id) sid = *runtime_id;
    access_log::record_lifecycle(access_log::EventKind::SessionEnd, facts->ip, mac, facts->hostname, mid, mname, sid);
  }
  if (log_entry) {
    auto push = live_log::push_live(std::move(*log_entry));
    co_await std::move(push);
  }
  auto send = send_command(server, mac, Command{cmd::Logout{plan->logout}});
  auto reply = co_await std::move(send);
  {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  if (!reply) co_return R{in_error, reply.error()};
  co_return R{StopSessionReply{std::move(*reply), committed->result.tab_id}};
}

asio::awaitable<Result<StopSessionReply>> stop_session(ServerHandle server, std::string mac,
                                                       StopSessionRequest request) {
  using R = Result<StopSessionReply>;
  auto claiming = reduce_time_acquire_within(mac, STOP_CLAIM_WAIT);
  auto claim = co_await std::move(claiming);
  if (!claim) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};
  auto stop = stop_session_inner(server, std::move(mac), std::move(request));
  co_return co_await std::move(stop);
}

asio::awaitable<Result<StopSessionReply>> stop_expired_session(ServerHandle server, std::string mac,
                                                               cs::LogoutData logout, ReduceTimeGuard claim,
                                                               std::optional<std::string> session_id) {
  StopSessionRequest request;
  request.logout = std::move(logout);
  request.expected_session_id = std::move(session_id);
  request.park_open_orders = true;
  auto stop = stop_session_inner(server, std::move(mac), std::move(request));
  auto out = co_await std::move(stop);
  (void)claim;  // released when this frame ends, after the stop
  co_return out;
}

asio::awaitable<void> check_prepaid_session_expiry(ServerHandle server) {
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  auto pass = ExpiryPassGuard::try_start();
  if (!pass) co_return;
  auto const now = current_epoch_seconds();
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await server->lock();
    list = g->client_list();
  }
  std::vector<std::tuple<std::string, ClientHandle, std::string>> expired;
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    if (auto id = expired_prepaid_session_id(r->session, now)) expired.emplace_back(mac, rec, *id);
  }
  if (expired.empty()) co_return;
  auto settings = co_await pricing_settings_now(server);
  auto const logout = expiry_logout_record(settings->pricing.currency_symbol);
  for (auto& [mac, rec, id] : expired) {
    auto claim = ReduceTimeGuard::acquire(mac);
    if (!claim) continue;
    bool same = false;
    {
      auto r = co_await rec->lock();
      auto again = expired_prepaid_session_id(r->session, now);
      same = again && *again == id;
    }
    if (!same) continue;
    auto stop = stop_expired_session(server, mac, logout, std::move(*claim), id);
    auto out = co_await std::move(stop);
    if (!out) std::fprintf(stderr, "❌ prepaid auto-expire stop_session mac=%s err=%s\n", mac.c_str(), out.error().c_str());
  }
}

}  // namespace veradazud_server::models::server
