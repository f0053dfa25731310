// Pushes to stations over loopback: the confirmed policy pushes with their
// pauses and final errors, the access-log layouts by version, the client
// menu to many slow stations, the task bundle by version, and the scheduled
// shutdown's firing.

#include "harness.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"

#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_types/types/global_settings.hpp"

using namespace e2e;
using fake_station::StationOptions;

namespace {

namespace cs = veradazud_types::types::client_server;
namespace ct = veradazud_types::types::client_tasks;
namespace st = veradazud_types::types::settings;

// The live settings, put back as they were when the test ends.
struct LiveSettings {
  st::Settings saved = st::global_settings()->snapshot();
  ~LiveSettings() { st::global_settings()->replace(saved); }
  template <class F>
  void change(F f) {
    auto doc = st::global_settings()->snapshot();
    f(doc);
    st::global_settings()->replace(doc);
  }
};

// The pushes a station gets after its first status report are put off past
// every test's end, so that each test sees only the pushes it makes.
struct FirstContactPutOff {
  FirstContactPutOff() { srv::set_first_contact_delay(std::chrono::hours(1)); }
  ~FirstContactPutOff() { srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY); }
};
struct PushHarness : FirstContactPutOff, Harness {};

std::shared_ptr<fake_station::FakeStation> station_at(Harness& h, std::string mac, std::string version,
                                                      cs::ClientStatus status = cs::ClientStatus::Idle,
                                                      StationOptions o = {}) {
  o.key = KEY;
  o.mac = std::move(mac);
  o.version = std::move(version);
  auto s = h.station(o);
  if (!s) return s;
  cs::PingInfo info;
  info.session_info.status = status;
  auto r = h.run(s->ping_with(info));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return s;
}

// The status the server holds for the station (a session's state is the
// server's own, whatever a status report claims).
void set_status(Harness& h, std::string const& mac, cs::ClientStatus status) {
  auto rec = h.record(mac);
  ASSERT_TRUE(rec);
  (*rec)->lock_blocking()->status = status;
}

template <class M>
std::vector<M> received_of(fake_station::FakeStation const& s) {
  std::vector<M> out;
  for (auto const& c : s.received())
    if (auto const* m = c.get_if<M>()) out.push_back(*m);
  return out;
}

}  // namespace

TEST(PolicyPushes, RefusedTwiceThenAcceptedWithGrowingPauses) {
  PushHarness h;
  auto s = station_at(h, "02:00:00:00:01:01", "5.3.0");
  s->refuse_next("SecurityConfigChanged", 2, 500, "busy");
  auto r = h.run(srv::push_security_config_to_single_client(h.server, "02:00:00:00:01:01"));
  ASSERT_TRUE(r) << r.error();
  auto got = received_of<cs::command::SecurityConfigChanged>(*s);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::chrono::steady_clock::time_point> at;
  auto const all = s->received();
  auto const times = s->received_at();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].get_if<cs::command::SecurityConfigChanged>()) at.push_back(times[i]);
  EXPECT_GE(at[1] - at[0], 240ms);
  EXPECT_GE(at[2] - at[1], 490ms);
}

