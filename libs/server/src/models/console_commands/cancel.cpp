// The cancel of a running console session. See console_money.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/console_commands/support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/models/session_road/session_time.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_commands {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sq = veradazud_db::settlement::queries;
namespace srv = veradazud_server::models::server;
namespace road = veradazud_server::models::session_road;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;

// Checks everything that could forbid the cancel, commits the reversal to the database, and then
// ends the live session. A refusal or a failed commit therefore returns before the running console
// is touched.
asio::awaitable<Result<void>> cancel_console_session(std::shared_ptr<veradazud_server::state::AppState> state,
                                                     std::string raw_name, road::SessionGate& gate) {
  using R = Result<void>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = veradazud_server::money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Copied so that the cancel row, the settlement and the log entry all name the same cashier.
  std::optional<std::string> const cashier = access->cashier_id;

  // The trimmed name is used for the grant, the turn and the ledger alike, so " PS1 " and "PS1"
  // lock the same console.
  std::string const name(veradazud_types::text::trim(raw_name));
  if (name.empty()) co_return fail(console_container::CONSOLE_STATE_ERROR);
  // One cancel of a console at a time, shared with the stations' cancels.
  auto grant = session_pricing::SessionCancelGrant::acquire("console:" + name);
  // A second cancel is turned away at once here, whereas the console turn below is waited for.
  if (!grant) co_return fail(srv::SESSION_START_IN_PROGRESS);

  auto turn_of = detail::take_console_turn(name);
  auto const turn = co_await std::move(turn_of);
  auto const limit = veradazud_types::types::settings::global_settings()->snapshot().sessions.cancel_limit_minutes;

  // Filled under the container lock and read after it is released, so the database work below does
  // not hold up other consoles.
  std::optional<detail::ConsoleSnapshot> snapshot;
  {
    if (!state->console_container) co_return fail(console_container::CONSOLE_STATE_ERROR);
    auto clock = state->console_container->lock();
    auto g = co_await std::move(clock);
    auto d = g->get_console(name);
    if (!d) co_return fail(console_container::CONSOLE_STATE_ERROR);
    if (!detail::has_session(*d)) co_return fail(SESSION_NOT_CANCELLABLE);
    auto const now = std::max<std::int64_t>(0, g->now());
    auto const start = std::max<std::int64_t>(0, d->session_start());
    // A start later than the clock, as after the clock was set back, counts as no time used and
    // not as a negative span.
    std::int64_t const elapsed = start > now ? 0 : now - start;
    // With a limit of 5 minutes a session may be cancelled up to 300 seconds in, and 301 is
    // refused. Without a limit any age passes.
    if (limit && elapsed > static_cast<std::int64_t>(*limit) * 60) co_return fail(road::SESSION_CANCEL_LIMIT_EXCEEDED);
    snapshot = detail::snapshot_of(*d, now);
  }
  auto const& snap = *snapshot;
  auto const station_key = console_container::console_station_key(snap.device_id);

  {
    auto conn = state->db->get_conn();
    std::optional<std::string_view> member;
    if (snap.member_id) member = *snap.member_id;
    // Open orders must be dealt with first: a total other than zero stops the cancel, and so does
    // a failed query.
    auto open = veradazud_db::orders::queries::sum_open_orders_total_for_session(*conn, station_key, member);
    if (!open) co_return fail(open.error());
    if (*open != 0) co_return fail(sq::SESSION_HAS_OPEN_ORDERS);
    // The key limits the search to this console and device between the session start and the
    // moment of the snapshot, so payments of earlier sessions do not block the cancel.
    veradazud_db::transactions::queries::ConsoleCollectionKey key{name, snap.session_start, snap.now, snap.device_id};
    auto online = veradazud_db::transactions::queries::console_has_online_collections(*conn, key);
    if (!online) co_return fail(online.error());
    if (*online) co_return fail(road::ONLINE_PAY_USE_REFUND);
  }

  auto const currency = veradazud_types::types::settings::global_settings()->snapshot().pricing.currency_symbol;
  // Whole minutes, rounded down: 179 used seconds are recorded as 2.
  std::uint32_t const minutes = snap.used_seconds / 60;
  gen::Transaction row;
  row.transaction_type = "session_cancel";
  row.mac = name;
  row.device_label = name;
  row.cashier_id = cashier;
  row.currency = currency;
  row.payment_method = "cash";
  row.note = std::string(CANCELLED_SESSION_NOTE);
  row.duration_minutes = minutes;
  row.settlement_state = "none";
  row.member_id = snap.member_id;

  sq::ConsoleCancelInput in;
  in.cancel_transaction = std::move(row);
  in.settlement = detail::settlement_base(snap, cashier);
  // The settlement starts from the snapshot, so both charges are set to zero afterwards: a
  // cancelled session is closed without being billed.
  in.settlement.amount = 0;
  in.settlement.controller_charge = 0;
  // Console rows carry the console name in their mac field, so the name is what the reversal looks
  // payments up by.
  in.ledger_mac = name;
  in.reversal_note = CANCELLED_SESSION_NOTE;
  in.member_usage_ref = snap.member_session_id;
  // The lambda gives the connection handle back as soon as the commit returns, before the session
  // end is awaited.
  Result<sq::ConsoleCancelResult> committed = [&] {
    auto conn = state->db->get_conn();
    return sq::commit_console_session_cancel(*conn, std::move(in), sq::production_settlement_stores());
  }();
  if (!committed) co_return fail(committed.error());

  // This must follow the commit. Ending the session first would leave a stopped console with its
  // payments not reversed if the commit failed.
  auto ending = detail::end_live_session(state, snap);
  co_await std::move(ending);

  auto const& back = committed->member_usage_reversal;
  // Sums what the commit gave back, for the log text: collections of 500, wallet 200 and debt 50
  // give 750. The sum stops at the type's limit and does not wrap.
  std::int64_t const refund =
      saturating_add(saturating_add(committed->reversed_collections, back.wallet_minor), back.debt_minor);
  std::string text;
  // The member form is chosen by restored minutes, so a member session that got back money but no
  // minutes is logged in the plain form.
  if (back.minutes > 0) {
    text = "cancel_session_member minutes=" + std::to_string(minutes) + " computed_minor=" + std::to_string(snap.cost) +
           " refund_minor=" + std::to_string(refund) + " restored_minutes=" + std::to_string(back.minutes);
  } else {
    text = "cancel_session minutes=" + std::to_string(minutes) + " computed_minor=" + std::to_string(snap.cost) +
           " refund_minor=" + std::to_string(refund);
  }
  // The log entry comes last and depends on the server being there; a missing server does not
  // affect the cancel.
  if (state->server) {
    auto logging = srv::log_action(state->server, "console", "cancelSession", name, std::nullopt, text, snap.member_id,
                                   cashier);
    co_await std::move(logging);
  }
  co_return R{};
}

}  // namespace veradazud_server::models::console_commands
