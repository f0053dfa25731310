// The commands that act on many client PCs at once, through the dispatcher
// against simulated stations on loopback: power, client tasks, the security
// switches, disk protection and restriction profiles.

#include <gtest/gtest.h>

#include <fstream>

#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/client_restrictions/restrictions.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "settings/persist.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/install_key.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace cr = veradazud_types::types::client_restrictions;

namespace {

// The settings file lives in a home of the test's own; the live settings are
// given back at the end.
// The pushes a station gets after its first status report are put off past
// each test's end, so that a test counts only the pushes its commands make.
struct FirstContactPutOff {
  // The delay is one setting for the whole process, so the destructor puts the default back for
  // tests that run later.
  FirstContactPutOff() { veradazud_server::models::server::set_first_contact_delay(std::chrono::hours(1)); }
  ~FirstContactPutOff() {
    veradazud_server::models::server::set_first_contact_delay(veradazud_server::models::server::FIRST_CONTACT_DELAY);
  }
};

// The order of the bases matters. FirstContactPutOff is built before WindowCafe and destroyed
// after it, so the long delay is in force for as long as the café exists and no station can
// connect under the default one.
struct PolicyCafe : FirstContactPutOff, WindowCafe {
  vz_test::TempHome home;
  // Taken before the constructor body below changes the live settings, so the destructor gives
  // back what was there before.
  vs::Settings saved = vs::global_settings()->snapshot();

  PolicyCafe() {
    // The paths must point into the temporary home before a command saves settings, or the save
    // would go to another place.
    veradazud_server::models::app_paths::init(home.install_root(), {});
    // The saved documents carry the network the running server uses, so a
    // save restarts no listener.
    auto s = vs::global_settings()->snapshot();
    {
      // The guard lives only in this block. The server is locked again a few lines further down,
      // so the lock must be released first.
      auto g = h.server->lock_blocking();
      s.network.tcp_port = g->tcp_port;
      s.network.file_port = g->file_port;
      s.network.udp_port = g->udp_port;
      s.network.connection_key = g->connection_key;
      s.network.require_authenticated_frames = g->require_authenticated_frames;
    }
    vs::global_settings()->replace(std::move(s));
    // Bounds how long a command waits for a station that does not reply.
    h.server->lock_blocking()->timings.reply_timeout = 500ms;
    sign_in(add_cashier("boss", rt::Admin{}));
  }
  ~PolicyCafe() { vs::global_settings()->replace(saved); }

  // A connected station of that client version that has reported itself idle.
  std::shared_ptr<fake_station::FakeStation> station(std::string const& mac, std::string const& version) {
    // Builds and connects the station, then has it report Idle, because the commands that choose
    // stations by target go by that status. The host name takes the last two characters of the
    // address, so "02:8d:00:00:00:01" becomes "pc-01"; the address must therefore have at least
    // two. A failed connection gives back null, which the tests check before use.
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.hostname = "pc-" + mac.substr(mac.size() - 2);
    o.version = version;
    auto st = h.station(o);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    EXPECT_TRUE(h.run(st->ping_with(info)));
    return st;
  }

  // Picks the commands of one type out of everything the station has received and copies them in
  // order of arrival. The size is thus a running count and back() is the latest, which is how the
  // tests below tell one push from the next.
  template <class Cmd>
  static std::vector<Cmd> got(fake_station::FakeStation const& st) {
    std::vector<Cmd> out;
    for (auto const& c : st.received())
      if (auto const* m = c.template get_if<Cmd>()) out.push_back(*m);
    return out;
  }
};

// Fills in every field the command requires; one test removes a key to see the refusal. An empty
// id asks for a new task, a filled one updates that task.
Json task(std::string id, std::string action, std::uint32_t timeout) {
  return {{"id", id},          {"name", "t"},        {"trigger", "session_start"}, {"action", action},
          {"action_data", Json::object()}, {"enabled", true}, {"sort_order", 0}, {"timeout_secs", timeout}};
}

}  // namespace

