// "bulk_stop_sessions" end to end: the batch is checked whole before any
// station is stopped, then every station goes through the ordinary stop, in
// order, one result each; a group may share one guest tab. The ledger is
// read back against every archived bill (the café's destructor checks the
// shared invariant).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "session_time_cafe.hpp"
#include "veradazud_types/types/general/session_records.hpp"

using namespace session_time_cafe;

namespace {

Json item(std::string const& mac, std::optional<Json> tx = std::nullopt, bool just_logout = false) {
  gen::BulkStopItem i;
  i.mac = mac;
  i.logout_data.currency = "$";
  i.logout_data.payment_method = "cash";
  i.logout_data.just_logout = just_logout;
  auto j = to_json(i);
  if (tx) j["tx"] = *tx;
  return j;
}

Json result(std::string const& mac, std::optional<std::string> error, std::optional<std::int64_t> tab = {}) {
  gen::BulkStopResult r;
  r.mac = mac;
  r.ok = !error;
  r.error_code = error;
  r.tab_id = tab;
  return to_json(r);
}

struct BulkCafe : Cafe {
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  std::vector<std::string> macs, sids;

  void seat(int n, cs::PaymentType type) {
    for (int i = 0; i < n; ++i) {
      std::string mac = "02:5f:00:00:04:" + std::to_string(10 + macs.size());
      auto st = reporting_station(mac);
      ASSERT_TRUE(st);
      stations.push_back(st);
      sids.push_back(start(mac, type));
      macs.push_back(mac);
    }
  }
  bool running(std::string const& mac) {
    return with_record(mac, [](auto const& r) { return r.session.has_value(); });
  }
  std::int64_t bill(std::string const& sid) {
    return count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid);
  }
};

}  // namespace

