// UI commands of a console's billed session and its money:
// "start_console_session", "collect_console_partial_payment", "get_console_partial_paid_total",
// "stop_console_session", "add_time_console_session" and
// "cancel_console_session". Each decodes its
// arguments, names the cashier checks through the gate and calls the
// server library's step (veradazud_server/models/console_commands/).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/consoles/tables.hpp"
#include "commands/sessions/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace cm = veradazud_server::models::console_commands;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::types::guest_tabs::ChargeToTabArgs;

constexpr std::uint64_t CONSOLE_READ = 0x1;
constexpr std::uint64_t CONSOLE_CHANGE = 0x8;
constexpr std::uint64_t PAYMENT_COLLECT = 0x2;
constexpr std::uint64_t AUTH_SESSION_CANCEL = 0x100000;
constexpr char TARGET_CONSOLE[] = "console";

asio::awaitable<Result<Json>> start_console_session(
    Ctx&, std::shared_ptr<AppState> state, std::string name, std::uint32_t minutes, std::optional<std::uint32_t> total_seconds,
    bool prepaid, std::int64_t cost, std::optional<gen::TransactionDraft> tx, std::optional<std::string> member_id,
    std::optional<std::string> table_label, std::optional<std::string> prepaid_input_mode,
    std::optional<std::int64_t> entered_amount_minor, std::optional<EquipmentCounts> equipment_counts,
    std::optional<bool> collected_amount_edited, std::optional<std::int64_t> method_discount_bps_override,
    std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  cm::ConsoleStartRequest request;
  request.name = std::move(name);
  request.minutes = minutes;
  request.total_seconds = total_seconds;
  request.prepaid = prepaid;
  request.cost = cost;
  request.tx = std::move(tx);
  request.member_id = std::move(member_id);
  request.table_label = std::move(table_label);
  request.prepaid_input_mode = std::move(prepaid_input_mode);
  request.entered_amount_minor = entered_amount_minor;
  if (equipment_counts) {
    for (auto& c : *equipment_counts) request.equipment_counts.emplace_back(std::move(c.key), c.count);
  }
  request.collected_amount_edited = collected_amount_edited;
  request.method_discount_bps_override = method_discount_bps_override;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt == true;
  auto gate = session_control_gate(state);
  gate.set_target(TARGET_CONSOLE);
  auto start = cm::start_console_session(state, std::move(request), gate);
  auto started = co_await std::move(start);
  if (!started) co_return fail(started.error());
  co_return ok(Json{{"started", started->started}, {"fiscal_receipt_printing", started->fiscal_receipt_printing}});
}

asio::awaitable<Result<Json>> stop_console_session(
    Ctx&, std::shared_ptr<AppState> state, std::string name, std::optional<gen::TransactionDraft> tx,
    std::optional<gen::TransactionDraft> orders_tx, std::optional<ChargeToTabArgs> charge_to_tab,
    std::optional<std::int64_t> charged_amount_override, std::optional<std::string> charged_override_note,
    std::optional<sp::OverpayResolution> overpay_resolution, std::optional<std::int64_t> orders_covered_minor,
    std::optional<std::int64_t> overpay_surplus_minor, std::optional<std::int64_t> method_discount_bps_override,
    std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  cm::ConsoleStopRequest request;
  request.name = std::move(name);
  request.tx = std::move(tx);
  request.orders_tx = std::move(orders_tx);
  request.charge_to_tab = std::move(charge_to_tab);
  request.charged_amount_override = charged_amount_override;
  request.charged_override_note = std::move(charged_override_note);
  request.overpay_resolution = overpay_resolution;
  request.orders_covered_minor = orders_covered_minor;
  request.overpay_surplus_minor = overpay_surplus_minor;
  request.method_discount_bps_override = method_discount_bps_override;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt.value_or(false);
  auto gate = session_control_gate(state);
  gate.set_target(TARGET_CONSOLE);
  auto stop = cm::stop_console_session(state, std::move(request), gate);
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return fail(stopped.error());
  co_return ok(Json{{"fiscal_receipt_printing", *stopped}});
}