TEST(ClientPolicyCommands, PowerCommandsReachEachListedStation) {
  PolicyCafe cafe;
  auto a = cafe.station("02:8d:00:00:00:01", "5.2.10");
  // Connected but never named in the lists below, so it shows that a listed command does not go to
  // the other stations.
  auto b = cafe.station("02:8d:00:00:00:02", "5.2.10");
  ASSERT_TRUE(a && b);
  struct Case {
    char const* command;
    char const* answer;
    cs::ShutdownData what;
  };
  // Five commands share three answers: shutdown_client answers as shutdown_clients, and
  // system_reboot as reboot_clients. The last column is what the station itself must receive.
  Case const cases[] = {
      {"shutdown_clients", "shutdown_clients success!", cs::ShutdownData::Shutdown},
      {"shutdown_client", "shutdown_clients success!", cs::ShutdownData::Shutdown},
      {"reboot_clients", "reboot_clients success!", cs::ShutdownData::Reboot},
      {"system_reboot", "reboot_clients success!", cs::ShutdownData::Reboot},
      {"system_logout_clients", "system_logout_clients success!", cs::ShutdownData::Logout},
  };
  for (auto const& c : cases) {
    // The same station takes all five commands in turn, so each round expects one more than before
    // it.
    auto const before = PolicyCafe::got<cs::command::SystemShutdown>(*a).size();
    // The second address never connected. It does not turn the answer into a failure.
    EXPECT_EQ(cafe.call(c.command, {{"macs", {"02:8d:00:00:00:01", "02:8d:00:00:00:99"}}}), c.answer) << c.command;
    auto const seen = PolicyCafe::got<cs::command::SystemShutdown>(*a);
    ASSERT_EQ(seen.size(), before + 1) << c.command;
    EXPECT_EQ(seen.back().value, c.what) << c.command;
  }
  EXPECT_TRUE(PolicyCafe::got<cs::command::SystemShutdown>(*b).empty());
  EXPECT_EQ(cafe.call("shutdown_clients", {{"macs", Json::array()}}), "shutdown_clients success!");

  // By target: only the idle stations, or every connected one.
  (*cafe.h.record("02:8d:00:00:00:02"))->lock_blocking()->status = cs::ClientStatus::Busy;
  // The answer is the number of stations commanded. The second station's record was just set to
  // Busy, so only the first one counts here; with AllConnected the busy one is included and the
  // answer is 2.
  EXPECT_EQ(cafe.call("shutdown_clients_by_target", {{"target", "IdleOnly"}}), 1);
  EXPECT_EQ(PolicyCafe::got<cs::command::SystemShutdown>(*b).size(), 0u);
  EXPECT_EQ(cafe.call("shutdown_clients_by_target", {{"target", "AllConnected"}}), 2);
  EXPECT_EQ(PolicyCafe::got<cs::command::SystemShutdown>(*b).size(), 1u);
  bool ok = true;
  cafe.call("shutdown_clients_by_target", {{"target", "Everyone"}}, &ok);
  EXPECT_FALSE(ok);
}

