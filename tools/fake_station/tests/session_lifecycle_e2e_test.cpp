// Sessions on stations over loopback, against a real database file: a
// walk-in post-paid session and a prepaid one started on connected
// stations, their ticks, the prepaid one expiring and the post-paid one
// stopped and settled, one start per station at a time, a repeated stop.

#include "veradazud_types/time.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "harness.hpp"

#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_types/types/general/transaction.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace spr = veradazud_server::models::session_pricing;

namespace {

std::shared_ptr<spr::PricingSettingsView const> cafe_pricing() {
  auto s = std::make_shared<spr::PricingSettingsView>();
  s->pricing.currency_symbol = "$";
  s->pricing.fraction_digits = 2;
  s->pricing.base_price_per_hour = 3600;  // one minor unit a second
  veradazud_types::types::settings::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  s->pricing.groups.push_back(standard);
  return s;
}

struct SessionHarness : Harness {
  SessionHarness() {
    auto g = server->lock_blocking();
    g->pricing_settings = [] { return cafe_pricing(); };
  }
  std::int64_t count(std::string const& sql, std::string const& arg) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql, arg);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  std::int64_t count(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
};

// A station that has connected and sent its first status report.
std::shared_ptr<fake_station::FakeStation> reporting_station(SessionHarness& h, std::string const& mac) {
  return h.reporting_station(mac);
}

cs::LoginData walk_in(cs::PaymentType type, std::uint32_t total_seconds) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = type;
  l.total_seconds = total_seconds;
  l.hour_price = 3600;
  l.payment_method = "cash";
  return l;
}

std::vector<std::string> labels(fake_station::FakeStation const& st) {
  std::vector<std::string> out;
  for (auto const& c : st.received()) out.push_back(srv::command_label(c));
  return out;
}

std::size_t received(fake_station::FakeStation const& st, std::string const& label) {
  auto l = labels(st);
  return static_cast<std::size_t>(std::count(l.begin(), l.end(), label));
}

std::optional<cs::LoginData> last_login(fake_station::FakeStation const& st) {
  std::optional<cs::LoginData> out;
  for (auto const& c : st.received())
    if (auto const* l = c.get_if<cs::command::Login>()) out = *l->value;
  return out;
}

}  // namespace

