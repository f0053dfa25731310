// A running post-paid session's bill moved to another station's session:
// the guest at the source leaves and a friend at the target pays. The move
// of the bill commits before the source is closed for nothing; when that
// close fails the source would keep running and bill the same time again,
// so the move is undone first. The move is journaled with its commit
// (veradazud_db/orders/payment_transfers.hpp), so that a kill between the two
// commits is settled at the next start, and a repeat answers as the first.
#include <cstdio>

#include "models/server/sessions/move_claims.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/moves.hpp"
#include "veradazud_db/orders/payment_transfers.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_moves.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace om = veradazud_db::orders::moves;
namespace oq = veradazud_db::orders::queries;
namespace pt = veradazud_db::orders::payment_transfers;
namespace spr = veradazud_server::models::session_pricing;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

bool member_session(client::Client const& r) {
  if (!r.session) return false;
  auto const& s = *r.session;
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

// A repeat of a transfer that happened (the cashier got no answer and asks
// again) finds the source closed by it: the answer is the first one's, and
// nothing moves again.
asio::awaitable<bool> already_transferred(ServerHandle server, std::string const& from_mac,
                                          std::string const& to_mac) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return false;
  auto conn = app->db->get_conn();
  auto done = pt::done_and_last(*conn, from_mac, to_mac);
  if (!done) {
    std::fprintf(stderr, "transfer_session_payment: journal not read from=%s err=%s\n", from_mac.c_str(),
                 done.error().c_str());
    co_return false;
  }
  co_return done->has_value();
}

}  // namespace

