// UI commands that change a running session's time or money without a stop,
// and the cancels that end one without billing it:
// - "add_time": minutes sold to the session on a station, the money journaled
//   before the station is told and booked once after;
// - "reduce_time" (without a refund for now) and
//   "convert_session_to_unlimited" / "convert_session_to_timed": time taken
//   back, the limit removed or set; "get_add_time_quote";
// - "get_session_partial_paid_total" and "collect_session_partial_payment":
//   money taken on account of a running post-paid session;
// - "cancel_session", "cancel_pending_session", "bulk_cancel_sessions": the
//   stop with a charge of zero, refused when money or orders hang on the
//   session or, on a connected station, when it ran past the cancel limit.
//
// A card paid at the fiscal provider's terminal is refused as the start and
// the stop refuse it: this server cannot drive that terminal yet. The steps
// themselves are the server library's
// (veradazud_server/models/session_road/session_time.hpp).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>
#include <vector>

#include "commands/cashier_access.hpp"
#include "commands/sessions/session_support.hpp"
#include "commands/sessions/session_time_commands.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/models/session_road/session_time.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/session_records.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace road = veradazud_server::models::session_road;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t SESSION_TIME_CONTROL = 0x10;
constexpr std::uint64_t SESSION_CANCEL = 0x100000;
constexpr std::uint64_t AUTH_READ = 0x1;
constexpr std::uint64_t PARTIAL_PAYMENT_COLLECT = 0x2;

Result<Json> fail(std::string_view code) { return {in_error, std::string(code)}; }

Json fiscal_outcome(bool printing) { return Json{{"fiscal_receipt_printing", printing}}; }

// The gate of the commands that change a session's time.
CashierSessionGate time_control_gate(std::shared_ptr<AppState> state) {
  return cashier_write_gate(std::move(state), PermissionArea::Auth, SESSION_TIME_CONTROL);
}

// ---- add_time ----------------------------------------------------------------

asio::awaitable<Result<Json>> add_time(Ctx&, std::shared_ptr<AppState> state, std::string mac, std::int32_t minute,
                                       std::optional<gen::TransactionDraft> tx,
                                       std::optional<bool> collected_amount_edited,
                                       std::optional<std::int64_t> method_discount_bps_override,
                                       std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  road::AddTimeRequest request;
  request.mac = std::move(mac);
  request.minute = minute;
  request.tx = std::move(tx);
  request.collected_amount_edited = collected_amount_edited;
  request.method_discount_bps_override = method_discount_bps_override;
  request.cash_tendered = cash_tendered;
  request.print_receipt = print_receipt.value_or(false);
  auto gate = time_control_gate(state);
  auto add = road::add_time(state, std::move(request), gate);
  auto added = co_await std::move(add);
  if (!added) co_return fail(added.error());
  co_return ok(fiscal_outcome(*added));
}

// ---- reduce_time, convert_session_to_unlimited ---------------------------------

asio::awaitable<Result<Json>> reduce_time(Ctx&, std::shared_ptr<AppState> state, std::string mac, std::uint32_t minute,
                                          std::optional<bool> refund) {
  auto gate = time_control_gate(state);
  auto reduce = road::reduce_time(state, std::move(mac), minute, refund, gate);
  auto reduced = co_await std::move(reduce);
  if (!reduced) co_return fail(reduced.error());
  co_return ok(Json::parse(sp::reduce_time_outcome_json(*reduced)));
}

asio::awaitable<Result<Json>> convert_session_to_unlimited(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto gate = time_control_gate(state);
  auto convert = road::convert_session_to_unlimited(state, std::move(mac), gate);
  auto converted = co_await std::move(convert);
  if (!converted) co_return fail(converted.error());
  co_return ok(Json("ok"));
}

// "get_add_time_quote": what that many seconds cost from the moment the
// station's current time runs out, without the start-up fee.
asio::awaitable<Result<Json>> get_add_time_quote(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                 std::uint32_t add_seconds) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, SESSION_TIME_CONTROL);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto quoting = road::add_time_quote(state, std::move(mac), add_seconds);
  auto const quote = co_await std::move(quoting);
  co_return ok(dispatch::to_json(quote));
}

