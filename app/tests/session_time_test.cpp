// Time and money on a running session, end to end: "add_time",
// "get_session_partial_paid_total", "collect_session_partial_payment" and
// the cancels, through the dispatcher with simulated stations over loopback
// and a real database file. Every case that moves money reads the ledger and
// the session's start settlement back and compares them with the bill worked
// out by hand (one minor unit a second: a minute costs 60).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <thread>

#include "session_time_cafe.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"

using namespace session_time_cafe;
using veradazud_types::json_codec::to_json;

TEST(SessionTime, AddTimeOnAPrepaidSessionIsBookedOnceEvenAfterAFailedWrite) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:00:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());

  // Five minutes for 300: the station is told, the allowance and the start
  // settlement grow, one row is booked and linked to the session.
  bool ok = false;
  auto answer = cafe.call("add_time", add_time_args(mac, 5, 300), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (Json{{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.allowance(mac), 900u);
  EXPECT_EQ(cafe.start_charge(sid), 900);
  EXPECT_EQ(cafe.ledger_rows(mac), 2);
  EXPECT_EQ(cafe.ledger_total(mac), 900);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_ledger_links WHERE runtime_session_id = ?1", sid), 2);
  EXPECT_EQ(cafe.journal(), 0);

  // The ledger refuses the next row after the time was added: the row waits,
  // its journal entry stays armed.
  cafe.exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); END");
  EXPECT_EQ(cafe.call("add_time", add_time_args(mac, 5, 300)), "transaction_write_failed");
  EXPECT_EQ(received(*station, "AddTime"), 2u);
  EXPECT_EQ(cafe.allowance(mac), 1200u);
  EXPECT_EQ(cafe.start_charge(sid), 1200);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'armed'"), 1);

  // The identical retry books the waiting row and adds no time again.
  cafe.exec("DROP TRIGGER ledger_down");
  answer = cafe.call("add_time", add_time_args(mac, 5, 300), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (Json{{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(received(*station, "AddTime"), 2u);
  EXPECT_EQ(cafe.allowance(mac), 1200u);
  EXPECT_EQ(cafe.ledger_rows(mac), 3);
  EXPECT_EQ(cafe.ledger_total(mac), 1200);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_ledger_links WHERE runtime_session_id = ?1", sid), 3);
  EXPECT_EQ(cafe.journal(), 0);
  EXPECT_TRUE(money::pending_monetary_transactions_snapshot().empty());

  // The stop bills the 1200 the rows hold (the destructor checks every
  // session's rows against its bill).
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  answer = cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), 1200);
  EXPECT_EQ(cafe.ledger_total(mac), 1200);
}

TEST(SessionTime, MoneyOnAPostPaidSessionIsAPartPaymentTheStopCredits) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:00:02";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());

  bool ok = false;
  auto answer = cafe.call("add_time", add_time_args(mac, 10, 500), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE note = ?1 AND gross_amount = 500",
                       "partial_payment:" + sid),
            1);
  EXPECT_EQ(cafe.call("get_session_partial_paid_total", {{"mac", mac}}), 500);
  EXPECT_EQ(cafe.call("get_session_partial_paid_total", {{"mac", "02:5f:00:00:00:96"}}), 0);

  // Two collections answer the running total; each is one row.
  Json const collect = {{"mac", mac}, {"paidAmount", 1000}, {"paymentMethod", "cash"}};
  EXPECT_EQ(cafe.call("collect_session_partial_payment", collect, &ok), 1500);
  EXPECT_TRUE(ok);
  auto half = collect;
  half["paidAmount"] = 500;
  EXPECT_EQ(cafe.call("collect_session_partial_payment", half, &ok), 2000);
  EXPECT_EQ(cafe.call("get_session_partial_paid_total", {{"mac", mac}}), 2000);
  EXPECT_EQ(cafe.ledger_total(mac), 2000);
  // The stop's preview counts them as paid on account.
  auto const preview = cafe.call("get_session_stop_preview", {{"mac", mac}}, &ok);
  ASSERT_TRUE(ok) << preview;
  EXPECT_GE(preview["partial_paid_minor"].get<std::int64_t>(), 2000);
}

TEST(SessionTime, BadInputIsRefusedBeforeAnythingIsPreparedOrBooked) {
  Cafe cafe;
  std::string const prepaid_mac = "02:5f:00:00:00:03";
  auto station = cafe.reporting_station(prepaid_mac);
  ASSERT_TRUE(station);
  cafe.start(prepaid_mac, cs::PaymentType::PrePaid);
  // A connected station with no session: paid time would land on nothing.
  std::string const idle_mac = "02:5f:00:00:00:04";
  auto idle = cafe.reporting_station(idle_mac);
  ASSERT_TRUE(idle);
  auto const rows_before = cafe.count("SELECT COUNT(*) FROM transactions");

  struct Case {
    char const* name;
    std::string command;
    Json args;
    Json expected;
  };
  auto discounted = add_time_args(prepaid_mac, 5, 300);
  discounted["tx"]["discount_amount"] = 10;
  std::vector<Case> const cases{
      {"an unknown station", "add_time", add_time_args("02:5f:00:00:00:99", 5, 300), "clientNotFound"},
      {"negative minutes", "add_time", add_time_args(prepaid_mac, -1, std::nullopt), "add_time error: invalidDuration"},
      {"a bill discount", "add_time", discounted, "billDiscountUnsupported"},
      {"a negative draft", "add_time", add_time_args(prepaid_mac, 5, -300), "invalidAmount"},
      {"paid time on a seat without a session", "add_time", add_time_args(idle_mac, 30, 1800), "noActiveSession"},
      {"no part payment of nothing", "collect_session_partial_payment",
       {{"mac", prepaid_mac}, {"paidAmount", 0}, {"paymentMethod", "cash"}}, "invalidAmount"},
      {"no part payment beyond the limit", "collect_session_partial_payment",
       {{"mac", prepaid_mac}, {"paidAmount", 10000000001LL}, {"paymentMethod", "cash"}}, "invalidAmount"},
      {"no part payment of a prepaid session", "collect_session_partial_payment",
       {{"mac", prepaid_mac}, {"paidAmount", 100}, {"paymentMethod", "cash"}}, "invalidPaymentType"},
      {"no part payment without a session", "collect_session_partial_payment",
       {{"mac", "02:5f:00:00:00:98"}, {"paidAmount", 100}, {"paymentMethod", "cash"}}, "session_missing"},
      {"a MAC of blanks", "cancel_session", {{"mac", "   "}}, "macAddressRequired"},
      {"an unknown station's cancel", "cancel_session", {{"mac", "02:5f:00:00:00:97"}}, "clientNotFound"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    EXPECT_EQ(cafe.call(c.command, c.args, &ok), c.expected) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), rows_before);
  EXPECT_EQ(cafe.journal(), 0);
  EXPECT_EQ(received(*station, "AddTime"), 0u);
  EXPECT_EQ(received(*idle, "AddTime"), 0u);
  EXPECT_EQ(cafe.allowance(idle_mac), 0u);

  // The largest minute count: seconds counted in 64 bits, the allowance held
  // at the 32-bit maximum, never wrapped.
  bool ok = false;
  auto const answer = cafe.call("add_time", add_time_args(prepaid_mac, 2147483647, std::nullopt), &ok);
  EXPECT_TRUE(ok) << answer;
  EXPECT_EQ(cafe.allowance(prepaid_mac), 4294967295u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), rows_before);
}

