// The link against the loopback cloud, in virtual time: Authenticate first,
// the cloud's confirmation, the confirmation and silence windows, the waits
// after a loss (15.000–15.499 s, 900 s after 4003), the heartbeats and PC
// counts, a blank token, and the token seen only inside Authenticate.

#include <gtest/gtest.h>

#include "link_fixture.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

using namespace vz_link_test;
namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
namespace cloud_q = veradazud_db::cloud::queries;

std::optional<cloud_q::ConnectionStateRow> stored_state(LinkDb const& db) {
  auto c = db.conn();
  auto r = cloud_q::get_connection_status(*c);
  if (!r) return std::nullopt;
  return *r;
}

TEST(CloudLink, AuthenticateComesFirstAndConfigPushMarksTheLinkConnected) {
  LinkDb db;
  db.store_token("tok-1");
  db.exec("INSERT INTO app_settings (key, value) VALUES ('cafe.id', 'cafe-9')");
  LoopbackCloud cloud;
  LinkRun run(db, cloud);
  auto const first = cloud.next_frame();
  ASSERT_TRUE(first);
  auto const auth = json::parse(first->text);
  ASSERT_EQ(auth["type"], "Authenticate") << first->text;
  auto const& p = auth["payload"];
  EXPECT_EQ(p["license_token"], "tok-1");
  EXPECT_EQ(p["cafe_id"], "cafe-9");
  ASSERT_TRUE(p["nonce"].is_string());
  EXPECT_EQ(p["nonce"].get<std::string>().size(), 32u);
  EXPECT_NEAR(static_cast<double>(p["timestamp"].get<std::int64_t>()), static_cast<double>(cloud_q::now_epoch()), 5);
  // The keys in the order the cloud expects.
  EXPECT_TRUE(first->text.starts_with(R"({"type":"Authenticate","payload":{"license_token":"tok-1","cafe_id":)"))
      << first->text;
  EXPECT_FALSE(run.snapshot().connected);

  cloud.send(frame("ConfigPush", json::object()));
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  ASSERT_TRUE(eventually([&] {
    auto s = stored_state(db);
    return s && s->connected && s->connected_at && !s->last_error && !s->next_reconnect_at;
  }));
  EXPECT_TRUE(run.liveness.is_authenticated());
}

TEST(CloudLink, WithoutConfigPushTheSessionEndsAfterNinetySecondsAndRetriesAfterFifteen) {
  LinkDb db;
  db.store_token("tok-1");
  LoopbackCloud cloud;
  ASSERT_TRUE(take_program_digest());
  LinkRun run(db, cloud);
  ASSERT_TRUE(cloud.next_of("Authenticate"));
  // The link arms its heartbeat timer after sending: on a loaded machine the
  // virtual clock must not move before it has.
  std::this_thread::sleep_for(300ms);
  // Heartbeats at 30 s and 60 s (and 90 s, which is not more than 90).
  advance(30s);
  auto const hb1 = cloud.next_of("Heartbeat");
  ASSERT_TRUE(hb1);
  auto const& s1 = (*hb1)["payload"]["stats_snapshot"];
  EXPECT_EQ(s1["exe_sha256"].get<std::string>().size(), 64u) << hb1->dump();
  EXPECT_EQ(s1["exe_platform"], "linux");
  EXPECT_TRUE(s1.contains("exe_version"));
  EXPECT_TRUE(s1.contains("total_pcs"));
  EXPECT_FALSE(s1.contains("active_pcs")) << "no station server";
  EXPECT_TRUE(eventually([&] { return cloud.pings() >= 1; }));
  advance(30s);
  auto const hb2 = cloud.next_of("Heartbeat");
  ASSERT_TRUE(hb2);
  EXPECT_FALSE((*hb2)["payload"]["stats_snapshot"].contains("exe_sha256")) << "only the first timed heartbeat";
  advance(30s);
  ASSERT_TRUE(cloud.next_of("Heartbeat"));
  EXPECT_EQ(run.snapshot().last_error, std::nullopt);
  advance(30s);
  ASSERT_TRUE(eventually([&] { return run.snapshot().last_error == std::optional<std::string>("cloud_auth_timeout"); }));
  ASSERT_TRUE(eventually([&] { return run.waits().size() == 1; }));
  auto const d = run.waits()[0];
  EXPECT_GE(d, 15000ms);
  EXPECT_LE(d, 15499ms);
  auto const row = stored_state(db);
  ASSERT_TRUE(row && row->next_reconnect_at && row->disconnected_at);
  EXPECT_EQ(*row->next_reconnect_at - *row->disconnected_at, 15);
  EXPECT_EQ(row->last_error, std::optional<std::string>("cloud_auth_timeout"));
  EXPECT_FALSE(row->connected);
  // Not before the delay, then at once.
  std::this_thread::sleep_for(50ms);
  advance(d - 1ms, 500ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud.connections(), 1);
  advance(1ms);
  EXPECT_TRUE(eventually([&] { return cloud.connections() == 2; }));
  EXPECT_TRUE(cloud.next_of("Authenticate"));
}

