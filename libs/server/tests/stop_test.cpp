#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "station_scenario.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/json_codec.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
namespace q = veradazud_db::session_pricing::queries;
using namespace vz_pricing_test;
using P = sp::PaymentType;

namespace {

class Stop : public PricingTest {};

void start_settlement(veradazud_db::Connection& db, std::int64_t charged, std::optional<std::string> note = {}) {
  q::PricingSettlementInput start;
  start.session_id = "s1";
  start.payment_type = "PrePaid";
  start.settlement_stage = "start";
  start.computed_amount = charged;
  start.charged_amount = charged;
  start.currency = "$";
  start.override_note = std::move(note);
  ASSERT_TRUE(q::upsert_settlement(db, start));
}

void partial_payment(veradazud_db::Connection& db, std::int64_t amount, char const* method = "cash") {
  auto const a = std::to_string(amount);
  must(db, "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, currency, "
           "payment_method, note) VALUES ('sessions', " + a + ", 0, " + a + ", " + a + ", '$', '" + method +
           "', 'partial_payment:s1')");
}

void runtime_override(veradazud_db::Connection& db, std::string const& mac, std::string const& sid,
                      std::int64_t amount, std::optional<std::string> note = {}) {
  q::RuntimeSessionSnapshot rt;
  rt.mac_address = mac;
  rt.session_id = sid;
  rt.status = "Online";
  rt.session_info_json = "{}";
  rt.charged_amount_override = amount;
  rt.charged_override_note = std::move(note);
  ASSERT_TRUE(q::upsert_runtime_session(db, rt));
}

}  // namespace

// The charge rules with computed total C, lock A, payments X, request override V and runtime override W.
TEST_F(Stop, ChargeRules) {
  struct Case {
    char const* what;
    sp::StopChargeInputs in;
    sp::StopCharge expected;
    std::int64_t uncollected;
  };
  Case const cases[] = {
      {"prepaid: the lock, not overridden", {P::PrePaid, 4200, true, 5000}, {5000, false, 5000}, 0},
      {"prepaid: no lock, no override: C", {P::PrePaid, 4200}, {4200, false, std::nullopt}, 0},
      {"prepaid: lock and runtime override 3,000: the lock, overridden",
       {P::PrePaid, 4200, true, 5000, 0, false, 0, true, 3000}, {5000, true, 5000}, 0},
      {"prepaid: runtime override without lock", {P::PrePaid, 4200, false, 0, 0, false, 0, true, 3000},
       {3000, true, 3000}, 0},
      {"prepaid: the request override wins", {P::PrePaid, 4200, true, 5000, 0, true, 100, true, 3000},
       {100, true, 100}, 0},
      {"post-paid: 3,000 less 1,000 paid", {P::PostPaid, 3000, false, 0, 1000}, {2000, false, std::nullopt}, 0},
      {"post-paid: paid above the bill", {P::PostPaid, 3000, false, 0, 3500}, {0, false, std::nullopt}, 0},
      {"post-paid: 3,000 less a lock of 500 less 1,000 paid", {P::PostPaid, 3000, true, 500, 1000},
       {1500, false, std::nullopt}, 0},
      // due 2,000, the cashier takes 1,500: 500 left uncollected
      {"post-paid: request override below the due", {P::PostPaid, 2000, false, 0, 0, true, 1500},
       {1500, true, 1500}, 500},
      {"post-paid: a runtime override does not stand beside a positive lock",
       {P::PostPaid, 3000, true, 500, 0, false, 0, true, 100}, {2500, false, 100}, 0},
      {"post-paid: runtime override without lock", {P::PostPaid, 3000, false, 0, 0, false, 0, true, 100},
       {100, true, 100}, 0},
      // due is the runtime override 2,400 (no lock), the request takes 1,000: 1,400 uncollected
      {"post-paid: request under a runtime override", {P::PostPaid, 3000, false, 0, 0, true, 1000, true, 2400},
       {1000, true, 1000}, 1400},
      // the override is the total: 300 paid on account count toward 900
      {"post-paid: request override after payments", {P::PostPaid, 1000, false, 0, 300, true, 900},
       {600, true, 900}, 100},
      {"post-paid: request override below the payments", {P::PostPaid, 1000, false, 0, 300, true, 200},
       {0, true, 200}, 800},
      {"post-paid: runtime override after payments", {P::PostPaid, 3000, false, 0, 40, false, 0, true, 100},
       {60, true, 100}, 0},
      {"member: runtime override 0", {P::Member, 900, false, 0, 0, false, 0, true, 0}, {0, true, 0}, 0},
      {"member: C", {P::Member, 900}, {900, false, std::nullopt}, 0},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::resolve_stop_charge(c.in), c.expected) << c.what;
    EXPECT_EQ(sp::stop_uncollected(c.in), c.uncollected) << c.what;
  }
}

