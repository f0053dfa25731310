// Sessions that change seats, end to end through the window's commands:
// "swap_pc" (two guests trade seats) and "change_pc" (a guest moves to a
// powered-off station that is woken and logs into the moved session), with
// simulated stations over loopback and a real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "moving_cafe.hpp"

using namespace moving_cafe;

namespace {

std::string order_mac(Cafe& cafe, std::int64_t id) {
  auto c = cafe.h.app->db->get_conn();
  auto r = c->query_text("SELECT mac FROM orders WHERE id = ?1", id);
  return r && *r ? **r : std::string();
}

std::string runtime_session_of(Cafe& cafe, std::string const& mac) {
  auto c = cafe.h.app->db->get_conn();
  auto r = c->query_text("SELECT session_id FROM client_runtime_sessions WHERE mac_address = ?1", mac);
  return r && *r ? **r : std::string();
}

// The commands the station received, by label, in order.
std::vector<std::string> labels(fake_station::FakeStation const& st) {
  std::vector<std::string> out;
  for (auto const& c : st.received()) out.push_back(srv::command_label(c));
  return out;
}

}  // namespace

TEST(SessionMove, SwapExchangesSessionsOrdersAndSeatsButNotTabs) {
  Cafe cafe;
  std::string const a = "02:5c:00:00:00:0a", b = "02:5c:00:00:00:0b";
  auto sa = cafe.reporting_station(a);
  auto sb = cafe.reporting_station(b);
  ASSERT_TRUE(sa && sb);
  auto const sid_a = cafe.start(a, cs::PaymentType::PostPaid);
  auto const sid_b = cafe.start(b, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid_a.empty() || sid_b.empty());
  auto const order_a = cafe.open_order(a, 300);
  auto const order_b = cafe.open_order(b, 500);
  auto const tab_order = cafe.open_order(a, 200);
  cafe.exec("INSERT INTO guest_tabs (name) VALUES ('Ana')");
  cafe.exec("UPDATE orders SET tab_id = (SELECT MAX(id) FROM guest_tabs) WHERE id = " + std::to_string(tab_order));

  EXPECT_EQ(cafe.call("swap_pc", {{"macA", a}, {"macB", "02:5C:00:00:00:0A"}}), "swap_pc.same_pc");
  EXPECT_EQ(cafe.call("swap_pc", {{"macA", a}, {"macB", " "}}), "swap_pc.not_found");
  auto const before_a = sa->received().size(), before_b = sb->received().size();

  bool ok = false;
  auto const answer = cafe.call("swap_pc", {{"macA", a}, {"macB", b}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(cafe.session_id(a), sid_b);
  EXPECT_EQ(cafe.session_id(b), sid_a);
  EXPECT_EQ(cafe.status(a), cs::ClientStatus::Online);
  EXPECT_EQ(order_mac(cafe, order_a), b);
  EXPECT_EQ(order_mac(cafe, order_b), a);
  EXPECT_EQ(order_mac(cafe, tab_order), a);
  EXPECT_EQ(runtime_session_of(cafe, a), sid_b);
  EXPECT_EQ(runtime_session_of(cafe, b), sid_a);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM seat_session_boundaries WHERE reason = 'swap_pc' AND "
                       "((mac = ?1 AND runtime_session_id = '" + sid_a + "') OR runtime_session_id = '" + sid_b + "')",
                       a),
            2);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'swapPc'"), 1);

  // Each station is logged out of what it showed, then into the other's session.
  for (auto const& [st, before, sid] : {std::tuple{sa.get(), before_a, sid_b}, std::tuple{sb.get(), before_b, sid_a}}) {
    auto const got = labels(*st);
    std::vector<std::string> const fresh(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
    auto const logout = std::find(fresh.begin(), fresh.end(), "Logout");
    auto const login = std::find(fresh.begin(), fresh.end(), "Login");
    EXPECT_TRUE(logout != fresh.end() && login != fresh.end() && logout < login);
    for (auto const& c : st->received())
      if (auto const* l = c.get_if<cs::command::Logout>()) EXPECT_TRUE(l->value.just_logout);
    auto const last = last_login(*st);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->session_id, sid);
    EXPECT_TRUE(last->relogin);
  }

  // A late report of the session that moved away changes nothing.
  cs::PingInfo late;
  late.session_info.status = cs::ClientStatus::Online;
  late.session_info.session_id = sid_a;
  late.session_info.mac_address = a;
  (void)cafe.h.run(sa->ping_with(late));
  EXPECT_EQ(cafe.session_id(a), sid_b);
  EXPECT_EQ(cafe.session_id(b), sid_a);
}

