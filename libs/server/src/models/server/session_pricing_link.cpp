// The bridge between the station record and the session pricing engine: the
// settings copy in force, the station snapshot the engine prices, and one
// re-pricing whose figures go back into the record.
#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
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
  std::function<std::shared_ptr<spr::PricingSettingsView const>()> source;
  {
    auto g = co_await server->lock();
    source = g->pricing_settings;
  }
  std::shared_ptr<spr::PricingSettingsView const> out;
  if (source) out = source();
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
    auto const& up = *out->station;
    auto r = co_await (*rec)->lock();
    // The record may have moved on to another session meanwhile.
    bool const same = r->session && snap.session_info && r->session->session_id == snap.session_info->session_id;
    if (same) {
      if (up.shown_cost) r->computed_amount = *up.shown_cost;
      r->equipment_total_minor = up.equipment_total;
      if (up.net_amount) r->session->net_amount = *up.net_amount;
      r->session->currency = up.display.currency;
      r->session->fraction_digits = up.display.fraction_digits;
      if (up.consumed_offline_usage && r->offline_guest_usage) {
        auto left = spr::remaining_offline_usage(
            spr::OfflineUsage{r->offline_guest_usage->first, r->offline_guest_usage->second},
            *up.consumed_offline_usage, r->offline_guest_usage->first);
        if (left) r->offline_guest_usage = std::make_pair(left->session_id, left->seconds);
        else r->offline_guest_usage.reset();
      }
    }
  }
  co_return out;
}

}  // namespace veradazud_server::models::server