// Stops settled from the database: 1,200 an hour.
TEST_F(Stop, SettledStops) {
  struct Case {
    char const* what;
    P type;
    std::int64_t minutes;           // one closed segment of this length before the stop
    std::optional<std::int64_t> locked;
    std::int64_t partial;
    std::int64_t fee, rounding;
    std::int64_t charged, computed, partial_paid, overpaid;
  };
  Case const cases[] = {
      // 210 min x 20 = 4,200 computed; the prepaid lock of 5,000 is charged
      {"prepaid with a start settlement", P::PrePaid, 210, 5000, 0, 0, 0, 5000, 4200, 0, 0},
      {"prepaid without start settlement", P::PrePaid, 210, std::nullopt, 0, 0, 0, 4200, 4200, 0, 0},
      // 150 min = 3,000, 1,000 paid during the session
      {"post-paid with partial payments", P::PostPaid, 150, std::nullopt, 1000, 0, 0, 2000, 3000, 1000, 0},
      {"post-paid paid above the bill", P::PostPaid, 150, std::nullopt, 3500, 0, 0, 0, 3000, 3000, 500},
      // 20 min = 400 is below the start-up fee 500: the fee is the charge
      {"start-up fee above the time", P::PostPaid, 20, std::nullopt, 0, 500, 0, 500, 500, 0, 0},
      // 30 min = 600 is above the fee 500
      {"start-up fee below the time", P::PostPaid, 30, std::nullopt, 0, 500, 0, 600, 600, 0, 0},
      // 31 min = 620 rounded up to the step of 100
      {"rounding step 100", P::PostPaid, 31, std::nullopt, 0, 0, 100, 700, 700, 0, 0},
      {"rounding step 100 on a multiple", P::PostPaid, 30, std::nullopt, 0, 0, 100, 600, 600, 0, 0},
      // an empty session costs the start-up fee
      {"no segments", P::PostPaid, 0, std::nullopt, 0, 250, 0, 250, 250, 0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = schema_db();
    StationSim station(*db, c.type);
    station.settings.pricing.startup_fee = c.fee;
    station.settings.pricing.rounding = c.rounding;
    if (c.minutes) {
      ASSERT_TRUE(q::insert_closed_segment(*db, "s1", station.snap.mac_address, at(0, 10),
                                           at(0, 10) + c.minutes * MINUTE, "base", 1.0, 1200, c.minutes * 20,
                                           "session_start"));
    }
    if (c.locked) start_settlement(*db, *c.locked);
    if (c.partial) partial_payment(*db, c.partial);
    auto const out = station.settle(at(0, 15));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->charged_amount, c.charged);
    EXPECT_EQ(out->computed_amount, c.computed);
    EXPECT_EQ(out->partial_paid_minor, c.partial_paid);
    EXPECT_EQ(out->overpaid_minor, c.overpaid);
    EXPECT_EQ(out->settlement.settlement_stage, "stop");
    EXPECT_EQ(out->settlement.charged_amount, c.charged);
    EXPECT_EQ(out->settlement.payment_type, sp::payment_type_name(c.type));
    EXPECT_FALSE(out->segment_close);
  }
}

