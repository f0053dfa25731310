// UI commands "stop_session" and "get_session_stop_preview": a cashier stops
// a billed session on a station and the stop books its settlement; the
// window asks beforehand what the stop would bill.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <limits>
#include <utility>

#include "commands/cashier_access.hpp"
#include "commands/commands.hpp"
#include "commands/payment_authorisations.hpp"
#include "commands/session_stop_impl.hpp"
#include "commands/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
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
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
using namespace dispatch;
using veradazud_types::in_error;

constexpr char TARGET_CLIENT[] = "client";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// An amount from the window lies in 0 ..= 10,000,000,000; read unsigned, a
// negative one is out of range too.
bool amount_out_of_range(std::optional<std::int64_t> v) {
  return v && static_cast<std::uint64_t>(*v) > static_cast<std::uint64_t>(srv::MAX_REQUEST_AMOUNT);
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
  // The money scale stays put while the stop runs.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  // Request checks, before anything else.
  if (has_bill_discount(tx) || has_bill_discount(orders_tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  if (orders_tx && orders_tx->transaction_type != "orders") co_return fail(std::string(srv::TRANSACTION_REQUIRED));

  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());

  auto short_check = authorize_short_collection(logout_data.charged_amount_override, *state, TARGET_CLIENT, mac);
  auto short_ok = co_await std::move(short_check);
  if (!short_ok) co_return fail(short_ok.error());

  if (amount_out_of_range(orders_covered_minor) || amount_out_of_range(overpay_surplus_minor)) {
    co_return fail(std::string(srv::INVALID_AMOUNT));
  }

  // The stop's payment method: the session draft's, else the orders draft's,
  // else the logout's.
  std::optional<std::string> method = logout_data.payment_method;
  if (tx) method = tx->payment_method;
  else if (orders_tx) method = orders_tx->payment_method;
  bool const discount_can_apply = !charge_to_tab && !logout_data.just_logout &&
                                  !logout_data.charged_amount_override && (tx || orders_tx) &&
                                  method_discount_can_apply(method, false);
  auto discount_check = authorize_method_discount_override_if(method_discount_bps_override, *state, TARGET_CLIENT,
                                                              mac, method, discount_can_apply);
  auto authorised = co_await std::move(discount_check);
  if (!authorised) co_return fail(authorised.error());

  auto stop = stop_session_impl(std::move(logout_data), orders_covered_minor, overpay_surplus_minor,
                                overpay_resolution, *authorised, cash_tendered, std::move(tx), std::move(orders_tx),
                                std::move(charge_to_tab), std::nullopt, mac, access->cashier.id, state,
                                print_receipt.value_or(false));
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
  auto settling = settle_session_on_stop(state, mac, sp::StopRequest{});
  auto settled = co_await std::move(settling);
  if (!settled) co_return fail(settled.error());
  gen::SessionStopPreview p;
  p.bill_minor = saturating_add(settled->partial_paid_minor, settled->charged_amount);
  p.partial_paid_minor = saturating_add(settled->partial_paid_minor, settled->overpaid_minor);
  p.overpaid_minor = settled->overpaid_minor;
  p.method_discount_applies = settled->method_discount_applies;
  co_return ok(veradazud_types::json_codec::to_json(p));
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
