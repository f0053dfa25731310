// Orders placed at a station: the product list and its photos, an order
// billed to the station's running session (priced from the catalogue,
// checked against the customer's balance, written with its lines in one
// transaction), the replay of a repeated order, the session's orders and
// open total, and the call for the cashier.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/server/requests/order_replay.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"
#include <veradazud_log_throttle/log_throttle.hpp>

namespace veradazud_server::models::server::requests {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
namespace oq = veradazud_db::orders::queries;
namespace pq = veradazud_db::products::queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using R = Result<ServerResponse>;
using Order = veradazud_types::types::general::Order;
using OrderItem = veradazud_types::types::general::OrderItem;

namespace {

constexpr std::size_t MAX_ITEMS = 100;
constexpr std::size_t NOTE_LIMIT = 500;
constexpr std::size_t CLIENT_ORDER_ID_LIMIT = 64;
constexpr double QTY_MIN = 0.01;
constexpr double QTY_MAX = 9999.0;

ServerResponse fail(std::string const& id, std::uint32_t code, std::string_view msg) {
  return ServerResponse::fail(id, code, msg);
}

template <class T>
R encoded(std::string const& id, T const& v, std::string_view prefix) {
  auto bytes = wire::encode_wire(v);
  if (!bytes) return R{in_error, std::string(prefix) + bytes.error()};
  return R{ok_payload(id, std::move(*bytes))};
}

asio::awaitable<std::shared_ptr<state::AppState>> app_of(ServerHandle h) {
  auto g = co_await h->lock();
  co_return g->app_state;
}

// The first `limit` characters of `s`.
std::string first_chars(std::string const& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

struct PricedItem {
  std::string name;
  std::int64_t unit_price = 0;
  double vat_rate = 0;
  double qty = 0;
  std::uint32_t product_id = 0;
};

struct Snapshot {
  std::optional<std::string> member_id;
  std::optional<std::string> ticket_id;
  std::string mac;
};

// The first refusal of the request's own checks, before anything is looked
// up: what a request that fails them gets, every time it is sent.
std::optional<ServerResponse> refusal_of(std::string const& id, cs::PlaceOrderRequest const& req) {
  if (req.items.empty()) return fail(id, 400, "empty_order");
  if (req.items.size() > MAX_ITEMS) return fail(id, 400, "too_many_items");
  for (auto const& it : req.items) {
    if (std::isnan(it.qty) || !(it.qty > 0)) return fail(id, 400, "invalid_quantity");
    if (it.unit_price < 0) return fail(id, 400, "invalid_price");
  }
  return std::nullopt;
}

veradazud_log_throttle::KeyedLogThrottle& REPLAY_FULL_LOG() {
  static veradazud_log_throttle::KeyedLogThrottle t(60000);
  return t;
}

// Creates the order and every line in one transaction: a failure of any part
// leaves nothing stored, so a customer told that the order failed is never
// billed for it at the end of the session.
Result<Order> store_order(veradazud_db::Connection& c, Order const& order, std::vector<PricedItem> const& items) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  auto created = oq::create_order(c, order);
  if (!created) return {in_error, created.error()};
  if (!created->id) return {in_error, "orderIdMissing"};
  auto const id = *created->id;
  for (auto const& it : items) {
    OrderItem line;
    line.order_id = id;
    line.product_id = it.product_id;
    line.product_name = it.name;
    line.unit_price = it.unit_price;
    line.qty = it.qty;
    line.vat_rate = it.vat_rate;
    auto added = oq::add_order_item_in_tx(c, line);
    if (!added) {
      std::fprintf(stderr, "PlaceOrder: failed to add item '%s' to order %lld: %s\n", it.name.c_str(),
                   static_cast<long long>(id), added.error().c_str());
      return {in_error, added.error()};
    }
  }
  auto stored = oq::get_order(c, id);
  if (!stored) return {in_error, stored.error()};
  if (!*stored) return {in_error, "orderNotFound"};
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return std::move(**stored);
}

}  // namespace

PlaceOrderReplay& place_order_replay() {
  // Never destroyed: order tasks may still hold it while the process exits.
  static PlaceOrderReplay& r = *new PlaceOrderReplay;
  return r;
}

Answer get_products(ServerHandle h, ClientServerData const& data, RequestContext const&) {
  auto app_task = app_of(h);
  auto app = co_await std::move(app_task);
  if (!app || !app->db) {
    std::fprintf(stderr, "GetProducts: app state not initialized\n");
    co_return R{fail(data.id, 500, ERR_APP_STATE_NOT_INITIALIZED)};
  }
  Result<std::vector<veradazud_types::types::general::Product>> list{in_error, std::string()};
  {
    auto conn = app->db->get_conn();
    list = pq::get_station_products(*conn);
  }
  if (!list) co_return R{fail(data.id, 500, list.error())};
  co_return encoded(data.id, *list, "encodeProductsFailed:");
}

Answer get_product_photos(ServerHandle h, ClientServerData const& data, RequestContext const&) {
  auto app_task = app_of(h);
  auto app = co_await std::move(app_task);
  if (!app || !app->db) {
    std::fprintf(stderr, "GetProductPhotos: app state not initialized\n");
    co_return R{fail(data.id, 500, ERR_APP_STATE_NOT_INITIALIZED)};
  }
  Result<std::vector<veradazud_types::types::general::ProductPhotoRef>> list{in_error, std::string()};
  {
    auto conn = app->db->get_conn();
    list = pq::get_product_photos(*conn);
  }
  if (!list) co_return R{fail(data.id, 500, list.error())};
  co_return encoded(data.id, *list, "encodeProductPhotosFailed:");
}

namespace {

Answer place_order_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx,
                           cs::PlaceOrderRequest const& req) {
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  auto const& id = data.id;
  if (auto refused = refusal_of(id, req)) co_return R{std::move(*refused)};

  Snapshot snap;
  snap.mac = ctx.mac;
  std::optional<ClientHandle> record;
  {
    auto g = co_await h->lock();
    record = g->get_client(ctx.mac);
  }
  if (record) {
    auto r = co_await (*record)->lock();
    if (r->member && r->member->id && !r->member->id->empty()) snap.member_id = r->member->id;
    snap.ticket_id = r->ticket_id;
    if (!r->mac_address.empty()) snap.mac = r->mac_address;
  }
  auto app_task = app_of(h);
  auto app = co_await std::move(app_task);
  if (!app || !app->db) {
    std::fprintf(stderr, "PlaceOrder: app state not initialized\n");
    co_return R{fail(id, 500, ERR_APP_STATE_NOT_INITIALIZED)};
  }

  std::vector<PricedItem> priced;
  std::int64_t quote = 0;
  {
    auto conn = app->db->get_conn();
    for (auto const& it : req.items) {
      auto sold_out = pq::is_product_sold_out(*conn, it.product_id);
      if (sold_out && *sold_out) co_return R{fail(id, 409, "productSoldOut")};
    }
    for (auto const& it : req.items) {
      auto p = pq::get_product_by_id(*conn, it.product_id);
      if (!p) continue;
      PricedItem pi;
      pi.name = p->name;
      pi.unit_price = p->sale_price;
      pi.vat_rate = p->vat_rate();
      pi.qty = std::clamp(it.qty, QTY_MIN, QTY_MAX);
      pi.product_id = it.product_id;
      priced.push_back(std::move(pi));
    }
    if (priced.empty()) co_return R{fail(id, 404, "productNotFound")};
    std::vector<oq::CartLine> cart;
    for (auto const& pi : priced) cart.push_back(oq::CartLine{pi.product_id, pi.unit_price, pi.qty});
    auto q = oq::quote_member_cart_total(
        *conn, snap.member_id ? std::optional<std::string_view>(*snap.member_id) : std::nullopt, cart);
    if (!q) {
      vzlog::error("PlaceOrder", "PlaceOrder: cart pricing quote failed for member=" +
                                     snap.member_id.value_or("none") + ": " + q.error());
      co_return R{fail(id, 500, "pricingUnavailable")};
    }
    quote = *q;
  }

  Order stored;
  {
    auto gate_task = order_balance_gate().lock();
    auto gate = co_await std::move(gate_task);
    auto check = check_order_balance(h, snap.member_id, ctx.mac, quote, false);
    auto verdict = co_await std::move(check);
    if (!verdict) co_return R{fail(id, 402, verdict.error())};
    Order order;
    order.status = "open";
    order.member_id = snap.member_id;
    order.ticket_id = snap.ticket_id;
    order.mac = snap.mac;
    if (req.note) order.note = first_chars(*req.note, NOTE_LIMIT);
    auto conn = app->db->get_conn();
    auto written = store_order(*conn, order, priced);
    if (!written) co_return R{fail(id, 500, written.error())};
    stored = std::move(*written);
  }

  auto const order_id = *stored.id;
  std::vector<std::pair<std::string, double>> summary;
  for (auto const& pi : priced) summary.emplace_back(pi.name, pi.qty);
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex,
                 log_action(h, "orders", "customerOrderPlaced", ctx.mac, std::nullopt,
                            "order_id=" + std::to_string(order_id) + " items=" + live_log::items_summary(summary) +
                                " total_minor=" + std::to_string(stored.total_amount),
                            snap.member_id, std::nullopt),
                 asio::detached);
  {
    UIData ev{ctx.display_name, UICommand::NewOrderPlaced, std::nullopt, ctx.mac,
              std::to_string(order_id) + ":" + std::to_string(priced.size()) + ":" +
                  std::to_string(stored.total_amount)};
    auto cb = server_callback(h, std::move(ev));
    co_await std::move(cb);
  }
  spawn_open_orders_push(ex, h, ctx.mac);
  co_return encoded(id, stored, "encodeOrderFailed:");
}

}  // namespace