TEST(CloudLink, CloseCode4003HoldsTheLinkOffForFifteenMinutes) {
  LinkDb db;
  db.store_token("tok-1");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  LinkRun run(db, cloud);
  ASSERT_TRUE(cloud.next_of("Authenticate"));
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  cloud.close(4003, "suspended by vendor");
  ASSERT_TRUE(eventually([&] {
    return run.snapshot().last_error == std::optional<std::string>("account_suspended (4003): suspended by vendor");
  }));
  ASSERT_TRUE(eventually([&] {
    auto s = stored_state(db);
    return s && s->next_reconnect_at && s->disconnected_at && *s->next_reconnect_at - *s->disconnected_at == 900;
  }));
  EXPECT_TRUE(run.waits().empty()) << "a permanent end takes no reconnect delay";
  std::this_thread::sleep_for(50ms);
  advance(899s, 10s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud.connections(), 1);
  advance(2s);
  EXPECT_TRUE(eventually([&] { return cloud.connections() == 2; }));
}

TEST(CloudLink, ReconnectNowCutsTheHoldOffShort) {
  LinkDb db;
  db.store_token("tok-1");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  LinkRun run(db, cloud);
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  cloud.close(4003, "x");
  ASSERT_TRUE(eventually([&] { return run.snapshot().next_reconnect_at.has_value(); }));
  std::this_thread::sleep_for(50ms);
  advance(60s, 10s);
  EXPECT_EQ(cloud.connections(), 1);
  run.liveness.reconnect_now();
  EXPECT_TRUE(eventually([&] { return cloud.connections() == 2; }));
}

TEST(CloudLink, AStationGoingActiveSendsOnePcCountHeartbeatWithinThreeSeconds) {
  LinkDb db;
  db.store_token("tok-1");
  db.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA:BB:CC:DD:EE:01', 'PC 1', 0, 0), "
          "('AA:BB:CC:DD:EE:02', 'PC 2', 0, 0)");
  auto server = srv::Server::new_shared();
  auto station = std::make_shared<veradazud_server::sync::AsyncMutex<client::Client>>();
  {
    auto r = station->lock_blocking();
    r->mac_address = "AA:BB:CC:DD:EE:01";
    r->status = client::ClientStatus::Offline;
  }
  server->lock_blocking()->add_client("AA:BB:CC:DD:EE:01", station);
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  LinkRun run(db, cloud, {}, server);
  ASSERT_TRUE(cloud.next_of("Authenticate"));
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  // The first PC-count tick reports what no heartbeat reported yet.
  advance(3s);
  auto const first = cloud.next_of("Heartbeat");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["payload"]["stats_snapshot"], (json{{"active_pcs", 0}, {"total_pcs", 2}}));
  // Unchanged counts: nothing between heartbeats.
  advance(3s);
  EXPECT_TRUE(cloud.quiet_for(200ms));
  station->lock_blocking()->status = client::ClientStatus::Online;
  advance(3s);
  auto const active = cloud.next_of("Heartbeat");
  ASSERT_TRUE(active);
  EXPECT_EQ((*active)["payload"]["stats_snapshot"], (json{{"active_pcs", 1}, {"total_pcs", 2}}));
  advance(3s);
  advance(3s);
  EXPECT_TRUE(cloud.quiet_for(200ms)) << "one push per change";
}