TEST(SessionTime, CancelsChargeNothingWithinTheLimitAndReportEachStation) {
  Cafe cafe;
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  std::vector<std::string> macs;
  std::vector<std::string> sids;
  for (int i = 0; i < 3; ++i) {
    std::string mac = "02:5f:00:00:01:0" + std::to_string(i);
    auto station = cafe.reporting_station(mac);
    ASSERT_TRUE(station);
    stations.push_back(station);
    sids.push_back(cafe.start(mac, cs::PaymentType::PostPaid));
    macs.push_back(mac);
  }

  // Past the ten-minute limit by one second: refused and still running.
  auto const now = static_cast<std::uint64_t>(std::time(nullptr));
  cafe.with_record(macs[0], [&](auto& r) { r.session->start_time = now - 601; return 0; });
  EXPECT_EQ(cafe.call("cancel_session", {{"mac", macs[0]}}), "sessionCancelLimitExceeded");
  EXPECT_EQ(cafe.call("cancel_pending_session", {{"mac", macs[0]}}), "sessionNotCancellable");
  // Exactly at the limit: cancelled, billed 0 under the cancel's note.
  cafe.with_record(macs[0], [&](auto& r) { r.session->start_time = now - 598; return 0; });
  bool ok = false;
  auto answer = cafe.call("cancel_session", {{"mac", " " + macs[0] + " "}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, Json(nullptr));
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sids[0]), 0);
  EXPECT_GE(cafe.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 "
                       "AND override_note = 'cancelled_session'",
                       sids[0]),
            1);

  // In bulk: one result per MAC, in order, the open orders refusing theirs.
  cafe.open_order(macs[2], 250);
  Json const bulk = {{"macs", {macs[1], macs[2], macs[0]}}};
  answer = cafe.call("bulk_cancel_sessions", bulk, &ok);
  ASSERT_TRUE(ok) << answer;
  Json const expected = Json::array({
      {{"mac", macs[1]}, {"ok", true}, {"error_code", nullptr}, {"tab_id", nullptr}, {"fiscal_receipt_printing", false}},
      {{"mac", macs[2]}, {"ok", false}, {"error_code", "sessionHasOpenOrders"}, {"tab_id", nullptr},
       {"fiscal_receipt_printing", false}},
      {{"mac", macs[0]}, {"ok", false}, {"error_code", "sessionNotCancellable"}, {"tab_id", nullptr},
       {"fiscal_receipt_printing", false}},
  });
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sids[1]), 0);
  EXPECT_TRUE(cafe.with_record(macs[2], [](auto const& r) { return r.session.has_value(); }));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 0);
}

