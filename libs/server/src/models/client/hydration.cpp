// Merging a station's own report of its session into the station record:
// takeover or refusal of a session the server does not hold, the seconds a
// station counted while offline, a pending change of the session start, the
// per-session counter offsets and the used-seconds tamper finding.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "veradazud_server/models/client.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::client {

namespace vzlog = veradazud_types::log;

namespace {

// Reports that come less than this many seconds after a start shift are not judged.
constexpr std::uint64_t SHIFT_MIN_AGE = 20;
// A smaller change of used seconds is not judged from the used counter.
constexpr std::int64_t SHIFT_USED_MIN = 31;
constexpr std::uint64_t SHIFT_MAX_AGE = 1799;
// Number of equal verdicts that settles a shift; undecided reports in between do not reset the
// count.
constexpr std::uint8_t SHIFT_SETTLE_COUNT = 2;
constexpr std::uint64_t TAMPER_QUIET_AFTER_SHIFT = 300;
constexpr std::uint64_t TAMPER_REPEAT = 59;
// Smallest lead in seconds of the server's count that raises a finding: server 1000 against client
// 969 does, against 970 does not.
constexpr std::int64_t TAMPER_DRIFT = 31;
constexpr std::uint64_t OFFLINE_GRACE = 5;
constexpr std::uint64_t REFUSAL_INTERVAL = 5;

// A clock before the epoch reads as 0; the cast would otherwise turn it into a huge number.
std::uint64_t now_u() { return static_cast<std::uint64_t>(std::max<std::int64_t>(veradazud_types::time::now_secs(), 0)); }

// The lower bound is the caller's: used seconds may fall to 0, but a limited total must stay at 1
// or more, because a total of 0 means no limit.
std::uint32_t clamp_u32(std::int64_t v, std::int64_t lo) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, lo, std::numeric_limits<std::uint32_t>::max()));
}

// Two missing ids count as the same, a missing and a present one as different.
bool same_id(std::optional<std::string> const& a, std::optional<std::string> const& b) {
  return (!a && !b) || (a && b && *a == *b);
}

