#pragma once
// The reservations of the cafe as last fetched from the cloud, kept for the
// checks that must not wait on the network: a start refused because a seat
// is held, the seat-hold hint of the window. The fetch itself stores its
// list here with the time it was stored; readers ask for a list no older than
// they can trust and get an empty list otherwise.
//
// The station server's tick renews it (reservation_refresh.hpp); without a
// cloud link the fetch fails and readers see an empty list.

#include <cstdint>
#include <optional>
#include <vector>

#include "veradazud_server/models/reservation_guard.hpp"

namespace veradazud_server::models::reservation_cloud {

using reservation_guard::ReservationLite;

// One stored fetch: the list and the epoch seconds when it was stored.
struct Snapshot {
  std::vector<ReservationLite> reservations;
  std::int64_t stored_at = 0;
};

// Current epoch seconds.
std::int64_t now_epoch();

// Replaces the stored list, stamped with `stored_at`.
void store_snapshot(std::vector<ReservationLite> reservations, std::int64_t stored_at);
// Drops the stored list; the snapshot is empty afterwards.
void clear_snapshot();
// A copy of the stored list when it was stored at most `max_age_secs` ago (or
// is stamped later than now); an empty list otherwise, and when nothing was
// stored.
std::vector<ReservationLite> snapshot(std::int64_t max_age_secs);

}  // namespace veradazud_server::models::reservation_cloud