asio::awaitable<Result<void>> transfer_session_payment(ServerHandle server, std::string from_mac, std::string to_mac) {
  using R = Result<void>;
  namespace text = veradazud_types::text;
  if (text::trim(from_mac).empty() || text::trim(to_mac).empty()) co_return R{in_error, std::string(TRANSFER_INVALID_ARGS)};
  if (same_station_mac(from_mac, to_mac)) co_return R{in_error, std::string(TRANSFER_SAME_PC)};
  std::optional<std::string> cashier_id;
  std::optional<ClientHandle> src, dst;
  {
    auto g = co_await server->lock();
    if (auto c = g->get_cashier()) cashier_id = c->id;
    src = g->get_client(from_mac);
    dst = g->get_client(to_mac);
  }
  if (!src) co_return R{in_error, std::string(TRANSFER_SOURCE_NOT_FOUND)};
  if (!dst) co_return R{in_error, std::string(TRANSFER_TARGET_NOT_FOUND)};
  std::string source_host, source_ip, target_host, source_session;
  bool source_idle = false;  // connected, with no session to transfer
  {
    auto r = co_await (*src)->lock();
    if (r->move_in_flight) co_return R{in_error, std::string(TRANSFER_IN_FLIGHT)};
    if (!r->connection) co_return R{in_error, std::string(TRANSFER_SOURCE_OFFLINE)};
    auto const st = r->status;
    bool const active = st == cs::ClientStatus::Online || st == cs::ClientStatus::Paused || st == cs::ClientStatus::Idle;
    if (active && !r->session) source_idle = true;
    else if (!active || !r->session)
      co_return R{in_error, std::string(TRANSFER_SOURCE_NOT_ACTIVE)};
    else if (member_session(*r))
      co_return R{in_error, std::string(TRANSFER_MEMBER_SESSION)};
    else if (r->session->payment_type == cs::PaymentType::PrePaid)
      co_return R{in_error, std::string(TRANSFER_PREPAID)};
    else if (auto const id = seat_session_id(r->session); !id)
      co_return R{in_error, std::string(TRANSFER_SOURCE_NOT_ACTIVE)};
    else {
      r->move_in_flight = true;
      source_host = r->hostname;
      source_ip = r->ip;
      source_session = *id;
    }
  }
  if (source_idle) {
    auto repeat = already_transferred(server, from_mac, to_mac);
    bool const repeated = co_await std::move(repeat);
    if (repeated) co_return R{};
    co_return R{in_error, std::string(TRANSFER_SOURCE_NOT_ACTIVE)};
  }
  std::optional<std::string> target_refused;
  {
    auto r = co_await (*dst)->lock();
    if (r->move_in_flight)
      target_refused = std::string(TRANSFER_IN_FLIGHT);
    else if (!r->connection || r->status != cs::ClientStatus::Online || !r->session)
      target_refused = std::string(TRANSFER_TARGET_NOT_ACTIVE);
    else if (member_session(*r))
      target_refused = std::string(TRANSFER_MEMBER_SESSION);
    else {
      r->move_in_flight = true;
      target_host = r->hostname;
    }
  }
  if (target_refused) {
    auto rel = clear_in_flight(src);
    co_await std::move(rel);
    co_return R{in_error, *target_refused};
  }

  // The source's charge as if it stopped now.
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  auto settings = co_await pricing_settings_now(server);
  std::int64_t amount = 0;
  if (app && app->db) {
    spr::ClientSnapshot snap;
    {
      auto r = co_await (*src)->lock();
      snap = pricing_snapshot_of(*r);
    }
    Result<spr::SessionStopOutcome> settled = [&] {
      auto conn = app->db->get_conn();
      return spr::settle_session_on_stop_at(*conn, snap, *settings, spr::StopRequest{},
                                            static_cast<std::int64_t>(current_epoch_seconds()));
    }();
    if (!settled) {
      auto rel = clear_both(src, dst);
      co_await std::move(rel);
      co_return R{in_error, settled.error()};
    }
    amount = std::max<std::int64_t>(0, settled->charged_amount);
  }
  if (!app || !app->db) {
    auto rel = clear_both(src, dst);
    co_await std::move(rel);
    co_return R{in_error, std::string(APP_STATE_NOT_INITIALIZED)};
  }
  double const vat_rate = settings->pricing.vat > 0 ? static_cast<double>(settings->pricing.vat) : 0.0;
  // Both stations must still be there as claimed.
  bool source_connected = false, target_online = false;
  {
    auto r = co_await (*src)->lock();
    source_connected = r->connection != nullptr;
  }
  {
    auto r = co_await (*dst)->lock();
    target_online = r->connection != nullptr && r->status == cs::ClientStatus::Online;
  }
  if (!source_connected || !target_online) {
    auto rel = clear_both(src, dst);
    co_await std::move(rel);
    co_return R{in_error, std::string(source_connected ? TRANSFER_TARGET_NOT_ACTIVE : TRANSFER_SOURCE_OFFLINE)};
  }

  pt::PaymentTransfer moved;
  moved.from_mac = from_mac;
  moved.to_mac = to_mac;
  moved.source_session_id = source_session;
  moved.amount_minor = amount;
  {
    std::vector<OrderLockGuard> locks;
    Result<std::vector<std::int64_t>> ids = [&] {
      auto conn = app->db->get_conn();
      return om::open_order_ids_for_mac(*conn, from_mac);
    }();
    if (!ids) {
      auto rel = clear_both(src, dst);
      co_await std::move(rel);
      co_return R{in_error, ids.error()};
    }
    for (auto id : *ids) {
      auto lock = acquire_order_settle_lock(id);
      locks.push_back(co_await std::move(lock));
    }
    Result<void> committed = [&]() -> Result<void> {
      auto conn = app->db->get_conn();
      auto tx = veradazud_db::Transaction::begin(*conn);
      if (!tx) return {in_error, tx.error().message};
      auto listed = om::open_order_ids_for_mac(*conn, from_mac);
      if (!listed) return {in_error, listed.error()};
      moved.moved_order_ids = *listed;
      if (auto r = om::retarget_open_orders_mac(*conn, from_mac, to_mac); !r) return {in_error, r.error()};
      if (amount >= 1) {
        gen::Order order;
        order.cashier_id = cashier_id;
        order.mac = to_mac;
        order.status = "open";
        order.note = std::string(TRANSFER_ORDER_NOTE) + ":" + from_mac;
        auto created = oq::create_order(*conn, order);
        if (!created) return {in_error, created.error()};
        if (!created->id) return {in_error, std::string(TRANSFER_ORDER_ID_MISSING)};
        moved.transfer_order_id = *created->id;
        gen::OrderItem line;
        line.order_id = *created->id;
        line.product_name = std::string(TRANSFER_LINE_NAME);
        line.qty = 1;
        line.unit_price = amount;
        line.line_total = amount;
        line.vat_rate = vat_rate;
        if (auto added = oq::add_order_item_in_tx(*conn, line); !added) return {in_error, added.error()};
      }
      // Pending until the source's stop has committed: a start-up after a
      // kill in between undoes the move, so the time is billed once.
      auto journaled = pt::journal_pending(*conn, moved);
      if (!journaled) return {in_error, journaled.error()};
      moved.id = *journaled;
      if (auto done = tx->commit(); !done) return {in_error, done.error().message};
      return {};
    }();
    if (!committed) {
      std::fprintf(stderr, "transfer_session_payment: amount transfer failed from=%s to=%s err=%s\n", from_mac.c_str(),
                   to_mac.c_str(), committed.error().c_str());
      auto rel = clear_both(src, dst);
      co_await std::move(rel);
      co_return R{in_error, std::string(TRANSFER_FAILED)};
    }
  }

  // The source closes with nothing to pay: its charge is on the target now.
  StopSessionRequest stop;
  stop.logout.charged_amount_override = 0;
  stop.logout.charged_override_note = std::string(TRANSFER_STOP_NOTE);
  stop.override_without_collection = true;
  auto stopping = stop_session(server, from_mac, std::move(stop));
  auto stopped = co_await std::move(stopping);
  {
    auto rel = clear_both(src, dst);
    co_await std::move(rel);
  }
  if (!stopped) {
    std::fprintf(stderr,
                 "transfer_session_payment: source close FAILED after transfer already committed from=%s to=%s "
                 "amount=%lld err=%s\n",
                 from_mac.c_str(), to_mac.c_str(), static_cast<long long>(amount), stopped.error().c_str());
    // The source keeps running and will bill its time at its own stop: the
    // bill goes back to it, or the operator is told that it is on both.
    Result<void> undone = [&] {
      auto conn = app->db->get_conn();
      return pt::undo_pending(*conn, moved);
    }();
    if (!undone) {
      std::string const line = "CRITICAL: transfer_session_payment: the transferred charge is billed on both stations "
                               "from=" + from_mac + " to=" + to_mac + " amount=" + std::to_string(amount) +
                               " transfer_order=" +
                               (moved.transfer_order_id ? std::to_string(*moved.transfer_order_id) : std::string("none")) +
                               " err=" + undone.error();
      std::fprintf(stderr, "%s\n", line.c_str());
      vzlog::error("veradazud_server::models::server", line);
    }
    co_return R{in_error, std::string(TRANSFER_SOURCE_CLOSE_FAILED)};
  }
  {
    // Not marked, the entry is found done at the next start (its source
    // has stopped); until then a repeat is refused as for any idle source.
    auto conn = app->db->get_conn();
    if (auto marked = pt::mark_done(*conn, moved.id); !marked)
      std::fprintf(stderr, "transfer_session_payment: journal entry not marked done id=%lld err=%s\n",
                   static_cast<long long>(moved.id), marked.error().c_str());
  }
  {
    auto logged = log_action(server, "session", "sessionPaymentTransferred", source_host + " to " + target_host,
                             source_ip, "amount=" + std::to_string(amount), std::nullopt, cashier_id);
    co_await std::move(logged);
  }
  auto tile_src = client_callback(server, from_mac);
  co_await std::move(tile_src);
  auto tile_dst = client_callback(server, to_mac);
  co_await std::move(tile_dst);
  co_return R{};
}

}  // namespace veradazud_server::models::server
