// Part payments of a running console session. See console_money.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/console_commands/support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_server::models::console_commands {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace ledger = veradazud_db::transactions::queries;
using veradazud_types::in_error;

// Books one payment against a running post-paid session without a member and returns all that has
// been paid for that session so far, this payment included. The session itself is not changed.
asio::awaitable<Result<std::int64_t>> collect_console_partial_payment(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string name, std::int64_t paid_amount,
    std::string payment_method, veradazud_server::models::session_road::SessionGate& gate) {
  using R = Result<std::int64_t>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  // Held until the function returns, so no other money command that takes this lock can book
  // between the checks and the new total.
  auto lock = veradazud_server::money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Both ends are allowed: 1 passes, 0 is refused, and so is anything above the maximum. The check
  // needs no console, so it runs before the turn is taken.
  if (paid_amount < 1 || paid_amount > srv::MAX_REQUEST_AMOUNT) co_return fail(srv::INVALID_AMOUNT);

  auto turn_of = detail::take_console_turn(name);
  auto const turn = co_await std::move(turn_of);
  auto reading = detail::read_console(state, name);
  auto const console = co_await std::move(reading);
  if (!console) co_return fail(console_container::CONSOLE_STATE_ERROR);
  auto const snap = detail::snapshot_of(*console, 0);
  // Prepaid sessions are paid at the start and through added time, and member sessions are not
  // paid this way, so both are refused.
  if (snap.is_prepaid || snap.member_id) co_return fail(INVALID_PAYMENT_TYPE);
  // A payment with no running session would land where no bill counts it.
  if (!detail::has_session(*console)) co_return fail(console_container::SESSION_NOT_ACTIVE);

  auto const settings = sp::live_pricing();
  // The note is built from device id and session start and is what ties the payment to this one
  // session. The sum at the end must use the same text, or the payment would be missing from it.
  auto const note = partial_payment_note(snap.device_id, snap.session_start);
  gen::TransactionDraft draft;
  draft.transaction_type = CONSOLE_ROW_TYPE;
  draft.mac = name;
  draft.payment_method = payment_method;
  draft.currency = settings.pricing.currency_symbol;
  draft.note = note;
  draft.charged_amount = paid_amount;
  // The amount is taken as typed; this path resolves no method discount, unlike the start and the
  // added time.
  auto const ctx = sp::build_compute_context_ad_hoc(settings, paid_amount, payment_method, access->cashier_id);
  auto row = ledger::build_vat_included_transaction_from_draft(draft, ctx);
  // Set again on the finished row together with the label, so that both hold the console name
  // whatever the build step made of the draft.
  row.mac = name;
  row.device_label = name;
  // Must stay before the booking, as a refusal afterwards would leave the row in the ledger.
  if (auto refused = detail::refuse_provider_basket(*state, {row}); !refused) co_return fail(refused.error());

  auto booked = veradazud_server::money::add_transaction_internal_resolving(state->db, row, std::nullopt);
  // The action log is written after this check, so a failed booking leaves no entry of a collected
  // payment.
  if (!booked) co_return fail(booked.error());

  if (state->server) {
    auto const text = veradazud_types::money::format_minor(paid_amount, settings.pricing.fraction_digits) + " " +
                      settings.pricing.currency_symbol;
    auto logging = srv::log_action(state->server, "console", "partialPaymentCollected", name, std::nullopt, text,
                                   std::nullopt, access->cashier_id);
    co_await std::move(logging);
  }
  auto conn = state->db->get_conn();
  // Summed from the ledger after the booking: with 300 paid before and 200 now, the result is 500.
  // An error here concerns the sum alone, since the payment has been booked.
  co_return ledger::sum_gross_by_type_note(*conn, CONSOLE_ROW_TYPE, note);
}

// Reads without the money lock or the console turn, so a payment being booked at the same time may
// or may not be counted.
asio::awaitable<Result<std::int64_t>> console_partial_paid_total(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string name) {
  auto reading = detail::read_console(state, name);
  auto const console = co_await std::move(reading);
  // A console that cannot be read gives a total of zero and not an error.
  if (!console) co_return Result<std::int64_t>{0};
  auto conn = state->db->get_conn();
  // The session start is part of the note, so payments of an earlier session on the same device
  // are left out.
  co_return ledger::sum_gross_by_type_note(*conn, CONSOLE_ROW_TYPE,
                                           partial_payment_note(console->device_id, console->session_start()));
}

}  // namespace veradazud_server::models::console_commands
