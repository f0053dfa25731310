// The bridge between the station record and the session pricing engine: the
// settings copy in force, the station snapshot the engine prices, and one
// re-pricing whose figures go back into the record.
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/server/link/station_view.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace spr = session_pricing;
namespace json_codec = veradazud_types::json_codec;

namespace {

template <class T>
std::optional<std::string> json_text(T const& v) {
  try {
    nlohmann::json j;
    json_codec::encode(j, v);
    return j.dump();
  } catch (std::exception const&) {
    return std::nullopt;
  }
}

// A clock before 1970 reads as 0.
std::int64_t now_secs() { return std::max<std::int64_t>(0, veradazud_types::time::now_secs()); }

}  // namespace

boost::asio::awaitable<std::shared_ptr<spr::PricingSettingsView const>> pricing_settings_now(ServerHandle server) {
  auto const view = co_await detail::server_view(server);
  std::shared_ptr<spr::PricingSettingsView const> out;
  if (view.pricing_settings) out = view.pricing_settings();
  if (!out) out = std::make_shared<spr::PricingSettingsView const>();
  co_return out;
}

spr::ClientSnapshot pricing_snapshot_of(client::Client const& rec) {
  spr::ClientSnapshot s;
  s.mac_address = rec.mac_address;
  s.payment_method = rec.payment_method;
  s.payment_type = static_cast<spr::PaymentType>(static_cast<std::uint8_t>(rec.payment_type));
  s.status = static_cast<spr::ClientStatus>(static_cast<std::uint8_t>(rec.status));
  s.running_apps_json = json_text(rec.running_apps).value_or("[]");
  s.os_json = json_text(rec.os);
  s.ram_json = rec.ram ? json_text(*rec.ram) : std::optional<std::string>("null");
  if (!rec.equipment.empty()) s.equipment_json = json_text(rec.equipment);
  if (rec.session) {
    auto const used = rec.get_used_seconds();
    s.equipment_charge_minor = client::equipment_charge_minor(rec.equipment, rec.payment_type, used);
    spr::SessionRecord r;
    r.session_id = rec.session->session_id;
    if (rec.session->start_time) r.start_time = static_cast<std::int64_t>(*rec.session->start_time);
    r.used_seconds = used;
    r.total_seconds = rec.total_seconds;
    r.net_amount = rec.session->net_amount;
    client::SessionInfo copy = *rec.session;
    copy.used_seconds = used;
    copy.total_seconds = rec.total_seconds;
    copy.payment_type = rec.payment_type;
    copy.payment_method = rec.payment_method;
    r.json = json_text(copy).value_or("{}");
    s.session_info = std::move(r);
  }
  if (rec.offline_guest_usage && rec.offline_guest_usage->second > 0) {
    s.offline_usage = spr::OfflineUsage{rec.offline_guest_usage->first, rec.offline_guest_usage->second};
  }
  return s;
}

boost::asio::awaitable<Result<spr::SyncOutcome>> sync_session_pricing(ServerHandle server, std::string mac,
                                                                      spr::PricingSyncReason reason) {
  using R = Result<spr::SyncOutcome>;
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) co_return R{veradazud_types::in_error, std::string(SESSION_MISSING_CODE)};
  if (!app || !app->db) co_return R{veradazud_types::in_error, std::string(APP_STATE_MISSING)};
  auto settings = co_await pricing_settings_now(server);
  spr::ClientSnapshot snap;
  {
    auto r = co_await (*rec)->lock();
    if (!r->session) co_return R{veradazud_types::in_error, std::string(SESSION_MISSING_CODE)};
    snap = pricing_snapshot_of(*r);
  }
  Result<spr::SyncOutcome> out = [&] {
    auto conn = app->db->get_conn();
    return spr::sync_session_pricing_at(*conn, snap, *settings, reason, now_secs());
  }();
  if (!out) co_return out;
  if (out->station) {
    auto r = co_await (*rec)->lock();
    apply_pricing_update(*r, snap, *out->station);
  }
  co_return out;
}

