// The console registry's operations, events, telemetry, money-scale check
// and rescale, and the archives that wait for their settlement.

#include <algorithm>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::console_container {

namespace ms = veradazud_db::money_scale;
namespace sq = veradazud_db::settlement::queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::general::ConsoleStatus;

namespace {

constexpr std::string_view LOG = "veradazud_server::console";

// Absent, empty and blank input all come back as an empty string, so callers need a single empty()
// test to tell that there is no member.
std::string trimmed(std::optional<std::string> const& s) {
  return s ? std::string(veradazud_types::text::trim(*s)) : std::string{};
}

// Paused counts as running here, while Unpaid does not: a console that waits for its settlement
// can get no more minutes from add_time, and telemetry has to name Unpaid separately.
bool running(ConsoleDevice const& d) {
  return d.status == ConsoleStatus::Online || d.status == ConsoleStatus::Paused;
}

std::vector<sq::ConsoleUsageSegmentInput> segment_inputs(std::vector<UsageSegment> const& segs) {
  std::vector<sq::ConsoleUsageSegmentInput> out;
  out.reserve(segs.size());
  for (auto const& [a, b] : segs) out.push_back({a, b});
  return out;
}

nlohmann::json device_json(ConsoleDevice const& d) {
  nlohmann::json out;
  veradazud_types::json_codec::encode(out, d);
  return out;
}

// The value is replaced after its conversion has succeeded, so a failing value keeps its old
// scale. Values visited earlier are already converted by then, which is why the callers further up
// work on copies of the maps.
Result<void> rescale_in_place(std::int64_t& v, ms::MoneyRescale f) {
  VZ_TRY_ASSIGN(n, ms::rescale_value(v, f));
  v = n;
  return {};
}

// Every money value of a device, in the order the check and the rescale visit them.
Result<void> rescale_device(ConsoleDevice& d, ms::MoneyRescale f) {
  // The session snapshot holds its own cost next to the device's cost. Both have to change scale
  // together, or a saved session would mix two scales.
  for (auto* v : {&d.amount, &d.price_per_hour, &d.rounding, &d.startup_fee, &d.cost, &d.open_orders_total,
                  &d.session_info.cost}) {
    VZ_TRY(rescale_in_place(*v, f));
  }
  for (auto& s : d.equipment) {
    VZ_TRY(rescale_in_place(s.price_minor, f));
    VZ_TRY(rescale_in_place(s.charged_minor, f));
  }
  // The snapshot's equipment list is optional and separate from d.equipment, so its prices and
  // charges need their own pass.
  if (d.session_info.equipment) {
    for (auto& s : *d.session_info.equipment) {
      VZ_TRY(rescale_in_place(s.price_minor, f));
      VZ_TRY(rescale_in_place(s.charged_minor, f));
    }
  }
  return {};
}

// The two archive types name their equipment charge differently. The pointer to member picks the
// right field, so one function serves both.
template <class Archive>
Result<void> rescale_archive(Archive& a, std::int64_t Archive::*charge, ms::MoneyRescale f) {
  VZ_TRY(rescale_in_place(a.price_per_hour, f));
  VZ_TRY(rescale_in_place(a.cost, f));
  VZ_TRY(rescale_in_place(a.*charge, f));
  return {};
}

// Working copy of everything in the registry that holds money. A rescale runs on it first and
// replaces the live maps after the whole set has been converted.
struct Maps {
  std::map<std::string, ConsoleDevice> consoles;
  std::map<ArchiveKey, PendingPrepaidArchive> prepaid;
  std::map<ArchiveKey, PendingMemberArchive> member;
};

// Stops at the first value that cannot be converted and leaves the maps half converted. Pass a
// copy, not the live registry.
Result<void> rescale_maps(Maps& m, ms::MoneyRescale f) {
  for (auto& [_, d] : m.consoles) VZ_TRY(rescale_device(d, f));
  for (auto& [_, a] : m.prepaid) VZ_TRY(rescale_archive(a, &PendingPrepaidArchive::flat_equipment_charge_minor, f));
  for (auto& [_, a] : m.member) VZ_TRY(rescale_archive(a, &PendingMemberArchive::equipment_charge_minor, f));
  return {};
}

// Whole seconds since the epoch, the unit that session starts, segments and archive keys are
// counted in.
std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Device 7 gives "console:7". Settlements carry this key as their mac, and open orders are summed
// and looked up by it, so the prefix must stay equal to the one that run_cycle passes to its order
// query.
std::string console_station_key(std::uint32_t device_id) { return "console:" + std::to_string(device_id); }

// ---- archives ---------------------------------------------------------------------------

std::optional<PendingMemberArchive> PendingMemberArchive::from_console(ConsoleDevice const& d, std::int64_t now) {
  // Gives an archive to member sessions that are not prepaid; PendingPrepaidArchive takes the
  // prepaid ones. Without a member, a session or a positive start time there is nothing to key or
  // settle, and the result is empty.
  auto const member = trimmed(d.member_id);
  if (member.empty() || d.session_info.sessions.empty() || d.is_prepaid) return std::nullopt;
  auto const started = d.session_start();
  if (started <= 0) return std::nullopt;
  PendingMemberArchive a;
  a.device_name = d.name;
  a.member_id = member;
  a.member_session_id = d.member_session_id().value_or("");
  a.segments = d.usage_segments_at(now);
  a.started_at = started;
  // If the clock was set back during the session, the end is held at the start: started 1000 and
  // now 990 give an end of 1000, not a negative span.
  a.ended_at = std::max(started, now);
  a.price_per_hour = d.price_per_hour;
  a.cost = std::max<std::int64_t>(d.cost, 0);
  // Tables keep the default equipment charge. For other consoles each item is charged by the used
  // seconds, and the sum saturates instead of overflowing.
  if (!d.is_table) {
    std::int64_t total = 0;
    for (auto const& s : d.equipment) {
      total = veradazud_types::money::saturating_add(total, console_device::equipment_state_charge(s, d.used_seconds));
    }
    a.equipment_charge_minor = total;
  }
  a.device_id = d.device_id;
  a.used_seconds = d.used_seconds;
  a.total_seconds = d.total_seconds;
  a.controller_count = d.controller_count_for_archive();
  return a;
}

sq::ConsoleSettlementInput PendingMemberArchive::settlement_input(std::optional<std::string> const& cashier_id) const {
  sq::ConsoleSettlementInput in;
  in.start_time = started_at;
  in.end_time = ended_at;
  in.device_id = device_id;
  in.member_id = member_id;
  in.is_prepaid = false;
  in.hourly_price = price_per_hour;
  in.cashier_id = cashier_id;
  in.total_time = total_seconds;
  in.used_time = used_seconds;
  in.amount = cost;
  in.controller_count = controller_count;
  in.controller_charge = equipment_charge_minor;
  in.usage_segments = segment_inputs(segments);
  in.mac = console_station_key(device_id);
  // Ties the close to the one member session the archive was taken from. An archive without a
  // session id carries an empty string here.
  in.member_close = sq::CloseLinksOfSession{member_session_id};
  // The loop submits the same archive again in each cycle until a commit succeeds, so a settlement
  // can meet a session that is already archived and must not count that as a failure.
  in.return_if_archived = true;
  return in;
}

// Mirror of the member version for prepaid sessions. It takes the flat equipment charge from the
// device rather than a sum by used seconds, and it needs no member id, so walk-in sessions qualify
// too.
std::optional<PendingPrepaidArchive> PendingPrepaidArchive::from_console(ConsoleDevice const& d, std::int64_t now) {
  if (d.session_info.sessions.empty() || !d.is_prepaid) return std::nullopt;
  auto const started = d.session_start();
  if (started <= 0) return std::nullopt;
  PendingPrepaidArchive a;
  a.segments = d.usage_segments_at(now);
  a.started_at = started;
  a.ended_at = std::max(started, now);
  a.price_per_hour = d.price_per_hour;
  a.cost = std::max<std::int64_t>(d.cost, 0);
  a.flat_equipment_charge_minor = d.flat_equipment_charge_minor();
  a.device_id = d.device_id;
  a.total_seconds = d.total_seconds;
  a.used_seconds = d.used_seconds;
  a.controller_count = d.controller_count_for_archive();
  return a;
}

sq::ConsoleSettlementInput PendingPrepaidArchive::settlement_input() const {
  sq::ConsoleSettlementInput in;
  in.start_time = started_at;
  in.end_time = ended_at;
  in.device_id = device_id;
  in.is_prepaid = true;
  in.hourly_price = price_per_hour;
  in.total_time = total_seconds;
  in.used_time = used_seconds;
  in.amount = cost;
  in.controller_count = controller_count;
  in.controller_charge = flat_equipment_charge_minor;
  in.usage_segments = segment_inputs(segments);
  in.mac = console_station_key(device_id);
  in.return_if_archived = true;
  return in;
}

// ---- the registry ----------------------------------------------------------------------

ConsoleContainer::Shared ConsoleContainer::new_shared() { return std::make_shared<sync::AsyncMutex<ConsoleContainer>>(); }

void ConsoleContainer::set_clock(Clock clock) { clock_ = std::move(clock); }
// An injected clock replaces the system time for the registry's operations; an empty one falls
// back to the system.
std::int64_t ConsoleContainer::now() const { return clock_ ? clock_() : system_now(); }

// The pointer leads into the map and stays valid until that entry is erased, as reloads and
// renames can do. Use it under the same hold of the container.
ConsoleDevice* ConsoleContainer::find(std::string_view name) {
  auto it = consoles.find(std::string(name));
  return it == consoles.end() ? nullptr : &it->second;
}

// The map is keyed by name, so a search by id walks all entries until one matches.
ConsoleDevice* ConsoleContainer::find_by_id(std::uint32_t device_id) {
  for (auto& [_, d] : consoles) {
    if (d.device_id == device_id) return &d;
  }
  return nullptr;
}

// The key is the pair of device id and session start. Both maps are cleared because the caller
// need not know which kind of archive waits; erasing a missing key does nothing.
void ConsoleContainer::drop_archives(ArchiveKey key) {
  pending_prepaid_archives.erase(key);
  pending_member_archives.erase(key);
}

std::optional<ConsoleDevice> ConsoleContainer::get_console(std::string_view name) const {
  auto it = consoles.find(std::string(name));
  if (it == consoles.end()) return std::nullopt;
  return it->second;
}

std::optional<ConsoleDevice> ConsoleContainer::get_console_by_id(std::uint32_t device_id) const {
  for (auto const& [_, d] : consoles) {
    if (d.device_id == device_id) return d;
  }
  return std::nullopt;
}

std::int64_t ConsoleContainer::get_end_time(std::string_view) const { return 0; }

std::pair<std::size_t, std::size_t> ConsoleContainer::all_consoles_count() const {
  std::size_t active = 0, idle = 0;
  for (auto const& [_, d] : consoles) {
    // Consoles in maintenance fall into neither count, so the two numbers can add up to less than
    // the registry. Paused and Unpaid ones count as active.
    if (d.status == ConsoleStatus::Idle) ++idle;
    else if (d.status != ConsoleStatus::Maintenance) ++active;
  }
  return {active, idle};
}

void ConsoleContainer::clear_floor(std::int32_t floor_id) {
  bool changed = false;
  for (auto& [_, d] : consoles) {
    if (d.floor_id == floor_id) {
      d.floor_id.reset();
      changed = true;
    }
  }
  // One push of the whole registry covers all the consoles that were changed, and none goes out
  // when no console was on the floor.
  if (changed) update_ui_all();
}

bool ConsoleContainer::start_session(std::string_view name, std::uint32_t limit_seconds, bool prepaid,
                                     std::int64_t prepaid_amount, std::optional<std::string> member_id,
                                     std::optional<std::string> member_user,
                                     std::vector<console_device::EquipmentCount> const& counts) {
  auto* d = find(name);
  if (!d) return false;
  // An Unpaid prepaid or member session still waits for the loop to archive it. A new start would
  // overwrite the data that archive is built from. Other Unpaid sessions are left to start() to
  // judge.
  if (d->status == ConsoleStatus::Unpaid && (d->is_prepaid || d->has_member())) return false;
  if (!d->start(limit_seconds, prepaid, prepaid_amount, std::move(member_id), std::move(member_user), counts, now())) {
    return false;
  }
  update_ui(*d);
  if (!d->is_table && app_state) console_power::on_session_start(*app_state, d->device_id);
  return true;
}

bool ConsoleContainer::stop_session(std::string_view name) {
  auto* d = find(name);
  if (!d) return false;
  // Taken before stop(), so the key names the session being stopped whatever stop() does to the
  // start time.
  ArchiveKey const key{d->device_id, d->session_start()};
  d->is_timelimited = false;
  if (!d->stop(now())) return false;
  // Once the waiting archives are gone, the next settlement phase has nothing left to book for a
  // session that was stopped by hand.
  drop_archives(key);
  update_ui(*d);
  if (!d->is_table && app_state) console_power::on_session_end(*app_state, d->device_id);
  return true;
}

bool ConsoleContainer::pause_session(std::string_view name) {
  auto* d = find(name);
  if (!d) return false;
  bool paused = false;
  if (d->status != ConsoleStatus::Idle && d->status != ConsoleStatus::Paused) {
    d->status = ConsoleStatus::Paused;
    d->update_session(now());
    paused = true;
  }
  // Goes out even when the pause was refused; the return value alone tells the caller what
  // happened.
  update_ui(*d);
  return paused;
}

bool ConsoleContainer::resume_session(std::string_view name) {
  auto* d = find(name);
  if (!d || !d->resume(now())) return false;
  update_ui(*d);
  return true;
}

Result<void> ConsoleContainer::add_time(std::string_view name, std::uint32_t minutes) {
  auto* d = find(name);
  if (!d) return {in_error, std::string(CONSOLE_STATE_ERROR)};
  if (!running(*d)) return {in_error, std::string(SESSION_NOT_ACTIVE)};
  // The remaining time of a member console comes from the balance, which bill_member writes in
  // each cycle, so minutes added by hand would be overwritten.
  if (d->has_member()) return {in_error, std::string(MEMBER_ADD_TIME_NOT_ALLOWED)};
  constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
  auto const old_total = d->total_seconds;
  auto const old_limited = d->is_timelimited;
  auto const old_remaining = d->remaining_seconds;
  // Both steps are computed in 64 bits and capped at the 32-bit maximum, so huge input cannot wrap
  // to a short time. With 3600 seconds in total, 4000 used and 30 minutes added, the total becomes
  // 5400 and 1400 seconds remain.
  auto const added = std::min<std::uint64_t>(static_cast<std::uint64_t>(minutes) * 60, U32_MAX);
  d->total_seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(old_total + added, U32_MAX));
  d->is_timelimited = true;
  d->remaining_seconds = d->total_seconds > d->used_seconds ? d->total_seconds - d->used_seconds : 0;
  auto saved = d->save_session();
  if (!saved) {
    // Minutes that are not in the snapshot are not given: the caller books
    // no payment for them, and a restart would drop them anyway.
    d->total_seconds = old_total;
    d->is_timelimited = old_limited;
    d->remaining_seconds = old_remaining;
    (void)d->save_session();
    return {in_error, std::move(saved).error()};
  }
  update_ui(*d);
  return {};
}

