#pragma once
// The registry of game consoles with their sessions, shared behind an
// asynchronous mutex, and the one place through which console sessions
// change. Each operation runs with the container locked, changes a device
// (console_device.hpp) and tells the window ("console_updated",
// "consoles_updated"). Sessions that end without an operator's stop (a
// prepaid session run out, a member whose balance is used up) wait here as
// pending archives until the console loop has settled them exactly once.
//
// The console loop (`start`) reloads the registry from the database, then
// once a second refreshes prices and timers, bills member sessions, updates
// the open-order badges, and settles the pending archives. It holds the
// money-scale lock for reading through each cycle.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_db/money_scale.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_server/models/console_device/console_device.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/types/general/console.hpp"

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
}
namespace veradazud_server::models {
class WorkerClock;
}

namespace veradazud_server::models::console_container {

using console_device::ConsoleDevice;
using console_device::UsageSegment;
using veradazud_types::Result;

inline constexpr std::string_view CONSOLE_STATE_ERROR = "consoleStateError";
inline constexpr std::string_view SESSION_NOT_ACTIVE = "console_session_not_active";
inline constexpr std::string_view MEMBER_ADD_TIME_NOT_ALLOWED = "consoleMemberAddTimeNotAllowed";
inline constexpr std::string_view SNAPSHOT_WRITE_FAILED = "fractionDigitsConsoleSnapshotWriteFailed";
inline constexpr std::string_view STATE_NOT_INITIALIZED = "State not initialized";
inline constexpr std::string_view TABLE_MODE_NEEDS_IDLE = "console_table_mode_change_requires_idle";
// A console whose session runs or waits for its settlement, or whose
// station key has open orders: deleting it would drop an unpaid bill.
inline constexpr std::string_view CONSOLE_HAS_OPEN_SESSION = "consoleHasOpenSession";

// Key of a pending archive: the console's id and its session's start.
using ArchiveKey = std::pair<std::uint32_t, std::int64_t>;

// "console:" and the device id: the station key of a console's orders.
std::string console_station_key(std::uint32_t device_id);

struct PendingMemberArchive {
  std::optional<std::int64_t> last_failure_logged_at;
  std::string device_name;
  std::string member_id;
  std::string member_session_id;
  std::vector<UsageSegment> segments;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::int64_t price_per_hour = 0;
  std::int64_t cost = 0;
  std::int64_t equipment_charge_minor = 0;
  std::uint32_t device_id = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t controller_count = 0;

  static std::optional<PendingMemberArchive> from_console(ConsoleDevice const& d, std::int64_t now);
  veradazud_db::settlement::queries::ConsoleSettlementInput settlement_input(
      std::optional<std::string> const& cashier_id) const;
};

struct PendingPrepaidArchive {
  std::optional<std::int64_t> last_failure_logged_at;
  std::vector<UsageSegment> segments;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::int64_t price_per_hour = 0;
  std::int64_t cost = 0;
  std::int64_t flat_equipment_charge_minor = 0;
  std::uint32_t device_id = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t controller_count = 0;

  static std::optional<PendingPrepaidArchive> from_console(ConsoleDevice const& d, std::int64_t now);
  veradazud_db::settlement::queries::ConsoleSettlementInput settlement_input() const;
};

// A running member session whose balance no longer covers it.
struct ExhaustedMemberConsole {
  std::string key;  // the console's name
  std::string member_id;
  std::string member_session_id;
};

// What telemetry is told of one running console session.
struct ConsoleRuntimeSnapshot {
  std::vector<UsageSegment> segments;
  std::int64_t session_start = 0;
  std::uint32_t device_id = 0;
  bool operator==(ConsoleRuntimeSnapshot const&) const = default;
};

// Open-order totals per station key.
using OpenOrderTotals = std::map<std::string, std::int64_t>;

class ConsoleContainer {
 public:
  using Shared = std::shared_ptr<sync::AsyncMutex<ConsoleContainer>>;
  // Wall-clock time in whole epoch seconds.
  using Clock = std::function<std::int64_t()>;

  std::map<std::string, ConsoleDevice> consoles;
  std::map<ArchiveKey, PendingPrepaidArchive> pending_prepaid_archives;
  std::map<ArchiveKey, PendingMemberArchive> pending_member_archives;
  std::optional<state::AppState> app_state;