TEST(ClientPolicyCommands, SavedTasksReachTheStationsAndNotifyCashierStaysOnTheServer) {
  PolicyCafe cafe;
  auto st = cafe.station("02:8d:00:00:01:01", "5.2.10");
  ASSERT_TRUE(st);
  // Counted after the station has connected, so that only the push made by the save can raise it.
  auto const before = PolicyCafe::got<cs::command::ClientTasks>(*st).size();
  auto const id = cafe.call("upsert_client_task", {{"task", task("", "clear_cookies", 0)}});
  ASSERT_TRUE(id.is_string());
  // The empty id was replaced by a generated one, which the later calls use to address the task.
  EXPECT_EQ(id.get<std::string>().size(), 36u);
  // The timeout is kept within 1 to 600 seconds: the 0 sent here is stored as 1, and the 5000 sent
  // by the update below as 600.
  EXPECT_EQ(cafe.count("SELECT timeout_secs FROM client_tasks WHERE id = ?1", id.get<std::string>()), 1);
  EXPECT_GT(PolicyCafe::got<cs::command::ClientTasks>(*st).size(), before);
  // Saving with a known id changes that task in place and answers with the same id.
  EXPECT_EQ(cafe.call("upsert_client_task", {{"task", task(id, "clear_cookies", 5000)}}), id);
  EXPECT_EQ(cafe.count("SELECT timeout_secs FROM client_tasks WHERE id = ?1", id.get<std::string>()), 600);
  auto const listed = cafe.call("get_client_tasks", Json::object());
  ASSERT_TRUE(listed.is_array());
  // Searches the list instead of expecting this task to be the only one in it.
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](Json const& t) { return t["id"] == id; }));

  bool ok = true;
  // Action names are matched exactly: the same name with capitals is refused.
  auto bad = task("", "Clear_Cookies", 5);
  cafe.call("upsert_client_task", {{"task", bad}}, &ok);
  EXPECT_FALSE(ok);
  auto no_order = task("", "clear_cookies", 5);
  no_order.erase("sort_order");
  cafe.call("upsert_client_task", {{"task", no_order}}, &ok);
  EXPECT_FALSE(ok);

  auto const notify = cafe.call("upsert_client_task", {{"task", task("", "notify_cashier", 30)}});
  // A null answer means success without a value. The unknown id on the next line gets the same
  // answer, so the station's list of received commands is the only proof that neither was passed
  // on. It is checked before the real task runs, which then raises the count to 1.
  EXPECT_EQ(cafe.call("run_client_task_now", {{"id", notify}}), Json());
  EXPECT_EQ(cafe.call("run_client_task_now", {{"id", "no-such-task"}}), Json());
  EXPECT_TRUE(PolicyCafe::got<cs::command::RunClientTaskNow>(*st).empty());
  EXPECT_EQ(cafe.call("run_client_task_now", {{"id", id}}), Json());
  EXPECT_EQ(PolicyCafe::got<cs::command::RunClientTaskNow>(*st).size(), 1u);

  EXPECT_EQ(cafe.call("reorder_client_tasks", {{"ids", Json::array()}}), Json());
  // Deleting an unknown id is accepted, just as reordering with an empty list is.
  EXPECT_EQ(cafe.call("delete_client_task", {{"id", "no-such-task"}}), Json());
  EXPECT_EQ(cafe.call("delete_client_task", {{"id", id}}), Json());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_tasks WHERE id = ?1", id.get<std::string>()), 0);

  // Even reading the tasks needs an administrator.
  cafe.sign_in(cafe.add_cashier("plain", rt::Default{}));
  EXPECT_EQ(cafe.call("get_client_tasks", Json::object()), "adminRequired");
}

TEST(ClientPolicyCommands, SecurityConfigIsSavedAndReachesCapableStationsOnly) {
  PolicyCafe cafe;
  // Read before anything is saved, so these are the defaults.
  auto fresh = cafe.call("get_client_security_config", Json::object());
  EXPECT_EQ(fresh["enabled"], false);
  EXPECT_EQ(fresh["tamper_monitor"]["probe_interval_min_sec"], 45);
  EXPECT_EQ(fresh["usb_monitor"]["protection_mode"], "Off");

  auto capable = cafe.station("02:8d:00:00:02:01", "5.0.1");
  // A pre-release ranks below the release of the same number, so 5.0.1-beta.12 does not count as
  // 5.0.1 and must get nothing.
  auto beta = cafe.station("02:8d:00:00:02:02", "5.0.1-beta.12");
  ASSERT_TRUE(capable && beta);
  auto config = fresh;
  config["enabled"] = true;
  // This section may be left out. It is filled with its defaults, as the debounce_sec of 5 read
  // back below shows, whereas a config without tamper_monitor is refused at the end of the test.
  config.erase("usb_monitor");
  EXPECT_EQ(cafe.call("set_client_security_config", {{"config", config}}), Json());
  auto const sent = PolicyCafe::got<cs::command::SecurityConfigChanged>(*capable);
  // Exactly one push can be expected only because the fixture puts off the one that follows a
  // station's first report.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].value.enabled);
  EXPECT_TRUE(PolicyCafe::got<cs::command::SecurityConfigChanged>(*beta).empty());
  EXPECT_EQ(cafe.call("get_client_security_config", Json::object())["enabled"], true);
  EXPECT_EQ(cafe.call("get_client_security_config", Json::object())["usb_monitor"]["debounce_sec"], 5);

  // A station that refuses every attempt makes the delivery fail; the save stands.
  capable->refuse({"SecurityConfigChanged"}, 500, "busy");
  config["enabled"] = false;
  auto const failed = cafe.call("set_client_security_config", {{"config", config}});
  ASSERT_TRUE(failed.is_string());
  // Only the start of the text is compared, since the sample after it holds details of the failed
  // delivery. The count is 1 because the beta station is not an addressee and so cannot fail.
  EXPECT_EQ(failed.get<std::string>().rfind("securityConfigDeliveryFailed: securityConfigBulkPushFailed count=1 sample=", 0),
            0u)
      << failed;
  // One delivery from the first save plus three refused attempts of the second make 4.
  EXPECT_EQ(PolicyCafe::got<cs::command::SecurityConfigChanged>(*capable).size(), 4u);
  // The new value is stored although no station took it, so a failed delivery does not undo the
  // save.
  EXPECT_EQ(cafe.call("get_client_security_config", Json::object())["enabled"], false);

  bool ok = true;
  auto missing = config;
  missing.erase("tamper_monitor");
  cafe.call("set_client_security_config", {{"config", missing}}, &ok);
  EXPECT_FALSE(ok);
}