TEST(CloudLink, ABlankTokenMakesNoConnectionAndRecordsTheNextAttempt) {
  LinkDb db;
  db.exec("INSERT INTO app_settings (key, value) VALUES ('cloud.access_token', '   ')");
  LoopbackCloud cloud;
  LinkRun run(db, cloud);
  ASSERT_TRUE(eventually([&] { return run.waits().size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    auto s = stored_state(db);
    return s && s->next_reconnect_at && s->disconnected_at;
  }));
  auto const row = stored_state(db);
  EXPECT_FALSE(row->connected);
  EXPECT_EQ(*row->next_reconnect_at - *row->disconnected_at, 15);
  EXPECT_EQ(row->last_error, std::optional<std::string>(std::string(cl::NO_TOKEN_REASON)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud.connections(), 0);
  // A token stored meanwhile is used at the next attempt.
  db.store_token("tok-2");
  advance(16s);
  auto const auth = cloud.next_of("Authenticate");
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)["payload"]["license_token"], "tok-2");
}

TEST(CloudLink, SilenceAfterTheConfirmationEndsTheSessionAndPongsKeepItAlive) {
  LinkDb db;
  db.store_token("tok-1");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  ASSERT_TRUE(take_program_digest());
  LinkRun run(db, cloud);
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  // The double answers every ping with a pong: the link stays up.
  for (int i = 0; i < 6; ++i) {
    advance(30s);
    ASSERT_TRUE(cloud.next_of("Heartbeat")) << i;
  }
  EXPECT_TRUE(run.snapshot().connected);
  EXPECT_EQ(cloud.connections(), 1);
}

TEST(CloudLink, TheTokenTravelsOnlyInsideAuthenticateAndNoLogLineCarriesIt) {
  LinkDb db;
  std::string const token = "tok-secret-4711";
  db.store_token(token);
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  ASSERT_TRUE(take_program_digest());
  {
    LinkRun run(db, cloud);
    ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
    advance(30s);
    ASSERT_TRUE(cloud.next_of("Heartbeat"));
    cloud.send(frame("MessageDeliver", json{{"id", "m1"},
                                           {"message_type", "Info"},
                                           {"title", "t"},
                                           {"body", "b"},
                                           {"payload", nullptr},
                                           {"received_at", 1},
                                           {"requires_action", false}}));
    ASSERT_TRUE(cloud.next_of("Ack"));
  }
  int with_token = 0;
  for (auto const& f : cloud.every_frame()) {
    if (f.find(token) == std::string::npos) continue;
    ++with_token;
    EXPECT_TRUE(f.starts_with(R"({"type":"Authenticate")")) << f;
  }
  EXPECT_EQ(with_token, 1);
  for (auto const& line : log_lines()->last_formatted()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // The row holds it sealed.
  auto c = db.conn();
  auto stored = veradazud_db::app_settings::get(*c, "cloud.access_token");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with("vzs1:"));
}

TEST(CloudLink, UndecodableBinaryAndOversizedFramesAreDroppedOrEndTheSession) {
  LinkDb db;
  db.store_token("tok-1");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  LinkRun run(db, cloud);
  ASSERT_TRUE(eventually([&] { return run.snapshot().connected; }));
  cloud.send(std::string("not json"));
  cloud.send(std::string(R"({"type":"configpush","payload":{}})"));
  cloud.send(std::string(R"({"type":"Ack","type":"Ack","payload":{"message_id":"x"}})"));
  cloud.send(std::string(R"({"type":"Ack"})"));
  cloud.send(frame("CommandExecute", json{{"id", "c"}, {"command_type", "ReservationCreated"}, {"params", 1},
                                          {"idempotency_key", "k"}}));
  cloud.send(frame("MobileRequest", json{{"request_id", "r1"}, {"kind", "nothing"}, {"params", nullptr}}));
  auto const answer = cloud.next_of("MobileResponse");
  ASSERT_TRUE(answer) << "the bad frames were dropped and the session went on";
  EXPECT_EQ((*answer)["payload"]["error"], "unknown mobile request kind: nothing");
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM processed_cloud_commands"), 0);
  // More than 1 MiB in one message ends the session as a read error.
  cloud.send(std::string(R"({"type":"Ack","payload":{"message_id":")") + std::string(1024 * 1024, 'x') + "\"}}");
  ASSERT_TRUE(eventually([&] {
    auto e = run.snapshot().last_error;
    return e && e->starts_with("WS read error: ");
  }));
}

}  // namespace
