// The correction of a running guest session's start time. The ledger is
// moved and committed first, then the station model, then the station is
// told; a station that refuses gets everything put back where that is still
// possible, and where it is not the correction stands (the station's later
// reports are reconciled by the counter offset kept on its record).
#include "veradazud_server/models/server/sessions/session_start_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/server/sessions/session_add_time.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace spq = veradazud_db::session_pricing::queries;
namespace spr = veradazud_server::models::session_pricing;
namespace gen = veradazud_types::types::general;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

// Held as a signed 64-bit value so that sums which go negative or exceed 32 bits can be compared
// with it before narrowing.
constexpr std::int64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

Result<MovedSegment> refused(std::string_view code) { return {in_error, std::string(code)}; }

// Seconds to add to UTC for local time at t itself, so daylight saving is judged for that moment
// and not for today. A failed conversion falls back to 0, which is UTC.
std::int64_t local_offset_at(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

// Gives the first full local hour strictly after t; a t already on the hour yields t + 3600, so a
// loop stepping with it moves forward. With an offset of 19800, t = 1000 is local 20800, the floor
// is 18000, and the result is 18000 - 19800 + 3600 = 1800, which is local 06:00.
std::int64_t next_local_full_hour(std::int64_t t) {
  auto const off = local_offset_at(t);
  auto const local = t + off;
  // Integer division truncates toward zero, so negative local times are shifted by 3599 first to
  // get a true floor: -1 gives -3600, not 0.
  auto const floor_hour = (local >= 0 ? local / 3600 : (local - 3599) / 3600) * 3600;
  return floor_hour - off + 3600;
}

// Does the arithmetic's last step in 64 bits: a negative sum becomes 0 instead of wrapping to a
// huge unsigned count, and an oversized one stops at the maximum.
std::uint32_t clamp_u32(std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, U32_MAX)); }

// Billed time held by the segments the move deleted. An open segment has no length yet and adds
// nothing.
std::int64_t removed_seconds(MovedSegment::Moved const& m) {
  std::int64_t r = 0;
  for (auto const& s : m.removed_segments)
    if (s.segment_end) r += *s.segment_end - s.segment_start;
  return r;
}

