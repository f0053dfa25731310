// UI commands "stop_session" and "get_session_stop_preview": a cashier stops
// a billed session on a station and the stop books its settlement; the
// window asks beforehand what the stop would bill.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "commands/sessions/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/models/session_road/session_stop.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/session_stop_preview.hpp"

namespace VeradAzud::commands {

namespace {

using veradazud_types::money::saturating_add;

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace road = veradazud_server::models::session_road;
using namespace dispatch;
using road::ChargeToTabArgs;
using veradazud_types::in_error;

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

asio::awaitable<Result<Json>> stop_session(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                           cs::LogoutData logout_data, std::optional<gen::TransactionDraft> tx,
                                           std::optional<gen::TransactionDraft> orders_tx,
                                           std::optional<ChargeToTabArgs> charge_to_tab,
                                           std::optional<sp::OverpayResolution> overpay_resolution,
                                           std::optional<std::int64_t> orders_covered_minor,
                                           std::optional<std::int64_t> overpay_surplus_minor,
                                           std::optional<std::int64_t> method_discount_bps_override,
                                           std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  road::SessionStopRequest request;
  request.mac = std::move(mac);
  request.logout = std::move(logout_data);
  request.tx = std::move(tx);
  request.orders_tx = std::move(orders_tx);
  request.charge_to_tab = std::move(charge_to_tab);
  request.overpay_resolution = overpay_resolution;
  request.orders_covered_minor = orders_covered_minor;
  request.overpay_surplus_minor = overpay_surplus_minor;
  request.method_discount_bps_override = method_discount_bps_override;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt.value_or(false);
  // The stop asks the cashier's access and grants through the gate, at its
  // own steps.
  auto gate = session_control_gate(state);
  auto stop = road::stop_session(state, std::move(request), gate);
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return fail(stopped.error());
  co_return ok(Json{{"fiscal_receipt_printing", *stopped}});
}

asio::awaitable<Result<Json>> get_session_stop_preview(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, 0x1);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // An empty logout: the engine prices the session as it stands, whatever
  // the station's payment type.
  auto settling = road::settle_session_on_stop(state, mac, sp::StopRequest{});
  auto settled = co_await std::move(settling);
  if (!settled) co_return fail(settled.error());
  gen::SessionStopPreview p;
  p.bill_minor = saturating_add(settled->partial_paid_minor, settled->charged_amount);
  p.partial_paid_minor = saturating_add(settled->partial_paid_minor, settled->overpaid_minor);
  p.overpaid_minor = settled->overpaid_minor;
  p.method_discount_applies = settled->method_discount_applies;
  co_return ok(dispatch::to_json(p));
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
      async_row<get_session_stop_preview>("get_session_stop_preview", STATE, arg<std::string>("mac")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
