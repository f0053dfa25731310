// Time taken away from a running session, and a timed session turned into
// an open-ended one. The station is told first; the server's model follows
// only for the session the change was meant for.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/settlement/prepaid_refunds.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/sessions/prepaid_refund_pricing.hpp"
#include "veradazud_server/models/walkin_signup/session_sales.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/session_add_time.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace cmd = client_server::command;
namespace spr = session_pricing;
namespace ptr = veradazud_db::settlement::prepaid_refunds;
namespace pw = veradazud_db::transactions::pending_writes;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";
constexpr char LOG_TARGET[] = "reduce_time";

// Copies out of the record what the time rules need, so that reduce_time_seat and apply_time_delta
// work on a plain value and touch nothing shared. Callers hold the record's lock while it copies.
// The flat equipment figure is the record's equipment_total_minor, which pricing last wrote there.
StationTimeState time_state_of(client::Client const& r) {
  StationTimeState st;
  st.total_seconds = r.total_seconds;
  st.time_limited = r.time_limited;
  st.payment_type = r.payment_type;
  st.user_type = r.user_type;
  st.has_member = r.member.has_value();
  st.ticket_id = r.ticket_id;
  st.payment_method = r.payment_method;
  st.hostname = r.hostname;
  st.ip = r.ip;
  st.version = r.version;
  st.equipment_flat_minor = r.equipment_total_minor;
  st.session = r.session;
  return st;
}

// Only the limit, its flag and the session's two counters go back. Whatever else a step changed in
// the copy is dropped, so a new field that a time change must alter has to be added here. With no
// session on either side just the record's own totals change.
void store_time_state(client::Client& r, StationTimeState const& st) {
  r.total_seconds = st.total_seconds;
  r.time_limited = st.time_limited;
  if (r.session && st.session) {
    r.session->total_seconds = st.session->total_seconds;
    r.session->remaining_seconds = st.session->remaining_seconds;
  }
}

// A failed save is reported and no more: the change in memory stands and the caller carries on,
// because by then the station has been told or the refund is booked.
void save_or_report(client::Client& r, std::string const& mac, char const* what) {
  if (!r.session) return;
  if (auto saved = r.save_session(); !saved)
    std::fprintf(stderr, "⚠️ %s session snapshot not saved mac=%s err=%s\n", what, mac.c_str(), saved.error().c_str());
}

