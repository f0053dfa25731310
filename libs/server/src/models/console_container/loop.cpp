// The console loop: the reload of the registry from the database, one cycle
// a second (prices, timers, member billing, open-order badges) and the
// settlement of the sessions that ended on their own. Also the table label.

#include <chrono>
#include <limits>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_container {

namespace asio = boost::asio;
namespace sq = veradazud_db::settlement::queries;
namespace ms = veradazud_db::members::membership_service;
namespace mq = veradazud_db::members::queries;
namespace spx = veradazud_server::models::session_pricing;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::general::ConsoleStatus;
using veradazud_types::types::general::ConsolePricingType;
using veradazud_types::types::general::MemberPricingMode;
using veradazud_types::types::general::MembershipDeviceScope;
using veradazud_types::types::settings::PricingSettings;
using veradazud_types::types::settings::Settings;

namespace {

constexpr std::string_view LOG = "veradazud_server::console";
constexpr std::int64_t FAILURE_LOG_INTERVAL = 60;

std::string trimmed(std::optional<std::string> const& s) {
  return s ? std::string(veradazud_types::text::trim(*s)) : std::string{};
}

// The payload is the encoded device itself, whatever the event is called. A failed delivery is
// logged and does not reach the caller.
void emit_device(state::AppState const& app, std::string_view event, ConsoleDevice const& d) {
  nlohmann::json payload;
  veradazud_types::json_codec::encode(payload, d);
  if (auto r = app.ui.emit_json(event, payload); !r) {
    vzlog::warn(LOG, "console event not delivered", {{"event", event}, {"error", r.error().reason}});
  }
}

std::int64_t at_least_zero(std::int64_t v) { return v < 0 ? 0 : v; }

// The view points into the device's own string, so it must not outlive a change of
// pricing_group_id.
std::optional<std::string_view> group_of(ConsoleDevice const& d) {
  if (d.pricing_group_id) return std::string_view(*d.pricing_group_id);
  return std::nullopt;
}

// Prices, fee, rounding and equipment of a console that is not a table.
void refresh_prices(ConsoleDevice& d, spx::PricingSettingsView const& view) {
  auto const group = group_of(d);
  // Default prices are looked up again in each cycle, so changed settings reach consoles that are
  // already running. A custom price stays as it was loaded or updated, apart from the clamp below.
  if (d.pricing_type == ConsolePricingType::Default) d.price_per_hour = spx::current_console_price(view, group);
  d.price_per_hour = at_least_zero(d.price_per_hour);
  auto const* g = spx::find_pricing_group(view, group);
  // A group's own value wins whenever it is set, and a set 0 counts: a group fee of 0 beats a
  // general fee of 500. Without a group, or without a value in it, the general setting applies.
  // Rounding follows the same rule.
  d.startup_fee = at_least_zero(g && g->console_startup_fee ? *g->console_startup_fee : view.pricing.console_startup_fee);
  d.rounding = at_least_zero(g && g->rounding ? *g->rounding : view.pricing.rounding);
  // With no items configured, an empty rule set is synced rather than the call being skipped, so
  // the device still learns that no rules are left.
  if (view.pricing.equipment_items.empty()) {
    d.sync_equipment_rules({});
  } else {
    auto const pairs = spx::console_equipment_rules(view.pricing.equipment_items, d.console_type.value_or(""));
    d.sync_equipment_rules(spx::resolve_equipment_rules(pairs));
  }
}

// Member usage billing of one running member console, under one hold of
// the connection. Adds the console to `exhausted` when the balance is used up.
void bill_member(ConsoleDevice& d, veradazud_db::DbConn& db, spx::PricingSettingsView const& view, bool postpaid,
                 std::vector<ExhaustedMemberConsole>& exhausted) {
  // Billing is booked against the member session, so a console without such an id is passed over
  // in this cycle.
  auto const session_id = d.member_session_id();
  if (!session_id) return;
  auto const member = trimmed(d.member_id);
  auto conn = db.get_conn();
  auto& c = *conn;
  bool debt_allowed = false;
  // With postpaid switched off, debt is refused without a query. With it on, a failed read counts
  // as allowed, so a database error does not take away a member's credit in the middle of a
  // session.
  if (postpaid) {
    auto allows = mq::member_allows_debt(c, member);
    debt_allowed = allows ? *allows : true;
  }
  auto rule = mq::member_pricing_rule(c, member);
  // A rule that cannot be read counts as not free, and the session is billed as usual.
  bool const free = rule && rule->mode == MemberPricingMode::Free;
  (void)ms::link_member_session(c, member, *session_id, std::string_view(d.name), d.session_start(),
                                MembershipDeviceScope::Console);
  // The link above is made before this exit, so sessions of free members are tied to their console
  // as well. The result of the link is ignored, and the next cycle tries it again.
  if (free) {
    d.cost = 0;
    return;
  }
  auto const minimum = spx::member_session_minimum(view, group_of(d), true);
  ms::MemberUsageSyncArgs a;
  a.session_id = *session_id;
  // The full used time is passed, not the one second since the last cycle, so a cycle whose sync
  // failed leaves no gap that a later call would miss.
  a.elapsed_seconds = d.used_seconds;
  a.hourly_rate_minor = d.price_per_hour;
  // The setting is a whole percentage and the ledger takes a fraction: 10 becomes 0.1. Zero and
  // negative settings mean no tax.
  a.vat_rate = view.pricing.vat > 0 ? static_cast<double>(view.pricing.vat) / 100.0 : 0.0;
  a.device_scope = MembershipDeviceScope::Console;
  a.apply_member_discount = true;
  a.debt_allowed = debt_allowed;
  a.note = "console=" + d.name;
  a.minimum_charge_minor = minimum.first;
  a.minimum_window_seconds = minimum.second;
  auto synced = ms::sync_member_session_usage(c, a);
  // On failure the device keeps the cost and remaining time of the last good sync, and the next
  // cycle tries again with the longer used time.
  if (!synced) {
    std::cerr << "❌ console member usage sync failed console=" << d.name << " member=" << member
              << " err=" << synced.error() << "\n";
    return;
  }
  // The sync can succeed without giving a result. The device's figures then stay as they are.
  if (!*synced) return;
  auto const& r = **synced;
  d.remaining_seconds = r.remaining_seconds(d.used_seconds);
  // For a member, cost holds the debt the ledger reports and not the value of all the time used.
  // PendingMemberArchive later takes this figure as the settlement amount.
  d.cost = at_least_zero(r.debt_minor);
  // Noted here and acted on later: console_timer freezes and archives these consoles after its
  // pass over the registry has ended.
  if (r.balance_exhausted) exhausted.push_back({d.name, member, *session_id});
}

// The texts are taken by value because a coroutine can outlive its caller's temporaries while it
// is suspended. The database is a reference and has to stay alive until the coroutine is done.
asio::awaitable<void> record_and_push_line(veradazud_db::DbConn& db, std::string action, std::string pc,
                                           std::optional<std::string> message, std::optional<std::string> member,
                                           std::optional<std::string> cashier) {
  std::optional<live_log::LiveLogEntry> entry;
  {
    // The block gives the connection back before the push is awaited, so a slow push does not keep
    // the database from others.
    auto conn = db.get_conn();
    entry = live_log::record(*conn, live_log::LogLevel::Info, "console", std::move(action), std::move(pc),
                             std::nullopt, std::move(message), std::move(member), std::move(cashier));
  }
  if (entry) {
    auto push = live_log::push_live(std::move(*entry));
    co_await std::move(push);
  }
}

// The settlement phase; `guard` is the cycle's hold of the container.
asio::awaitable<void> settle_pending(ConsoleContainer::Shared shared,
                                     sync::LockGuard<ConsoleContainer, true> guard) {
  // Copied out of the container because the guard is given up a few lines below, and app is needed
  // until the end.
  auto app = guard->app_state;
  auto const now = guard->now();
  std::vector<PendingPrepaidArchive> prepaid;
  std::vector<PendingMemberArchive> members;
  // The archives are copied so that the container can be unlocked before the first commit. Slow
  // database work then does not block session operations, at the price of checking each console
  // again afterwards.
  for (auto const& [_, a] : guard->pending_prepaid_archives) prepaid.push_back(a);
  for (auto const& [_, a] : guard->pending_member_archives) members.push_back(a);
  { auto release = std::move(guard); }
  if (!app || !app->db) co_return;

  std::optional<std::string> cashier;
  // Only member settlements carry a cashier, so the server is not locked for prepaid ones. The
  // container is already released here, so the two locks are not held together.
  if (!members.empty() && app->server) {
    auto lock = app->server->lock();
    auto server = co_await std::move(lock);
    if (auto c = server->get_cashier()) cashier = c->id;
  }
  auto const stores = sq::production_settlement_stores();
  // Limits the warning to one a minute for each archive: last logged at 100, a failure at 159
  // stays quiet (59 is not above 59) and one at 160 is logged.
  auto should_log = [now](std::optional<std::int64_t> last) { return !last || now - *last > FAILURE_LOG_INTERVAL - 1; };

  std::vector<ArchiveKey> settled_prepaid, failed_prepaid;
  std::vector<PendingMemberArchive> settled_members;
  std::vector<ArchiveKey> failed_members;
  for (auto const& a : prepaid) {
    // The lambda returns its connection after each commit, so other users of the database get a
    // turn between two archives.
    Result<std::int64_t> r = [&]() -> Result<std::int64_t> {
      auto conn = app->db->get_conn();
      return sq::commit_console_session_settlement(*conn, a.settlement_input(), stores);
    }();
    if (r) {
      settled_prepaid.push_back({a.device_id, a.started_at});
    } else if (should_log(a.last_failure_logged_at)) {
      vzlog::warn(LOG, "console prepaid expiry archive failed; retrying",
                  {{"error", r.error()}, {"device_id", a.device_id}, {"start_time", a.started_at}});
      failed_prepaid.push_back({a.device_id, a.started_at});
    }
  }
  for (auto const& a : members) {
    Result<std::int64_t> r = [&]() -> Result<std::int64_t> {
      auto conn = app->db->get_conn();
      return sq::commit_console_session_settlement(*conn, a.settlement_input(cashier), stores);
    }();
    if (r) {
      // The whole archive is kept, not just its key, because the later steps need the member, the
      // device name and the used time.
      settled_members.push_back(a);
    } else if (should_log(a.last_failure_logged_at)) {
      vzlog::warn(LOG, "console member exhaustion archive failed; retrying",
                  {{"error", r.error()},
                   {"device_id", a.device_id},
                   {"start_time", a.started_at},
                   {"member_id", a.member_id}});
      failed_members.push_back({a.device_id, a.started_at});
    }
  }
  // Nothing to write back, as when no archive waits or each failure fell in its quiet minute, so
  // the container is not locked a second time.
  if (settled_prepaid.empty() && failed_prepaid.empty() && settled_members.empty() && failed_members.empty()) {
    co_return;
  }

  // Copies of the devices as they are after the reset. File cleanup, events and log lines work on
  // them once the lock is gone.
  std::vector<ConsoleDevice> reset_prepaid;
  std::vector<std::pair<PendingMemberArchive, ConsoleDevice>> reset_members;
  {
    auto lock = shared->lock();
    auto g = co_await std::move(lock);
    for (auto const& k : failed_prepaid) {
      // Searched for instead of indexed: a stop or a corrected start time may have dropped the
      // archive while the container was unlocked, and indexing would create an empty one.
      if (auto it = g->pending_prepaid_archives.find(k); it != g->pending_prepaid_archives.end()) {
        it->second.last_failure_logged_at = now;
      }
    }
    for (auto const& k : failed_members) {
      if (auto it = g->pending_member_archives.find(k); it != g->pending_member_archives.end()) {
        it->second.last_failure_logged_at = now;
      }
    }
    auto find_by_id = [&](std::uint32_t id) -> ConsoleDevice* {
      for (auto& [_, d] : g->consoles) {
        if (d.device_id == id) return &d;
      }
      return nullptr;
    };
    for (auto const& k : settled_prepaid) {
      g->pending_prepaid_archives.erase(k);
      auto* d = find_by_id(k.first);
      // The console may have moved on during the commits. It is cleared only if it still shows the
      // settled session, that is prepaid, Unpaid and with the same start; a newer session has
      // another start and is left alone.
      if (d && d->is_prepaid && d->status == ConsoleStatus::Unpaid && d->session_start() == k.second) {
        d->reset_usage_state();
        reset_prepaid.push_back(*d);
      }
    }
    for (auto const& a : settled_members) {
      g->pending_member_archives.erase({a.device_id, a.started_at});
      auto* d = find_by_id(a.device_id);
      // Same check as for prepaid, with the member added, so a console whose member was changed
      // meanwhile is not cleared.
      if (d && !d->is_prepaid && d->status == ConsoleStatus::Unpaid && d->session_start() == a.started_at &&
          trimmed(d->member_id) == a.member_id) {
        d->reset_usage_state();
        reset_members.emplace_back(a, *d);
      }
    }
  }
  for (auto const& d : reset_prepaid) {
    // A snapshot that cannot be deleted costs a warning and no more. If it is restored later as
    // Unpaid, the loop queues it again and the settlement finds the archive that exists.
    if (auto r = d.delete_session(); !r) {
      vzlog::warn(LOG, "console prepaid expiry snapshot cleanup failed",
                  {{"error", r.error()}, {"device_id", d.device_id}});
    }
    emit_device(*app, "console_updated", d);
  }
  for (auto const& [a, d] : reset_members) {
    if (auto r = d.delete_session(); !r) {
      vzlog::warn(LOG, "console member exhaustion snapshot cleanup failed",
                  {{"error", r.error()}, {"device_id", d.device_id}});
    }
    emit_device(*app, "console_updated", d);
    // Minutes are rounded down: 3725 used seconds are written as 62. The line comes from the
    // archive, because the device's own usage has been reset by now.
    auto line = record_and_push_line(*app->db, "consoleMemberExhausted", a.device_name,
                                     "console_member_exhausted minutes=" + std::to_string(a.used_seconds / 60),
                                     a.member_id, cashier);
    co_await std::move(line);
    emit_device(*app, "console_member_exhausted", d);
  }
}

// Holds the container weakly, so the loop does not keep it alive. When the last owner lets go, the
// next wake-up finds nothing to lock and the coroutine ends.
asio::awaitable<void> loop_task(std::weak_ptr<sync::AsyncMutex<ConsoleContainer>> weak,
                                std::shared_ptr<WorkerClock> ticks) {
  {
    // The block limits the strong reference and the lock to the first reload; both are gone before
    // the first wait.
    auto shared = weak.lock();
    if (!shared) co_return;
    auto lock = shared->lock();
    auto g = co_await std::move(lock);
    auto reload = g->reaload_consoles_if_needed();
    co_await std::move(reload);
  }
  std::optional<asio::steady_timer> timer;
  auto next = std::chrono::steady_clock::now();
  // The timer is needed only when no clock was passed in. A given clock alone decides when a cycle
  // runs.
  if (!ticks) timer.emplace(co_await asio::this_coro::executor);
  for (;;) {
    if (ticks) {
      auto sleep = ticks->sleep(std::chrono::seconds(1));
      co_await std::move(sleep);
    } else {
      // Missed ticks are made up at once: the deadline moves by one second
      // per cycle, never to "now".
      next += std::chrono::seconds(1);
      // With deadlines at seconds 2, 3 and 4, a cycle that runs from 1 to 3.5 finds the first two
      // already past. Those waits end at once, and the loop is back in step at 4.
      timer->expires_at(next);
      // An error from the wait lands in ec instead of being thrown, so it does not end the loop.
      boost::system::error_code ec;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Taken anew in each round and released at its end, so no ownership is held while the loop
    // sleeps.
    auto shared = weak.lock();
    if (!shared) co_return;
    auto cycle = ConsoleContainer::run_cycle(shared);
    co_await std::move(cycle);
  }
}

}  // namespace

// The loop receives a weak reference and runs detached: there is no handle to stop it by, and it
// ends when the container is released. An empty pointer starts nothing.
void ConsoleContainer::start(Shared const& shared, asio::any_io_executor ex, std::shared_ptr<WorkerClock> ticks) {
  if (!shared) return;
  asio::co_spawn(ex, loop_task(shared, std::move(ticks)), asio::detached);
}

asio::awaitable<void> ConsoleContainer::run_cycle(Shared shared) {
  // Held until the end of the cycle, settlement included. Otherwise the money scale could change
  // between copying an archive and committing it, and an amount would be booked in the wrong
  // scale.
  auto read = money::money_scale_transition_lock().read();
  auto const scale_hold = co_await std::move(read);
  std::optional<state::AppState> app;
  {
    // A short hold just to copy app_state, so the container is free while the order totals are
    // read from the database.
    auto lock = shared->lock();
    auto g = co_await std::move(lock);
    app = g->app_state;
  }
  // Stays empty when the totals could not be read. That differs from an empty map, which would set
  // the badges to 0.
  std::optional<OpenOrderTotals> totals;
  if (app && app->db) {
    auto conn = app->db->get_conn();
    auto r = veradazud_db::orders::queries::sum_open_orders_totals_by_mac_prefix(*conn, "console:");
    if (r) {
      totals = std::move(*r);
    } else {
      vzlog::debug(LOG, "console open-order badges unread", {{"error", r.error()}});
    }
  }
  // This hold covers the tick and then passes into settle_pending, so the archives queued by the
  // tick are copied before anyone else can change the container.
  auto lock = shared->lock();
  auto g = co_await std::move(lock);
  auto tick = g->console_timer(std::move(totals));
  co_await std::move(tick);
  auto settle = settle_pending(shared, std::move(g));
  co_await std::move(settle);
}

asio::awaitable<void> ConsoleContainer::console_timer(std::optional<OpenOrderTotals> totals) {
  // One snapshot of the settings and one time value serve the whole pass, so all consoles are
  // priced by the same rules at the same moment.
  Settings const settings = veradazud_types::types::settings::global_settings()->snapshot();
  bool const postpaid = settings.sessions.enable_member_postpaid;
  auto const view = spx::pricing_settings_of(settings);
  auto const app = app_state;
  auto const t = now();
  std::vector<PendingPrepaidArchive> prepaid;
  std::vector<PendingMemberArchive> members;
  std::vector<ExhaustedMemberConsole> exhausted;

  for (auto& [name, d] : consoles) {
    // Tables have no hourly price. The three values are cleared before the timer step, and
    // billing, archiving and time-up handling are skipped.
    if (d.is_table) {
      d.price_per_hour = 0;
      d.rounding = 0;
      d.startup_fee = 0;
      d.update_timer_internal(true, t);
      continue;
    }
    // Such a session is over and waits for its settlement, so its prices and timer are left alone
    // and its figures cannot drift. Building the archive in each cycle also covers a console
    // restored as Unpaid after a restart, when the waiting maps are still empty.
    if (!d.is_prepaid && d.status == ConsoleStatus::Unpaid && d.has_member()) {
      if (auto a = PendingMemberArchive::from_console(d, t)) members.push_back(std::move(*a));
      continue;
    }
    // Comes before the timer step, so that step works with the prices of this cycle.
    refresh_prices(d, view);
    bool const time_up = d.update_timer_internal(false, t);
    // Tested after the timer step, because that step may be the one that ended the prepaid
    // session. The archive is then queued in the same cycle.
    if (d.is_prepaid && d.status == ConsoleStatus::Unpaid) {
      if (auto a = PendingPrepaidArchive::from_console(d, t)) prepaid.push_back(std::move(*a));
    }
    if (time_up && app) {
      emit_device(*app, "console_time_up", d);
      console_power::on_time_up(*app, d.device_id);
      if (app->db) {
        auto member = trimmed(d.member_id);
        std::optional<std::string> member_opt;
        // A blank member id is logged as no member at all.
        if (!member.empty()) member_opt = member;
        auto line = record_and_push_line(*app->db, "consoleTimeUp", d.name, std::nullopt, member_opt, std::nullopt);
        co_await std::move(line);
      }
    }
    // Reads the status after the timer step: a console whose time ran out in this cycle is no
    // longer billed.
    bool const running = d.status == ConsoleStatus::Online || d.status == ConsoleStatus::Paused;
    if (d.has_member() && running && app && app->db) bill_member(d, *app->db, view, postpaid, exhausted);
  }
  for (auto& a : prepaid) {
    ArchiveKey const key{a.device_id, a.started_at};
    // An archive that already waits is kept with its last_failure_logged_at. Replacing it each
    // second would lose that mark and log the same failure in each cycle.
    pending_prepaid_archives.try_emplace(key, std::move(a));
  }
  for (auto& a : members) {
    ArchiveKey const key{a.device_id, a.started_at};
    pending_member_archives.try_emplace(key, std::move(a));
  }
  // Runs after the pass, when billing has written the final cost and remaining time that the
  // archive copies.
  for (auto const& e : exhausted) queue_exhausted_member_session(e);
  if (totals) {
    for (auto& [_, d] : consoles) {
      auto it = totals->find(console_station_key(d.device_id));
      // A console missing from the totals has no open orders and shows 0. If the totals were not
      // read, this block is skipped and the last known badges stay.
      d.open_orders_total = it == totals->end() ? 0 : it->second;
    }
  }
  // One push of the whole registry closes the cycle, so prices, timers, billing and badges arrive
  // together.
  update_ui_all();
}

// ---- reload -------------------------------------------------------------------------

asio::awaitable<void> ConsoleContainer::reaload_consoles_if_needed() {
  // Kept as a changeable copy because a pending pricing marker can replace its pricing part below.
  // The global settings are not touched.
  Settings settings = veradazud_types::types::settings::global_settings()->snapshot();
  if (!app_state || !app_state->db) co_return;
  auto const app = *app_state;
  using Rows = std::map<std::string, veradazud_types::types::general::ConsoleDeviceInfo>;
  Result<Rows> rows{Rows{}};
  Result<std::optional<std::int64_t>, veradazud_db::DbError> digits{std::optional<std::int64_t>{}};
  Result<std::optional<std::int64_t>, veradazud_db::DbError> pending_from{std::optional<std::int64_t>{}};
  Result<std::optional<std::string>, veradazud_db::DbError> pending_pricing{std::optional<std::string>{}};
  {
    // All four reads share one hold of the connection. Their results are judged after it has been
    // returned.
    auto conn = app.db->get_conn();
    rows = veradazud_db::consoles::queries::get_consoles(*conn);
    digits = veradazud_db::app_settings::get_i64_strict(*conn, "pricing.fraction_digits");
    pending_from = veradazud_db::app_settings::get_i64_strict(*conn, "pricing.fraction_digits.pending_from_digits.v1");
    pending_pricing = veradazud_db::app_settings::get(*conn, "pricing.fraction_digits.pending_pricing_json.v1");
  }
  if (!digits) {
    vzlog::error(LOG, "console startup could not read money scale", {{"error", digits.error().message}});
    co_return;
  }
  // The scale stored in the database decides. The one from the settings serves only when none is
  // stored.
  std::uint8_t d_scale = settings.pricing.fraction_digits;
  if (*digits) {
    // Checked before the cast to eight bits, which would turn 258 into a plausible 2.
    if (**digits < 0 || **digits > 8) {
      vzlog::error(LOG, "console startup refused invalid authoritative money scale");
      co_return;
    }
    d_scale = static_cast<std::uint8_t>(**digits);
  }
  if (!pending_from) {
    vzlog::error(LOG, "console startup could not read pending money scale", {{"error", pending_from.error().message}});
    co_return;
  }
  std::optional<std::uint8_t> p_scale;
  if (*pending_from) {
    if (**pending_from < 0 || **pending_from > 8) {
      vzlog::error(LOG, "console startup refused invalid pending source money scale");
      co_return;
    }
    p_scale = static_cast<std::uint8_t>(**pending_from);
  }
  if (!pending_pricing) {
    vzlog::error(LOG, "console startup could not read pricing marker", {{"error", pending_pricing.error().message}});
    co_return;
  }
  if (!*pending_pricing) {
    // The source scale and the pending pricing belong together. One without the other means the
    // scale of the stored amounts cannot be told, so the reload stops before it touches a snapshot
    // or the registry.
    if (p_scale) {
      vzlog::error(LOG, "console startup refused orphaned money-scale marker");
      co_return;
    }
  } else {
    auto parsed = veradazud_types::json_text::from_text<PricingSettings>(**pending_pricing);
    if (!parsed) {
      vzlog::error(LOG, "console startup refused invalid pending pricing marker", {{"error", parsed.error()}});
      co_return;
    }
    // The pending pricing must already be in the stored scale. With a source of 2 and a stored
    // scale of 0, pricing with 0 digits is accepted and pricing with 2 is refused.
    if (!p_scale || parsed->fraction_digits != d_scale) {
      vzlog::error(LOG, "console startup refused incomplete money-scale marker");
      co_return;
    }
    settings.pricing = std::move(*parsed);
  }
  auto dir = snapshot_dir;
  // A directory set on the container wins; otherwise the application's consoles directory is used.
  if (dir.empty()) {
    if (auto p = app_paths::paths()) dir = p->consoles_dir;
  }
  // Must run before the first load_session: snapshot files may still hold amounts in the source
  // scale. One that cannot be brought into line stops the reload before any console is added.
  if (auto n = console_device::normalize_console_session_snapshots_in_directory(dir, d_scale, p_scale.has_value(),
                                                                                p_scale.value_or(0));
      !n) {
    vzlog::error(LOG, "console startup refused an invalid money-scale restart snapshot", {{"error", n.error()}});
    co_return;
  }
  // A failed read of the rows leaves the registry as it is. Going on with no rows would remove all
  // consoles in the last step.
  if (!rows) co_return;
  auto const view = spx::pricing_settings_of(settings);
  bool added = false;
  for (auto const& [name, row] : *rows) {
    // Consoles already in the registry are skipped, so a reload does not disturb running sessions.
    // Edited rows reach them through update_console and set_table_label instead.
    if (consoles.contains(name)) continue;
    auto d = ConsoleDevice::make_new();
    d.snapshot_dir = dir;
    d.device_id = row.id;
    d.session_info.device_id = row.id;
    d.name = row.name;
    d.console_type = row.console_type;
    d.mac_address = row.mac_address;
    d.floor_id = row.floor_id;
    d.pricing_group_id = row.pricing_group_id;
    d.is_table = row.is_table;
    d.pricing_type = row.pricing_type;
    auto label = row.table_label ? std::string(veradazud_types::text::trim(*row.table_label)) : std::string{};
    if (!label.empty()) d.table_label = label;
    d.fraction_digits = d_scale;
    if (d.is_table) {
      // Tables cost nothing, a custom price comes from the row, and the rest take the current
      // price of their group. The loop refreshes that last kind in each cycle.
      d.price_per_hour = 0;
    } else if (d.pricing_type == ConsolePricingType::Custom) {
      d.price_per_hour = row.price;
    } else {
      d.price_per_hour = spx::current_console_price(view, group_of(d));
    }
    auto restored = d.load_session(d_scale, p_scale.has_value(), p_scale.value_or(0));
    if (!restored) {
      vzlog::error(LOG, "console startup refused invalid restart snapshot",
                   {{"e", restored.error()}, {"device_id", d.device_id}});
      co_return;
    }
    // A running session whose stop committed its archive before the program
    // ended, and so never stopped the console, is settled: resuming it would
    // bill its time again. Its snapshot goes and the console stays Idle. (An
    // Unpaid one waits for the loop, whose settlement finds its archive.)
    bool const running = *restored && ((*restored)->status == ConsoleStatus::Online ||
                                       (*restored)->status == ConsoleStatus::Paused);
    if (running && !(*restored)->sessions.empty()) {
      auto const start = (*restored)->sessions.front().start_time;
      Result<bool> settled{false};
      // The stored start is unsigned and the query takes a signed value. A start beyond the signed
      // range is not looked up and counts as not settled.
      if (start <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        auto conn = app.db->get_conn();
        settled = veradazud_db::consoles::queries::console_session_start_taken(*conn, d.device_id,
                                                                              static_cast<std::int64_t>(start));
      }
      // Without an answer the session could be billed twice or lost, so the reload stops instead
      // of choosing.
      if (!settled) {
        vzlog::error(LOG, "console startup could not tell whether a restart snapshot was settled",
                     {{"e", settled.error()}, {"device_id", d.device_id}});
        co_return;
      }
      if (*settled) {
        vzlog::warn(LOG, "console restart snapshot of an archived session dropped",
                    {{"device_id", d.device_id}, {"start_time", start}});
        // If the file stays behind, the next start finds the same archive and drops the session
        // again.
        if (auto dropped = d.delete_session(); !dropped) {
          vzlog::warn(LOG, "console restart snapshot cleanup failed", {{"e", dropped.error()}, {"device_id", d.device_id}});
        }
        // Empties the optional, so the block below is skipped and the console keeps the state
        // make_new() gave it.
        restored->reset();
      }
    }
    if (*restored) {
      auto info = std::move(**restored);
      d.status = info.status;
      d.total_seconds = info.total_seconds;
      d.used_seconds = info.used_seconds;
      d.remaining_seconds = info.remaining_seconds;
      // The snapshot stores a single money value, which fills both amount and cost.
      d.amount = info.cost;
      d.cost = info.cost;
      d.is_prepaid = info.prepaid;
      d.is_timelimited = info.time_limited;
      auto m = trimmed(info.member_id);
      d.member_id = m.empty() ? std::nullopt : std::optional<std::string>(m);
      auto u = trimmed(info.member_username);
      d.user = u.empty() ? std::nullopt : std::optional<std::string>(u);
      if (info.equipment) d.equipment = *info.equipment;
      // Moved last, because all the fields above are read from the same object.
      d.session_info = std::move(info);
    }
    consoles.emplace(name, std::move(d));
    added = true;
  }
  bool removed = false;
  // Drops consoles whose name no longer has a row. erase() returns the next entry, so the iterator
  // moves forward by hand only when nothing was erased.
  for (auto it = consoles.begin(); it != consoles.end();) {
    if (!rows->contains(it->first)) {
      it = consoles.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (added) vzlog::debug(LOG, "consoles: added new console(s)");
  if (removed) std::cout << "Removed console(s)\n";
  update_ui_all();
}

asio::awaitable<Result<void>> ConsoleContainer::set_table_label(std::uint32_t device_id,
                                                              std::optional<std::string> label) {
  if (!app_state || !app_state->db) co_return Result<void>{in_error, std::string(STATE_NOT_INITIALIZED)};
  std::optional<std::string> clean;
  if (label) {
    auto t = std::string(veradazud_types::text::trim(*label));
    // A blank label means the same as none: the stored label is cleared.
    if (!t.empty()) clean = std::move(t);
  }
  if (clean) {
    // An idle table takes no label, and the request is reported as a success without a write.
    // Clearing a label skips this test and works in any state.
    if (auto* d = find_by_id(device_id); d && d->status == ConsoleStatus::Idle) co_return Result<void>{};
  }
  {
    // The database comes first. If the write fails, the label in memory stays as it was and the
    // two still agree.
    auto conn = app_state->db->get_conn();
    auto r = veradazud_db::consoles::queries::set_console_table_label(*conn, device_id, clean);
    if (!r) co_return Result<void>{in_error, r.error()};
  }
  if (auto* d = find_by_id(device_id)) {
    d->table_label = clean;
    update_ui(*d);
  }
  co_return Result<void>{};
}


// ---- records ------------------------------------------------------------------------

namespace {
using veradazud_types::types::general::ConsoleDeviceInfo;
namespace cq = veradazud_db::consoles::queries;
}  // namespace

// Tells whether a console can be deleted by three tests in turn: its status, archives that still
// wait, and open orders. It uses the caller's connection, so the check and the delete share one
// hold.
Result<void> ConsoleContainer::deletable(veradazud_db::Connection& c, std::uint32_t device_id) const {
  for (auto const& [_, d] : consoles) {
    if (d.device_id != device_id) continue;
    if (d.status == ConsoleStatus::Online || d.status == ConsoleStatus::Paused || d.status == ConsoleStatus::Unpaid)
      return {in_error, std::string(CONSOLE_HAS_OPEN_SESSION)};
  }
  // Compares the device half of the key alone, since a waiting archive may belong to any start
  // time. Such a session has not been booked yet and would lose its console.
  auto const waiting = [&](auto const& archives) {
    for (auto const& [key, _] : archives)
      if (key.first == device_id) return true;
    return false;
  };
  if (waiting(pending_prepaid_archives) || waiting(pending_member_archives))
    return {in_error, std::string(CONSOLE_HAS_OPEN_SESSION)};
  auto const open = veradazud_db::orders::queries::open_order_ids_for_session_in_tx(
      c, console_station_key(device_id), std::nullopt);
  // If the orders cannot be read, the console counts as not deletable.
  if (!open) return {in_error, open.error()};
  if (!open->empty()) return {in_error, std::string(CONSOLE_HAS_OPEN_SESSION)};
  return {};
}

asio::awaitable<Result<ConsoleDeviceInfo>> ConsoleContainer::register_new_console(ConsoleDeviceInfo info) {
  if (!app_state || !app_state->db) co_return Result<ConsoleDeviceInfo>{in_error, std::string(STATE_NOT_INITIALIZED)};
  Result<ConsoleDeviceInfo> stored{in_error, std::string{}};
  {
    auto conn = app_state->db->get_conn();
    stored = cq::add_console(*conn, info);
  }
  if (!stored) co_return stored;
  // The reload reads the new row and builds the device from it, so a console added here goes
  // through the same steps as one found at startup.
  auto reload = reaload_consoles_if_needed();
  co_await std::move(reload);
  co_return stored;
}

Result<ConsoleDeviceInfo> ConsoleContainer::update_console(ConsoleDeviceInfo const& info) {
  if (!app_state || !app_state->db) return {in_error, std::string(STATE_NOT_INITIALIZED)};
  // Tables and consoles are priced and timed differently, so the mode can change only while the
  // console is Idle. Other fields may be edited during a session.
  if (auto const* d = find_by_id(info.id); d && d->is_table != info.is_table && d->status != ConsoleStatus::Idle)
    return {in_error, std::string(TABLE_MODE_NEEDS_IDLE)};
  Result<ConsoleDeviceInfo> stored{in_error, std::string{}};
  {
    auto conn = app_state->db->get_conn();
    stored = cq::update_console(*conn, info);
  }
  if (!stored) return stored;
  // Worked out from the stored row, by the same three cases as in the reload: 0 for a table, the
  // row's price if custom, the group's current price otherwise.
  std::int64_t price = 0;
  if (!stored->is_table) {
    if (stored->pricing_type == ConsolePricingType::Custom) {
      price = stored->price;
    } else {
      Settings const settings = veradazud_types::types::settings::global_settings()->snapshot();
      auto const group = stored->pricing_group_id ? std::optional<std::string_view>(*stored->pricing_group_id)
                                                  : std::optional<std::string_view>{};
      price = spx::current_console_price(spx::pricing_settings_of(settings), group);
    }
  }
  for (auto it = consoles.begin(); it != consoles.end(); ++it) {
    // Matched by id, because the name, which is the map's key, may be what the update changed.
    if (it->second.device_id != info.id) continue;
    // The session, floor and cashier go with the console to its new name.
    auto d = std::move(it->second);
    // The device was moved out first, so erasing the old key loses nothing. The iterator is
    // invalid from here on, and the break after the insert keeps the loop from using it.
    consoles.erase(it);
    d.name = stored->name;
    d.console_type = stored->console_type;
    d.mac_address = stored->mac_address;
    d.pricing_type = stored->pricing_type;
    d.pricing_group_id = stored->pricing_group_id;
    d.is_table = stored->is_table;
    auto label = stored->table_label ? std::string(veradazud_types::text::trim(*stored->table_label)) : std::string{};
    d.table_label = label.empty() ? std::nullopt : std::optional<std::string>(std::move(label));
    d.price_per_hour = price;
    consoles.insert_or_assign(stored->name, std::move(d));
    break;
  }
  update_ui_all();
  return stored;
}

asio::awaitable<Result<std::uint32_t>> ConsoleContainer::unregister_console(std::uint32_t device_id) {
  if (!app_state || !app_state->db) co_return Result<std::uint32_t>{in_error, std::string(STATE_NOT_INITIALIZED)};
  Result<std::uint32_t> deleted{in_error, std::string{}};
  {
    auto conn = app_state->db->get_conn();
    // A refusal leaves the coroutine before the delete, and both the database and the registry
    // stay unchanged.
    if (auto ok = deletable(*conn, device_id); !ok) co_return Result<std::uint32_t>{in_error, ok.error()};
    deleted = cq::delete_console(*conn, device_id);
  }
  if (!deleted) co_return deleted;
  // The row is gone, so the reload removes the console from the registry and pushes the new state.
  auto reload = reaload_consoles_if_needed();
  co_await std::move(reload);
  co_return deleted;
}

asio::awaitable<Result<std::vector<std::uint32_t>>> ConsoleContainer::unregister_consoles(
    std::vector<std::uint32_t> ids) {
  using Ids = std::vector<std::uint32_t>;
  if (!app_state || !app_state->db) co_return Result<Ids>{in_error, std::string(STATE_NOT_INITIALIZED)};
  Result<Ids> deleted{in_error, std::string{}};
  {
    auto conn = app_state->db->get_conn();
    // All ids are checked before the first delete. One console with an open session refuses the
    // whole list, so no part of it is deleted.
    for (auto const id : ids) {
      if (auto ok = deletable(*conn, id); !ok) co_return Result<Ids>{in_error, ok.error()};
    }
    deleted = cq::delete_consoles(*conn, ids);
  }
  if (!deleted) co_return deleted;
  auto reload = reaload_consoles_if_needed();
  co_await std::move(reload);
  co_return deleted;
}

}  // namespace veradazud_server::models::console_container
