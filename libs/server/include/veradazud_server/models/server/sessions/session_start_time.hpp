#pragma once
// The correction of a running guest session's start: its priced segments
// are moved so that the billed time begins at the new start, the station is
// told to shift its own counters, and everything is put back when the
// station refuses. Include from .cpp files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server.hpp"

namespace veradazud_db {
class Connection;
}
namespace veradazud_server::models::session_pricing {
struct PricingSettingsView;
}

namespace veradazud_server::models::server {

inline constexpr std::string_view START_TIME_FAILED = "consoleStartTimeFailed";
inline constexpr std::string_view START_TIME_NOT_ACTIVE = "consoleStartTimeSessionNotActive";
inline constexpr std::string_view START_TIME_MEMBER = "consoleStartTimeMemberNotAllowed";
inline constexpr std::string_view START_TIME_GUEST_ONLY = "pcStartTimeGuestOnly";
inline constexpr std::string_view START_TIME_STATE_ERROR = "pcStartTimeStateError";
inline constexpr std::string_view START_TIME_PENDING = "pcStartTimePendingConfirmation";
inline constexpr std::string_view START_TIME_IN_FUTURE = "consoleStartTimeInFuture";
inline constexpr std::string_view START_TIME_TOO_OLD = "consoleStartTimeTooOld";
inline constexpr std::string_view START_TIME_UNCHANGED = "pcStartTimeUnchanged";
inline constexpr std::string_view START_TIME_MOVE_TOO_LARGE = "consoleStartTimeMoveTooLarge";
inline constexpr std::string_view START_TIME_AFTER_SEGMENT_END = "consoleStartTimeAfterSegmentEnd";
inline constexpr std::string_view START_TIME_USES_UP_SESSION = "pcStartTimeUsesUpSession";
inline constexpr std::string_view START_TIME_USES_UP_LIMIT = "pcStartTimeUsesUpLimit";
inline constexpr std::string_view START_TIME_BEFORE_PREVIOUS = "pcStartTimeBeforePreviousSession";
inline constexpr std::string_view START_TIME_ACROSS_PAUSE = "pcStartTimeAcrossPause";
inline constexpr std::string_view START_TIME_UNREACHABLE = "pcStartTimeClientUnreachable";
inline constexpr std::string_view START_TIME_CHANGE_TYPE = "session_start_change";
inline constexpr std::string_view START_TIME_CHANGED_REASON = "start_time_changed";
// How far a start may be moved, and how old the new start may be.
inline constexpr std::int64_t START_TIME_MAX_SHIFT = 14400;
// How long an unconfirmed shift of the station's counters blocks the next.
inline constexpr std::int64_t START_TIME_PENDING_WINDOW = 1800;

// What the correction takes from the station at its start.
struct PcStartTimeSeat {
  std::string session_id;
  std::string version;
  std::string hostname;
  std::string ip;
  std::optional<std::string> payment_method;
  std::int64_t start_time = 0;
  std::uint32_t used_seconds_now = 0;
  std::uint32_t session_limit_seconds = 0;
  std::uint32_t login_total_seconds = 0;
};

[[nodiscard]] Result<PcStartTimeSeat> pc_start_time_seat(client::Client const& c, std::uint64_t now);

// One move of the ledger start, enough to work out the billed change and
// to undo it.
struct MovedSegment {
  struct Inserted {
    std::string session_id;
    std::vector<std::int64_t> inserted_segment_ids;
    std::int64_t added_seconds = 0;
  };
  enum class Kind { ClosedTrimmed, OpenMoved, NoneMoved };
  struct Moved {
    std::string session_id;
    std::vector<veradazud_db::session_pricing::queries::PricingSegmentRecord> removed_segments;
    std::int64_t moved_segment_id = 0;
    std::int64_t previous_start = 0;
    std::int64_t new_start = 0;
    std::int64_t previous_amount_minor = 0;
    Kind kind = Kind::NoneMoved;
  };
  std::variant<Inserted, Moved> value;

  // Seconds the session now counts more (negative: fewer).
  std::int64_t billed_delta() const;
};

struct StartTimeGuard {
  std::int64_t used_seconds = 0;
  std::int64_t cap_seconds = 0;
};

// Moves the session's first priced second to `new_start` in one
// transaction: earlier inserts closed segments cut at local full hours,
// later trims or removes segments up to it. Nothing changes on an error.
[[nodiscard]] Result<MovedSegment> move_ledger_start(veradazud_db::Connection& c,
                                                     session_pricing::PricingSettingsView const& settings,
                                                     std::string const& session_id, std::int64_t new_start,
                                                     std::int64_t now, std::optional<StartTimeGuard> guard);
// Puts the ledger back as it was before the move; false (with a line on
// standard error) when it changed since or the database failed.
bool undo_moved_segment(veradazud_db::Connection& c, MovedSegment const& moved, bool calculate_by_minutes);

struct PcStartTimeChange {
  std::string hostname;
  std::string ip;
  std::int64_t previous_start = 0;
  std::int64_t new_start = 0;
  std::int64_t billed_delta_seconds = 0;
};

// The whole correction (see the errors above and "reduceTimeInProgress",
// "reduceTimeClientNotFound").
boost::asio::awaitable<Result<PcStartTimeChange>> set_pc_session_start_time(ServerHandle server, std::string mac,
                                                                            std::string session_id,
                                                                            std::optional<std::string> cashier_id,
                                                                            std::int64_t new_start);

// Seconds to whole minutes, halves away from zero.
std::int64_t rounded_minutes(std::int64_t seconds);

}  // namespace veradazud_server::models::server
