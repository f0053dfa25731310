#include "veradazud_db/client_tasks/queries.hpp"

#include <algorithm>
#include <limits>

#include "row_reader.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::client_tasks::queries {

namespace ct = veradazud_types::types::client_tasks;
namespace rec = veradazud_types::record;
namespace jc = veradazud_types::json_codec;
using veradazud_types::in_error;

namespace {

constexpr std::string_view COLUMNS = "id, name, trigger, action, action_data_json, enabled, sort_order, timeout_secs";

template <class E>
E exact_from_text(std::string_view s) {
  for (auto const& [v, n] : rec::names_of<E>())
    if (n == s) return v;
  return rec::names_of<E>()[0].first;
}

template <class E>
std::string text_of(E e) {
  return std::string(rec::enum_to_name(e).value_or(rec::names_of<E>()[0].second));
}

ct::ClientTaskActionData parse_action_data(std::string const& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto r = jc::from_json<ct::ClientTaskActionData>(j);
  return r ? std::move(*r) : ct::ClientTaskActionData{};
}

Result<ClientTask> map_task_row(Stmt const& s) {
  detail::RowReader const row(s);
  ClientTask t;
  VZ_READ_INTO(t.id, row.text("id"));
  VZ_READ_INTO(t.name, row.text("name"));
  std::string trigger, action, data;
  VZ_READ_INTO(trigger, row.text("trigger"));
  VZ_READ_INTO(action, row.text("action"));
  VZ_READ_INTO(data, row.text("action_data_json"));
  t.trigger = trigger_from_str(trigger);
  t.action = action_from_str(action);
  t.action_data = parse_action_data(data);
  std::int64_t enabled = 0, sort_order = 0, timeout = 0;
  VZ_READ_INTO(enabled, row.i64("enabled"));
  VZ_READ_INTO(sort_order, row.i64("sort_order"));
  VZ_READ_INTO(timeout, row.i64("timeout_secs"));
  if (sort_order < std::numeric_limits<std::int32_t>::min() || sort_order > std::numeric_limits<std::int32_t>::max())
    return {in_error, "Integer " + std::to_string(sort_order) + " out of range at index: 6, name: sort_order"};
  t.enabled = enabled != 0;
  t.sort_order = static_cast<std::int32_t>(sort_order);
  t.timeout_secs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(timeout) & 0xFFFFFFFFu);
  return t;
}

template <class... A>
Result<std::vector<ClientTask>> list(Connection& c, std::string const& sql, A const&... a) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, st.error().message};
  st->bind_all(a...);
  std::vector<ClientTask> out;
  for (;;) {
    auto more = st->step();
    if (!more) return {in_error, more.error().message};
    if (!*more) break;
    auto t = map_task_row(*st);
    if (!t) return {in_error, t.error()};
    out.push_back(std::move(*t));
  }
  return out;
}

std::string select_sql(std::string_view tail) {
  return "SELECT " + std::string(COLUMNS) + " FROM client_tasks " + std::string(tail);
}

Result<bool> marker_set(Connection& c, std::string_view key) {
  auto v = app_settings::get_bool(c, key);
  if (!v) return {in_error, v.error().message};
  return *v;
}

Result<void> set_marker(Connection& c, std::string_view key) {
  auto w = app_settings::set_bool(c, key, true);
  if (!w) return {in_error, w.error().message};
  return {};
}

ClientTask new_task(std::string name, ClientTaskTrigger trigger, ClientTaskActionKind action, std::int32_t sort_order) {
  ClientTask t;
  t.name = std::move(name);
  t.trigger = trigger;
  t.action = action;
  t.enabled = true;
  t.sort_order = sort_order;
  t.timeout_secs = 30;
  return t;
}

}  // namespace

ClientTaskTrigger trigger_from_str(std::string_view s) { return exact_from_text<ClientTaskTrigger>(s); }
ClientTaskActionKind action_from_str(std::string_view s) { return exact_from_text<ClientTaskActionKind>(s); }

