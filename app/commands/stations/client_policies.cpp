// UI commands that act on many client PCs at once: switching them off,
// restarting them or signing their users out; the client tasks they run;
// their security switches, disk protection and restriction profiles. Each
// change reaches the connected stations before the command answers.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>
#include <cstdio>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "settings/save.hpp"
#include "services/settings_context.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/pushes/disk_protection.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace vs = veradazud_types::types::settings;
namespace tasks = veradazud_db::client_tasks::queries;
namespace vtext = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::types::client_tasks::ClientTask;

// Guards the power commands and set_disk_protection. client_pcs.cpp keeps its own constant with
// the same value for waking PCs, so a change to the bit has to be made in both places.
constexpr std::uint64_t AUTH_POWER = 0x20;
// Error and success texts the commands answer with. The two ending in ": " are prefixes that get
// the cause appended.
constexpr char DISK_PROTECTION_PASSWORD_MISSING[] = "diskProtectionPasswordMissing";
constexpr char DISK_PROTECTION_PARTIAL_FAILURE[] = "diskProtectionPartialFailure";
constexpr char DISK_PROTECTION_SUCCESS[] = "set_disk_protection success!";
constexpr char RESTRICTIONS_UNKNOWN_PROFILE[] = "restrictionsUnknownProfile";
constexpr char SAVE_SETTINGS_FAILED[] = "saveSettingsFailed: ";
constexpr char SECURITY_DELIVERY_FAILED[] = "securityConfigDeliveryFailed: ";
// Id of the profile that assign_restriction_profile treats specially: its station list is never
// edited there, and choosing it means having no profile of one's own.
constexpr char GLOBAL_PROFILE[] = "global";

// Builds the failure side of Result from a constant, a joined text or the error of another result.
Result<Json> refused(std::string e) { return {in_error, std::move(e)}; }

// ---- power ----

// The per-station outcomes are not reported: a station that is off, silent
// or refusing is the cashier's to see on its tile.
asio::awaitable<Result<Json>> power_to_list(AppState const& state, std::vector<std::string> macs, cs::ShutdownData what,
                                            char const* success) {
  // The permission is checked here, once for the three commands that call this, so they have no
  // check of their own. A new caller is covered in the same way.
  auto access = co_await require_cashier_write_access(state, PermissionArea::Auth, AUTH_POWER);
  if (!access) co_return refused(access.error());
  // One call carries the whole list, and the await returns when that call is done. An empty list
  // also ends in the success text.
  auto send = srv::send_command_many(state.server, std::move(macs), srv::Command{cs::command::SystemShutdown{what}});
  (void)co_await std::move(send);
  co_return ok(Json(success));
}

// This command and the next two differ only in the ShutdownData value and the success text.
// power_to_list holds a reference to *state, which stays valid because the state pointer lives in
// this frame until the await is over.
asio::awaitable<Result<Json>> shutdown_clients(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs) {
  auto run = power_to_list(*state, std::move(macs), cs::ShutdownData::Shutdown, "shutdown_clients success!");
  co_return co_await std::move(run);
}
asio::awaitable<Result<Json>> reboot_clients(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs) {
  auto run = power_to_list(*state, std::move(macs), cs::ShutdownData::Reboot, "reboot_clients success!");
  co_return co_await std::move(run);
}
// Signing out travels as the same SystemShutdown command as switching off, with Logout as its
// kind.
asio::awaitable<Result<Json>> system_logout_clients(Ctx&, std::shared_ptr<AppState> state,
                                                    std::vector<std::string> macs) {
  auto run = power_to_list(*state, std::move(macs), cs::ShutdownData::Logout, "system_logout_clients success!");
  co_return co_await std::move(run);
}

// Here the server picks the stations from the target instead of the caller listing them. The
// answer is a number, not a text.
asio::awaitable<Result<Json>> shutdown_clients_by_target(Ctx&, std::shared_ptr<AppState> state,
                                                         srv::ShutdownTarget target) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_POWER);
  if (!access) co_return refused(access.error());
  auto collect = srv::collect_shutdown_targets(state->server, target);
  auto macs = co_await std::move(collect);
  // Has to be read before the list is moved into the send below, since a moved-from vector no
  // longer holds a dependable size.
  auto const n = macs.size();
  // When no station fits the target, nothing is sent and the answer is 0.
  if (n > 0) {
    auto send = srv::send_command_many(state->server, std::move(macs),
                                       srv::Command{cs::command::SystemShutdown{cs::ShutdownData::Shutdown}});
    (void)co_await std::move(send);
  }
  // This is the number of stations addressed. Their replies were dropped, so it does not tell how
  // many really shut down.
  co_return ok(Json(n));
}

