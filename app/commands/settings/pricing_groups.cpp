// Pricing groups from the window: the named price sets of the settings'
// pricing section, added, renamed and deleted (each a save of the settings
// file, then the live settings), and the group a station is priced by.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/settings/tables.hpp"
#include "dispatch/row.hpp"
#include "settings/persist.hpp"
#include "services/settings_context.hpp"
#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace vs = veradazud_types::types::settings;
namespace srv = veradazud_server::models::server;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char GROUP_NAME_EMPTY[] = "groupNameEmpty";
constexpr char GROUP_NAME_DUPLICATE[] = "groupNameDuplicate";
constexpr char PRICING_GROUP_NOT_FOUND[] = "pricingGroupNotFound";
constexpr char PRICING_GROUP_LOCKED[] = "pricingGroupLocked";
constexpr char EVENT_SETTINGS_UPDATED[] = "settings_updated";

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool name_taken(vs::PricingSettings const& p, std::string_view name, std::string const* except_id) {
  return std::any_of(p.groups.begin(), p.groups.end(), [&](vs::PricingGroup const& g) {
    return (!except_id || g.id != *except_id) && same_ascii_case_blind(text::trim(g.name), name);
  });
}

std::string compact(vs::PricingGroup const& g) { return veradazud_types::json_codec::to_json(g).dump(); }

// Before a database has its first administrator the groups may be set up
// by anyone at the window (as the first start does); from then on only an
// administrator changes them.
asio::awaitable<Result<void>> admin_once_one_exists(AppState const& state) {
  std::int64_t admins = 0;
  {
    auto conn = state.db->get_conn();
    auto n = conn->query_int64("SELECT COUNT(*) FROM cashiers WHERE role_type = 1");
    if (!n) co_return Result<void>{in_error, n.error().message};
    admins = n->value_or(0);
  }
  if (admins < 1) co_return Result<void>{};
  auto check = require_admin_write_access(state);
  auto access = co_await std::move(check);
  if (!access) co_return Result<void>{in_error, access.error()};
  co_return Result<void>{};
}

// One change of the group list: checked and made on a copy of the live
// settings, saved to the settings file, then made live; nothing changes
// when a check refuses or the save fails. The change answers the group the
// command reports.
template <class Change>
asio::awaitable<Result<vs::PricingGroup>> change_groups(AppState const& state, Change change) {
  auto transition = veradazud_server::money::money_scale_transition_lock().write();
  auto const held = co_await std::move(transition);
  auto allowed = admin_once_one_exists(state);
  auto ok_to_go = co_await std::move(allowed);
  if (!ok_to_go) co_return Result<vs::PricingGroup>{in_error, ok_to_go.error()};
  auto const ctx = settings_context(state);
  vs::Settings copy = ctx.live->snapshot();
  auto changed = change(copy.pricing);
  if (!changed) co_return changed;
  if (auto saved = settings::persist_settings_atomically(ctx.settings_file, copy); !saved)
    co_return Result<vs::PricingGroup>{in_error, saved.error()};
  ctx.live->replace(std::move(copy));
  co_return changed;
}

void emit_settings_updated(AppState const& state) { (void)state.ui.emit(EVENT_SETTINGS_UPDATED); }

// The station's price per hour is worked out again from its group; the tile
// follows.
asio::awaitable<void> reprice_station(AppState const& state, std::string mac) {
  std::optional<srv::ClientHandle> client;
  {
    auto server = co_await state.server->lock();
    client = server->get_client(mac);
  }
  if (client) {
    auto record = co_await (*client)->lock();
    record->hour_price = -1;
  }
  auto tile = srv::client_callback(state.server, mac);
  co_await std::move(tile);
}

asio::awaitable<Result<Json>> add_pricing_group(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  std::string const trimmed(text::trim(name));
  if (trimmed.empty()) co_return fail(GROUP_NAME_EMPTY);
  auto change = change_groups(*state, [&](vs::PricingSettings& p) -> Result<vs::PricingGroup> {
    if (name_taken(p, trimmed, nullptr)) return {in_error, std::string(GROUP_NAME_DUPLICATE)};
    vs::PricingGroup g;
    g.id = veradazud_types::new_uuid_v4();
    g.name = trimmed;
    // A new group starts from the general prices of the moment.
    g.base_hourly_price = p.base_price_per_hour;
    g.startup_fee = p.startup_fee;
    g.base_console_price_per_hour = p.base_console_price_per_hour;
    g.console_startup_fee = p.console_startup_fee;
    g.rounding = p.rounding;
    g.member_price_per_hour = p.member_price_per_hour;
    g.locked = false;
    p.groups.push_back(g);
    return g;
  });
  auto added = co_await std::move(change);
  if (!added) co_return fail(added.error());
  emit_settings_updated(*state);
  auto audit = audit::record_audit(*state, "settings.pricing_group.add", std::string("pricing_group"), added->id,
                                   std::nullopt, compact(*added));
  co_await std::move(audit);
  co_return ok(to_json(*added));
}

