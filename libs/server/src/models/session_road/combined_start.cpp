// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/combined_start.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <boost/asio/this_coro.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/startup_recovery.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/debug_text.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
namespace oq = veradazud_db::orders::queries;
namespace vzlog = veradazud_types::log;
namespace text = veradazud_types::text;
using veradazud_server::state::AppState;
using veradazud_types::in_error;

constexpr char LOG[] = "start_session";

// Both ends are allowed, so a start at zero passes.
bool in_amount_range(std::int64_t v) { return v >= 0 && v <= START_AMOUNT_MAX; }

Result<StartOutcome> fail(std::string code) { return {in_error, std::move(code)}; }

// Shared by the successful start and by failure_outcome, which uses it when a problem is reported
// as a warning instead of an error.
StartOutcome outcome(std::vector<gen::OrderItem> items, std::optional<std::string> const& warning, bool seat_opened) {
  StartOutcome out;
  out.fiscal_receipt_printing = false;
  out.with_products = true;
  out.order_items = std::move(items);
  out.booking_warning = warning;
  out.seat_opened = seat_opened;
  return out;
}

// The connection handle lives only inside this call, so the coroutines that use it do not hold a
// connection across a co_await.
Result<std::vector<gen::OrderItem>> read_items(AppState const& state, std::int64_t order_id) {
  auto conn = state.db->get_conn();
  return oq::get_order_items(*conn, order_id);
}

void spawn_push(asio::any_io_executor ex, AppState const& state, std::string const& mac) {
  if (!text::trim(mac).empty()) srv::spawn_open_orders_push(std::move(ex), state.server, mac);
}

// Takes the entries by value so that the coroutine frame owns them while it is suspended. They are
// pushed one after another, in the order given.
asio::awaitable<void> push_entries(std::vector<gen::LiveLogEntry> entries) {
  for (auto& e : entries) {
    auto push = veradazud_server::models::live_log::push_live(std::move(e));
    co_await std::move(push);
  }
}

}  // namespace

// A product that is not sellable is left out of the map and is not an error, so the caller has to
// check each line for a missing entry. A failed lookup ends the whole load.
Result<SellableProducts> load_sellable_products(veradazud_db::DbConn& db,
                                                std::vector<cs::StartOrderLine> const& lines) {
  SellableProducts out;
  std::set<std::int64_t> seen;
  auto conn = db.get_conn();
  for (auto const& line : lines) {
    // Several lines may name the same product; it is looked up once, also when the first lookup
    // found nothing to sell.
    if (!seen.insert(line.product_id).second) continue;
    auto p = veradazud_db::products::queries::get_sellable_product(*conn, line.product_id);
    if (!p) return {in_error, p.error()};
    if (*p) out[line.product_id] = SellableProduct{(*p)->name, (*p)->sale_price, (*p)->vat_rate()};
  }
  return out;
}

// Gives the trimmed session id and net amount of what the station runs now. The steps below use it
// twice: to see that the seat is free, and to see whether the new session really opened.
asio::awaitable<std::optional<std::pair<std::string, std::int64_t>>> live_session(srv::ServerHandle server,
                                                                                   std::string mac) {
  auto probe = running_session(std::move(server), std::move(mac));
  auto const running = co_await std::move(probe);
  if (!running || !running->id) co_return std::nullopt;
  auto const id = text::trim(*running->id);
  // A session with a blank id counts as no session, since it could not be matched with the id of a
  // start.
  if (id.empty()) co_return std::nullopt;
  co_return std::pair{std::string(id), running->net_amount};
}