TEST(ClientPolicyCommands, DiskProtectionNeedsItsPasswordAndAClientThatKnowsIt) {
  PolicyCafe cafe;
  auto st = cafe.station("02:8d:00:00:03:01", "5.1.1");
  // One patch version below the other station, and already too old for this command.
  auto old = cafe.station("02:8d:00:00:03:02", "5.1.0");
  ASSERT_TRUE(st && old);
  Json const args = {{"macs", {"02:8d:00:00:03:01"}}, {"product", "shadow_defender"}, {"active", false}};
  {
    auto s = vs::global_settings()->snapshot();
    // The other product does have a password, so the refusal below shows that the check looks at
    // the product asked for. The password of that product is two blanks, which counts as missing.
    s.disk_protection.deep_freeze_password = "df";
    s.disk_protection.shadow_defender_password = "  ";
    vs::global_settings()->replace(s);
  }
  EXPECT_EQ(cafe.call("set_disk_protection", args), "diskProtectionPasswordMissing");
  EXPECT_TRUE(PolicyCafe::got<cs::command::SetDiskProtection>(*st).empty());
  {
    auto s = vs::global_settings()->snapshot();
    s.disk_protection.shadow_defender_password = "sd";
    vs::global_settings()->replace(s);
  }
  EXPECT_EQ(cafe.call("set_disk_protection", args), "set_disk_protection success!");
  auto const sent = PolicyCafe::got<cs::command::SetDiskProtection>(*st);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value.password, "sd");
  // The call names neither drives nor a reboot: the station is sent drive C and no reboot.
  EXPECT_EQ(sent[0].value.drives, std::vector<std::string>{"C"});
  EXPECT_FALSE(sent[0].value.reboot);
  // One of the two stations is too old for the command, which makes the whole answer a partial
  // failure. That station must not have been sent the command at all.
  EXPECT_EQ(cafe.call("set_disk_protection", {{"macs", {"02:8d:00:00:03:01", "02:8d:00:00:03:02"}},
                                              {"product", "shadow_defender"},
                                              {"active", true}}),
            "diskProtectionPartialFailure");
  EXPECT_TRUE(PolicyCafe::got<cs::command::SetDiskProtection>(*old).empty());
  // With no stations listed there is nothing to fail, so the answer is success.
  EXPECT_EQ(cafe.call("set_disk_protection", {{"macs", Json::array()}, {"product", "deep_freeze"}, {"active", true}}),
            "set_disk_protection success!");
}

