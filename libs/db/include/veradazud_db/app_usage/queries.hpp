#pragma once
// The application usage that stations report: each batch becomes rows of
// `app_usage`, matched to the applications table (unknown applications are
// added to it).

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_db::app_usage::queries {

using veradazud_types::Result;

// In one transaction: for a final batch first removes the rows already stored
// for its session and MAC, then stores every entry as a row of the batch's
// session, member and MAC. The station program's own processes are skipped.
// Nothing is stored when any part fails.
[[nodiscard]] Result<std::size_t> persist_app_usage_batch(
    Connection& c, veradazud_types::types::client_server::AppUsageBatchPayload const& batch);

// Whether an executable is the station program's own process.
bool is_station_program_exe(std::string_view exec);

}  // namespace veradazud_db::app_usage::queries
