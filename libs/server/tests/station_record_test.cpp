// The station record: traffic counters, clock skew, status changes, session
// start and runtime row, the merge of station-reported sessions and the tile.

#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_db/money_scale.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/time.hpp"

namespace {

namespace client = veradazud_server::models::client;
namespace cs = veradazud_types::types::client_server;
using client::Client;
using client::ClientStatus;
using cs::PaymentType;
using cs::SessionInfo;
using cs::UserType;

std::int64_t now() { return veradazud_types::time::now_secs(); }

cs::PingInfo report(std::string rx, std::string tx, std::uint64_t t = 1000, std::uint64_t idle = 7) {
  cs::PingInfo p;
  p.network.rx = std::move(rx);
  p.network.tx = std::move(tx);
  p.t = t;
  p.system_idle = idle;
  return p;
}

SessionInfo guest_session(std::string id, std::uint32_t used, std::uint32_t total = 0) {
  SessionInfo s;
  s.session_id = std::move(id);
  s.used_seconds = used;
  s.total_seconds = total;
  s.status = ClientStatus::Online;
  s.user_type = UserType::Guest;
  s.payment_type = PaymentType::PostPaid;
  return s;
}

TEST(StationRecord, TrafficCountersBaselineResetAndNonOnline) {
  Client c;
  c.status = ClientStatus::Idle;
  c.update_network(report("5000", "10"));
  EXPECT_EQ(c.system_idle, 7u);
  EXPECT_EQ(c.rx_total_bytes, 0u);  // not Online: only the idle time
  c.status = ClientStatus::Online;
  c.traffic_baseline_pending = true;
  c.update_network(report("1048576", "100"));
  EXPECT_EQ(c.rx_total_bytes, 0u);  // baseline only
  EXPECT_FALSE(c.traffic_baseline_pending);
  c.update_network(report("+3145728", "300"));
  EXPECT_EQ(c.rx_total_bytes, 2097152u);
  EXPECT_EQ(c.tx_total_bytes, 200u);
  EXPECT_DOUBLE_EQ(c.dl_speed, 2.0);
  c.update_network(report("10", "x1"));  // a reset counter and an unreadable one add nothing
  EXPECT_EQ(c.rx_total_bytes, 2097152u);
  EXPECT_DOUBLE_EQ(c.dl_speed, 0.0);
  EXPECT_EQ(client::parse_counter("18446744073709551616"), 0u);
  EXPECT_EQ(client::parse_counter("+"), 0u);
}

TEST(StationRecord, ClockSkewAlarmNeedsThreeSamplesAndHasHysteresis) {
  client::ClockSkewTracker t;
  EXPECT_FALSE(t.observe(0, 100));
  EXPECT_FALSE(t.observe(1500, 1000));
  EXPECT_FALSE(t.observe(1500, 1000));
  EXPECT_EQ(t.observe(1500, 1000), 500);
  EXPECT_FALSE(t.observe(1500, 1000));  // already raised
  EXPECT_TRUE(t.alarm());
  for (int i = 0; i < 9; ++i) (void)t.observe(1070, 1000);
  EXPECT_TRUE(t.alarm());  // median 70 keeps it on
  for (int i = 0; i < 9; ++i) (void)t.observe(1059, 1000);
  EXPECT_FALSE(t.alarm());
  EXPECT_EQ(t.size(), 9u);
  client::ClockSkewTracker m;
  (void)m.observe(997, 1000);
  (void)m.observe(1004, 1000);
  EXPECT_EQ(m.median(), 0);  // (-3 + 4) / 2 rounded toward zero
}

TEST(StationRecord, CounterOffsetAddsForTheSameSessionOnly) {
  auto a = client::ClientCounterOffset::add(std::nullopt, "s1", 10, 20);
  auto b = client::ClientCounterOffset::add(a, "s1", 5, -5);
  EXPECT_EQ(b, (client::ClientCounterOffset{"s1", 15, 15}));
  EXPECT_EQ(client::ClientCounterOffset::add(b, "s2", 1, 2), (client::ClientCounterOffset{"s2", 1, 2}));
}

TEST(StationRecord, StatusChangeAccountsTheCountedStretch) {
  Client c;
  c.session = guest_session("s1", 100);
  c.session->active_from = static_cast<std::uint64_t>(now() - 30);
  c.status = ClientStatus::Online;
  c.stale_idle_passes = 1;
  c.set_status(ClientStatus::Idle);
  EXPECT_GE(c.session->used_seconds, 130u);
  EXPECT_FALSE(c.session->active_from);
  EXPECT_EQ(c.session->status, ClientStatus::Idle);
  EXPECT_TRUE(c.idle_since);
  EXPECT_TRUE(c.traffic_baseline_pending);
  EXPECT_EQ(c.stale_idle_passes, 1u);  // kept while Idle
  c.set_status(ClientStatus::Online);
  EXPECT_TRUE(c.session->active_from);
  EXPECT_TRUE(c.online_since);
  EXPECT_FALSE(c.idle_since);
  EXPECT_EQ(c.stale_idle_passes, 0u);
  c.online_since.reset();
  c.set_status(ClientStatus::Online);  // the same status only fills the mark
  EXPECT_TRUE(c.online_since);
}

TEST(StationRecord, SessionStartAndReloginStart) {
  Client c;
  c.mac_address = "aa";
  cs::LoginData login;
  login.session_id = "s1";
  login.total_seconds = 3600;
  login.user_type = UserType::Guest;
  login.payment_type = PaymentType::PrePaid;
  login.relogin = true;
  login.used_seconds = 300;
  login.start_time = 0;
  c.session_start(login);
  ASSERT_TRUE(c.session);
  EXPECT_EQ(c.status, ClientStatus::Busy);  // no connection
  EXPECT_EQ(c.session->used_seconds, 300u);
  EXPECT_EQ(c.session->remaining_seconds, 3300u);
  EXPECT_NEAR(static_cast<double>(*c.session->start_time), static_cast<double>(now() - 300), 2.0);
  EXPECT_TRUE(c.time_limited);
  // Without a connection no live seconds are counted.
  EXPECT_EQ(c.get_used_seconds(), 300u);
  EXPECT_EQ(c.get_remaining_seconds(), 3300u);
  c.reset_session_state();
  EXPECT_FALSE(c.session);
  EXPECT_EQ(c.total_seconds, 0u);
  EXPECT_EQ(c.payment_type, PaymentType::PostPaid);
  EXPECT_EQ(c.user_type, UserType::None);
}

TEST(StationRecord, SaveWritesTheRuntimeRowAndParsesBothStoredForms) {
  money_test::MoneyDb db;
  auto server = veradazud_server::models::server::Server::new_shared();
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->db = db.open();
  server->lock_blocking()->app_state = state;
  Client c;
  c.server = server;
  c.mac_address = "aa:bb";
  c.payment_type = PaymentType::Member;
  c.session = guest_session("s9", 40);
  c.session->active_from = 5;
  ASSERT_TRUE(c.save_session());
  auto row = veradazud_db::session_pricing::queries::get_runtime_session(*state->db->get_conn(), "aa:bb");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->session_id, "s9");
  auto parsed = Client::parse_persisted_session_snapshot((*row)->session_info_json);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_FALSE(parsed->first.active_from);  // a member session is saved without it
  EXPECT_TRUE(parsed->second.empty());
  auto ref = client::load_runtime_session_reference(*state->db->get_conn(), "aa:bb", std::nullopt);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->session_id, "s9");
  EXPECT_FALSE(ref->closed);
  auto bad = Client::parse_persisted_session_snapshot("[1]");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Deserialize SessionInfo")) << bad.error();
  c.delete_session_file();
  auto gone = veradazud_db::session_pricing::queries::get_runtime_session(*state->db->get_conn(), "aa:bb");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // A busy server object: the save is skipped, not waited for.
  auto hold = server->lock_blocking();
  EXPECT_TRUE(c.save_session());
}

