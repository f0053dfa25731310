// Guests waiting at stations, as the window answers them: the list of guest
// login requests under the stations' names, and the rejection that reaches
// the station with the cashier's reason or the configured one. End to end:
// the dispatcher, simulated stations over loopback and a real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "moving_cafe.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

using namespace moving_cafe;

namespace {

void reject_reason_setting(st::Settings& doc) { doc.client_settings.login_request_reject_reason = "  Ask at the desk "; }

void wait_for(Cafe& cafe, std::string const& mac, std::uint32_t minutes, std::int64_t amount, std::int64_t at) {
  auto store = srv::pending_guest_login_requests_of(cafe.h.server);
  std::lock_guard lk(store->m);
  store->map[mac] = {.amount = amount, .requested_at = at, .minutes = minutes};
}

std::size_t waiting(Cafe& cafe) {
  auto store = srv::pending_guest_login_requests_of(cafe.h.server);
  std::lock_guard lk(store->m);
  return store->map.size();
}

std::vector<std::string> rejections(fake_station::FakeStation const& st) {
  std::vector<std::string> out;
  for (auto const& c : st.received())
    if (auto const* r = c.get_if<cs::command::GuestLoginRequestRejected>()) out.push_back(r->value);
  return out;
}

}  // namespace

TEST(GuestLoginRequests, ListedOldestFirstUnderTheNameTheCashierKnows) {
  Cafe cafe;
  EXPECT_EQ(cafe.call("list_login_requests", Json::object()), Json::array());
  std::string const named = "02:5e:00:00:01:01";
  std::string const unnamed = "02:5e:00:00:01:02";
  std::string const gone = "02:5e:00:00:01:03";
  auto a = cafe.reporting_station(named);
  auto b = cafe.reporting_station(unnamed);
  ASSERT_TRUE(a && b);
  std::string hostname;
  {
    auto rec = cafe.h.server->lock_blocking()->get_client(named);
    ASSERT_TRUE(rec);
    (*rec)->lock_blocking()->display_name = "PC 1";
    auto other = cafe.h.server->lock_blocking()->get_client(unnamed);
    ASSERT_TRUE(other);
    auto r = (*other)->lock_blocking();
    r->display_name.clear();
    hostname = r->hostname;
  }
  wait_for(cafe, named, 60, 1500, 300);
  wait_for(cafe, unnamed, 0, 0, 100);
  wait_for(cafe, gone, 1440, 9000, 200);

  auto const list = cafe.call("list_login_requests", Json::object());
  ASSERT_EQ(list.size(), 3u) << list;
  EXPECT_EQ(list[0], (Json{{"mac", unnamed}, {"display_name", hostname}, {"minutes", 0}, {"amount", 0},
                           {"requested_at", 100}}));
  EXPECT_EQ(list[1]["display_name"], gone);
  EXPECT_EQ(list[1]["minutes"], 1440);
  EXPECT_EQ(list[2]["display_name"], "PC 1");
  EXPECT_EQ(list[2]["amount"], 1500);
  // Listing takes nothing away.
  EXPECT_EQ(waiting(cafe), 3u);
}

TEST(GuestLoginRequests, RejectionTellsTheStationWhyAndIsLogged) {
  Cafe cafe(reject_reason_setting);
  std::string const mac = "02:5e:00:00:02:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);

  wait_for(cafe, mac, 30, 900, 10);
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", mac}, {"reason", "  No seats left  "}}), Json());
  EXPECT_EQ(waiting(cafe), 0u);
  // Blanks only, or no reason: the configured text, trimmed.
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", mac}, {"reason", "   "}}), Json());
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", mac}, {"reason", nullptr}}), Json());
  EXPECT_EQ(rejections(*station), (std::vector<std::string>{"No seats left", "Ask at the desk", "Ask at the desk"}));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE category = 'cashier' AND action = 'loginRequestRejected' "
                       "AND pc = ?1",
                       mac),
            3);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'loginRequestRejected' AND message = 'No seats left'"),
            1);

  // A station that is not connected: the request goes, the answer stays null.
  std::string const away = "02:5e:00:00:02:99";
  wait_for(cafe, away, 30, 900, 10);
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", away}}), Json());
  EXPECT_EQ(waiting(cafe), 0u);

  // A MAC differing only in letter case removes nothing.
  wait_for(cafe, mac, 30, 900, 10);
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", "02:5E:00:00:02:01"}}), Json());
  EXPECT_EQ(waiting(cafe), 1u);
}

TEST(GuestLoginRequests, OnlyCashiersWhoMayAnswerGuestsReject) {
  Cafe cafe;
  std::string const mac = "02:5e:00:00:03:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  wait_for(cafe, mac, 30, 900, 10);
  gen::CashierRole role;
  role.name = "NoAuth";
  role.member_mask = 0xFFFF;
  cafe.sign_in(cafe.add_cashier("noauth", rt::Role{cafe.add_role(role)}));
  bool ok = true;
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", mac}}, &ok), "cashierPermissionDenied");
  EXPECT_FALSE(ok);
  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.call("reject_login_request", {{"mac", mac}}, &ok), "cashierRequired");
  // The list needs nobody signed in; the refused rejections changed nothing.
  EXPECT_EQ(cafe.call("list_login_requests", Json::object()).size(), 1u);
  EXPECT_TRUE(rejections(*station).empty());
}

TEST(GuestLoginRequests, ASessionStartOrADisconnectAnswersTheRequest) {
  Cafe cafe;
  std::string const mac = "02:5e:00:00:04:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  wait_for(cafe, mac, 30, 900, 10);
  ASSERT_FALSE(cafe.start(mac, cs::PaymentType::PostPaid).empty());
  EXPECT_EQ(waiting(cafe), 0u);

  std::string const other = "02:5e:00:00:04:02";
  auto leaving = cafe.reporting_station(other);
  ASSERT_TRUE(leaving);
  wait_for(cafe, other, 30, 900, 10);
  leaving->close();
  EXPECT_TRUE(e2e::eventually([&] { return waiting(cafe) == 0; }));
}
