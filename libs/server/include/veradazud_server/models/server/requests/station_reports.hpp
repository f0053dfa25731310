#pragma once
// Reports of stations about what they blocked. Include from .cpp files (Asio).

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_restrictions/restrictions.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"
#include "veradazud_types/types/general/client_hardware.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view EVENT_BLOCKED_APP = "restrictions://blocked-app";
inline constexpr std::string_view EVENT_CLIENT_HARDWARE_UPDATED = "client-hardware-updated";

// The hardware record of a station's report, keeping the stored note.
veradazud_types::types::general::ClientHardware hardware_from_report(
    std::string const& mac, veradazud_types::types::client_server::ClientHardwareReportData const& report,
    std::string note);

// Whether an attempt of the program `name` on the station is far enough from
// the last one admitted (10 s) to be recorded; notes it when it is.
bool blocked_app_attempt_admission(std::string const& mac, std::string const& name, std::int64_t now);
std::size_t blocked_app_attempt_dedupe_size();

// Records one blocked attempt (row, operations log, window event) unless the
// program name is unusable or the attempt repeats one of the last 10 s.
// `now` is the server's clock in Unix seconds.
boost::asio::awaitable<void> handle_blocked_app_attempt(
    ServerHandle server, std::string mac, veradazud_types::types::client_restrictions::BlockedAppAttempt attempt,
    std::int64_t now);

}  // namespace veradazud_server::models::server
