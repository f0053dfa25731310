// The log pages: the live operations log, the action names of its filter,
// the access-log day files (search, a day's facts, the list of days, the
// export of one day) and the applying of the saved access-log settings to the
// running server and the connected client PCs. What a cashier sees follows
// the log mask: the tab rule, then the history scope counted by calendar day.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/log_scope.hpp"
#include "commands/reports/logs.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "services/gateway_link.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/access_log_query.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/requests/station_logs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/access_log/day_info.hpp"
#include "veradazud_types/types/access_log/page.hpp"
#include "veradazud_types/types/access_log/records.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace al = veradazud_types::types::access_log;
using veradazud_types::in_error;

std::string public_ip_from_wans(dispatch::Json const& answer, std::string const& saved) {
  if (!answer.is_object()) return saved;
  auto const def = answer.find("default_wan");
  if (def == answer.end() || !def->is_string()) return saved;
  auto const wans = answer.find("wans");
  if (wans == answer.end() || !wans->is_array()) return saved;
  for (auto const& w : *wans) {
    if (!w.is_object()) continue;
    auto const id = w.find("id");
    if (id == w.end() || !id->is_string() || *id != *def) continue;
    auto const address = w.find("address");
    if (address == w.end() || !address->is_string()) return saved;
    auto const trimmed = std::string(veradazud_types::text::trim(address->get_ref<std::string const&>()));
    return trimmed.empty() ? saved : trimmed;
  }
  return saved;
}

Result<al::AccessLogQuery> scoped_access_log_query(CashierAccessContext const& ctx, al::AccessLogQuery q) {
  auto const scope = history_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == HistoryScope::Today) q.date_from = q.date_to = current_calendar_date_label();
  return q;
}

Result<std::string> scoped_access_log_date(CashierAccessContext const& ctx, std::string date) {
  auto const scope = history_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == HistoryScope::Today && date != current_calendar_date_label())
    return {in_error, CASHIER_PERMISSION_DENIED};
  return Result<std::string>(boost::system::in_place_value, std::move(date));
}

Result<std::vector<std::string>> scoped_access_log_days(CashierAccessContext const& ctx,
                                                        std::vector<std::string> days) {
  auto const scope = history_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == HistoryScope::Today) {
    auto const today = current_calendar_date_label();
    std::erase_if(days, [&](std::string const& d) { return d != today; });
  }
  return days;
}