// The disk-protection passwords: sealed in the settings file under the
// installation key, never shown to a window (an administrator's neither),
// kept by a save that sends them back empty with their flag on, and sent in
// clear only to the station that drives the tool.
TEST(ClientPolicyCommands, DiskProtectionPasswordsAreSealedInTheFileAndNeverShown) {
  namespace ik = veradazud_types::install_key;
  PolicyCafe cafe;
  // The key is set before the first save, because the passwords are sealed under it. It is then
  // read back, so that the test can open the sealed values itself.
  ik::Key key{};
  key.fill(0x5a);
  ik::set_installation_key(key);
  auto const installed = *ik::installation_key();
  auto const file = veradazud_server::models::app_paths::paths()->settings_file;
  // Reads the file afresh at each call, so every check sees the result of the latest save.
  auto const file_json = [&] {
    std::ifstream in(file);
    return Json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  };
  auto const file_text = [&] { return file_json().dump(); };
  // The file starts as the live settings (the running server's network).
  ASSERT_TRUE(VeradAzud::settings::persist_settings_atomically(file, vs::global_settings()->snapshot()));
  auto st = cafe.station("02:8d:00:00:05:01", "5.1.1");
  ASSERT_TRUE(st);

  // The passwords go in the way a window would send them: load the document, change it, save all
  // of it.
  Json doc = cafe.call("load_settings", Json::object());
  doc["disk_protection"]["deep_freeze_password"] = "df-secret";
  doc["disk_protection"]["shadow_defender_password"] = "sd-secret";
  ASSERT_EQ(cafe.call("save_settings", {{"settings", doc}}), Json());
  auto const sealed_of = [&](char const* k) { return file_json()["disk_protection"][k].get<std::string>(); };
  struct Stored {
    char const* key;
    char const* plain;
  };
  Stored const stored[] = {{"deep_freeze_password", "df-secret"}, {"shadow_defender_password", "sd-secret"}};
  // Three checks for each password: the plain text is nowhere in the file, the stored value
  // carries the prefix of a sealed one, and opening it with the key gives the password back.
  // Without the last check, a value that was merely garbled would pass.
  for (auto const& p : stored) {
    SCOPED_TRACE(p.key);
    EXPECT_EQ(file_text().find(p.plain), std::string::npos) << "never in clear in the file";
    EXPECT_TRUE(sealed_of(p.key).starts_with("vzs1:"));
    EXPECT_EQ(ik::open(installed, sealed_of(p.key)).value(), p.plain);
  }

  // What the window is shown, and what a save of it keeps.
  struct Shown {
    char const* what;
    Json df, sd;
    bool df_set, sd_set;
    char const* live_df;
    char const* live_sd;
  };
  // The rows build on each other: each save starts from what the one before left, which is why the
  // second row's "df-new" is still expected in the third. With its flag on, an empty password
  // keeps the stored one; with the flag off it removes it. A new text replaces the old password.
  Shown const saves[] = {
      {"both left as shown", "", "", true, true, "df-secret", "sd-secret"},
      {"one replaced", "df-new", "", true, true, "df-new", "sd-secret"},
      {"one removed", "", "", true, false, "df-new", ""},
  };
  for (auto const& c : saves) {
    SCOPED_TRACE(c.what);
    // Loaded anew in each round, because the document saved must be the one the window would be
    // showing at that point.
    Json loaded = cafe.call("load_settings", Json::object());
    EXPECT_EQ(loaded["disk_protection"]["deep_freeze_password"], "");
    EXPECT_EQ(loaded["disk_protection"]["shadow_defender_password"], "");
    EXPECT_EQ(loaded["disk_protection"]["deep_freeze_password_set"], true);
    loaded["disk_protection"]["deep_freeze_password"] = c.df;
    loaded["disk_protection"]["shadow_defender_password"] = c.sd;
    loaded["disk_protection"]["deep_freeze_password_set"] = c.df_set;
    loaded["disk_protection"]["shadow_defender_password_set"] = c.sd_set;
    ASSERT_EQ(cafe.call("save_settings", {{"settings", loaded}}), Json());
    // The live settings hold the passwords in clear, unlike the file and the window's document, so
    // they show what a save really kept.
    auto const live = vs::global_settings()->snapshot().disk_protection;
    EXPECT_EQ(live.deep_freeze_password, c.live_df);
    EXPECT_EQ(live.shadow_defender_password, c.live_sd);
    EXPECT_EQ(file_text().find(c.live_df), std::string::npos);
  }
  Json const after = cafe.call("load_settings", Json::object());
  EXPECT_EQ(after["disk_protection"]["shadow_defender_password_set"], false);
  EXPECT_EQ(sealed_of("shadow_defender_password"), "");

  // The station gets the real password.
  Json const args = {{"macs", {"02:8d:00:00:05:01"}}, {"product", "deep_freeze"}, {"active", true}};
  EXPECT_EQ(cafe.call("set_disk_protection", args), "set_disk_protection success!");
  auto const sent = PolicyCafe::got<cs::command::SetDiskProtection>(*st);
  ASSERT_EQ(sent.size(), 1u);
  // The value is the one put in by the second save, neither the sealed text nor the empty one a
  // window is shown.
  EXPECT_EQ(sent[0].value.password, "df-new");

  // A file of an older version holding a plain password: read as that
  // password, sealed at the next save.
  {
    Json older = file_json();
    older["disk_protection"]["shadow_defender_password"] = "sd-plain";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before load_settings reads it. Writing it here goes past the server, whose live
    // settings still hold the old state.
    std::ofstream(file) << older.dump(2);
  }
  // Loading reads the file again and also refreshes the live settings, as the check of the
  // snapshot shows. The plain password is hidden from the window here too, with only its flag on.
  Json reloaded = cafe.call("load_settings", Json::object());
  EXPECT_EQ(reloaded["disk_protection"]["shadow_defender_password"], "");
  EXPECT_EQ(reloaded["disk_protection"]["shadow_defender_password_set"], true);
  EXPECT_EQ(vs::global_settings()->snapshot().disk_protection.shadow_defender_password, "sd-plain");
  // The document goes back with its password empty and the flag on, so the password must be kept,
  // and this time it is written sealed.
  ASSERT_EQ(cafe.call("save_settings", {{"settings", reloaded}}), Json());
  EXPECT_EQ(file_text().find("sd-plain"), std::string::npos);
  EXPECT_EQ(ik::open(installed, sealed_of("shadow_defender_password")).value(), "sd-plain");
  EXPECT_EQ(vs::global_settings()->snapshot().disk_protection.shadow_defender_password, "sd-plain");
}

