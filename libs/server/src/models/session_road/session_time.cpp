// A running session's time and money without a stop, and the cancels that
// end one without billing it. See session_time.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/session_time.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_db/transactions/top_up_scope.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_add_time.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/models/session_road/session_stop.hpp"
#include "veradazud_server/models/session_road/start_write.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace fiscal = veradazud_server::models::fiscal;
namespace pw = veradazud_db::transactions::pending_writes;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_server::state::AppState;
using veradazud_types::in_error;

constexpr char ADD_TIME_KEY_NAME[] = "add_time";
// Money for added time needs a session to add it to: on a seat without one
// the next start would reset the allowance and the money would buy nothing.
constexpr char NO_ACTIVE_SESSION[] = "noActiveSession";
// The cancel's reply when the station's cancel grant is already taken.
constexpr char SESSION_START_IN_PROGRESS[] = "sessionStartInProgress";
// Goes on the zero-money stop as its override note. The connection state read at the start of the
// cancel picks it: connected gives this one, disconnected the pending one.
constexpr char CANCELLED_SESSION[] = "cancelled_session";
constexpr char CANCELLED_PENDING_SESSION[] = "cancelled_pending_session";
constexpr char LOG_TARGET[] = "session_time";

// Copies the number out in a single statement, so the settings lock is gone again before the
// caller goes on.
std::uint8_t live_fraction_digits() {
  auto const& live = veradazud_types::types::settings::global_settings();
  return live->lock()->pricing.fraction_digits;
}

// The server lock is held for the lookup alone; callers then lock the station record by itself.
// The mac is taken by value because the coroutine frame must own it across the suspension.
asio::awaitable<std::optional<srv::ClientHandle>> find_station(srv::ServerHandle server, std::string mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

// The session facts that price and mark an addition's money.
struct SeatFacts {
  std::optional<std::string> session_id;  // trimmed, never blank
  // add_time reads the seat only when there is money, so without a draft this default stands and
  // the addition is not treated as prepaid.
  cs::PaymentType payment_type = cs::PaymentType::PostPaid;
};

// Reads the id and the payment type under one station lock, so both describe the same moment. The
// lock ends with this coroutine: the session may change before the time is added, which is why
// add_time hands the id on to the add.
asio::awaitable<SeatFacts> seat_facts(srv::ClientHandle rec) {
  auto r = co_await rec->lock();
  SeatFacts f;
  f.session_id = srv::seat_session_id(r->session);
  f.payment_type = r->payment_type;
  co_return f;
}

}  // namespace

// ---- add_time ----------------------------------------------------------------