Answer place_order(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& req = data.cmd.get_if<cmd::PlaceOrder>()->value;
  auto run = place_order_request(h, data, ctx, req);
  co_return co_await std::move(run);
}

Answer place_order_v2(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& req = data.cmd.get_if<cmd::PlaceOrderV2>()->value;
  auto const key = std::string(veradazud_types::text::trim(req.client_order_id));
  if (key.empty() || key.size() > CLIENT_ORDER_ID_LIMIT) co_return R{fail(data.id, 400, "invalidClientOrderId")};
  // A request refused by its own checks is refused again whenever it comes:
  // it needs no remembered answer, and fresh ids of empty orders take none.
  if (auto refused = refusal_of(data.id, req.order)) co_return R{std::move(*refused)};
  auto slot = place_order_replay().slot(ctx.mac, key);
  if (slot.evicted) {
    if (auto held = REPLAY_FULL_LOG().allow(ctx.mac)) {
      vzlog::warn("orders", "[orders] order replay full; the oldest order id is forgotten",
                  {{"mac", ctx.mac}, {"held_back", *held}});
    }
  }
  auto cell = std::move(slot.cell);
  // Held while the first request runs: the same order sent again meanwhile
  // waits for its answer instead of storing a second order.
  auto guard_task = cell->answer.lock();
  auto guard = co_await std::move(guard_task);
  if (!*guard) {
    auto run = place_order_request(h, data, ctx, req.order);
    auto first = co_await std::move(run);
    if (!first) co_return first;
    *guard = std::move(*first);
  }
  ServerResponse out = **guard;
  out.id = data.id;
  co_return R{std::move(out)};
}