TEST(ClientPolicyCommands, AssignedProfileReachesItsStationResolved) {
  PolicyCafe cafe;
  std::string const mac = "02:8d:00:00:04:01";
  auto st = cafe.station(mac, "5.1.4");
  ASSERT_TRUE(st);
  {
    auto s = vs::global_settings()->snapshot();
    // The profile goes straight into the live settings, already holding this station. No command
    // is involved, so the station has received nothing when the first assignment is made.
    cr::RestrictionProfile kids;
    kids.id = "kids";
    kids.name = "Kids";
    kids.enabled = true;
    kids.windows.task_manager = true;
    kids.blocked_apps.push_back({"steam.exe", "manual", 1});
    kids.client_macs = {"02:8d:00:00:04:01"};
    s.client_restrictions.profiles.push_back(kids);
    vs::global_settings()->replace(s);
  }
  // An unknown profile refuses the whole call, and the station is sent nothing.
  EXPECT_EQ(cafe.call("assign_restriction_profile", {{"clientMacs", {"  " + mac, " "}}, {"profileId", "nobody"}}),
            "restrictionsUnknownProfile");
  EXPECT_TRUE(PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*st).empty());

  // The address is in capitals with blanks around it and the profile is named "Kids" while its id
  // is "kids": both are matched after trimming and without regard to case.
  EXPECT_EQ(cafe.call("assign_restriction_profile", {{"clientMacs", {" 02:8D:00:00:04:01 "}}, {"profileId", "Kids"}}),
            Json());
  auto sent = PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*st);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].value.enabled);
  EXPECT_TRUE(sent[0].value.windows.task_manager);
  // The station gets plain file names: of the stored entry, which has three values, only
  // "steam.exe" is sent.
  EXPECT_EQ(sent[0].value.blocked_apps, std::vector<std::string>{"steam.exe"});
  auto const profiles = vs::global_settings()->snapshot().client_restrictions.profiles;
  // One profile was added but there are two, because the global one stands ahead of it. That is
  // why the added one is read at index 1.
  ASSERT_EQ(profiles.size(), 2u);
  // The address was already in the list in small letters. It is there once, in the new spelling,
  // so assigning replaces the old entry and does not add a second.
  EXPECT_EQ(profiles[1].client_macs, std::vector<std::string>{"02:8D:00:00:04:01"});

  // Assigning the global profile takes the station out of the other one. The station is told so by
  // a push that is no longer enabled.
  EXPECT_EQ(cafe.call("assign_restriction_profile", {{"clientMacs", {mac}}, {"profileId", " GLOBAL "}}), Json());
  sent = PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*st);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].value.enabled);
  auto const applied = cafe.call("apply_client_restrictions", Json::object());
  ASSERT_TRUE(applied.is_object()) << applied;
  EXPECT_EQ(applied["profiles"][0]["id"], "global");
  // Applying sends the restrictions again although nothing has changed since the last push, which
  // makes 3.
  EXPECT_EQ(PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*st).size(), 3u);
}