TEST_F(Stop, APrepaidSessionStopsAtWhatWasBought) {
  auto db = schema_db();
  StationSim station(*db, P::PrePaid, at(0, 10));
  station.snap.session_info->total_seconds = 3600;
  station.reprice(at(0, 10), sp::ClientStatus::Online, sp::PricingSyncReason::SessionStart);
  // Stopped after 5,000 s: the open segment ends at the cap and 3,600 s are charged.
  auto const out = station.settle(at(0, 10) + 5000);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->segment_close);
  EXPECT_EQ(out->segment_close->segment_end, at(0, 11));
  EXPECT_EQ(out->segment_close->calculated_amount, 1200);
  EXPECT_EQ(out->segment_close->boundary_reason, "session_stop");
  EXPECT_EQ(out->computed_amount, 1200);
  EXPECT_EQ(out->settlement.computed_timeline_snapshot,
            R"([{"slot_id":"base","segment_start":)" + std::to_string(at(0, 10)) + R"(,"segment_end":)" +
                std::to_string(at(0, 11)) + R"(,"multiplier":1.0,"base_price_snapshot":1200,"calculated_amount":1200}])");

  // A session started by amount is not rounded again.
  station.settings.pricing.rounding = 1000;
  EXPECT_EQ(station.settle(at(0, 10) + 5000)->computed_amount, 2000);
  start_settlement(*db, 1234, "amount_based_start");
  EXPECT_EQ(station.settle(at(0, 10) + 5000)->computed_amount, 1200);
}

TEST_F(Stop, OverridesAndNotes) {
  auto db = schema_db();
  StationSim station(*db, P::Member);
  ASSERT_TRUE(q::insert_closed_segment(*db, "s1", station.snap.mac_address, at(0, 10), at(0, 11), "base", 1.0, 1200,
                                       1200, "x"));
  // A runtime override of 0 for the same session: charged 0, overridden.
  runtime_override(*db, station.snap.mac_address, "s1", 0, "staff");
  auto out = station.settle(at(0, 12));
  EXPECT_EQ(out->charged_amount, 0);
  EXPECT_TRUE(out->overridden);
  EXPECT_EQ(out->settlement.charged_override_amount, 0);
  EXPECT_EQ(out->settlement.override_note, "staff");
  // A runtime row of another session is ignored.
  runtime_override(*db, station.snap.mac_address, "s2", 0, "staff");
  out = station.settle(at(0, 12));
  EXPECT_EQ(out->charged_amount, 1200);
  EXPECT_FALSE(out->overridden);
  EXPECT_FALSE(out->settlement.charged_override_amount);
  // A session id with white space around it on the row still counts.
  runtime_override(*db, station.snap.mac_address, " s1 ", 300);
  EXPECT_EQ(station.settle(at(0, 12))->charged_amount, 300);

  // The request's override counts only with the flag and at 0 or more; its note goes with it.
  sp::StopRequest req;
  req.charge_override = 100;
  req.override_note = "regular";
  EXPECT_EQ(station.settle(at(0, 12), req)->charged_amount, 300);
  req.use_request_override = true;
  out = station.settle(at(0, 12), req);
  EXPECT_EQ(out->charged_amount, 100);
  EXPECT_EQ(out->settlement.override_note, "regular");
  req.charge_override = -1;
  out = station.settle(at(0, 12), req);
  EXPECT_EQ(out->charged_amount, 300);
  EXPECT_EQ(out->settlement.override_note, "regular");  // no runtime note: the request's
}

