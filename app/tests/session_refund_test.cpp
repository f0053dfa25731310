// Time taken back from a prepaid session with its money refunded, end to
// end: "get_reduce_time_refund_quote" and "reduce_time" with "refund",
// through the dispatcher with simulated stations over loopback and a real
// database file. The station confirms, refuses or stays silent; every case
// reads the ledger, the start settlement, the runtime total and the journal
// back (one minor unit a second: a minute costs 60).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "session_time_cafe.hpp"

using namespace session_time_cafe;

namespace {

struct RefundCafe : Cafe {
  // The start's sale row of the session.
  std::int64_t start_sale(std::string const& sid) {
    return count("SELECT transaction_id FROM session_ledger_links WHERE runtime_session_id = ?1", sid);
  }
  std::int64_t runtime_total(std::string const& mac) {
    return count("SELECT json_extract(session_info_json, '$.total_seconds') FROM client_runtime_sessions "
                 "WHERE mac_address = ?1",
                 mac);
  }
  std::int64_t refund_rows() {
    return count("SELECT COUNT(*) FROM transactions WHERE note = 'reduce_time_refund' AND is_refund = 1");
  }
  Json reduce(std::string const& mac, std::uint32_t minutes, bool* ok) {
    return call("reduce_time", {{"mac", mac}, {"minute", minutes}, {"refund", true}}, ok);
  }
  Json stop(std::string const& mac) {
    cs::LogoutData logout;
    logout.currency = "$";
    logout.payment_method = "cash";
    bool ok = false;
    auto answer = call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}, &ok);
    EXPECT_TRUE(ok) << answer;
    return answer;
  }
};

}  // namespace

TEST(SessionRefund, AConfirmedReductionRefundsWhatItsQuoteSaidAgainstTheStartSale) {
  RefundCafe cafe;
  std::string const mac = "02:5f:00:00:03:01";
  std::string const postpaid_mac = "02:5f:00:00:03:02";
  auto station = cafe.reporting_station(mac);
  auto postpaid = cafe.reporting_station(postpaid_mac);
  ASSERT_TRUE(station && postpaid);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  cafe.start(postpaid_mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());

  // The quote: half of ten minutes bought for 600 gives 300 back in cash.
  bool ok = false;
  auto const quote = cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 5}}, &ok);
  ASSERT_TRUE(ok) << quote;
  EXPECT_EQ(quote, (Json{{"refund_minor", 300},
                         {"collected_minor", 600},
                         {"kept_minor", 300},
                         {"capped", false},
                         {"payment_method", "cash"},
                         {"card_pos", false},
                         {"applied_minutes", 5}}));
  // Nothing to quote: no minutes, an open-ended post-paid session, an
  // unknown station; more minutes than are left quote what can be taken.
  EXPECT_EQ(cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 0}}), Json(nullptr));
  EXPECT_EQ(cafe.call("get_reduce_time_refund_quote", {{"mac", postpaid_mac}, {"minute", 5}}), Json(nullptr));
  EXPECT_EQ(cafe.call("get_reduce_time_refund_quote", {{"mac", "02:5f:00:00:03:99"}, {"minute", 5}}),
            Json(nullptr));
  auto const most = cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 90}});
  EXPECT_EQ(most["applied_minutes"], 9);
  EXPECT_EQ(most["refund_minor"], 540);
  EXPECT_EQ(cafe.refund_rows(), 0);

  // The reduction books the quoted refund against the start's sale, lowers
  // the start settlement, the runtime total and the allowance, and leaves
  // no journal row once the station confirmed.
  auto const answer = cafe.reduce(mac, 5, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (Json{{"applied_minutes", 5}, {"refunded_minor", quote["refund_minor"]}, {"card_pos", false}}));
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.refund_rows(), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE note = 'reduce_time_refund'"), 300);
  EXPECT_EQ(cafe.count("SELECT reverses_transaction_id FROM transactions WHERE note = 'reduce_time_refund'"),
            cafe.start_sale(sid));
  EXPECT_EQ(cafe.ledger_total(mac), 300);
  EXPECT_EQ(cafe.start_charge(sid), 300);
  EXPECT_EQ(cafe.allowance(mac), 300u);
  EXPECT_EQ(cafe.runtime_total(mac), 300);
  EXPECT_EQ(cafe.journal(), 0);

  // The next quote prices what is left of what is left: 2 of 5 minutes of 300.
  auto const next = cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 2}});
  EXPECT_EQ(next["refund_minor"], 120);
  EXPECT_EQ(next["collected_minor"], 300);

  // The stop bills the 300 the session kept (the fixture's destructor checks
  // every session's rows against its bill).
  cafe.stop(mac);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), 300);
  EXPECT_EQ(cafe.ledger_total(mac), 300);
}

