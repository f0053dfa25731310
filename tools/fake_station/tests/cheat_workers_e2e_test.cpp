// The cheat-detection workers started with the listeners, on a manual clock:
// tamper reports from a station over loopback written out a minute later in
// batches, a failing batch kept and tried again each minute, the bounded
// queue; the Steam ban sweep at the start and then daily, against a Steam Web
// API double on loopback.

#include "harness.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "../../../libs/client_menu/tests/http_double.hpp"
#include "veradazud_db/cheat_detection/tamper_events.hpp"
#include "veradazud_server/models/cheat_detection/steam_key.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/uuid.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace cd = veradazud_db::cheat_detection;
namespace cheat = veradazud_server::models::cheat_detection;
using veradazud_server::models::ManualWorkerClock;

namespace {

constexpr char MAC[] = "02:c7:00:00:00:01";

// A server on loopback whose workers sleep on a manual clock.
struct CheatCafe {
  std::shared_ptr<ManualWorkerClock> clock = std::make_shared<ManualWorkerClock>();
  Harness h{Harness::fast_timings(), 15s, 0, false};

  CheatCafe() { h.server->lock_blocking()->worker_clock = clock; }

  std::shared_ptr<veradazud_server::sync::AsyncMutex<srv::TamperEventState>> events() {
    return h.server->lock_blocking()->tamper_events;
  }
  std::deque<srv::TamperEventRecord> pending() { return events()->lock_blocking()->pending; }
  std::deque<srv::TamperEventRecord> recent() { return events()->lock_blocking()->recent; }
  std::int64_t count(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto s = c->prepare(sql);
    EXPECT_TRUE(s);
    auto row = s->step();
    EXPECT_TRUE(row && *row);
    return s->int64(0);
  }
  void exec(std::string const& sql) {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->execute_batch(sql)) << sql;
  }
  // Starts the listeners, connects a reporting station and waits for the
  // persister's first minute; the station, or null when it failed.
  std::shared_ptr<fake_station::FakeStation> start_with_station() {
    h.start();
    auto st = h.reporting_station(MAC);
    if (!st || !asleep_until(60s)) return nullptr;
    return st;
  }
  // True once a worker sleeps until `at` on the clock.
  bool asleep_until(std::chrono::seconds at) {
    return eventually([&] {
      auto const d = clock->deadlines();
      return std::find(d.begin(), d.end(), at) != d.end();
    });
  }
};

std::string text(srv::ServerResponse const& r) { return std::string(srv::response_message(r)); }

srv::ServerResponse report(Harness& h, fake_station::FakeStation& st, cs::TamperReport rep) {
  auto r = h.run(st.request(srv::Command{cs::command::TamperReport{std::move(rep)}}));
  EXPECT_TRUE(r) << r.error();
  return r ? *r : srv::ServerResponse{};
}

std::string severity_text(cs::TamperSeverity s) {
  return s == cs::TamperSeverity::Info ? "info" : s == cs::TamperSeverity::Warn ? "warn" : "critical";
}

// The stored rows, oldest first, against the records they were written from.
void expect_stored(CheatCafe& cafe, std::vector<srv::TamperEventRecord> const& records) {
  auto c = cafe.h.app->db->get_conn();
  auto s = c->prepare(
      "SELECT mac_address, category, severity, detail, member_id IS NULL AND session_id IS NULL, created_at "
      "FROM cheat_tamper_events ORDER BY id");
  ASSERT_TRUE(s);
  std::size_t i = 0;
  for (;; ++i) {
    auto row = s->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    ASSERT_LT(i, records.size());
    auto const& r = records[i];
    EXPECT_EQ(s->text(0), r.mac) << i;
    EXPECT_EQ(s->text(1), r.category) << i;
    EXPECT_EQ(s->text(2), severity_text(r.severity)) << i;
    EXPECT_EQ(s->text(3), r.detail) << i;
    EXPECT_EQ(s->int64(4), 1) << i;
    EXPECT_EQ(s->int64(5), r.created_at) << i;
  }
  EXPECT_EQ(i, records.size());
}

}  // namespace