// The usage tick and the pricing pass claim every running station for a
// moment each second. Paid time and a reduction wait such a claim out; a
// time change in flight still refuses them at once, with nothing booked.
TEST(SessionTime, AddedAndReducedTimeWaitOutTheTicksMomentButNotAnotherChange) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:00:31";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  // The test's own claims may meet the tick's too.
  auto take = [&](bool momentary) -> std::optional<srv::ReduceTimeGuard> {
    for (int i = 0; i < 400; ++i) {
      auto g = momentary ? srv::ReduceTimeGuard::acquire_momentary(mac) : srv::ReduceTimeGuard::acquire(mac);
      if (g) return g;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  };
  auto held_for = [](std::optional<srv::ReduceTimeGuard>& claim, int ms) {
    return std::thread([&claim, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      claim.reset();
    });
  };

  // Held for 300 ms by a momentary holder: both go through after it.
  auto claim = take(true);
  ASSERT_TRUE(claim);
  auto release = held_for(claim, 300);
  bool ok = false;
  auto const added = cafe.call("add_time", add_time_args(mac, 5, 300), &ok);
  release.join();
  ASSERT_TRUE(ok) << added;
  EXPECT_EQ(cafe.allowance(mac), 900u);
  EXPECT_EQ(cafe.ledger_total(mac), 900);
  EXPECT_EQ(cafe.start_charge(sid), 900);

  auto again = take(true);
  ASSERT_TRUE(again);
  auto release_again = held_for(again, 300);
  auto const reduced = cafe.call("reduce_time", {{"mac", mac}, {"minute", 2}, {"refund", false}}, &ok);
  release_again.join();
  ASSERT_TRUE(ok) << reduced;
  EXPECT_EQ(cafe.allowance(mac), 780u);

  // Held by another change: refused at once, nothing sent, booked or kept.
  auto change = take(false);
  ASSERT_TRUE(change);
  EXPECT_EQ(cafe.call("add_time", add_time_args(mac, 5, 300)), "add_time error: reduceTimeInProgress");
  EXPECT_EQ(cafe.call("reduce_time", {{"mac", mac}, {"minute", 2}, {"refund", false}}), "reduceTimeInProgress");
  change.reset();
  EXPECT_EQ(received(*station, "AddTime"), 2u);
  EXPECT_EQ(cafe.allowance(mac), 780u);
  EXPECT_EQ(cafe.ledger_total(mac), 900);
  EXPECT_EQ(cafe.ledger_rows(mac), 2);
  EXPECT_EQ(cafe.journal(), 0);
}

