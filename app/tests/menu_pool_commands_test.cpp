// The software licence pool, the AI assistant's daily suggestions and the
// Steam ban sweep through the dispatcher and the station server, with a real
// database file and a loopback double of the Steam Web API.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "games_cafe.hpp"
#include "http_double.hpp"
#include "veradazud_server/models/cheat_detection/steam_key.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_types/time.hpp"

using namespace games_cafe;

namespace {

namespace cheat = veradazud_server::models::cheat_detection;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

Json licence(std::string const& name) {
  return {{"name", name},        {"description", "d"},  {"type_name", "game"}, {"qty", 5},
          {"concurrent_rights", 1}, {"provider", "acme"}, {"expires_at", 2000000000},
          {"status", ""},        {"license", "text"},   {"heartbeat_timeout_secs", 0},
          {"process_name", "  "}};
}

}  // namespace

TEST(MenuPoolCommands, LicencesAreStoredNormalisedAndReadBack) {
  GamesCafe cafe;
  auto const boss = cafe.boss;
  auto const added = cafe.ok_call("add_license", {{"license", licence("  Office  ")}});
  EXPECT_EQ(added["status"], "active");
  EXPECT_EQ(added["heartbeat_timeout_secs"], 60);
  EXPECT_EQ(added["process_name"], "Office");
  EXPECT_EQ(added["cashier_id"], boss);
  EXPECT_EQ(added["active_sessions"], 0);
  EXPECT_TRUE(added["last_event_type"].is_null());
  auto const id = added["id"].get<std::int64_t>();

  Json change = added;
  change["status"] = " active ";
  change["heartbeat_timeout_secs"] = 15;
  auto const updated = cafe.ok_call("update_license", {{"license", change}});
  EXPECT_EQ(updated["status"], " active ");
  EXPECT_EQ(updated["heartbeat_timeout_secs"], 15);
  EXPECT_EQ(cafe.ok_call("get_licenses", {{"status", "active"}}), Json::array());
  EXPECT_EQ(cafe.ok_call("get_licenses", {{"status", ""}}), Json::array());
  EXPECT_EQ(cafe.ok_call("get_licenses", Json::object()).size(), 1u);

  change.erase("id");
  EXPECT_EQ(cafe.error_of("update_license", {{"license", change}}), "license id required");
  change["id"] = id + 100;
  EXPECT_EQ(cafe.error_of("update_license", {{"license", change}}), "license not found");
  auto const fractional = cafe.error_of("revoke_license", {{"id", 1.5}});
  EXPECT_TRUE(fractional.starts_with("invalid args `id` for command `revoke_license`")) << fractional;

  {
    auto c = cafe.h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO license_runtime_sessions (id, license_id, client_mac, process_name, state, "
                        "checked_out_at, last_heartbeat_at) VALUES ('s1', ?1, 'm', 'office', 'active', 1, 1)",
                        id));
    ASSERT_TRUE(c->exec("INSERT INTO license_runtime_events (license_id, client_mac, event_type, event_at, "
                        "process_name) VALUES (?1, 'm', 'checkout', 77, 'office')",
                        id));
  }
  auto const listed = cafe.ok_call("get_licenses", Json::object()).at(0);
  EXPECT_EQ(listed["active_sessions"], 1);
  EXPECT_EQ(listed["last_event_type"], "checkout");
  EXPECT_EQ(listed["last_event_at"], 77);

  EXPECT_EQ(cafe.ok_call("revoke_license", {{"id", id}}), true);
  EXPECT_EQ(cafe.ok_call("revoke_license", {{"id", id}}), true);
  EXPECT_EQ(cafe.ok_call("get_licenses", {{"status", "revoked"}}).size(), 1u);
  EXPECT_EQ(cafe.ok_call("delete_license", {{"id", id}}), true);
  EXPECT_EQ(cafe.ok_call("delete_license", {{"id", id}}), false);
  EXPECT_EQ(cafe.ok_call("revoke_license", {{"id", id}}), false);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM license_runtime_sessions"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM license_runtime_events"), 0);
}

