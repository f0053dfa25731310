// UI commands of the console power control. Each decodes its arguments,
// checks the console area's rights, calls one function of the power
// service or the power-link store, and replies.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/consoles/power_tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/pairing.hpp"
#include "veradazud_server/models/console_power/power.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace gen = veradazud_types::types::general;
namespace pq = veradazud_db::consoles::power_queries;
using namespace dispatch;
using dispatch::to_json;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// The console area's bits: reading the power view, changing stored data.
constexpr std::uint64_t CONSOLE_READ = 0x1;
constexpr std::uint64_t CONSOLE_WRITE = 0x8;
constexpr std::uint32_t DEFAULT_EVENT_LIMIT = 10;
constexpr char UNKNOWN_ACTION[] = "consoles.power.error.unknownAction";

Result<Json> fail(std::string e) { return {veradazud_types::in_error, std::move(e)}; }

asio::awaitable<Result<void>> can_read(AppState const& s) {
  auto check = require_cashier_access(s, PermissionArea::Console, CONSOLE_READ);
  auto r = co_await std::move(check);
  if (!r) co_return Result<void>{veradazud_types::in_error, r.error()};
  co_return Result<void>{};
}
asio::awaitable<Result<void>> can_write(AppState const& s) {
  auto check = require_cashier_write_access(s, PermissionArea::Console, CONSOLE_WRITE);
  auto r = co_await std::move(check);
  if (!r) co_return Result<void>{veradazud_types::in_error, r.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<Json>> get_console_power_snapshots(Ctx&, std::shared_ptr<AppState> state) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  std::vector<gen::ConsolePowerSnapshot> out;
  {
    auto g = cp::power_state();
    for (auto const& [id, s] : g->snapshots) out.push_back(s);
  }
  co_return ok(to_json(out));
}

asio::awaitable<Result<Json>> get_console_power_summary(Ctx&, std::shared_ptr<AppState> state) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  gen::ConsolePowerSummary summary;
  {
    auto g = cp::power_state();
    summary = cp::summary_from_state(*g);
  }
  co_return ok(to_json(summary));
}

asio::awaitable<Result<Json>> get_console_power_links(Ctx&, std::shared_ptr<AppState> state) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto conn = state->db->get_conn();
  auto links = pq::get_power_links(*conn);
  if (!links) co_return fail(links.error());
  co_return ok(to_json(*links));
}

asio::awaitable<Result<Json>> get_console_power_events(Ctx&, std::shared_ptr<AppState> state, std::uint32_t console_id,
                                                       std::optional<std::uint32_t> limit) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto const n = limit.value_or(DEFAULT_EVENT_LIMIT);
  if (n == 0) co_return ok(Json::array());
  auto conn = state->db->get_conn();
  auto events = pq::get_power_events(*conn, console_id, n);
  if (!events) co_return fail(events.error());
  co_return ok(to_json(*events));
}

asio::awaitable<Result<Json>> discover_ps_consoles(Ctx&, std::shared_ptr<AppState> state) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto sweeping = cp::sweep(*state);
  auto found = co_await std::move(sweeping);
  if (!found) co_return fail(found.error());
  co_return ok(to_json(*found));
}

asio::awaitable<Result<Json>> probe_ps_console(Ctx&, std::shared_ptr<AppState> state, std::string address,
                                               std::optional<gen::PsHostType> host_type) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto probing = cp::probe_playstation(std::move(address), host_type.value_or(gen::PsHostType::Ps5));
  auto found = co_await std::move(probing);
  if (!found) co_return fail(found.error());
  co_return ok(to_json(*found));
}

