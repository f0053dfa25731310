// The power sweep: what the LAN shows of every console station folded into
// its live power snapshot, written to the power links in one transaction,
// and the discovery loop that runs it.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "display_probe.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/tv/samsung.hpp"
#include "veradazud_console_net/tv_survey.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/pairing.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace cn = veradazud_console_net;
namespace pq = veradazud_db::consoles::power_queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using Proto = gen::ConsolePowerProtocol;
using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;

namespace {

constexpr std::string_view LOG = "veradazud_server::console_power";
constexpr std::int64_t SWEEP_STALE_SECS = 299;
constexpr auto TV_PROBE_LIMIT = std::chrono::milliseconds(1500);
constexpr std::size_t TV_PROBES_AT_ONCE = 16;
constexpr std::uint32_t EVENT_KEEP_DAYS = 90;
constexpr std::int64_t PRUNE_EVERY_SECS = 86400;

// A state inferred without contact, such as a TV that no longer answers: it is written without
// marking the link as seen.
struct StateOnly {
  PState state;
  bool clear_error;
};
// The device answered, but the stored state must stay as it is, either because the answer tells no
// state or because a failed standby is to be kept.
struct Seen {
  bool clear_error;
  std::optional<std::string> address;
};
// A full reading from a device that answered with its state, including the running app and the
// address.
struct Observation {
  PState state;
  std::optional<std::string> app_name, title_id, address;
};
// One pending database write. They are gathered during the sweep and applied together by
// flush_link_writes, which picks the query by the type held in `what`.
struct LinkWrite {
  std::uint32_t console_id;
  Role role;
  std::variant<StateOnly, Seen, Observation> what;
};

// When each console was last sent back to rest on its own accord, so that repeated sweeps do not
// repeat the command within the quiet period.
struct AutoStandby {
  std::mutex m;
  std::map<std::uint32_t, std::int64_t> at;
};
AutoStandby& last_auto_standby_at() {
  static AutoStandby& a = *new AutoStandby;
  return a;
}

using Counters = std::map<std::uint32_t, std::uint64_t>;

// True when no operation has changed the station's counter since the sweep began. A counter
// missing both times also matches; one that appeared or vanished does not. With 2 at the start and
// 3 now, a command came in between and the sweep's reading is out of date.
bool generation_matches(Counters const& start, std::uint32_t id, PowerState const& s) {
  auto a = start.find(id);
  auto b = s.operation_counters.find(id);
  if (a == start.end() || b == s.operation_counters.end()) return a == start.end() && b == s.operation_counters.end();
  return a->second == b->second;
}

// The first reply per host id wins, so a console heard on two broadcast targets or by a later
// unicast probe is listed once.
void merge(std::vector<gen::PsDiscoveredDevice>& into, gen::PsDiscoveredDevice d) {
  for (auto const& x : into)
    if (x.host_id == d.host_id) return;
  into.push_back(std::move(d));
}

// One Samsung information request and the wait for it, which may give up
// first. The request's side touches only this record and the TV request
// pool, so a late answer is safe whatever became of the sweep.
struct SamsungAnswer {
  std::mutex m;
  bool settled = false;                 // the waiter has its outcome
  asio::steady_timer* timer = nullptr;  // the waiter's, while it waits
  std::optional<cn::tv::samsung::Result<cn::tv::samsung::SamsungTv>> answer;
};

// Holds the record through a shared pointer, so it may finish long after the waiter has left. Both
// sides decide under the same mutex who came first.
asio::awaitable<void> ask_samsung(std::shared_ptr<SamsungAnswer> slot, std::string address, std::uint16_t port) {
  auto probing = cn::tv::samsung::probe(std::move(address), tv_request_pool(), port);
  auto answer = co_await std::move(probing);
  std::lock_guard lk(slot->m);
  if (slot->settled) {
    vzlog::debug(LOG, "console power: a Samsung TV answered after its probe's limit");
    co_return;
  }
  slot->answer = std::move(answer);
  // The waiter is still waiting, so its executor is alive; the wake-up runs
  // there, beside the wait.
  if (slot->timer)
    asio::post(slot->timer->get_executor(), [slot] {
      std::lock_guard lk(slot->m);
      // Checked again because the waiter may have timed out between the post and this call; its
      // timer is then gone and the pointer is null.
      if (!slot->settled && slot->timer) slot->timer->cancel();
    });
}

// Runs on a strand of its own, which the wake-up above is posted to.
asio::awaitable<std::optional<cn::tv::samsung::Result<cn::tv::samsung::SamsungTv>>> await_samsung(
    std::shared_ptr<SamsungAnswer> slot, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  {
    std::lock_guard lk(slot->m);
    // The answer may already be there before the wait begins. In that case no timer was
    // registered, nobody would cancel it, and waiting would cost the full limit.
    if (slot->answer) {
      slot->settled = true;
      co_return std::move(slot->answer);
    }
    slot->timer = &timer;
  }
  // Cancelling the timer completes the wait with an error code. It is received here so that it
  // does not throw, and is then ignored: whether `answer` is filled tells an answer from a
  // timeout.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lk(slot->m);
  slot->settled = true;
  // The timer is local to this coroutine, so the pointer has to be cleared under the lock before
  // the frame goes away.
  slot->timer = nullptr;
  co_return std::move(slot->answer);
}

// The Samsung probe under `limit`; none when the TV has not answered by then.
asio::awaitable<std::optional<cn::tv::samsung::Result<cn::tv::samsung::SamsungTv>>> samsung_within(
    std::string address, std::uint16_t port, std::chrono::milliseconds limit) {
  auto slot = std::make_shared<SamsungAnswer>();
  // The wait and the posted cancel both run on this strand, because a timer must not be used from
  // two threads at once.
  auto const waiter = asio::make_strand(co_await asio::this_coro::executor);
  auto asking = ask_samsung(slot, std::move(address), port);
  // Started detached on the request pool, so giving up the wait does not have to stop or join the
  // request.
  asio::co_spawn(asio::make_strand(tv_request_pool()), std::move(asking), asio::detached);
  auto awaiting = await_samsung(slot, limit);
  auto waiting = asio::co_spawn(waiter, std::move(awaiting), asio::use_awaitable);
  co_return co_await std::move(waiting);
}

}  // namespace

