// The client task store: saving with fresh ids and clamped timeouts,
// lenient reads of damaged rows, ordering, the idle alert threshold, the
// tray flag and the one-shot start-up steps.

#include "veradazud_db/client_tasks/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/app_settings.hpp"

namespace {

namespace q = veradazud_db::client_tasks::queries;
namespace ct = veradazud_types::types::client_tasks;
using money_test::TempDb;
using Trigger = ct::ClientTaskTrigger;
using Action = ct::ClientTaskActionKind;

ct::ClientTask task(std::string id, Trigger t, Action a, std::optional<std::uint32_t> delay = std::nullopt,
                    bool enabled = true) {
  ct::ClientTask out;
  out.id = std::move(id);
  out.name = "t";
  out.trigger = t;
  out.action = a;
  out.enabled = enabled;
  out.timeout_secs = 30;
  out.action_data.delay_secs = delay;
  return out;
}

std::string save(veradazud_db::Connection& c, ct::ClientTask const& t) {
  auto r = q::upsert_task(c, t);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::string{};
}

}  // namespace

TEST(ClientTaskStore, BlankIdGetsFreshUuidAndExistingIdUpdatesKeepingCreation) {
  TempDb t;
  auto c = t.conn();
  auto const id = save(*c, task("   ", Trigger::SessionStart, Action::ClearCookies));
  EXPECT_EQ(id.size(), 36u);
  ASSERT_TRUE(c->exec("UPDATE client_tasks SET created_at = 5 WHERE id = ?1", id));
  auto changed = task(id, Trigger::SessionEnd, Action::TerminateApps);
  changed.name = "renamed";
  EXPECT_EQ(save(*c, changed), id);
  auto back = q::get_task_by_id(*c, id);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->name, "renamed");
  EXPECT_EQ((*back)->trigger, Trigger::SessionEnd);
  EXPECT_EQ(*c->query_int64("SELECT created_at FROM client_tasks WHERE id = ?1", id), 5);
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM client_tasks"), 1);
  EXPECT_FALSE(q::get_task_by_id(*c, "missing").value().has_value());
}

TEST(ClientTaskStore, TimeoutIsKeptBetweenOneAndSixHundred) {
  TempDb t;
  auto c = t.conn();
  for (auto [given, stored] : {std::pair{0u, 1}, {600u, 600}, {601u, 600}, {45u, 45}}) {
    auto x = task("t" + std::to_string(given), Trigger::Manual, Action::OpenUrl);
    x.timeout_secs = given;
    save(*c, x);
    EXPECT_EQ((**q::get_task_by_id(*c, x.id)).timeout_secs, static_cast<std::uint32_t>(stored)) << given;
  }
}

TEST(ClientTaskStore, DamagedRowsReadWithFirstValuesAndEmptyData) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->exec("INSERT INTO client_tasks (id, trigger, action, action_data_json) VALUES "
                      "('x', 'Session_End', 'nope', '[1,2]')"));
  auto back = **q::get_task_by_id(*c, "x");
  EXPECT_EQ(back.trigger, Trigger::SessionStart);
  EXPECT_EQ(back.action, Action::ClearCookies);
  EXPECT_EQ(back.action_data, ct::ClientTaskActionData{});
  // Data round trips through its stored form.
  auto full = task("y", Trigger::LastMinutes, Action::SessionWarning, 7);
  full.action_data.warn_message = "bye";
  save(*c, full);
  EXPECT_EQ((**q::get_task_by_id(*c, "y")).action_data, full.action_data);
  auto stored = c->query_text("SELECT action_data_json FROM client_tasks WHERE id = 'y'");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(stored->value().rfind("{\"script_asset_id\":null", 0), 0u) << **stored;
}

TEST(ClientTaskStore, ReorderRenumbersListedTasksOnly) {
  TempDb t;
  auto c = t.conn();
  for (auto id : {"a", "b", "c"}) save(*c, task(id, Trigger::Manual, Action::OpenUrl));
  ASSERT_TRUE(c->exec("UPDATE client_tasks SET sort_order = 9 WHERE id = 'c'"));
  ASSERT_TRUE(q::reorder_tasks(*c, {"b", "ghost", "a"}));
  auto order = [&](char const* id) { return *c->query_int64("SELECT sort_order FROM client_tasks WHERE id = ?1", std::string(id)); };
  EXPECT_EQ(order("b"), 0);
  EXPECT_EQ(order("a"), 2);
  EXPECT_EQ(order("c"), 9);
  EXPECT_EQ(*q::delete_task(*c, "a"), 1);
  EXPECT_EQ(*q::delete_task(*c, "a"), 0);
}

