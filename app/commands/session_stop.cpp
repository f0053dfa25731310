// UI command "stop_session": a cashier stops a billed session on a station
// and the stop books its settlement.
//
// What this server cannot do yet is refused with its own code instead of
// being half done: payment-method discount overrides, card and other outside
// payments, guest tabs and the station's open orders at the stop.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "commands/cashier_access.hpp"
#include "commands/commands.hpp"
#include "commands/session_support.hpp"
#include "commands/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
using namespace dispatch;
using veradazud_types::in_error;

// Not available in this server yet.
constexpr char CHARGE_TO_TAB_UNSUPPORTED[] = "chargeToTabUnsupported";
constexpr char ORDERS_SETTLEMENT_UNSUPPORTED[] = "ordersSettlementUnsupported";

// The guest tab a stop's charge would go on: an existing one or a new one.
struct ChargeToTabArgs {
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> new_tab_name;
};
constexpr std::string_view record_name(ChargeToTabArgs const*) { return "ChargeToTabArgs"; }
constexpr auto fields(ChargeToTabArgs const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("tab_id", &ChargeToTabArgs::tab_id, DEFAULT_IF_MISSING),
                    field("new_tab_name", &ChargeToTabArgs::new_tab_name, DEFAULT_IF_MISSING)};
}

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// The stop's own checks, before the station is touched.
Result<void> check_stop_amount(std::optional<std::int64_t> v) {
  if (v && *v > srv::MAX_REQUEST_AMOUNT) return {in_error, std::string(srv::INVALID_AMOUNT)};
  return {};
}

asio::awaitable<Result<Json>> stop_session(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                           cs::LogoutData logout_data, std::optional<gen::TransactionDraft> tx,
                                           std::optional<gen::TransactionDraft> orders_tx,
                                           std::optional<ChargeToTabArgs> charge_to_tab,
                                           std::optional<sp::OverpayResolution> overpay_resolution,
                                           std::optional<std::int64_t> orders_covered_minor,
                                           std::optional<std::int64_t> overpay_surplus_minor,
                                           std::optional<std::int64_t> method_discount_bps_override,
                                           std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  // Without a fiscal provider the settled row needs no receipt document, so
  // the cash tendered and the print flag change nothing here.
  (void)cash_tendered;
  (void)print_receipt;

  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  if (has_bill_discount(tx) || has_bill_discount(orders_tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  if (orders_tx && orders_tx->transaction_type != "orders") co_return fail(std::string(srv::TRANSACTION_REQUIRED));
  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (auto r = check_stop_amount(orders_covered_minor); !r) co_return fail(r.error());
  if (auto r = check_stop_amount(overpay_surplus_minor); !r) co_return fail(r.error());
  if (method_discount_bps_override) co_return fail(METHOD_DISCOUNT_OVERRIDE_UNSUPPORTED);
  if (charge_to_tab) co_return fail(CHARGE_TO_TAB_UNSUPPORTED);
  if (orders_tx) co_return fail(ORDERS_SETTLEMENT_UNSUPPORTED);

  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  if (tx && !sp::is_internal_payment_method(tx->payment_method) &&
      !is_cash_payment_method(tx->payment_method, settings.payment_methods))
    co_return fail(NON_CASH_PAYMENT_UNSUPPORTED);

  srv::StopSessionRequest request;
  request.logout = std::move(logout_data);
  if (tx) {
    // The stop prices the row again from its settlement; the draft gives its
    // type, method, currency and note.
    request.session_tx = session_row(settings, *tx, mac, tx->charged_amount, access->cashier.id,
                                     station_label(*state->db, mac), std::nullopt);
  }
  request.overpay.orders_covered_minor = orders_covered_minor;
  request.overpay.surplus_minor = overpay_surplus_minor;
  request.overpay.resolution = overpay_resolution;

  // The stop runs in its own coroutine frame, allocated once on the heap.
  auto stop = srv::stop_session(state->server, mac, std::move(request));
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return fail(stopped.error());
  co_return ok(Json{{"fiscal_receipt_printing", false}});
}

}  // namespace

std::span<CommandRow const> session_stop_commands() {
  static CommandRow const ROWS[] = {
      async_row<stop_session>("stop_session", STATE, arg<std::string>("mac"), arg<cs::LogoutData>("logoutData"),
                              opt<gen::TransactionDraft>("tx"), opt<gen::TransactionDraft>("ordersTx"),
                              opt<ChargeToTabArgs>("chargeToTab"), opt<sp::OverpayResolution>("overpayResolution"),
                              opt<std::int64_t>("ordersCoveredMinor"), opt<std::int64_t>("overpaySurplusMinor"),
                              opt<std::int64_t>("methodDiscountBpsOverride"), opt<std::int64_t>("cashTendered"),
                              opt<bool>("printReceipt")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
