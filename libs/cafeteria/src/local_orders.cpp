// Status changes, wallet charges, bills and table cards of the mirrored
// table orders.

#include "veradazud_server/models/cafeteria/local_orders.hpp"

#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/models/cafeteria/cloud_proxy.hpp"
#include "veradazud_server/models/cafeteria/printer_jobs.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cafeteria::local_orders {

namespace asio = boost::asio;
namespace q = veradazud_db::cafeteria::queries;
namespace ms = veradazud_db::members::membership_service;
namespace pr = veradazud_server::models::cafeteria::printer;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::general::MembershipActionResult;

namespace {

constexpr std::string_view TARGET = "VeradAzud::cafeteria";

// The connection taken here is released on return, so set_order_status does not hold one while it
// waits for the cloud request.
Result<void> write_local(veradazud_db::DbConn& db, std::string const& id, caf::CafeteriaOrderStatus status) {
  auto conn = db.get_conn();
  auto r = q::update_order_status_local(*conn, id, status, false);
  if (!r) return {in_error, r.error()};
  return {};
}

}  // namespace

// Brings the mirrored row and the cloud to the same status, then marks the order as synced. The
// first failing step ends the call, so the mark is reached only when both sides have taken the
// change. An error does not always mean that nothing changed: which side already has the new
// status depends on the order chosen by cloud_first.
Result<void> set_order_status(veradazud_db::DbConn& db, std::string const& base, std::string const& token,
                              std::string const& order_id, caf::CafeteriaOrderStatus status) {
  auto const path = std::string(cloud_proxy::ADMIN_PREFIX) + "orders/" + order_id + "/status";
  auto const status_text = veradazud_types::json_codec::to_json<nlohmann::json>(status);
  nlohmann::json const body{{"status", status_text}};
  // Cancelled and Refunded must be accepted by the cloud before the mirror shows them. If the
  // PATCH for a Cancelled order fails, the call returns before write_local and the row keeps its
  // old status.
  bool const cloud_first =
      status == caf::CafeteriaOrderStatus::Cancelled || status == caf::CafeteriaOrderStatus::Refunded;
  if (cloud_first) {
    if (auto r = cloud_proxy::cloud_proxy_request(base, token, "PATCH", path, body); !r) return {in_error, r.error()};
    if (auto w = write_local(db, order_id, status); !w) return w;
  } else {
    // For the other statuses the mirror leads. When the request below fails, the new status stays
    // in the local row, the caller gets the error, and the order is not marked as synced.
    if (auto w = write_local(db, order_id, status); !w) return w;
    if (auto r = cloud_proxy::cloud_proxy_request(base, token, "PATCH", path, body); !r) return {in_error, r.error()};
  }
  auto conn = db.get_conn();
  // By now both sides hold the status, so a failed mark is logged and the call still succeeds.
  if (auto m = q::mark_order_synced(*conn, order_id); !m)
    vzlog::error(TARGET, "cafeteria: mark_order_synced failed, duplicate cloud sync may occur",
                 {{"order_id", order_id}, {"error", m.error()}});
  return {};
}

// Checks run in the order setting, order exists, not yet paid, and only then is money moved. Each
// failed check returns its own error text and leaves the wallet untouched.
Result<MembershipActionResult> charge_order_to_member_wallet(veradazud_db::DbConn& db, std::string const& order_id,
                                                             std::string const& member_id,
                                                             std::string const& cashier_id) {
  bool enabled = false;
  {
    // The inner block drops the settings lock before the database connection is taken, so this
    // function never holds both at once.
    auto g = veradazud_types::types::settings::global_settings()->lock();
    enabled = g->sessions.enable_member_cafeteria_wallet_pay;
  }
  if (!enabled) return {in_error, std::string(WALLET_PAY_DISABLED)};
  // One hold of the connection from the checks to the spend: two charges of
  // one order cannot both pass the check.
  auto conn = db.get_conn();
  // Two layers have to be tested: the outer result fails when the query fails, while an empty
  // optional inside a good result means there is no such order.
  auto totals = q::get_order_totals(*conn, order_id);
  if (!totals) return {in_error, totals.error()};
  if (!*totals) return {in_error, std::string(ORDER_NOT_FOUND)};
  auto const total = std::get<0>(**totals);
  // The lookup goes by order id, and the spend below is given the same id. Passing a different id
  // there would break the guard against paying twice.
  auto paid = q::wallet_consumption_exists_for_order(*conn, order_id);
  if (!paid) return {in_error, paid.error()};
  if (*paid) return {in_error, std::string(ALREADY_WALLET_PAID)};
  auto spent = ms::consume_wallet_spend_paid_only_full(*conn, member_id, total,
                                                       veradazud_types::types::general::MembershipDeviceScope::Both,
                                                       order_id, cashier_id, std::string("cafeteria_order"));
  if (!spent) return {in_error, spent.error()};
  vzlog::info(TARGET, "cafeteria_wallet_pay: order charged to member wallet successfully",
              {{"order_id", order_id}, {"member_id", member_id}, {"total_minor", total}});
  return spent;
}

// The arguments are taken by value because they live in the coroutine's own frame; references
// could dangle once it is suspended.
asio::awaitable<Result<void>> print_table_bill(std::string display_name, std::vector<caf::BillOrder> orders,
                                               std::optional<std::int64_t> tip_minor,
                                               std::optional<std::string> tip_label, asio::any_io_executor blocking) {
  auto printer = pr::assigned_printer(pr::PrinterRole::Bill);
  if (!printer) co_return Result<void>{in_error, printer.error()};
  pr::BillRequest bill;
  bill.title = std::move(display_name);
  bill.orders = std::move(orders);
  // A missing tip becomes 0, while the label is handed on as it came, even without an amount.
  bill.tip_minor = tip_minor.value_or(0);
  bill.tip_label = std::move(tip_label);
  bill.fraction_digits = 2;  // the ordering cloud's scale, whatever the pricing settings say
  co_return co_await pr::print_bill(std::move(*printer), std::move(bill), std::move(blocking));
}

// The card goes to the printer assigned to the Kitchen role, not the Bill one, and without such a
// printer nothing is composed.
asio::awaitable<Result<void>> print_table_card(std::string display_name, std::string code,
                                               std::optional<std::string> qr_url, asio::any_io_executor blocking) {
  auto printer = pr::assigned_printer(pr::PrinterRole::Kitchen);
  if (!printer) co_return Result<void>{in_error, printer.error()};
  auto const lang = pr::current_lang();
  // Composing reads the printer, so it has to come before the next statement, which moves the
  // printer away.
  auto sections = pr::compose_table_card(*printer, display_name, code, qr_url, lang);
  co_return co_await pr::dispatch_print(std::move(sections), std::move(*printer), std::move(blocking));
}

}  // namespace veradazud_server::models::cafeteria::local_orders
