// Paid time added to a running console session. See console_money.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "models/console_commands/support.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_commands {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace road = veradazud_server::models::session_road;
namespace money = veradazud_server::money;
using veradazud_types::in_error;

// Works in three stages: checks that change nothing, then the added time, then the booking of its
// payment. Without a transaction the time is added free of charge. The result says whether a
// fiscal receipt is being printed, so false is also a success.
asio::awaitable<Result<bool>> add_time_console_session(std::shared_ptr<veradazud_server::state::AppState> state,
                                                       ConsoleAddTimeRequest request, road::SessionGate& gate) {
  using R = Result<bool>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  // The money lock comes first and the console turn second, as in the cancel, the part payment and
  // the start. Keep that order: two commands taking them in opposite order could wait on each
  // other for good.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  auto& tx = request.tx;
  if (road::has_bill_discount(tx)) co_return fail(road::BILL_DISCOUNT_UNSUPPORTED);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());

  auto turn_of = detail::take_console_turn(request.name);
  auto const turn = co_await std::move(turn_of);
  // The console is checked before any money step: time can only be sold to
  // a running walk-in session, so that nothing is charged that would have to
  // be given back.
  auto reading = detail::read_console(state, request.name);
  auto const console = co_await std::move(reading);
  if (!console) co_return fail(console_container::CONSOLE_STATE_ERROR);
  // The current time is passed as 0 because just the member, prepaid, device and session start
  // fields are read from this snapshot.
  auto const snap = detail::snapshot_of(*console, 0);
  if (snap.member_id) co_return fail(console_container::MEMBER_ADD_TIME_NOT_ALLOWED);
  if (console->status != gen::ConsoleStatus::Online && console->status != gen::ConsoleStatus::Paused) {
    co_return fail(console_container::SESSION_NOT_ACTIVE);
  }
  // A post-paid session's paid time counts against its bill at the stop.
  if (tx && tx->charged_amount >= 1 && !snap.is_prepaid) {
    // This replaces the note of the request. Part payments carry a note built from the same device
    // id and session start, and their total is summed by that note.
    tx->note = partial_payment_note(snap.device_id, snap.session_start);
  }

  // An unset edit flag counts as not edited. An amount typed by hand is taken as final, so no
  // method discount is worked out on it.
  bool const discount_applies = tx && snap.is_prepaid && request.collected_amount_edited != true &&
                                sp::method_discount_can_apply(tx->payment_method, false);
  // Settled before the time is added, so a refused discount leaves the session as it was.
  auto authorize = gate.authorize_method_discount(request.method_discount_bps_override, request.name,
                                                  tx ? std::optional<std::string>(tx->payment_method) : std::nullopt,
                                                  discount_applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return fail(authorized.error());

  // The closure is captured by reference and must outlive the awaitable it returns; both callers
  // await it while the closure is still in scope. The container lock is held just for the call
  // itself.
  auto add_time = [&]() -> asio::awaitable<Result<void>> {
    if (!state->console_container) co_return Result<void>{in_error, std::string(console_container::CONSOLE_STATE_ERROR)};
    auto clock = state->console_container->lock();
    auto g = co_await std::move(clock);
    co_return g->add_time(request.name, request.minute);
  };

  if (!tx) {
    auto adding = add_time();
    auto added = co_await std::move(adding);
    if (!added) co_return fail(added.error());
  } else {
    auto const settings = sp::live_pricing();
    // Holds rate, discount and net amount. This default means no discount, with a negative charge
    // counted as zero.
    sp::MethodDiscount discount{0, 0, std::max<std::int64_t>(tx->charged_amount, 0)};
    if (snap.is_prepaid && request.collected_amount_edited != true)
      discount = sp::resolve_method_discount(settings, tx->payment_method, tx->charged_amount, *authorized);
    auto const ctx = sp::build_compute_context_with_method_discount(settings, tx->charged_amount, tx->payment_method,
                                                                    access->cashier_id, discount);
    auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(*tx, ctx);
    row.device_label = request.name;

    // A retry of an attempt whose time was added but whose row could not
    // be booked books that row and adds nothing again.
    auto const digits = veradazud_types::types::settings::global_settings()->snapshot().pricing.fraction_digits;
    // The key is derived from the row, so a repeated request finds the pending entry of its first
    // attempt only if it builds a matching key.
    auto const key = money::monetary_tx_key("add_time_console", row);
    auto flushed = money::flush_pending_monetary_tx(state->db, key, digits);
    if (!flushed) co_return fail(flushed.error());
    // True means that the earlier row has just been booked. That attempt already added its
    // minutes, so this one must end before add_time.
    if (*flushed) co_return R{false};

    // The result reads the other way round from its name: an empty error means the basket may go
    // on, and a failed result carries the reason for the refusal.
    if (auto refused = detail::refuse_provider_basket(*state, {row}); !refused) co_return fail(refused.error());
    // Prepared before the time is added, so that the sale has a journal entry if the process stops
    // between the two steps.
    auto prepared = money::PreparedMonetaryWrite::prepare(state->db, key, row, digits);
    if (!prepared) co_return fail(money::TRANSACTION_WRITE_FAILED);

    auto adding = add_time();
    auto added = co_await std::move(adding);
    // The journal entry is dropped with the guard: nothing was sold.
    if (!added) co_return fail(added.error());

    // Marks the time as given and uses up the guard. The id returned goes to the booking and, if
    // that fails, to the pending entry, so both refer to one write.
    auto const write_id = std::move(*prepared).effect_applied(key, row, digits);
    std::optional<std::int64_t> tendered;
    // Zero or a negative amount is treated as no cash tendered.
    if (request.cash_tendered && *request.cash_tendered > 0) tendered = request.cash_tendered;
    auto booked = money::add_transaction_internal_receipt(tendered, request.print_receipt, state->db, row, write_id);
    if (!booked) {
      std::fprintf(stderr, "⚠️ Console add-time transaction kaydi basarisiz: %s\n", booked.error().c_str());
      // The customer already has the minutes here, though the caller gets an error. Remembering
      // the row lets a retry take the flush path above and not add the minutes a second time.
      money::remember_pending_monetary_tx(key, row, write_id, digits);
      co_return fail(money::TRANSACTION_WRITE_FAILED);
    }
    if (state->server) {
      auto logging = srv::log_action(state->server, "console", "consoleAddTime", request.name, std::nullopt,
                                     std::nullopt, std::nullopt, access->cashier_id);
      co_await std::move(logging);
    }
    co_return R{booked->fiscal_receipt_printing};
  }
  // Reached for time added without a transaction; the paid path has logged and returned by now.
  if (state->server) {
    auto logging = srv::log_action(state->server, "console", "consoleAddTime", request.name, std::nullopt,
                                   std::nullopt, std::nullopt, access->cashier_id);
    co_await std::move(logging);
  }
  co_return R{false};
}

}  // namespace veradazud_server::models::console_commands