// Prices the session half of the sale from the net amount. The discount is already off that
// amount, so the gross is rebuilt by adding it back: net 900 and discount 100 give gross 1000.
gen::Transaction combined_session_row(gen::TransactionDraft draft, std::int64_t amount, std::string const& mac,
                                      std::string const& currency,
                                      veradazud_types::types::settings::Settings const& settings,
                                      std::optional<std::string> const& cashier_id,
                                      sp::MethodDiscount const& method_discount, std::string const& label) {
  draft.charged_amount = amount;
  draft.transaction_type = "sessions";
  draft.mac = mac;
  draft.currency = currency;
  // Whatever session, order or member the draft pointed to is cleared, so the row starts without
  // those links.
  draft.session_id.reset();
  draft.order_id.reset();
  draft.member_id.reset();
  auto const net = std::max<std::int64_t>(amount, 0);
  auto const discount = std::max<std::int64_t>(method_discount.discount, 0);
  std::int64_t gross = 0;
  // A sum too large for 64 bits is held at the maximum instead of wrapping to a negative gross.
  if (__builtin_add_overflow(net, discount, &gross)) gross = std::numeric_limits<std::int64_t>::max();
  // Without a discount the rate is zero too, so the row does not claim a rate that took nothing
  // off.
  sp::MethodDiscount const pair{discount == 0 ? 0 : method_discount.bps, discount, net};
  auto const ctx = sp::build_compute_context_with_method_discount(sp::pricing_settings_of(settings), gross,
                                                                  draft.payment_method, cashier_id, pair);
  auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = label;
  return row;
}