TEST(SessionLifecycle, PostpaidAndPrepaidSessionsStartTickExpireAndSettle) {
  SessionHarness h;
  std::string const post_mac = "02:5e:00:00:00:01";
  std::string const pre_mac = "02:5e:00:00:00:02";
  auto post = reporting_station(h, post_mac);
  auto pre = reporting_station(h, pre_mac);
  ASSERT_TRUE(post && pre);

  // One start per station at a time: a start still running holds the station.
  {
    auto held = srv::SessionStartGuard::acquire(post_mac);
    ASSERT_TRUE(held);
    auto refused = h.run(srv::start_session(h.server, post_mac, walk_in(cs::PaymentType::PostPaid, 0)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sessionStartInProgress");
  }
  EXPECT_EQ(received(*post, "Login"), 0u);

  // The post-paid walk-in: the station receives the login and its reply is the result.
  auto started = h.run(srv::start_session(h.server, post_mac, walk_in(cs::PaymentType::PostPaid, 0)));
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(srv::response_ok(*started));
  auto login = last_login(*post);
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->session_id);
  std::string const post_session = *login->session_id;
  EXPECT_EQ(login->payment_type, cs::PaymentType::PostPaid);
  EXPECT_EQ(login->hour_price, 3600);
  {
    auto rec = (*h.record(post_mac))->lock_blocking();
    ASSERT_TRUE(rec->session);
    EXPECT_EQ(rec->status, cs::ClientStatus::Online);
    EXPECT_FALSE(rec->waiting_for_login);
  }
  // The start guard is free again once the start has ended.
  EXPECT_FALSE(srv::SessionStartGuard::held(post_mac));

  // The prepaid walk-in with 3 s bought: its start settlement is booked.
  auto pre_started = h.run(srv::start_session(h.server, pre_mac, walk_in(cs::PaymentType::PrePaid, 3)));
  ASSERT_TRUE(pre_started) << pre_started.error();
  auto pre_login = last_login(*pre);
  ASSERT_TRUE(pre_login && pre_login->session_id);
  std::string const pre_session = *pre_login->session_id;
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND settlement_stage = 'start'",
                    pre_session),
            1);

  // The ticks price the running sessions in segments and keep their runtime rows.
  EXPECT_TRUE(eventually(
      [&] { return h.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", post_session) >= 1; },
      5s));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", post_mac), 1);
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-client-command") >= 4; }, 5s));

  // The prepaid session runs out: the window hears of it, the station is logged out and released.
  EXPECT_TRUE(eventually([&] { return received(*pre, "Logout") == 1; }, 10s));
  EXPECT_TRUE(eventually([&] {
    auto rec = (*h.record(pre_mac))->lock_blocking();
    return !rec->session && rec->status == cs::ClientStatus::Idle;
  }));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", pre_session), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND settlement_stage = 'stop'",
                    pre_session),
            1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", pre_mac), 0);
  // The expiry pass and the station's tick race for the end; the time-up
  // notice is never given twice.
  EXPECT_LE(h.events->count("client_time_up"), 1u);
  // The post-paid session has no end of time and keeps running.
  {
    auto rec = (*h.record(post_mac))->lock_blocking();
    ASSERT_TRUE(rec->session);
    EXPECT_EQ(rec->session->session_id, post_session);
  }
  EXPECT_EQ(received(*post, "Logout"), 0u);

  // The cashier stops the post-paid session and takes the money in cash.
  srv::StopSessionRequest stop;
  stop.logout.currency = "$";
  stop.logout.payment_method = "cash";
  stop.session_tx = veradazud_types::types::general::Transaction{};
  stop.session_tx->transaction_type = "sessions";
  stop.session_tx->currency = "$";
  stop.session_tx->payment_method = "cash";
  stop.expected_session_id = post_session;
  auto stopped = h.run(srv::stop_session(h.server, post_mac, stop));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(srv::response_ok(stopped->response));
  EXPECT_EQ(received(*post, "Logout"), 1u);
  {
    auto rec = (*h.record(post_mac))->lock_blocking();
    EXPECT_FALSE(rec->session);
    EXPECT_EQ(rec->status, cs::ClientStatus::Idle);
    EXPECT_EQ(rec->closed_session_id, post_session);
  }
  auto const rows =
      "SELECT COUNT(*) FROM transactions t JOIN sessions s ON t.session_id = s.id "
      "WHERE t.transaction_type = 'sessions' AND t.deleted = 0 AND s.runtime_session_id = ?1";
  EXPECT_EQ(h.count(rows, post_session), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", post_session), 1);
  EXPECT_GE(h.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", post_session), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", post_mac), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1 AND segment_end IS NULL",
                    post_session),
            0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // A second stop of the same session books nothing.
  auto again = h.run(srv::stop_session(h.server, post_mac, stop));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "sessionMissing");
  EXPECT_EQ(h.count(rows, post_session), 1);
  EXPECT_EQ(received(*post, "Logout"), 1u);
}