asio::any_io_executor tv_request_pool() {
  // A request outlives its 1.5 s wait by at most another 1.5 s (its own 3 s
  // bound), so the late ones of one group of 16 overlap only the next group:
  // twice the group's threads, and no request waits behind a late one.
  static asio::thread_pool& pool = *new asio::thread_pool(2 * TV_PROBES_AT_ONCE);
  return pool.get_executor();
}

// Returns whether the TV answered, whether it is confirmed off, and its state if known. The
// address is dereferenced without a check and the link is held by reference, so callers must pass
// a link with an address that outlives the probe.
asio::awaitable<DisplayProbe> probe_display(gen::ConsolePowerLink const& link) {
  auto const rt = runtime();
  auto const address = *link.ip_address;
  if (link.protocol == Proto::LgTv || link.protocol == Proto::AndroidTv) {
    auto const& ports = link.protocol == Proto::LgTv ? rt.ports.lg_reachability : rt.ports.android_reachability;
    auto checking = cn::tv::reachable(address, ports, TV_PROBE_LIMIT);
    bool const up = co_await std::move(checking);
    // For LG and Android TVs only the ports are tried. An open port proves contact but no power
    // state; no open port is read as standby.
    if (up) co_return DisplayProbe{true, false, std::nullopt};
    co_return DisplayProbe{false, true, PState::Standby};
  }
  auto probing = samsung_within(address, rt.ports.samsung_info, TV_PROBE_LIMIT);
  auto answered = co_await std::move(probing);
  // Past the limit the TV counts as no answer for this pass: nothing known.
  if (!answered) co_return DisplayProbe{false, false, std::nullopt};
  auto& tv = *answered;
  if (!tv) {
    // Only silence means off. Any other error shows that something answered, so the TV is
    // reachable with its state unknown.
    if (tv.error().kind == cn::error::Kind::NoReply) co_return DisplayProbe{false, true, PState::Standby};
    co_return DisplayProbe{true, false, std::nullopt};
  }
  if (!tv->power_state_known) co_return DisplayProbe{true, false, std::nullopt};
  if (tv->standby) co_return DisplayProbe{true, true, PState::Standby};
  co_return DisplayProbe{true, false, PState::Online};
}

