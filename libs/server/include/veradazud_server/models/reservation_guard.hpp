#pragma once
// Whether a reservation of the cafe stands in the way of using a seat now.
// Pure functions over the lists they are given: the reservations read from
// the cloud's document, the stations known to the server, and the start
// being judged. The callers keep the reservation list fresh (at most 300 s
// old) and pass a look-ahead of 1800 s.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace veradazud_server::models::reservation_guard {

inline constexpr std::int64_t LOOK_AHEAD_SECS = 1800;
inline constexpr std::string_view CONFLICT_PC = "reservation_conflict_pc";
inline constexpr std::string_view CONFLICT_PC_ACTIVE = "reservation_conflict_pc_active";
inline constexpr std::string_view CONFLICT_GENERAL = "reservation_conflict_general";
inline constexpr std::string_view CONFLICT_GENERAL_ACTIVE = "reservation_conflict_general_active";

struct ReservationLite {
  std::string kind;  // "pc": one named seat; "general": any free seat
  std::string seat_label;
  std::vector<std::string> member_ids;
  std::optional<std::string> holder_name;
  std::int64_t start_epoch = 0;
  std::int64_t end_epoch = 0;
  bool active = false;

  bool operator==(ReservationLite const&) const = default;
};

// One station as the pool check sees it.
struct SeatLite {
  std::string label;
  std::optional<std::string> member_id;
  bool idle = false;
};

// The start being judged.
struct SeatRequest {
  bool has_duration = false;
  std::int64_t planned_end = 0;
  std::string seat_label;
  std::optional<std::string> member_id;
  bool seat_idle = false;
};

struct SeatHold {
  std::string seat_label;
  std::optional<std::string> holder_name;
  std::int64_t starts_in_secs = 0;
  std::int64_t start_epoch = 0;
  std::int64_t end_epoch = 0;

  bool operator==(SeatHold const&) const = default;
};

// The list from a top-level array, or from the first array under
// "reservations", "items" or "data"; anything else gives an empty list.
std::vector<ReservationLite> parse_reservations(nlohmann::json const& doc);
// Equal after trimming white space and full Unicode lower-casing.
bool labels_match(std::string_view a, std::string_view b);
// The seat label of a station: its display name, else its host name (both
// trimmed), else its MAC as stored.
std::string seat_label_of(std::string_view display_name, std::string_view hostname, std::string_view mac);
// The earliest live "pc" reservation of the seat that is not the member's.
std::optional<SeatHold> seat_hold_against(std::int64_t now, std::int64_t window_secs,
                                          std::vector<ReservationLite> const& reservations,
                                          std::string_view seat_label, std::optional<std::string_view> member_id);
// One conflict code, or none when the start may go on.
std::optional<std::string_view> evaluate(std::int64_t now, std::int64_t window_secs,
                                         std::vector<ReservationLite> const& reservations,
                                         std::vector<SeatLite> const& seats, SeatRequest const& request);

}  // namespace veradazud_server::models::reservation_guard