// The server lock is given up on return, before the caller locks the record, so the two are not
// held together here.
asio::awaitable<std::optional<ClientHandle>> lookup(ServerHandle server, std::string mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

// Removes the time without moving money. A failed send returns its error with nothing changed
// here. Once the station has accepted, the answer is success even if the record can't be updated,
// since the minutes are already gone at the station.
asio::awaitable<Result<spr::ReduceTimeOutcome>> reduce_time_plain(ServerHandle server, std::string mac,
                                                                  ReduceTimeSeat seat) {
  using R = Result<spr::ReduceTimeOutcome>;
  // The count is widened before the minus sign, so an unsigned value can't wrap: 15 minutes give
  // -900 seconds.
  std::int64_t const delta = -static_cast<std::int64_t>(seat.minutes) * 60;
  auto send = send_command(server, mac, session_time_command(seat.version, delta, seat.session_id));
  auto sent = co_await std::move(send);
  if (!sent) co_return R{in_error, sent.error()};

  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    // Looked up only after the station's answer, because the record may have gone while the
    // command was under way.
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  spr::ReduceTimeOutcome out{seat.minutes, 0, false};
  if (!rec) {
    std::fprintf(stderr, "⚠️ reduce_time: client kayboldu, server-side sayaç güncellenemedi mac=%s\n", mac.c_str());
    co_return out;
  }
  auto r = co_await (*rec)->lock();
  auto const running = seat_session_id(r->session);
  // A seat that carried no session id skips this check, and the time comes off whatever the record
  // holds now.
  if (seat.session_id && running != seat.session_id) {
    std::fprintf(stderr, "⚠️ reduce_time: session left the seat mid-reduction, server side untouched mac=%s\n",
                 mac.c_str());
    co_return out;
  }
  auto st = time_state_of(*r);
  apply_time_delta(st, delta, current_epoch_seconds());
  store_time_state(*r, st);
  bool const prepaid = r->session && r->session->payment_type == client_server::PaymentType::PrePaid;
  if (prepaid && app && app->db) {
    auto conn = app->db->get_conn();
    // Runs after store_time_state, so the total handed over is the already reduced one, while the
    // last argument is the positive number of seconds taken (900 for 15 minutes).
    record_prepaid_reduction(*conn, mac, running, r->total_seconds, static_cast<std::uint32_t>(-delta));
  }
  save_or_report(*r, mac, "reduce_time");
  co_return out;
}

// What a refund needs besides the outcome: the method it was paid back by.
struct RefundDone {
  spr::ReduceTimeOutcome outcome;
  // Empty when no money went back; reduce_time_locked writes it into the action log as it is.
  std::string method;
};

asio::awaitable<Result<RefundDone>> reduce_time_plain_done(ServerHandle server, std::string mac, ReduceTimeSeat seat) {
  using R = Result<RefundDone>;
  auto run = reduce_time_plain(server, mac, std::move(seat));
  auto done = co_await std::move(run);
  if (!done) co_return R{in_error, done.error()};
  co_return RefundDone{*done, std::string()};
}

// The money of the removed minutes goes back to the guest: booked with its
// journal row before the station is told, kept when the station confirms or
// does not answer (the row then waits for the station's next contact), and
// undone exactly when the station says it did not take the time off.
asio::awaitable<Result<RefundDone>> reduce_time_with_refund(ServerHandle server, std::string mac,
                                                            std::uint32_t minutes, ReduceTimeSeat seat) {
  using R = Result<RefundDone>;

  // The seat must have a refund_seat, which reduce_time_locked checks before coming here. The
  // answer has three forms: an error refuses the whole reduction, an empty price falls back to the
  // plain one, and a price leads on to the booking.
  auto price = prepaid_refund_pricing(server, mac, *seat.refund_seat);
  auto priced = co_await std::move(price);
  if (!priced) {
    std::fprintf(stderr, "[reduce_time] refund could not be priced mac=%s err=%s\n", mac.c_str(),
                 priced.error().c_str());
    co_return R{in_error, std::string(REDUCE_TIME_REFUND_FAILED)};
  }
  if (!*priced) {
    auto run = reduce_time_plain_done(server, mac, std::move(seat));
    co_return co_await std::move(run);
  }
  auto const& pricing = **priced;

  std::optional<std::string> cashier;
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    if (auto c = g->get_cashier()) cashier = c->id;
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) co_return R{in_error, std::string(REDUCE_TIME_CLIENT_NOT_FOUND)};
  if (!app || !app->db) co_return R{in_error, std::string(REDUCE_TIME_REFUND_FAILED)};

  ptr::PrepaidTimeRefundInput input;
  ptr::PrepaidRefundBooking booking;
  std::uint32_t applied = 0;
  std::int64_t refund = 0;
  std::string version;
  std::optional<ReduceTimeSeat> nothing_to_refund;
  {
    // The lock is kept from the second look at the seat through the booking to the reduced record,
    // so no other holder of the record can change its time between the sum worked out and the sum
    // booked. Nothing in this block waits once the lock is held.
    auto r = co_await (*rec)->lock();
    // Pricing waited, and the session ran on or may have ended meanwhile. The seat is worked out
    // afresh, and its minutes, not the earlier ones, decide the refund. A different session id
    // means the price belongs to another session, so the request is refused.
    auto again = reduce_time_seat(time_state_of(*r), minutes, current_epoch_seconds());
    if (!again) co_return R{in_error, again.error()};
    if (!again->refund_seat || again->refund_seat->session_id != pricing.session_id)
      co_return R{in_error, std::string(REDUCE_TIME_REFUND_FAILED)};
    applied = again->minutes;
    refund = refund_for(pricing, *again->refund_seat, applied).refund_minor;
    if (refund < 1) {
      // Only noted here and run after the block, because reduce_time_plain takes this same
      // record's lock itself.
      nothing_to_refund = std::move(*again);
    } else {
      // Multiplied in 64 bits and then capped to what 32 bits hold: 71582788 minutes give
      // 4294967280 seconds and still fit, while one minute more would give 4294967340 and becomes
      // 4294967295.
      std::uint32_t const seconds =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(applied) * 60,
                                                             std::numeric_limits<std::uint32_t>::max()));
      auto const row = spr::reduce_time_refund_row(*pricing.settings, mac, pricing.refund_method, cashier, refund);

      // Money that would go back through a card terminal or need a fiscal
      // return document is refused whole: this server drives neither yet.
      {
        // These checks stand before the booking, so a refusal leaves the money, the record and the
        // station as they were. It reaches the caller as an error; the time is not taken off
        // without the refund instead.
        std::vector<veradazud_types::types::general::Transaction> const basket{row};
        if (pricing.card_pos || fiscal::basket_involves_card(*app->db, basket, pricing.settings->payment_methods))
          co_return R{in_error, std::string(CARD_TERMINAL_UNSUPPORTED)};
        auto needs = fiscal::settlement_required(*app->db, basket);
        if (!needs) co_return R{in_error, needs.error()};
        if (*needs) {
          auto key = fiscal::active_provider_key(*app->db);
          co_return R{in_error, std::string(fiscal::FISCAL_PROVIDER_UNSUPPORTED) + ":" +
                                    (key && *key ? **key : std::string())};
        }
      }

      input.refund_transaction = row;
      input.session_id = pricing.session_id;
      input.mac = mac;
      // One fresh id names the journal row for the rest of the way: each outcome of the send below
      // releases, forgets or reverses the booking through it.
      input.pending_write_id = veradazud_types::new_uuid_v4();
      input.boot_id = pw::process_boot_id();
      input.expected_charged_minor = pricing.locked_minor;
      input.expected_consumed_seconds = pricing.consumed_seconds;
      input.refund_minor = refund;
      input.reduce_seconds = seconds;
      input.free_seconds_taken = free_part_of(pricing, *again->refund_seat, seconds);
      // Unsigned, so it is held at zero instead of wrapping: 3600 less 900 gives 2700, and 3600
      // less 5400 gives 0.
      input.new_total_seconds = r->total_seconds > seconds ? r->total_seconds - seconds : 0;
      input.fraction_digits = pricing.fraction_digits;
      {
        auto conn = app->db->get_conn();
        // Builds the same kind of row as above for whatever amount it is given, so the refund can
        // be spread over the session's sales. If that linking fails, refund_rows stays empty and
        // the booking goes on with the single row.
        auto make = [&](std::int64_t amount) {
          return spr::reduce_time_refund_row(*pricing.settings, mac, pricing.refund_method, cashier, amount);
        };
        auto plan = walkin_signup::link_to_session_sales(*conn, mac, refund, make);
        if (plan) input.refund_rows = std::move(*plan);
        else
          std::fprintf(stderr, "[reduce_time] refund not linked to its sales, booked plain mac=%s err=%s\n",
                       mac.c_str(), plan.error().c_str());
        auto committed = ptr::commit_prepaid_time_refund(*conn, input);
        if (!committed) {
          std::fprintf(stderr, "[reduce_time] refund not booked mac=%s session_id=%s err=%s\n", mac.c_str(),
                       input.session_id.c_str(), committed.error().c_str());
          co_return R{in_error, std::string(REDUCE_TIME_REFUND_FAILED)};
        }
        booking = std::move(*committed);
      }
      // Unlike the plain path, the record is reduced before the station has heard of it, in step
      // with the refund just committed. If the station declines, the end of this method puts the
      // time back.
      auto st = time_state_of(*r);
      apply_time_delta(st, -static_cast<std::int64_t>(seconds), current_epoch_seconds());
      store_time_state(*r, st);
      save_or_report(*r, mac, "reduce_time");
      version = r->version;
    }
  }
  if (nothing_to_refund) {
    auto run = reduce_time_plain_done(server, mac, std::move(*nothing_to_refund));
    co_return co_await std::move(run);
  }

  // Taken from the booked seconds, not from the minutes, so the station loses exactly what was
  // booked even where the cap applied.
  std::int64_t const delta = -static_cast<std::int64_t>(input.reduce_seconds);
  auto send = send_command(server, mac, session_time_command(version, delta, input.session_id));
  auto sent = co_await std::move(send);
  // Shared by both outcomes that keep the refund. Its card flag is false by now, since a card
  // refund was refused above.
  RefundDone done{{applied, refund, pricing.card_pos}, pricing.refund_method};
  switch (time_command_delivery(sent)) {
    case TimeCommandDelivery::Undetermined: {
      auto conn = app->db->get_conn();
      if (auto rel = ptr::release_unconfirmed_time_reduction(*conn, input.pending_write_id); !rel)
        std::fprintf(stderr, "[reduce_time] unanswered reduction marker not released id=%s err=%s\n",
                     input.pending_write_id.c_str(), rel.error().c_str());
      vzlog::warn(LOG_TARGET, "reduce_time: station did not answer, refund kept and time reconciles on reconnect mac=" +
                                  mac + " session_id=" + input.session_id);
      co_return done;
    }
    case TimeCommandDelivery::Accepted: {
      auto conn = app->db->get_conn();
      if (auto gone = pw::forget_pending_write(*conn, input.pending_write_id); !gone)
        std::fprintf(stderr, "[reduce_time] confirmed refund marker not cleared id=%s err=%s\n",
                     input.pending_write_id.c_str(), gone.error().c_str());
      co_return done;
    }
    case TimeCommandDelivery::NotApplied:
      // Only a reduction the station did not carry out goes on to the undo below.
      break;
  }

  // Locked before the booking is reversed and kept until the time is back, so no one holding the
  // record sees the money returned to the bill while the minutes are still missing.
  auto r = co_await (*rec)->lock();
  Result<void> undone{in_error, std::string()};
  {
    auto conn = app->db->get_conn();
    undone = ptr::reverse_prepaid_time_refund(*conn, input, booking);
    if (!undone && undone.error() == ptr::SESSION_CLOSED) {
      // The session closed meanwhile with the refund in its bill: it stands.
      (void)pw::forget_pending_write(*conn, input.pending_write_id);
      co_return done;
    }
  }
  if (!undone) {
    std::fprintf(stderr,
                 "❌ reduce_time: client did not confirm and the refund could not be undone mac=%s session_id=%s "
                 "err=%s\n",
                 mac.c_str(), input.session_id.c_str(), undone.error().c_str());
    // The booking still stands, so the record keeps its reduced time to match it, and the caller
    // gets a code of its own for this case.
    co_return R{in_error, std::string(REDUCE_TIME_REFUND_UNDO_FAILED)};
  }
  // The minutes return only to the session they came from; another one may sit there by now. For
  // ten minutes delta is -600, so 600 is added.
  if (seat_session_id(r->session) == input.session_id) {
    auto st = time_state_of(*r);
    apply_time_delta(st, -delta, current_epoch_seconds());
    store_time_state(*r, st);
    save_or_report(*r, mac, "reduce_time");
  }
  co_return R{in_error, std::string(REDUCE_TIME_REFUND_NOT_CONFIRMED)};
}

}  // namespace

