// A leaving guest's bill moved to a friend's station with the window's
// "transfer_session_payment", end to end: the dispatcher, simulated stations
// over loopback and a real database file. The charge moved is read back
// from the target's new order and compared with the source's time.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "moving_cafe.hpp"

using namespace moving_cafe;

namespace {

void with_vat(st::Settings& doc) { doc.pricing.vat = 18; }

struct Pair {
  Cafe& cafe;
  std::string a, b;
  std::shared_ptr<fake_station::FakeStation> sa, sb;
  std::string sid_a, sid_b;

  Pair(Cafe& c, std::string mac_a, std::string mac_b) : cafe(c), a(std::move(mac_a)), b(std::move(mac_b)) {
    sa = cafe.reporting_station(a);
    sb = cafe.reporting_station(b);
    sid_a = cafe.start(a, cs::PaymentType::PostPaid);
    sid_b = cafe.start(b, cs::PaymentType::PostPaid);
    // A's guest has played for ten minutes: 600 at a minor unit a second.
    cafe.exec("UPDATE session_pricing_segments SET segment_start = segment_start - 600 WHERE session_id = '" + sid_a +
              "'");
  }

  Json args() const { return {{"fromMac", a}, {"toMac", b}}; }
  std::int64_t transfer_orders(std::string const& status) {
    return cafe.count("SELECT COUNT(*) FROM orders WHERE mac = ?1 AND note = 'session_payment_transfer:" + a +
                          "' AND status = '" + status + "'",
                      b);
  }
};

}  // namespace

TEST(SessionTransfer, TheSourcesChargeGoesOnTheTargetsBillAndTheSourceClosesForNothing) {
  Cafe cafe(with_vat);
  Pair p(cafe, "02:5a:00:00:00:01", "02:5a:00:00:00:02");
  ASSERT_TRUE(p.sa && p.sb && !p.sid_a.empty() && !p.sid_b.empty());
  auto const cola = cafe.open_order(p.a, 300);

  bool ok = false;
  auto const answer = cafe.call("transfer_session_payment", p.args(), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, "transfer_session_payment success!");

  // One open order on the target with one "PC Transfer" line of the
  // source's charge so far, at the cafe's VAT.
  ASSERT_EQ(p.transfer_orders("open"), 1);
  auto const line_total = cafe.count(
      "SELECT i.line_total FROM order_items i JOIN orders o ON o.id = i.order_id WHERE o.note = ?1 "
      "AND i.product_name = 'PC Transfer' AND i.qty = 1 AND i.unit_price = i.line_total AND i.vat_rate = 18",
      "session_payment_transfer:" + p.a);
  EXPECT_GE(line_total, 600);
  EXPECT_LE(line_total, 605);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM order_items i JOIN orders o ON o.id = i.order_id WHERE o.note = ?1",
                       "session_payment_transfer:" + p.a),
            1);
  EXPECT_EQ(cafe.count("SELECT mac = '" + p.b + "' FROM orders WHERE id = " + std::to_string(cola)), 1);

  // The source closed with nothing to pay and nothing in the ledger.
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", p.sid_a), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE mac = ?1", p.a), 0);
  cafe.with_record(p.a, [](auto const& r) {
    EXPECT_FALSE(r.session);
    return 0;
  });
  EXPECT_EQ(cafe.session_id(p.b), p.sid_b);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'sessionPaymentTransferred'"), 1);

  // Refused before anything moves.
  EXPECT_EQ(cafe.call("transfer_session_payment", {{"fromMac", p.b}, {"toMac", "02:5A:00:00:00:02"}}),
            "transfer_payment.same_pc");
  // The cashier who got no answer asks again: the first answer, and nothing
  // moves or is billed a second time.
  EXPECT_EQ(cafe.call("transfer_session_payment", {{"fromMac", p.a}, {"toMac", p.b}}),
            "transfer_session_payment success!");
  EXPECT_EQ(p.transfer_orders("open"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE mac = ?1 AND status = 'open'", p.b), 2);
  // A transfer to another station is no repeat of it: the source has no
  // session to transfer.
  std::string const third = "02:5a:00:00:00:04";
  auto s3 = cafe.reporting_station(third);
  ASSERT_FALSE(cafe.start(third, cs::PaymentType::PostPaid).empty());
  EXPECT_EQ(cafe.call("transfer_session_payment", {{"fromMac", p.a}, {"toMac", third}}),
            "transfer_payment.source_not_active");
  // Once the source runs a new session, a transfer of it is a new one.
  auto const next = cafe.start(p.a, cs::PaymentType::PostPaid);
  ASSERT_FALSE(next.empty());
  cafe.exec("UPDATE session_pricing_segments SET segment_start = segment_start - 120 WHERE session_id = '" + next +
            "'");
  EXPECT_EQ(cafe.call("transfer_session_payment", {{"fromMac", p.a}, {"toMac", p.b}}),
            "transfer_session_payment success!");
  EXPECT_EQ(p.transfer_orders("open"), 2);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_payment_transfers WHERE status = 'done'"), 2);
  std::string const prepaid = "02:5a:00:00:00:03";
  auto sp = cafe.reporting_station(prepaid);
  ASSERT_FALSE(cafe.start(prepaid, cs::PaymentType::PrePaid).empty());
  EXPECT_EQ(cafe.call("transfer_session_payment", {{"fromMac", prepaid}, {"toMac", p.b}}),
            "transfer_payment.prepaid_unsupported");
}

TEST(SessionTransfer, ASourceThatCannotCloseGetsItsBillBack) {
  Cafe cafe(with_vat);
  Pair p(cafe, "02:5a:00:00:00:11", "02:5a:00:00:00:12");
  ASSERT_TRUE(p.sa && p.sb && !p.sid_a.empty() && !p.sid_b.empty());
  auto const cola = cafe.open_order(p.a, 300);

  // The source's stop cannot be written.
  cafe.exec("CREATE TRIGGER stop_down BEFORE INSERT ON session_pricing_settlements WHEN NEW.settlement_stage = 'stop' "
            "BEGIN SELECT RAISE(ABORT, 'down'); END");
  EXPECT_EQ(cafe.call("transfer_session_payment", p.args()), "transfer_payment.source_close_failed_after_commit");
  // Undone: the source keeps its session and its order, the transfer order
  // is cancelled, so the source's own stop bills its time once.
  EXPECT_EQ(cafe.session_id(p.a), p.sid_a);
  EXPECT_EQ(cafe.count("SELECT mac = '" + p.a + "' FROM orders WHERE id = " + std::to_string(cola)), 1);
  EXPECT_EQ(p.transfer_orders("open"), 0);
  EXPECT_EQ(p.transfer_orders("cancelled"), 1);
  cafe.with_record(p.a, [](auto const& r) {
    EXPECT_FALSE(r.move_in_flight);
    return 0;
  });

  // When even the undo fails the operator is told.
  cafe.exec("CREATE TRIGGER undo_down BEFORE UPDATE ON orders WHEN NEW.status = 'cancelled' "
            "BEGIN SELECT RAISE(ABORT, 'undo down'); END");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cafe.call("transfer_session_payment", p.args()), "transfer_payment.source_close_failed_after_commit");
  auto const err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CRITICAL: "), std::string::npos) << err;
  EXPECT_EQ(p.transfer_orders("open"), 1);
  cafe.exec("DROP TRIGGER undo_down");
  cafe.exec("DROP TRIGGER stop_down");
  // Left for the operator: the transfer order is cancelled by hand before
  // the source's own stop.
  cafe.exec("UPDATE orders SET status = 'cancelled' WHERE note = 'session_payment_transfer:" + p.a + "'");
}