TEST(PolicyPushes, ThreeRefusalsGiveTheLastErrorAndMissingOrOfflineStationsTheirCodes) {
  PushHarness h;
  auto s = station_at(h, "02:00:00:00:01:02", "5.3.0");
  s->refuse({"SecurityConfigChanged"}, 500, "busy");
  auto r = h.run(srv::push_security_config_to_single_client(h.server, "02:00:00:00:01:02"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "securityConfigPushFailed mac=02:00:00:00:01:02 attempts=3 error=code=500 reason=busy");
  auto missing = h.run(srv::push_client_restrictions_to_single_client(h.server, "02:00:00:00:09:09"));
  EXPECT_EQ(missing.error(), "clientRestrictionsClientMissing mac=02:00:00:00:09:09");
  EXPECT_EQ(h.run(srv::push_web_filter_to_single_client(h.server, "02:00:00:00:09:09")).error(),
            "webFilterClientMissing mac=02:00:00:00:09:09");
  // Registered but gone: restrictions fail, the web filter sends nothing.
  s->close();
  ASSERT_TRUE(eventually([&] {
    auto rec = h.record("02:00:00:00:01:02");
    return rec && !(*rec)->lock_blocking()->connection;
  }));
  EXPECT_EQ(h.run(srv::push_client_restrictions_to_single_client(h.server, "02:00:00:00:01:02")).error(),
            "clientRestrictionsClientDisconnected mac=02:00:00:00:01:02");
  EXPECT_TRUE(h.run(srv::push_web_filter_to_single_client(h.server, "02:00:00:00:01:02")));
}

TEST(PolicyPushes, BulkRestrictionsSkipOldStationsAndReportFailures) {
  PushHarness h;
  auto ok = station_at(h, "02:00:00:00:02:01", "5.2.0");
  auto old = station_at(h, "02:00:00:00:02:02", "5.1.3");
  auto bad = station_at(h, "02:00:00:00:02:03", "5.2.0");
  bad->refuse({"ClientRestrictionsChanged"}, 409, "no");
  auto r = h.run(srv::push_client_restrictions_to_connected_clients(h.server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clientRestrictionsBulkPushFailed count=1 sample=02:00:00:00:02:03: "
                       "clientRestrictionsPushFailed mac=02:00:00:00:02:03 attempts=3 error=code=409 reason=no");
  EXPECT_EQ(received_of<cs::command::ClientRestrictionsChanged>(*ok).size(), 1u);
  EXPECT_TRUE(received_of<cs::command::ClientRestrictionsChanged>(*old).empty());
}

TEST(PolicyPushes, AccessLogLayoutByVersionWithRaisedIntervals) {
  LiveSettings live;
  live.change([](st::Settings& d) {
    d.access_log.enabled = true;
    d.access_log.log_connections = true;
    d.access_log.snapshot_interval_secs = 2;
    d.access_log.dedup_window_secs = 10;
  });
  PushHarness h;
  auto v3 = station_at(h, "02:00:00:00:03:01", "5.0.15");
  auto v2 = station_at(h, "02:00:00:00:03:02", "5.0.14");
  auto v1 = station_at(h, "02:00:00:00:03:03", "5.0.6");
  auto none = station_at(h, "02:00:00:00:03:04", "5.0.5");
  h.run(srv::push_access_log_config_to_connected_clients(h.server));
  auto a3 = received_of<cs::command::AccessLogConfigV3>(*v3);
  ASSERT_EQ(a3.size(), 1u);
  EXPECT_EQ(a3[0].value.snapshot_interval_secs, 5u);
  EXPECT_EQ(a3[0].value.dedup_window_secs, 30u);
  EXPECT_TRUE(a3[0].value.resolve_processes);
  ASSERT_EQ(received_of<cs::command::AccessLogConfigV2>(*v2).size(), 1u);
  EXPECT_TRUE(received_of<cs::command::AccessLogConfigV3>(*v2).empty());
  auto a1 = received_of<cs::command::AccessLogConfig>(*v1);
  ASSERT_EQ(a1.size(), 1u);
  EXPECT_EQ(a1[0].value.dedup_window_secs, 30u);
  EXPECT_TRUE(none->received().empty() || (received_of<cs::command::AccessLogConfig>(*none).empty() &&
                                           received_of<cs::command::AccessLogConfigV2>(*none).empty() &&
                                           received_of<cs::command::AccessLogConfigV3>(*none).empty()));
}

TEST(PolicyPushes, AStationWhoseRecordIsHeldStillGetsItsAccessLogConfig) {
  LiveSettings live;
  live.change([](st::Settings& d) {
    d.access_log.enabled = true;
    d.access_log.log_connections = true;
  });
  PushHarness h;
  auto st = station_at(h, "02:00:00:00:03:11", "5.0.15");
  auto rec = h.record("02:00:00:00:03:11");
  ASSERT_TRUE(rec);
  // Held when the push reads the station's version (a status report being
  // taken in at that instant): the push waits for the record instead of
  // taking the station for one without a version and skipping it.
  std::optional<decltype((*rec)->lock_blocking())> guard;
  guard.emplace((*rec)->lock_blocking());
  auto push = asio::co_spawn(h.io, srv::push_access_log_config_to_single_client(h.server, "02:00:00:00:03:11"),
                             asio::use_future);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(push.wait_for(0s), std::future_status::timeout);
  guard.reset();
  ASSERT_EQ(push.wait_for(5s), std::future_status::ready);
  push.get();
  EXPECT_EQ(received_of<cs::command::AccessLogConfigV3>(*st).size(), 1u);
}

TEST(MenuPush, FortySlowStationsNeverMoreThanThirtyTwoOutstanding) {
  LiveSettings live;
  live.change([](st::Settings& d) { d.client_settings.online_announcement = "  hello  "; });
  PushHarness h;
  auto flight = std::make_shared<StationOptions::InFlight>();
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  for (int i = 0; i < 40; ++i) {
    StationOptions o;
    o.reply_delay = 300ms;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:04:%02x", i);
    stations.push_back(station_at(h, mac, "5.3.0", cs::ClientStatus::Idle, o));
    stations.back()->options().in_flight = flight;
  }
  auto r = h.run(srv::push_client_menu_to_connected_clients(h.server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0u);
  EXPECT_LE(flight->peak.load(), 32);
  EXPECT_GE(flight->peak.load(), 2);
  for (auto const& s : stations) {
    auto menus = received_of<cs::command::ClientMenu>(*s);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].value->announcement, "hello");
  }
}

TEST(MenuPush, AStationDroppingWithTwoPushesInFlightEndsBothAtOnce) {
  // The station stops answering and a reply may take a minute: both pushes
  // may only end early because the station's connection ends.
  auto timings = Harness::fast_timings();
  timings.reply_timeout = 60s;
  FirstContactPutOff off;
  Harness h(timings);
  auto slow = station_at(h, "02:00:00:00:05:11", "5.3.0");
  auto fine = station_at(h, "02:00:00:00:05:12", "5.3.0");
  slow->options().answer_requests = false;
  auto const pending = [&] {
    auto rec = h.record("02:00:00:00:05:11");
    auto conn = rec ? (*rec)->lock_blocking()->connection : nullptr;
    return conn ? conn->pending_requests() : 0;
  };
  auto menu = asio::co_spawn(h.io, srv::push_client_menu_to_connected_clients(h.server), asio::use_future);
  auto security = asio::co_spawn(h.io, srv::push_security_config_to_single_client(h.server, "02:00:00:00:05:11"),
                                 asio::use_future);
  ASSERT_TRUE(eventually([&] { return pending() == 2; })) << pending();
  auto const dropped = std::chrono::steady_clock::now();
  slow->close();
  ASSERT_EQ(menu.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(security.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 5s);
  auto failed = menu.get();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 1u);
  auto const sec = security.get();
  ASSERT_FALSE(sec);
  EXPECT_EQ(sec.error().rfind("securityConfig", 0), 0u) << sec.error();
  EXPECT_EQ(received_of<cs::command::ClientMenu>(*fine).size(), 1u);
}

TEST(MenuPush, AStationWhoseRecordIsHeldWhenThePushListsTheRoomStillGetsIt) {
  PushHarness h;
  auto held = station_at(h, "02:00:00:00:05:21", "5.3.0");
  auto free = station_at(h, "02:00:00:00:05:22", "5.3.0");
  auto rec = h.record("02:00:00:00:05:21");
  ASSERT_TRUE(rec);
  // Held while the push reads which stations are connected: the push
  // waits for it instead of leaving the station out.
  std::optional<decltype((*rec)->lock_blocking())> guard;
  guard.emplace((*rec)->lock_blocking());
  auto menu = asio::co_spawn(h.io, srv::push_client_menu_to_connected_clients(h.server), asio::use_future);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(menu.wait_for(0s), std::future_status::timeout);
  guard.reset();
  ASSERT_EQ(menu.wait_for(5s), std::future_status::ready);
  auto failed = menu.get();
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 0u);
  EXPECT_EQ(received_of<cs::command::ClientMenu>(*held).size(), 1u);
  EXPECT_EQ(received_of<cs::command::ClientMenu>(*free).size(), 1u);
}