TEST(SessionTime, ReduceTimeTakesAtMostAllButOneSecondAndConversionLiftsTheLimit) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:02:01";
  std::string const postpaid_mac = "02:5f:00:00:02:02";
  auto station = cafe.reporting_station(mac);
  auto postpaid_station = cafe.reporting_station(postpaid_mac);
  ASSERT_TRUE(station && postpaid_station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  cafe.start(postpaid_mac, cs::PaymentType::PostPaid);
  auto reduce = [&](std::string const& m, std::uint32_t minutes, bool refund, bool* ok) {
    return cafe.call("reduce_time", {{"mac", m}, {"minute", minutes}, {"refund", refund}}, ok);
  };

  bool ok = false;
  EXPECT_EQ(reduce(mac, 3, false, &ok), (Json{{"applied_minutes", 3}, {"refunded_minor", 0}, {"card_pos", false}}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(cafe.allowance(mac), 420u);
  EXPECT_EQ(received(*station, "AddTime"), 1u);

  struct Case {
    char const* name;
    std::string mac;
    std::uint32_t minutes;
    bool refund;
    char const* expected;
  };
  std::vector<Case> const refused{
      {"no minutes", mac, 0, false, "invalidDuration"},
      {"an unknown station", "02:5f:00:00:02:99", 1, false, "reduceTimeClientNotFound"},
      {"an open-ended session", postpaid_mac, 1, false, "noTimedSessionToReduce"},
  };
  for (auto const& c : refused) {
    EXPECT_EQ(reduce(c.mac, c.minutes, c.refund, &ok), c.expected) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(cafe.allowance(mac), 420u);
  EXPECT_EQ(received(*station, "AddTime"), 1u);

  // More than is left: all whole minutes but the last second's.
  EXPECT_EQ(reduce(mac, 100, false, &ok)["applied_minutes"], 6);
  EXPECT_EQ(cafe.allowance(mac), 60u);
  EXPECT_EQ(reduce(mac, 1, false, &ok), "noRemainingTime");
  // No money moved: the start's 600 is the session's only row.
  EXPECT_EQ(cafe.ledger_rows(mac), 1);
  EXPECT_EQ(cafe.ledger_total(mac), 600);

  // The limit lifted: the prepaid session runs on post-paid.
  EXPECT_EQ(cafe.call("convert_session_to_unlimited", {{"mac", mac}}, &ok), "ok");
  EXPECT_TRUE(ok);
  EXPECT_EQ(cafe.allowance(mac), 0u);
  EXPECT_EQ(cafe.with_record(mac, [](auto const& r) { return r.session->payment_type; }), cs::PaymentType::PostPaid);
  EXPECT_EQ(received(*station, "AddTime"), 3u);
  EXPECT_EQ(cafe.call("convert_session_to_unlimited", {{"mac", mac}}), "noTimedSession");
  EXPECT_EQ(cafe.call("convert_session_to_unlimited", {{"mac", "02:5f:00:00:02:99"}}, &ok), "ok");
  EXPECT_EQ(cafe.ledger_total(mac), 600);

  // And timed again: twenty minutes from its start.
  EXPECT_EQ(cafe.call("convert_session_to_timed", {{"mac", mac}, {"totalMinutes", 0}}), "invalidDuration");
  EXPECT_EQ(cafe.call("convert_session_to_timed", {{"mac", mac}, {"totalMinutes", 20}}, &ok), "ok");
  EXPECT_TRUE(ok);
  EXPECT_EQ(cafe.allowance(mac), 1200u);
  EXPECT_EQ(received(*station, "AddTime"), 4u);
  EXPECT_EQ(cafe.call("convert_session_to_timed", {{"mac", mac}, {"totalMinutes", 30}}), "noOpenEndedSession");

  // Ten more minutes cost 600 at one unit a second, priced after the time left.
  auto const quote = cafe.call("get_add_time_quote", {{"mac", postpaid_mac}, {"addSeconds", 600}}, &ok);
  ASSERT_TRUE(ok) << quote;
  EXPECT_EQ(quote["computed_amount"], 600);
  EXPECT_EQ(cafe.ledger_total(mac), 600);
  EXPECT_FALSE(sid.empty());
}