// The order of the steps decides what a failure costs. Checks that can refuse come first, then the
// order and its journal row, then the seat, then the booking. progress records how far it got, and
// unwind_combined_start reads it to choose the way back. start and progress are references, so the
// caller must keep both alive until this has finished.
asio::awaitable<Result<StartOutcome>> combined_start_steps(CombinedStart& start, std::shared_ptr<AppState> state,
                                                   CombinedProgress& progress) {
  auto const ex = co_await asio::this_coro::executor;
  auto& login = start.login;
  // 1. One copy of the settings prices both rows and scales the journal row.
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  auto const digits = settings.pricing.fraction_digits;
  auto const& currency = settings.pricing.currency_symbol;

  // 2. The seat must be free.
  {
    auto probe = live_session(state->server, start.mac);
    auto const running = co_await std::move(probe);
    if (running) co_return fail(SESSION_ALREADY_RUNNING);
  }
  // 3. Amount bounds.
  if (!in_amount_range(login.net_amount) || !in_amount_range(login.computed_amount) ||
      (login.charged_amount_override && !in_amount_range(*login.charged_amount_override)))
    co_return fail(INVALID_AMOUNT);
  // 4. The runtime session id of this start.
  auto const session_id = veradazud_types::new_uuid_v4();
  // The station is given this id with the login, which lets step 12 recognise the session as this
  // start's own.
  login.session_id = session_id;

  // Builds both rows of the sale from one session row. It runs with order id 0 for the fiscal
  // check, again once the order exists, and once more if the seat reports its own amount.
  auto compose = [&](gen::Transaction const& session_row, std::int64_t order_id) {
    StartBasketRequest req;
    req.method_discount_override = start.method_discount_override;
    req.cash_tendered = start.cash_tendered;
    req.session_row = session_row;
    req.cashier_id = start.cashier_id;
    req.device_label = start.label;
    req.settings = settings;
    req.mac = start.mac;
    req.payment_method = start.draft.payment_method;
    req.currency = currency;
    req.order_id = order_id;
    req.order_total = start.order.total;
    return compose_start_basket(req);
  };
  auto session_row_for = [&](std::int64_t amount) {
    return combined_session_row(start.draft, amount, start.mac, currency, settings, start.cashier_id,
                                start.method_discount, start.label);
  };

  // 5. Whether the pair needs a fiscal settlement now, and a card.
  {
    // No order exists yet, so 0 stands in for its id. These rows only serve the question whether a
    // fiscal settlement is needed and are not booked.
    auto const first = compose(session_row_for(login.net_amount), 0);
    std::vector<gen::Transaction> const pair{first.session_row, first.order_row};
    auto required = fiscal::settlement_required(*state->db, pair);
    if (!required) co_return fail(required.error());
    // Both branches refuse, so past this block no fiscal settlement is required, and the steps
    // below need no card handling.
    if (*required) {
      // The card terminal and the fiscal document need a provider driver
      // this server has not got: refused before any money moves.
      if (fiscal::basket_involves_card(*state->db, pair, settings.payment_methods))
        co_return fail(CARD_TERMINAL_UNSUPPORTED);
      co_return fail(FISCAL_SETTLEMENT_UNSUPPORTED);
    }
  }

  // 6. The start order and the journal row of the money write.
  auto session_row = session_row_for(login.net_amount);
  auto created =
      create_start_order(*state, start.mac, start.cashier_id, start.order,
                         StartOrderJournalSpec{session_id, session_row, digits});
  if (!created) co_return fail(created.error());
  // Noted at once, so that a failure in any later step can find the order and cancel or retire it.
  progress.order_id = created->order_id;
  if (created->write) progress.write.emplace(std::move(*created->write));
  // Composed again because the trial basket carried no real order id.
  auto basket = compose(session_row, created->order_id);

  // 11. The seat.
  auto begin = srv::start_session(state->server, start.mac, login);
  // A failed call is not judged here, because the seat may have opened although the answer was
  // lost. The probe below settles that.
  auto const started = co_await std::move(begin);
  // 12. It counts as open when the station accepted the login, or when the
  // station now runs this very session whatever the start answered.
  std::optional<std::pair<std::string, std::int64_t>> live;
  {
    auto probe = live_session(state->server, start.mac);
    live = co_await std::move(probe);
  }
  bool const accepted = started && srv::response_ok(*started);
  // Comparing the ids keeps another session on the same seat from passing as this one when the
  // login was not accepted.
  bool const opened = accepted || (live && live->first == session_id);
  // seat_opened is still false here, so the unwinding cancels the order and drops the journal row.
  if (!opened) {
    if (!started) co_return fail(START_SESSION_ERROR_PREFIX + started.error());
    co_return fail(START_SESSION_FAILED);
  }
  // 13.
  if (!accepted) {
    std::string const err = started ? std::string(srv::response_message(*started)) : started.error();
    vzlog::warn(LOG, "start_session reported an error but the seat is open; continuing",
                {{"mac", start.mac}, {"session_id", session_id}, {"error", err}});
  }
  // From here on the customer has the seat. If the booking fails, the order is no longer simply
  // cancelled but handed to the operator.
  progress.seat_opened = true;

  // 14. Book what the seat's session records; a seat gone at once is booked
  // as quoted, with a warning.
  std::optional<std::string> warning;
  if (live) {
    // The station's amount replaces the quote: if 1000 was quoted and the seat records 950, the
    // session row is priced anew from 950 and the basket with it.
    session_row = session_row_for(live->second);
    basket = compose(session_row, created->order_id);
  } else {
    warning = COMBINED_SESSION_MISSING;
    vzlog::warn(LOG, "the seat vanished right after it opened; booking the start as quoted",
                {{"mac", start.mac}, {"session_id", session_id}});
  }

  // 15. The sale, exactly once.
  std::optional<std::string> write_id;
  // Passes the journal row's id along with the booking. It stays empty when the order was created
  // without a pending write.
  if (progress.write) write_id = progress.write->write_id();
  auto booked = book_combined_start(*state, created->order_id, start.order.total, basket.session_row,
                                    basket.order_row, write_id);
  // The cause goes to the log and the caller gets a fixed code. With the seat open and nothing
  // booked, the unwinding takes its operator branch.
  if (!booked) {
    vzlog::error(LOG, "combined start could not be committed after the seat opened",
                 {{"mac", start.mac}, {"session_id", session_id}, {"order_id", created->order_id},
                  {"error", booked.error()}});
    co_return fail(money::TRANSACTION_WRITE_FAILED);
  }
  // Set before the write is released, so anything that fails later is treated as a sale already in
  // the ledger.
  progress.booked = true;
  progress.booked_row_ids = booked->row_ids;
  if (progress.write) {
    // The booking has gone through, so the handle is defused before it is dropped and no pending
    // write is left for the unwinding.
    std::move(*progress.write).defuse();
    progress.write.reset();
  }
  // 16.
  if (booked->already_booked) {
    vzlog::warn(LOG, "combined start was already booked; dispatching its document",
                {{"mac", start.mac}, {"session_id", session_id}, {"order_id", created->order_id}});
  }
  // 18. to 20.
  vzlog::info(LOG, "prepaid start with products committed",
              {{"mac", start.mac}, {"session_id", session_id}, {"order_id", created->order_id},
               {"products_total", start.order.total}, {"card", false}, {"required", false}});
  spawn_push(ex, *state, start.mac);
  {
    auto activity = log_cashier_activity(*state, start.cashier_id.value_or(""), std::nullopt, start.mac,
                                         "orderClosed", "orderClosedByCashier");
    co_await std::move(activity);
  }
  // 21. The lines as booked.
  auto items = read_items(*state, created->order_id);
  // The sale is committed, so a failed read costs only the product lines in the answer. Returning
  // an error would send a finished start into the unwinding.
  if (!items) {
    vzlog::warn(LOG, "the product lines of a committed start could not be read back",
                {{"error", items.error()}, {"order_id", created->order_id}});
  }
  co_return outcome(items ? std::move(*items) : std::vector<gen::OrderItem>{}, warning, true);
}