// Payment-method discounts at a post-paid stop of 2,000 (100 min).
TEST_F(Stop, MethodDiscountAtStop) {
  struct Case {
    char const* what;
    std::optional<std::string> method;
    bool apply;
    std::optional<std::int64_t> override_bps;
    std::optional<std::int64_t> charge_override;
    sp::MethodDiscount expected;
    std::int64_t commission_fee;
  };
  Case const cases[] = {
      // 2,000 x 500 / 10,000 = 100 off; the commission 250 bps is taken on 1,900: 47
      {"configured 5% on card", "card", true, std::nullopt, std::nullopt, {500, 100, 1900}, 47},
      {"not requested", "card", false, std::nullopt, std::nullopt, {0, 0, 2000}, 50},
      {"request rate 10%", "card", true, 1000, std::nullopt, {1000, 200, 1800}, 45},
      {"an internal method never", "member_wallet", true, 1000, std::nullopt, {0, 0, 2000}, 0},
      {"an overridden charge gets none", "card", true, std::nullopt, 1500, {0, 0, 1500}, 37},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = schema_db();
    StationSim station(*db, P::PostPaid);
    st::PaymentMethod card;
    card.id = "card";
    card.discount_bps = 500;
    card.commission_bps = 250;
    station.settings.payment_methods.methods = {card};
    ASSERT_TRUE(q::insert_closed_segment(*db, "s1", station.snap.mac_address, at(0, 10), at(0, 10) + 100 * MINUTE,
                                         "base", 1.0, 1200, 2000, "x"));
    sp::StopRequest req;
    req.use_request_override = true;
    req.payment_method = c.method;
    req.method_discount = {c.apply, c.override_bps};
    req.charge_override = c.charge_override;
    auto const out = station.settle(at(0, 12), req);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->method_discount, c.expected);
    EXPECT_EQ(out->charged_amount, c.expected.net);
    EXPECT_EQ(out->commission_fee, c.commission_fee);
    EXPECT_EQ(out->settlement.commission_fee, c.commission_fee);
    EXPECT_EQ(out->method_discount_applies, !c.charge_override);
  }
}

TEST_F(Stop, Errors) {
  auto db = schema_db();
  StationSim station(*db);
  station.snap.session_info->session_id.reset();
  EXPECT_EQ(station.settle(at(0, 12)).error(), "sessionIdMissing");
  station.snap.session_info.reset();
  EXPECT_EQ(station.settle(at(0, 12)).error(), "sessionMissing");
  StationSim broken(*db);
  must(*db, "DROP TABLE session_pricing_segments");
  EXPECT_NE(broken.settle(at(0, 12)).error().find("session_pricing_segments"), std::string::npos);
}

// However often a stop is retried, the session is charged once: the retried
// settlement gives the same figures, and a commit after the first finds the
// segment already closed and writes nothing.
TEST_F(Stop, ChargedExactlyOnceHoweverOftenTheStopIsRetried) {
  auto db = schema_db();
  StationSim station(*db, P::PostPaid, at(0, 17, 30));
  station.reprice(at(0, 17, 30), sp::ClientStatus::Online, sp::PricingSyncReason::SessionStart);
  station.reprice(at(0, 18), sp::ClientStatus::Online, sp::PricingSyncReason::Tick);
  auto const first = station.settle(at(0, 18, 30));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->charged_amount, 1500);  // 600 base + 900 orange
  auto const before_commit = station.settle(at(0, 18, 30));
  ASSERT_TRUE(before_commit);
  EXPECT_EQ(before_commit->settlement, first->settlement);  // same moment, same result
  ASSERT_TRUE(commit_stop(*db, *first));

  for (std::int64_t later : {at(0, 18, 30), at(0, 18, 31), at(0, 19, 30)}) {
    auto const retry = station.settle(later);
    ASSERT_TRUE(retry);
    // Nothing is open any more: the retry prices the closed segments, whatever the clock says.
    EXPECT_EQ(retry->computed_amount, 1500);
    EXPECT_FALSE(retry->segment_close);
    // A retry holding the first run's close finds the segment closed: the commit fails and rolls back.
    auto const again = commit_stop(*db, *first);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "pricing_segment_close_failed");
  }
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = 's1' "
                        "AND settlement_stage = 'stop'"),
            1);
  EXPECT_EQ(int_of(*db, "SELECT charged_amount FROM session_pricing_settlements WHERE settlement_stage = 'stop'"),
            1500);
  EXPECT_EQ(int_of(*db, "SELECT segment_end FROM session_pricing_segments WHERE pricing_slot_id = 'orange'"),
            at(0, 18, 30));
}