Result<void> ConsoleContainer::set_equipment_count(std::string_view name, std::string_view item_key,
                                                   std::uint32_t count) {
  auto* d = find(name);
  if (!d) return {in_error, std::string(CONSOLE_STATE_ERROR)};
  VZ_TRY(d->set_equipment_count(item_key, count, now()));
  update_ui(*d);
  return {};
}

Result<std::int64_t> ConsoleContainer::set_session_start_time(std::string_view name, std::int64_t new_start) {
  auto* d = find(name);
  if (!d) return {in_error, std::string(CONSOLE_STATE_ERROR)};
  VZ_TRY_ASSIGN(previous, d->set_session_start_time(new_start, now()));
  // Archives are filed under the old start time. Left in place, one would settle the session with
  // the start that was just corrected.
  drop_archives({d->device_id, previous});
  update_ui(*d);
  return previous;
}

void ConsoleContainer::queue_exhausted_member_session(ExhaustedMemberConsole const& e) {
  auto* d = find(e.key);
  // The entry describes the console as it was billed. If the member or the member session has
  // changed since, freezing would end somebody else's session, so the entry is dropped.
  if (!d || trimmed(d->member_id) != e.member_id || d->member_session_id() != e.member_session_id) return;
  auto const t = now();
  // Freezing comes before the copy, so the archive holds the frozen figures. A refused freeze
  // queues nothing.
  if (!d->freeze_member_for_archive(t)) return;
  auto archive = PendingMemberArchive::from_console(*d, t);
  if (!archive) return;
  // An archive already waiting under this key is kept. The key is built before the call moves the
  // archive, so reading started_at in the same expression is fine.
  pending_member_archives.try_emplace(ArchiveKey{d->device_id, archive->started_at}, std::move(*archive));
  update_ui(*d);
}

