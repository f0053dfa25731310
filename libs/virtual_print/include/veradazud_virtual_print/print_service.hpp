#pragma once
// The system print service as the virtual printer uses it: the command lines
// of `lp`, `lpoptions`, `lpstat` and `ipptool`, and the readers of what they
// print. The commands are started by name through the search path.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_virtual_print::print_service {

// The finished-job answer: its state and, when the answer had that column,
// its reasons.
struct CupsJobState {
  std::string state;
  std::optional<std::vector<std::string>> reasons;
  bool operator==(CupsJobState const&) const = default;
};

// Arguments of `lp` after its name, ending in "--" and the file.
std::vector<std::string> lp_arguments(PrintRequest const& request);
// "request id is <id> ..." of `lp`'s output.
std::optional<std::string> parse_lp_request_id(std::string_view text);
// Papers and two-sided printing of `lpoptions -p <printer> -l`.
core::PrinterCaps parse_lpoptions(std::string_view text);
// The destination and the number of a request id "<destination>-<number>".
std::optional<std::string> printer_of(std::string_view request_id);
std::optional<std::uint32_t> cups_job_number(std::string_view request_id);
std::vector<std::string> csv_fields(std::string_view line);
Result<CupsJobState, PrintOutcomeError> cups_csv_state(std::string_view text);
// Nothing when the job completed; else how it went wrong.
std::optional<PrintOutcomeError> cups_terminal_state(CupsJobState const& state);
// The Get-Job-Attributes query of one job for `ipptool`.
std::string job_query_text(std::uint32_t job_number);
// "ipp://localhost/printers/<printer>".
std::string printer_uri(std::string_view printer);

// ---- the tools, blocking: the caller runs them on a blocking pool ----

// Each tool run is bounded, so a hung tool cannot hold its thread forever.
inline constexpr std::chrono::milliseconds TOOL_TIMEOUT{120'000};
inline constexpr std::chrono::milliseconds POLL_INTERVAL{2'000};

// The request id `lp` printed.
Result<std::string> submit(PrintRequest const& request);
// The printer's options, or the defaults when `lpoptions` fails.
core::PrinterCaps capabilities(std::string const& printer);
// Waits until the request has left the printer's unfinished jobs, then asks
// how it ended; `temp_dir` holds the query file for the time of the query.
Result<void, PrintOutcomeError> wait_done(std::string const& printer, std::string const& request_id,
                                          std::filesystem::path const& temp_dir);

}  // namespace veradazud_virtual_print::print_service