TEST_F(Stop, ConcurrentStopsOfOneStationChargeOnce) {
  auto const path = std::filesystem::temp_directory_path() / ("vzstop-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  {
    auto seed = schema_db();
    auto target = veradazud_db::Connection::open(path.string());
    ASSERT_TRUE(target);
    sqlite3_backup* b = sqlite3_backup_init((*target)->raw(), "main", seed->raw(), "main");
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
  }
  auto handle = veradazud_db::DbConn::open(path.string());
  ASSERT_TRUE(handle) << handle.error();
  {
    auto guard = (*handle)->get_conn();
    StationSim station(*guard, P::PostPaid, at(0, 10));
    station.reprice(at(0, 10), sp::ClientStatus::Online, sp::PricingSyncReason::SessionStart);
  }
  struct Attempt {
    bool closing = false;  // carried the close of the open segment
    bool committed = false;
    std::string error;
    std::int64_t charged = 0;
  };
  std::vector<Attempt> attempts(6);
  std::vector<std::thread> stops;
  for (int i = 0; i < 6; ++i) {
    stops.emplace_back([&, i] {
      // Each stop prices from its own snapshot at its own moment, then commits under the connection lock.
      std::optional<sp::SessionStopOutcome> outcome;
      {
        auto guard = (*handle)->get_conn();
        StationSim station(*guard, P::PostPaid, at(0, 10));
        auto r = station.settle(at(0, 11) + i);
        if (r) outcome = *r;
      }
      ASSERT_TRUE(outcome);
      auto& a = attempts[i];
      a.closing = outcome->segment_close.has_value();
      a.charged = outcome->charged_amount;
      auto guard = (*handle)->get_conn();
      auto const r = commit_stop(*guard, *outcome);
      a.committed = static_cast<bool>(r);
      if (!r) a.error = r.error();
    });
  }
  for (auto& t : stops) t.join();
  {
    auto guard = (*handle)->get_conn();
    auto const stop_rows =
        int_of(*guard, "SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage = 'stop'");
    auto const charged = int_of(*guard, "SELECT charged_amount FROM session_pricing_settlements WHERE settlement_stage = 'stop'");
    EXPECT_EQ(stop_rows, 1);
    EXPECT_EQ(int_of(*guard, "SELECT COUNT(*) FROM session_pricing_segments WHERE segment_end IS NULL"), 0);
    int closing_commits = 0;
    for (auto const& a : attempts) {
      if (a.committed && a.closing) ++closing_commits;
      // A stop priced after the first commit sees only closed segments and writes the same charge again.
      if (a.committed && !a.closing) {
        EXPECT_EQ(a.charged, charged);
      }
      // A stop priced before it carries a close that finds nothing: refused, nothing written.
      if (!a.committed) {
        EXPECT_TRUE(a.closing);
        EXPECT_EQ(a.error, "pricing_segment_close_failed");
      }
    }
    EXPECT_EQ(closing_commits, 1);
    // 60 min at 1,200 plus the seconds up to the first commit's moment (at most 5 s: 2 units).
    EXPECT_GE(charged, 1200);
    EXPECT_LE(charged, 1202);
  }
  handle->reset();
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}