// ---- client tasks ----

asio::awaitable<void> push_tasks_and_menu(AppState const& state, char const* after) {
  // Sends the tasks first, then the client menu, each awaited in turn. By this time the database
  // change is done, so a failed menu push is only printed, and the calling command still answers
  // with success.
  auto push = srv::push_client_tasks_to_connected_clients(state.server);
  co_await std::move(push);
  auto menu = srv::push_client_menu_to_connected_clients(state.server);
  auto pushed = co_await std::move(menu);
  if (!pushed) std::fprintf(stderr, "Failed to push client menu after %s: %s\n", after, pushed.error().c_str());
}

// Reading the list asks for administrator access, while the commands below that change or run
// tasks ask for administrator write access.
asio::awaitable<Result<Json>> get_client_tasks(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin(*state);
  if (!access) co_return refused(access.error());
  auto conn = state->db->get_conn();
  co_return answer(tasks::get_all_tasks(*conn));
}

// Stores the task, then brings the connected stations up to date. A database error returns before
// the push, so stations are not sent a list that was not saved.
asio::awaitable<Result<Json>> upsert_client_task(Ctx&, std::shared_ptr<AppState> state, ClientTask task) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  // Holds the id that the store returns, which is also the answer, so the caller learns under
  // which id the task is kept. It is declared outside the block because the connection is given up
  // before the pushes.
  std::string id;
  {
    auto conn = state->db->get_conn();
    auto saved = tasks::upsert_task(*conn, task);
    if (!saved) co_return refused(saved.error());
    id = std::move(*saved);
  }
  auto push = push_tasks_and_menu(*state, "upsert_client_task");
  co_await std::move(push);
  co_return ok(Json(id));
}

// Deletes first and pushes afterwards, so the stations get the list without the task. The answer
// is null on success.
asio::awaitable<Result<Json>> delete_client_task(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  {
    auto conn = state->db->get_conn();
    auto deleted = tasks::delete_task(*conn, id);
    if (!deleted) co_return refused(deleted.error());
  }
  auto push = push_tasks_and_menu(*state, "delete_client_task");
  co_await std::move(push);
  co_return ok(Json());
}

// Stores the new order and pushes the task list alone; unlike saving and deleting, it does not
// push the client menu.
asio::awaitable<Result<Json>> reorder_client_tasks(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  {
    auto conn = state->db->get_conn();
    auto reordered = tasks::reorder_tasks(*conn, ids);
    if (!reordered) co_return refused(reordered.error());
  }
  auto push = srv::push_client_tasks_to_connected_clients(state->server);
  co_await std::move(push);
  co_return ok(Json());
}

// Changes nothing in the database and does not look the id up here; it goes straight to the push.
// The null answer means the push was made, not that a station ran the task.
asio::awaitable<Result<Json>> run_client_task_now(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  auto push = srv::push_run_task_now(state->server, std::move(id));
  co_await std::move(push);
  co_return ok(Json());
}

// ---- settings sections ----

// Writes the change into the live settings first (they keep it even when the
// file cannot be written), then saves the whole document.
template <class Change>
asio::awaitable<Result<void>> change_live_and_save(AppState const& state, Change change) {
  // The commands that save settings in this file go through here. The caller passes a function
  // that edits one section, and the rest of the document is carried over from the snapshot.
  auto const ctx = settings_context(state);
  // Copy, edit and replace run without an await in between. An await here would let another
  // command change the live settings, and the replace would then overwrite that change with this
  // older copy.
  vs::Settings copy = ctx.live->snapshot();
  change(copy);
  ctx.live->replace(copy);
  // The copy may be moved away only now, after replace has been given its contents.
  auto save = settings::save_settings(ctx, std::move(copy));
  auto saved = co_await std::move(save);
  // A failure here concerns the file alone. The live settings already hold the change, so a
  // refused command does not mean that nothing happened.
  if (!saved) co_return Result<void>{in_error, SAVE_SETTINGS_FAILED + saved.error()};
  co_return Result<void>{};
}

