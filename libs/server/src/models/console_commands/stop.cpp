// The stop of a console session with its settlement. See console_money.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <iostream>

#include "models/console_commands/support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_road/session_stop.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::console_commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace road = veradazud_server::models::session_road;
namespace ledger = veradazud_db::transactions::queries;
namespace sq = veradazud_db::settlement::queries;
using veradazud_types::in_error;
using detail::ConsoleSnapshot;

// The figures of the bill against what was part-paid.
struct BillFigures {
  // True with no member and no prepayment. Both the override and the time row depend on it: a
  // member or prepaid stop ignores an override and builds no time row.
  bool walkin_postpaid = false;
  bool override_applies = false;
  std::int64_t partial_paid = 0;
  // What the closing time row charges: the override if it applies, otherwise the bill less the
  // part payments, floored at zero.
  std::int64_t due = 0;
  std::int64_t surplus = 0;
  // Becomes the archived amount. Without an applied override it is the whole bill, whether or not
  // a payment comes with the stop.
  std::int64_t covered = 0;
  std::int64_t uncollected = 0;
  std::int64_t equipment_covered = 0;
};

// With a bill of 1000 and 300 part-paid, no override gives due 700, covered 1000 and uncollected
// 0. An override of 500 gives due 500, covered 800 and uncollected 200. With 1200 part-paid and no
// override, due is 0 and surplus 200.
BillFigures figures_of(ConsoleSnapshot const& s, std::int64_t partial_paid, std::optional<std::int64_t> override) {
  BillFigures f;
  f.walkin_postpaid = !s.member_id && !s.is_prepaid;
  f.partial_paid = partial_paid;
  std::int64_t const bill = std::max<std::int64_t>(s.cost, 0);
  std::int64_t const paid = std::max<std::int64_t>(partial_paid, 0);
  f.override_applies = f.walkin_postpaid && override.has_value();
  // The override replaces the remainder, not the whole bill, so part payments still count on top
  // of it in the covered sum. It is not floored here: the caller must have refused negative
  // overrides first.
  f.due = f.override_applies ? *override : std::max<std::int64_t>(bill - paid, 0);
  f.surplus = std::max<std::int64_t>(paid - bill, 0);
  // The cap keeps the archive from exceeding the bill: 300 paid plus an override of 900 against
  // 1000 covers 1000, while due stays 900.
  f.covered = f.override_applies ? std::min(paid + *override, bill) : bill;
  f.uncollected = std::max<std::int64_t>(bill - f.covered, 0);
  // The equipment share may not exceed what was covered: a charge of 150 under a covered 800 stays
  // 150, but under a covered 100 it becomes 100. A negative charge counts as 0.
  f.equipment_covered =
      s.equipment_charge_minor < 0 ? 0 : std::min(s.equipment_charge_minor, std::max<std::int64_t>(f.covered, 0));
  return f;
}

// A row of the stop from one of the window's drafts. A draft that names no
// station is the console's, as its part payments are.
gen::Transaction row_of_draft(sp::PricingSettingsView const& view, gen::TransactionDraft draft, std::int64_t amount,
                              bool discount, std::optional<std::int64_t> authorised,
                              std::optional<std::string> const& cashier_id, std::string const& name) {
  if (!draft.mac || veradazud_types::text::trim(*draft.mac).empty()) draft.mac = name;
  draft.charged_amount = amount;
  // This view points into the local draft, so the draft must not be moved or have its method
  // changed before the row is built.
  std::optional<std::string_view> method{draft.payment_method};
  // Without a discount the authorised rate is ignored, and the amount passes through unreduced,
  // floored at zero.
  auto const md = discount ? sp::resolve_method_discount(view, method, amount, authorised)
                           : sp::MethodDiscount{0, 0, std::max<std::int64_t>(amount, 0)};
  auto const ctx = sp::build_compute_context_with_method_discount(view, amount, method, cashier_id, md);
  auto row = ledger::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = name;
  return row;
}

}  // namespace