// The move's work inside its transaction.
Result<MovedSegment> move_in_tx(veradazud_db::Connection& c, spr::PricingSettingsView const& settings,
                                std::string const& sid, std::int64_t new_start, std::int64_t now) {
  auto archived = veradazud_db::sessions::queries::session_is_archived(c, sid);
  if (!archived) return {in_error, archived.error()};
  // Shares the state error with an empty ledger, and comes before the segments are read so that an
  // archived session's rows are not touched.
  if (*archived) return refused(START_TIME_STATE_ERROR);
  auto listed = spq::list_segments(c, sid);
  if (!listed) return {in_error, listed.error()};
  auto const& segs = *listed;
  if (segs.empty()) return refused(START_TIME_STATE_ERROR);
  bool const by_minutes = settings.pricing.calculate_by_minutes;
  auto const& first = segs.front();

  // An earlier start leaves the existing segments as they are and fills the stretch before the
  // first one with new closed segments. A start equal to the first segment's start takes the lower
  // path instead and changes no row.
  if (new_start < first.segment_start) {
    struct Piece {
      std::int64_t start, end;
      spr::ResolvedPricingSlot slot;
    };
    std::vector<Piece> pieces;
    // Walks the added stretch hour by hour, taking the pricing slot in force at the beginning of
    // each step. The last step is cut at the first segment's start, so the new pieces join it
    // without gap or overlap.
    for (std::int64_t t = new_start; t < first.segment_start;) {
      auto const end = std::min(next_local_full_hour(t), first.segment_start);
      auto slot = spr::resolve_active_pricing_slot_at(settings, t);
      // Neighbouring hours under the same slot and multiplier become one segment. Going from 10:20
      // to 13:00 with a slot change at 12:00 stores 10:20 to 12:00 and 12:00 to 13:00, not three
      // rows.
      if (!pieces.empty() && pieces.back().slot.multiplier == slot.multiplier && pieces.back().slot.id == slot.id)
        pieces.back().end = end;
      else
        pieces.push_back({t, end, std::move(slot)});
      t = end;
    }
    MovedSegment::Inserted ins;
    ins.session_id = sid;
    ins.added_seconds = first.segment_start - new_start;
    for (auto const& p : pieces) {
      // Added time is charged at the base price already snapshotted on the first segment, so a
      // price change since then does not reach this session; the multiplier comes from the slot of
      // the piece.
      auto const amount =
          spr::calculate_segment_amount(first.base_price_snapshot, p.start, p.end, by_minutes, p.slot.multiplier);
      std::optional<std::string_view> mac;
      if (first.client_mac) mac = *first.client_mac;
      auto id = spq::insert_closed_segment(c, sid, mac, p.start, p.end, p.slot.id, p.slot.multiplier,
                                           first.base_price_snapshot, amount, START_TIME_CHANGED_REASON);
      if (!id) return {in_error, id.error()};
      // The ids are kept because undo_moved_segment deletes exactly these rows.
      ins.inserted_segment_ids.push_back(*id);
    }
    return MovedSegment{std::move(ins)};
  }

  MovedSegment::Moved mv;
  mv.session_id = sid;
  mv.new_start = new_start;
  // Stands for "no segment shifted" until one is picked below, so previous_start - new_start is
  // then 0.
  mv.previous_start = new_start;
  std::optional<std::pair<spq::PricingSegmentRecord, std::int64_t>> to_move;  // segment, new amount
  std::size_t i = 0;
  // Goes from the oldest segment to the one that holds or follows new_start. Segments ending at or
  // before new_start are collected for deletion; the one straddling it is shortened. With 1000 to
  // 2000 closed and 2000 onward open, new_start 2500 removes the first and moves the second to
  // 2500.
  for (; i < segs.size(); ++i) {
    auto const& s = segs[i];
    if (!s.segment_end) {
      if (s.segment_start < new_start) {
        // An open segment has no end to compare with, so now serves as its end; without this check
        // its start could reach or pass the present moment.
        if (new_start >= now) return refused(START_TIME_AFTER_SEGMENT_END);
        // The amount stays as stored, since an open segment has no end from which to price it.
        to_move.emplace(s, s.calculated_amount);
        mv.kind = MovedSegment::Kind::OpenMoved;
      }
      break;
    }
    if (new_start < *s.segment_end) {
      if (s.segment_start < new_start) {
        // The kept part is priced again with the segment's own base price and multiplier, not with
        // today's settings.
        auto const amount =
            spr::calculate_segment_amount(s.base_price_snapshot, new_start, *s.segment_end, by_minutes, s.multiplier);
        to_move.emplace(s, amount);
        mv.kind = MovedSegment::Kind::ClosedTrimmed;
      }
      break;
    }
    // A gap between this end and the next start is a pause, and the start may not be carried past
    // it. This refuses a new_start inside the gap as well as one beyond it.
    if (i + 1 < segs.size() && *s.segment_end < segs[i + 1].segment_start) return refused(START_TIME_ACROSS_PAUSE);
    mv.removed_segments.push_back(s);
  }
  // The loop ran out without a break, so new_start lies at or after the end of the last closed
  // segment and nothing would be left to bill.
  if (i == segs.size()) return refused(START_TIME_AFTER_SEGMENT_END);
  if (to_move) {
    auto const& [seg, amount] = *to_move;
    mv.moved_segment_id = seg.id;
    mv.previous_start = seg.segment_start;
    mv.previous_amount_minor = seg.calculated_amount;
    // The old start goes along with the ids, and a false answer refuses the whole correction. The
    // old start and amount are recorded beforehand for the undo.
    auto moved = spq::move_segment_start(c, seg.id, sid, seg.segment_start, new_start, amount);
    if (!moved) return {in_error, moved.error()};
    if (!*moved) return refused(START_TIME_FAILED);
  }
  if (!mv.removed_segments.empty()) {
    std::vector<std::int64_t> ids;
    for (auto const& s : mv.removed_segments) ids.push_back(s.id);
    auto deleted = spq::delete_closed_segments(c, sid, ids);
    if (!deleted) return {in_error, deleted.error()};
    // Fewer deletions than ids means the ledger no longer matches the list read above; leaving
    // here keeps the caller from committing a half-done move.
    if (*deleted < static_cast<std::int64_t>(ids.size())) return refused(START_TIME_FAILED);
  }
  return MovedSegment{std::move(mv)};
}

