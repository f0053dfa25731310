// The software licence pool and the AI assistant's daily suggestions through
// the dispatcher, with a real database file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "games_cafe.hpp"
#include "veradazud_types/time.hpp"

using namespace games_cafe;

namespace {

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
