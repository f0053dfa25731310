// "stop_session" with its "chargeToTab" argument read by the guest-tab
// record's reader before the stop runs: a positional charge books the
// session on that tab, a null tab name is refused with nothing stopped.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::json_codec::to_json;

namespace {

Json logout() {
  cs::LogoutData l;
  l.currency = "$";
  l.payment_method = "cash";
  return to_json(l);
}

// A post-paid walk-in session on the station.
void start_post_paid(WindowCafe& cafe, std::string const& mac) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PostPaid;
  l.hour_price = 3600;
  l.payment_method = "cash";
  l.currency = "$";
  bool ok = false;
  auto const started = cafe.call("start_session", {{"mac", mac}, {"data", to_json(l)}}, &ok);
  ASSERT_TRUE(ok) << started;
}

std::int64_t open_order(WindowCafe& cafe, std::string const& mac, std::int64_t amount) {
  auto c = cafe.h.app->db->get_conn();
  EXPECT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', ?2)", mac, amount));
  return c->last_insert_rowid();
}

TEST(ChargeToTab, PositionalChargeBooksTheSessionOnThatTab) {
  WindowCafe cafe;
  std::string const mac = "02:5d:00:00:00:2c";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  {
    auto c = cafe.h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO guest_tabs (id, name, status) VALUES (11, 'Other', 'open')"));
    ASSERT_TRUE(c->exec("INSERT INTO guest_tabs (id, name, status) VALUES (12, 'Anna', 'open')"));
  }
  start_post_paid(cafe, mac);
  auto const order = open_order(cafe, mac, 450);

  // Refused before the stop runs: the session keeps running, nothing moves.
  struct Bad {
    char const* name;
    Json charge;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {"a null tab name", {{"new_tab_name", nullptr}}, "invalid type: null, expected a string"},
           {"an empty positional charge", Json::array(), "invalid length 0, expected struct ChargeToTabArgs with 2 elements"},
           {"a tab id with a fraction", {{"tab_id", 12.5}}, "invalid type: floating point `12.5`, expected i64"}}) {
    bool ok = true;
    auto const refused = cafe.call("stop_session", {{"mac", mac}, {"logoutData", logout()}, {"chargeToTab", c.charge}}, &ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(refused.dump().find(c.error), std::string::npos) << c.name << ": " << refused;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE tab_id IS NOT NULL"), 0);

  bool ok = false;
  auto const stopped =
      cafe.call("stop_session", {{"mac", mac}, {"logoutData", logout()}, {"chargeToTab", Json::array({12})}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT tab_id FROM orders WHERE id = ?1", std::to_string(order)), 12);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM guest_tabs"), 2);  // no new tab opened
  // Parked on the tab, not paid: no money row is written.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE is_refund = 0 AND gross_amount > 0"), 0);
}

}  // namespace
