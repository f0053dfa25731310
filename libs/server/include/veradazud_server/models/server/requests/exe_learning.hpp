#pragma once
// The learning pass over a station's final usage report: executables run
// under a scanned game's folder count toward that game's executable (see
// veradazud_db/client_menu/exe_learning.hpp).

#include <optional>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_server::models::server {

// True when a game got a learned executable (the menu of every station then
// needs sending again). Nothing is learned without a running session: a
// report outside a session cannot be counted once per session.
veradazud_types::Result<bool> learn_scanned_game_executables(
    veradazud_db::Connection& c, veradazud_types::types::client_server::AppUsageBatchPayload const& batch,
    std::optional<std::string> const& session_id);

}  // namespace veradazud_server::models::server