// Asks for write access although it only reads. The answer comes from the live settings, so it can
// show a change whose save to the file failed.
asio::awaitable<Result<Json>> get_client_security_config(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  co_return ok(dispatch::to_json(settings_context(*state).live->snapshot().client_security));
}

asio::awaitable<Result<Json>> set_client_security_config(Ctx&, std::shared_ptr<AppState> state,
                                                         vs::ClientSecurityConfig config) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  // The lambda refers to config in this frame, which is fine because the frame waits here until
  // the save has finished. The same holds for the other callers of change_live_and_save.
  auto save = change_live_and_save(*state, [&](vs::Settings& s) { s.client_security = config; });
  auto saved = co_await std::move(save);
  if (!saved) co_return refused(saved.error());
  auto push = srv::push_security_config_to_connected_clients(state->server);
  auto pushed = co_await std::move(push);
  // Unlike the restriction commands, this one reports a failed delivery to the caller. The
  // configuration is already live and saved by then, so the error means stations may still run the
  // old one.
  if (!pushed) co_return refused(SECURITY_DELIVERY_FAILED + pushed.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_disk_protection(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs,
                                                  cs::DiskProtectionProduct product, bool active) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_POWER);
  if (!access) co_return refused(access.error());
  // A copy of the section kept in this frame. The password reference below points into it, so it
  // must not be turned into a temporary.
  auto const dp = settings_context(*state).live->snapshot().disk_protection;
  // Picks by product: Shadow Defender has its own password, and any other value falls to the Deep
  // Freeze one. The password is only checked here and is not passed to the call that follows.
  auto const& password =
      product == cs::DiskProtectionProduct::ShadowDefender ? dp.shadow_defender_password : dp.deep_freeze_password;
  // A password the settings could not open (another installation's key) is
  // no password the tool knows.
  if (vtext::trim(password).empty() || veradazud_types::install_key::is_sealed(password))
    co_return refused(DISK_PROTECTION_PASSWORD_MISSING);
  auto send = srv::set_disk_protection(state->server, std::move(macs), product, active);
  auto const outcomes = co_await std::move(send);
  // The commands have already gone out, so this loop only judges the results. One station that
  // failed or answered with an error status is enough: with five stations and one error the answer
  // is a partial failure, though the other four may have switched. With no outcomes at all the
  // answer is success.
  for (auto const& [mac, r] : outcomes) {
    // !r has to come first, as there is no status to read when the call itself failed.
    if (!r || std::holds_alternative<cs::ResponseStatus::Error>(r->status.value))
      co_return refused(DISK_PROTECTION_PARTIAL_FAILURE);
  }
  co_return ok(Json(DISK_PROTECTION_SUCCESS));
}

// Shared last step of the two restriction commands. A failed push is printed with the command's
// name and not returned, because the profiles are already in the settings at this point.
asio::awaitable<void> deliver_restrictions(AppState const& state, char const* command) {
  auto push = srv::push_client_restrictions_to_connected_clients(state.server);
  auto pushed = co_await std::move(push);
  if (!pushed) std::fprintf(stderr, "❌ %s push failed: %s\n", command, pushed.error().c_str());
}

// Brings the stored profiles into normal form, sends the restrictions to the connected stations
// and answers with the normalized version.
asio::awaitable<Result<Json>> apply_client_restrictions(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  auto const current = settings_context(*state).live->snapshot().client_restrictions;
  auto const normal = current.normalized();
  // Saves only when normalizing changed something, which spares a write on repeated calls. The
  // push below happens in either case.
  if (!(normal == current)) {
    auto save = change_live_and_save(*state, [&](vs::Settings& s) { s.client_restrictions = normal; });
    auto saved = co_await std::move(save);
    if (!saved) co_return refused(saved.error());
  }
  auto deliver = deliver_restrictions(*state, "apply_client_restrictions");
  co_await std::move(deliver);
  co_return ok(dispatch::to_json(normal));
}

