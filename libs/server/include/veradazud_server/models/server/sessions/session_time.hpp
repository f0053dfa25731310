#pragma once
// The station time rules of the session lifecycle, over the values a
// station record holds (copied or referenced under the station's lock):
// live used seconds, what time can still be taken back and whether it is
// refunded, applying a time change, the time-change message that fits the
// station's client version, how such a message fared, and when a prepaid
// session has run out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/types/client_server/server_response.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
using veradazud_types::Result;

inline constexpr std::string_view NO_TIMED_SESSION_TO_REDUCE = "noTimedSessionToReduce";
inline constexpr std::string_view NO_REMAINING_TIME = "noRemainingTime";

// Whole seconds since the epoch by the system clock; 0 before 1970.
std::uint64_t current_epoch_seconds();

// Seconds counted since the session became active: only while it is Online
// with an `active_from`, else 0; 0 when now is earlier.
std::uint64_t elapsed_active_seconds(cs::SessionInfo const& s, std::uint64_t now);
// `used_seconds` plus the elapsed seconds, saturating at the 32-bit maximum.
std::uint32_t live_used_seconds(cs::SessionInfo const& s, std::uint64_t now);

// The station values the time rules read and change (the station record's
// own copies, set from the login when a session starts).
struct StationTimeState {
  std::uint32_t total_seconds = 0;  // the time allowance
  bool time_limited = false;
  cs::PaymentType payment_type = cs::PaymentType::PrePaid;
  cs::UserType user_type = cs::UserType::None;
  bool has_member = false;
  std::optional<std::string> ticket_id;
  std::optional<std::string> payment_method;
  std::string hostname;
  std::string ip;
  std::string version;
  std::int64_t equipment_flat_minor = 0;
  std::optional<cs::SessionInfo> session;
};

struct PrepaidRefundSeat {
  std::string session_id;  // trimmed, never empty
  std::optional<std::string> payment_method;
  std::int64_t equipment_flat_minor = 0;
  std::uint32_t allowance = 0;

  bool operator==(PrepaidRefundSeat const&) const = default;
};

struct ReduceTimeSeat {
  std::string hostname;
  std::string ip;
  std::optional<std::string> session_id;
  std::string version;
  std::optional<PrepaidRefundSeat> refund_seat;
  std::uint32_t minutes = 0;

  bool operator==(ReduceTimeSeat const&) const = default;
};

// The trimmed id of the running session; none without one or when blank.
std::optional<std::string> seat_session_id(std::optional<cs::SessionInfo> const& session);
// A seat only for a prepaid guest session without member or ticket, with an
// allowance and a session total, and a non-blank id.
std::optional<PrepaidRefundSeat> prepaid_refund_seat(StationTimeState const& st);
// "noTimedSessionToReduce" or "noRemainingTime"; one second of the allowance
// is always held back.
[[nodiscard]] Result<ReduceTimeSeat> reduce_time_seat(StationTimeState const& st, std::uint32_t minutes,
                                                      std::uint64_t now);
// Adds (or takes off) the delta to the allowance, saturating at 0 and the
// 32-bit maximum, and carries it into the session's total and remainder.
void apply_time_delta(StationTimeState& st, std::int64_t delta_seconds, std::uint64_t now);

// AdjustTimeSecondsInSession for a session on a 5.1 or later client;
// otherwise AdjustTimeSeconds for a delta that is not whole minutes, else
// AddTime in minutes.
cs::Command session_time_command(std::string_view client_version, std::int64_t delta_seconds,
                                 std::optional<std::string> const& session_id);

enum class TimeCommandDelivery { Accepted, NotApplied, Undetermined };
// A reply without error: accepted; a reply with error or "client_writer_closed":
// not applied; any other send failure: undetermined.
TimeCommandDelivery time_command_delivery(Result<cs::ServerResponse> const& sent);

// ---- prepaid expiry ----------------------------------------------------------

// The trimmed id of a prepaid session whose time is used up, or that is
// Offline or Idle with fewer than 15 seconds left; none otherwise (also for
// a session without total).
std::optional<std::string> expired_prepaid_session_id(std::optional<cs::SessionInfo> const& session,
                                                      std::uint64_t now);
// The logout record of an automatic stop: nothing paid, the currency symbol
// trimmed, or "---" when blank.
cs::LogoutData expiry_logout_record(std::string_view currency_symbol);

// One expiry pass at a time: a pass that finds another running does nothing.
class ExpiryPassGuard {
 public:
  [[nodiscard]] static std::optional<ExpiryPassGuard> try_start();
  ExpiryPassGuard(ExpiryPassGuard&& o) noexcept : owns_(std::exchange(o.owns_, false)) {}
  ExpiryPassGuard& operator=(ExpiryPassGuard&&) = delete;
  ExpiryPassGuard(ExpiryPassGuard const&) = delete;
  ~ExpiryPassGuard();

 private:
  ExpiryPassGuard() = default;
  bool owns_ = true;
};

}  // namespace veradazud_server::models::server