std::vector<ConsoleRuntimeSnapshot> ConsoleContainer::telemetry_snapshots_at(std::int64_t at) const {
  std::vector<ConsoleRuntimeSnapshot> out;
  for (auto const& [_, d] : consoles) {
    if (d.is_table || d.session_info.sessions.empty()) continue;
    // Unpaid sessions are reported as well, since their usage is not settled yet. Tables and
    // consoles without a session were skipped above.
    if (!running(d) && d.status != ConsoleStatus::Unpaid) continue;
    auto const start = d.session_start();
    // A session that begins after the requested moment has no usage to report for it.
    if (start <= 0 || start > at) continue;
    out.push_back({d.usage_segments_at(at), start, d.device_id});
  }
  // The map runs in name order; sorting by device id and then by start makes the result
  // independent of names.
  std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) {
    return a.device_id != b.device_id ? a.device_id < b.device_id : a.session_start < b.session_start;
  });
  return out;
}

// Dry run: the same conversion on a copy that is thrown away, so a caller learns of a value that
// does not fit before anything changes.
Result<void> ConsoleContainer::validate_money_rescale(ms::MoneyRescale f) const {
  Maps copy{consoles, pending_prepaid_archives, pending_member_archives};
  return rescale_maps(copy, f);
}

Result<void> ConsoleContainer::rescale_money_state(ms::MoneyRescale f, std::uint8_t new_scale) {
  Maps copy{consoles, pending_prepaid_archives, pending_member_archives};
  // An error returns here with the live maps untouched, so memory never holds two scales at once.
  VZ_TRY(rescale_maps(copy, f));
  for (auto& [_, d] : copy.consoles) d.fraction_digits = new_scale;
  consoles = std::move(copy.consoles);
  pending_prepaid_archives = std::move(copy.prepaid);
  pending_member_archives = std::move(copy.member);
  bool failed = false;
  for (auto& [_, d] : consoles) {
    if (d.session_info.sessions.empty() || d.status == ConsoleStatus::Idle) continue;
    // One failed write does not stop the others. The error returned at the end concerns the
    // snapshots on disk; the registry in memory has already moved to the new scale, so a caller
    // must not read it as "nothing changed".
    if (auto r = d.save_session(); !r) {
      failed = true;
      vzlog::error(LOG, "money-scale transition could not persist active console snapshot",
                   {{"device_id", d.device_id}, {"error", r.error()}});
    }
  }
  if (failed) return {in_error, std::string(SNAPSHOT_WRITE_FAILED)};
  return {};
}

void ConsoleContainer::update_ui(ConsoleDevice const& d) const {
  if (!app_state) return;
  // A failed delivery is logged and nothing more, because the change to the registry has already
  // been made and stands.
  if (auto r = app_state->ui.emit_json("console_updated", device_json(d)); !r) {
    vzlog::warn(LOG, "console_updated not delivered", {{"error", r.error().reason}});
  }
}

void ConsoleContainer::update_ui_all() const {
  if (!app_state) return;
  // Starts as an object so that an empty registry is sent as {} and not as null.
  nlohmann::json all = nlohmann::json::object();
  for (auto const& [name, d] : consoles) all[name] = device_json(d);
  if (auto r = app_state->ui.emit_json("consoles_updated", all); !r) {
    vzlog::warn(LOG, "consoles_updated not delivered", {{"error", r.error().reason}});
  }
}

}  // namespace veradazud_server::models::console_container