TEST(MenuPoolCommands, EachLicenceCommandNeedsItsOwnPaymentBit) {
  GamesCafe cafe;
  auto const stored = cafe.ok_call("add_license", {{"license", licence("Pool")}});
  struct Case {
    char const* command;
    std::uint64_t bit;
    Json args;
  };
  Case const cases[] = {
      {"get_licenses", 0x1, Json::object()},
      {"add_license", 0x2, {{"license", licence("More")}}},
      {"delete_license", 0x4, {{"id", 999}}},
      {"update_license", 0x8, {{"license", stored}}},
      {"revoke_license", 0x8, {{"id", 999}}},
  };
  int n = 0;
  for (auto const& c : cases) {
    for (std::uint64_t mask : {c.bit, std::uint64_t{0xF} & ~c.bit}) {
      gen::CashierRole role;
      role.name = "pool-" + std::to_string(++n);
      role.payment_mask = mask;
      cafe.sign_in(cafe.add_cashier("clerk-" + std::to_string(n), rt::Role{cafe.add_role(role)}));
      bool ok = false;
      auto const v = cafe.call(c.command, c.args, &ok);
      EXPECT_EQ(ok, mask == c.bit) << c.command << " mask " << mask << ": " << v.dump();
      if (mask != c.bit) {
        EXPECT_EQ(v, "cashierPermissionDenied") << c.command;
      }
    }
  }
}