TEST(SessionMove, ChangePcToAPoweredOffStationWakesItAndTheBillGoesOn) {
  Cafe cafe;
  std::string const from = "02:5c:00:00:00:1a", to = "02:5c:00:00:00:1b";
  // A loopback address of this test's own: tests that run at the same time
  // send magic packets too.
  cafe.h.server->lock_blocking()->wol_destination = "127.0.0.94";
  boost::asio::io_context udp_io;
  boost::asio::ip::udp::socket udp(udp_io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.94"), 9));

  auto source = cafe.reporting_station(from);
  ASSERT_TRUE(source);
  {
    // The target was seen once and is switched off now.
    auto target = cafe.reporting_station(to);
    ASSERT_TRUE(target);
    target->close();
    ASSERT_TRUE(eventually([&] { return cafe.status(to) == cs::ClientStatus::Offline; }));
  }
  auto const sid = cafe.start(from, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  auto const order = cafe.open_order(from, 400);

  EXPECT_EQ(cafe.call("change_pc", {{"fromMac", from}, {"toMac", from}}), "change_pc.same_pc");
  bool ok = false;
  auto const answer = cafe.call("change_pc", {{"fromMac", from}, {"toMac", to}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, "change_pc success!");

  // The target waits for its login with the session; the source is free.
  cafe.with_record(to, [&](auto const& r) {
    EXPECT_TRUE(r.waiting_for_login);
    EXPECT_EQ(r.status, cs::ClientStatus::Busy);
    EXPECT_TRUE(r.session && r.session->session_id == sid);
    EXPECT_TRUE(r.wake_sent_at);
    return 0;
  });
  cafe.with_record(from, [&](auto const& r) {
    EXPECT_FALSE(r.session);
    EXPECT_EQ(r.status, cs::ClientStatus::Idle);
    EXPECT_EQ(r.closed_session_id, sid);
    EXPECT_TRUE(r.closed_session_transferred);
    return 0;
  });
  EXPECT_EQ(received(*source, "ChangeClient"), 1u);
  EXPECT_EQ(order_mac(cafe, order), to);
  EXPECT_EQ(runtime_session_of(cafe, to), sid);
  EXPECT_EQ(runtime_session_of(cafe, from), "");
  std::array<std::uint8_t, 200> buf{};
  boost::asio::ip::udp::endpoint sender;
  EXPECT_EQ(udp.receive_from(boost::asio::buffer(buf), sender), 102u);

  // The target comes up and logs into the moved session, whose bill goes on.
  auto target = cafe.reporting_station(to);
  ASSERT_TRUE(target);
  ASSERT_TRUE(eventually([&] { return last_login(*target).has_value(); }, 5s));
  EXPECT_EQ(last_login(*target)->session_id, sid);
  ASSERT_TRUE(eventually([&] { return cafe.status(to) == cs::ClientStatus::Online; }));
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  // The cashier collects the post-paid bill as the window does: a session
  // draft that the stop books at the bill's amount. The guest stays long
  // enough for the bill (a minor unit a second) to come to something.
  std::this_thread::sleep_for(1100ms);
  auto const stopped = cafe.call(
      "stop_session",
      {{"mac", to}, {"logoutData", veradazud_types::json_codec::to_json(logout)}, {"tx", draft("cash", 0)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0 AND mac = '" + to + "'",
                       sid),
            1);
  // One row collects the whole bill of both seats.
  auto const bill = cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid);
  EXPECT_GE(bill, 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND deleted = 0"), 1);
  EXPECT_EQ(cafe.count("SELECT COALESCE(SUM(gross_amount), -1) FROM transactions WHERE transaction_type = 'sessions' "
                       "AND deleted = 0 AND session_id = (SELECT id FROM sessions WHERE runtime_session_id = ?1)",
                       sid),
            bill);
}