// "convert_session_to_timed": an open-ended session gets a limit of that many
// minutes from its start; the station is told first.
asio::awaitable<Result<Json>> convert_session_to_timed(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                       std::int32_t total_minutes) {
  auto gate = time_control_gate(state);
  auto convert = road::convert_session_to_timed(state, std::move(mac), total_minutes, gate);
  auto converted = co_await std::move(convert);
  if (!converted) co_return fail(converted.error());
  co_return ok(Json("ok"));
}

// ---- part payments -------------------------------------------------------------

asio::awaitable<Result<Json>> get_session_partial_paid_total(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, AUTH_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto read = road::session_partial_paid_total(state, std::move(mac));
  auto total = co_await std::move(read);
  if (!total) co_return fail(total.error());
  co_return ok(Json(*total));
}

asio::awaitable<Result<Json>> collect_session_partial_payment(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                              std::int64_t paid_amount, std::string payment_method) {
  auto gate = cashier_write_gate(state, PermissionArea::Payment, PARTIAL_PAYMENT_COLLECT);
  auto collect = road::collect_session_partial_payment(state, std::move(mac), paid_amount, std::move(payment_method),
                                                       gate);
  auto total = co_await std::move(collect);
  if (!total) co_return fail(total.error());
  co_return ok(Json(*total));
}

// ---- cancels -------------------------------------------------------------------

CashierSessionGate cancel_gate(std::shared_ptr<AppState> state) {
  return cashier_write_gate(std::move(state), PermissionArea::Auth, SESSION_CANCEL);
}

asio::awaitable<Result<Json>> cancel_one(std::shared_ptr<AppState> state, std::string mac, bool pending_only) {
  auto gate = cancel_gate(state);
  auto cancel = road::cancel_session(state, std::move(mac), pending_only, gate);
  auto cancelled = co_await std::move(cancel);
  if (!cancelled) co_return fail(cancelled.error());
  co_return ok(Json(nullptr));
}

asio::awaitable<Result<Json>> cancel_session(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto run = cancel_one(std::move(state), std::move(mac), false);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> cancel_pending_session(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto run = cancel_one(std::move(state), std::move(mac), true);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> bulk_cancel_sessions(Ctx&, std::shared_ptr<AppState> state,
                                                   std::vector<std::string> macs) {
  auto gate = cancel_gate(state);
  auto cancel = road::bulk_cancel_sessions(state, std::move(macs), gate);
  auto cancelled = co_await std::move(cancel);
  if (!cancelled) co_return fail(cancelled.error());
  Json out = Json::array();
  for (auto const& r : *cancelled) out.push_back(dispatch::to_json(r));
  co_return ok(std::move(out));
}

}  // namespace

std::span<CommandRow const> session_time_commands() {
  static CommandRow const ROWS[] = {
      async_row<add_time>("add_time", STATE, arg<std::string>("mac"), arg<std::int32_t>("minute"),
                          opt<gen::TransactionDraft>("tx"), opt<bool>("collectedAmountEdited"),
                          opt<std::int64_t>("methodDiscountBpsOverride"), opt<std::int64_t>("cashTendered"),
                          opt<bool>("printReceipt")),
      async_row<reduce_time>("reduce_time", STATE, arg<std::string>("mac"), arg<std::uint32_t>("minute"),
                             opt<bool>("refund")),
      async_row<convert_session_to_unlimited>("convert_session_to_unlimited", STATE, arg<std::string>("mac")),
      async_row<get_add_time_quote>("get_add_time_quote", STATE, arg<std::string>("mac"),
                                    arg<std::uint32_t>("addSeconds")),
      async_row<convert_session_to_timed>("convert_session_to_timed", STATE, arg<std::string>("mac"),
                                          arg<std::int32_t>("totalMinutes")),
      async_row<get_session_partial_paid_total>("get_session_partial_paid_total", STATE, arg<std::string>("mac")),
      async_row<collect_session_partial_payment>("collect_session_partial_payment", STATE, arg<std::string>("mac"),
                                                 arg<std::int64_t>("paidAmount"), arg<std::string>("paymentMethod")),
      async_row<cancel_session>("cancel_session", STATE, arg<std::string>("mac")),
      async_row<cancel_pending_session>("cancel_pending_session", STATE, arg<std::string>("mac")),
      async_row<bulk_cancel_sessions>("bulk_cancel_sessions", STATE, arg<std::vector<std::string>>("macs")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
