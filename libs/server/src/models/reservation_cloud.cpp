#include "veradazud_server/models/reservation_cloud.hpp"

#include <mutex>

#include "veradazud_types/time.hpp"

namespace veradazud_server::models::reservation_cloud {

namespace {

struct Cache {
  std::mutex m;
  std::optional<Snapshot> value;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::int64_t now_epoch() { return veradazud_types::time::now_secs(); }

void store_snapshot(std::vector<ReservationLite> reservations, std::int64_t stored_at) {
  auto& c = cache();
  std::lock_guard lk(c.m);
  c.value = Snapshot{std::move(reservations), stored_at};
}

void clear_snapshot() {
  auto& c = cache();
  std::lock_guard lk(c.m);
  c.value.reset();
}

std::vector<ReservationLite> snapshot(std::int64_t max_age_secs) {
  auto const now = now_epoch();
  auto& c = cache();
  std::lock_guard lk(c.m);
  if (!c.value) return {};
  // A stamp from the future (the clock was set back) still counts as fresh.
  bool const fresh =
      c.value->stored_at > now || static_cast<__int128>(now) - c.value->stored_at <= static_cast<__int128>(max_age_secs);
  return fresh ? c.value->reservations : std::vector<ReservationLite>{};
}

}  // namespace veradazud_server::models::reservation_cloud