// Shared exit for an undo that finds the ledger different from what the move left. It returns
// before the commit, and the caller sees false and lets the correction stand.
bool changed_before_undo() {
  std::fprintf(stderr, "⚠️ pc_start_time: ledger changed before the undo, left as is\n");
  return false;
}

}  // namespace

// Rounds to the nearest minute with halves going away from zero, the same in both directions: 90
// gives 2 and -90 gives -2, while 89 gives 1.
std::int64_t rounded_minutes(std::int64_t seconds) {
  return seconds >= 0 ? (seconds + 30) / 60 : (seconds - 30) / 60;
}

// Change in billed seconds, positive when the session grows. For a move that deleted 1000 to 2000
// and shifted an open segment from 2000 to 2500, this is 2000 - 1000 - 2500 = -1500. If no segment
// was shifted, the deleted time alone counts.
std::int64_t MovedSegment::billed_delta() const {
  if (auto const* ins = std::get_if<Inserted>(&value)) return ins->added_seconds;
  auto const& m = std::get<Moved>(value);
  auto const r = removed_seconds(m);
  if (m.kind == Kind::NoneMoved) return -r;
  return m.previous_start - r - m.new_start;
}

// Checks that the seat holds a correctable guest session and copies what the correction needs, so
// the caller can release the record's lock and go on with the copy. The order of the checks
// decides which error is reported: inactive first, then member, then not a guest, then missing id
// or start.
Result<PcStartTimeSeat> pc_start_time_seat(client::Client const& c, std::uint64_t now) {
  using R = Result<PcStartTimeSeat>;
  auto const active = [](cs::ClientStatus s) { return s == cs::ClientStatus::Online || s == cs::ClientStatus::Paused; };
  if (!c.session || !active(c.status) || !active(c.session->status)) return R{in_error, std::string(START_TIME_NOT_ACTIVE)};
  auto const& s = *c.session;
  // Member signs are looked for on both the client and its session, and one of them is enough to
  // refuse.
  if (c.member || s.member || c.user_type == cs::UserType::Member || s.user_type == cs::UserType::Member ||
      s.payment_type == cs::PaymentType::Member)
    return R{in_error, std::string(START_TIME_MEMBER)};
  if (s.user_type != cs::UserType::Guest || c.user_type != cs::UserType::Guest || c.ticket_id)
    return R{in_error, std::string(START_TIME_GUEST_ONLY)};
  auto const sid = seat_session_id(c.session);
  if (!sid || !s.start_time) return R{in_error, std::string(START_TIME_STATE_ERROR)};
  PcStartTimeSeat seat;
  seat.session_id = *sid;
  seat.version = c.version;
  seat.hostname = c.hostname;
  seat.ip = c.ip;
  seat.payment_method = c.payment_method ? c.payment_method : s.payment_method;
  seat.start_time = static_cast<std::int64_t>(*s.start_time);
  seat.used_seconds_now = live_used_seconds(s, now);
  seat.login_total_seconds = c.total_seconds;
  // Zero means the session itself sets no limit, as with postpaid. The login total is kept
  // separately above and can still act as the cap.
  seat.session_limit_seconds = s.payment_type == cs::PaymentType::PostPaid ? 0 : c.total_seconds;
  return R{std::move(seat)};
}

