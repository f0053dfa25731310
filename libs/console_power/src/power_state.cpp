// The live power state, the power action slot and the events that show an
// action in the window.

#include "veradazud_server/models/console_power/power_state.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;

namespace {

constexpr std::string_view LOG = "veradazud_server::console_power";
constexpr auto NON_WAITING_LIMIT = std::chrono::milliseconds(250);

struct Holder {
  std::mutex m;
  PowerState s;
};
Holder& holder() {
  // Process-wide and never destroyed: tasks may still touch it at exit.
  static Holder& h = *new Holder;
  return h;
}

std::uint64_t counter_of(PowerState const& s, std::uint32_t id) {
  auto it = s.operation_counters.find(id);
  return it == s.operation_counters.end() ? 0 : it->second;
}

}  // namespace

// A queued caller. The grant is sent on its channel (safe from any thread);
// a bounded wait is ended by cancelling the channel from a timer task.
// Whether the caller owns the slot is decided under the slot's mutex only.
struct ActionSlot::Waiter {
  explicit Waiter(asio::any_io_executor ex) : chan(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> chan;
  bool granted = false;
};

namespace {

asio::awaitable<void> end_wait_after(std::shared_ptr<ActionSlot::Waiter> w, std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  w->chan.cancel();
}

}  // namespace

SlotPermit& SlotPermit::operator=(SlotPermit&& o) noexcept {
  if (this != &o) {
    release();
    slot_ = std::move(o.slot_);
  }
  return *this;
}
SlotPermit::~SlotPermit() { release(); }
void SlotPermit::release() {
  if (auto s = std::move(slot_)) s->release_permit();
}

std::optional<SlotPermit> ActionSlot::try_acquire() {
  std::lock_guard lk(m_);
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return SlotPermit(shared_from_this());
}

asio::awaitable<std::optional<SlotPermit>> ActionSlot::acquire(std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  auto w = std::make_shared<Waiter>(ex);
  {
    std::lock_guard lk(m_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      co_return SlotPermit(shared_from_this());
    }
    queue_.push_back(w);
  }
  if (limit) asio::co_spawn(ex, end_wait_after(w, *limit), asio::detached);
  boost::system::error_code ec;
  co_await w->chan.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lk(m_);
  if (w->granted) co_return SlotPermit(shared_from_this());
  std::erase(queue_, w);
  co_return std::nullopt;
}

void ActionSlot::release_permit() {
  std::lock_guard lk(m_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // The permit passes straight to the first waiter, so nobody overtakes it.
  auto next = queue_.front();
  queue_.erase(queue_.begin());
  next->granted = true;
  next->chan.try_send(boost::system::error_code{});
}

PowerStateGuard power_state() {
  auto& h = holder();
  return PowerStateGuard{std::unique_lock(h.m), &h.s};
}

void reset_power_state_for_tests() {
  auto g = power_state();
  *g.state = PowerState{};
}

std::shared_ptr<ActionSlot> console_operation_gate(std::uint32_t console_id) {
  auto g = power_state();
  auto& slot = g->operation_slots[console_id];
  if (!slot) slot = std::make_shared<ActionSlot>();
  return slot;
}

asio::awaitable<Result<BegunOperation>> begin_console_operation(std::uint32_t console_id, std::string action,
                                                                bool wait) {
  auto slot = console_operation_gate(console_id);
  auto acquiring = slot->acquire(wait ? std::nullopt : std::optional(NON_WAITING_LIMIT));
  auto permit = co_await std::move(acquiring);
  if (!permit) {
    if (!wait)
      vzlog::warn(LOG, "console power: rejected, another power action is already running on this console",
                  {{"console_id", console_id}, {"action", action}});
    co_return Result<BegunOperation>{veradazud_types::in_error, ERR_OPERATION_IN_PROGRESS};
  }
  std::uint64_t counter = 0;
  {
    auto g = power_state();
    counter = ++g->operation_counters[console_id];
  }
  co_return BegunOperation{std::move(*permit), counter};
}

std::uint64_t finish_console_operation(std::uint32_t console_id, std::uint64_t counter) {
  auto g = power_state();
  auto const c = counter_of(*g, console_id);
  if (c != counter) return c;
  g->operation_counters[console_id] = c + 1;
  return c + 1;
}

void emit_text(state::AppState const& app, std::string_view name, std::string const& json_text) {
  auto payload = nlohmann::json::parse(json_text, nullptr, false);
  (void)app.ui.emit_json(name, payload);
}

namespace {

void emit_snapshot(state::AppState const& app, std::uint64_t revision, gen::ConsolePowerSnapshot snapshot) {
  emit_text(app, EVENT_UPDATED, gen::console_power_updated_json({revision, std::move(snapshot)}));
}

}  // namespace

void mark_pending(state::AppState const& app, std::uint32_t console_id, std::uint64_t counter, bool pending) {
  gen::ConsolePowerSnapshot copy;
  std::uint64_t revision = 0;
  {
    auto g = power_state();
    if (counter_of(*g, console_id) != counter) return;
    auto it = g->snapshots.find(console_id);
    if (it == g->snapshots.end()) return;
    it->second.command_pending = pending;
    for (auto& d : it->second.devices) d.command_pending = pending;
    copy = it->second;
    revision = ++g->revision;
  }
  emit_snapshot(app, revision, std::move(copy));
}

void publish_command_result(state::AppState const& app, std::uint32_t console_id, std::uint64_t counter,
                            std::vector<CommandOutcome> const& outcomes) {
  gen::ConsolePowerSnapshot copy;
  std::uint64_t revision = 0;
  {
    auto g = power_state();
    if (counter_of(*g, console_id) != counter) return;
    auto it = g->snapshots.find(console_id);
    if (it == g->snapshots.end()) return;
    auto& snap = it->second;
    snap.command_pending = false;
    std::vector<std::pair<gen::ConsolePowerRole, gen::ConsolePowerState>> states;
    for (auto& d : snap.devices) {
      d.command_pending = false;
      for (auto const& o : outcomes) {
        if (o.role != d.role) continue;
        if (o.new_state)
          d.power_state = *o.new_state;
        else if (d.power_state == gen::ConsolePowerState::StandbyFailed)
          d.power_state = gen::ConsolePowerState::Unreachable;
        d.last_error_key = o.error_key;
        break;
      }
      states.emplace_back(d.role, d.power_state);
    }
    snap.power_state = gen::power_state_aggregate(states);
    snap.last_error_key.reset();
    for (auto const& d : snap.devices)
      if (d.role == gen::ConsolePowerRole::Console) {
        snap.last_error_key = d.last_error_key;
        break;
      }
    copy = snap;
    revision = ++g->revision;
  }
  emit_snapshot(app, revision, std::move(copy));
}

asio::awaitable<bool> console_has_open_session(state::AppState const& app, std::uint32_t console_id) {
  if (!app.console_container) co_return false;
  auto locking = app.console_container->lock();
  auto g = co_await std::move(locking);
  auto const d = g->get_console_by_id(console_id);
  co_return d && (d->status == gen::ConsoleStatus::Online || d->status == gen::ConsoleStatus::Paused);
}

std::uint64_t next_standby_generation(std::uint32_t console_id) {
  auto g = power_state();
  return ++g->standby_generations[console_id];
}

std::uint64_t standby_generation(std::uint32_t console_id) {
  auto g = power_state();
  auto it = g->standby_generations.find(console_id);
  return it == g->standby_generations.end() ? 0 : it->second;
}

gen::ConsolePowerSummary summary_from_state(PowerState const& s) {
  gen::ConsolePowerSummary out;
  for (auto const& [id, snap] : s.snapshots) {
    switch (snap.power_state) {
      case gen::ConsolePowerState::Online: ++out.online; break;
      case gen::ConsolePowerState::Standby: ++out.standby; break;
      case gen::ConsolePowerState::Unreachable: ++out.unreachable; break;
      case gen::ConsolePowerState::Unpaired: ++out.unpaired; break;
      case gen::ConsolePowerState::StandbyFailed: ++out.standby_failed; break;
    }
  }
  out.undiscovered_devices = static_cast<std::uint32_t>(s.last_discovery.size());
  return out;
}

void publish_summary(state::AppState const& app) {
  gen::ConsolePowerSummaryUpdated payload;
  {
    auto g = power_state();
    payload.summary = summary_from_state(*g);
    payload.revision = ++g->revision;
  }
  emit_text(app, EVENT_SUMMARY, gen::console_power_summary_updated_json(payload));
}

}  // namespace veradazud_server::models::console_power