TEST(CheatWorkers, TamperReportsAreWrittenAMinuteLaterInBatchesAndAFailingBatchIsKeptForTheNextMinute) {
  CheatCafe cafe;
  auto st = cafe.start_with_station();
  ASSERT_TRUE(st);

  // One event the server raises itself (stations' Info reports are not
  // kept), then 299 reports of the station, the last one the faulty row.
  cafe.h.run(srv::record_tamper_event(cafe.h.server, MAC, "integrity_check", "hash mismatch",
                                      cs::TamperSeverity::Info));
  for (int i = 0; i < 299; ++i) {
    auto const severity = i % 2 ? cs::TamperSeverity::Critical : cs::TamperSeverity::Warn;
    auto const detail = i == 298 ? std::string("boom") : "pid=" + std::to_string(i);
    auto const r = report(cafe.h, *st, {"memory_write_behavior", detail, severity});
    ASSERT_TRUE(srv::response_ok(r)) << i << " " << text(r);
  }
  auto const queued = cafe.pending();
  ASSERT_EQ(queued.size(), 300u);
  std::vector<srv::TamperEventRecord> const all(queued.begin(), queued.end());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_tamper_events"), 0);

  // The last row of the second batch cannot be stored (a full disk, say).
  cafe.exec("CREATE TRIGGER fail_boom BEFORE INSERT ON cheat_tamper_events WHEN NEW.detail = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  captured().clear();
  cafe.clock->advance(60s);
  ASSERT_TRUE(cafe.asleep_until(120s));
  // The first batch of 256 is stored; the second, of 44, is rolled back whole.
  expect_stored(cafe, std::vector<srv::TamperEventRecord>(all.begin(), all.begin() + 256));
  auto pending = cafe.pending();
  ASSERT_EQ(pending.size(), 44u);
  EXPECT_EQ(pending.front().id, all[256].id);
  EXPECT_EQ(pending.back().id, all[299].id);
  EXPECT_EQ(captured().count("[tamper] persist error: "), 1u);
  EXPECT_TRUE(captured().has("database or disk is full"));
  // Among the latest events, those written are flagged, the others not.
  for (auto const& r : cafe.recent()) {
    bool const written = std::any_of(all.begin(), all.begin() + 256, [&](auto const& a) { return a.id == r.id; });
    EXPECT_EQ(r.persisted, written) << r.detail;
  }

  // Each minute the kept batch is tried again while the fault lasts.
  cafe.clock->advance(60s);
  ASSERT_TRUE(cafe.asleep_until(180s));
  EXPECT_EQ(captured().count("[tamper] persist error: "), 2u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_tamper_events"), 256);
  EXPECT_EQ(cafe.pending().size(), 44u);

  cafe.exec("DROP TRIGGER fail_boom");
  cafe.clock->advance(60s);
  ASSERT_TRUE(cafe.asleep_until(240s));
  expect_stored(cafe, all);
  EXPECT_TRUE(cafe.pending().empty());
  for (auto const& r : cafe.recent()) EXPECT_TRUE(r.persisted) << r.detail;
  EXPECT_EQ(captured().count("[tamper] persist error: "), 2u);

  // The rows are in the file: a new handle on it reads them all back.
  auto reopened = veradazud_db::DbConn::open((cafe.h.dir / "veradazud.db").string());
  ASSERT_TRUE(reopened);
  auto c = (*reopened)->get_conn();
  auto rows = cd::queries::list_recent_tamper_events(*c, -1, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 300u);
  std::map<std::string, int> by_severity;
  for (auto const& r : *rows) ++by_severity[r.severity];
  EXPECT_EQ(by_severity, (std::map<std::string, int>{{"critical", 149}, {"info", 1}, {"warn", 150}}));
}

TEST(CheatWorkers, AFullTamperQueueRefusesReportsUntilThePersisterHasDrainedIt) {
  CheatCafe cafe;
  auto st = cafe.start_with_station();
  ASSERT_TRUE(st);
  auto const now = veradazud_types::time::now_secs();
  {
    auto s = cafe.events()->lock_blocking();
    for (std::size_t i = 0; i < srv::TamperEventState::PENDING_CAP; ++i)
      s->pending.push_back(srv::TamperEventRecord{MAC, "proc_kill", "n=" + std::to_string(i), std::nullopt,
                                                  veradazud_types::new_uuid_v4(), now, false,
                                                  cs::TamperSeverity::Warn});
  }
  auto const refused = report(cafe.h, *st, {"proc_kill", "over", cs::TamperSeverity::Critical});
  EXPECT_EQ(srv::response_code(refused), 503u);
  EXPECT_EQ(text(refused), "tamperReportBackpressure");
  EXPECT_EQ(cafe.pending().size(), srv::TamperEventState::PENDING_CAP);

  // One pass writes the whole queue (32 batches).
  cafe.clock->advance(60s);
  ASSERT_TRUE(cafe.asleep_until(120s));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_tamper_events"), 8192);
  EXPECT_EQ(cafe.count("SELECT COUNT(DISTINCT detail) FROM cheat_tamper_events"), 8192);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_tamper_events WHERE detail = 'over'"), 0);
  EXPECT_TRUE(cafe.pending().empty());
  auto const admitted = report(cafe.h, *st, {"proc_kill", "later", cs::TamperSeverity::Critical});
  EXPECT_TRUE(srv::response_ok(admitted)) << text(admitted);
  EXPECT_EQ(cafe.pending().size(), 1u);
}

namespace {

constexpr char STEAM_KEY[] = "LOOP-STEAM-KEY-9";

// The Steam Web API's player-ban lookup on loopback: every player asked for
// is answered (VAC-banned, no economy ban), unless the test gives a request
// (by number from 0) another answer.
struct SteamDouble {
  std::mutex m;
  std::vector<std::vector<std::string>> asked;
  std::map<std::size_t, menu_doubles::Reply> odd;
  menu_doubles::HttpDouble web{[this](std::string const& target) { return answer(target); }};

  SteamDouble() { ::setenv(cheat::STEAM_API_URL_ENV, web.origin().c_str(), 1); }
  ~SteamDouble() { ::unsetenv(cheat::STEAM_API_URL_ENV); }

  std::size_t requests() {
    std::lock_guard lk(m);
    return asked.size();
  }

  menu_doubles::Reply answer(std::string const& target) {
    std::lock_guard lk(m);
    auto const at = target.find("steamids=");
    std::vector<std::string> ids;
    if (at != std::string::npos) {
      auto const joined = target.substr(at + 9);
      for (std::size_t from = 0; from <= joined.size();) {
        auto const comma = std::min(joined.find(',', from), joined.size());
        ids.push_back(joined.substr(from, comma - from));
        from = comma + 1;
      }
    }
    asked.push_back(ids);
    if (auto o = odd.find(asked.size() - 1); o != odd.end()) return o->second;
    menu_doubles::Reply r;
    r.body = R"({"players":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) r.body += ",";
      r.body += R"({"SteamId":")" + ids[i] +
                R"(","CommunityBanned":false,"VACBanned":true,"NumberOfVACBans":1,"DaysSinceLastBan":3,)"
                R"("NumberOfGameBans":0,"EconomyBan":""})";
    }
    r.body += "]}";
    return r;
  }
};