// Moves stations to one profile: they are first taken out of the other lists, then added to the
// chosen one. For example, a PC listed under "kids" and assigned to "adults" leaves the first list
// and joins the second; assigned to "global", it just leaves "kids".
asio::awaitable<Result<Json>> assign_restriction_profile(Ctx&, std::shared_ptr<AppState> state,
                                                         std::vector<std::string> client_macs, std::string profile_id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return refused(access.error());
  // Entries are trimmed and blank ones dropped, so an empty text never ends up in a profile's
  // station list.
  std::vector<std::string> macs;
  for (auto const& m : client_macs)
    if (auto t = vtext::trim(m); !t.empty()) macs.emplace_back(t);
  // All edits are made on this copy. The live settings change only through change_live_and_save
  // further down, so an early return leaves them untouched.
  auto profiles = settings_context(*state).live->snapshot().client_restrictions;
  // Compares without regard to letter case and trims the stored MAC too, so "aa:bb:cc:00:11:22"
  // removes an entry stored as " AA:BB:CC:00:11:22".
  auto const listed = [&](std::string_view mac) {
    for (auto const& m : macs)
      if (vtext::equals_ignore_ascii_case(vtext::trim(mac), m)) return true;
    return false;
  };
  // Clears the stations from every profile but the global one, the target included. That is why
  // the insert below does not double a station that was already in the target's list.
  for (auto& p : profiles.profiles) {
    if (p.id == GLOBAL_PROFILE) continue;
    std::erase_if(p.client_macs, listed);
  }
  auto const wanted = vtext::trim(profile_id);
  // For the global profile the removal above is the whole job, so no list is searched or extended.
  if (!vtext::equals_ignore_ascii_case(wanted, GLOBAL_PROFILE)) {
    auto target = std::find_if(profiles.profiles.begin(), profiles.profiles.end(),
                               [&](auto const& p) { return vtext::equals_ignore_ascii_case(p.id, wanted); });
    // An unknown id is noticed only after the copy has been edited, but nothing has been saved or
    // sent, so the stations keep their former profiles.
    if (target == profiles.profiles.end()) co_return refused(RESTRICTIONS_UNKNOWN_PROFILE);
    target->client_macs.insert(target->client_macs.end(), macs.begin(), macs.end());
  }
  // Normalizes after the edit, so what is saved has the same form that apply_client_restrictions
  // checks for.
  auto const normal = profiles.normalized();
  auto save = change_live_and_save(*state, [&](vs::Settings& s) { s.client_restrictions = normal; });
  auto saved = co_await std::move(save);
  if (!saved) co_return refused(saved.error());
  auto deliver = deliver_restrictions(*state, "assign_restriction_profile");
  co_await std::move(deliver);
  co_return ok(Json());
}

}  // namespace

// Two handlers are listed under two names each: shutdown_client and system_reboot are further
// names for the list commands and also expect an array under "macs". The table is static because
// the returned span points into it.
std::span<CommandRow const> client_policy_commands() {
  static CommandRow const ROWS[] = {
      async_row<shutdown_clients>("shutdown_clients", STATE, arg<std::vector<std::string>>("macs")),
      async_row<shutdown_clients>("shutdown_client", STATE, arg<std::vector<std::string>>("macs")),
      async_row<reboot_clients>("reboot_clients", STATE, arg<std::vector<std::string>>("macs")),
      async_row<reboot_clients>("system_reboot", STATE, arg<std::vector<std::string>>("macs")),
      async_row<system_logout_clients>("system_logout_clients", STATE, arg<std::vector<std::string>>("macs")),
      async_row<shutdown_clients_by_target>("shutdown_clients_by_target", STATE, arg<srv::ShutdownTarget>("target")),
      async_row<get_client_tasks>("get_client_tasks", STATE),
      async_row<upsert_client_task>("upsert_client_task", STATE, arg<ClientTask>("task")),
      async_row<delete_client_task>("delete_client_task", STATE, arg<std::string>("id")),
      async_row<reorder_client_tasks>("reorder_client_tasks", STATE, arg<std::vector<std::string>>("ids")),
      async_row<run_client_task_now>("run_client_task_now", STATE, arg<std::string>("id")),
      async_row<get_client_security_config>("get_client_security_config", STATE),
      async_row<set_client_security_config>("set_client_security_config", STATE,
                                            arg<vs::ClientSecurityConfig>("config")),
      async_row<set_disk_protection>("set_disk_protection", STATE, arg<std::vector<std::string>>("macs"),
                                     arg<cs::DiskProtectionProduct>("product"), arg<bool>("active")),
      async_row<apply_client_restrictions>("apply_client_restrictions", STATE),
      async_row<assign_restriction_profile>("assign_restriction_profile", STATE,
                                            arg<std::vector<std::string>>("clientMacs"), arg<std::string>("profileId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