// The unused guard makes the caller hold the station's claim for the whole change;
// price_sessions_on_tick skips a station so claimed. The seat is worked out first, then one of the
// two paths runs, and only a success is logged.
asio::awaitable<Result<spr::ReduceTimeOutcome>> reduce_time_locked(ServerHandle server, std::string mac,
                                                                   std::uint32_t minutes, bool refund,
                                                                   ReduceTimeGuard const&) {
  using R = Result<spr::ReduceTimeOutcome>;
  if (minutes == 0) co_return R{in_error, std::string(INVALID_DURATION)};
  auto find = lookup(server, mac);
  auto const rec = co_await std::move(find);
  if (!rec) co_return R{in_error, std::string(REDUCE_TIME_CLIENT_NOT_FOUND)};
  Result<ReduceTimeSeat> seat{in_error, std::string()};
  {
    auto r = co_await (*rec)->lock();
    seat = reduce_time_seat(time_state_of(*r), minutes, current_epoch_seconds());
  }
  if (!seat) co_return R{in_error, seat.error()};

  R outcome{in_error, std::string()};
  std::string method;
  // A refund that was asked for but has no refund_seat is done as a plain reduction.
  if (refund && seat->refund_seat) {
    auto with_refund = reduce_time_with_refund(server, mac, minutes, *seat);
    auto done = co_await std::move(with_refund);
    if (done) {
      outcome = done->outcome;
      method = std::move(done->method);
    } else {
      outcome = R{in_error, done.error()};
    }
  } else {
    auto plain = reduce_time_plain(server, mac, *seat);
    outcome = co_await std::move(plain);
  }
  if (outcome) {
    std::optional<std::string> cashier;
    {
      auto g = co_await server->lock();
      if (auto c = g->get_cashier()) cashier = c->id;
    }
    std::string const detail = "minutes=" + std::to_string(outcome->applied_minutes) +
                               " refund_minor=" + std::to_string(outcome->refunded_minor) + " method=" + method;
    auto logged = log_action(server, "session", "reduceTime", seat->hostname, seat->ip, detail, std::nullopt, cashier);
    co_await std::move(logged);
  }
  // Sent after a failure too, because the refund path may have changed the record and put it back.
  auto pushed = client_callback(server, mac);
  co_await std::move(pushed);
  co_return outcome;
}