asio::awaitable<Result<Json>> console_power_command(Ctx&, std::shared_ptr<AppState> state, std::uint32_t console_id,
                                                    std::string action, std::optional<std::string> source) {
  auto access = can_write(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  std::string const label = source == "retryAll" ? "retryAll" : "manual";
  Result<void> r;
  if (action == "wake") {
    auto waking = cp::wake_console_inner(*state, console_id, label, false, false);
    r = co_await std::move(waking);
  } else if (action == "standby") {
    auto resting = cp::standby_console_inner(*state, console_id, label, std::nullopt);
    r = co_await std::move(resting);
  } else if (action == "test") {
    auto testing = cp::test_console(*state, console_id);
    r = co_await std::move(testing);
  } else {
    co_return fail(UNKNOWN_ACTION);
  }
  if (!r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_console_login_passcode(Ctx&, std::shared_ptr<AppState> state,
                                                         std::uint32_t console_id,
                                                         std::optional<std::string> passcode) {
  auto access = can_write(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto setting = cp::set_login_passcode(*state, console_id, std::move(passcode));
  auto r = co_await std::move(setting);
  if (!r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_console_login_passcode_set(Ctx&, std::shared_ptr<AppState> state,
                                                             std::uint32_t console_id) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto r = cp::login_passcode_set(*state, console_id);
  if (!r) co_return fail(r.error());
  co_return ok(Json(*r));
}

asio::awaitable<Result<Json>> unpair_ps_console(Ctx&, std::shared_ptr<AppState> state, std::uint32_t console_id,
                                                std::optional<gen::ConsolePowerRole> role) {
  auto access = can_write(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  {
    auto conn = state->db->get_conn();
    // "Console" or no role removes both links; "Display" the display only.
    auto const which = role == gen::ConsolePowerRole::Display ? role : std::nullopt;
    auto r = pq::delete_power_link(*conn, console_id, which);
    if (!r) co_return fail(r.error());
  }
  auto sweeping = cp::sweep(*state);
  (void)co_await std::move(sweeping);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_console_display_inputs(Ctx&, std::shared_ptr<AppState> state,
                                                         std::uint32_t console_id) {
  auto access = can_read(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto listing = cp::display_inputs(*state, console_id);
  auto inputs = co_await std::move(listing);
  if (!inputs) co_return fail(inputs.error());
  Json out = Json::array();
  for (auto const& [id, label] : *inputs) out.push_back(Json::array({id, label}));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_console_display_input(Ctx&, std::shared_ptr<AppState> state,
                                                        std::uint32_t console_id,
                                                        std::optional<std::string> input_id) {
  auto access = can_write(*state);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto setting = cp::set_display_input(*state, console_id, std::move(input_id));
  auto r = co_await std::move(setting);
  if (!r) co_return fail(r.error());
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> console_power_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_console_power_snapshots>("get_console_power_snapshots", STATE),
      async_row<get_console_power_summary>("get_console_power_summary", STATE),
      async_row<get_console_power_links>("get_console_power_links", STATE),
      async_row<get_console_power_events>("get_console_power_events", STATE, arg<std::uint32_t>("consoleId"),
                                          opt<std::uint32_t>("limit")),
      async_row<discover_ps_consoles>("discover_ps_consoles", STATE),
      async_row<probe_ps_console>("probe_ps_console", STATE, arg<std::string>("address"),
                                  opt<gen::PsHostType>("hostType")),
      async_row<console_power_command>("console_power_command", STATE, arg<std::uint32_t>("consoleId"),
                                       arg<std::string>("action"), opt<std::string>("source")),
      async_row<set_console_login_passcode>("set_console_login_passcode", STATE, arg<std::uint32_t>("consoleId"),
                                            opt<std::string>("passcode")),
      async_row<get_console_login_passcode_set>("get_console_login_passcode_set", STATE,
                                                arg<std::uint32_t>("consoleId")),
      async_row<get_console_display_inputs>("get_console_display_inputs", STATE, arg<std::uint32_t>("consoleId")),
      async_row<set_console_display_input>("set_console_display_input", STATE, arg<std::uint32_t>("consoleId"),
                                           opt<std::string>("inputId")),
      async_row<unpair_ps_console>("unpair_ps_console", STATE, arg<std::uint32_t>("consoleId"),
                                   opt<gen::ConsolePowerRole>("role")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