asio::awaitable<Result<bool>> add_time(std::shared_ptr<AppState> state, AddTimeRequest request, SessionGate& gate) {
  using R = Result<bool>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto const& mac = request.mac;
  auto const minute = request.minute;
  // A reference into the request that this coroutine owns by value, so dropping the draft or
  // rewriting its note below changes no caller's data and stays valid across every co_await.
  auto& tx = request.tx;
  auto const& collected_amount_edited = request.collected_amount_edited;
  auto const& method_discount_bps_override = request.method_discount_bps_override;
  auto const& cash_tendered = request.cash_tendered;
  bool const print_receipt = request.print_receipt;
  // The money scale stays put until the command returns.
  auto lock = money::acquire_money_write_lock();
  // Held in the frame until the last co_return, so the pending-row flush, the journal entry, the
  // station call and the booking of one addition run as one unit against other holders of this
  // lock.
  auto const money_lock = co_await std::move(lock);
  if (has_bill_discount(tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Zero passes here on purpose: further down such a draft is dropped and the time is added free
  // of charge. Only negative amounts and amounts above the limit are refused.
  if (tx && (tx->charged_amount < 0 || tx->charged_amount > srv::MAX_REQUEST_AMOUNT))
    co_return fail(srv::INVALID_AMOUNT);

  // A station the server does not know gets no money taken for time that
  // would land nowhere. A known station that is switched off is told when
  // it is reachable as the start tells it (the not-connected reply counts as
  // delivered).
  auto lookup = find_station(state->server, mac);
  auto const rec = co_await std::move(lookup);
  if (!rec) co_return fail(CLIENT_NOT_FOUND);

  // A draft of no money books nothing: there is nothing to pay for.
  if (tx && tx->charged_amount == 0) tx.reset();

  // The session the money pays for, and how it is marked.
  SeatFacts facts;
  // Only paid time needs a session. The id read here is the one used for the note, the journal
  // scope and the station call, so all three speak of the same session.
  if (tx) {
    auto read = seat_facts(*rec);
    facts = co_await std::move(read);
    if (!facts.session_id) co_return fail(NO_ACTIVE_SESSION);
    // A postpaid session's money is tied to it by the note in the ledger. A prepaid one keeps the
    // draft's own note and is tied by the journal scope further down.
    if (facts.session_id && facts.payment_type == cs::PaymentType::PostPaid)
      tx->note = sp::add_time_ledger_note(true, *facts.session_id, tx->note);
  }
  bool const prepaid = facts.session_id && facts.payment_type == cs::PaymentType::PrePaid;

  // All conditions must hold: money, a prepaid session, an amount not edited by hand, and a
  // payment method that is neither blank nor internal. A missing edited flag counts as not edited,
  // because an empty optional differs from true.
  bool const discount_applies = tx && prepaid && collected_amount_edited != true &&
                                !text::trim(tx->payment_method).empty() &&
                                !sp::is_internal_payment_method(tx->payment_method);
  // The gate is asked even when no discount applies or no money is taken; the last argument tells
  // it so. A refusal here ends the command before any time is added.
  auto authorize = gate.authorize_method_discount(
      method_discount_bps_override, mac, tx ? std::optional<std::string>(tx->payment_method) : std::nullopt,
      discount_applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return fail(authorized.error());

  // Free time ends here: charge 0, no session to bind to and no ledger row. The false in the reply
  // means that no fiscal receipt is printing, not that the addition failed.
  if (!tx) {
    auto add = srv::add_time_bound(state->server, mac, minute, 0, std::nullopt);
    auto added = co_await std::move(add);
    if (!added) co_return fail(ADD_TIME_ERROR_PREFIX + added.error());
    co_return R{false};
  }

  // The row of the money, priced on the server.
  auto const settings = live_pricing();
  // Starts as no discount, with the draft's amount standing whole. Only a prepaid addition whose
  // amount was not edited gets a resolved one: a postpaid draft of 5000 stays 5000 whatever its
  // method.
  sp::MethodDiscount discount{0, 0, tx->charged_amount};
  if (prepaid && collected_amount_edited != true)
    discount = sp::resolve_method_discount(settings, tx->payment_method, tx->charged_amount, *authorized);
  auto const label = station_label(*state->db, mac);
  auto const row = compose_start_row(settings, *tx, mac, discount.net, discount, access->cashier_id, label);
  // The station is told the amount after the discount, and never less than zero.
  std::int64_t const charge = std::max<std::int64_t>(discount.net, 0);
  {
    // Checked before the flush, the journal and the station call, so a refused card payment leaves
    // no entry behind and adds no time.
    std::vector<gen::Transaction> const basket{row};
    if (fiscal::basket_involves_card(*state->db, basket, settings.payment_methods))
      co_return fail(CARD_TERMINAL_UNSUPPORTED);
  }

  // The retry of an attempt whose time was added but whose row could not be
  // booked books that row and adds nothing again.
  auto const digits = live_fraction_digits();
  // The flush below and the remembering after a failed booking share this key. A retry finds the
  // kept row only if its own row leads to the same key, so whatever changes the row or the key
  // name also changes what counts as a retry.
  auto const key = money::monetary_tx_key(ADD_TIME_KEY_NAME, row);
  auto flushed = money::flush_pending_monetary_tx(state->db, key, digits);
  if (!flushed) co_return fail(flushed.error());
  // True means a row kept from an earlier attempt has now been booked. Its time was added back
  // then, so going on would add the minutes a second time.
  if (*flushed) co_return R{false};

  // The money is durable before the station is told. A prepaid session's
  // journal scope names it, so the booked row is linked to the session it
  // paid for.
  auto const scope = prepaid ? pw::prepaid_top_up_scope(*facts.session_id, key) : key;
  // The order matters: prepare writes the journal, then the station gets its time, then
  // effect_applied marks that it did, then the row is booked under the resulting write id. Prepare
  // and effect_applied must be given the same scope, row and digits.
  auto prepared = money::PreparedMonetaryWrite::prepare(state->db, scope, row, digits);
  if (!prepared) co_return fail(prepared.error());

  // Bound to the session the money was taken for: time paid for one guest
  // never lands on the next one's session.
  auto add = srv::add_time_bound(state->server, mac, minute, charge, facts.session_id);
  auto added = co_await std::move(add);
  // Failures of the add itself carry the prefix, unlike the other replies of this command. Nothing
  // is marked as applied or booked on this path.
  if (!added) co_return fail(ADD_TIME_ERROR_PREFIX + added.error());

  // Called on the moved-from holder, so prepared must not be used after this line. From here on
  // the time is on the station and only the money is left to settle.
  auto const write_id = std::move(*prepared).effect_applied(scope, row, digits);
  std::optional<std::int64_t> tendered;
  // A tendered amount of zero or less is passed on as none given.
  if (cash_tendered && *cash_tendered > 0) tendered = cash_tendered;
  auto booked = money::add_transaction_internal_receipt(tendered, print_receipt, state->db, row,
                                                        write_id);
  // The time is already added and is not taken back. The row is kept with its write id under the
  // key, so the next attempt's flush can book it before it reaches the add.
  if (!booked) {
    std::fprintf(stderr, "⚠️ Add time transaction kaydi basarisiz: %s\n", booked.error().c_str());
    money::remember_pending_monetary_tx(key, row, write_id, digits);
    co_return fail(money::TRANSACTION_WRITE_FAILED);
  }
  co_return R{booked->fiscal_receipt_printing};
}


// Takes its guards from the outside in: the money lock, then the access check, then the claim on
// this station. Lock and claim are both locals of the frame, so they last until the reduction has
// finished.
asio::awaitable<Result<sp::ReduceTimeOutcome>> reduce_time(std::shared_ptr<AppState> state, std::string mac,
                                                          std::uint32_t minute, std::optional<bool> refund,
                                                          SessionGate& gate) {
  using R = Result<sp::ReduceTimeOutcome>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto claiming = srv::reduce_time_acquire_past_tick(mac);
  auto claim = co_await std::move(claiming);
  // Without a claim there is nothing to pass to the reduction, so the command gives up here with
  // the session untouched.
  if (!claim) co_return fail(srv::REDUCE_TIME_IN_PROGRESS);
  // A missing refund flag counts as no refund.
  auto reduce = srv::reduce_time_locked(state->server, mac, minute, refund == true, *claim);
  auto reduced = co_await std::move(reduce);
  if (!reduced) co_return fail(reduced.error());
  co_return reduced;
}

// Money lock and access check come first as in the other commands; the conversion itself is left
// to the server model, which is told whether postpaid is enabled.
asio::awaitable<Result<void>> convert_session_to_unlimited(std::shared_ptr<AppState> state, std::string mac,
                                                           SessionGate& gate) {
  using R = Result<void>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  bool postpaid_enabled = false;
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    // Copied into a local so that no settings lock is held while the conversion is awaited.
    postpaid_enabled = live->lock()->sessions.enable_pc_postpaid;
  }
  auto convert = srv::convert_session_to_unlimited(state->server, mac, postpaid_enabled);
  auto converted = co_await std::move(convert);
  if (!converted) co_return fail(converted.error());
  co_return R{};
}

// Prices the extra seconds as if they began when the time already on the station runs out. With
// 900 seconds left at epoch 1000000, an addition of 1800 seconds is priced from 1000900. It only
// reads, so it takes neither the money lock nor a gate.
asio::awaitable<sp::SessionPricingQuote> add_time_quote(std::shared_ptr<AppState> state, std::string mac,
                                                        std::uint32_t add_seconds) {
  std::int64_t start = static_cast<std::int64_t>(srv::current_epoch_seconds());
  auto lookup = find_station(state->server, mac);
  auto const rec = co_await std::move(lookup);
  if (rec) {
    auto r = co_await (*rec)->lock();
    // An unknown or disconnected station adds nothing here and is quoted from now.
    if (r->connection) start += static_cast<std::int64_t>(r->get_remaining_seconds());
  }
  auto const settings = live_pricing();
  auto const group = pricing_group_of(*state->db, mac);
  sp::GroupId gid;
  // A station without a group is priced with the default-made id.
  if (group) gid = *group;
  co_return sp::build_quote_for_duration(settings, start, add_seconds, gid, true, false);
}

// An open-ended session gets a limit of that many minutes from its start;
// the station is told first.
asio::awaitable<Result<void>> convert_session_to_timed(std::shared_ptr<AppState> state, std::string mac,
                                                       std::int32_t total_minutes, SessionGate& gate) {
  using R = Result<void>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (total_minutes <= 0) co_return fail(srv::INVALID_DURATION);
  auto lookup = find_station(state->server, mac);
  auto const rec = co_await std::move(lookup);
  // An unknown station, like a disconnected one below, is answered with success and nothing is
  // changed.
  if (!rec) co_return R{};
  {
    auto r = co_await (*rec)->lock();
    if (!r->connection) co_return R{};
    // Only a running session without a limit qualifies; one that already has a limit is refused
    // rather than given a second.
    if (!r->session || r->time_limited) co_return fail(NO_OPEN_ENDED_SESSION);
    // The new limit must lie beyond the time already used: 45 minutes is 2700 seconds, so 2700
    // used seconds are refused and 2699 pass. Both sides are 64-bit because a large minute count
    // times 60 would overflow 32 bits.
    if (static_cast<std::int64_t>(total_minutes) * 60 <= static_cast<std::int64_t>(r->get_used_seconds()))
      co_return fail(DURATION_BELOW_USED);
  }
  // The station lock was released with the block above, before this call. The whole total goes in
  // as the minutes to add, at a charge of 0, because an open-ended session has no earlier limit to
  // build on.
  auto add = srv::add_time_bound(state->server, mac, total_minutes, 0, std::nullopt);
  auto added = co_await std::move(add);
  if (!added) co_return fail(added.error());
  co_return R{};
}


namespace {

// ---- part payments -------------------------------------------------------------

std::string partial_payment_note(std::string_view session_id) {
  // This note is the only link between a part payment and its session: the collecting side writes
  // it and the total is summed by it. Both must build it here, and a changed prefix would hide the
  // rows already booked.
  return std::string(sp::PARTIAL_PAYMENT_NOTE_PREFIX) + std::string(session_id);
}

// Sums the ledger's session rows that carry this session's note. A negative sum reads as nothing
// paid, so -300 gives 0; a failed query is passed on as an error and not as 0.
Result<std::int64_t> partial_paid_total(veradazud_db::DbConn& db, std::string_view session_id) {
  auto conn = db.get_conn();
  auto sum = veradazud_db::transactions::queries::sum_gross_by_type_note(*conn, "sessions",
                                                                          partial_payment_note(session_id));
  if (!sum) return {in_error, sum.error()};
  return std::max<std::int64_t>(*sum, 0);
}

// The station's running session: its trimmed id and payment type; none
// without a station, a session or an id.
asio::awaitable<std::optional<SeatFacts>> running_seat(srv::ServerHandle server, std::string mac) {
  // Does not look at the connection, so a session on a disconnected station counts as well.
  auto lookup = find_station(server, mac);
  auto const rec = co_await std::move(lookup);
  if (!rec) co_return std::nullopt;
  auto r = co_await (*rec)->lock();
  auto id = srv::seat_session_id(r->session);
  if (!id) co_return std::nullopt;
  // Reached only when an id was found, which takes a session to hold it, so the session can be
  // dereferenced here.
  co_return SeatFacts{std::move(id), r->session->payment_type};
}

}  // namespace

asio::awaitable<Result<std::int64_t>> session_partial_paid_total(std::shared_ptr<AppState> state, std::string mac) {
  // Nothing is paid on account of a session that is not there.
  auto read = running_seat(state->server, mac);
  auto const seat = co_await std::move(read);
  if (!seat) co_return Result<std::int64_t>{0};
  // A seat from running_seat has an id, so the optional needs no further check.
  co_return partial_paid_total(*state->db, *seat->session_id);
}

namespace {

// The amount in major units with as many decimals as the money scale has.
std::string major_units(std::int64_t minor, std::uint8_t digits) {
  bool const negative = minor < 0;
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and a
  // signed negation would overflow.
  auto magnitude = negative ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
  std::string s = std::to_string(magnitude);
  if (digits > 0) {
    // Pads so that at least one digit stands before the point. With two digits, 5 becomes 005 and
    // then 0.05, while 1234 needs no padding and becomes 12.34. With no digits the number stays as
    // it is.
    if (s.size() <= digits) s.insert(0, digits + 1 - s.size(), '0');
    s.insert(s.size() - digits, 1, '.');
  }
  return negative ? "-" + s : s;
}

}  // namespace

// Books money on account of a running postpaid session and answers with the session's new
// part-payment total. The station is not told, so unlike add_time there is no effect to journal
// between taking the money and booking it.
asio::awaitable<Result<std::int64_t>> collect_session_partial_payment(std::shared_ptr<AppState> state, std::string mac,
                                                                      std::int64_t paid_amount, std::string payment_method,
                                                                      SessionGate& gate) {
  using R = Result<std::int64_t>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Unlike in add_time, zero is an error here: a part payment exists only for its money.
  if (paid_amount < 1 || paid_amount > srv::MAX_REQUEST_AMOUNT) co_return fail(srv::INVALID_AMOUNT);

  auto read = running_seat(state->server, mac);
  auto const seat = co_await std::move(read);
  if (!seat) co_return fail(SESSION_MISSING);
  if (seat->payment_type != cs::PaymentType::PostPaid) co_return fail(INVALID_PAYMENT_TYPE);

  auto const label = station_label(*state->db, mac);
  auto const settings = live_pricing();
  gen::TransactionDraft draft;
  draft.transaction_type = "sessions";
  draft.mac = mac;
  draft.payment_method = payment_method;
  draft.currency = settings.pricing.currency_symbol;
  // Must be the note that partial_paid_total searches for, or this payment would be missing from
  // the total.
  draft.note = partial_payment_note(*seat->session_id);
  draft.charged_amount = paid_amount;
  auto const ctx = sp::build_compute_context_ad_hoc(settings, paid_amount, payment_method, access->cashier_id);
  auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = label;
  {
    std::vector<gen::Transaction> const basket{row};
    if (fiscal::basket_involves_card(*state->db, basket, settings.payment_methods))
      co_return fail(CARD_TERMINAL_UNSUPPORTED);
  }
  // The row is booked before the action is logged, so a payment that could not be booked leaves no
  // log entry here.
  auto booked = money::add_transaction_internal_resolving(state->db, row, std::nullopt);
  if (!booked) co_return fail(booked.error());

  auto const text = major_units(paid_amount, settings.pricing.fraction_digits) + " " +
                    settings.pricing.currency_symbol;
  {
    auto logged = srv::log_action(state->server, "cashier", "partialPaymentCollected", mac, std::nullopt, text,
                                  std::nullopt, access->cashier_id);
    co_await std::move(logged);
  }
  // Read back from the ledger rather than added up here, so earlier payments count too: 3000
  // before and 2000 now give 5000.
  co_return partial_paid_total(*state->db, *seat->session_id);
}


namespace {

// ---- cancels -------------------------------------------------------------------

std::int64_t now_seconds() { return static_cast<std::int64_t>(srv::current_epoch_seconds()); }

// Shared by the single and the bulk cancel. The caller must already hold the money lock and have
// passed the access check, as neither happens here. Every check comes first and changes nothing;
// only then is the session stopped with all amounts at zero.
asio::awaitable<Result<void>> cancel_session_inner(std::shared_ptr<AppState> state, std::string mac,
                                                   std::optional<std::string> cashier_id, bool pending_only,
                                                   SessionGate& gate) {
  using R = Result<void>;
  auto const trimmed = std::string(text::trim(mac));
  if (trimmed.empty()) co_return R{in_error, std::string(MAC_ADDRESS_REQUIRED)};

  std::optional<std::uint32_t> limit_minutes;
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    // No value means that a connected session may be cancelled however long it has run.
    limit_minutes = live->lock()->sessions.cancel_limit_minutes;
  }
  auto lookup = find_station(state->server, trimmed);
  auto const rec = co_await std::move(lookup);
  if (!rec) co_return R{in_error, std::string(CLIENT_NOT_FOUND)};

  bool connected = false;
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  {
    // What is needed later is copied out under this lock, which ends with the block, so the
    // database queries and the stop run without it.
    auto r = co_await (*rec)->lock();
    if (!r->session) co_return R{in_error, std::string(SESSION_NOT_CANCELLABLE)};
    auto const& s = *r->session;
    connected = r->connection != nullptr;
    if (connected) {
      // A caller that asked for pending sessions only must not end one on a connected station.
      if (pending_only) co_return R{in_error, std::string(SESSION_NOT_CANCELLABLE)};
      auto const now = now_seconds();
      // Without a start time, the start is worked back from the used seconds: 300 used seconds
      // give a run of 300. Both floors keep the values from going negative, so a start in the
      // future counts as a run of 0.
      std::int64_t const start = s.start_time ? static_cast<std::int64_t>(*s.start_time)
                                              : std::max<std::int64_t>(0, now - static_cast<std::int64_t>(s.used_seconds));
      std::int64_t const ran = std::max<std::int64_t>(0, now - start);
      // The limit itself is still allowed: with 5 minutes, a run of 300 seconds passes and 301 is
      // refused. Disconnected sessions never reach this check.
      if (limit_minutes && ran > static_cast<std::int64_t>(*limit_minutes) * 60)
        co_return R{in_error, std::string(SESSION_CANCEL_LIMIT_EXCEEDED)};
    } else if (s.used_seconds != 0) {
      // Only a warning: the cancel goes on even though the session has used time.
      vzlog::warn(LOG_TARGET, "cancelling a session that carries elapsed time",
                  {{"mac", trimmed}, {"used_seconds", std::to_string(s.used_seconds)}});
    }
    session_id = srv::seat_session_id(r->session);
    if (s.member && s.member->id) {
      auto const id = text::trim(*s.member->id);
      // A blank member id is treated as no member, so the order query is not given an empty id.
      if (!id.empty()) member_id = std::string(id);
    }
  }

  {
    auto conn = state->db->get_conn();
    auto open = veradazud_db::orders::queries::sum_open_orders_total_for_session(
        *conn, trimmed, member_id ? std::optional<std::string_view>(*member_id) : std::nullopt);
    if (!open) co_return R{in_error, open.error()};
    // The stop below collects nothing, so a session with open orders is refused here instead of
    // ending with them unpaid.
    if (*open != 0) co_return R{in_error, std::string(SESSION_HAS_OPEN_ORDERS)};
    if (session_id) {
      veradazud_db::transactions::queries::CollectionSeat const seat{trimmed, now_seconds()};
      // A session with money collected online is refused, since a stop at zero would not give that
      // money back. Without a session id there is nothing to look collections up by and the check
      // is skipped.
      auto online = veradazud_db::transactions::queries::session_has_online_collections(*conn, *session_id, seat);
      if (!online) co_return R{in_error, online.error()};
      if (*online) co_return R{in_error, std::string(ONLINE_PAY_USE_REFUND)};
    }
  }

  // Taken only after every check has passed and kept in the frame until the function returns, so
  // it covers the whole stop.
  auto grant = sp::SessionCancelGrant::acquire(trimmed);
  if (!grant) co_return R{in_error, std::string(SESSION_START_IN_PROGRESS)};
  cs::LogoutData logout;
  // The explicit zero is what makes this a cancel: it overrides the charge instead of leaving the
  // stop to price the session. An empty optional would not say the same.
  logout.charged_amount_override = 0;
  logout.currency = "";
  logout.charged_override_note = connected ? CANCELLED_SESSION : CANCELLED_PENDING_SESSION;
  logout.payment_method.reset();
  logout.paid_amount = 0;
  logout.net_amount = 0;
  logout.used_seconds = 0;
  logout.just_logout = false;
  auto stop = stop_session_impl(std::move(logout), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, trimmed,
                                std::move(cashier_id), state, false, gate);
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return R{in_error, stopped.error()};
  co_return R{};
}

}  // namespace

// Takes the lock and checks access once, then leaves the rest to cancel_session_inner. The lock is
// a local, so it outlives the awaited cancel.
asio::awaitable<Result<void>> cancel_session(std::shared_ptr<AppState> state, std::string mac, bool pending_only,
                                             SessionGate& gate) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return Result<void>{in_error, access.error()};
  auto cancel = cancel_session_inner(state, std::move(mac), access->cashier_id, pending_only, gate);
  co_return co_await std::move(cancel);
}

