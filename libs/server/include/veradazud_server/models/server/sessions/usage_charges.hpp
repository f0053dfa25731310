#pragma once
// USB copies and print jobs that stations report, priced and charged once
// per transfer or job id: the member's paid wallet first, then the prepaid
// time of the running session, then an open order of the station. Include
// from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_server::models::server {

inline constexpr std::uint64_t USB_COPY_BYTES_CAP = 4000000000000ULL;
inline constexpr std::uint32_t PRINT_PAGES_CAP = 100000;

// Megabytes billed for a copy: whole megabytes rounded up, then up to a
// multiple of the step (a step below 2 is 1); saturating.
std::int64_t usb_copy_billed_mb(std::uint64_t bytes, std::int64_t round_mb);

boost::asio::awaitable<void> handle_usb_copy_report(ServerHandle server, std::string mac,
                                                    veradazud_types::types::client_server::UsbCopyReport report,
                                                    std::optional<std::string> session_id);
boost::asio::awaitable<void> handle_print_job_report(ServerHandle server, std::string mac,
                                                     veradazud_types::types::client_server::PrintJobReport report,
                                                     std::optional<std::string> session_id);

}  // namespace veradazud_server::models::server