TEST(StationRecord, ReportedSessionTamperFindingIsRateLimited) {
  Client c;
  c.mac_address = "aa";
  c.session = guest_session("s1", 400);
  auto r = guest_session("s1", 360);
  EXPECT_FALSE(c.update_session(r, std::nullopt));
  ASSERT_TRUE(c.pending_tamper);
  EXPECT_EQ(c.pending_tamper->first, "server=400 client=360 drift=40");
  EXPECT_EQ(c.pending_tamper->second, "used_seconds_drift");
  c.pending_tamper.reset();
  (void)c.update_session(r, std::nullopt);
  EXPECT_FALSE(c.pending_tamper);  // within 59 s
  c.tamper_alert_at -= 60;
  (void)c.update_session(r, std::nullopt);
  EXPECT_TRUE(c.pending_tamper);
  c.pending_tamper.reset();
  c.tamper_alert_session_id.reset();
  (void)c.update_session(guest_session("s1", 370), std::nullopt);  // drift 30: no finding
  (void)c.update_session(guest_session("s1", 900), std::nullopt);  // more than the server: never
  EXPECT_FALSE(c.pending_tamper);
}

TEST(StationRecord, TakeoverAndRefusalOfReportedSessions) {
  struct Case {
    char const* name;
    SessionInfo report;
    std::optional<client::RuntimeSessionReference> ref;
    std::optional<std::string> closed_id;
    bool transferred;
    bool expect_taken;
    std::optional<bool> expect_refusal;
    bool expect_unverified;
  };
  auto member_report = guest_session("m1", 10);
  member_report.payment_type = PaymentType::Member;
  auto expired = guest_session("e1", 3600, 3600);
  expired.payment_type = PaymentType::PrePaid;
  std::vector<Case> const cases{
      {"guest without runtime row", guest_session("g1", 10), std::nullopt, {}, false, true, std::nullopt, true},
      {"guest with its runtime row", guest_session("g2", 10), client::RuntimeSessionReference{"g2", {}, false}, {},
       false, true, std::nullopt, false},
      {"member without runtime row", member_report, std::nullopt, {}, false, false, false, false},
      {"moved session", guest_session("t1", 10), std::nullopt, "t1", true, false, true, false},
      {"closed session", guest_session("t1", 10), std::nullopt, "t1", false, false, false, false},
      {"expired prepaid", expired, std::nullopt, {}, false, false, false, false},
      {"archived", guest_session("a1", 10), client::RuntimeSessionReference{"a1", {}, true}, {}, false, false, false,
       false},
  };
  for (auto const& k : cases) {
    Client c;
    c.mac_address = "aa";
    c.closed_session_id = k.closed_id;
    c.closed_session_transferred = k.transferred;
    auto const answer = c.update_session(k.report, k.ref);
    EXPECT_EQ(c.session.has_value(), k.expect_taken) << k.name;
    EXPECT_EQ(answer, k.expect_refusal) << k.name;
    EXPECT_EQ(c.unverified_session, k.expect_unverified) << k.name;
    if (k.expect_refusal) {
      EXPECT_FALSE(c.update_session(k.report, k.ref)) << k.name << ": second within 5 s";
    }
  }
}

