#pragma once
// The one live power state of every console station and the power action
// slot. At most one power action (wake, standby, the connection test, the
// passcode change) runs per console; the operation counter lets a sweep
// recognise observations older than an action's result; every power event
// to the window carries the next value of one revision counter.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_server::models::console_power {

namespace gen = veradazud_types::types::general;
using veradazud_types::Result;

inline constexpr char EVENT_UPDATED[] = "console_power_updated";
inline constexpr char EVENT_SUMMARY[] = "console_power_summary_updated";
inline constexpr char EVENT_SNAPSHOTS[] = "console_power_snapshots_updated";
inline constexpr char EVENT_DISCOVERY[] = "console_power_discovery";
inline constexpr char EVENT_UNAUTHORISED[] = "console_power_unauthorised";

inline constexpr char ERR_OPERATION_IN_PROGRESS[] = "consoles.power.error.operationInProgress";

class ActionSlot;

// Holding it owns the console's slot; dropping it frees the slot for the
// next waiter in arrival order.
class SlotPermit {
 public:
  SlotPermit() = default;
  SlotPermit(SlotPermit&&) noexcept = default;
  SlotPermit& operator=(SlotPermit&&) noexcept;
  ~SlotPermit();
  explicit operator bool() const { return static_cast<bool>(slot_); }
  void release();

 private:
  friend class ActionSlot;
  explicit SlotPermit(std::shared_ptr<ActionSlot> s) : slot_(std::move(s)) {}
  std::shared_ptr<ActionSlot> slot_;
};

// A one-permit slot, waiters served in order; a holder keeps it alive after
// the map entry is removed.
class ActionSlot : public std::enable_shared_from_this<ActionSlot> {
 public:
  // Waits for the permit: without limit, or at most `limit`; none when the
  // limit ran out first.
  boost::asio::awaitable<std::optional<SlotPermit>> acquire(std::optional<std::chrono::milliseconds> limit);
  // The permit at once, or none.
  std::optional<SlotPermit> try_acquire();
  void release_permit();

  struct Waiter;

 private:
  std::mutex m_;
  bool held_ = false;
  std::vector<std::shared_ptr<Waiter>> queue_;
};

struct PowerState {
  bool sweep_running = false;
  std::int64_t sweep_started_at = 0;
  std::vector<gen::PsDiscoveredDevice> last_discovery;
  std::map<std::uint32_t, gen::ConsolePowerSnapshot> snapshots;
  std::map<std::uint32_t, std::uint64_t> standby_generations;
  std::map<std::uint32_t, std::uint64_t> operation_counters;
  std::map<std::uint32_t, std::shared_ptr<ActionSlot>> operation_slots;
  std::map<std::uint32_t, std::int64_t> last_wake_at;
  std::uint64_t revision = 0;
};

// The live state under its lock. The lock is held only for short updates:
// never across network work, never while waiting for a slot and never
// together with the console container's lock; events go out after it.
struct PowerStateGuard {
  std::unique_lock<std::mutex> lock;
  PowerState* state;
  PowerState* operator->() const { return state; }
  PowerState& operator*() const { return *state; }
};
PowerStateGuard power_state();

// One device's result of a power action.
struct CommandOutcome {
  std::optional<std::string> error_key;
  gen::ConsolePowerRole role = gen::ConsolePowerRole::Console;
  std::optional<gen::ConsolePowerState> new_state;
};

std::shared_ptr<ActionSlot> console_operation_gate(std::uint32_t console_id);
struct BegunOperation {
  SlotPermit permit;
  std::uint64_t counter = 0;
};
// `action` names the action in the log line of a refusal; a non-waiting
// caller gives up after 250 ms with "consoles.power.error.operationInProgress".
boost::asio::awaitable<Result<BegunOperation>> begin_console_operation(std::uint32_t console_id, std::string action,
                                                                       bool wait);
void mark_pending(state::AppState const& app, std::uint32_t console_id, std::uint64_t counter, bool pending);
std::uint64_t finish_console_operation(std::uint32_t console_id, std::uint64_t counter);
void publish_command_result(state::AppState const& app, std::uint32_t console_id, std::uint64_t counter,
                            std::vector<CommandOutcome> const& outcomes);
boost::asio::awaitable<bool> console_has_open_session(state::AppState const& app, std::uint32_t console_id);

// Raises the console's standby generation and returns the new value, so that
// every standby scheduled before becomes stale.
std::uint64_t next_standby_generation(std::uint32_t console_id);
std::uint64_t standby_generation(std::uint32_t console_id);

gen::ConsolePowerSummary summary_from_state(PowerState const& s);
// Emits the summary under the next revision.
void publish_summary(state::AppState const& app);
// Emits the event's JSON text to the window (a failed emission is ignored).
void emit_text(state::AppState const& app, std::string_view name, std::string const& json_text);

// Forgets everything (tests only: the state is process-wide).
void reset_power_state_for_tests();

}  // namespace veradazud_server::models::console_power