// Moves the ledger in one transaction and checks the guard before the commit, so each refusal
// leaves without committing. The guard is optional because a correction that was already accepted
// may have to be applied again without being judged anew.
Result<MovedSegment> move_ledger_start(veradazud_db::Connection& c, spr::PricingSettingsView const& settings,
                                       std::string const& session_id, std::int64_t new_start, std::int64_t now,
                                       std::optional<StartTimeGuard> guard) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  auto moved = move_in_tx(c, settings, session_id, new_start, now);
  if (!moved) return moved;
  // The limits are tested against the seconds the ledger really gained or lost, which can differ
  // from the plain distance between the two start times. With 3600 used and a delta of -1500, the
  // total is 2100.
  if (guard) {
    std::int64_t delta = 0;
    if (auto const* ins = std::get_if<MovedSegment::Inserted>(&moved->value)) {
      delta = ins->added_seconds;
    } else {
      auto const& m = std::get<MovedSegment::Moved>(moved->value);
      delta = (m.kind != MovedSegment::Kind::NoneMoved ? m.previous_start - m.new_start : 0) - removed_seconds(m);
    }
    auto const total = guard->used_seconds + delta;
    // At least one used second must remain, and the total must stay below the cap; reaching it
    // exactly is refused. A cap of 0 turns the second test off.
    if (total < 1) return refused(START_TIME_AFTER_SEGMENT_END);
    if (guard->cap_seconds >= 1 && total >= guard->cap_seconds) return refused(START_TIME_USES_UP_SESSION);
  }
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return moved;
}

// Reverses a committed move in a transaction of its own, using what the move recorded. It returns
// true only after its commit; on a database error or a ledger that has changed since, it logs,
// returns false and commits nothing.
bool undo_moved_segment(veradazud_db::Connection& c, MovedSegment const& moved, bool calculate_by_minutes) {
  auto fail_db = [](std::string const& e) {
    std::fprintf(stderr, "⚠️ pc_start_time: ledger undo failed err=%s\n", e.c_str());
    return false;
  };
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return fail_db(tx.error().message);
  std::string const& sid = std::visit([](auto const& v) -> std::string const& { return v.session_id; }, moved.value);
  auto archived = veradazud_db::sessions::queries::session_is_archived(c, sid);
  if (!archived) return fail_db(archived.error());
  if (*archived) return changed_before_undo();
  if (auto const* ins = std::get_if<MovedSegment::Inserted>(&moved.value)) {
    auto deleted = spq::delete_closed_segments(c, sid, ins->inserted_segment_ids);
    if (!deleted) return fail_db(deleted.error());
    // Even one missing row means the segments were altered after the move, so the deletion is not
    // committed.
    if (*deleted != static_cast<std::int64_t>(ins->inserted_segment_ids.size())) return changed_before_undo();
  } else {
    auto const& m = std::get<MovedSegment::Moved>(moved.value);
    if (m.kind != MovedSegment::Kind::NoneMoved) {
      auto listed = spq::list_segments(c, sid);
      if (!listed) return fail_db(listed.error());
      // The segment is read afresh because it may have been closed since the move.
      auto it = std::find_if(listed->begin(), listed->end(), [&](auto const& s) { return s.id == m.moved_segment_id; });
      if (it == listed->end()) return changed_before_undo();
      std::int64_t amount = m.previous_amount_minor;
      // If the moved open segment has since ended, its amount was set for the later start and must
      // be priced again from the earlier one to its present end. A trimmed closed segment simply
      // gets its recorded amount back.
      if (m.kind == MovedSegment::Kind::OpenMoved)
        amount = !it->segment_end ? it->calculated_amount
                                  : spr::calculate_segment_amount(it->base_price_snapshot, m.previous_start,
                                                                  *it->segment_end, calculate_by_minutes,
                                                                  it->multiplier);
      auto back = spq::move_segment_start(c, m.moved_segment_id, sid, m.new_start, m.previous_start, amount);
      if (!back) return fail_db(back.error());
      if (!*back) return changed_before_undo();
    }
    // Deleted segments are written back with their stored price, multiplier, amount and reason, so
    // nothing is priced again.
    for (auto const& s : m.removed_segments) {
      std::optional<std::string_view> mac;
      if (s.client_mac) mac = *s.client_mac;
      std::optional<std::string_view> reason;
      if (s.boundary_reason) reason = *s.boundary_reason;
      auto id = spq::insert_closed_segment(c, sid, mac, s.segment_start, s.segment_end.value_or(s.segment_start),
                                           s.pricing_slot_id, s.multiplier, s.base_price_snapshot, s.calculated_amount,
                                           reason);
      if (!id) return fail_db(id.error());
    }
  }
  if (auto done = tx->commit(); !done) return fail_db(done.error().message);
  return true;
}