Result<std::vector<ClientTask>> get_all_tasks(Connection& c) {
  return list(c, select_sql("ORDER BY trigger, sort_order, created_at"));
}

Result<std::vector<ClientTask>> get_enabled_tasks(Connection& c) {
  return list(c, select_sql("WHERE enabled = 1 ORDER BY trigger, sort_order, created_at"));
}

Result<std::vector<ClientTask>> get_enabled_tasks_for_trigger(Connection& c, ClientTaskTrigger t) {
  return list(c, select_sql("WHERE trigger = ?1 AND enabled = 1 ORDER BY sort_order, created_at"), text_of(t));
}

Result<std::optional<ClientTask>> get_task_by_id(Connection& c, std::string const& id) {
  auto rows = list(c, select_sql("WHERE id = ?1"), id);
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<ClientTask>{};
  return std::optional<ClientTask>{std::move(rows->front())};
}

Result<std::string> upsert_task(Connection& c, ClientTask const& task) {
  std::string const id =
      veradazud_types::text::trim(task.id).empty() ? veradazud_types::new_uuid_v4() : task.id;
  std::int64_t const timeout = std::clamp<std::int64_t>(task.timeout_secs, 1, 600);
  std::string data = "{}";
  try {
    data = jc::to_json<jc::OrderedJson>(task.action_data).dump();
  } catch (...) {
    data = "{}";
  }
  auto w = c.exec(
      "INSERT INTO client_tasks (id, name, trigger, action, action_data_json, enabled, sort_order, timeout_secs, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, strftime('%s','now')) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, trigger = excluded.trigger, action = excluded.action, "
      "action_data_json = excluded.action_data_json, enabled = excluded.enabled, sort_order = excluded.sort_order, "
      "timeout_secs = excluded.timeout_secs, updated_at = strftime('%s','now')",
      id, task.name, text_of(task.trigger), text_of(task.action), data, task.enabled,
      static_cast<std::int64_t>(task.sort_order), timeout);
  if (!w) return {in_error, w.error().message};
  return detail::ok_text(id);
}

Result<std::int64_t> delete_task(Connection& c, std::string const& id) {
  auto w = c.exec("DELETE FROM client_tasks WHERE id = ?1", id);
  if (!w) return {in_error, w.error().message};
  return c.changes();
}

Result<void> reorder_tasks(Connection& c, std::vector<std::string> const& ids) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, tx.error().message};
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    auto w = c.exec("UPDATE client_tasks SET sort_order = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                    static_cast<std::int64_t>(pos), ids[pos]);
    if (!w) return {in_error, w.error().message};
  }
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return {};
}

Result<void> log_execution(Connection& c, std::string const& mac, ClientTaskResult const& result) {
  auto w = c.exec(
      "INSERT INTO client_task_executions (task_id, client_mac, trigger_event, status, error_msg, duration_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      result.task_id, mac, text_of(result.trigger), text_of(result.status), result.error,
      static_cast<std::int64_t>(std::min<std::uint64_t>(result.duration_ms, std::numeric_limits<std::int64_t>::max())));
  if (!w) return {in_error, w.error().message};
  return {};
}

Result<bool> has_enabled_terminate_on_session_end(Connection& c) {
  auto v = c.query_int64(
      "SELECT EXISTS(SELECT 1 FROM client_tasks WHERE trigger = 'session_end' AND action = 'terminate_apps' AND "
      "enabled = 1)");
  if (!v) return {in_error, v.error().message};
  return v->value_or(0) != 0;
}

Result<bool> has_enabled_hide_to_tray_on_session_start(Connection& c) {
  auto tasks = get_enabled_tasks_for_trigger(c, ClientTaskTrigger::SessionStart);
  if (!tasks) return {in_error, tasks.error()};
  return std::any_of(tasks->begin(), tasks->end(), [](ClientTask const& t) {
    return t.action == ClientTaskActionKind::HideToTray && t.action_data.delay_secs.value_or(0) == 0;
  });
}