// Used when the seat did not open. If the cancel works, the failure passes through unchanged.
// Otherwise the order is retired, and the answer names the failed cancel in place of the first
// cause.
asio::awaitable<CombinedFailure> cancel_start_order_or_report(std::shared_ptr<AppState> state,
                                                              std::optional<std::int64_t> order_id, std::string mac,
                                                              CombinedFailure failure) {
  auto const ex = co_await asio::this_coro::executor;
  if (cancel_start_order(*state, ex, order_id, mac)) co_return failure;
  // order_id is dereferenced here, so a failed cancel is taken to mean that there was an order. No
  // record id is given because no pending write is being kept for the operator.
  auto retired = retire_leftover_start_order(*state->db, mac, *order_id, NO_RECORD_ID);
  // The station's list of open orders changes only if the order really closed, so no push is sent
  // while it is still open.
  if (!retired.still_open) spawn_push(ex, *state, mac);
  if (retired.entry) {
    auto push = veradazud_server::models::live_log::push_live(std::move(*retired.entry));
    co_await std::move(push);
  }
  failure.code = START_ORDER_CANCEL_FAILED;
  co_return failure;
}

// Used when the seat is open but the sale is not booked. The journal row is kept, the order is
// retired with that row's id, and the log entries are pushed last, after the database work.
asio::awaitable<void> hand_combined_start_to_operator(std::shared_ptr<AppState> state, std::string mac,
                                                      std::optional<std::int64_t> order_id,
                                                      std::optional<money::PreparedMonetaryWrite> write,
                                                      std::string code) {
  auto const ex = co_await asio::this_coro::executor;
  std::vector<gen::LiveLogEntry> entries;
  std::string record_id = NO_RECORD_ID;
  // Has to come before the order is retired, because the retirement is given this record id.
  if (write) record_id = std::move(*write).keep_for_operator();
  if (order_id) {
    auto retired = retire_leftover_start_order(*state->db, mac, *order_id, record_id);
    if (retired.entry) entries.push_back(std::move(*retired.entry));
    if (!retired.still_open) spawn_push(ex, *state, mac);
  }
  vzlog::error(LOG,
               "CRITICAL: prepaid start with products left for the operator: money taken, the booking is not in the "
               "ledger; the order was closed without a ledger row so the stop cannot bill it again. Book the sale by "
               "hand, then dismiss the pending write",
               {{"mac", mac},
                {"order_id", order_id ? std::to_string(*order_id) : std::string("none")},
                {"record_id", record_id},
                {"code", code}});
  // Still true after keep_for_operator: moving from the content does not empty the optional, so
  // this tells whether there was a write at all.
  if (write) {
    auto conn = state->db->get_conn();
    auto lines = money::log_newly_indeterminate_writes(
        *conn, veradazud_db::transactions::pending_writes::process_boot_id(), {record_id});
    for (auto& l : lines) entries.push_back(std::move(l));
  }
  auto push = push_entries(std::move(entries));
  co_await std::move(push);
}