TEST(SessionRefund, AStationThatRefusesTheChangeLeavesMoneyAndClockExactlyAsBefore) {
  RefundCafe cafe;
  std::string const mac = "02:5f:00:00:03:11";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  auto const rows_before = cafe.ledger_rows(mac);

  station->refuse_requests(true);
  bool ok = true;
  EXPECT_EQ(cafe.reduce(mac, 4, &ok), "reduceTimeRefundNotConfirmed");
  EXPECT_FALSE(ok);
  station->refuse_requests(false);
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.ledger_rows(mac), rows_before);
  EXPECT_EQ(cafe.ledger_total(mac), 600);
  EXPECT_EQ(cafe.refund_rows(), 0);
  EXPECT_EQ(cafe.start_charge(sid), 600);
  EXPECT_EQ(cafe.count("SELECT computed_amount FROM session_pricing_settlements WHERE session_id = ?1 "
                       "AND settlement_stage = 'start'",
                       sid),
            600);
  EXPECT_EQ(cafe.allowance(mac), 600u);
  EXPECT_EQ(cafe.runtime_total(mac), 600);
  EXPECT_EQ(cafe.journal(), 0);

  // The same reduction goes through once the station takes it.
  auto const answer = cafe.reduce(mac, 4, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["refunded_minor"], 240);
  EXPECT_EQ(cafe.ledger_total(mac), 360);
  EXPECT_EQ(cafe.allowance(mac), 360u);
  cafe.stop(mac);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), 360);
}

TEST(SessionRefund, ASilentStationKeepsTheRefundUntilItsReconnectReconcilesTheTime) {
  RefundCafe cafe;
  std::string const mac = "02:5f:00:00:03:21";
  fake_station::StationOptions o;
  o.key = e2e::KEY;
  o.mac = mac;
  o.version = "5.1.0";  // understands the time change that names its session
  auto station = cafe.h.station(o);
  ASSERT_TRUE(station);
  {
    cs::PingInfo idle;
    idle.session_info.status = cs::ClientStatus::Idle;
    ASSERT_TRUE(cafe.h.run(station->ping_with(idle)));
  }
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  cafe.h.server->lock_blocking()->timings.reply_timeout = 300ms;

  // No answer: the refund is kept and its journal row waits for the station.
  station->options().answer_requests = false;
  bool ok = false;
  auto const answer = cafe.reduce(mac, 5, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["refunded_minor"], 300);
  EXPECT_EQ(received(*station, "AdjustTimeSecondsInSession"), 1u);
  EXPECT_EQ(cafe.refund_rows(), 1);
  EXPECT_EQ(cafe.ledger_total(mac), 300);
  EXPECT_EQ(cafe.start_charge(sid), 300);
  EXPECT_EQ(cafe.allowance(mac), 300u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE boot_id = 'awaiting-station' "
                       "AND scope_key = ?1",
                       "reduce_time_refund|" + sid + "|" + mac + "|300"),
            1);

  // The station comes back still counting the whole ten minutes: it is sent
  // the missing five and the journal row goes; the refund is booked once.
  station->close();
  ASSERT_TRUE(eventually([&] {
    auto rec = cafe.h.record(mac);
    return rec && !(*rec)->lock_blocking()->connection;
  }));
  station.reset();
  auto back = cafe.h.station(o);
  ASSERT_TRUE(back);
  cs::PingInfo report;
  report.session_info.status = cs::ClientStatus::Online;
  report.session_info.session_id = sid;
  report.session_info.total_seconds = 600;
  ASSERT_TRUE(cafe.h.run(back->ping_with(report)));
  ASSERT_TRUE(eventually([&] { return cafe.journal() == 0; }));
  EXPECT_TRUE(eventually([&] { return received(*back, "AdjustTimeSecondsInSession") == 1u; }));
  EXPECT_EQ(cafe.refund_rows(), 1);
  EXPECT_EQ(cafe.ledger_total(mac), 300);
  EXPECT_EQ(cafe.start_charge(sid), 300);
  EXPECT_EQ(cafe.allowance(mac), 300u);
  cafe.stop(mac);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), 300);
}

TEST(SessionRefund, FreeTimeComesOffFirstAndIsNeverPaidBack) {
  RefundCafe cafe;
  std::string const mac = "02:5f:00:00:03:05";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  // Ten minutes sold for 600, then ten hours given for nothing.
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  bool ok = false;
  auto const gift = cafe.call("add_time", add_time_args(mac, 600, std::nullopt), &ok);
  ASSERT_TRUE(ok) << gift;
  EXPECT_EQ(cafe.allowance(mac), 36600u);

  // 590 minutes taken back are all free time: nothing is worth money.
  auto const quote = cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 590}}, &ok);
  ASSERT_TRUE(ok) << quote;
  EXPECT_EQ(quote["refund_minor"], 0) << quote;
  auto const free_back = cafe.reduce(mac, 590, &ok);
  ASSERT_TRUE(ok) << free_back;
  EXPECT_EQ(free_back["refunded_minor"], 0);
  EXPECT_EQ(cafe.refund_rows(), 0);
  EXPECT_EQ(cafe.ledger_total(mac), 600);
  EXPECT_EQ(cafe.start_charge(sid), 600);
  EXPECT_EQ(cafe.allowance(mac), 1200u);

  // Ten free minutes are left before the paid ones: fifteen minutes taken
  // back are ten free and five paid, and the five come back at the price
  // paid for them.
  auto const mixed = cafe.reduce(mac, 15, &ok);
  ASSERT_TRUE(ok) << mixed;
  EXPECT_EQ(mixed["refunded_minor"], 300) << mixed;
  EXPECT_EQ(cafe.ledger_total(mac), 300);
  EXPECT_EQ(cafe.start_charge(sid), 300);
  EXPECT_EQ(cafe.allowance(mac), 300u);

  // What is left is paid time only: the quote prices it whole.
  auto const rest = cafe.call("get_reduce_time_refund_quote", {{"mac", mac}, {"minute", 2}});
  EXPECT_EQ(rest["refund_minor"], 120) << rest;

  cafe.stop(mac);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), 300);
  EXPECT_EQ(cafe.ledger_total(mac), 300);
}
