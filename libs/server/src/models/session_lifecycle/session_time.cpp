// Station time rules: live usage, reducible time, time changes and their
// messages, and the prepaid expiry rule.

#include "veradazud_server/models/server/sessions/session_time.hpp"

#include <atomic>
#include <chrono>
#include <limits>

#include "veradazud_server/models/server/link/version_gates.hpp"

namespace veradazud_server::models::server {

namespace {

// Held in 64 bits so that sums are compared with the 32-bit limit before they are narrowed.
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The result is a view into the caller's text and must not outlive it. Text that is blank
// throughout gives an empty view.
std::string_view trim(std::string_view s) {
  auto const first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto const last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

std::uint32_t sat_u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, U32_MAX)); }

// Shared by the whole process: true from a successful try_start until the owning guard is
// destroyed.
std::atomic<bool> EXPIRY_RUNNING{false};

// Seconds before the end at which an Offline or Idle prepaid session is stopped.
constexpr std::uint32_t NEARLY_OUT_SECONDS = 15;

}  // namespace

std::uint64_t current_epoch_seconds() {
  auto const secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Time runs only while the session is Online and has a start mark. A mark later than now, as after
// a clock step back, counts as 0 instead of underflowing.
std::uint64_t elapsed_active_seconds(cs::SessionInfo const& s, std::uint64_t now) {
  if (s.status != cs::ClientStatus::Online || !s.active_from) return 0;
  return now > *s.active_from ? now - *s.active_from : 0;
}

// Recorded use plus the running stretch: 600 used seconds and a mark 30 seconds old give 630 while
// Online. An elapsed value beyond 32 bits is cut off before the addition, so the 64-bit sum cannot
// wrap.
std::uint32_t live_used_seconds(cs::SessionInfo const& s, std::uint64_t now) {
  auto const elapsed = elapsed_active_seconds(s, now);
  auto const used = static_cast<std::uint64_t>(s.used_seconds);
  return sat_u32(elapsed > U32_MAX ? U32_MAX : used + elapsed);
}

// A blank id counts as no id, and the returned copy is trimmed.
std::optional<std::string> seat_session_id(std::optional<cs::SessionInfo> const& session) {
  if (!session || !session->session_id) return std::nullopt;
  auto const id = trim(*session->session_id);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Station and session must agree on a prepaid guest without member, ticket or missing total; one
// mismatch means no refund seat. The station's payment method is preferred over the session's.
std::optional<PrepaidRefundSeat> prepaid_refund_seat(StationTimeState const& st) {
  if (!st.session) return std::nullopt;
  auto const& s = *st.session;
  if (st.payment_type != cs::PaymentType::PrePaid || s.payment_type != cs::PaymentType::PrePaid) return std::nullopt;
  if (st.user_type != cs::UserType::Guest || s.user_type != cs::UserType::Guest) return std::nullopt;
  if (st.has_member || s.member) return std::nullopt;
  if (st.ticket_id) return std::nullopt;
  if (st.total_seconds == 0 || s.total_seconds == 0) return std::nullopt;
  auto id = seat_session_id(st.session);
  if (!id) return std::nullopt;
  return PrepaidRefundSeat{std::move(*id), st.payment_method ? st.payment_method : s.payment_method,
                           st.equipment_flat_minor, st.total_seconds};
}

Result<ReduceTimeSeat> reduce_time_seat(StationTimeState const& st, std::uint32_t minutes, std::uint64_t now) {
  if (!st.session || st.total_seconds == 0 || st.session->total_seconds == 0) {
    return {veradazud_types::in_error, std::string(NO_TIMED_SESSION_TO_REDUCE)};
  }
  auto const used = live_used_seconds(*st.session, now);
  std::uint32_t reducible = st.total_seconds > used ? st.total_seconds - used : 0;
  // One second is held back so that a reduction cannot use up the session: with 600 seconds left,
  // 599 are reducible and a request for 10 minutes is cut to 9. Exactly 60 seconds left gives 59,
  // which is refused.
  reducible = reducible > 0 ? reducible - 1 : 0;
  if (reducible < 60) return {veradazud_types::in_error, std::string(NO_REMAINING_TIME)};
  return ReduceTimeSeat{st.hostname,   st.ip, seat_session_id(st.session), st.version, prepaid_refund_seat(st),
                        std::min(minutes, reducible / 60)};
}

void apply_time_delta(StationTimeState& st, std::int64_t delta_seconds, std::uint64_t now) {
  // Negating after the cast to unsigned keeps the lowest 64-bit value well defined. The magnitude
  // is then capped at 32 bits, so adding it to the total cannot wrap.
  std::uint64_t const magnitude =
      delta_seconds < 0 ? std::min<std::uint64_t>(0 - static_cast<std::uint64_t>(delta_seconds), U32_MAX)
                        : std::min<std::uint64_t>(static_cast<std::uint64_t>(delta_seconds), U32_MAX);
  std::uint64_t const current = st.total_seconds;
  st.total_seconds = delta_seconds >= 0 ? sat_u32(current + magnitude)
                                        : static_cast<std::uint32_t>(current > magnitude ? current - magnitude : 0);
  // A total that reaches 0 also ends the time limit, so 0 stands for an untimed station and not
  // for one with no time left.
  st.time_limited = st.total_seconds != 0;
  if (st.session) {
    auto& s = *st.session;
    s.total_seconds = st.total_seconds;
    // The remaining time is worked out after the new total is stored, from live use at the given
    // now, and stops at 0.
    auto const used = live_used_seconds(s, now);
    s.remaining_seconds = st.total_seconds > used ? st.total_seconds - used : 0;
  }
}

cs::Command session_time_command(std::string_view client_version, std::int64_t delta_seconds,
                                 std::optional<std::string> const& session_id) {
  namespace cmd = cs::command;
  // The form tied to a session id needs both an id and a client version that supports it.
  // Otherwise whole minutes go as AddTime (120 becomes 2) and anything else as seconds (-90 stays
  // -90).
  if (session_id && client_supports_session_time_adjust(client_version)) {
    return cmd::AdjustTimeSecondsInSession{delta_seconds, *session_id};
  }
  if (delta_seconds % 60 != 0) return cmd::AdjustTimeSeconds{delta_seconds};
  return cmd::AddTime{static_cast<std::int32_t>(delta_seconds / 60)};
}

TimeCommandDelivery time_command_delivery(Result<cs::ServerResponse> const& sent) {
  if (sent) {
    bool const ok = std::holds_alternative<cs::ResponseStatus::Ok>(sent->status.value);
    return ok ? TimeCommandDelivery::Accepted : TimeCommandDelivery::NotApplied;
  }
  // Only this error text is taken as proof that the command did not reach the station; every other
  // send error leaves the outcome open.
  if (sent.error() == "client_writer_closed") return TimeCommandDelivery::NotApplied;
  return TimeCommandDelivery::Undetermined;
}

std::optional<std::string> expired_prepaid_session_id(std::optional<cs::SessionInfo> const& session,
                                                      std::uint64_t now) {
  auto id = seat_session_id(session);
  if (!id) return std::nullopt;
  auto const& s = *session;
  if (s.payment_type != cs::PaymentType::PrePaid) return std::nullopt;
  auto const total = s.total_seconds;
  if (total == 0) return std::nullopt;
  bool nearly_out = false;
  // An Offline or Idle session accrues no live time, so the margin is taken from recorded use: of
  // 3600 seconds, 3586 used leaves 14 and expires, while 3585 leaves 15 and does not.
  if (s.status == cs::ClientStatus::Offline || s.status == cs::ClientStatus::Idle) {
    auto const left = total > s.used_seconds ? total - s.used_seconds : 0;
    nearly_out = left < NEARLY_OUT_SECONDS;
  }
  if (live_used_seconds(s, now) >= total || nearly_out) return id;
  return std::nullopt;
}

cs::LogoutData expiry_logout_record(std::string_view currency_symbol) {
  cs::LogoutData out;
  auto const cur = trim(currency_symbol);
  out.currency = cur.empty() ? std::string("---") : std::string(cur);
  return out;
}

std::optional<ExpiryPassGuard> ExpiryPassGuard::try_start() {
  // The exchange tests and sets in one step, so of two callers racing here only one sees false and
  // gets the guard.
  if (EXPIRY_RUNNING.exchange(true)) return std::nullopt;
  return ExpiryPassGuard();
}

ExpiryPassGuard::~ExpiryPassGuard() {
  // The temporary made in try_start is destroyed once the optional is built, so the release has to
  // depend on owns_.
  if (owns_) EXPIRY_RUNNING.store(false);
}

}  // namespace veradazud_server::models::server