Answer get_session_orders(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  std::vector<cs::ClientSessionOrder> out;
  std::optional<ClientHandle> record;
  {
    auto g = co_await h->lock();
    record = g->get_client(ctx.mac);
  }
  auto app_task = app_of(h);
  auto app = co_await std::move(app_task);
  if (record && app && app->db) {
    auto conn = app->db->get_conn();
    auto orders = oq::list_open_orders_for_mac(*conn, ctx.mac);
    if (!orders) {
      vzlog::warn("orders", "[orders] session orders read for " + ctx.mac + " failed: " + orders.error());
    } else {
      for (auto const& o : *orders) {
        if (!o.id) continue;
        cs::ClientSessionOrder so;
        so.id = *o.id;
        so.created_at = o.created_at.value_or(0);
        so.delivered = o.delivered_at.has_value();
        so.total_amount = o.total_amount;
        auto lines = oq::get_order_items(*conn, *o.id);
        if (lines) {
          for (auto const& l : *lines)
            so.items.push_back(cs::ClientSessionOrderItem{l.product_name, l.qty, l.unit_price, l.line_total});
        }
        out.push_back(std::move(so));
      }
    }
  }
  co_return encoded(data.id, out, "encodeSessionOrdersFailed:");
}

Answer get_open_orders_total(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto total_task = customer_open_orders_total(h, ctx.mac);
  std::int64_t const total = co_await std::move(total_task);
  co_return encoded(data.id, total, "encodeOpenOrdersTotalFailed:");
}

Answer call_cashier(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& req = data.cmd.get_if<cmd::CallCashier>()->value;
  std::string text = req.message.value_or("");
  {
    auto log = log_action(h, "client", "callCashier", ctx.display_name, std::nullopt, text, std::nullopt,
                          std::nullopt);
    co_await std::move(log);
  }
  UIData ev{ctx.display_name, UICommand::Ping, ui_ping_data(data), ctx.mac, "callCashier:" + text};
  auto cb = server_callback(h, std::move(ev));
  co_await std::move(cb);
  co_return R{ok_payload(data.id, {})};
}

}  // namespace veradazud_server::models::server::requests
