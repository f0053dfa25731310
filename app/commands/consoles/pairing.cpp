// UI commands that pair a console station's devices: its PlayStation with
// the PIN the console shows, and its TV with the TV's prompt or code. Each
// decodes, checks the right to change the console area, calls the power
// service's pairing and replies with its result.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/consoles/power_tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/console_power/pairing.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace gen = veradazud_types::types::general;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// The console area's bit for changing stored data, as the power command.
constexpr std::uint64_t CONSOLE_WRITE = 0x8;

Result<Json> fail(std::string e) { return {veradazud_types::in_error, std::move(e)}; }

Result<Json> reply(Result<gen::ConsolePairingResult> const& r) {
  if (!r) return fail(r.error());
  return ok(Json::parse(gen::console_pairing_result_json(*r)));
}

asio::awaitable<Result<Json>> pair_ps_console(Ctx&, std::shared_ptr<AppState> state, std::uint32_t console_id,
                                              std::string host_id, std::string ip_address, gen::PsHostType host_type,
                                              std::string pin, std::optional<bool> manual_address,
                                              std::optional<std::string> login_passcode) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_WRITE);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cp::PlayStationPairing in{console_id,    std::move(host_id), std::move(ip_address), host_type,
                            std::move(pin), false,             std::move(login_passcode)};
  if (manual_address.value_or(false)) {
    // A typed address pairs whichever console answers there.
    auto probing = cp::probe_playstation(in.ip_address, host_type);
    auto found = co_await std::move(probing);
    if (!found) co_return fail(found.error());
    in.host_id = found->host_id;
    in.manual_address = true;
  }
  auto pairing = cp::pair_console(*state, std::move(in));
  auto r = co_await std::move(pairing);
  co_return reply(r);
}

asio::awaitable<Result<Json>> pair_console_display(Ctx&, std::shared_ptr<AppState> state, std::uint32_t console_id,
                                                   std::string ip_address, std::optional<std::string> mac_address,
                                                   std::optional<std::string> input_id,
                                                   std::optional<std::string> pin) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_WRITE);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cp::DisplayPairing in{console_id, std::move(ip_address), std::move(mac_address), std::move(input_id),
                        std::move(pin)};
  auto pairing = cp::pair_display(*state, std::move(in));
  auto r = co_await std::move(pairing);
  co_return reply(r);
}

}  // namespace

std::span<CommandRow const> console_pairing_commands() {
  static CommandRow const ROWS[] = {
      async_row<pair_ps_console>("pair_ps_console", STATE, arg<std::uint32_t>("consoleId"), arg<std::string>("hostId"),
                                 arg<std::string>("ipAddress"), arg<gen::PsHostType>("hostType"),
                                 arg<std::string>("pin"), opt<bool>("manualAddress"), opt<std::string>("loginPasscode")),
      async_row<pair_console_display>("pair_console_display", STATE, arg<std::uint32_t>("consoleId"),
                                      arg<std::string>("ipAddress"), opt<std::string>("macAddress"),
                                      opt<std::string>("inputId"), opt<std::string>("pin")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