Result<std::optional<std::uint64_t>> notify_cashier_idle_secs(Connection& c) {
  auto tasks = get_enabled_tasks_for_trigger(c, ClientTaskTrigger::IdleInSession);
  if (!tasks) return {in_error, tasks.error()};
  std::optional<std::uint64_t> best;
  for (auto const& t : *tasks) {
    if (t.action != ClientTaskActionKind::NotifyCashier) continue;
    auto const d = t.action_data.delay_secs;
    std::uint64_t const secs = (d && *d >= 31) ? *d : 30;
    if (!best || secs < *best) best = secs;
  }
  return best;
}

Result<void> seed_default_tasks(Connection& c,
                                std::optional<veradazud_types::types::client_menu::TimeWarningConfig> const& warning) {
  auto done = marker_set(c, DEFAULT_SEEDED_MARKER);
  if (!done) return {in_error, done.error()};
  if (*done) return {};
  auto t = new_task(std::string(DEFAULT_TASK_NAME), ClientTaskTrigger::LastMinutes, ClientTaskActionKind::SessionWarning,
                    0);
  t.enabled = warning ? warning->enabled : true;
  t.action_data.warn_minutes = warning ? std::clamp<std::uint32_t>(warning->minutes, 1, 120) : 5;
  t.action_data.warn_show_message = true;
  t.action_data.warn_show_countdown = true;
  t.action_data.warn_play_tone = true;
  t.action_data.warn_speak_tts = false;
  t.action_data.warn_sound = (warning && !veradazud_types::text::trim(warning->sound).empty())
                                 ? warning->sound
                                 : std::string(DEFAULT_WARNING_SOUND);
  if (auto saved = upsert_task(c, t); !saved) return {in_error, saved.error()};
  return set_marker(c, DEFAULT_SEEDED_MARKER);
}

Result<void> migrate_logout_action_to_task(Connection& c,
                                           std::optional<veradazud_types::types::settings::ClientLogoutAction> action) {
  using veradazud_types::types::settings::ClientLogoutAction;
  auto done = marker_set(c, LOGOUT_MIGRATED_MARKER);
  if (!done) return {in_error, done.error()};
  if (*done) return {};
  if (action && *action != ClientLogoutAction::None) {
    constexpr std::int32_t LAST = std::numeric_limits<std::int32_t>::max();
    ClientTask t;
    switch (*action) {
      case ClientLogoutAction::TerminateRunningApps:
        t = new_task("Close apps on logout", ClientTaskTrigger::SessionEnd, ClientTaskActionKind::TerminateApps, 0);
        break;
      case ClientLogoutAction::Reboot:
        t = new_task("Reboot after logout", ClientTaskTrigger::SessionEnd, ClientTaskActionKind::RebootClient, LAST);
        break;
      default:
        t = new_task("Shut down after logout", ClientTaskTrigger::SessionEnd, ClientTaskActionKind::ShutdownClient,
                     LAST);
        break;
    }
    if (auto saved = upsert_task(c, t); !saved) return {in_error, saved.error()};
  }
  return set_marker(c, LOGOUT_MIGRATED_MARKER);
}

Result<void> migrate_hide_on_online_to_task(Connection& c, std::optional<bool> hide_on_online) {
  auto done = marker_set(c, HIDE_ON_ONLINE_MIGRATED_MARKER);
  if (!done) return {in_error, done.error()};
  if (*done) return {};
  if (hide_on_online.value_or(false)) {
    auto t = new_task("Send window to tray", ClientTaskTrigger::SessionStart, ClientTaskActionKind::HideToTray,
                      std::numeric_limits<std::int32_t>::max());
    if (auto saved = upsert_task(c, t); !saved) return {in_error, saved.error()};
  }
  return set_marker(c, HIDE_ON_ONLINE_MIGRATED_MARKER);
}

}  // namespace veradazud_db::client_tasks::queries