namespace {

// Reads the link states again after the probes, since a command may have changed them meanwhile.
// On failure the map is empty, which makes the sweep skip its TV writes and fall back on the
// states it loaded earlier.
std::map<std::int64_t, PState> fresh_link_states(state::AppState const& app) {
  std::map<std::int64_t, PState> out;
  auto conn = app.db->get_conn();
  auto links = pq::get_power_links(*conn);
  if (!links) {
    vzlog::warn(LOG, "console power: could not refresh link states before writing this sweep's observations",
                {{"error", links.error()}});
    return out;
  }
  for (auto const& l : *links) out[l.id] = l.last_power_state;
  return out;
}

// Writes the observations of those stations that no command has touched since `start`. Both tests
// are needed: the slot excludes a command running now, the counter one that ran and ended during
// the sweep.
void flush_link_writes(state::AppState const& app, std::vector<LinkWrite> const& writes, Counters const& start) {
  if (writes.empty()) return;
  std::set<std::uint32_t> ids;
  for (auto const& w : writes) ids.insert(w.console_id);
  std::vector<SlotPermit> permits;
  std::set<std::uint32_t> held;
  for (auto id : ids) {
    // Tries without waiting: a station busy with a command is left out of this write, since the
    // command's result is newer than the sweep's reading. The permits stay in the vector until
    // after the commit.
    if (auto p = console_operation_gate(id)->try_acquire()) {
      permits.push_back(std::move(*p));
      held.insert(id);
    }
  }
  std::set<std::uint32_t> writable;
  {
    auto g = power_state();
    for (auto id : held)
      if (generation_matches(start, id, *g)) writable.insert(id);
  }
  // The transaction opens only after the slots are taken and the counters compared, so no command
  // can slip in between the check and the write.
  auto conn = app.db->get_conn();
  auto tx = veradazud_db::Transaction::begin(*conn, veradazud_db::TxMode::Deferred);
  if (!tx) {
    vzlog::warn(LOG, "console power: could not open the sweep write transaction", {{"error", tx.error().message}});
    return;
  }
  for (auto const& w : writes) {
    if (!writable.contains(w.console_id)) continue;
    Result<void> r = std::visit(
        [&](auto const& v) -> Result<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, StateOnly>)
            return pq::update_power_state_only(*conn, w.console_id, w.role, v.state, v.clear_error);
          else if constexpr (std::is_same_v<V, Seen>)
            return pq::touch_power_link_seen(*conn, w.console_id, w.role, v.clear_error, v.address);
          else
            return pq::update_power_observation(*conn, w.console_id, w.role, v.state, v.app_name, v.title_id,
                                                v.address);
        },
        w.what);
    // A failed write is logged and the rest go on; one bad row does not cost the other stations
    // their update.
    if (!r) vzlog::debug(LOG, "console power: a sweep observation could not be written", {{"error", r.error()}});
  }
  auto committed = tx->commit();
  if (!committed)
    vzlog::warn(LOG, "console power: the sweep write transaction failed to commit",
                {{"error", committed.error().message}});
}