// One lock and one access check cover the whole list, and the stations are cancelled one after
// another in the order given. An empty list gives an empty result, and a mac listed twice gets two
// entries.
asio::awaitable<Result<std::vector<gen::BulkStopResult>>> bulk_cancel_sessions(std::shared_ptr<AppState> state,
                                                                              std::vector<std::string> macs,
                                                                              SessionGate& gate) {
  using R = Result<std::vector<gen::BulkStopResult>>;
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return R{in_error, access.error()};
  std::vector<gen::BulkStopResult> out;
  for (auto const& mac : macs) {
    // Pending-only is off, so sessions on connected stations are cancelled too, within the time
    // limit.
    auto cancel = cancel_session_inner(state, mac, access->cashier_id, false, gate);
    auto cancelled = co_await std::move(cancel);
    gen::BulkStopResult r;
    // The mac goes back as the caller sent it, not trimmed, so that the entry can be matched to
    // the request.
    r.mac = mac;
    r.ok = static_cast<bool>(cancelled);
    // One station's failure is noted in its own entry and the loop goes on. The command as a whole
    // still succeeds, so callers must look at each entry's ok.
    if (!cancelled) r.error_code = cancelled.error();
    out.push_back(std::move(r));
  }
  co_return R{std::move(out)};
}

}  // namespace veradazud_server::models::session_road
