#pragma once
// The ledger of shipped log days: one row per source and day, replaced when
// the day is shipped again.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::log_ship::queries {

using veradazud_types::Result;

struct ShipOutcome {
  bool ok = false;
  bool had_file = false;
  std::int64_t byte_size = 0;
  std::optional<std::string_view> error;
};

// Writes the day's row with the current time as `shipped_at`.
[[nodiscard]] Result<void> record_ship(Connection& c, std::string_view source, std::string_view day,
                                       ShipOutcome const& outcome);

}  // namespace veradazud_db::log_ship::queries
