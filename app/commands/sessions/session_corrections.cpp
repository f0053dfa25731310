// UI commands that correct a running session: "set_client_equipment_count"
// (how many units of a rented item the session uses, which changes what it
// costs) and "set_pc_session_start_time" (a session started late is moved
// back to when the guest sat down, with a written reason in the system log).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/sessions/session_support.hpp"
#include "commands/sessions/tables.hpp"
#include "commands/log_scope.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_start_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace cl = veradazud_server::models::client;
namespace text = veradazud_types::text;
using namespace dispatch;

constexpr char CLIENT_NOT_CONNECTED[] = "clientNotConnected";
constexpr char EQUIPMENT_NOT_CONFIGURED[] = "equipmentNotConfigured";
constexpr char REASON_REQUIRED[] = "consoleStartTimeReasonRequired";
constexpr std::uint64_t SESSION_TIME_CONTROL = 0x10;

// Unicode lower case of the ASCII letters; other characters as they are
// (the keys of the equipment rules are ASCII words).
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

asio::awaitable<Result<Json>> set_client_equipment_count(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                         std::string key, std::uint32_t count) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::string const trimmed(text::trim(key));
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return fail(CLIENT_NOT_CONNECTED);
  std::uint32_t before = 0, after = 0;
  {
    auto r = co_await (*rec)->lock();
    if (!r->connection) co_return fail(CLIENT_NOT_CONNECTED);
    auto const wanted = lower(trimmed);
    auto find = [&] {
      return std::find_if(r->equipment.begin(), r->equipment.end(),
                          [&](auto const& item) { return cl::equipment_identity_key(item) == wanted; });
    };
    auto it = find();
    if (it == r->equipment.end()) co_return fail(EQUIPMENT_NOT_CONFIGURED);
    before = it->count;
    auto const pay = r->session ? r->session->payment_type : r->payment_type;
    auto set = cl::set_equipment_count(r->equipment, r->status, pay, trimmed, count);
    if (!set) co_return fail(set.error());
    after = find()->count;
  }
  if (after == before) co_return ok(Json(false));
  {
    auto sync = srv::sync_session_pricing(state->server, mac, veradazud_server::models::session_pricing::PricingSyncReason::Tick);
    (void)co_await std::move(sync);
  }
  {
    auto logged = srv::log_action(state->server, "client", "clientEquipmentCountChanged", mac, std::nullopt,
                                  trimmed + ":" + std::to_string(after), std::nullopt, access->cashier.id);
    co_await std::move(logged);
  }
  auto tile = srv::client_callback(state->server, mac);
  co_await std::move(tile);
  co_return ok(Json(true));
}

asio::awaitable<Result<Json>> set_pc_session_start_time(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                        std::string session_id, std::int64_t start_time,
                                                        std::string reason) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, SESSION_TIME_CONTROL);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const trimmed = text::trim(reason);
  if (char_count(trimmed) < 3) co_return fail(REASON_REQUIRED);
  auto const note = start_time_log_note(trimmed);
  auto correct = srv::set_pc_session_start_time(state->server, mac, std::move(session_id), access->cashier.id,
                                                start_time);
  auto changed = co_await std::move(correct);
  if (!changed) co_return fail(changed.error());
  veradazud_db::logs::queries::NewLog row;
  row.category = "session";
  row.action = "pcStartTimeChanged";
  row.pc = changed->hostname;
  row.ip = changed->ip;
  row.cashier_id = access->cashier.id;
  row.message = "pc_start_time_changed previous=\"" + format_log_clock(changed->previous_start) + "\" new=\"" +
                format_log_clock(changed->new_start) +
                "\" used_delta_minutes=" + std::to_string(srv::rounded_minutes(changed->billed_delta_seconds)) +
                " note=" + note;
  {
    auto conn = state->db->get_conn();
    (void)veradazud_db::logs::queries::add_log(*conn, row);
  }
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> session_correction_commands() {
  static CommandRow const ROWS[] = {
      async_row<set_client_equipment_count>("set_client_equipment_count", STATE, arg<std::string>("mac"),
                                            arg<std::string>("key"), arg<std::uint32_t>("count")),
      async_row<set_pc_session_start_time>("set_pc_session_start_time", STATE, arg<std::string>("mac"),
                                           arg<std::string>("sessionId"), arg<std::int64_t>("startTime"),
                                           arg<std::string>("reason")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