void apply_pricing_update(client::Client& r, spr::ClientSnapshot const& snap, spr::StationPricingUpdate const& up) {
  // The record may have moved on to another session meanwhile.
  bool const same = r.session && snap.session_info && r.session->session_id == snap.session_info->session_id;
  if (!same) return;
  if (up.shown_cost) r.computed_amount = *up.shown_cost;
  r.equipment_total_minor = up.equipment_total;
  if (up.net_amount) r.session->net_amount = *up.net_amount;
  r.session->currency = up.display.currency;
  r.session->fraction_digits = up.display.fraction_digits;
  if (up.consumed_offline_usage && r.offline_guest_usage) {
    auto left = spr::remaining_offline_usage(
        spr::OfflineUsage{r.offline_guest_usage->first, r.offline_guest_usage->second}, *up.consumed_offline_usage,
        r.offline_guest_usage->first);
    if (left) r.offline_guest_usage = std::make_pair(left->session_id, left->seconds);
    else r.offline_guest_usage.reset();
  }
}

namespace {

// The servers whose tick pass is running: a pass that outlasts its second is
// not joined by the next one, which would price the same sessions twice.
std::mutex tick_pass_mu;
std::set<void const*> tick_pass_running;

class TickPassClaim {
 public:
  static std::optional<TickPassClaim> acquire(void const* server) {
    std::lock_guard lk(tick_pass_mu);
    if (!tick_pass_running.insert(server).second) return std::nullopt;
    return TickPassClaim(server);
  }
  TickPassClaim(TickPassClaim&& o) noexcept : server_(std::exchange(o.server_, nullptr)) {}
  TickPassClaim& operator=(TickPassClaim&&) = delete;
  ~TickPassClaim() {
    if (!server_) return;
    std::lock_guard lk(tick_pass_mu);
    tick_pass_running.erase(server_);
  }

 private:
  explicit TickPassClaim(void const* s) : server_(s) {}
  void const* server_;
};

}  // namespace

boost::asio::awaitable<TickPricingPass> price_sessions_on_tick(ServerHandle server) {
  TickPricingPass pass;
  auto running = TickPassClaim::acquire(server.get());
  if (!running) co_return pass;
  // Money-scale changes wait for the pass, as they wait for any tick.
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  std::shared_ptr<state::AppState> app;
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await server->lock();
    app = g->app_state;
    list = g->client_list();
  }
  if (!app || !app->db) co_return pass;
  auto settings = co_await pricing_settings_now(server);

  // The sessions of this tick: every running, billed (not member) session on
  // a station whose usage timer runs. A stop or a time change holds the
  // station's claim: pricing under it would write back the runtime row that
  // a stop has just removed, so that station waits for the next tick.
  std::vector<ClientHandle> recs;
  std::vector<std::string> macs;
  std::vector<spr::ClientSnapshot> snaps;
  recs.reserve(list.size());
  macs.reserve(list.size());
  snaps.reserve(list.size());
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    bool const ticking = r->timer_stop && !r->timer_stop->load();
    if (!ticking || !r->session || r->payment_type == client::PaymentType::Member) continue;
    if (ReduceTimeGuard::held(mac)) {
      ++pass.skipped;
      continue;
    }
    snaps.push_back(pricing_snapshot_of(*r));
    recs.push_back(rec);
    macs.push_back(mac);
  }
  if (snaps.empty()) co_return pass;
  // The claims are taken together, with the connection already held, and
  // kept for the transaction only, so that a time change meets a claimed
  // station for the shortest while (never while the pass waits for the
  // database). A station whose record is busy or has moved on since its
  // snapshot waits for the next tick. (Nothing here waits: the claims and
  // the record look-ups never block.)
  std::vector<Result<spr::SyncOutcome>> results;
  {
    auto conn = app->db->get_conn();
    std::vector<ReduceTimeGuard> claims;
    claims.reserve(snaps.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < snaps.size(); ++i) {
      auto claim = ReduceTimeGuard::acquire_momentary(macs[i]);
      bool current = false;
      if (claim) {
        auto r = recs[i]->try_lock();
        current = r && (*r)->session && snaps[i].session_info &&
                  (*r)->session->session_id == snaps[i].session_info->session_id;
      }
      if (!current) {
        ++pass.skipped;
        continue;
      }
      claims.push_back(std::move(*claim));
      if (kept != i) {
        snaps[kept] = std::move(snaps[i]);
        recs[kept] = std::move(recs[i]);
      }
      ++kept;
    }
    snaps.resize(kept);
    recs.resize(kept);
    // One transaction for the whole tick.
    if (!snaps.empty()) results = spr::sync_sessions_on_tick(*conn, snaps, *settings, now_secs());
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      ++pass.failed;
      continue;
    }
    ++pass.priced;
    if (!results[i]->station) continue;
    auto r = co_await recs[i]->lock();
    apply_pricing_update(*r, snaps[i], *results[i]->station);
  }
  co_return pass;
}

}  // namespace veradazud_server::models::server