// Folds the new snapshots into the shared state and sends the full set to the user interface.
// `covered` holds stations with at least one link, `store_consoles` all stations that exist.
void publish_observations(state::AppState const& app, std::vector<gen::ConsolePowerSnapshot> snaps,
                          std::set<std::uint32_t> const& covered, std::set<std::uint32_t> const& store_consoles,
                          Counters const& start) {
  gen::ConsolePowerSnapshotsUpdated payload;
  {
    auto g = power_state();
    for (auto& s : snaps) {
      // A station whose counter moved keeps its live snapshot, which already shows the newer
      // command.
      if (!generation_matches(start, s.console_id, *g)) continue;
      auto live = g->snapshots.find(s.console_id);
      // The pending mark belongs to the command, not to the sweep, so it is carried over from the
      // live snapshot onto the station and its devices.
      bool const pending = live != g->snapshots.end() && live->second.command_pending;
      s.command_pending = pending;
      for (auto& d : s.devices) d.command_pending = pending;
      g->snapshots[s.console_id] = std::move(s);
    }
    auto const now_counters = g->operation_counters;
    // Drops snapshots of stations that no longer have links, except those whose counter changed
    // during the sweep: they may have gained a link or run a command after the links were read.
    for (auto it = g->snapshots.begin(); it != g->snapshots.end();) {
      auto const id = it->first;
      bool keep = covered.contains(id);
      if (!keep) {
        auto a = start.find(id);
        auto b = now_counters.find(id);
        bool const same = (a == start.end() && b == now_counters.end()) ||
                          (a != start.end() && b != now_counters.end() && a->second == b->second);
        keep = !same;
      }
      it = keep ? std::next(it) : g->snapshots.erase(it);
    }
    // Removes the bookkeeping of deleted stations, which would otherwise pile up in these maps.
    auto prune = [&](auto& m) {
      for (auto it = m.begin(); it != m.end();) it = store_consoles.contains(it->first) ? std::next(it) : m.erase(it);
    };
    prune(g->last_wake_at);
    prune(g->operation_counters);
    prune(g->operation_slots);
    for (auto const& [id, s] : g->snapshots) payload.snapshots.push_back(s);
    // The revision is raised in the same scope in which the snapshots are copied, so each revision
    // number belongs to exactly one set of contents.
    payload.revision = ++g->revision;
  }
  emit_text(app, EVENT_SNAPSHOTS, gen::console_power_snapshots_updated_json(payload));
}

