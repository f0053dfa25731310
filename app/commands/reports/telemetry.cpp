// The owner's statistics page: the local overview of one business day (a
// today-only cashier sees today's, without the history figures), and the
// cloud's benchmark suggestions that compare the cafe with others, for
// cashiers with the whole history.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/redaction.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/models/telemetry/benchmark.hpp"
#include "veradazud_server/models/telemetry/local_stats.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace telemetry = veradazud_server::models::telemetry;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t REPORT_HISTORY = 0x2;

asio::awaitable<Result<Json>> get_local_stats_overview(Ctx&, std::shared_ptr<AppState> state,
                                                       std::optional<std::string> date) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto const h = reporting_day_start_hour();
  auto scoped = scoped_report_date(*ctx, std::move(date), h);
  if (!scoped) co_return fail(scoped.error());
  // The running consoles' use, copied under the container's lock.
  std::vector<telemetry::ConsoleRuntime> consoles;
  if (state->console_container) {
    auto const now = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    for (auto& snap : g->telemetry_snapshots_at(now)) {
      telemetry::ConsoleRuntime one;
      one.device_id = snap.device_id;
      one.session_start = snap.session_start;
      one.segments.assign(snap.segments.begin(), snap.segments.end());
      consoles.push_back(std::move(one));
    }
  }
  auto job = [db = state->db, date = std::move(*scoped), h, consoles = std::move(consoles)] {
    return telemetry::build_local_stats_overview_with_console_runtime(*db, date, static_cast<std::uint8_t>(h),
                                                                      consoles);
  };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto overview = co_await std::move(run);
  if (!overview) co_return fail(overview.error());
  if (!*overview) co_return fail(overview->error());
  auto shown = redact_historical_overview(*ctx, std::move(**overview));
  co_return ok(veradazud_types::json_codec::to_json<Json>(shown));
}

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
      async_row<get_local_stats_overview>("get_local_stats_overview", STATE, opt<std::string>("date")),
      async_row<get_telemetry_benchmark>("get_telemetry_benchmark", STATE, opt<std::uint32_t>("windowDays"),
                                         opt<std::string>("commentDate"), opt<std::string>("month")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