TEST(SessionLifecycle, StartRefusalsAndUnknownStations) {
  SessionHarness h;
  auto bad = walk_in(cs::PaymentType::PostPaid, 0);
  bad.net_amount = 10'000'000'001;
  auto r = h.run(srv::start_session(h.server, "02:5e:00:00:00:09", bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalidAmount");
  auto member_resume = walk_in(cs::PaymentType::Member, 0);
  member_resume.relogin = true;
  r = h.run(srv::start_session(h.server, "02:5e:00:00:00:09", member_resume));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "memberReloginNotAllowed");
  // Neither connected nor in the station directory.
  r = h.run(srv::start_session(h.server, "02:5e:00:00:00:09", walk_in(cs::PaymentType::PostPaid, 0)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(srv::response_message(*r), "clientNotConnected");
  auto resume = walk_in(cs::PaymentType::PostPaid, 0);
  resume.relogin = true;
  r = h.run(srv::start_session(h.server, "02:5e:00:00:00:09", resume));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "resumeSessionClientNotFound");
  // A stop on a station without a session.
  auto s = h.run(srv::stop_session(h.server, "02:5e:00:00:00:09", srv::StopSessionRequest{}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "sessionMissing");
}

TEST(SessionLifecycle, OfflineStationIsWokenAndItsArmedLoginDeliveredWhenItConnects) {
  SessionHarness h;
  std::string const mac = "02:5e:00:00:00:03";
  {
    auto g = h.server->lock_blocking();
    // A loopback address of this test's own, so that no other test's magic
    // packet (they run at the same time) lands here.
    g->wol_destination = "127.0.0.93";
  }
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time) VALUES (?1, 'PC 3', "
                        "'pc-3', 0, 0)",
                        mac));
  }
  // The magic packet goes to the injected destination on loopback.
  asio::io_context udp_io;
  asio::ip::udp::socket udp(udp_io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.93"), 9));

  auto armed = h.run(srv::start_session(h.server, mac, walk_in(cs::PaymentType::PrePaid, 600)));
  ASSERT_TRUE(armed) << armed.error();
  EXPECT_FALSE(srv::response_ok(*armed));
  EXPECT_EQ(srv::response_message(*armed), "");
  std::string session_id;
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_TRUE(rec->waiting_for_login);
    EXPECT_EQ(rec->status, cs::ClientStatus::Busy);
    ASSERT_TRUE(rec->session && rec->session->session_id);
    EXPECT_FALSE(rec->session->start_time);
    EXPECT_TRUE(rec->wake_sent_at);
    EXPECT_EQ(rec->hostname, "pc-3");
    session_id = *rec->session->session_id;
  }
  std::array<std::uint8_t, 200> buf{};
  asio::ip::udp::endpoint from;
  auto const n = udp.receive_from(asio::buffer(buf), from);
  ASSERT_EQ(n, 102u);
  EXPECT_EQ(buf[0], 0xff);
  EXPECT_EQ(buf[6], 0x02);
  EXPECT_EQ(buf[11], 0x03);

  // The station comes up: its first message binds it and the armed login goes out.
  auto st = reporting_station(h, mac);
  ASSERT_TRUE(st);
  EXPECT_TRUE(eventually([&] { return last_login(*st).has_value(); }, 5s));
  auto login = last_login(*st);
  ASSERT_TRUE(login && login->session_id);
  EXPECT_EQ(*login->session_id, session_id);
  EXPECT_EQ(login->total_seconds, 600u);
  EXPECT_TRUE(eventually([&] {
    auto rec = (*h.record(mac))->lock_blocking();
    return !rec->waiting_for_login && rec->status == cs::ClientStatus::Online && rec->session &&
           rec->session->start_time.has_value();
  }));

  // Stopped early by the cashier: settled once, the station released.
  srv::StopSessionRequest stop;
  stop.logout.currency = "$";
  auto stopped = h.run(srv::stop_session(h.server, mac, stop));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", session_id), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_EQ(received(*st, "Logout"), 1u);
}

namespace {

// What a restart leaves of a station: its record is gone from the registry
// (its tick stopped, its link closed); the database keeps its runtime row.
void forget_station(SessionHarness& h, std::string const& mac) {
  auto g = h.server->lock_blocking();
  auto rec = g->remove_client(mac);
  ASSERT_TRUE(rec);
  auto r = (*rec)->lock_blocking();
  if (r->timer_stop) r->timer_stop->store(true);
  if (r->connection) r->connection->close();
  r->connection.reset();
}

}  // namespace