namespace {

namespace asio = boost::asio;
namespace access_log = veradazud_server::models::access_log;
namespace live_log = veradazud_server::models::live_log;
namespace srv = veradazud_server::models::server;
using namespace dispatch;

constexpr std::uint64_t LOG_VIEW = 0x1;
constexpr std::uint64_t TAB_LIVE_LOG = 0x10;
constexpr std::uint64_t TAB_ACCESS_LOG = 0x100;
constexpr std::size_t DEFAULT_DAY_LIMIT = 400;

// The log area's access check, then the live-log tab on the same context.
asio::awaitable<Result<CashierAccessContext>> live_log_reader(AppState const& state) {
  auto check = require_cashier_access(state, PermissionArea::Log, LOG_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return ctx;
  if (!log_tab_allowed(*ctx, TAB_LIVE_LOG)) co_return Result<CashierAccessContext>{in_error, CASHIER_PERMISSION_DENIED};
  co_return ctx;
}

asio::awaitable<Result<Json>> get_live_log_snapshot(Ctx&, std::shared_ptr<AppState> state) {
  auto check = live_log_reader(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto copy = live_log::snapshot();
  auto entries = co_await std::move(copy);
  co_return ok(to_json(entries));
}

asio::awaitable<Result<Json>> get_actions(Ctx&, std::shared_ptr<AppState> state) {
  auto check = live_log_reader(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto const scope = history_scope(*ctx);
  if (!scope) co_return fail(scope.error());
  auto const r = with_conn(*state, [&](auto& c) {
    if (*scope == HistoryScope::All) return veradazud_db::logs::queries::get_actions(c);
    auto const [from, to] = local_day_bounds();
    return veradazud_db::logs::queries::get_actions_in_range(c, from, to);
  });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_access_logs(Ctx&, std::shared_ptr<AppState> state, al::AccessLogQuery query) {
  auto check = require_log_tab(*state, TAB_ACCESS_LOG);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto scoped = scoped_access_log_query(*ctx, std::move(query));
  if (!scoped) co_return fail(scoped.error());
  auto job = [q = std::move(*scoped)] { return access_log::query(q); };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto page = co_await std::move(run);
  co_return answer(page);
}

asio::awaitable<Result<Json>> get_access_log_day_info(Ctx&, std::shared_ptr<AppState> state, std::string date) {
  auto check = require_log_tab(*state, TAB_ACCESS_LOG);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto scoped = scoped_access_log_date(*ctx, std::move(date));
  if (!scoped) co_return fail(scoped.error());
  auto job = [d = std::move(*scoped)] { return access_log::day_info(d); };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto info = co_await std::move(run);
  co_return answer(info);
}

asio::awaitable<Result<Json>> get_access_log_available_days(Ctx&, std::shared_ptr<AppState> state,
                                                            std::optional<std::uint64_t> limit) {
  auto check = require_log_tab(*state, TAB_ACCESS_LOG);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  // A refused cashier costs no look at the folder.
  if (auto const scope = history_scope(*ctx); !scope) co_return fail(scope.error());
  auto const n = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, SIZE_MAX)) : DEFAULT_DAY_LIMIT;
  auto job = [n] { return access_log::available_days(n); };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto days = co_await std::move(run);
  if (!days) co_return fail(days.error());
  co_return answer(scoped_access_log_days(*ctx, std::move(*days)));
}

asio::awaitable<Result<Json>> export_access_log_day(Ctx&, std::shared_ptr<AppState> state, std::string date,
                                                    std::string target_path) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto job = [date, target_path]() -> Result<void> {
    auto r = access_log::export_day(date, target_path);
    if (!r) return {in_error, r.error().text};
    return {};
  };
  auto run = spawn_blocking(runtime_a(), std::move(job));
  auto done = co_await std::move(run);
  if (!done) co_return fail(done.error());
  if (!*done) co_return fail(done->error());
  co_return ok(Json(target_path));
}

asio::awaitable<Result<Json>> apply_access_log_settings(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto const server = state->server;
  bool enabled = false, domains = false, processes = false;
  std::string saved_ip;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    auto const& a = live->access_log;
    enabled = a.enabled;
    domains = a.log_connections && a.log_domains;
    processes = a.log_connections && a.log_processes;
    saved_ip = a.public_ip;
  }
  auto const wans = services::gateway_request("GET", "/api/wans", std::nullopt);
  auto const public_ip = wans ? public_ip_from_wans(*wans, saved_ip) : saved_ip;
  bool const was_enabled = access_log::is_enabled();
  access_log::set_config(enabled, domains, processes, public_ip);
  if (server) {
    if (!was_enabled && enabled) {
      auto snapshot = srv::record_access_log_snapshot(server, true);
      co_await std::move(snapshot);
    }
    auto push = srv::push_access_log_config_to_connected_clients(server);
    co_await std::move(push);
  }
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> report_log_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_live_log_snapshot>("get_live_log_snapshot", STATE),
      async_row<get_actions>("get_actions", STATE),
      async_row<get_access_logs>("get_access_logs", STATE, arg<al::AccessLogQuery>("query")),
      async_row<get_access_log_day_info>("get_access_log_day_info", STATE, arg<std::string>("date")),
      async_row<get_access_log_available_days>("get_access_log_available_days", STATE,
                                               opt<std::uint64_t>("limit")),
      async_row<export_access_log_day>("export_access_log_day", STATE, arg<std::string>("date"),
                                       arg<std::string>("targetPath")),
      async_row<apply_access_log_settings>("apply_access_log_settings", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