// Picks one of three ways back. A booked sale stays and gives a warning, an open seat without a
// booking goes to the operator, and with neither the order is cancelled. The booked test must come
// first, because a booked start normally has seat_opened set as well.
asio::awaitable<CombinedFailure> unwind_combined_start(std::shared_ptr<AppState> state, CombinedProgress& progress,
                                                       std::string failure) {
  if (progress.booked) {
    // The sale is in the ledger; only the journal row may still be held.
    progress.write.reset();
    co_return CombinedFailure{std::move(failure), true, progress.seat_opened};
  }
  if (progress.seat_opened) {
    auto write = std::move(progress.write);
    // Moving from an optional leaves it engaged with a moved-from value, so the reset is what
    // really empties it.
    progress.write.reset();
    auto hand = hand_combined_start_to_operator(state, progress.mac, progress.order_id, std::move(write), failure);
    co_await std::move(hand);
    co_return CombinedFailure{std::move(failure), true, true};
  }
  // Passes warning as false, so failure_outcome answers with a plain error: the start left nothing
  // behind that the cashier has to settle.
  auto cancel = cancel_start_order_or_report(state, progress.order_id, progress.mac,
                                             CombinedFailure{std::move(failure), false, false});
  auto answer = co_await std::move(cancel);
  // Nothing was taken: the journal row goes with the handle.
  progress.write.reset();
  co_return answer;
}