// Takes the whole limit off at the station first, then clears it in the record, so a failed send
// leaves the record timed. An unknown station counts as done.
asio::awaitable<Result<void>> convert_session_to_unlimited(ServerHandle server, std::string mac,
                                                           bool postpaid_enabled) {
  using R = Result<void>;
  auto find = lookup(server, mac);
  auto const rec = co_await std::move(find);
  if (!rec) co_return R{};
  std::uint32_t total = 0;
  bool prepaid = false;
  {
    auto r = co_await (*rec)->lock();
    if (r->total_seconds == 0 || !r->session) co_return R{in_error, std::string(NO_TIMED_SESSION)};
    total = r->total_seconds;
    prepaid = r->payment_type == client_server::PaymentType::PrePaid;
  }
  // A prepaid session becomes post-paid below, so that type must be allowed before the station is
  // told. Other sessions pass either way.
  if (prepaid && !postpaid_enabled) co_return R{in_error, std::string(POSTPAID_DISABLED)};
  // The whole limit in minutes, rounded up, taken away.
  std::int64_t const whole = total / 60 + (total % 60 == 0 ? 0 : 1);
  // The command counts whole minutes, hence the rounding up: 3601 seconds are sent as -61, where
  // -60 would leave one second of limit.
  auto send = send_command(server, mac, Command{cmd::AddTime{static_cast<std::int32_t>(-whole)}});
  auto sent = co_await std::move(send);
  if (!sent) co_return R{in_error, sent.error()};
  auto again = lookup(server, mac);
  auto const now_rec = co_await std::move(again);
  if (now_rec) {
    auto r = co_await (*now_rec)->lock();
    r->total_seconds = 0;
    r->time_limited = false;
    // The type is kept twice and both must change together: pricing_snapshot_of reads the
    // record's, reduce_time_plain the session's.
    if (prepaid) r->payment_type = client_server::PaymentType::PostPaid;
    if (r->session) {
      r->session->remaining_seconds = 0;
      r->session->total_seconds = 0;
      if (prepaid) r->session->payment_type = client_server::PaymentType::PostPaid;
    }
    save_or_report(*r, mac, "convert_session_to_unlimited");
  }
  // Prices the session at once under its new terms. It locks the record itself, so it runs after
  // the block above, and its result is dropped because the conversion already stands.
  auto sync = sync_session_pricing(server, mac, spr::PricingSyncReason::Tick);
  (void)co_await std::move(sync);
  auto pushed = client_callback(server, mac);
  co_await std::move(pushed);
  co_return R{};
}

}  // namespace veradazud_server::models::server