TEST(MenuPush, RefusingAndVanishedStationsAreCounted) {
  PushHarness h;
  auto good = station_at(h, "02:00:00:00:05:01", "5.3.0");
  auto bad = station_at(h, "02:00:00:00:05:02", "5.3.0");
  bad->refuse({"ClientMenu"}, 500, "nope");
  testing::internal::CaptureStderr();
  auto r = h.run(srv::push_client_menu_to_connected_clients(h.server));
  auto const err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1u);
  EXPECT_NE(err.find("❌ push_client_menu_to_connected_clients mac=02:00:00:00:05:02 code=500 reason=nope"),
            std::string::npos)
      << err;
}

TEST(TaskPush, BundleByVersionAndCashierAlertStaysOnServer) {
  PushHarness h;
  {
    namespace q = veradazud_db::client_tasks::queries;
    auto conn = h.app->db->get_conn();
    auto add = [&](std::string id, ct::ClientTaskTrigger t, ct::ClientTaskActionKind a,
                   std::optional<std::uint32_t> delay = std::nullopt) {
      ct::ClientTask x;
      x.id = std::move(id);
      x.trigger = t;
      x.action = a;
      x.enabled = true;
      x.timeout_secs = 30;
      x.action_data.delay_secs = delay;
      ASSERT_TRUE(q::upsert_task(*conn, x));
    };
    add("start", ct::ClientTaskTrigger::SessionStart, ct::ClientTaskActionKind::ClearCookies);
    add("idle", ct::ClientTaskTrigger::IdleLocked, ct::ClientTaskActionKind::ShutdownClient);
    add("input", ct::ClientTaskTrigger::IdleLockedUntilInput, ct::ClientTaskActionKind::ShutdownClient);
    add("cash10", ct::ClientTaskTrigger::IdleInSession, ct::ClientTaskActionKind::NotifyCashier, 10);
    add("cash120", ct::ClientTaskTrigger::IdleInSession, ct::ClientTaskActionKind::NotifyCashier, 120);
  }
  auto s510 = station_at(h, "02:00:00:00:06:01", "5.1.0");
  auto s526 = station_at(h, "02:00:00:00:06:02", "5.2.6");
  auto s529 = station_at(h, "02:00:00:00:06:03", "5.2.9");
  auto s5210 = station_at(h, "02:00:00:00:06:04", "5.2.10");
  veradazud_server::models::client::set_idle_alert_threshold(std::nullopt);
  h.run(srv::push_client_tasks_to_connected_clients(h.server));
  auto ids = [](fake_station::FakeStation const& s) {
    std::vector<std::string> out;
    auto bundles = received_of<cs::command::ClientTasks>(s);
    if (bundles.size() != 1) return std::vector<std::string>{"bundles=" + std::to_string(bundles.size())};
    for (auto const& t : bundles[0].value.tasks) out.push_back(t.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_TRUE(received_of<cs::command::ClientTasks>(*s510).empty());
  EXPECT_EQ(ids(*s526), (std::vector<std::string>{"start"}));
  EXPECT_EQ(ids(*s529), (std::vector<std::string>{"idle", "start"}));
  EXPECT_EQ(ids(*s5210), (std::vector<std::string>{"idle", "input", "start"}));
  EXPECT_EQ(veradazud_server::models::client::IDLE_ALERT_AFTER_SECS.load(), 30u);
  // Run-now of the cashier alert sends nothing; of the until-input task only
  // to 5.2.10.
  h.run(srv::push_run_task_now(h.server, "cash10"));
  h.run(srv::push_run_task_now(h.server, "input"));
  EXPECT_EQ(received_of<cs::command::RunClientTaskNow>(*s5210).size(), 1u);
  EXPECT_TRUE(received_of<cs::command::RunClientTaskNow>(*s529).empty());
}

TEST(ScheduledShutdown, IdleOnlyFiresOnceAtTheNextTick) {
  veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
  PushHarness h;
  auto idle = station_at(h, "02:00:00:00:07:01", "5.3.0", cs::ClientStatus::Idle);
  auto paused = station_at(h, "02:00:00:00:07:02", "5.3.0", cs::ClientStatus::Paused);
  set_status(h, "02:00:00:00:07:02", cs::ClientStatus::Paused);
  auto gone = station_at(h, "02:00:00:00:07:03", "5.3.0", cs::ClientStatus::Idle);
  gone->close();
  ASSERT_TRUE(eventually([&] {
    auto rec = h.record("02:00:00:00:07:03");
    return rec && (*rec)->lock_blocking()->status == cs::ClientStatus::Offline;
  }));
  {
    auto g = h.server->lock_blocking();
    g->scheduled_shutdown = srv::ScheduledShutdownInfo{1, srv::ShutdownTarget::IdleOnly};
  }
  ASSERT_TRUE(eventually([&] { return !received_of<cs::command::SystemShutdown>(*idle).empty(); }));
  ASSERT_TRUE(eventually([&] {
    auto conn = h.app->db->get_conn();
    auto n = conn->query_int64("SELECT COUNT(*) FROM logs WHERE action = 'scheduledShutdownFired'");
    return n && n->value_or(0) == 1;
  }));
  std::this_thread::sleep_for(300ms);
  auto conn = h.app->db->get_conn();
  EXPECT_EQ(*conn->query_int64("SELECT COUNT(*) FROM logs WHERE action = 'scheduledShutdownFired'"), 1);
  auto detail = conn->query_text("SELECT message FROM logs WHERE action = 'scheduledShutdownFired'");
  ASSERT_TRUE(detail && *detail);
  EXPECT_EQ(**detail, "1");
  EXPECT_EQ(received_of<cs::command::SystemShutdown>(*idle).size(), 1u);
  EXPECT_EQ(received_of<cs::command::SystemShutdown>(*idle)[0].value, cs::ShutdownData::Shutdown);
  EXPECT_TRUE(received_of<cs::command::SystemShutdown>(*paused).empty());
  EXPECT_FALSE(h.server->lock_blocking()->scheduled_shutdown);
}

TEST(ScheduledShutdown, NoQualifyingStationStillLogsZero) {
  veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
  PushHarness h;
  auto busy = station_at(h, "02:00:00:00:08:01", "5.3.0", cs::ClientStatus::Online);
  set_status(h, "02:00:00:00:08:01", cs::ClientStatus::Online);
  {
    auto g = h.server->lock_blocking();
    g->scheduled_shutdown = srv::ScheduledShutdownInfo{1, srv::ShutdownTarget::IdleOnly};
  }
  ASSERT_TRUE(eventually([&] {
    auto conn = h.app->db->get_conn();
    auto m = conn->query_text("SELECT message FROM logs WHERE action = 'scheduledShutdownFired'");
    return m && *m && **m == "0";
  }));
  EXPECT_TRUE(received_of<cs::command::SystemShutdown>(*busy).empty());
}

TEST(FanOut, OutcomesInListOrderWithDuplicatesAndUnknowns) {
  PushHarness h;
  auto a = station_at(h, "02:00:00:00:09:01", "5.3.0");
  std::vector<std::string> macs{"02:00:00:00:09:01", "02:00:00:00:ff:ff", "02:00:00:00:09:01"};
  auto out = h.run(srv::send_command_many(h.server, macs, cs::command::RequestPing{}));
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].first, macs[i]);
  ASSERT_TRUE(out[1].second);
  EXPECT_EQ(srv::response_code(*out[1].second), 404u);
  ASSERT_TRUE(out[0].second && out[2].second);
  EXPECT_TRUE(srv::response_ok(*out[0].second));
  EXPECT_TRUE(h.run(srv::send_command_many(h.server, {}, cs::command::RequestPing{})).empty());
}

