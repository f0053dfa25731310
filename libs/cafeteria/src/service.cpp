// The mirror writes of the relay, the money-scale guard, the bootstrap and
// the kitchen slips of relayed orders.

#include "veradazud_server/models/cafeteria/service.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"
#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_server/models/cafeteria/printer_jobs.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cafeteria::service {

namespace asio = boost::asio;
namespace q = veradazud_db::cafeteria::queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::json_codec::from_json;

namespace {

std::string trim_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Takes the transition lock first and reads the stored digits while holding it; read the other way
// round, the scale could change between the check and the write. The lock is only tried, so a
// running transition gives an error at once instead of a wait.
Result<MoneyScaleGuard> cafeteria_money_scale_guard(veradazud_db::DbConn& db) {
  auto held = veradazud_server::money::money_scale_transition_lock().try_read();
  if (!held) return {in_error, std::string(SCALE_TRANSITION_RUNNING)};
  // Declared outside the block so that the connection handle is gone before the checks run, and
  // before a caller takes its own.
  Result<std::optional<std::int64_t>, veradazud_db::DbError> stored{std::nullopt};
  {
    auto conn = db.get_conn();
    stored = veradazud_db::app_settings::get_i64_strict(*conn, "pricing.fraction_digits");
  }
  if (!stored) return {in_error, stored.error().message};
  // A missing setting is an error of its own; no default scale is assumed.
  if (!*stored) return {in_error, std::string(SCALE_NOT_AUTHORITATIVE)};
  if (**stored != CLOUD_FRACTION_DIGITS)
    return {in_error, "cafeteria relay money scale mismatch: cloud=" + std::to_string(CLOUD_FRACTION_DIGITS) +
                          " local=" + std::to_string(**stored)};
  // Hands the held lock to the caller, which must keep it alive until its money values are
  // written.
  return std::move(*held);
}

// The guard is declared before the connection, so it is destroyed after it: the upsert and the
// release of the connection both happen under the lock.
Result<void> persist_order(veradazud_db::DbConn& db, caf::CafeteriaOrder const& order) {
  auto guard = cafeteria_money_scale_guard(db);
  if (!guard) return {in_error, guard.error()};
  auto conn = db.get_conn();
  return q::upsert_order(*conn, order);
}

// Splits the nested menu into two flat lists, with products in the order of their categories, and
// replaces the stored menu in one call. An empty menu passes two empty lists on.
Result<void> apply_menu_snapshot(veradazud_db::DbConn& db, caf::CafeteriaMenu const& menu) {
  auto guard = cafeteria_money_scale_guard(db);
  if (!guard) return {in_error, guard.error()};
  std::vector<caf::CafeteriaCategory> categories;
  std::vector<caf::CafeteriaProduct> products;
  for (auto const& c : menu.categories) {
    categories.push_back(caf::flat_category(c));
    products.insert(products.end(), c.products.begin(), c.products.end());
  }
  auto conn = db.get_conn();
  return q::replace_full_menu(*conn, categories, products);
}

// Writes no amounts and so takes no money-scale guard. The query's success value is dropped, so
// the caller cannot tell from the result whether a row changed.
Result<void> apply_status_change(veradazud_db::DbConn& db, std::string const& order_id,
                                 caf::CafeteriaOrderStatus status) {
  auto conn = db.get_conn();
  auto r = q::update_order_status_local(*conn, order_id, status, true);
  if (!r) return {in_error, r.error()};
  return {};
}

// Success carries whether the query counted at least one row: 0 gives false, not an error.
Result<bool> apply_payment_paid(veradazud_db::DbConn& db, std::string const& order_id,
                                std::optional<caf::CafeteriaOrderStatus> status) {
  auto conn = db.get_conn();
  auto r = q::mark_order_paid_local(*conn, order_id, status);
  if (!r) return {in_error, r.error()};
  return *r > 0;
}

Result<nlohmann::json> fetch_bootstrap(std::string const& base_url, std::string const& token) {
  auto const url = trim_slashes(base_url) + std::string(cloud_relay::BOOTSTRAP_PATH);
  auto const answer = cloud_http::http_call("GET", url, token, std::nullopt, std::chrono::seconds(20));
  // No status means no HTTP answer was obtained, so the transport's error text is passed on.
  if (!answer.status) return {in_error, answer.error};
  if (*answer.status < 200 || *answer.status > 299)
    return {in_error, "bootstrap answered HTTP status " + std::to_string(*answer.status)};
  // Parsing with exceptions switched off yields a discarded value on bad input. An empty body, as
  // with a 204, therefore ends as "not JSON".
  auto doc = nlohmann::json::parse(answer.body, nullptr, false);
  if (doc.is_discarded()) return {in_error, std::string("bootstrap answer is not JSON")};
  // The tag names the value side explicitly, because nlohmann::json converts from so many types,
  // strings included.
  return Result<nlohmann::json>(boost::system::in_place_value, std::move(doc));
}

// The menu goes first, and a failure to store it returns before any table is touched. A document
// that is not an object counts as success and writes nothing.
Result<void> apply_bootstrap(veradazud_db::DbConn& db, nlohmann::json const& doc) {
  if (!doc.is_object()) return {};
  if (auto m = doc.find("menu"); m != doc.end()) {
    // A menu that does not read is skipped; one that reads must be stored.
    if (auto menu = from_json<caf::CafeteriaMenu>(*m)) {
      if (auto r = apply_menu_snapshot(db, *menu); !r) return r;
    }
  }
  auto t = doc.find("tables");
  if (t == doc.end() || !t->is_array()) return {};
  auto conn = db.get_conn();
  for (auto const& element : *t) {
    auto table = from_json<caf::CafeteriaTable>(element);
    if (!table) {
      // The id is taken from the raw element for the log only; it stays empty when it is absent or
      // not a string.
      std::string id;
      if (element.is_object())
        if (auto i = element.find("id"); i != element.end() && i->is_string()) id = i->get<std::string>();
      vzlog::warn("cafeteria::relay", "bootstrap table skipped: unreadable payload",
                  {{"error", table.error()}, {"table_id", id}});
      continue;
    }
    (void)q::upsert_table(*conn, *table);  // one table that cannot be stored does not stop the rest
  }
  return {};
}

// Takes its arguments by value, since a coroutine can outlive the caller's variables while it is
// suspended.
asio::awaitable<void> print_order_if_configured(std::shared_ptr<veradazud_db::DbConn> db, caf::CafeteriaOrder order,
                                                asio::any_io_executor blocking) {
  namespace pr = veradazud_server::models::cafeteria::printer;
  std::optional<veradazud_types::types::settings::PrinterConfig> printer;
  veradazud_types::types::settings::CafeteriaSettings cafe;
  {
    // Copies what is needed and drops the settings lock before the print is awaited, so a slow
    // printer does not block other users of the settings.
    auto guard = veradazud_types::types::settings::global_settings()->lock();
    printer = pr::resolve_printer(guard->printers.printers, guard->printers.assignments.cafeteria_kitchen);
    cafe = guard->cafeteria;
  }
  if (!cafe.enabled || !cafe.auto_print || !printer ||
      printer->kind == veradazud_types::types::settings::PrinterKind::Disabled)
    co_return;
  auto printed = co_await pr::print_order(std::move(*printer), order, blocking);
  if (!printed) {
    vzlog::warn("cafeteria::printer", "print failed", {{"error", printed.error()}});
    co_return;
  }
  // Taken only after a successful print: no connection is held during the print, and a failed
  // order stays unmarked.
  auto conn = db->get_conn();
  (void)q::mark_order_printed(*conn, order.id);  // a lost mark only means a later reprint
}

}  // namespace veradazud_server::models::cafeteria::service
