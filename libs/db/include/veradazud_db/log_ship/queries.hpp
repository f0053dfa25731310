#pragma once
// The ledger of shipped log days: one row per source and day, replaced when
// the day is shipped again.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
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

// The sources whose row for the day is done: uploaded, or known to have had
// no file. Rows that cannot be read are left out (asked for again).
[[nodiscard]] Result<std::set<std::string>> sources_done_on(Connection& c, std::string_view day);

// Deletes the rows of days before the cut-off day (the cut-off day stays);
// their number.
[[nodiscard]] Result<std::int64_t> prune_older_than(Connection& c, std::string_view cutoff_day);

}  // namespace veradazud_db::log_ship::queries
