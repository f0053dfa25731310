#pragma once
// The command tables of this area, one per file: the report and statistics
// commands.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Revenue metrics, candles and the two forecasts of the analytics pages.
std::span<dispatch::CommandRow const> report_analytics_commands();
// One shift's summary and the day-end report.
std::span<dispatch::CommandRow const> report_shift_commands();
// Revenue, station usage and per-address earnings statistics.
std::span<dispatch::CommandRow const> report_statistics_commands();
// Cashiers, subscriptions, suppliers and product sales totals.
std::span<dispatch::CommandRow const> report_sales_commands();
// The reporting page of the ledger: its summary and its session list.
std::span<dispatch::CommandRow const> report_reporting_commands();
// The visited-sites statistics and their emptying.
std::span<dispatch::CommandRow const> report_site_commands();
// The live log, its action names and the access-log days.
std::span<dispatch::CommandRow const> report_log_commands();
// Printouts and PDF exports of the reports.
std::span<dispatch::CommandRow const> report_print_commands();
// The cloud's benchmark suggestions.
std::span<dispatch::CommandRow const> report_telemetry_commands();
// The report builder: run a report, and the saved reports.
std::span<dispatch::CommandRow const> report_builder_commands();

}  // namespace VeradAzud::commands