void with_installation_key() {
  if (veradazud_types::install_key::installation_key()) return;
  veradazud_types::install_key::Key k{};
  k.fill(9);
  veradazud_types::install_key::set_installation_key(k);
}

void add_steam_members(CheatCafe& cafe, int n) {
  auto c = cafe.h.app->db->get_conn();
  for (int i = 0; i < n; ++i) {
    auto const id = "7656119" + std::to_string(8000 + i);
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, steam_id) VALUES (?1, ?1, ?1, ?1)", id));
  }
}

}  // namespace

TEST(CheatWorkers, TheBanSweepRunsAtListenerStartThenEveryDayAndAnErrorPageStoresNothing) {
  with_installation_key();
  SteamDouble steam;
  CheatCafe cafe;
  add_steam_members(cafe, 3);
  {
    auto c = cafe.h.app->db->get_conn();
    ASSERT_TRUE(cheat::write_steam_api_key(*c, STEAM_KEY));
  }
  // The second sweep meets an error page.
  menu_doubles::Reply page;
  page.status = 502;
  page.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  steam.odd[1] = page;
  captured().clear();

  cafe.h.start();
  ASSERT_TRUE(eventually([&] { return cafe.count("SELECT COUNT(*) FROM cheat_vac_results") == 3; }));
  ASSERT_TRUE(cafe.asleep_until(86400s));
  EXPECT_EQ(steam.requests(), 1u);
  EXPECT_EQ(steam.asked[0].size(), 3u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results WHERE vac_banned = 1 AND number_of_vac_bans = 1 "
                       "AND days_since_last_ban = 3 AND economy_ban IS NULL"),
            3);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM app_settings WHERE key = 'last_vac_sweep_at'"), 0);

  // A day later the checks are due again; until the day is over nothing is asked.
  cafe.exec("UPDATE cheat_vac_results SET checked_at = checked_at - 90000");
  auto const stale = cafe.count("SELECT MAX(checked_at) FROM cheat_vac_results");
  cafe.clock->advance(86399s);
  ASSERT_TRUE(cafe.asleep_until(86399s + 60s));  // the persister's next minute
  EXPECT_EQ(steam.requests(), 1u);
  cafe.clock->advance(1s);
  ASSERT_TRUE(cafe.asleep_until(2 * 86400s));
  ASSERT_EQ(steam.requests(), 2u);
  EXPECT_TRUE(captured().has("[vac] parse error: "));
  // The error page changed no row: all three are as stale as before, still due.
  EXPECT_EQ(cafe.count("SELECT MAX(checked_at) FROM cheat_vac_results"), stale);

  cafe.clock->advance(86400s);
  ASSERT_TRUE(cafe.asleep_until(3 * 86400s));
  ASSERT_EQ(steam.requests(), 3u);
  EXPECT_EQ(steam.asked[2].size(), 3u);
  EXPECT_GE(cafe.count("SELECT MIN(checked_at) FROM cheat_vac_results"), veradazud_types::time::now_secs() - 60);
  for (auto const& line : captured().lines()) EXPECT_EQ(line.find(STEAM_KEY), std::string::npos) << line;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM app_settings WHERE key = 'last_vac_sweep_at'"), 0);
}

TEST(CheatWorkers, WithoutASteamKeyTheDailySweepAsksNothing) {
  with_installation_key();
  for (char const* key : {"", "   "}) {
    SteamDouble steam;
    CheatCafe cafe;
    add_steam_members(cafe, 2);
    {
      auto c = cafe.h.app->db->get_conn();
      ASSERT_TRUE(cheat::write_steam_api_key(*c, key));
    }
    cafe.h.start();
    ASSERT_TRUE(cafe.asleep_until(86400s)) << "[" << key << "]";
    cafe.clock->advance(86400s);
    ASSERT_TRUE(cafe.asleep_until(2 * 86400s)) << "[" << key << "]";
    EXPECT_EQ(steam.requests(), 0u) << "[" << key << "]";
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM cheat_vac_results"), 0);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM app_settings WHERE key = 'last_vac_sweep_at'"), 0);
  }
}