// Runs the whole correction: claim, checks, ledger, model, station, report. Locks are released
// before the station is awaited, so the seat can change hands between steps; that is why the
// session id is compared again each time the record is locked before its counters are changed.
boost::asio::awaitable<Result<PcStartTimeChange>> set_pc_session_start_time(ServerHandle server, std::string mac,
                                                                     std::string session_id,
                                                                     std::optional<std::string> cashier_id,
                                                                     std::int64_t new_start) {
  using R = Result<PcStartTimeChange>;
  // The claim lives until the coroutine ends and keeps out other work that takes the same claim
  // for this mac; if it is not obtained in time, nothing has been touched.
  auto claiming = reduce_time_acquire_within(mac, MOMENTARY_CLAIM_WAIT);
  auto claim = co_await std::move(claiming);
  if (!claim) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    // The server lock covers just the lookup and is dropped before the record's own lock is taken.
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) co_return R{in_error, std::string(REDUCE_TIME_CLIENT_NOT_FOUND)};
  if (!app || !app->db) co_return R{in_error, std::string(START_TIME_FAILED)};
  auto const now = static_cast<std::int64_t>(current_epoch_seconds());

  PcStartTimeSeat seat;
  {
    auto r = co_await (*rec)->lock();
    auto built = pc_start_time_seat(*r, static_cast<std::uint64_t>(now));
    if (!built) co_return R{in_error, built.error()};
    seat = std::move(*built);
    // The caller names the session it saw, so a correction meant for a guest who has left cannot
    // land on the next one.
    auto const given = client::trimmed_id(std::optional<std::string>(session_id));
    if (!given || *given != seat.session_id) co_return R{in_error, std::string(START_TIME_STATE_ERROR)};
    // A recent shift whose outcome is still open blocks a second one, since both would use the
    // same pending slot. A clock set back gives an age of 0, which also blocks.
    if (r->pending_shift && r->pending_shift->session_id == seat.session_id &&
        std::max<std::int64_t>(0, now - static_cast<std::int64_t>(r->pending_shift->created_at)) <
            START_TIME_PENDING_WINDOW)
      co_return R{in_error, std::string(START_TIME_PENDING)};
  }
  // A positive diff is a later start and lowers the used time: start 10000, new start 11200 and
  // 3600 seconds used give a diff of 1200 and 2400 used afterwards.
  auto const diff = new_start - seat.start_time;
  auto const used_after = static_cast<std::int64_t>(seat.used_seconds_now) - diff;
  if (new_start > now) co_return R{in_error, std::string(START_TIME_IN_FUTURE)};
  if (now - new_start > START_TIME_MAX_SHIFT) co_return R{in_error, std::string(START_TIME_TOO_OLD)};
  if (diff == 0) co_return R{in_error, std::string(START_TIME_UNCHANGED)};
  if (std::llabs(diff) > START_TIME_MAX_SHIFT) co_return R{in_error, std::string(START_TIME_MOVE_TOO_LARGE)};
  if (used_after <= 0) co_return R{in_error, std::string(START_TIME_AFTER_SEGMENT_END)};
  // The session's own limit comes first, then the login total; 0 from both means no cap. The same
  // choice picks the error text.
  std::int64_t const cap = seat.session_limit_seconds != 0 ? seat.session_limit_seconds : seat.login_total_seconds;
  if (cap != 0 && used_after >= cap)
    co_return R{in_error, std::string(seat.session_limit_seconds != 0 ? START_TIME_USES_UP_SESSION
                                                                      : START_TIME_USES_UP_LIMIT)};
  {
    auto conn = app->db->get_conn();
    auto last = veradazud_db::sessions::queries::last_session_end_for_mac(*conn, mac);
    if (!last) co_return R{in_error, last.error()};
    // Tested only for a move to an earlier start, which must not reach into the previous session
    // on this mac.
    if (*last && new_start < **last && new_start < seat.start_time)
      co_return R{in_error, std::string(START_TIME_BEFORE_PREVIOUS)};
  }
  auto settings = co_await pricing_settings_now(server);
  // The same settings serve the move and its undo, so a settings change in between cannot make the
  // two price differently.
  bool const by_minutes = settings->pricing.calculate_by_minutes;

  // The connection's scope ends with the lambda, before the awaits that follow.
  Result<MovedSegment> moved_r = [&] {
    auto conn = app->db->get_conn();
    return move_ledger_start(*conn, *settings, seat.session_id, new_start, now,
                             StartTimeGuard{seat.used_seconds_now, cap});
  }();
  if (!moved_r) {
    // The guard has a single code for a reached cap; where the cap came from the login total, it
    // is translated to match the earlier check.
    if (moved_r.error() == START_TIME_USES_UP_SESSION && seat.session_limit_seconds == 0)
      co_return R{in_error, std::string(START_TIME_USES_UP_LIMIT)};
    co_return R{in_error, moved_r.error()};
  }
  MovedSegment const moved = std::move(*moved_r);
  auto const delta = moved.billed_delta();
  auto undo = [&] {
    auto conn = app->db->get_conn();
    return undo_moved_segment(*conn, moved, by_minutes);
  };

  // What the station is told, by what its version understands.
  bool const shift_capable = client_supports_session_usage_shift(seat.version);
  // A station that knows the shift gets the change in used seconds. An older one with a login
  // total gets its total changed by the opposite amount: a delta of 600 shortens the total by 600.
  // An older one without a total is sent nothing, and the counter offset alone carries the
  // difference.
  std::optional<Command> command;
  std::optional<client::PendingStationShift> pending;
  if (shift_capable) {
    command = Command{cs::command::ShiftSessionUsage{delta, seat.session_id}};
    pending = client::PendingStationShift{seat.session_id, delta, 0, 0};
  } else if (seat.login_total_seconds != 0) {
    command = session_time_command(seat.version, -delta, seat.session_id);
    pending = client::PendingStationShift{seat.session_id, 0, -delta, 0};
  }

  std::optional<client::ClientCounterOffset> offset_before;
  {
    auto r = co_await (*rec)->lock();
    // The session may have ended while no lock was held, and an empty seat fails this test too.
    // The ledger is already committed, so it is put back before leaving.
    if (seat_session_id(r->session) != seat.session_id) {
      std::fprintf(stderr, "⚠️ pc_start_time: session left the seat mid-correction mac=%s\n", mac.c_str());
      (void)undo();
      co_return R{in_error, std::string(START_TIME_STATE_ERROR)};
    }
    offset_before = r->counter_offset;
    auto const now2 = current_epoch_seconds();
    auto& s = *r->session;
    // The running stretch is folded into used_seconds before the delta is applied. With 100
    // stored, 3500 running and a delta of -1500 the result is 2100; applied to the stored 100
    // alone, it would be clamped to 0 and 1400 seconds of the reduction lost.
    if (s.status == cs::ClientStatus::Online && s.active_from) {
      auto const add = now2 > *s.active_from ? now2 - *s.active_from : 0;
      s.used_seconds = clamp_u32(static_cast<std::int64_t>(s.used_seconds) + static_cast<std::int64_t>(add));
      s.active_from = now2;
    }
    s.used_seconds = clamp_u32(static_cast<std::int64_t>(s.used_seconds) + delta);
    s.start_time = new_start < 1 ? 0 : static_cast<std::uint64_t>(new_start);
    s.remaining_seconds = s.total_seconds > s.used_seconds ? s.total_seconds - s.used_seconds : 0;
    // The offset is what the server's counts differ by from the station's, as if the command had
    // not been applied yet. A capable station gives used = delta and total = 0; an older one with
    // a total gives used = delta and total = delta - delta = 0.
    std::int64_t used = shift_capable ? 0 : delta;
    std::int64_t total = shift_capable ? 0 : (seat.login_total_seconds != 0 ? delta : 0);
    if (pending) {
      used += pending->used_delta;
      total += pending->total_delta;
    }
    if (used != 0 || total != 0)
      r->counter_offset = client::ClientCounterOffset::add(r->counter_offset, seat.session_id, used, total);
    // Corrections of the same session add up, while an offset left by another session is ignored.
    // It takes diff, the move of the clock time, and not the billed delta.
    std::int64_t acc = r->session_age_offset && r->session_age_offset->first == seat.session_id
                           ? r->session_age_offset->second
                           : 0;
    r->session_age_offset = std::make_pair(seat.session_id, acc + diff);
    // Stored before the command goes out, so the record already shows an open shift while the
    // answer is awaited.
    if (pending) {
      pending->created_at = now2;
      r->pending_shift = *pending;
    }
  }

  if (command) {
    auto send = send_command(server, mac, *command);
    auto sent = co_await std::move(send);
    auto const delivery = time_command_delivery(sent);
    if (delivery == TimeCommandDelivery::NotApplied) {
      bool seated = false;
      {
        auto r = co_await (*rec)->lock();
        seated = seat_session_id(r->session) == seat.session_id;
      }
      bool undone = false, still_seated = seated;
      // If the guest has already left, the ledger is not undone and the correction stands.
      if (seated) {
        undone = undo();
        if (undone) {
          {
            auto r = co_await (*rec)->lock();
            still_seated = seat_session_id(r->session) == seat.session_id;
          }
          // The seat changed during the undo, so the model can no longer be restored. The ledger
          // is moved forward again, without a guard, to agree with the correction that now stands.
          if (!still_seated) {
            auto conn = app->db->get_conn();
            auto again = move_ledger_start(*conn, *settings, seat.session_id, new_start,
                                           static_cast<std::int64_t>(current_epoch_seconds()), std::nullopt);
            if (!again)
              std::fprintf(stderr,
                           "⚠️ pc_start_time: ledger not moved again after the seat changed mac=%s err=%s\n",
                           mac.c_str(), again.error().c_str());
          }
        }
      }
      bool restored = false;
      {
        auto r = co_await (*rec)->lock();
        r->pending_shift.reset();
        // All three conditions are needed: ledger undone, guest still there after it, and still
        // there under this lock. Otherwise the model keeps the shift.
        if (undone && still_seated && seat_session_id(r->session) == seat.session_id) {
          auto& s = *r->session;
          // Subtracts the delta from the present count instead of restoring an old one, so time
          // counted since the correction is kept.
          s.used_seconds = clamp_u32(static_cast<std::int64_t>(s.used_seconds) - delta);
          s.start_time = seat.start_time < 1 ? 0 : static_cast<std::uint64_t>(seat.start_time);
          s.remaining_seconds = s.total_seconds > s.used_seconds ? s.total_seconds - s.used_seconds : 0;
          r->counter_offset = offset_before;
          if (r->session_age_offset && r->session_age_offset->first == seat.session_id)
            r->session_age_offset->second -= diff;
          restored = true;
          if (auto saved = r->save_session(); !saved)
            std::fprintf(stderr, "⚠️ pc_start_time: runtime snapshot not saved mac=%s err=%s\n", mac.c_str(),
                         saved.error().c_str());
        } else {
          std::fprintf(stderr, "⚠️ pc_start_time: station refused but the shift stands mac=%s seated=%s ledger_undone=%s\n",
                       mac.c_str(), seated ? "true" : "false", undone ? "true" : "false");
        }
      }
      // Without a restore the correction is in force, so the flow goes on to save and report it
      // like a successful one.
      if (restored) co_return R{in_error, std::string(START_TIME_UNREACHABLE)};
    } else if (delivery == TimeCommandDelivery::Accepted && shift_capable) {
      auto r = co_await (*rec)->lock();
      if (r->pending_shift && r->pending_shift->session_id == seat.session_id) {
        // The station has taken the shift into its own counters, so the pending part leaves the
        // offset; keeping it would count the delta twice.
        auto const p = *r->pending_shift;
        r->pending_shift.reset();
        r->counter_offset =
            client::ClientCounterOffset::add(r->counter_offset, seat.session_id, -p.used_delta, -p.total_delta);
      }
    } else {
      {
        // Reached for each outcome other than a refusal or an accepted usage shift. The pending
        // entry is looked up again because it may have been settled during the wait.
        auto r = co_await (*rec)->lock();
        if (r->pending_shift && r->pending_shift->session_id == seat.session_id) {
          auto p = *r->pending_shift;
          r->pending_shift.reset();
          // A changed total, or a used shift above 30 seconds, stays pending with a new timestamp
          // and a cleared count. A smaller one, say 20 seconds, is dropped and its 20 seconds are
          // taken out of the offset.
          if (p.total_delta != 0 || std::llabs(p.used_delta) > 30) {
            p.created_at = current_epoch_seconds();
            p.decision = 2;
            p.decision_count = 0;
            r->pending_shift = p;
          } else {
            r->counter_offset = client::ClientCounterOffset::add(r->counter_offset, seat.session_id, -p.used_delta, 0);
          }
        }
      }
      vzlog::warn("veradazud_server::models::server",
                  "pc_start_time: station answer unconfirmed, correction kept mac=" + mac +
                      " session_id=" + seat.session_id);
    }
  }

  {
    // The ledger is committed by now, so a failed snapshot is logged and does not turn the result
    // into an error.
    auto r = co_await (*rec)->lock();
    if (auto saved = r->save_session(); !saved)
      std::fprintf(stderr, "⚠️ pc_start_time: runtime snapshot not saved mac=%s err=%s\n", mac.c_str(),
                   saved.error().c_str());
  }
  {
    gen::Transaction row;
    row.transaction_type = std::string(START_TIME_CHANGE_TYPE);
    row.mac = mac;
    row.device_label = seat.hostname;
    row.cashier_id = cashier_id;
    // Records the billed change, not the distance between the start times: a delta of -1500 is
    // written as -25.
    row.note = "start_time_changed:" + std::to_string(rounded_minutes(delta));
    row.payment_method = seat.payment_method.value_or("");
    row.currency = settings->pricing.currency_symbol;
    row.settlement_state = "none";
    row.installment_count = 0;
    auto conn = app->db->get_conn();
    if (auto added = veradazud_db::transactions::queries::add_transaction(*conn, row); !added)
      std::fprintf(stderr, "⚠️ pc_start_time: report row not written mac=%s err=%s\n", mac.c_str(),
                   added.error().c_str());
  }
  auto tile = client_callback(server, mac);
  co_await std::move(tile);
  // Returns the old and new start together with the billed delta, since the delta need not equal
  // their difference.
  co_return R{PcStartTimeChange{seat.hostname, seat.ip, seat.start_time, new_start, delta}};
}

}  // namespace veradazud_server::models::server