// One pass in a fixed order: broadcast, unicast for the silent PlayStations, TV probes, a fresh
// read of the states, then snapshots, writes and events. It returns the consoles found that belong
// to no link. A database error while reading links or consoles ends the pass before anything is
// written or published.
asio::awaitable<Result<std::vector<gen::PsDiscoveredDevice>>> sweep_inner(state::AppState app) {
  using R = Result<std::vector<gen::PsDiscoveredDevice>>;
  auto const rt = runtime();
  auto const now = now_secs();
  Counters start;
  {
    auto g = power_state();
    // Copied before the first probe: later steps compare against it to discard readings of
    // stations that a command touched in the meantime.
    start = g->operation_counters;
  }
  // Broadcast discovery on every LAN broadcast target.
  std::vector<gen::PsDiscoveredDevice> discovered;
  for (auto const& target : rt.ports.broadcast_targets ? rt.ports.broadcast_targets()
                                                       : std::vector<asio::ip::address_v4>{}) {
    auto searching = cn::discovery::sweep(target, now, rt.ports.playstation.ps4, rt.ports.playstation.ps5);
    auto found = co_await std::move(searching);
    if (!found) {
      vzlog::debug(LOG, "console power: sweep failed",
                   {{"error", found.error().display()}, {"broadcast", target.to_string()}});
      // One unreachable network does not end the sweep; the remaining targets are still tried.
      continue;
    }
    for (auto& d : *found) merge(discovered, std::move(d));
  }
  std::vector<gen::ConsolePowerLink> links;
  {
    auto conn = app.db->get_conn();
    auto r = pq::get_power_links(*conn);
    if (!r) co_return R{in_error, r.error()};
    links = std::move(*r);
  }
  // Unicast probes of the configured PlayStations the broadcast missed.
  std::vector<cn::discovery::ReprobeTarget> targets;
  for (auto const& l : links) {
    if (l.protocol != Proto::PlayStation || !l.ip_address || l.ip_address->empty()) continue;
    // Matched by host id, not by address, so a console whose address changed still counts as found
    // by the broadcast.
    bool const seen = std::any_of(discovered.begin(), discovered.end(),
                                  [&](auto const& d) { return d.host_id == l.host_id; });
    if (!seen) targets.emplace_back(*l.ip_address, l.host_type);
  }
  if (!targets.empty()) {
    std::mutex found_lock;  // probes may complete on several threads
    auto probing = cn::discovery::reprobe(std::move(targets), cn::discovery::probe_for_reprobe(now, rt.ports.playstation),
                                          [&](gen::PsDiscoveredDevice d) {
                                            std::lock_guard lk(found_lock);
                                            merge(discovered, std::move(d));
                                          });
    co_await std::move(probing);
  }
  // Display probes.
  std::map<std::int64_t, DisplayProbe> probes;
  // Points into `links`, which therefore must not be changed or moved for the rest of this
  // function.
  std::vector<gen::ConsolePowerLink const*> tv_links;
  for (auto const& l : links)
    if (l.role == Role::Display &&
        (l.protocol == Proto::SamsungTv || l.protocol == Proto::LgTv || l.protocol == Proto::AndroidTv) &&
        l.ip_address && !l.ip_address->empty())
      tv_links.push_back(&l);
  {
    // Up to 16 TVs at a time: a pass over many TVs costs a few probe bounds,
    // not one per TV. The group and its probes share one strand: on the
    // runtime's threads a probe could otherwise finish the group, and the
    // group be destroyed, while another thread is still launching it.
    auto const strand = asio::make_strand(co_await asio::this_coro::executor);
    using ProbeOp = decltype(asio::co_spawn(strand, probe_display(std::declval<gen::ConsolePowerLink const&>()),
                                            asio::deferred));
    auto probe_all = [&]() -> asio::awaitable<void> {
      // With 40 TVs the groups hold 16, 16 and 8; at 1.5 s each that is about 4.5 s at worst,
      // against 60 s one after the other.
      for (std::size_t from = 0; from < tv_links.size(); from += TV_PROBES_AT_ONCE) {
        auto const to = std::min(tv_links.size(), from + TV_PROBES_AT_ONCE);
        std::vector<ProbeOp> ops;
        // Deferred operations do not start until the group launches them, so filling the vector
        // sets nothing off yet.
        for (auto i = from; i < to; ++i)
          ops.push_back(asio::co_spawn(strand, probe_display(*tv_links[i]), asio::deferred));
        auto group = asio::experimental::make_parallel_group(std::move(ops));
        auto [order, failures, results] =
            co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        (void)order;
        // Results come in the links' order; a probe that threw gives nothing.
        for (std::size_t k = 0; k < results.size(); ++k)
          if (!failures[k]) probes[tv_links[from + k]->id] = results[k];
      }
    };
    auto body = probe_all();
    auto running = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    co_await std::move(running);
  }
  auto const fresh = fresh_link_states(app);
  std::vector<LinkWrite> writes;
  std::set<std::int64_t> seen_links, cleared_links;
  for (auto const* l : tv_links) {
    auto p = probes.find(l->id);
    auto f = fresh.find(l->id);
    // Without a probe result or a fresh state there is no way to tell whether a failed standby is
    // stored, so nothing is written for this TV.
    if (p == probes.end() || f == fresh.end()) continue;
    auto& probe = p->second;
    if (f->second == PState::StandbyFailed && !probe.off_confirmed) {
      // A failed standby stays visible until the TV is seen off.
      probe.state = PState::StandbyFailed;
      // The contact is noted, but the error stays and the link is not added to `cleared_links`, so
      // the snapshot keeps showing the failure.
      if (probe.reachable) {
        writes.push_back({l->console_id, l->role, Seen{false, std::nullopt}});
        seen_links.insert(l->id);
      }
    } else if (probe.reachable) {
      // An answer without a state only updates the contact. With a state, the app fields are
      // written back unchanged, since the probe learns nothing about them.
      if (probe.state)
        writes.push_back(
            {l->console_id, l->role, Observation{*probe.state, l->last_app_name, l->last_app_title_id, l->ip_address}});
      else
        writes.push_back({l->console_id, l->role, Seen{true, std::nullopt}});
      seen_links.insert(l->id);
      cleared_links.insert(l->id);
    } else if (probe.state) {
      // No answer, taken as off: the state changes, but the link does not count as seen and keeps
      // its error.
      writes.push_back({l->console_id, l->role, StateOnly{*probe.state, false}});
    }
  }
  std::map<std::string, veradazud_types::types::general::ConsoleDeviceInfo> consoles;
  {
    auto conn = app.db->get_conn();
    auto r = veradazud_db::consoles::queries::get_consoles(*conn);
    if (!r) co_return R{in_error, r.error()};
    consoles = std::move(*r);
  }
  std::set<std::uint32_t> store_consoles;
  for (auto const& [name, c] : consoles) store_consoles.insert(c.id);
  std::vector<gen::PsDiscoveredDevice> unlinked;
  for (auto const& d : discovered)
    if (std::none_of(links.begin(), links.end(), [&](auto const& l) { return l.host_id == d.host_id; }))
      unlinked.push_back(d);

  bool unauthorised_on = false;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    // Both switches are read once here, so a change during the sweep takes effect on the next one.
    unauthorised_on = live->console_power.enabled && live->console_power.standby_unauthorised_use;
  }
  std::set<std::uint32_t> covered;
  std::vector<gen::ConsolePowerSnapshot> snaps;
  std::vector<std::uint32_t> unauthorised;
  for (auto const id : store_consoles) {
    std::vector<gen::ConsolePowerLink const*> mine;
    for (auto const& l : links)
      if (l.console_id == id) mine.push_back(&l);
    // A station without links gets no snapshot and stays out of `covered`, so publish_observations
    // can remove an old one.
    if (mine.empty()) continue;
    covered.insert(id);
    gen::ConsolePowerSnapshot snap;
    snap.console_id = id;
    std::optional<PState> effective;
    std::vector<std::pair<Role, PState>> states;
    for (auto const* l : mine) {
      auto d = std::find_if(discovered.begin(), discovered.end(), [&](auto const& x) { return x.host_id == l->host_id; });
      bool const has_d = d != discovered.end();
      auto f = fresh.find(l->id);
      // The fresh state is preferred over the one loaded before the probes, as a command may have
      // changed it since.
      PState const stored = f != fresh.end() ? f->second : l->last_power_state;
      auto p = probes.find(l->id);
      gen::ConsoleDevicePowerSnapshot dev;
      dev.role = l->role;
      dev.protocol = l->protocol;
      dev.host_name = l->host_name;
      bool keep_error = false;
      if (l->protocol == Proto::PlayStation && !has_d) {
        // Silence does not prove rest for a PlayStation, because a resting one still answers
        // discovery. It is therefore unreachable, or unpaired if it was never paired.
        dev.power_state = l->paired ? PState::Unreachable : PState::Unpaired;
      } else if (has_d && l->role == Role::Console && d->power_state == PState::Online &&
                 (f == fresh.end() || f->second == PState::StandbyFailed)) {
        // A console that answers awake after a failed standby keeps that state and its error
        // visible. The same branch is taken when the fresh states could not be read, so that a
        // failure possibly stored there is not overwritten.
        dev.power_state = stored;
        keep_error = true;
        writes.push_back({id, l->role, Seen{false, d->ip_address}});
      } else if (l->protocol == Proto::PlayStation) {
        dev.power_state = d->power_state;
        writes.push_back({id, l->role, Observation{d->power_state, d->running_app_name, d->running_app_title_id,
                                                   d->ip_address}});
      } else {
        // Other devices use the probe's state if it has one and the stored one otherwise; a TV
        // that merely answered keeps its last known state.
        dev.power_state = (p != probes.end() && p->second.state) ? *p->second.state : stored;
        if (has_d)
          writes.push_back({id, l->role, Observation{d->power_state, d->running_app_name, d->running_app_title_id,
                                                     d->ip_address}});
      }
      dev.running_app_name = has_d && d->running_app_name ? d->running_app_name : l->last_app_name;
      dev.ip_address = has_d ? std::optional(d->ip_address) : l->ip_address;
      dev.system_version = has_d ? d->system_version : std::nullopt;
      dev.last_seen_at = (has_d || seen_links.contains(l->id)) ? std::optional(now) : l->last_seen_at;
      // The error is dropped only on real contact that does not stand for a kept failure;
      // otherwise the stored one is shown again.
      dev.last_error_key = ((has_d && !keep_error) || cleared_links.contains(l->id)) ? std::nullopt : l->last_error;
      // The unauthorised-use check looks past a kept failed standby: a
      // PlayStation that answers awake is on.
      if (l->role == Role::Console)
        effective = l->protocol == Proto::PlayStation
                        ? (has_d ? d->power_state : (l->paired ? PState::Unreachable : PState::Unpaired))
                        : dev.power_state;
      states.emplace_back(dev.role, dev.power_state);
      snap.devices.push_back(std::move(dev));
    }
    snap.power_state = gen::power_state_aggregate(states);
    for (auto const& dev : snap.devices)
      if (dev.role == Role::Console) {
        snap.running_app_name = dev.running_app_name;
        snap.ip_address = dev.ip_address;
        snap.system_version = dev.system_version;
        snap.last_seen_at = dev.last_seen_at;
        snap.last_error_key = dev.last_error_key;
        break;
      }
    // A station without a console link is judged by the combined state of its devices.
    if (!effective) effective = snap.power_state;
    if (*effective == PState::Online && unauthorised_on) {
      // The session lookup suspends, so it runs only for stations that are on while the check is
      // enabled.
      auto asking = console_has_open_session(app, id);
      bool const open = co_await std::move(asking);
      bool quiet = false;
      if (!open) {
        auto g = power_state();
        auto w = g->last_wake_at.find(id);
        // A console woken a short while ago may still be waiting for its session to be opened, so
        // it is left alone for the quiet period.
        quiet = w != g->last_wake_at.end() && now_secs() - w->second < UNAUTHORISED_QUIET_SECS;
      }
      if (!open && !quiet) {
        auto& a = last_auto_standby_at();
        std::lock_guard lk(a.m);
        auto it = a.at.find(id);
        // The same period applies between two automatic standbys. The time is noted when the
        // station is queued, not when it has gone to rest, so a slow standby is not started twice.
        if (it == a.at.end() || now_secs() - it->second >= UNAUTHORISED_QUIET_SECS) {
          a.at[id] = now_secs();
          unauthorised.push_back(id);
        }
      }
    }
    snaps.push_back(std::move(snap));
  }

  // The writes come first: they compare the counters themselves, and publishing may prune entries
  // from that same map.
  flush_link_writes(app, writes, start);
  publish_observations(app, std::move(snaps), covered, store_consoles, start);
  {
    auto& a = last_auto_standby_at();
    std::lock_guard lk(a.m);
    for (auto it = a.at.begin(); it != a.at.end();) it = store_consoles.contains(it->first) ? std::next(it) : a.at.erase(it);
  }
  // Done only after writing and publishing, since each of these standbys takes its station's
  // operation slot, and the sweep's writes skip stations whose slot is taken.
  for (auto id : unauthorised) send_back_to_rest(app, id);
  {
    auto g = power_state();
    g->last_discovery = unlinked;
  }
  emit_text(app, EVENT_DISCOVERY, gen::console_power_discovery_json(unlinked));
  publish_summary(app);
  co_return unlinked;
}