namespace {

// The process's time zone set so that the local clock now reads 05:30 (give
// or take the test's run), restored at the end.
struct LocalHalfPastFive {
  std::optional<std::string> saved;
  LocalHalfPastFive() {
    if (char const* tz = std::getenv("TZ")) saved = tz;
    auto const now = std::time(nullptr);
    long const utc_of_day = static_cast<long>(now % 86400);
    long east = (5 * 3600 + 30 * 60) - utc_of_day;
    while (east >= 43200) east -= 86400;
    while (east < -43200) east += 86400;
    long const a = east < 0 ? -east : east;
    char tz[64];
    // POSIX counts the offset westward: "VZT-03" is three hours east.
    std::snprintf(tz, sizeof tz, "VZT%c%02ld:%02ld:%02ld", east < 0 ? '+' : '-', a / 3600, (a / 60) % 60, a % 60);
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalHalfPastFive() {
    if (saved)
      ::setenv("TZ", saved->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // The local calendar date, shifted by whole days.
  static std::string local_date(int shift_days) {
    std::time_t const now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    using namespace std::chrono;
    auto const d = year_month_day{sys_days{year_month_day{year{t.tm_year + 1900}, month{unsigned(t.tm_mon + 1)},
                                                          day{unsigned(t.tm_mday)}}} +
                                  days{shift_days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return text;
  }
};

}  // namespace

TEST(MenuPoolCommands, SuggestionsBelongToTheBusinessDayAndTheLastSaveOfADayWins) {
  GamesCafe cafe;
  LocalHalfPastFive clock;
  {
    auto s = vs::global_settings()->snapshot();
    s.system.day_start_hour = 6;
    vs::global_settings()->replace(s);
  }
  auto const yesterday = LocalHalfPastFive::local_date(-1);
  auto const first = cafe.ok_call("save_ai_suggestions", {{"suggestionsJson", "[1]"}, {"parseOk", true}});
  EXPECT_EQ(first["generated_date"], yesterday);
  auto const now = veradazud_types::time::now_secs();
  EXPECT_LE(std::abs(first["created_at"].get<std::int64_t>() - now), 5);
  auto const second = cafe.ok_call(
      "save_ai_suggestions", {{"suggestionsJson", " [2] "}, {"rawSummary", "raw"}, {"parseOk", false}});
  EXPECT_EQ(second["generated_date"], yesterday);
  EXPECT_GT(second["id"].get<std::int64_t>(), first["id"].get<std::int64_t>());
  EXPECT_EQ(cafe.ok_call("get_ai_suggestions", Json::object()), second);
  EXPECT_EQ(cafe.ok_call("get_ai_suggestions", {{"date", yesterday}}), second);
  EXPECT_EQ(cafe.ok_call("get_ai_suggestions", {{"date", yesterday + " 00:00"}}), Json());
  EXPECT_EQ(second["suggestions_json"], " [2] ");
  EXPECT_EQ(second["raw_summary"], "raw");
  EXPECT_EQ(second["parse_ok"], false);
  EXPECT_EQ(cafe.ok_call("list_ai_suggestions_history", Json::object()), Json::array({second}));
  EXPECT_EQ(cafe.ok_call("list_ai_suggestions_history", {{"limit", 0}}), Json::array());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM ai_suggestions"), 2);

  // The report area's first bit alone is not enough: both are needed.
  struct Case {
    std::uint64_t mask;
    bool allowed;
  };
  for (auto const c : {Case{0x1, false}, Case{0x2, false}, Case{0x3, true}}) {
    gen::CashierRole role;
    role.name = "reports-" + std::to_string(c.mask);
    role.report_mask = c.mask;
    cafe.sign_in(cafe.add_cashier("analyst-" + std::to_string(c.mask), rt::Role{cafe.add_role(role)}));
    for (auto const* command : {"get_ai_suggestions", "list_ai_suggestions_history"}) {
      bool ok = false;
      auto const v = cafe.call(command, Json::object(), &ok);
      EXPECT_EQ(ok, c.allowed) << command << " " << c.mask;
      if (!c.allowed) {
        EXPECT_EQ(v, "cashierPermissionDenied");
      }
    }
    bool ok = false;
    auto const v = cafe.call("save_ai_suggestions", {{"suggestionsJson", "[]"}, {"parseOk", true}}, &ok);
    EXPECT_EQ(ok, c.allowed) << v.dump();
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM ai_suggestions"), 3);
}

namespace {

constexpr char KEY[] = "SECRET-STEAM-KEY-42";

// The Steam Web API on loopback: answers every player asked for, unless told
// to answer one request with something else; records the ids of each request.
struct Steam {
  std::mutex m;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> keys;
  std::map<std::size_t, std::string> odd_answers;  // by request number from 0
  HttpDouble web{[this](std::string const& target) { return answer(target); }};

  Steam() { ::setenv(cheat::STEAM_API_URL_ENV, web.origin().c_str(), 1); }
  ~Steam() { ::unsetenv(cheat::STEAM_API_URL_ENV); }

  static std::string param(std::string const& target, std::string const& name) {
    auto const at = target.find(name + "=");
    if (at == std::string::npos) return {};
    auto const from = at + name.size() + 1;
    return target.substr(from, target.find('&', from) - from);
  }

  Reply answer(std::string const& target) {
    Reply r;
    std::lock_guard lk(m);
    std::vector<std::string> ids;
    auto const joined = param(target, "steamids");
    for (std::size_t from = 0; from <= joined.size();) {
      auto const comma = std::min(joined.find(',', from), joined.size());
      ids.push_back(joined.substr(from, comma - from));
      from = comma + 1;
    }
    keys.push_back(param(target, "key"));
    asked.push_back(ids);
    if (auto odd = odd_answers.find(asked.size() - 1); odd != odd_answers.end()) {
      r.body = odd->second;
      return r;
    }
    r.body = R"({"players":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) r.body += ",";
      r.body += R"({"SteamId":")" + ids[i] + R"(","CommunityBanned":false,"VACBanned":true,"NumberOfVACBans":2,)"
                R"("DaysSinceLastBan":30,"NumberOfGameBans":1,"EconomyBan":")" + (i % 2 ? "probation" : "") + R"("})";
    }
    r.body += "]}";
    return r;
  }
};

struct SweepCafe : GamesCafe {
  SweepCafe() {
    if (!veradazud_types::install_key::installation_key()) {
      veradazud_types::install_key::Key k{};
      k.fill(7);
      veradazud_types::install_key::set_installation_key(k);
    }
  }
  void set_key(std::string const& key) {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(cheat::write_steam_api_key(*c, key));
  }
  void members(int n, std::string const& prefix = "7656119") {
    auto c = h.app->db->get_conn();
    for (int i = 0; i < n; ++i) {
      auto const id = prefix + std::to_string(1000 + i);
      ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, steam_id) VALUES (?1, ?1, ?1, ?1)", id));
    }
  }
  void sweep() { h.run(cheat::run_manual_vac_sweep(h.server)); }
};

}  // namespace

TEST(MenuPoolCommands, TheSweepAsksInGroupsOfAHundredAndStoresEveryPlayer) {
  SweepCafe cafe;
  Steam steam;
  cafe.set_key(KEY);
  cafe.members(250);
  steam.odd_answers[1] = R"({"players":[{"SteamId":"x","VACBanned":true}]})";
  testing::internal::CaptureStderr();
  cafe.sweep();
  auto const err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(steam.asked.size(), 3u);
  EXPECT_EQ(steam.asked[0].size(), 100u);
  EXPECT_EQ(steam.asked[1].size(), 100u);
  EXPECT_EQ(steam.asked[2].size(), 50u);
  EXPECT_EQ(steam.keys, std::vector<std::string>(3, KEY));
  EXPECT_NE(err.find("[vac] parse error: "), std::string::npos) << err;
  EXPECT_EQ(err.find(KEY), std::string::npos);
  // The unreadable group stored nothing; the groups around it everything.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results"), 150);
  for (auto const& id : steam.asked[1])
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results WHERE steam_id = ?1", id), 0) << id;
  auto const some = steam.asked[2][1];
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results WHERE steam_id = ?1 AND vac_banned = 1 AND "
                       "number_of_vac_bans = 2 AND days_since_last_ban = 30 AND number_of_game_bans = 1 AND "
                       "economy_ban = 'probation' AND community_banned = 0",
                       some),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results WHERE steam_id = ?1 AND economy_ban IS NULL",
                       steam.asked[2][0]),
            1);
  auto const marker = cafe.count("SELECT CAST(value AS INTEGER) FROM app_settings WHERE key = 'last_vac_sweep_at'");
  EXPECT_LE(std::abs(marker - veradazud_types::time::now_secs()), 5);