TEST(StationRecord, OfflineUsageIsCappedByTheAllowance) {
  SessionInfo s = guest_session("s", 600);
  auto const t = static_cast<std::uint64_t>(now());
  s.last_ping = t - 100;
  auto a = client::accept_offline_usage(s, 900, t);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->maximum, 705u);
  EXPECT_EQ(a->accepted, 705u);
  EXPECT_EQ(s.used_seconds, 705u);
  SessionInfo l = guest_session("s", 600, 650);
  l.last_ping = t - 100;
  EXPECT_EQ(client::accept_offline_usage(l, 900, t)->accepted, 650u);
  EXPECT_FALSE(client::accept_offline_usage(l, 600, t));
}

TEST(StationRecord, PendingShiftJudgedAppliedTwiceMovesTheOffsets) {
  Client c;
  c.session = guest_session("s1", 1000);
  c.session->status = ClientStatus::Paused;
  c.pending_shift = client::PendingStationShift{"s1", 120, 0, static_cast<std::uint64_t>(now() - 30), 2, 0};
  auto applied = guest_session("s1", 1120);
  c.settle_pending_station_shift(applied);
  ASSERT_TRUE(c.pending_shift);
  EXPECT_EQ(c.pending_shift->decision, 1);
  c.settle_pending_station_shift(applied);
  EXPECT_FALSE(c.pending_shift);
  ASSERT_TRUE(c.counter_offset);
  EXPECT_EQ(c.counter_offset->used_seconds, -120);
}

TEST(StationRecord, TileShowsOfflineWithoutLinkAndMemberNames) {
  Client c;
  c.status = ClientStatus::Online;
  c.total_seconds = 600;
  veradazud_types::types::general::Member m;
  m.id = "m1";
  m.username = "ali";
  m.display_name = "  ";
  c.member = m;
  c.member_remaining_seconds = 77;
  c.member_cost = 12;
  c.computed_amount = 99;
  auto u = c.get_ui_info();
  EXPECT_EQ(u.status, ClientStatus::Offline);
  EXPECT_FALSE(u.connected);
  EXPECT_EQ(u.username, "ali");
  EXPECT_EQ(u.member_display_name, std::nullopt);
  EXPECT_EQ(u.remaining_seconds, 77u);
  EXPECT_EQ(u.cost, 12);
  EXPECT_EQ(u.used_seconds, 0u);
  EXPECT_EQ(u.start_time, 0u);
  EXPECT_EQ(u.total_seconds, 600u);
  EXPECT_FALSE(u.clock_skew_seconds);
  c.member->display_name = "Ali Veli";
  EXPECT_EQ(c.get_ui_info().username, "Ali Veli (@ali)");
}

TEST(StationRecord, MoneyRescaleIsAllOrNothing) {
  namespace ms = veradazud_db::money_scale;
  Client c;
  c.computed_amount = 150;
  c.hour_price = -1;
  c.session = guest_session("s", 0);
  c.session->net_amount = 1000;
  ASSERT_TRUE(c.rescale_money_state(ms::MoneyRescale::divide(10), 1));
  EXPECT_EQ(c.computed_amount, 15);
  EXPECT_EQ(c.hour_price, -1);
  EXPECT_EQ(c.session->net_amount, 100);
  EXPECT_EQ(c.session->fraction_digits, 1);
  c.session->net_amount = 105;  // would round: nothing changes
  auto r = c.rescale_money_state(ms::MoneyRescale::divide(10), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsChangeWouldRound");
  EXPECT_EQ(c.computed_amount, 15);
  EXPECT_EQ(c.session->fraction_digits, 1);
}

TEST(StationRecord, WaitingLoginNeedsTheServerSession) {
  using client::waiting_login_needs_server_session;
  EXPECT_FALSE(waiting_login_needs_server_session(true, "s1", " s1 "));
  EXPECT_TRUE(waiting_login_needs_server_session(true, "s1", "s2"));
  EXPECT_TRUE(waiting_login_needs_server_session(true, "s1", std::nullopt));
  EXPECT_FALSE(waiting_login_needs_server_session(false, "s1", std::nullopt));
  EXPECT_FALSE(waiting_login_needs_server_session(true, " ", std::nullopt));
}

}  // namespace
