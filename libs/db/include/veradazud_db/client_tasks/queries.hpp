#pragma once
// The client tasks that stations run on their own events, and the results
// they report. Every call runs under the caller's database lock; errors are
// the database's text. Unknown trigger or action texts and unreadable action
// data never fail a read: they read as the first value or as empty data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/appearance.hpp"
#include "veradazud_types/types/client_tasks/tasks.hpp"
#include "veradazud_types/types/settings/client_settings.hpp"

namespace veradazud_db::client_tasks::queries {

using veradazud_types::types::client_tasks::ClientTask;
using veradazud_types::types::client_tasks::ClientTaskActionKind;
using veradazud_types::types::client_tasks::ClientTaskResult;
using veradazud_types::types::client_tasks::ClientTaskTrigger;

// app_settings markers of the one-shot start-up steps.
inline constexpr std::string_view DEFAULT_SEEDED_MARKER = "client_tasks_default_seeded";
inline constexpr std::string_view LOGOUT_MIGRATED_MARKER = "client_tasks_logout_migrated";
inline constexpr std::string_view HIDE_ON_ONLINE_MIGRATED_MARKER = "client_tasks_hide_on_online_migrated";
inline constexpr std::string_view DEFAULT_TASK_NAME = "Session end warning";
inline constexpr std::string_view DEFAULT_WARNING_SOUND = "/sounds/session-end.mp3";

// Exact text mapping; any other text gives the first value.
ClientTaskTrigger trigger_from_str(std::string_view s);
ClientTaskActionKind action_from_str(std::string_view s);

// Ordered by trigger text, position, creation time.
[[nodiscard]] Result<std::vector<ClientTask>> get_all_tasks(Connection& c);
[[nodiscard]] Result<std::vector<ClientTask>> get_enabled_tasks(Connection& c);
// Ordered by position, creation time.
[[nodiscard]] Result<std::vector<ClientTask>> get_enabled_tasks_for_trigger(Connection& c, ClientTaskTrigger t);
[[nodiscard]] Result<std::optional<ClientTask>> get_task_by_id(Connection& c, std::string const& id);
// Inserts or replaces by id (a blank id gets a new UUID); the timeout is kept
// to 1..600 seconds. Answers the id used.
[[nodiscard]] Result<std::string> upsert_task(Connection& c, ClientTask const& task);
// Rows deleted (0 for an unknown id); reported results stay.
[[nodiscard]] Result<std::int64_t> delete_task(Connection& c, std::string const& id);
// Positions 0, 1, ... in list order, all or none; unknown ids change nothing.
[[nodiscard]] Result<void> reorder_tasks(Connection& c, std::vector<std::string> const& ids);
[[nodiscard]] Result<void> log_execution(Connection& c, std::string const& mac, ClientTaskResult const& result);
[[nodiscard]] Result<bool> has_enabled_terminate_on_session_end(Connection& c);
// An enabled session-start task that hides the client to the tray at once
// (no delay, or 0).
[[nodiscard]] Result<bool> has_enabled_hide_to_tray_on_session_start(Connection& c);
// The idle-alert threshold of the enabled "notify_cashier" tasks of the
// idle-in-session trigger: the smallest of their delays, each at least 30
// seconds (a delay below 31 counts as 30); none without such a task.
[[nodiscard]] Result<std::optional<std::uint64_t>> notify_cashier_idle_secs(Connection& c);

// One-shot start-up steps; each does its work once per database file.
[[nodiscard]] Result<void> seed_default_tasks(
    Connection& c, std::optional<veradazud_types::types::client_menu::TimeWarningConfig> const& warning);
[[nodiscard]] Result<void> migrate_logout_action_to_task(
    Connection& c, std::optional<veradazud_types::types::settings::ClientLogoutAction> action);
[[nodiscard]] Result<void> migrate_hide_on_online_to_task(Connection& c, std::optional<bool> hide_on_online);

}  // namespace veradazud_db::client_tasks::queries