TEST_F(Stop, OverpayRows) {
  auto s = cafe();
  st::PaymentMethod card;
  card.id = "card";
  card.commission_bps = 100;
  s.payment_methods.methods = {card};
  std::vector<sp::PaymentSlice> const slices{{"card", 200}, {"cash", 500}};

  // Overpay 800 of 2,000 paid: 300 pays the orders (200 back from card, 100 from cash), 400 refunded.
  sp::OverpayRequest req{300, 400, sp::OverpayResolution::Refund};
  auto r = sp::overpay_close_rows(s, "sessions", "aa", "cash", "cashier-1", 800, req, slices);
  EXPECT_EQ(r.to_orders, 300);
  EXPECT_EQ(r.surplus, 400);
  ASSERT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(r.rows[0].payment_method, "card");
  EXPECT_EQ(r.rows[0].gross_amount, 200);
  EXPECT_EQ(r.rows[0].note, "overpay_orders");
  EXPECT_TRUE(r.rows[0].is_refund);
  EXPECT_EQ(r.rows[0].commission_fee, 2);  // 100 bps of 200
  EXPECT_EQ(r.rows[1].payment_method, "cash");
  EXPECT_EQ(r.rows[1].gross_amount, 100);
  EXPECT_EQ(r.rows[2].note, "overpay_refund");
  EXPECT_EQ(r.rows[2].gross_amount, 400);
  EXPECT_EQ(r.rows[3].transaction_type, "orders");
  EXPECT_FALSE(r.rows[3].is_refund);
  EXPECT_EQ(r.rows[4].gross_amount, 100);

  // Tip without a surplus amount: one "overpay_tip" row of all 800, refund flag set.
  r = sp::overpay_close_rows(s, "sessions", "aa", "cash", std::nullopt, 800, {{}, {}, sp::OverpayResolution::Tip},
                             {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].note, "overpay_tip");
  EXPECT_EQ(r.rows[0].gross_amount, 800);
  EXPECT_TRUE(r.rows[0].is_refund);

  // No resolution and nothing for the orders: no rows.
  r = sp::overpay_close_rows(s, "sessions", "aa", "cash", std::nullopt, 800, {}, slices);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.surplus, 800);
  // The surplus asked for is held within the overpay less the orders part.
  r = sp::overpay_close_rows(s, "sessions", "aa", "cash", std::nullopt, 800,
                             {100, 9999, sp::OverpayResolution::Refund}, {});
  EXPECT_EQ(r.surplus, 700);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].payment_method, "cash");  // no slices: the stop's method

  // 900 paid on a bill of 2: asked 300 for orders and 700 back, no more than
  // the 898 overpaid goes back in all, so the bill's 2 stay booked.
  auto money_back = [](sp::OverpayCloseResult const& out) {
    std::int64_t back = 0;
    for (auto const& row : out.rows)
      if (row.is_refund) back += row.gross_amount;
    return back;
  };
  r = sp::overpay_close_rows(s, "sessions", "aa", "cash", std::nullopt, 898, {300, 700, sp::OverpayResolution::Refund},
                             {});
  EXPECT_EQ(r.to_orders, 300);
  EXPECT_EQ(r.surplus, 598);
  EXPECT_EQ(money_back(r), 898);
  r = sp::overpay_close_rows(s, "sessions", "aa", "cash", std::nullopt, 898, {0, 700, sp::OverpayResolution::Refund},
                             {});
  EXPECT_EQ(r.surplus, 700);
  EXPECT_EQ(money_back(r), 700);

  // The resolution reads "refund" and "tip", the one-key object form, and null as none.
  namespace jc = veradazud_types::json_codec;
  std::optional<sp::OverpayResolution> res;
  ASSERT_TRUE(jc::decode(jc::Json::parse(R"("tip")"), res));
  EXPECT_EQ(res, sp::OverpayResolution::Tip);
  ASSERT_TRUE(jc::decode(jc::Json::parse(R"({"refund":null})"), res));
  EXPECT_EQ(res, sp::OverpayResolution::Refund);
  ASSERT_TRUE(jc::decode(jc::Json::parse("null"), res));
  EXPECT_FALSE(res);
  EXPECT_FALSE(jc::decode(jc::Json::parse(R"("keep")"), res));
}
