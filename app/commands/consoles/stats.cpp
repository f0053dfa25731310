// UI command "get_console_stats": the consoles' sessions, takings and usage
// for a period, narrowed to the cashier's report rights.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/consoles/tables.hpp"
#include "commands/reports/scope.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace insight = veradazud_types::types::insight;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;

asio::awaitable<Result<Json>> get_console_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{veradazud_types::in_error, access.error()};
  auto scoped = scoped_stats_filter(*access, std::move(filter));
  if (!scoped) co_return Result<Json>{veradazud_types::in_error, scoped.error()};
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::consoles::queries::get_console_stats(c, *scoped, week_day, hour);
  });
  co_return answer(r);
}

}  // namespace

std::span<CommandRow const> console_stats_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_console_stats>("get_console_stats", STATE, arg<insight::StatsFilter>("filter"),
                                   arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