asio::awaitable<Result<Json>> collect_console_partial_payment(Ctx&, std::shared_ptr<AppState> state, std::string name,
                                                              std::int64_t paid_amount, std::string payment_method) {
  auto gate = cashier_write_gate(state, PermissionArea::Payment, PAYMENT_COLLECT);
  gate.set_target(TARGET_CONSOLE);
  auto collect = cm::collect_console_partial_payment(state, std::move(name), paid_amount, std::move(payment_method), gate);
  auto total = co_await std::move(collect);
  if (!total) co_return fail(total.error());
  co_return ok(Json(*total));
}

asio::awaitable<Result<Json>> get_console_partial_paid_total(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto reading = cm::console_partial_paid_total(state, std::move(name));
  auto total = co_await std::move(reading);
  if (!total) co_return fail(total.error());
  co_return ok(Json(*total));
}

asio::awaitable<Result<Json>> add_time_console_session(Ctx&, std::shared_ptr<AppState> state, std::string name,
                                                       std::uint32_t minute, std::optional<gen::TransactionDraft> tx,
                                                       std::optional<bool> collected_amount_edited,
                                                       std::optional<std::int64_t> method_discount_bps_override,
                                                       std::optional<std::int64_t> cash_tendered,
                                                       std::optional<bool> print_receipt) {
  cm::ConsoleAddTimeRequest request;
  request.name = std::move(name);
  request.minute = minute;
  request.tx = std::move(tx);
  request.collected_amount_edited = collected_amount_edited;
  request.method_discount_bps_override = method_discount_bps_override;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt.value_or(false);
  auto gate = cashier_write_gate(state, PermissionArea::Console, CONSOLE_CHANGE);
  gate.set_target(TARGET_CONSOLE);
  auto adding = cm::add_time_console_session(state, std::move(request), gate);
  auto added = co_await std::move(adding);
  if (!added) co_return fail(added.error());
  co_return ok(Json{{"fiscal_receipt_printing", *added}});
}

asio::awaitable<Result<Json>> cancel_console_session(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto gate = cashier_write_gate(state, PermissionArea::Auth, AUTH_SESSION_CANCEL);
  gate.set_target(TARGET_CONSOLE);
  auto cancel = cm::cancel_console_session(state, std::move(name), gate);
  auto cancelled = co_await std::move(cancel);
  if (!cancelled) co_return fail(cancelled.error());
  co_return ok(Json(nullptr));
}

}  // namespace

std::span<CommandRow const> console_session_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_console_session>(
          "start_console_session", STATE, arg<std::string>("name"), arg<std::uint32_t>("minutes"),
          opt<std::uint32_t>("totalSeconds"), arg<bool>("prepaid"), arg<std::int64_t>("cost"),
          opt<gen::TransactionDraft>("tx"), opt<std::string>("memberId"), opt<std::string>("tableLabel"),
          opt<std::string>("prepaidInputMode"), opt<std::int64_t>("enteredAmountMinor"),
          opt<EquipmentCounts>("equipmentCounts"), opt<bool>("collectedAmountEdited"),
          opt<std::int64_t>("methodDiscountBpsOverride"), opt<std::int64_t>("cashTendered"),
          opt<bool>("printReceipt")),
      async_row<stop_console_session>(
          "stop_console_session", STATE, arg<std::string>("name"), opt<gen::TransactionDraft>("tx"),
          opt<gen::TransactionDraft>("ordersTx"), opt<ChargeToTabArgs>("chargeToTab"),
          opt<std::int64_t>("chargedAmountOverride"), opt<std::string>("chargedOverrideNote"),
          opt<sp::OverpayResolution>("overpayResolution"), opt<std::int64_t>("ordersCoveredMinor"),
          opt<std::int64_t>("overpaySurplusMinor"), opt<std::int64_t>("methodDiscountBpsOverride"),
          opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
      async_row<collect_console_partial_payment>("collect_console_partial_payment", STATE, arg<std::string>("name"),
                                                 arg<std::int64_t>("paidAmount"), arg<std::string>("paymentMethod")),
      async_row<get_console_partial_paid_total>("get_console_partial_paid_total", STATE, arg<std::string>("name")),
      async_row<add_time_console_session>("add_time_console_session", STATE, arg<std::string>("name"),
                                          arg<std::uint32_t>("minute"), opt<gen::TransactionDraft>("tx"),
                                          opt<bool>("collectedAmountEdited"),
                                          opt<std::int64_t>("methodDiscountBpsOverride"),
                                          opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
      async_row<cancel_console_session>("cancel_console_session", STATE, arg<std::string>("name")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