TEST(ClientTaskStore, IdleAlertThresholdFromCashierTasks) {
  struct Case {
    char const* name;
    std::vector<ct::ClientTask> tasks;
    std::optional<std::uint64_t> expect;
  };
  std::vector<Case> const cases = {
      {"none", {}, std::nullopt},
      {"short delay counts as 30", {task("a", Trigger::IdleInSession, Action::NotifyCashier, 10)}, 30},
      {"no delay counts as 30", {task("a", Trigger::IdleInSession, Action::NotifyCashier)}, 30},
      {"smallest wins",
       {task("a", Trigger::IdleInSession, Action::NotifyCashier, 45),
        task("b", Trigger::IdleInSession, Action::NotifyCashier, 120)},
       45},
      {"10 and 120",
       {task("a", Trigger::IdleInSession, Action::NotifyCashier, 10),
        task("b", Trigger::IdleInSession, Action::NotifyCashier, 120)},
       30},
      {"disabled or other trigger ignored",
       {task("a", Trigger::IdleInSession, Action::NotifyCashier, 40, false),
        task("b", Trigger::IdleLocked, Action::NotifyCashier, 40)},
       std::nullopt},
  };
  for (auto const& k : cases) {
    TempDb t;
    auto c = t.conn();
    for (auto const& x : k.tasks) save(*c, x);
    auto r = q::notify_cashier_idle_secs(*c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, k.expect) << k.name;
  }
}

TEST(ClientTaskStore, TrayFlagOnlyForImmediateSessionStartTasks) {
  TempDb t;
  auto c = t.conn();
  save(*c, task("late", Trigger::SessionStart, Action::HideToTray, 5));
  EXPECT_FALSE(*q::has_enabled_hide_to_tray_on_session_start(*c));
  save(*c, task("now", Trigger::SessionStart, Action::HideToTray, 0));
  EXPECT_TRUE(*q::has_enabled_hide_to_tray_on_session_start(*c));
  EXPECT_FALSE(*q::has_enabled_terminate_on_session_end(*c));
  save(*c, task("end", Trigger::SessionEnd, Action::TerminateApps));
  EXPECT_TRUE(*q::has_enabled_terminate_on_session_end(*c));
}

TEST(ClientTaskStore, StartupStepsRunOncePerDatabase) {
  TempDb t;
  auto c = t.conn();
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(q::seed_default_tasks(*c, std::nullopt));
    ASSERT_TRUE(q::migrate_logout_action_to_task(*c, std::nullopt));
    ASSERT_TRUE(q::migrate_hide_on_online_to_task(*c, std::nullopt));
  }
  auto all = *q::get_all_tasks(*c);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Session end warning");
  EXPECT_EQ(all[0].trigger, Trigger::LastMinutes);
  EXPECT_TRUE(all[0].enabled);
  EXPECT_EQ(all[0].action_data.warn_minutes, 5u);
  EXPECT_EQ(all[0].action_data.warn_sound, "/sounds/session-end.mp3");
  EXPECT_EQ(all[0].action_data.warn_speak_tts, false);
  for (auto key : {q::DEFAULT_SEEDED_MARKER, q::LOGOUT_MIGRATED_MARKER, q::HIDE_ON_ONLINE_MIGRATED_MARKER})
    EXPECT_TRUE(*veradazud_db::app_settings::get_bool(*c, key)) << key;
}

TEST(ClientTaskStore, OlderSettingsBecomeTasks) {
  using veradazud_types::types::settings::ClientLogoutAction;
  TempDb t;
  auto c = t.conn();
  veradazud_types::types::client_menu::TimeWarningConfig warning;
  warning.enabled = false;
  warning.minutes = 0;
  warning.sound = "  ";
  ASSERT_TRUE(q::seed_default_tasks(*c, warning));
  ASSERT_TRUE(q::migrate_logout_action_to_task(*c, ClientLogoutAction::Reboot));
  ASSERT_TRUE(q::migrate_hide_on_online_to_task(*c, true));
  auto all = *q::get_all_tasks(*c);
  ASSERT_EQ(all.size(), 3u);
  // Ordered by trigger text: last_minutes, session_end, session_start.
  EXPECT_FALSE(all[0].enabled);
  EXPECT_EQ(all[0].action_data.warn_minutes, 1u);
  EXPECT_EQ(all[0].action_data.warn_sound, "/sounds/session-end.mp3");
  EXPECT_EQ(all[1].name, "Reboot after logout");
  EXPECT_EQ(all[1].action, Action::RebootClient);
  EXPECT_EQ(all[1].sort_order, 2147483647);
  EXPECT_EQ(all[2].name, "Send window to tray");
  EXPECT_EQ(all[2].action, Action::HideToTray);
}

TEST(ClientTaskStore, ResultsAreLoggedAndOutliveTheirTask) {
  TempDb t;
  auto c = t.conn();
  save(*c, task("a", Trigger::Manual, Action::OpenUrl));
  ct::ClientTaskResult r;
  r.task_id = "a";
  r.trigger = Trigger::Manual;
  r.status = ct::ClientTaskStatus::Timeout;
  r.duration_ms = 1500;
  ASSERT_TRUE(q::log_execution(*c, "AA:BB", r));
  ASSERT_TRUE(q::delete_task(*c, "a"));
  auto status = c->query_text("SELECT status || '/' || trigger_event || '/' || duration_ms || '/' || "
                              "COALESCE(error_msg, 'null') FROM client_task_executions WHERE client_mac = 'AA:BB'");
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, "timeout/manual/1500/null");
}