// Process-wide flag that is set once and never cleared, so the discovery loop can start a single
// time.
std::atomic<bool>& loop_started() {
  static std::atomic<bool>& b = *new std::atomic<bool>(false);
  return b;
}

// Sweeps, prunes old events at most once a day, sleeps and repeats for as long as the process
// runs. A failed sweep or prune is logged and the loop carries on.
asio::awaitable<void> discovery_loop(state::AppState app) {
  auto const rt = runtime();
  std::optional<std::int64_t> last_prune;
  for (;;) {
    std::uint32_t interval = 0;
    {
      // Read on every pass, so a changed interval applies without a restart, once the current
      // sleep is over.
      auto live = veradazud_types::types::settings::global_settings()->lock();
      interval = live->console_power.discovery_interval_secs;
    }
    auto sweeping = sweep(app);
    auto r = co_await std::move(sweeping);
    if (!r) vzlog::warn(LOG, "console power: discovery sweep failed", {{"error", r.error()}});
    auto const now = now_secs();
    // `last_prune` starts empty, so the first pass prunes. The time is noted before the attempt,
    // which puts off a failed prune until the next day instead of repeating it on each pass.
    if (!last_prune || now - *last_prune >= PRUNE_EVERY_SECS) {
      last_prune = now;
      auto conn = app.db->get_conn();
      auto pruned = pq::prune_power_events(*conn, EVENT_KEEP_DAYS);
      if (!pruned) vzlog::warn(LOG, "console power: could not prune power events", {{"error", pruned.error()}});
    }
    // The lower bound keeps an interval of 0 from turning the loop into back-to-back sweeps.
    auto const wait = std::max<std::int64_t>(interval, SHORTEST_LOOP_SECS);
    auto sleeping = rt.clock->sleep(std::chrono::seconds(wait));
    co_await std::move(sleeping);
  }
}