// The order matters: money lock, access and request checks, the console's turn, the snapshot, the
// rows, online collection, the commit, and the end of the live session last. Refusals known in
// advance come before collection, so they leave the session running with nothing booked by this
// stop.
asio::awaitable<Result<bool>> stop_console_session(std::shared_ptr<veradazud_server::state::AppState> state,
                                                   ConsoleStopRequest request, road::SessionGate& gate) {
  using R = Result<bool>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = veradazud_server::money::acquire_money_write_lock();
  // Held until the coroutine ends, across its awaits. It is taken before the console's turn; code
  // that needs both must keep that order, or two steps could wait on each other.
  auto const money_lock = co_await std::move(lock);

  auto const& tx = request.tx;
  auto const& orders_tx = request.orders_tx;
  if (road::has_bill_discount(tx) || road::has_bill_discount(orders_tx)) co_return fail(road::BILL_DISCOUNT_UNSUPPORTED);
  if (orders_tx && orders_tx->transaction_type != "orders") co_return fail(srv::TRANSACTION_REQUIRED);

  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The cashier on the rows, the tab and the log entry comes from the access check, not from the
  // request.
  std::optional<std::string> const cashier = access->cashier_id;

  // Asked before the session is read, so the gate sees the override as sent, even if figures_of
  // later ignores it for a member or prepaid session.
  auto short_check = gate.authorize_short_collection(request.charged_amount_override, request.name);
  auto short_ok = co_await std::move(short_check);
  if (!short_ok) co_return fail(short_ok.error());

  if (detail::amount_out_of_range(request.orders_covered_minor) ||
      detail::amount_out_of_range(request.overpay_surplus_minor)) {
    co_return fail(srv::INVALID_AMOUNT);
  }

  std::optional<std::string> method;
  // The time draft's method takes precedence over the orders draft's; with neither draft the
  // method stays empty.
  if (tx) method = tx->payment_method;
  else if (orders_tx) method = orders_tx->payment_method;
  // The override is tested for presence, not value, so an override of 0 rules out a method
  // discount too.
  bool const blocked = request.charge_to_tab || (!tx && !orders_tx) || request.charged_amount_override;
  bool const discount_can_apply = !blocked && sp::method_discount_can_apply(method, false);
  auto discount_check =
      gate.authorize_method_discount(request.method_discount_bps_override, request.name, method, discount_can_apply);
  auto authorised_of = co_await std::move(discount_check);
  if (!authorised_of) co_return fail(authorised_of.error());
  auto const authorised = *authorised_of;

  // From here on a tab charge implies that there is no draft, and so no time row, no orders row
  // and an empty basket.
  if (request.charge_to_tab && (tx || orders_tx)) co_return fail(road::BILL_CHARGE_WITH_PAYMENT);
  // figures_of relies on this check: a present override is now between 0 and the limit.
  if (detail::amount_out_of_range(request.charged_amount_override)) co_return fail(srv::INVALID_AMOUNT);

  // The turn lasts through the commit and the end of the live session. A second stop of the same
  // console waits here and then finds no session to settle.
  auto turn_of = detail::take_console_turn(request.name);
  auto const turn = co_await std::move(turn_of);
  // The console's session as it stands now; a console without one has no
  // bill, and a stop sent again after success must book nothing.
  std::optional<ConsoleSnapshot> snapshot;
  {
    if (!state->console_container) co_return fail(console_container::CONSOLE_STATE_ERROR);
    // The container lock covers just this block. It must be released before end_live_session,
    // which takes it again; in between, the turn keeps other money steps off this console.
    auto clock = state->console_container->lock();
    auto g = co_await std::move(clock);
    auto d = g->get_console(request.name);
    if (!d) co_return fail(console_container::CONSOLE_STATE_ERROR);
    if (!detail::has_session(*d)) co_return fail(console_container::SESSION_NOT_ACTIVE);
    snapshot = detail::snapshot_of(*d, g->now());
  }
  auto const& snap = *snapshot;
  auto const note = partial_payment_note(snap.device_id, snap.session_start);

  std::int64_t partial_paid = 0;
  {
    auto conn = state->db->get_conn();
    auto sum = ledger::sum_gross_by_type_note(*conn, CONSOLE_ROW_TYPE, note);
    // A failed sum ends the stop, because without it the amount due would ignore money already
    // taken.
    if (!sum) co_return fail(sum.error());
    partial_paid = *sum;
  }
  auto const f = figures_of(snap, partial_paid, request.charged_amount_override);
  std::optional<std::string> override_note;
  if (f.override_applies) override_note = request.charged_override_note;

  auto resolution = request.overpay_resolution;
  if (request.charge_to_tab) resolution.reset();
  // A tip needs a closing time row of the console's type to sit on, so this condition matches the
  // one that builds that row below. Otherwise the choice is dropped and the stop goes on.
  if (resolution == sp::OverpayResolution::Tip &&
      !(f.walkin_postpaid && tx && tx->transaction_type == CONSOLE_ROW_TYPE)) {
    std::cerr << "[stop_console_session] overpay tip without a closing row name=" << request.name
              << "; leaving the surplus undecided\n";
    resolution.reset();
  }

  // Read once, so that the overpay, time and orders rows are priced from the same view.
  auto const view = sp::live_pricing();
  std::string const bill_method = tx ? tx->payment_method : orders_tx ? orders_tx->payment_method : "cash";

  std::vector<sp::PaymentSlice> slices;
  if (f.surplus >= 1) {
    auto conn = state->db->get_conn();
    auto read = ledger::partial_slices_by_method(*conn, CONSOLE_ROW_TYPE, note);
    // Unlike the sum above, a failed read here does not end the stop: the surplus is already
    // known, and the overpay rows are built with no slices.
    if (!read) {
      std::cerr << "[stop_console_session] slice methods read failed name=" << request.name
                << " err=" << read.error() << "\n";
    } else {
      for (auto& [m, amount] : *read) slices.push_back({m, amount});
    }
  }
  sp::OverpayRequest overpay{request.orders_covered_minor, request.overpay_surplus_minor, resolution};
  auto close = sp::overpay_close_rows(view, CONSOLE_ROW_TYPE, request.name, bill_method, cashier, f.surplus, overpay,
                                      slices);
  std::vector<gen::Transaction> overpay_rows;
  if (!request.charge_to_tab) {
    // Only the rows are moved out; the resolution and surplus in close are still read for the tip
    // below.
    overpay_rows = std::move(close.rows);
    for (auto& r : overpay_rows) r.device_label = request.name;
  }

  // The time row: only a walk-in post-paid session pays its time at the stop.
  std::optional<gen::Transaction> time_row;
  if (f.walkin_postpaid && tx) {
    if (tx->transaction_type == CONSOLE_ROW_TYPE) {
      // The charge is the computed due, not the draft's own amount: with 1000 billed and 300
      // part-paid the row takes 700, whatever the draft says. An applied override is an agreed
      // sum, so no method discount is taken off it.
      time_row = row_of_draft(view, *tx, f.due, !f.override_applies, authorised, cashier, request.name);
      if (override_note) time_row->note = override_note;
    } else {
      // A draft of another type is no closing payment of the bill, so it keeps its own amount.
      time_row = row_of_draft(view, *tx, tx->charged_amount, true, authorised, cashier, request.name);
    }
  }
  std::optional<gen::Transaction> orders_row;
  // Orders do not depend on the kind of session: a member or prepaid stop can carry this row as
  // well.
  if (orders_tx) {
    orders_row = row_of_draft(view, *orders_tx, orders_tx->charged_amount, true, authorised, cashier, request.name);
  }
  std::vector<gen::Transaction> basket;
  if (time_row) basket.push_back(*time_row);
  if (orders_row) basket.push_back(*orders_row);
  // The basket holds copies, leaving the rows free to be changed and moved later. This must
  // precede online collection, so that a refused basket has taken no money.
  if (auto refused = detail::refuse_provider_basket(*state, basket); !refused) co_return fail(refused.error());

  std::optional<sq::TabChargeInput> tab;
  if (request.charge_to_tab) {
    if (snap.member_id) co_return fail(srv::BILL_CHARGE_NOT_ALLOWED_MEMBER);
    sq::TabChargeInput t;
    t.tab_id = request.charge_to_tab->tab_id;
    t.opened_at = snap.session_start;
    std::string tab_name;
    if (request.charge_to_tab->new_tab_name)
      tab_name = std::string(veradazud_types::text::trim(*request.charge_to_tab->new_tab_name));
    // A missing or blank tab name falls back to the console's name.
    t.name = tab_name.empty() ? request.name : tab_name;
    t.cashier_id = cashier;
    t.attach_session = !snap.is_prepaid;
    tab = std::move(t);
  }

  // These point at the rows themselves, not at the basket's copies, so a change made through them
  // reaches the settlement. They are valid until the rows are moved into it.
  std::vector<gen::Transaction*> online;
  if (time_row) online.push_back(&*time_row);
  if (orders_row) online.push_back(&*orders_row);
  if (auto collected = gate.collect_online(online); !collected) co_return fail(collected.error());

  // A tip kept from the part payments goes on the time row.
  if (close.resolution == sp::OverpayResolution::Tip && close.surplus > 0 && time_row &&
      time_row->transaction_type == CONSOLE_ROW_TYPE && !request.charge_to_tab) {
    // This line reads the old tip, so it must run before the tip is overwritten. A net of 700 with
    // a tip of 50 and a surplus of 200 becomes a net of 850 with a tip of 200.
    time_row->net_amount += close.surplus - time_row->tip_amount;
    time_row->tip_amount = close.surplus;
  }

  auto in = detail::settlement_base(snap, cashier);
  in.sale_transaction = std::move(time_row);
  in.extra_transaction = std::move(orders_row);
  in.tab_charge = std::move(tab);
  in.overpay_reversals = std::move(overpay_rows);
  // The archive takes the covered part, not the bill: 1000 billed with 800 covered is stored as
  // 800, and the other 200 is marked uncollected in the same commit.
  in.amount = f.covered;
  in.controller_charge = f.equipment_covered;
  in.return_if_archived = false;
  in.close_open_orders = true;

  // The archive, its rows, the orders and the part of the bill left
  // uncollected are one transaction: a stop either happened whole or not.
  Result<void> committed = [&]() -> Result<void> {
    auto conn = state->db->get_conn();
    auto const stores = sq::production_settlement_stores();
    return sq::run_in_commit(*conn, [&]() -> Result<void> {
      // The input is consumed here, so this body cannot be run a second time with the same data.
      auto id = sq::commit_console_session_settlement_in_tx(*conn, std::move(in), stores);
      if (!id) return {in_error, id.error()};
      if (f.uncollected > 0) {
        auto marked = veradazud_db::sessions::queries::set_console_session_uncollected(*conn, *id, f.uncollected);
        if (!marked) return {in_error, marked.error()};
      }
      return {};
    });
  }();
  // The gate hears of success and failure alike, so this call must stay ahead of the error return.
  gate.after_commit(committed);
  if (!committed) co_return fail(committed.error());

  // The live session ends only after the commit; a failed commit leaves it in place, and the stop
  // can be sent again.
  auto ending = detail::end_live_session(state, snap);
  bool const stopped = co_await std::move(ending);
  if (!stopped) co_return R{false};
  if (state->server) {
    auto logging = srv::log_action(state->server, "console", "consoleStopSession", request.name, std::nullopt,
                                   std::nullopt, std::nullopt, cashier);
    co_await std::move(logging);
  }
  co_return R{false};
}

}  // namespace veradazud_server::models::console_commands
