#pragma once
// The tamper events stations reported (and those the server raised itself):
// written one by one inside the caller's transaction, read back newest first
// for the operator's view.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::cheat_detection {

struct TamperEventRow {
  std::int64_t id = 0;
  std::string mac_address;
  std::string category;
  std::string severity;
  std::string detail;
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;
  std::int64_t created_at = 0;
  bool operator==(TamperEventRow const&) const = default;
};
constexpr std::string_view record_name(TamperEventRow const*) { return "TamperEventRow"; }
constexpr auto fields(TamperEventRow const*) {
  using veradazud_types::record::field;
  using R = TamperEventRow;
  return std::tuple{field("id", &R::id),           field("mac_address", &R::mac_address),
                    field("category", &R::category), field("severity", &R::severity),
                    field("detail", &R::detail),     field("member_id", &R::member_id),
                    field("session_id", &R::session_id), field("created_at", &R::created_at)};
}

// One event to store. `created_at` is when the server received the report.
struct TamperEventInput {
  std::string mac_address;
  std::string category;
  std::string severity;
  std::string detail;
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;
  std::int64_t created_at = 0;
};

namespace queries {

// Stores the event and gives its new row id (ids only grow, never reused).
// Opens no transaction of its own; a `member_id` naming no member fails.
[[nodiscard]] Result<std::int64_t> insert_tamper_event(Connection& c, TamperEventInput const& e);

// Events created within the bounds (each inclusive, applied only when
// given), newest first, at most `limit` rows.
[[nodiscard]] Result<std::vector<TamperEventRow>> list_recent_tamper_events(Connection& c, std::int64_t limit,
                                                                           std::optional<std::int64_t> since,
                                                                           std::optional<std::int64_t> until);

}  // namespace queries

}  // namespace veradazud_db::cheat_detection