  // A new, empty container without application state. Cannot fail.
  static Shared new_shared();
  // Spawns the console loop on `ex` and returns at once. The loop waits a
  // second between cycles on `ticks` (the steady clock when none); it runs
  // as long as the container lives.
  static void start(Shared const& shared, boost::asio::any_io_executor ex,
                    std::shared_ptr<WorkerClock> ticks = nullptr);
  // One cycle of the loop: money-scale read lock, open-order totals, the
  // per-console tick and the settlement phase.
  static boost::asio::awaitable<void> run_cycle(Shared shared);

  // The clock the operations read "now" from (the system clock by default).
  void set_clock(Clock clock);
  std::int64_t now() const;

  std::optional<ConsoleDevice> get_console(std::string_view name) const;
  std::optional<ConsoleDevice> get_console_by_id(std::uint32_t device_id) const;
  // No unpaid use has an end time for a console: always 0.
  std::int64_t get_end_time(std::string_view name) const;
  // (Online + Paused + Unpaid, Idle).
  std::pair<std::size_t, std::size_t> all_consoles_count() const;
  void clear_floor(std::int32_t floor_id);

  bool start_session(std::string_view name, std::uint32_t limit_seconds, bool prepaid, std::int64_t prepaid_amount,
                     std::optional<std::string> member_id, std::optional<std::string> member_user,
                     std::vector<console_device::EquipmentCount> const& counts);
  bool stop_session(std::string_view name);
  bool pause_session(std::string_view name);
  bool resume_session(std::string_view name);
  Result<void> add_time(std::string_view name, std::uint32_t minutes);
  Result<void> set_equipment_count(std::string_view name, std::string_view item_key, std::uint32_t count);
  Result<std::int64_t> set_session_start_time(std::string_view name, std::int64_t new_start);
  void queue_exhausted_member_session(ExhaustedMemberConsole const& e);
  std::vector<ConsoleRuntimeSnapshot> telemetry_snapshots_at(std::int64_t at) const;

  Result<void> validate_money_rescale(veradazud_db::money_scale::MoneyRescale f) const;
  Result<void> rescale_money_state(veradazud_db::money_scale::MoneyRescale f, std::uint8_t new_scale);

  void update_ui(ConsoleDevice const& d) const;
  void update_ui_all() const;

  // Brings the registry in line with the consoles table (caller holds the lock).
  boost::asio::awaitable<void> reaload_consoles_if_needed();
  boost::asio::awaitable<Result<void>> set_table_label(std::uint32_t device_id, std::optional<std::string> label);

  // The record operations of the window (caller holds the lock). Each writes
  // the database first and then brings the registry in line; a database
  // error leaves the registry as it was.
  // Inserts the row and adds the new console by the reload; the row as stored.
  boost::asio::awaitable<Result<veradazud_types::types::general::ConsoleDeviceInfo>> register_new_console(
      veradazud_types::types::general::ConsoleDeviceInfo info);
  // Updates the row of `info.id` and the live console in place, re-keyed
  // under the stored name with its session kept. A table flag change of a
  // console that is not Idle is refused.
  Result<veradazud_types::types::general::ConsoleDeviceInfo> update_console(
      veradazud_types::types::general::ConsoleDeviceInfo const& info);
  // Deletes the row and drops the console by the reload; refused while the
  // console has a session, an unsettled archive or open orders.
  boost::asio::awaitable<Result<std::uint32_t>> unregister_console(std::uint32_t device_id);
  // All or nothing: one console with a session, archive or open orders
  // refuses the whole call. The deleted ids in input order.
  boost::asio::awaitable<Result<std::vector<std::uint32_t>>> unregister_consoles(std::vector<std::uint32_t> ids);
  // The per-console tick of a cycle (caller holds the lock).
  boost::asio::awaitable<void> console_timer(std::optional<OpenOrderTotals> totals);

  // Folder of the snapshot files of consoles made by the reload; empty: the
  // data folder's "consoles".
  std::filesystem::path snapshot_dir;

 private:
  ConsoleDevice* find(std::string_view name);
  ConsoleDevice* find_by_id(std::uint32_t device_id);
  void drop_archives(ArchiveKey key);
  // CONSOLE_HAS_OPEN_SESSION when the console may not be deleted; runs under
  // the caller's database lock so no order slips in before the delete.
  Result<void> deletable(veradazud_db::Connection& c, std::uint32_t device_id) const;
  Clock clock_;
};

}  // namespace veradazud_server::models::console_container