std::uint32_t sat_add_u32(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Raises the used seconds to what the station reports, but not beyond the time that can have
// passed since the last ping. With 600 held and a ping 120 s ago, the maximum is 600 + 120 + 5 =
// 725, so a report of 900 is accepted as 725; a session total of 700 would cut it to 700. A report
// at or below the held value changes nothing.
std::optional<OfflineUsageAcceptance> accept_offline_usage(SessionInfo& session, std::uint32_t reported,
                                                           std::uint64_t now) {
  auto const previous = session.used_seconds;
  if (reported <= previous) return std::nullopt;
  std::uint64_t allowance = previous;
  if (session.last_ping) {
    // A ping time later than now counts as no time passed, which keeps the unsigned difference
    // from wrapping.
    allowance = std::min<std::uint64_t>(previous + (now - std::min(*session.last_ping, now)),
                                        std::numeric_limits<std::uint32_t>::max());
  }
  auto maximum = sat_add_u32(allowance, OFFLINE_GRACE);
  if (session.total_seconds != 0) maximum = std::min(maximum, session.total_seconds);
  auto const accepted = std::min(reported, maximum);
  if (accepted <= previous) return std::nullopt;
  session.used_seconds = accepted;
  session.remaining_seconds = session.total_seconds == 0 || session.total_seconds < accepted
                                  ? 0
                                  : session.total_seconds - accepted;
  session.active_from.reset();
  return OfflineUsageAcceptance{previous, accepted, reported, maximum};
}

// Finds out from later reports whether the station's counters already include a change of the
// session start. A verdict is 1 for applied, 0 for not applied and 2 for undecided. The shift is
// moved out first, so a path that returns without putting it back drops it for good.
void Client::settle_pending_station_shift(SessionInfo const& report) {
  if (!pending_shift) return;
  auto shift = std::move(*pending_shift);
  pending_shift.reset();
  auto const now = now_u();
  auto const age = now > shift.created_at ? now - shift.created_at : 0;
  // Too early, or a report on another session: the shift is kept and its age limit is not looked
  // at.
  if (!report.session_id || *report.session_id != shift.session_id || age < SHIFT_MIN_AGE) {
    pending_shift = std::move(shift);
    return;
  }
  std::int64_t used_off = 0, total_off = 0;
  if (counter_offset && counter_offset->session_id == shift.session_id) {
    used_off = counter_offset->used_seconds;
    total_off = counter_offset->total_seconds;
  }
  std::uint8_t judged = 2;
  // A changed total gives an exact test. With 7200 held, a total_delta of 1800 and an offset of
  // 1800, a reported 5400 adjusts to 7200 and reads as not applied; a reported 7200 adjusts to
  // 9000 and reads as applied.
  if (shift.total_delta != 0) {
    if (session && report.total_seconds != 0) {
      auto const adjusted = total_off + static_cast<std::int64_t>(report.total_seconds);
      auto const held = static_cast<std::int64_t>(session->total_seconds);
      if (adjusted - shift.total_delta == held) judged = 1;
      else if (adjusted == held) judged = 0;
    }
  } else if (std::llabs(shift.used_delta) >= SHIFT_USED_MIN) {
    // Used seconds keep running, so the nearer expectation wins, and only within half the shift.
    // With a used_delta of 600 and a server count of 1000, a report of 1590 is 10 from 1600 and
    // reads as applied; 1300 lies midway and stays undecided.
    auto const reported = used_off + static_cast<std::int64_t>(report.used_seconds);
    auto const server_used = session ? static_cast<std::int64_t>(get_used_seconds()) : 0;
    auto const a = std::llabs(reported - (shift.used_delta + server_used));
    auto const b = std::llabs(reported - server_used);
    if (2 * std::min(a, b) < std::llabs(shift.used_delta)) judged = a < b ? 1 : 0;
  }
  if (judged != 2) {
    if (judged == shift.decision) {
      // Stops at 255, since the 8-bit count would wrap to 0.
      if (shift.decision_count < 255) ++shift.decision_count;
    } else {
      shift.decision = judged;
      shift.decision_count = 1;
    }
  }
  // Once settled the shift is not put back. A verdict of 0 leaves the counter offsets as they are.
  if (shift.decision != 2 && shift.decision_count >= SHIFT_SETTLE_COUNT) {
    // Applied: the station moved its own start too, so its counters already
    // carry the shift.
    if (shift.decision == 1) {
      counter_offset = ClientCounterOffset::add(counter_offset, shift.session_id, -shift.used_delta, -shift.total_delta);
    }
    return;
  }
  if (age > SHIFT_MAX_AGE) {
    vzlog::warn("veradazud_server::models::client",
                "pc_start_time: station shift never settled, read as not applied session_id=" + shift.session_id);
    return;
  }
  pending_shift = std::move(shift);
}

// Takes in one station report. The order of the steps matters: a shift settled first corrects the
// offsets used for this same report, and offline usage is judged against the old session before a
// takeover can replace it. The result is empty unless a reported session is refused; it is then
// true if that session was closed by transfer and false for the other reasons.
std::optional<bool> Client::update_session(SessionInfo const& report_in, std::optional<RuntimeSessionReference> const& ref) {
  // 1. Pending start shift (reads the report as sent).
  settle_pending_station_shift(report_in);

  // 2. Counter offsets.
  SessionInfo report = report_in;
  // Offsets belong to one session id and are applied to a copy, in signed 64-bit arithmetic
  // because they can be negative: 100 used seconds with an offset of -300 become 0.
  if (counter_offset && report.session_id && counter_offset->session_id == *report.session_id &&
      (counter_offset->used_seconds != 0 || counter_offset->total_seconds != 0)) {
    report.used_seconds = clamp_u32(std::int64_t{report.used_seconds} + counter_offset->used_seconds, 0);
    if (report.total_seconds != 0) {
      report.total_seconds = clamp_u32(std::int64_t{report.total_seconds} + counter_offset->total_seconds, 1);
      report.remaining_seconds = report.total_seconds > report.used_seconds ? report.total_seconds - report.used_seconds : 0;
    }
  }

  auto const now = now_u();
  // Taken before any takeover, so S and changed go on describing the session held when the report
  // arrived, even after step 5 has replaced it.
  auto const S = session ? trimmed_id(session->session_id) : std::nullopt;
  auto const R = trimmed_id(report.session_id);
  bool const changed = !session || !same_id(S, R);

  // 3. Server-issued session.
  bool issued = R && server_issued_session_id && *R == *server_issued_session_id;
  // An issued id that the server already holds counts as issued only while that session is
  // unverified; a verified one is not taken over again.
  if (issued && session && S && *S == *R) issued = unverified_session;
  std::uint64_t issue_base = 0, expected_start = 0;
  std::uint32_t server_used_before = 0;
  if (issued) {
    issue_base = server_issued_at ? static_cast<std::uint64_t>(std::max<std::int64_t>(*server_issued_at, 0)) : now;
    bool const same = S && *S == *R;
    if (same && session->start_time) {
      expected_start = *session->start_time;
    } else if (same) {
      auto const used = get_used_seconds();
      // Counts back from the time of issue: issued at 10000 with 600 s used gives a start of 9400.
      expected_start = issue_base > used ? issue_base - used : 0;
    } else {
      expected_start = issue_base;
    }
  }
  // Must be read before step 5, which may overwrite the session with the station's own figures.
  if (S && R && *S == *R) server_used_before = get_used_seconds();

  // 4. Offline usage.
  if (!unverified_session && session && S && R && *S == *R && session->status == ClientStatus::Offline) {
    auto message = [&](char const* kind, OfflineUsageAcceptance const& a) {
      if (a.reported > a.maximum) {
        std::fprintf(stderr,
                     "[session] %s offline usage capped mac=%s session=%s previous=%u reported=%u accepted=%u "
                     "maximum=%u\n",
                     kind, mac_address.c_str(), R->c_str(), a.previous, a.reported, a.accepted, a.maximum);
      } else {
        std::printf("[session] %s offline usage reconciled mac=%s session=%s previous=%u accepted=%u\n", kind,
                    mac_address.c_str(), R->c_str(), a.previous, a.accepted);
      }
    };
    auto member_id_of = [](std::optional<veradazud_types::types::general::Member> const& m) {
      return m ? trimmed_id(m->id) : std::nullopt;
    };
    auto const held_member = member_id_of(session->member);
    auto const reported_member = member_id_of(report.member);
    bool done = false;
    if ((report.status == ClientStatus::Online || report.status == ClientStatus::Busy) && held_member &&
        reported_member && *held_member == *reported_member) {
      if (auto a = accept_offline_usage(*session, report.used_seconds, now)) {
        message("member", *a);
        done = true;
      }
    }
    if (!done && !waiting_for_login) {
      auto const& s = *session;
      bool const guest_session = !s.member && s.payment_type != PaymentType::Member &&
                                 (s.user_type == UserType::Guest || s.user_type == UserType::Ticket ||
                                  s.user_type == UserType::None);
      // Payment and user type must match too, so a station that has moved on to another kind of
      // use gets no guest seconds credited.
      bool const guest_report = !report.member && report.payment_type != PaymentType::Member &&
                                report.payment_type == s.payment_type && report.user_type == s.user_type;
      if (report.status == ClientStatus::Online && guest_session && guest_report) {
        if (auto a = accept_offline_usage(*session, report.used_seconds, now)) {
          // Adds up the accepted seconds over several offline spells of one session: 40 from
          // before plus 725 - 600 gives 165. Another session id starts again from 0.
          std::uint32_t base = 0;
          if (offline_guest_usage && offline_guest_usage->first == *R) base = offline_guest_usage->second;
          offline_guest_usage = std::pair{*R, sat_add_u32(base, a->accepted - a->previous)};
          message("guest", *a);
        }
      }
    }
  }

  // 5. Takeover decision.
  std::optional<bool> refusal;
  bool taken = false;
  // Stores the report with its offsets already applied; step 7 reads taken to work out the times
  // again.
  auto take = [&] {
    session = report;
    taken = true;
  };
  // A session the server issued is accepted without the checks below. The issued id is used up
  // here, and the closed id is forgotten so that it cannot refuse a later bootstrap.
  if (issued) {
    take();
    unverified_session = false;
    server_issued_session_id.reset();
    server_issued_at.reset();
    closed_session_id.reset();
    closed_session_transferred = false;
  } else if (!session && R) {
    // From here the server holds no session and the station names one. The reasons to refuse are
    // tested before anything is taken over.
    if (closed_session_id && *closed_session_id == *R) {
      std::fprintf(stderr, "[session] ignoring bootstrap of closed/transferred session mac=%s session_id=%s\n",
                   mac_address.c_str(), R->c_str());
      refusal = closed_session_transferred;
    } else if (report.total_seconds != 0 && report.used_seconds >= report.total_seconds &&
               report.payment_type != PaymentType::PostPaid) {
      // A total of 0 has no limit to run out, and post-paid sessions may run past theirs, so
      // neither is refused here.
      std::fprintf(stderr, "[session] ignoring bootstrap of expired time-limited session mac=%s session_id=%s\n",
                   mac_address.c_str(), R->c_str());
      refusal = false;
    } else if (ref && ref->closed && ref->session_id == *R) {
      std::fprintf(stderr, "[session] ignoring bootstrap of archived session mac=%s session_id=%s\n",
                   mac_address.c_str(), R->c_str());
      refusal = false;
    } else {
      bool const member_like = report.payment_type == PaymentType::Member || report.user_type == UserType::Member;
      // Verified means an open runtime record with this id; for a member session the member ids
      // must be present and equal as well.
      bool verified = ref && !ref->closed && ref->session_id == *R;
      if (verified && member_like) {
        auto const reported_member = report.member ? trimmed_id(report.member->id) : std::nullopt;
        verified = ref->member_id && reported_member && *ref->member_id == *reported_member;
      }
      // A guest session without a record is taken over but marked unverified, which shuts it out
      // of step 4. A member session without a match is refused.
      if (!member_like || verified) {
        take();
        unverified_session = !verified;
        std::fprintf(stderr, "[session] hydrated client-reported session mac=%s session_id=%s verified=%s\n",
                     mac_address.c_str(), R->c_str(), verified ? "true" : "false");
      } else {
        std::fprintf(stderr,
                     "[session] refusing member session bootstrap without matching runtime record mac=%s "
                     "session_id=%s\n",
                     mac_address.c_str(), R->c_str());
        refusal = false;
      }
    }
  }

  // 6. Tamper check: a station that claims less used time than the server counted.
  if (S && R && *S == *R && session) {
    // While a young start shift is unsettled, the two counters may differ because of the shift
    // itself, so no finding is raised.
    bool const quiet = pending_shift && pending_shift->session_id == *R &&
                       (now > pending_shift->created_at ? now - pending_shift->created_at : 0) < TAMPER_QUIET_AFTER_SHIFT;
    if (!quiet) {
      auto const server_used = static_cast<std::int64_t>(get_used_seconds());
      auto const client_used = static_cast<std::int64_t>(report.used_seconds);
      auto const drift = server_used - client_used;
      // Holds back a second finding for the same session within TAMPER_REPEAT seconds; another
      // session id is reported at once.
      bool const repeat = tamper_alert_session_id && *tamper_alert_session_id == *R &&
                          (now > tamper_alert_at ? now - tamper_alert_at : 0) <= TAMPER_REPEAT;
      if (drift >= TAMPER_DRIFT && !repeat) {
        tamper_alert_session_id = *R;
        tamper_alert_at = now;
        std::fprintf(stderr, "⚠️  [tamper] used_seconds drift mac=%s session=%s server=%lld client=%lld drift=%lld\n",
                     mac_address.c_str(), R->c_str(), static_cast<long long>(server_used),
                     static_cast<long long>(client_used), static_cast<long long>(drift));
        pending_tamper = std::pair{"server=" + std::to_string(server_used) + " client=" + std::to_string(client_used) +
                                       " drift=" + std::to_string(drift),
                                   std::string("used_seconds_drift")};
      }
    }
  }

  // 7. Merge.
  auto restore_counters = [&] {
    last_rx_counter = parse_counter(report.last_rx);
    last_tx_counter = parse_counter(report.last_tx);
    rx_total_bytes = parse_counter(report.rx);
    tx_total_bytes = parse_counter(report.tx);
  };
  auto zero_counters = [&] { last_rx_counter = last_tx_counter = rx_total_bytes = tx_total_bytes = 0; };
  auto retime = [&] {
    auto& s = *session;
    // An issued session keeps the server's count as its floor. With 600 s counted and the issue 30
    // s ago, the ceiling is 600 + 30 + 5 = 635, so a report of 900 becomes 635 and one of 100
    // becomes 600.
    if (issued) {
      auto const since = std::min<std::uint64_t>(now > issue_base ? now - issue_base : 0,
                                                 std::numeric_limits<std::uint32_t>::max());
      auto const hi = sat_add_u32(sat_add_u32(server_used_before, since), OFFLINE_GRACE);
      // std::clamp requires a lower bound no greater than the upper one, which the inner min
      // guarantees.
      s.used_seconds = std::clamp(s.used_seconds, std::min(server_used_before, hi), hi);
      s.start_time = std::min(expected_start, now);
    } else {
      // The start is set back by the used time, so the two agree: now 10000 with 600 used gives
      // 9400.
      s.start_time = now > s.used_seconds ? now - s.used_seconds : 0;
    }
    s.active_from = s.status == ClientStatus::Online ? std::optional<std::uint64_t>(now) : std::nullopt;
    s.last_ping = now;
    s.remaining_seconds = s.total_seconds == 0 || s.total_seconds < s.used_seconds ? 0 : s.total_seconds - s.used_seconds;
    // Traffic counters start over with a new session: from the report if it has an id, from zero
    // if neither side has one.
    if (changed && R) restore_counters();
    else if (changed && !S) zero_counters();
  };
  if (session) {
    auto& s = *session;
    // Fills in a missing id, which is why the branches below test S and not the session's own id.
    if (!trimmed_id(s.session_id)) s.session_id = R;
    if (!s.start_time) s.start_time = report.start_time;
    // If the server already held an id and nothing was taken over, its own status, times and
    // payment data stand, and just the ping time is copied from the report.
    if (S) {
      s.last_ping = report.last_ping;
      if (taken) retime();
      else if (changed && R) restore_counters();
    } else if (R) {
      // Reached when a held session had no id, and also after a bootstrap, where these copies
      // repeat values that take has already stored.
      s.status = report.status;
      s.active_from = report.active_from;
      s.last_ping = report.last_ping;
      s.used_seconds = report.used_seconds;
      s.remaining_seconds = report.remaining_seconds;
      s.member = report.member;
      s.payment_type = report.payment_type;
      s.payment_method = report.payment_method;
      s.user_type = report.user_type;
      s.currency = report.currency;
      s.net_amount = report.net_amount;
      // A reported total of 0 does not erase a known limit: 3600 held stays 3600.
      if (report.total_seconds != 0 || s.total_seconds == 0) s.total_seconds = report.total_seconds;
      retime();
    } else {
      if (taken) retime();
      else if (changed) zero_counters();
    }
    if (taken) {
      // The station record keeps its own copy of these fields, which must follow the session that
      // was taken over.
      payment_type = report.payment_type;
      payment_method = report.payment_method;
      user_type = report.user_type;
      member = report.member;
      if (report.total_seconds != 0 || total_seconds == 0) total_seconds = report.total_seconds;
    }
  } else if (R) {
    // No session is held, as after a refusal, yet the reported traffic counters are kept.
    restore_counters();
  } else {
    zero_counters();
  }

  // 8.
  time_limited = total_seconds != 0;
  (void)save_session();

  // 9. At most one refusal answer per station in 5 s.
  if (refusal && (now > last_refusal_at ? now - last_refusal_at : 0) >= REFUSAL_INTERVAL) {
    // Moved on only when an answer goes out, so suppressed refusals do not lengthen the wait:
    // after one at 100, a report at 103 gets none and one at 105 gets the next.
    last_refusal_at = now;
    return refusal;
  }
  return std::nullopt;
}

}  // namespace veradazud_server::models::client
