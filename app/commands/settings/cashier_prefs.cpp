// UI commands of the cashier preferences: the signed-in cashier's own look of
// the manager window, loaded, saved whole, or changed one field at a time.
// No command names a cashier: each acts on whoever is signed in.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "services/cashier_prefs.hpp"
#include "commands/cashier_access.hpp"
#include "commands/settings/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cp = cashier_prefs;
using namespace dispatch;
using cp::CashierPreferences;
using veradazud_types::in_error;
using dispatch::to_json;

asio::awaitable<Result<std::string>> signed_in_id(AppState const& state) {
  auto check = require_cashier_signed_in_returning_id(state);
  auto id = co_await std::move(check);
  if (!id) co_return Result<std::string>{in_error, id.error()};
  if (!cp::valid_cashier_id(*id)) co_return Result<std::string>{in_error, cp::ERR_ID_INVALID};
  co_return id;
}

// Reads the stored record, lets `change` alter it and writes it back, all
// under the preference lock. The path is worked out under the lock, so a
// write never lands in a data folder that a move has just left.
template <class F>
asio::awaitable<Result<Json>> update_preferences(AppState const& state, F change) {
  auto find = signed_in_id(state);
  auto id = co_await std::move(find);
  if (!id) co_return Result<Json>{in_error, id.error()};
  auto locking = cp::preferences_lock().lock();
  auto guard = co_await std::move(locking);
  auto const path = cp::preferences_path(*id);
  if (!path) co_return Result<Json>{in_error, path.error()};
  auto record = cp::read_preferences(*path);
  change(record);
  if (auto w = cp::write_preferences(*path, record); !w) co_return Result<Json>{in_error, w.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> load_cashier_preferences(Ctx&, std::shared_ptr<AppState> state) {
  auto find = signed_in_id(*state);
  auto id = co_await std::move(find);
  if (!id) co_return Result<Json>{in_error, id.error()};
  auto locking = cp::preferences_lock().lock();
  auto guard = co_await std::move(locking);
  auto const path = cp::preferences_path(*id);
  if (!path) co_return Result<Json>{in_error, path.error()};
  co_return ok(to_json(cp::read_preferences(*path)));
}

asio::awaitable<Result<Json>> save_cashier_preferences(Ctx&, std::shared_ptr<AppState> state,
                                                       CashierPreferences preferences) {
  // The home layout has its own command; whatever the window sent for it is dropped.
  auto change = [received = std::move(preferences)](CashierPreferences& stored) mutable {
    received.home_layout = std::move(stored.home_layout);
    stored = std::move(received);
  };
  auto run = update_preferences(*state, std::move(change));
  co_return co_await std::move(run);
}

// A single-field command: its argument is checked before the cashier is looked up.
template <class F>
asio::awaitable<Result<Json>> checked_update(AppState const& state, Result<void> check, F change) {
  if (!check) co_return Result<Json>{in_error, check.error()};
  auto run = update_preferences(state, std::move(change));
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> set_cashier_home_layout(Ctx&, std::shared_ptr<AppState> state, std::string layout) {
  auto run = checked_update(*state, cp::check_home_layout(layout),
                            [&layout](CashierPreferences& stored) { stored.home_layout = layout; });
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> set_cashier_wifi_device_card_scale(Ctx&, std::shared_ptr<AppState> state,
                                                                 std::uint16_t scale) {
  auto run = checked_update(*state, cp::check_wifi_device_card_scale(scale),
                            [scale](CashierPreferences& stored) { stored.wifi_device_card_scale = scale; });
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> set_cashier_wifi_devices_view(Ctx&, std::shared_ptr<AppState> state, std::string view) {
  auto run = checked_update(*state, cp::check_wifi_devices_view(view),
                            [&view](CashierPreferences& stored) { stored.wifi_devices_view = view; });
  co_return co_await std::move(run);
}

}  // namespace

std::span<CommandRow const> cashier_preference_commands() {
  static CommandRow const ROWS[] = {
      async_row<load_cashier_preferences>("load_cashier_preferences", STATE),
      async_row<save_cashier_preferences>("save_cashier_preferences", STATE, arg<CashierPreferences>("preferences")),
      async_row<set_cashier_home_layout>("set_cashier_home_layout", STATE, arg<std::string>("layout")),
      async_row<set_cashier_wifi_device_card_scale>("set_cashier_wifi_device_card_scale", STATE,
                                                    arg<std::uint16_t>("scale")),
      async_row<set_cashier_wifi_devices_view>("set_cashier_wifi_devices_view", STATE, arg<std::string>("view")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