  // Again at once: only the group that failed is due.
  cafe.sweep();
  ASSERT_EQ(steam.asked.size(), 4u);
  EXPECT_EQ(steam.asked[3].size(), 100u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results"), 250);
}

TEST(MenuPoolCommands, OnlyDueIdsAreAskedAndEachIdIsEncoded) {
  SweepCafe cafe;
  Steam steam;
  cafe.set_key(KEY);
  auto const now = veradazud_types::time::now_secs();
  {
    auto c = cafe.h.app->db->get_conn();
    for (auto const& [id, steam_id] : std::vector<std::pair<std::string, std::string>>{
             {"m1", "fresh"}, {"m2", "stale"}, {"m3", "  "}, {"m4", "a&b=c"}, {"m5", "d#e f"}})
      ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, steam_id) VALUES (?1, ?1, ?1, ?2)", id,
                          steam_id));
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m6', 'm6', 'm6')"));
    ASSERT_TRUE(c->exec("INSERT INTO cheat_vac_results (steam_id, checked_at) VALUES ('fresh', ?1), ('stale', ?2)",
                        now - 23 * 3600, now - 25 * 3600));
  }
  cafe.sweep();
  ASSERT_EQ(steam.asked.size(), 1u);
  auto ids = steam.asked[0];
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a%26b%3Dc", "d%23e%20f", "stale"}));
  ASSERT_EQ(steam.web.requests().size(), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results WHERE steam_id = 'stale' AND checked_at >= ?1",
                       std::to_string(now)),
            1);
}

TEST(MenuPoolCommands, WithoutAKeyNothingIsAskedAndTheMarkerIsStillWritten) {
  SweepCafe cafe;
  Steam steam;
  cafe.members(3);
  for (char const* key : {"", "   "}) {
    cafe.set_key(key);
    {
      auto c = cafe.h.app->db->get_conn();
      ASSERT_TRUE(c->exec("DELETE FROM app_settings WHERE key = 'last_vac_sweep_at'"));
    }
    cafe.sweep();
    EXPECT_TRUE(steam.asked.empty());
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM app_settings WHERE key = 'last_vac_sweep_at'"), 1) << key;
  }
}

TEST(MenuPoolCommands, AFailedLookupNeverShowsTheKey) {
  SweepCafe cafe;
  cafe.set_key(KEY);
  cafe.members(120);
  std::uint16_t port = 0;
  {
    HttpDouble gone([](std::string const&) { return Reply{}; });
    port = gone.port();
  }
  ::setenv(cheat::STEAM_API_URL_ENV, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  testing::internal::CaptureStderr();
  cafe.sweep();
  auto const err = testing::internal::GetCapturedStderr();
  ::unsetenv(cheat::STEAM_API_URL_ENV);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n') >= 2, true) << err;
  EXPECT_NE(err.find("[vac] HTTP error: "), std::string::npos) << err;
  EXPECT_EQ(err.find(KEY), std::string::npos) << err;
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos) << err;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results"), 0);
}

TEST(MenuPoolCommands, TriggerAnswersAtOnceForTheSecurityTab) {
  SweepCafe cafe;
  Steam steam;
  cafe.set_key(KEY);
  cafe.members(2);
  gen::CashierRole plain;
  plain.name = "no-logs";
  plain.log_mask = 0x1;
  cafe.sign_in(cafe.add_cashier("clerk", rt::Role{cafe.add_role(plain)}));
  EXPECT_EQ(cafe.error_of("trigger_vac_sweep", Json::object()), "cashierPermissionDenied");
  gen::CashierRole security;
  security.name = "security";
  security.log_mask = 0x1 | 0x1000 | 0x800;
  cafe.sign_in(cafe.add_cashier("guard", rt::Role{cafe.add_role(security)}));
  EXPECT_EQ(cafe.ok_call("trigger_vac_sweep", Json::object()), Json());
  ASSERT_TRUE(eventually([&] { return cafe.count("SELECT COUNT(*) FROM cheat_vac_results") == 2; }));
  ASSERT_TRUE(eventually(
      [&] { return cafe.count("SELECT COUNT(*) FROM app_settings WHERE key = 'last_vac_sweep_at'") == 1; }));
}