TEST(BulkStop, ABadBatchIsRefusedWholeBeforeAnyStationIsStopped) {
  BulkCafe cafe;
  cafe.seat(2, cs::PaymentType::PrePaid);
  auto const& m = cafe.macs;
  auto discounted = Json::parse(draft("cash", 0).dump());
  discounted["discount_amount"] = 5;
  auto orders_of_another_type = item(m[1]);
  orders_of_another_type["orders_tx"] = draft("cash", 0);  // a "sessions" draft where orders belong
  Json const tab = {{"new_tab_name", "group"}};
  struct Case {
    char const* name;
    Json args;
    char const* code;
  };
  std::vector<Case> const cases{
      {"a discount on a draft", {{"items", {item(m[0]), item(m[1], discounted)}}}, "billDiscountUnsupported"},
      {"an orders draft of another type", {{"items", {item(m[0]), orders_of_another_type}}}, "transactionRequired"},
      {"a tab and a draft", {{"items", {item(m[0], std::nullopt, true), item(m[1], draft("cash", 0))}}, {"chargeToTab", tab}},
       "billChargeWithPayment"},
      {"a tab and a plain logout", {{"items", {item(m[0]), item(m[1], std::nullopt, true)}}, {"chargeToTab", tab}},
       "billChargeRequiresStop"},
      {"a repeated MAC", {{"items", {item(m[0]), item(m[1]), item(m[0])}}}, "duplicateMacInBatch"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    EXPECT_EQ(cafe.call("bulk_stop_sessions", c.args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(cafe.running(m[0]) && cafe.running(m[1])) << c.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE is_open = 0"), 0);
  EXPECT_EQ(cafe.call("bulk_stop_sessions", {{"items", Json::array()}}), Json::array());
}

TEST(BulkStop, EveryStationIsStoppedInOrderAndAFailureStopsNoOther) {
  BulkCafe cafe;
  cafe.seat(2, cs::PaymentType::PrePaid);
  cafe.seat(1, cs::PaymentType::PostPaid);
  auto const& m = cafe.macs;
  std::string const unknown = "02:5f:00:00:04:99";
  // The post-paid station's bill is the cashier's amount, so that it does not
  // depend on how many seconds the batch took to reach it.
  auto postpaid = item(m[2], draft("cash", 45));
  postpaid["logout_data"]["charged_amount_override"] = 45;
  Json const args = {{"items", {item(m[0]), item(unknown), postpaid, item(m[1])}}};
  bool ok = false;
  auto const answer = cafe.call("bulk_stop_sessions", args, &ok);
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer[0], result(m[0], std::nullopt));
  EXPECT_FALSE(answer[1]["ok"].get<bool>());
  EXPECT_TRUE(answer[1]["error_code"].is_string());
  EXPECT_EQ(answer[2], result(m[2], std::nullopt));
  EXPECT_EQ(answer[3], result(m[1], std::nullopt));
  for (auto const& mac : m) EXPECT_FALSE(cafe.running(mac)) << mac;
  // Each prepaid bill is the 600 its start took; nothing is booked twice.
  EXPECT_EQ(cafe.bill(cafe.sids[0]), 600);
  EXPECT_EQ(cafe.bill(cafe.sids[1]), 600);
  EXPECT_EQ(cafe.ledger_total(m[0]), 600);
  EXPECT_EQ(cafe.ledger_total(m[1]), 600);
  EXPECT_EQ(cafe.bill(cafe.sids[2]), 45);
  EXPECT_EQ(cafe.ledger_total(m[2]), 45);

  // Stopped already: a second batch reports each station's own refusal.
  auto const again = cafe.call("bulk_stop_sessions", {{"items", {item(m[0])}}, {"singleSettlement", true}}, &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_FALSE(again[0]["ok"].get<bool>());
  EXPECT_EQ(cafe.ledger_total(m[0]), 600);
}

TEST(BulkStop, AGroupGoesOnTheOneTabItsFirstStopOpens) {
  BulkCafe cafe;
  cafe.seat(3, cs::PaymentType::PostPaid);
  auto const& m = cafe.macs;
  Json const args = {{"items", {item(m[0]), item(m[1]), item(m[2])}}, {"chargeToTab", {{"new_tab_name", "group"}}}};
  bool ok = false;
  auto const answer = cafe.call("bulk_stop_sessions", args, &ok);
  ASSERT_TRUE(ok) << answer;
  ASSERT_EQ(answer.size(), 3u);
  auto const tab = answer[0]["tab_id"];
  ASSERT_TRUE(tab.is_number()) << answer;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(answer[i], result(m[i], std::nullopt, tab.get<std::int64_t>())) << i;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM guest_tabs"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(DISTINCT tab_id) FROM sessions WHERE tab_id IS NOT NULL"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE tab_id = " + std::to_string(tab.get<std::int64_t>())), 3);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 0);
}

TEST(BulkStop, MoneyPaidOnAccountBeyondTheBillGoesBackInBothModes) {
  // A guest paid 500 on account against a bill the cashier sets at 200; the
  // batch carries no overpay choice, so the 300 beyond the bill is refunded
  // through the stop's method and the ledger holds the bill, not the 500.
  for (bool const single : {false, true}) {
    BulkCafe cafe;
    cafe.seat(1, cs::PaymentType::PostPaid);
    auto const& mac = cafe.macs[0];
    bool ok = false;
    auto const paid = cafe.call("collect_session_partial_payment",
                                {{"mac", mac}, {"paidAmount", 500}, {"paymentMethod", "cash"}}, &ok);
    ASSERT_TRUE(ok) << paid;
    auto stop = item(mac, draft("cash", 0));
    stop["logout_data"]["charged_amount_override"] = 200;
    auto const answer =
        cafe.call("bulk_stop_sessions", {{"items", {stop}}, {"singleSettlement", single}}, &ok);
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer[0]["ok"], true) << single << answer;
    EXPECT_FALSE(cafe.running(mac));
    EXPECT_EQ(cafe.bill(cafe.sids[0]), 200) << single;
    EXPECT_EQ(cafe.ledger_total(mac), 200) << single;
    EXPECT_EQ(cafe.count("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE is_refund = 1 "
                         "AND note = 'overpay_refund' AND payment_method = 'cash'"),
              300)
        << single;
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE note = 'overpay_tip'"), 0);
  }
}
