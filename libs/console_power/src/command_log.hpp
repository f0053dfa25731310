#pragma once
// The log lines a power action writes for each device it handles: started,
// failed, or not sent at all (no usable link), the same for a wake and a
// standby so that a cashier's support can follow either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_server/models/console_power/power.hpp"

namespace veradazud_server::models::console_power {

// "console" or "display".
std::string_view role_text(gen::ConsolePowerRole r);
std::int64_t ms_since(std::chrono::steady_clock::time_point t);
void log_command_start(std::uint32_t console_id, std::string_view action, std::string_view source,
                       PowerDevice const& device, std::size_t observed_devices);
void log_command_failed(std::uint32_t console_id, std::string_view action, std::string_view source,
                        gen::ConsolePowerRole role, std::string_view error,
                        std::chrono::steady_clock::time_point started);
void log_command_not_sent(std::uint32_t console_id, std::string_view action, std::string_view source,
                          std::optional<gen::ConsolePowerRole> role, std::string_view error);

}  // namespace veradazud_server::models::console_power
