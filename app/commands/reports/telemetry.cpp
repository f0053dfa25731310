// The owner's statistics page, its cloud side: the benchmark suggestions
// that compare the cafe with others, for cashiers with the whole history.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/telemetry/benchmark.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace telemetry = veradazud_server::models::telemetry;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t REPORT_HISTORY = 0x2;

asio::awaitable<Result<Json>> get_telemetry_benchmark(Ctx&, std::shared_ptr<AppState> state,
                                                      std::optional<std::uint32_t> window_days,
                                                      std::optional<std::string> comment_date,
                                                      std::optional<std::string> month) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  if (!access_context_has_permission(*ctx, PermissionArea::Report, REPORT_HISTORY))
    co_return fail(CASHIER_PERMISSION_DENIED);
  // The request waits on the network; no lock is held meanwhile.
  auto job = [db = state->db, window_days, comment_date, month] {
    return telemetry::fetch_benchmark(*db, window_days, comment_date, month);
  };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto answer = co_await std::move(run);
  if (!answer) co_return fail(answer.error());
  if (!*answer) co_return fail(answer->error());
  co_return ok(std::move(**answer));
}

}  // namespace

std::span<CommandRow const> report_telemetry_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_telemetry_benchmark>("get_telemetry_benchmark", STATE, opt<std::uint32_t>("windowDays"),
                                         opt<std::string>("commentDate"), opt<std::string>("month")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