// The round trips are shared out by the thread each station's link runs on;
// a station whose thread gets no share of the 32 at the start (one station
// among many unknown ones) is still served once the others are done.
TEST(FanOut, AStationOutnumberedByUnknownOnesStillGetsItsRoundTrip) {
  PushHarness h;
  auto a = station_at(h, "02:00:00:00:0a:01", "5.3.0");
  std::vector<std::string> macs;
  for (int i = 0; i < 99; ++i) macs.push_back("02:00:00:ef:" + std::to_string(i));
  macs.insert(macs.begin() + 57, "02:00:00:00:0a:01");
  auto out = h.run(srv::send_command_many(h.server, macs, cs::command::RequestPing{}));
  ASSERT_EQ(out.size(), macs.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].first, macs[i]);
    ASSERT_TRUE(out[i].second);
    if (i == 57)
      EXPECT_TRUE(srv::response_ok(*out[i].second));
    else
      EXPECT_EQ(srv::response_code(*out[i].second), 404u) << i;
  }
  EXPECT_EQ(received_of<cs::command::RequestPing>(*a).size(), 1u);
}

// Stations that are not there are answered without waiting; a long list of
// them must not start each one inside the one before.
TEST(FanOut, AVeryLongListOfUnknownStationsIsAnsweredInOrder) {
  PushHarness h;
  std::vector<std::string> macs;
  for (int i = 0; i < 100000; ++i) macs.push_back("02:00:00:ee:" + std::to_string(i));
  auto out = h.run(srv::send_command_many(h.server, macs, cs::command::RequestPing{}));
  ASSERT_EQ(out.size(), macs.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].first != macs[i] || !out[i].second || srv::response_code(*out[i].second) != 404u) ++wrong;
  EXPECT_EQ(wrong, 0u);
}
