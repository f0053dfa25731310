// Reports: statistics, analytics and forecasts, the till's reports, the
// reporting page and the report builder, cut to each cashier's report rights.

#include <vector>

#include "commands/areas.hpp"
#include "commands/reports/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> reports_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables(
      {report_analytics_commands(), report_shift_commands(), report_statistics_commands(), report_sales_commands(),
       report_reporting_commands(), report_site_commands(), report_builder_commands(),
       report_log_commands(), report_print_commands(), report_telemetry_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