TEST(SessionLifecycle, RestartInTheMiddleOfRunningSessionsReloadsAndBillsTheGap) {
  SessionHarness h;
  std::string const post_mac = "02:5e:00:00:00:04";
  std::string const pre_mac = "02:5e:00:00:00:05";
  auto post = reporting_station(h, post_mac);
  auto pre = reporting_station(h, pre_mac);
  ASSERT_TRUE(post && pre);
  auto started = h.run(srv::start_session(h.server, post_mac, walk_in(cs::PaymentType::PostPaid, 0)));
  ASSERT_TRUE(started) << started.error();
  auto pre_started = h.run(srv::start_session(h.server, pre_mac, walk_in(cs::PaymentType::PrePaid, 2)));
  ASSERT_TRUE(pre_started) << pre_started.error();
  std::string const post_session = *last_login(*post)->session_id;
  std::string const pre_session = *last_login(*pre)->session_id;
  forget_station(h, pre_mac);
  ASSERT_TRUE(eventually(
      [&] { return h.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", post_session) >= 1; },
      5s));
  forget_station(h, post_mac);
  post.reset();
  pre.reset();
  auto const down_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);

  auto loaded = h.run(srv::load_sessions(h.server));
  ASSERT_TRUE(loaded) << loaded.error();
  // The prepaid session ran out while the server was down: archived, not restored.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", pre_session), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", pre_mac), 0);
  // Its station is back from the directory, without a session.
  auto pre_rec = h.record(pre_mac);
  ASSERT_TRUE(pre_rec);
  EXPECT_FALSE((*pre_rec)->lock_blocking()->session);
  // The post-paid one is back on an Offline station, with the gap counted.
  auto rec = h.record(post_mac);
  ASSERT_TRUE(rec);
  {
    auto r = (*rec)->lock_blocking();
    ASSERT_TRUE(r->session);
    EXPECT_EQ(r->session->session_id, post_session);
    EXPECT_EQ(r->status, cs::ClientStatus::Offline);
    EXPECT_GE(r->session->used_seconds, 3u);
    EXPECT_EQ(r->payment_type, cs::PaymentType::PostPaid);
  }
  // Its client comes back and the cashier stops the session: the whole time is billed.
  auto back = reporting_station(h, post_mac);
  ASSERT_TRUE(back);
  srv::StopSessionRequest stop;
  stop.logout.currency = "$";
  stop.session_tx = veradazud_types::types::general::Transaction{};
  stop.session_tx->transaction_type = "sessions";
  stop.session_tx->currency = "$";
  stop.session_tx->payment_method = "cash";
  auto stopped = h.run(srv::stop_session(h.server, post_mac, stop));
  ASSERT_TRUE(stopped) << stopped.error();
  auto const down = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - down_from);
  EXPECT_GE(h.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", post_session), down.count());
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

// A stop commits the settlement and the archived row, then removes the
// runtime row; killed between the two, the restart finds the runtime row of a
// settled session and must not open the seat again.
TEST(SessionLifecycle, ReloadDropsTheRuntimeRowOfASessionAStopHadAlreadySettled) {
  SessionHarness h;
  std::string const mac = "02:5e:00:00:00:06";
  auto st = reporting_station(h, mac);
  ASSERT_TRUE(st);
  auto started = h.run(srv::start_session(h.server, mac, walk_in(cs::PaymentType::PrePaid, 600)));
  ASSERT_TRUE(started) << started.error();
  std::string const sid = *last_login(*st)->session_id;
  forget_station(h, mac);
  st.reset();
  {
    veradazud_db::sessions::queries::ArchivedSessionInput a;
    a.runtime_session_id = sid;
    a.mac = mac;
    a.is_prepaid = true;
    a.start_time = a.end_time = veradazud_types::time::now_secs();
    a.amount = 600;
    auto conn = h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::sessions::queries::archive_pc_session(*conn, a));
  }
  ASSERT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", mac), 1);

  auto loaded = h.run(srv::load_sessions(h.server));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", mac), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 1);
  auto rec = h.record(mac);
  if (rec) {
    EXPECT_FALSE((*rec)->lock_blocking()->session);
  }
}

TEST(SessionLifecycle, PausedSessionResumes) {
  SessionHarness h;
  std::string const mac = "02:5e:00:00:00:06";
  auto st = reporting_station(h, mac);
  ASSERT_TRUE(st);
  auto r = h.run(srv::resume_session(h.server, "02:5e:00:00:00:99"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "resumeSessionClientNotFound");
  ASSERT_TRUE(h.run(srv::start_session(h.server, mac, walk_in(cs::PaymentType::PostPaid, 0))));
  r = h.run(srv::resume_session(h.server, mac));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "resumeSessionNotPaused");
  {
    auto rec = (*h.record(mac))->lock_blocking();
    rec->set_status(cs::ClientStatus::Paused);
    EXPECT_FALSE(rec->session->active_from);
  }
  r = h.run(srv::resume_session(h.server, mac));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(srv::response_ok(*r));
  EXPECT_EQ(received(*st, "Resume"), 1u);
  auto rec = (*h.record(mac))->lock_blocking();
  EXPECT_EQ(rec->status, cs::ClientStatus::Online);
  EXPECT_TRUE(rec->session->active_from);
}

TEST(SessionLifecycle, TwoStopsAtOnceSettleTheSessionOnce) {
  SessionHarness h;
  std::string const mac = "02:5e:00:00:00:07";
  auto st = reporting_station(h, mac);
  ASSERT_TRUE(st);
  ASSERT_TRUE(h.run(srv::start_session(h.server, mac, walk_in(cs::PaymentType::PostPaid, 0))));
  std::string const session_id = *last_login(*st)->session_id;
  srv::StopSessionRequest stop;
  stop.logout.currency = "$";
  stop.session_tx = veradazud_types::types::general::Transaction{};
  stop.session_tx->transaction_type = "sessions";
  stop.session_tx->currency = "$";
  stop.session_tx->payment_method = "cash";
  auto first = asio::co_spawn(h.io, srv::stop_session(h.server, mac, stop), asio::use_future);
  auto second = asio::co_spawn(h.io, srv::stop_session(h.server, mac, stop), asio::use_future);
  auto a = first.get();
  auto b = second.get();
  EXPECT_NE(a.has_value(), b.has_value());
  auto const& refused = a ? b : a;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sessionMissing");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM transactions t JOIN sessions s ON t.session_id = s.id "
                    "WHERE t.transaction_type = 'sessions' AND s.runtime_session_id = ?1",
                    session_id),
            1);
  EXPECT_EQ(received(*st, "Logout"), 1u);
}
