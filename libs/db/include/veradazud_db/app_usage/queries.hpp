#pragma once
// The application usage that stations report: each batch becomes rows of
// `app_usage`, matched to the applications table (unknown applications are
// added to it, with the own-process mark and a display name).

#include <cstddef>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_db::app_usage::queries {

using veradazud_types::Result;

// What one batch did; each count stops at its largest value.
struct BatchCounts {
  std::size_t inserted = 0;  // usage rows stored
  std::size_t dropped = 0;   // entries of applications whose usage is not recorded
  std::size_t created = 0;   // applications added
};

// In one transaction: for a final batch first removes the rows already stored
// for its session and MAC, then stores every entry as a row of the batch's
// session, member and MAC, stamped with the batch's own time. Names, paths and
// titles are trimmed; times are kept as reported (counts above the signed
// 64-bit range are held at its top). Nothing is stored when any part fails.
[[nodiscard]] Result<BatchCounts> persist_app_usage_batch(
    Connection& c, veradazud_types::types::client_server::AppUsageBatchPayload const& batch);

// Whether a program is the cafe's own client or watchdog or a desktop shell,
// left out of every statistic: by its executable's file name (after a "/" or
// "\") or by its name, ignoring ASCII case.
bool is_own_process(std::string_view exec, std::string_view name);

}  // namespace veradazud_db::app_usage::queries