// A member's date of birth changed by staff: the stations the member sits
// at get their menu and restrictions gated anew, the others nothing.
TEST(ClientPolicyCommands, ADateOfBirthChangeRefreshesTheMembersStationOnly) {
  PolicyCafe cafe;
  {
    auto s = vs::global_settings()->snapshot();
    s.age_restriction = {true, false};
    vs::global_settings()->replace(s);
  }
  std::string member_id;
  {
    auto c = cafe.h.app->db->get_conn();
    // Only racer has an age rating, so chess stays open to both ages tested below. The path of
    // racer includes a folder, which matters for the blocked name expected later.
    ASSERT_TRUE(c->execute_batch("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games');"
                           "INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES "
                           "('chess', 'games', 'Chess', 'chess.exe'), ('racer', 'games', 'Racer', 'C:\\G\\racer.exe');"
                           "INSERT INTO client_menu_app_age_ratings (app_id, min_age) VALUES ('racer', 18)"));
    gen::Member m;
    m.username = "teen";
    m.plain_password = "pw";
    m.active = true;
    member_id = *veradazud_db::members::queries::add_member(*c, m);
  }
  auto seated = cafe.station("02:8d:00:00:06:01", "5.1.4");
  auto other = cafe.station("02:8d:00:00:06:02", "5.1.4");
  ASSERT_TRUE(seated && other);
  // The sessions are put straight into the live records. Both stations hold a member's session and
  // differ only in the member's id, so a refresh sent to every station with a member would be
  // caught.
  for (auto const* mac : {"02:8d:00:00:06:01", "02:8d:00:00:06:02"}) {
    auto rec = (*cafe.h.record(mac))->lock_blocking();
    rec->status = cs::ClientStatus::Online;
    rec->session.emplace();
    rec->session->session_id = std::string("s-") + mac;
    rec->session->user_type = cs::UserType::Member;
    rec->session->member.emplace();
    rec->session->member->id = std::string(mac) == "02:8d:00:00:06:01" ? member_id : "someone-else";
  }
  Json member;
  {
    auto c = cafe.h.app->db->get_conn();
    // Taken back from the database, so the update sends the member as stored and the date of birth
    // is the only thing that differs between the calls.
    member = veradazud_types::json_codec::to_json(*veradazud_db::members::queries::get_member_by_id(*c, member_id));
  }
  // Without a date of birth in the update, nothing is refreshed.
  bool ok = false;
  cafe.call("update_member", {{"member", member}}, &ok);
  ASSERT_TRUE(ok);
  // The update does not wait for the refresh, so an empty list right after the call would prove
  // nothing; the pause gives a wrong push time to arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(PolicyCafe::got<cs::command::ClientMenu>(*seated).empty());

  auto const born_years_ago = [](int years) {
    std::time_t const now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char buf[16];
    // The first of January makes the age exact on any day of the year: in 2025, 15 years ago gives
    // "2010-01-01", a person who is 15 from that day to the end of December. tm_year counts from
    // 1900, hence the addition.
    std::snprintf(buf, sizeof buf, "%04d-01-01", t.tm_year + 1900 - years);
    return std::string(buf);
  };
  struct Case {
    char const* what;
    int age;
    std::vector<std::string> blocked;
  };
  // The same member is changed from adult to minor, so the second round also shows that a new date
  // replaces the effect of the earlier one.
  Case const cases[] = {{"an adult", 30, {}}, {"a minor", 15, {"racer.exe"}}};
  std::size_t sent = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    cafe.call("update_member", {{"member", member}, {"dateOfBirth", born_years_ago(c.age)}}, &ok);
    ASSERT_TRUE(ok);
    ++sent;
    // The count grows by one in each round, and waiting for the exact number also catches a double
    // push. Only the restrictions are awaited; the menus are read right afterwards, so the menu
    // has to reach the station no later than the restrictions.
    ASSERT_TRUE(eventually([&] { return PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*seated).size() == sent; }));
    auto const restrictions = PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*seated).back().value;
    // At 30 the member is above the rating of 18 and nothing is blocked. At 15 the app is blocked
    // by its bare file name, "racer.exe", without the folder it was entered with.
    EXPECT_EQ(restrictions.blocked_apps, c.blocked);
    auto const menus = PolicyCafe::got<cs::command::ClientMenu>(*seated);
    ASSERT_EQ(menus.size(), sent);
    bool racer = false;
    for (auto const& cat : menus.back().value->categories)
      for (auto const& app : cat.apps) racer = racer || app.id == "racer";
    // Menu and restrictions must agree: racer is listed exactly when nothing is blocked.
    EXPECT_EQ(racer, c.blocked.empty());
  }
  // Checked after both rounds, so it covers each of the changes above.
  EXPECT_TRUE(PolicyCafe::got<cs::command::ClientMenu>(*other).empty());
  EXPECT_TRUE(PolicyCafe::got<cs::command::ClientRestrictionsChanged>(*other).empty());
}