asio::awaitable<Result<Json>> rename_pricing_group(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                   std::string name) {
  std::string const trimmed(text::trim(name));
  if (trimmed.empty()) co_return fail(GROUP_NAME_EMPTY);
  auto change = change_groups(*state, [&](vs::PricingSettings& p) -> Result<vs::PricingGroup> {
    auto it = std::find_if(p.groups.begin(), p.groups.end(), [&](auto const& g) { return g.id == id; });
    if (it == p.groups.end()) return {in_error, std::string(PRICING_GROUP_NOT_FOUND)};
    if (it->locked) return {in_error, std::string(PRICING_GROUP_LOCKED)};
    if (name_taken(p, trimmed, &id)) return {in_error, std::string(GROUP_NAME_DUPLICATE)};
    it->name = trimmed;
    return *it;
  });
  auto renamed = co_await std::move(change);
  if (!renamed) co_return fail(renamed.error());
  emit_settings_updated(*state);
  auto audit = audit::record_audit(*state, "settings.pricing_group.rename", std::string("pricing_group"), renamed->id,
                                   std::nullopt, compact(*renamed));
  co_await std::move(audit);
  co_return ok(to_json(*renamed));
}

asio::awaitable<Result<Json>> delete_pricing_group(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto change = change_groups(*state, [&](vs::PricingSettings& p) -> Result<vs::PricingGroup> {
    auto it = std::find_if(p.groups.begin(), p.groups.end(), [&](auto const& g) { return g.id == id; });
    if (it == p.groups.end()) return {in_error, std::string(PRICING_GROUP_NOT_FOUND)};
    if (it->locked) return {in_error, std::string(PRICING_GROUP_LOCKED)};
    auto removed = *it;
    std::erase_if(p.groups, [&](auto const& g) { return g.id == id; });
    return removed;
  });
  auto removed = co_await std::move(change);
  if (!removed) co_return fail(removed.error());
  // The stations of the group go back to the standard prices.
  auto cleared = with_conn(*state, [&](veradazud_db::Connection& c) {
    return veradazud_db::clients::queries::clear_clients_pricing_group(c, id);
  });
  if (!cleared) co_return fail(cleared.error());
  for (auto const& mac : *cleared) {
    auto reprice = reprice_station(*state, mac);
    co_await std::move(reprice);
  }
  emit_settings_updated(*state);
  auto audit = audit::record_audit(*state, "settings.pricing_group.delete", std::string("pricing_group"), id,
                                   compact(*removed), std::nullopt);
  co_await std::move(audit);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_client_pricing_group(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                       std::optional<std::string> group_id) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (group_id) {
    auto const groups = settings_context(*state).live->snapshot().pricing.groups;
    bool const known = std::any_of(groups.begin(), groups.end(),
                                   [&](vs::PricingGroup const& g) { return same_ascii_case_blind(g.id, *group_id); });
    if (!known) co_return fail(PRICING_GROUP_NOT_FOUND);
  }
  std::optional<std::string> before;
  {
    auto conn = state->db->get_conn();
    before = veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, mac);
    auto set = veradazud_db::clients::queries::set_client_pricing_group(*conn, mac, group_id);
    if (!set) co_return fail(set.error());
  }
  auto group_json = [](std::optional<std::string> const& g) {
    return Json{{"group_id", g ? Json(*g) : Json()}}.dump();
  };
  auto audit = audit::record_audit(*state, "client.pricing_group_change", std::string("client"), mac,
                                   group_json(before), group_json(group_id));
  co_await std::move(audit);
  auto reprice = reprice_station(*state, mac);
  co_await std::move(reprice);
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> pricing_group_commands() {
  static CommandRow const ROWS[] = {
      async_row<add_pricing_group>("add_pricing_group", STATE, arg<std::string>("name")),
      async_row<rename_pricing_group>("rename_pricing_group", STATE, arg<std::string>("id"), arg<std::string>("name")),
      async_row<delete_pricing_group>("delete_pricing_group", STATE, arg<std::string>("id")),
      async_row<set_client_pricing_group>("set_client_pricing_group", STATE, arg<std::string>("mac"),
                                          opt<std::string>("groupId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
