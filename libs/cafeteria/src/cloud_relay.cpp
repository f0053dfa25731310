// The relay record, its status reports and address rule, and the handling
// of the cloud's event frames.

#include "veradazud_server/models/cafeteria/cloud_relay.hpp"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cafeteria/service.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::cafeteria::cloud_relay {

namespace asio = boost::asio;
namespace caf = veradazud_types::types::cafeteria;
namespace q = veradazud_db::cafeteria::queries;
namespace vzlog = veradazud_types::log;
using nlohmann::json;
using veradazud_types::in_error;
using veradazud_types::json_codec::from_json;
using veradazud_types::json_codec::to_json;

namespace {

constexpr std::string_view TARGET = "cafeteria::relay";

// Shared by the relays of the process: the latest report replaces the one before, whichever relay
// made it. The mutex guards the value against readers on other threads.
struct LastState {
  std::mutex mu;
  json value = json{{"state", "idle"}};
};

LastState& last_state() {
  static auto* s = new LastState();  // leaked: relays may report while statics are destroyed
  return *s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // Lowers the text but not the prefix, so callers must pass the prefix in lower case.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A payload member of JSON type string, or none.
std::optional<std::string> text_of(json const& payload, char const* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void emit(RelayApp const& app, std::string_view name, json const& payload) {
  // An application without an emitter is allowed, and a failed emit is dropped here, because the
  // stored data does not depend on the window having heard of it.
  if (app.emit) (void)app.emit(name, payload);
}

json order_json(caf::CafeteriaOrder const& o) { return to_json<json>(o); }

// Looks an announced order up, stores, announces and prints it.
asio::awaitable<void> lookup_order(std::string base_url, std::string token, std::shared_ptr<RelayApp> app,
                                   std::string order_id) {
  // The parameters are values, not references, because this coroutine runs detached and can
  // outlive the frame handler that started it.
  std::optional<caf::CafeteriaOrder> found;
  std::string last_error;
  // Another try follows each kind of failure, an HTTP error status included. With three failures
  // the pauses add 150 + 300 = 450 ms to the time of the lookups.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The job owns copies of its strings, as it runs on a thread of the blocking pool.
    auto job = [base_url, token, order_id] { return fetch_order_static(base_url, token, order_id); };
    auto got = co_await sync::run_blocking(app->blocking, std::move(job));
    if (got) {
      found = std::move(*got);
      break;
    }
    last_error = got.error();
    // No pause after the third try, since no further lookup follows.
    if (attempt < 2) {
      asio::steady_timer pause(co_await asio::this_coro::executor, LOOKUP_PAUSES[attempt]);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
  if (!found) {
    vzlog::warn(TARGET, "order_placed event ignored — cloud lookup failed after retries",
                {{"order_id", order_id}, {"error", last_error.empty() ? std::string("unknown") : last_error}});
    co_return;
  }
  // Storing comes first: when it is refused, neither the event nor the kitchen slip follows, so
  // the window is not told of an order the mirror lacks.
  if (auto r = service::persist_order(*app->db, *found); !r) {
    vzlog::warn(TARGET, "persist_order failed", {{"error", r.error()}});
    co_return;
  }
  // Must stay ahead of the print call, which moves the order away.
  emit(*app, "cafeteria_order_placed", order_json(*found));
  co_await service::print_order_if_configured(app->db, std::move(*found), app->blocking);
}

void print_detached(asio::any_io_executor ex, std::shared_ptr<RelayApp> const& app, caf::CafeteriaOrder order) {
  // Printing is not awaited, so a slow printer does not hold up the next frame. The database
  // pointer is copied into the print coroutine, which keeps the database alive until the slip is
  // done.
  asio::co_spawn(ex, service::print_order_if_configured(app->db, std::move(order), app->blocking), asio::detached);
}

}  // namespace

Result<std::string> CafeteriaRelay::ws_url() const {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string out;
  if (starts_with_nocase(base, "https://")) {
    out = "wss://" + base.substr(8);
  } else if (starts_with_nocase(base, "http://")) {
    auto const rest = std::string_view(base).substr(7);
    auto const end = rest.find_first_of("/?:#");
    auto const host = lower(rest.substr(0, end));
    if (host != "localhost" && host != "127.0.0.1") return {in_error, std::string(BAD_BASE_URL)};
    out = "ws://" + base.substr(7);
  } else {
    return {in_error, std::string(BAD_BASE_URL)};
  }
  return Result<std::string>(boost::system::in_place_value, out + std::string(WS_PATH));
}

void CafeteriaRelay::emit_status(std::string_view state, std::optional<std::string> error,
                                 std::optional<std::uint64_t> reconnect_in_secs) const {
  json payload{{"state", state}};
  // A missing error or wait leaves its key out instead of sending null.
  if (error) payload["error"] = *error;
  if (reconnect_in_secs) payload["reconnect_in_secs"] = *reconnect_in_secs;
  {
    // The lock ends with this block, before the event goes out. An emitter that calls
    // current_relay_state on the same thread would otherwise deadlock on the mutex.
    auto& s = last_state();
    std::lock_guard lk(s.mu);
    s.value = payload;
  }
  // Without an application the report is still stored for current_relay_state.
  if (app) emit(*app, STATUS_EVENT, payload);
}

json current_relay_state() {
  auto& s = last_state();
  std::lock_guard lk(s.mu);
  // The return value is copied while the lock is held, so the caller's JSON cannot change under a
  // later report.
  return s.value;
}

bool is_keepalive_frame(std::string_view text) {
  // Text that is not a JSON object counts as no keepalive, without an exception.
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("type");
  return it != j.end() && it->is_string() && (*it == "ping" || *it == "pong");
}

std::string percent_encode_path(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char is undefined for isalnum and would give a wrong
  // index into HEX. "a/b" becomes "a%2Fb", as 0x2F splits into 2 and 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

Result<caf::CafeteriaOrder> fetch_order_static(std::string const& base_url, std::string const& token,
                                               std::string const& order_id) {
  // The id is encoded so that a slash or question mark in it cannot change the route.
  auto const url = base_url + std::string(ORDER_PATH) + percent_encode_path(order_id);
  auto const answer = cloud_http::http_call("GET", url, token, std::nullopt, std::chrono::seconds(20));
  // No status means that no HTTP answer arrived, so the error is the transport's own text.
  if (!answer.status) return {in_error, answer.error};
  if (*answer.status < 200 || *answer.status > 299)
    return {in_error, "order lookup answered HTTP status " + std::to_string(*answer.status)};
  auto doc = json::parse(answer.body, nullptr, false);
  if (doc.is_discarded()) return {in_error, std::string("order lookup answer is not JSON")};
  // The order sits under the key "order"; an object without it is an error, not an order with
  // empty fields.
  if (!doc.is_object() || !doc.contains("order")) return {in_error, std::string("order key missing")};
  return from_json<caf::CafeteriaOrder>(doc["order"]);
}

asio::awaitable<Result<void>> CafeteriaRelay::sync_bootstrap() const {
  // Copies the address and the token into the job, which therefore does not refer to the relay
  // while it runs on the pool.
  auto job = [base = base_url, token = token] { return service::fetch_bootstrap(base, token); };
  auto doc = co_await sync::run_blocking(app->blocking, std::move(job));
  // A failed fetch ends here with the mirror untouched, so the menu and tables of the last
  // successful pull stay in use.
  if (!doc) co_return Result<void>{in_error, doc.error()};
  co_return service::apply_bootstrap(*app->db, *doc);
}

// Stores first and tells the window afterwards. An error returns for text that is not JSON and for
// a failed status or payment write; failures in the other branches are logged or passed over, and
// the frame counts as handled.
asio::awaitable<Result<void>> CafeteriaRelay::handle_frame(std::string text) const {
  auto frame = json::parse(text, nullptr, false);
  if (frame.is_discarded()) co_return Result<void>{in_error, std::string("frame is not JSON")};
  // A frame without a textual type keeps the empty string and ends in the last branch as an
  // ignored event; a missing payload stays null, which text_of and contains accept.
  std::string type;
  json payload;
  if (frame.is_object()) {
    if (auto t = frame.find("type"); t != frame.end() && t->is_string()) type = t->get<std::string>();
    if (auto p = frame.find("payload"); p != frame.end()) payload = *p;
  }
  // Logs the type and the size but not the content; the size is that of the whole frame text.
  vzlog::debug(TARGET, "frame received from cloud", {{"event", type}, {"payload_size", text.size()}});
  auto const ex = co_await asio::this_coro::executor;

  if (type == "order_placed") {
    auto const order_id = text_of(payload, "order_id").value_or("");
    // Stays true when the embedded order is absent or unreadable; a readable one is used directly
    // and saves the lookup.
    bool fetch = true;
    if (!payload.is_object() || !payload.contains("order")) {
      vzlog::debug(TARGET, "order_placed payload has no embedded order, will fetch");
    } else if (auto order = from_json<caf::CafeteriaOrder>(payload["order"]); !order) {
      vzlog::warn(TARGET, "embedded order failed to deserialize, falling back to fetch", {{"error", order.error()}});
    } else {
      fetch = false;
      // A refused write ends the frame without an event, a slip or a lookup: fetching the same
      // order again would not remove the cause.
      if (auto r = service::persist_order(*app->db, *order); !r) {
        vzlog::warn(TARGET, "persist_order failed", {{"error", r.error()}});
        co_return Result<void>{};
      }
      vzlog::debug(TARGET, "order_placed received via embed", {{"order_id", order->id}, {"items", order->items.size()}});
      // A failed emit is logged and printing goes on, so the kitchen slip does not depend on the
      // window.
      if (app->emit)
        if (auto e = app->emit("cafeteria_order_placed", order_json(*order)); !e)
          vzlog::warn(TARGET, "emit failed", {{"error", e.error()}});
      print_detached(ex, app, std::move(*order));
    }
    // Detached, because three lookups with their pauses would hold back the frames that follow.
    // Without an id there is nothing to look up and the announcement is dropped.
    if (fetch && !order_id.empty())
      asio::co_spawn(ex, lookup_order(base_url, token, app, order_id), asio::detached);
  } else if (type == "order_status_changed") {
    auto const order_id = text_of(payload, "order_id").value_or("");
    auto const status_text = text_of(payload, "status");
    if (!status_text) co_return Result<void>{};
    // The text is wrapped in a JSON value so that the codec decides which statuses exist.
    auto status = from_json<caf::CafeteriaOrderStatus>(json(*status_text));
    if (!status) {
      vzlog::warn(TARGET, "unrecognised status in order_status_changed — dropped",
                  {{"status", *status_text}, {"error", status.error()}});
      co_return Result<void>{};
    }
    // The event goes out after the write succeeds, so a window that reloads on it finds the new
    // status.
    if (auto r = service::apply_status_change(*app->db, order_id, *status); !r) co_return r;
    emit(*app, "cafeteria_order_status_changed", json{{"order_id", order_id}, {"status", *status_text}});
  } else if (type == "order_payment_changed") {
    auto const order_id = text_of(payload, "order_id").value_or("");
    // A missing payment status differs from "paid" too, so one comparison covers both cases.
    if (text_of(payload, "payment_status") != std::optional<std::string>("paid") || order_id.empty())
      co_return Result<void>{};
    std::optional<caf::CafeteriaOrderStatus> status;
    // An unknown status does not drop a payment, unlike in the status branch: it is stored as none
    // and sent to the window as null.
    json status_out = nullptr;
    if (auto s = text_of(payload, "status")) {
      if (auto parsed = from_json<caf::CafeteriaOrderStatus>(json(*s))) {
        status = *parsed;
        status_out = *s;
      }
    }
    auto changed = service::apply_payment_paid(*app->db, order_id, status);
    if (!changed) co_return Result<void>{in_error, changed.error()};
    // When no local order changed, the window gets no event.
    if (!*changed) co_return Result<void>{};
    emit(*app, "cafeteria_order_payment_changed",
         json{{"order_id", order_id}, {"payment_status", "paid"}, {"status", status_out}});
  } else if (type == "menu_changed") {
    auto r = co_await sync_bootstrap();
    // The event below goes out even after a failed pull; the window then reads the menu the mirror
    // still has.
    if (!r) vzlog::debug(TARGET, "menu resync failed", {{"error", r.error()}});
    emit(*app, "cafeteria_menu_changed", nullptr);
  } else if (type == "table_opened" || type == "table_closed" || type == "table_settled" ||
             type == "tables_changed" || type == "table_in_service" || type == "table_qr_rotated" ||
             type == "table_out_of_order") {
    emit(*app, "cafeteria_tables_changed", payload);
  } else if (type == "table_code_rotated") {
    // The narrower event needs a textual table id; the general refresh follows with or without it.
    if (auto id = text_of(payload, "table_id")) emit(*app, "cafeteria_table_code_rotated", json{{"table_id", *id}});
    emit(*app, "cafeteria_tables_changed", payload);
  } else if (type == "floors_changed") {
    emit(*app, "cafeteria_floors_changed", payload);
  } else if (type == "waiter_called") {
    // The question mark stands in the log for a missing table code; the window gets the payload as
    // it came.
    vzlog::info(TARGET, "cashier called from table", {{"table", text_of(payload, "table_code").value_or("?")}});
    emit(*app, "cafeteria_waiter_called", payload);
  } else if (type == "print_receipt") {
    auto const order_id = text_of(payload, "order_id");
    if (!order_id) co_return Result<void>{};
    Result<std::optional<caf::CafeteriaOrder>> found{std::nullopt};
    {
      // The connection lives in this block alone, so it is not held while the slip is started.
      auto conn = app->db->get_conn();
      found = q::get_order(*conn, *order_id);
    }
    // Two tests: the query succeeded, and it found an order. When either fails nothing is printed
    // here, but the window still gets the event with the id.
    if (found && *found) print_detached(ex, app, std::move(**found));
    emit(*app, "cafeteria_print_receipt", json{{"order_id", *order_id}});
  } else {
    // Unknown types count as handled, so a new kind of event from the cloud is no error for the
    // relay.
    vzlog::debug(TARGET, "ignored event", {{"event", type}});
  }
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::cafeteria::cloud_relay
