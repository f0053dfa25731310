// The cached reservation list renewed on the station server's tick.
//
// The list comes from the cafe's cloud service with the cloud access token.
// This server has no cloud link yet (no token is ever configured), so the
// request fails as it does without a token and the cached list keeps what it
// holds; the interval still moves forward, as after any failed request.
#include "veradazud_server/models/server/sessions/reservation_refresh.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

using veradazud_types::in_error;

namespace {

std::atomic<std::int64_t> LAST_RESERVATION_REFRESH_AT{0};

// The cloud request of the list; without a cloud link there is no token to
// send it with.
Result<nlohmann::json> request_reservations() {
  return {in_error, std::string(CLOUD_LINK_NOT_CONFIGURED)};
}

}  // namespace

std::int64_t last_reservation_refresh_at() { return LAST_RESERVATION_REFRESH_AT.load(); }
void reset_reservation_refresh() { LAST_RESERVATION_REFRESH_AT.store(0); }

boost::asio::awaitable<void> refresh_reservation_snapshot(ServerHandle server) {
  bool const enabled = veradazud_types::types::settings::global_settings()->snapshot().system.reservations_enabled;
  if (!enabled) {
    reservation_cloud::clear_snapshot();
    co_return;
  }
  auto const now = static_cast<std::int64_t>(current_epoch_seconds());
  auto const last = LAST_RESERVATION_REFRESH_AT.load();
  if (std::max<std::int64_t>(0, now - last) < RESERVATION_REFRESH_INTERVAL) co_return;
  // Only one of several refreshes started together sends the request.
  auto expected = last;
  if (!LAST_RESERVATION_REFRESH_AT.compare_exchange_strong(expected, now)) co_return;
  bool has_state = false;
  {
    auto g = co_await server->lock();
    has_state = g->app_state != nullptr;
  }
  if (!has_state) co_return;
  auto answer = request_reservations();
  if (!answer) co_return;
  reservation_cloud::store_snapshot(reservation_guard::parse_reservations(*answer), reservation_cloud::now_epoch());
}

}  // namespace veradazud_server::models::server