// Handles card rows that were booked before the seat failed. What happens to them depends on
// whether the card was reversed, which compensation_code tells.
asio::awaitable<CombinedFailure> settle_booked_card_start(std::shared_ptr<AppState> state,
                                                          CombinedProgress const& progress,
                                                          std::string compensation_code) {
  auto const ex = co_await asio::this_coro::executor;
  auto const order_text = progress.order_id ? std::to_string(*progress.order_id) : std::string("unknown");
  // Without a reversal the money is still with the house, so the rows stay booked to match it, and
  // the answer is a warning that carries the code.
  if (compensation_code != CARD_REVERSED_CODE) {
    vzlog::error(LOG,
                 "CRITICAL: card start booked but its seat did not open, and the card could not be reversed; the "
                 "rows stay booked, refund the card by hand",
                 {{"mac", progress.mac},
                  {"order_id", order_text},
                  {"booked", progress.booked},
                  {"reversed_code", compensation_code}});
    co_return CombinedFailure{std::move(compensation_code), true, false};
  }
  // This text stays in the log if the order id or the row ids are missing, in which case no void
  // is attempted.
  std::string error = "booked rows unknown";
  if (progress.order_id && progress.booked_row_ids) {
    // Built on the first call that gets here and shared by later ones.
    static auto const stores = veradazud_db::settlement::queries::production_settlement_stores();
    std::vector<std::int64_t> const ids{progress.booked_row_ids->first, progress.booked_row_ids->second};
    // Starts as an error so that it can be assigned inside the block below, which limits how long
    // the connection is held.
    Result<std::uint64_t> voided{in_error, std::string()};
    {
      auto conn = state->db->get_conn();
      voided = veradazud_db::settlement::queries::void_card_start_after_reversal(*conn, *progress.order_id, ids,
                                                                                 START_SEAT_FAILED, stores);
    }
    if (voided) {
      vzlog::info(LOG, "card start reversed after its seat failed; rows written off, order cancelled, stock restored",
                  {{"mac", progress.mac}, {"order_id", *progress.order_id}, {"rows", *voided}});
      spawn_push(ex, *state, progress.mac);
      // Card, rows and order are all undone, so this is a plain failure without a warning.
      co_return CombinedFailure{std::move(compensation_code), false, false};
    }
    error = voided.error();
  }
  vzlog::error(LOG, "CRITICAL: card start reversed, but its booked rows and order could not be voided; void them by hand",
               {{"mac", progress.mac}, {"order_id", order_text}, {"booked", progress.booked}, {"error", error}});
  // The entry below has to help someone find the rows by hand, so a missing id is written as
  // unknown instead of being left out.
  auto id_text = [](std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string("unknown"); };
  std::optional<std::int64_t> session_row_id;
  std::optional<std::int64_t> orders_row_id;
  if (progress.booked_row_ids) {
    session_row_id = progress.booked_row_ids->first;
    orders_row_id = progress.booked_row_ids->second;
  }
  std::optional<gen::LiveLogEntry> entry;
  {
    auto conn = state->db->get_conn();
    std::optional<std::string> station;
    // A blank address is left out, so the entry names no station instead of an empty one.
    if (!text::trim(progress.mac).empty()) station = progress.mac;
    entry = veradazud_server::models::live_log::record(
        *conn, gen::LogLevel::Error, "transaction", START_VOID_FAILED, std::move(station), std::nullopt,
        "start_void_failed order_id=" + order_text + " session_ledger_id=" + id_text(session_row_id) +
            " orders_ledger_id=" + id_text(orders_row_id),
        std::nullopt, std::nullopt);
  }
  if (entry) {
    auto push = veradazud_server::models::live_log::push_live(std::move(*entry));
    co_await std::move(push);
  }
  // The card's money is back but the rows remain, so the answer is a warning under its own code,
  // with the seat closed.
  co_return CombinedFailure{START_VOID_FAILED, true, false};
}

// The warning flag decides the kind of answer. Without it the caller gets an error. With it the
// caller gets a normal outcome whose booking_warning holds the code, because something of the
// start still stands.
Result<StartOutcome> failure_outcome(AppState const& state, CombinedProgress const& progress,
                                     CombinedFailure const& failure) {
  if (!failure.warning) return fail(failure.code);
  std::vector<gen::OrderItem> items;
  // The lines are read for the cashier's benefit, so a missing order or a failed read gives an
  // empty list and does not hide the warning.
  if (progress.order_id) {
    auto read = read_items(state, *progress.order_id);
    if (read) {
      items = std::move(*read);
    } else {
      vzlog::warn(LOG, "the product lines of a start with a warning could not be read back",
                  {{"error", read.error()}, {"order_id", *progress.order_id}});
    }
  }
  return outcome(std::move(items), failure.code, failure.seat_opened);
}

// Takes start by value and keeps it with progress in this coroutine's frame, which is what makes
// the references given to the steps and the unwinding valid. If the booking fails after the seat
// opened, for example, the steps return an error, the operator branch runs, and the caller gets an
// outcome with a warning and seat_opened true.
asio::awaitable<Result<StartOutcome>> run_combined_start(std::shared_ptr<AppState> state, CombinedStart start) {
  CombinedProgress progress;
  progress.mac = start.mac;
  auto steps = combined_start_steps(start, state, progress);
  auto done = co_await std::move(steps);
  if (done) co_return done;
  auto unwind = unwind_combined_start(state, progress, done.error());
  auto const failure = co_await std::move(unwind);
  co_return failure_outcome(*state, progress, failure);
}

}  // namespace veradazud_server::models::session_road
