// "start_session" and "stop_session" end to end: the JSON command through the
// dispatcher, a simulated station over loopback, a real database file. A
// signed-in cashier starts a walk-in prepaid session paid in cash, the
// station receives the login, the row is booked; the cashier stops it and the
// archived session and its settlement row are in the database. What the
// server cannot do yet is refused by name, never answered as done.

#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::json_codec::to_json;

namespace {

struct Cafe : WindowCafe {
  using WindowCafe::add_role;
  // A role with these bill rights only; its id.
  std::uint32_t add_role(std::string const& name, std::uint64_t bill_mask) {
    gen::CashierRole r;
    r.name = name;
    r.bill_mask = bill_mask;
    return add_role(r);
  }
};

}  // namespace

TEST(SessionCommands, CashierStartsAPrepaidWalkInAndStopsItWithItsSettlement) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const ana = cafe.add_cashier("ana", rt::Default{});
  cafe.sign_in(ana);

  Json const start = {{"mac", mac}, {"data", walk_in(cs::PaymentType::PrePaid, 600, 600)}, {"tx", draft("cash", 600)},
                      {"cashTendered", 1000}};
  bool ok = false;
  auto const started = cafe.call("start_session", start, &ok);
  ASSERT_TRUE(ok) << started;
  EXPECT_EQ(started["seat_opened"], true);
  EXPECT_EQ(started["fiscal_receipt_printing"], false);
  EXPECT_EQ(started["order_items"], Json::array());

  auto login = last_login(*st);
  ASSERT_TRUE(login && login->session_id);
  std::string const sid = *login->session_id;
  EXPECT_EQ(login->payment_type, cs::PaymentType::PrePaid);
  EXPECT_EQ(login->total_seconds, 600u);
  // The start's row is booked under the station's label and its journal entry resolved.
  auto const start_rows =
      "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND deleted = 0 AND mac = ?1";
  EXPECT_EQ(cafe.count(start_rows, mac), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE mac = ?1", mac), 600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // The stop settles the session paid at its start, so the window sends no
  // ledger draft: the station is logged out, the session archived, and the
  // start's row stays the only one.
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  auto const stopped = cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE deleted = 0"), 1);
  EXPECT_EQ(stopped, Json({{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(received(*st, "Logout"), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND settlement_stage = 'stop'",
                       sid),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", mac), 0);
  {
    auto rec = (*cafe.h.record(mac))->lock_blocking();
    EXPECT_FALSE(rec->session);
    EXPECT_EQ(rec->status, cs::ClientStatus::Idle);
  }
  // A second stop finds nothing to stop.
  EXPECT_EQ(cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}),
            "stop_session error: sessionMissing");
}

TEST(SessionCommands, PostpaidWalkInStartsWithoutARowAndStopsWithOne) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:02";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  bool ok = false;
  auto const started =
      cafe.call("start_session", {{"mac", mac}, {"data", walk_in(cs::PaymentType::PostPaid, 0, 0)}}, &ok);
  ASSERT_TRUE(ok) << started;
  auto login = last_login(*st);
  ASSERT_TRUE(login && login->session_id);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  // Let the session run a moment so there is something to pay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  auto const stopped = cafe.call(
      "stop_session",
      {{"mac", mac}, {"logoutData", to_json(logout)}, {"tx", draft("cash", 0)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0",
                       *login->session_id),
            1);
  // One row, under the archive row, carrying what the archive says the
  // session cost: at one minor unit a second, at least the second it ran.
  auto const bill = cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", *login->session_id);
  EXPECT_GE(bill, 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(cafe.count("SELECT t.gross_amount FROM transactions t JOIN sessions s ON t.session_id = s.id "
                       "WHERE t.transaction_type = 'sessions' AND t.is_refund = 0 AND s.runtime_session_id = ?1",
                       *login->session_id),
            bill);
}

TEST(SessionCommands, RefusalsComeBeforeAnythingIsSentOrBooked) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:03";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const plain = cafe.add_cashier("plain", rt::Default{});
  auto const biller = cafe.add_cashier("biller", rt::Role{cafe.add_role("Biller", 0x1000 | 0x1 | 0x2 | 0x8)});
  Json const prepaid = walk_in(cs::PaymentType::PrePaid, 600, 600);
  Json const lines = Json::array({{{"product_id", 1}, {"qty", 1.0}}});
  cs::LogoutData logout;
  Json const stop_base = {{"mac", mac}, {"logoutData", to_json(logout)}};
  auto with = [](Json base, Json extra) {
    base.update(extra);
    return base;
  };

  struct Case {
    char const* name;
    std::optional<std::string> cashier;
    std::string command;
    Json args;
    std::string code;
  };
  Json discounted = draft("cash", 600);
  discounted["discount_amount"] = 50;
  Json member_login = prepaid;
  member_login["user_type"] = to_json(cs::UserType::Member);
  std::vector<Case> const cases{
      {"no cashier, start", std::nullopt, "start_session", {{"mac", mac}, {"data", prepaid}}, "cashierRequired"},
      {"no cashier, stop", std::nullopt, "stop_session", stop_base, "cashierRequired"},
      {"products without the order rights", plain, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"orderLines", lines}}, "cashierPermissionDenied"},
      {"products with the order rights", biller, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"orderLines", lines}}, "paymentRequired"},
      {"bill discount before access", std::nullopt, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"tx", discounted}}, "billDiscountUnsupported"},
      {"member login without id", plain, "start_session", {{"mac", mac}, {"data", member_login}, {"memberId", "  "}},
       "memberLoginRequiresMemberId"},
      {"an unknown member", plain, "start_session", {{"mac", mac}, {"data", prepaid}, {"memberId", "m-1"}},
       "memberNotFound"},
      {"prepaid input mode", plain, "start_session", {{"mac", mac}, {"data", prepaid}, {"prepaidInputMode", "Amount"}},
       "invalidPrepaidInputMode"},
      {"discount override without the right", plain, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"tx", draft("cash", 600)}, {"methodDiscountBpsOverride", 100}},
       "cashierPermissionDenied"},
      {"orders draft of another type", plain, "stop_session", with(stop_base, {{"ordersTx", draft("cash", 1)}}),
       "transactionRequired"},
      {"surplus too large", plain, "stop_session", with(stop_base, {{"overpaySurplusMinor", 10000000001}}),
       "invalidAmount"},
      {"guest tab with a payment", plain, "stop_session",
       with(stop_base, {{"chargeToTab", {{"tab_id", 3}}}, {"tx", draft("cash", 0)}}), "billChargeWithPayment"},
      {"no session to stop", plain, "stop_session", stop_base, "stop_session error: sessionMissing"},
  };
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    bool ok = true;
    EXPECT_EQ(cafe.call(c.command, c.args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(received(*st, "Login"), 0u);
  EXPECT_EQ(received(*st, "Logout"), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // Post-paid sessions at client PCs switched off in the live settings.
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    auto const saved = live->snapshot();
    live->lock()->sessions.enable_pc_postpaid = false;
    cafe.sign_in(plain);
    EXPECT_EQ(cafe.call("start_session", {{"mac", mac}, {"data", walk_in(cs::PaymentType::PostPaid, 0, 0)}}),
              "postpaidDisabled");
    live->lock()->sessions.enable_pc_postpaid = saved.sessions.enable_pc_postpaid;
    EXPECT_EQ(received(*st, "Login"), 0u);
  }

  // A malformed argument fails in decoding, before any check.
  cafe.sign_in(std::nullopt);
  bool ok = true;
  auto const bad = cafe.call("stop_session", with(stop_base, {{"overpayResolution", "keep"}}), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(bad.get<std::string>().find("overpayResolution"), std::string::npos) << bad;
}