asio::awaitable<void> refresh_sweep(state::AppState app, std::string reason) {
  auto sweeping = sweep(app);
  auto r = co_await std::move(sweeping);
  if (!r) vzlog::debug(LOG, "console power: refresh sweep failed", {{"reason", reason}, {"error", r.error()}});
}

}  // namespace

// Entry point for the loop, the refreshes and other callers. Only one sweep runs at a time; a
// caller arriving meanwhile gets the previous discovery list at once instead of waiting.
asio::awaitable<Result<std::vector<gen::PsDiscoveredDevice>>> sweep(state::AppState app) {
  auto const now = now_secs();
  {
    auto g = power_state();
    // A running mark older than 299 s is ignored: at 299 s the caller still gets the old list, at
    // 300 s a new sweep starts. Without this, a sweep that never cleared its mark would block all
    // later ones.
    if (g->sweep_running && now - g->sweep_started_at <= SWEEP_STALE_SECS) co_return g->last_discovery;
    g->sweep_running = true;
    g->sweep_started_at = now;
  }
  auto passing = sweep_inner(app);
  auto r = co_await std::move(passing);
  {
    auto g = power_state();
    g->sweep_running = false;
  }
  drop_expired_android_pairings(now);
  // The mark is cleared before an error is handed on, so a failed sweep does not hold up the next
  // one.
  co_return r;
}

// The quiet times outlive a single test, so without this an earlier automatic standby would
// suppress the one a later test expects.
void forget_auto_standbys_for_tests() {
  auto& a = last_auto_standby_at();
  std::lock_guard lk(a.m);
  a.at.clear();
}

// For use after a command: returns at once, and a failure is only logged. If a sweep is already
// running, this one ends with the old list and does not queue another.
void spawn_refresh_sweep(state::AppState app, std::string reason) {
  asio::co_spawn(runtime().executor, refresh_sweep(std::move(app), std::move(reason)), asio::detached);
}

void spawn_discovery_loop(state::AppState app) {
  // Without the power control installed (a server core run without the
  // application's start-up) there is nothing to sweep for.
  if (!runtime_installed()) return;
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // just one starts the loop. It comes after the runtime check, so a call made too early does not
  // use up the single start.
  if (loop_started().exchange(true)) return;
  asio::co_spawn(runtime().executor, discovery_loop(std::move(app)), asio::detached);
}

}  // namespace veradazud_server::models::console_power