namespace veradazud_server::models::server {

// Only asks: nothing is booked or sent. It uses the same seat and refund_for as the real
// reduction, which works them out again, so the sum can differ if the session runs on in between.
// An empty quote means there is nothing to offer; an error comes only from pricing.
asio::awaitable<Result<std::optional<spr::ReduceTimeRefundQuote>>> reduce_time_refund_quote(ServerHandle server,
                                                                                            std::string mac,
                                                                                            std::uint32_t minutes) {
  using Q = std::optional<spr::ReduceTimeRefundQuote>;
  using R = Result<Q>;
  if (minutes == 0) co_return R{Q{}};
  auto find = lookup(server, mac);
  auto const rec = co_await std::move(find);
  if (!rec) co_return R{Q{}};
  std::optional<ReduceTimeSeat> seat;
  {
    auto r = co_await (*rec)->lock();
    if (!r->connection) co_return R{Q{}};
    auto s = reduce_time_seat(time_state_of(*r), minutes, current_epoch_seconds());
    if (s) seat = std::move(*s);
  }
  if (!seat || !seat->refund_seat) co_return R{Q{}};
  auto price = prepaid_refund_pricing(server, mac, *seat->refund_seat);
  auto priced = co_await std::move(price);
  if (!priced) co_return R{in_error, priced.error()};
  if (!*priced) co_return R{Q{}};
  auto const& p = **priced;
  // Based on the seat's minutes, which the quote also returns, since they are what would be
  // applied and not necessarily what was asked for.
  auto const result = refund_for(p, *seat->refund_seat, seat->minutes);
  spr::ReduceTimeRefundQuote q;
  q.refund_minor = result.refund_minor;
  q.collected_minor = p.locked_minor;
  q.kept_minor = result.kept_minor;
  q.capped = result.capped;
  q.payment_method = p.refund_method;
  q.card_pos = p.card_pos;
  q.applied_minutes = seat->minutes;
  co_return R{Q{std::move(q)}};
}

}  // namespace veradazud_server::models::server
