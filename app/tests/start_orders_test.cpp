// Start orders of combined session starts on a real database file: the order,
// its lines and the journal row of the money write exist together or not at
// all; the booking writes the two ledger rows exactly once; a failed start is
// unwound from what it did; at start-up the start orders of earlier runs that
// were never booked are closed without a ledger row. Also the pricing and the
// admission rules of the products of a start.

#include <cmath>
#include <limits>

#include "harness.hpp"

#include "commands/sessions/session_support.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/session_road/combined_start.hpp"
#include "veradazud_server/models/session_road/start_order.hpp"
#include "veradazud_server/models/session_road/start_orders.hpp"

using namespace e2e;
namespace cmd = veradazud_server::models::session_road;
namespace app_cmd = VeradAzud::commands;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace pw = veradazud_db::transactions::pending_writes;

namespace {

// A harness with its own helpers for seeding products and reading results straight from the
// tables, so the checks do not go through the code under test.
struct Store {
  Harness h;
  // The tests count lines in the logs table, so the live log has to write to the database before
  // any start is made or unwound.
  Store() { veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store()); }

  // Category, unit and a VAT rate of 18 are fixed; the tests vary just price and stock. The id is
  // read on the connection that did the insert, because SQLite keeps the last row id per
  // connection.
  std::int64_t product(std::string const& name, std::int64_t price, double stock) {
    auto c = h.app->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, vat_rate) "
                        "VALUES (?1, 'Drinks', 'pcs', ?2, ?3, 18)",
                        name, stock, price));
    return c->last_insert_rowid();
  }
  // Returns -1 when the query fails or gives no value. A COUNT is never negative, so the
  // comparison in the test fails as well. A failed query is also reported here with its message.
  std::int64_t num(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  std::string txt(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->query_text(sql);
    return r && *r ? **r : std::string("<none>");
  }
  // Stock is read as a real number because quantities may be fractional. The expectation on step()
  // makes a missing product fail the test.
  double stock(std::int64_t id) {
    auto c = h.app->db->get_conn();
    auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->real(0);
  }
};

// Builds a priced order by hand, without the pricing function. The total is a separate argument,
// so a test can pass one that disagrees with price times quantity.
cmd::PricedStartOrder priced(std::int64_t product_id, std::int64_t price, double qty, std::int64_t total) {
  cmd::PricedStartOrder o;
  o.lines.push_back({"Cola", product_id, price, qty, 18.0, 0});
  o.total = total;
  return o;
}

// The base, gross and net amounts are equal, so the row carries no tax or discount to account for.
// Its station is the one the tests start on.
gen::Transaction session_row(std::int64_t amount) {
  gen::Transaction t;
  t.transaction_type = "sessions";
  t.mac = "02:aa:00:00:00:01";
  t.base_amount = amount;
  t.gross_amount = amount;
  t.net_amount = amount;
  t.payment_method = "cash";
  t.currency = "$";
  return t;
}

// Same row with another type. Booking takes the session part and the product part as separate
// ledger rows, and the type tells them apart in the checks.
gen::Transaction products_row(std::int64_t amount) {
  auto t = session_row(amount);
  t.transaction_type = "orders";
  return t;
}

}  // namespace

// The key joins its fields with bars, and the last one is empty here. The station is trimmed and
// put in lower case, while the session id "S" keeps its case, so two spellings of one station give
// the same key.
TEST(StartOrders, ScopeKeyOfACombinedStart) {
  auto row = session_row(500);
  EXPECT_EQ(cmd::combined_start_scope_key("S", " AA:BB:CC:DD:EE:FF ", 42, row),
            "pc_start_bundle|S|aa:bb:cc:dd:ee:ff|order=42|sessions|500|cash|");
  // The journal reads the order back from the key.
  EXPECT_EQ(pw::combined_start_order_id(cmd::combined_start_scope_key("S", "m", 7, row)), 7);
}

TEST(StartOrders, OrderLinesAndJournalRowAreWrittenTogetherOrNotAtAll) {
  Store s;
  auto const cola = s.product("Cola", 250, 10);
  std::string const mac = "02:aa:00:00:00:01";

  // The two amounts differ on purpose: 500 for the products and 600 for the session row. A check
  // that mixed them up would fail.
  auto made = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 2, 500),
                                      cmd::StartOrderJournalSpec{"sid-1", session_row(600), 2});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->write);
  EXPECT_EQ(s.txt("SELECT status FROM orders"), "open");
  EXPECT_EQ(s.num("SELECT total_amount FROM orders"), 500);
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM order_items WHERE qty = 2 AND line_total = 500"), 1);
  EXPECT_DOUBLE_EQ(s.stock(cola), 8.0);  // the line takes its stock at once
  // The amount in the key is the 600 of the session row, not the order total. The order id is part
  // of the key, which ties the journal row to this one order.
  EXPECT_EQ(s.txt("SELECT scope_key FROM pending_monetary_writes WHERE status = 'prepared'"),
            "pc_start_bundle|sid-1|" + mac + "|order=" + std::to_string(made->order_id) + "|sessions|600|cash|");
  // Dropping the unfinished handle discards the journal row.
  made->write.reset();
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // A total that differs from what the cashier saw leaves nothing behind.
  auto changed = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 2, 499),
                                         cmd::StartOrderJournalSpec{"sid-2", session_row(600), 2});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "orderTotalChanged:499:500");
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM order_items"), 1);
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // Still 8 and not 6: the stock taken for the refused order was given back, or never taken.
  EXPECT_DOUBLE_EQ(s.stock(cola), 8.0);

  // Without a journal spec: the order and its lines only.
  auto plain = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 1, 250), std::nullopt);
  ASSERT_TRUE(plain);
  // With no journal row there is no handle, so a caller has to test write before using it.
  EXPECT_FALSE(plain->write);
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

TEST(StartOrders, BookingWritesBothRowsExactlyOnce) {
  Store s;
  auto const cola = s.product("Cola", 250, 10);
  std::string const mac = "02:aa:00:00:00:01";
  auto made = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 2, 500),
                                      cmd::StartOrderJournalSpec{"sid-1", session_row(600), 2});
  ASSERT_TRUE(made);
  // The id is copied while the handle is still in place, because the handle is given up below and
  // the second call needs the same id.
  auto const id = made->write->write_id();

  // The 500 is the order total and matches the products row; the session row brings its own 600.
  auto first = cmd::book_combined_start(*s.h.app, made->order_id, 500, session_row(600), products_row(500), id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->already_booked);
  ASSERT_TRUE(first->row_ids);
  // A handle that is dropped discards its journal row. After a successful booking that duty has
  // ended, so the handle is consumed here.
  std::move(*made->write).defuse();

  // The same call again, as a retry would make it. It succeeds but returns no row ids, so a caller
  // that needs them has to keep those of the first call.
  auto second = cmd::book_combined_start(*s.h.app, made->order_id, 500, session_row(600), products_row(500), id);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->already_booked);
  EXPECT_FALSE(second->row_ids);

  EXPECT_EQ(s.num("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND gross_amount = 600"), 1);
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders' AND order_id = " +
                  std::to_string(made->order_id)),
            1);
  EXPECT_EQ(s.txt("SELECT status FROM orders"), "closed");
  // Booking also removed the journal row. The stock below stays at 8 because it was taken when the
  // order was made, not when it is booked.
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_DOUBLE_EQ(s.stock(cola), 8.0);
}

TEST(StartOrders, AFailedStartIsUnwoundFromWhatItDid) {
  Store s;
  auto const cola = s.product("Cola", 250, 10);
  std::string const mac = "02:aa:00:00:00:01";

  // The seat never opened and nothing was booked: the order is cancelled,
  // its stock back, its journal row gone, and the failure is the answer.
  {
    auto made = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 2, 500),
                                        cmd::StartOrderJournalSpec{"sid-1", session_row(600), 2});
    ASSERT_TRUE(made);
    // The progress record tells the unwind how far the start came. Here neither seat_opened nor
    // booked is set, so the whole start can be taken back.
    cmd::CombinedProgress p;
    p.mac = mac;
    p.order_id = made->order_id;
    // The handle moves into the progress record, so the unwind decides what becomes of the journal
    // row.
    p.write.emplace(std::move(*made->write));
    auto const failure = s.h.run(cmd::unwind_combined_start(s.h.app, p, "start_session_failed"));
    EXPECT_FALSE(failure.warning);
    EXPECT_EQ(failure.code, "start_session_failed");
    EXPECT_EQ(s.txt("SELECT status FROM orders WHERE id = " + std::to_string(made->order_id)), "cancelled");
    // The 2 units taken when the order was made are back, from 8 to 10.
    EXPECT_DOUBLE_EQ(s.stock(cola), 10.0);
    EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  }
  // The seat opened but the sale could not be booked: the money was taken,
  // so the journal row waits for the operator, the order is closed without
  // a ledger row, and the window gets a warning with the lines.
  {
    auto made = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 1, 250),
                                        cmd::StartOrderJournalSpec{"sid-2", session_row(600), 2});
    ASSERT_TRUE(made);
    // Taken before the handle moves into the progress record; the note and the log line are
    // checked against it below.
    auto const record = made->write->write_id();
    cmd::CombinedProgress p;
    p.mac = mac;
    p.order_id = made->order_id;
    // This flag is what sets this case apart from the one above: the customer has the seat, so
    // cancelling the order would no longer match what happened.
    p.seat_opened = true;
    p.write.emplace(std::move(*made->write));
    auto const failure = s.h.run(cmd::unwind_combined_start(s.h.app, p, "transaction_write_failed"));
    EXPECT_TRUE(failure.warning);
    EXPECT_TRUE(failure.seat_opened);
    // A failure marked as a warning becomes a normal answer with a booking_warning field, not an
    // error.
    auto const answer = app_cmd::failure_into_result(*s.h.app, p, failure);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["booking_warning"], "transaction_write_failed");
    EXPECT_EQ((*answer)["seat_opened"], true);
    EXPECT_EQ((*answer)["order_items"].size(), 1u);
    auto const oid = std::to_string(made->order_id);
    EXPECT_EQ(s.txt("SELECT status FROM orders WHERE id = " + oid), "closed");
    // The note names the journal record, so the closed order can be matched with the row that
    // still waits.
    EXPECT_EQ(s.txt("SELECT note FROM orders WHERE id = " + oid), "start_unbooked record=" + record);
    // No id is needed in this query, since the journal row of the first case is already gone.
    EXPECT_EQ(s.txt("SELECT status FROM pending_monetary_writes"), "indeterminate");
    EXPECT_EQ(s.num("SELECT COUNT(*) FROM transactions"), 0);
    // The message is compared word for word, so a change in its wording breaks this check. The
    // amount is the order total of 250, not the 600 of the session.
    EXPECT_EQ(s.num("SELECT COUNT(*) FROM logs WHERE action = 'startOrderUnbooked' AND message = "
                    "'start_order_unbooked order_id=" + oid + " amount_minor=250 ref=" + record +
                    " still_open=false'"),
              1);
  }
}

TEST(StartOrders, AtStartUpOnlyUnbookedStartOrdersOfEarlierRunsAreRetired) {
  Store s;
  auto const cola = s.product("Cola", 250, 10);
  // Held in an optional so that the connection can be given back before the code under test runs.
  // The reference and the lambdas below use it and must not be called after the reset.
  auto conn = std::make_optional(s.h.app->db->get_conn());
  auto& c = *conn;
  // Writes the rows directly, so an order can be put in any state. The id is read before the line
  // is inserted, because that insert replaces the last row id.
  auto order = [&](char const* status, char const* mac) {
    EXPECT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, ?2, 250)", mac, status));
    auto const id = c->last_insert_rowid();
    EXPECT_TRUE(c->exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, line_total) "
                        "VALUES (?1, ?2, 'Cola', 250, 1, 250)",
                        id, cola));
    return id;
  };
  // Sets boot id and creation time by hand, so a row can pose as left by an earlier run. The
  // transaction is an empty object: what gets retired below does not depend on its contents.
  auto journal = [&](std::string const& id, std::string const& key, std::string const& boot, int created_at) {
    EXPECT_TRUE(c->exec("INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, "
                        "boot_id, created_at) VALUES (?1, ?2, '{}', 2, ?3, ?4)",
                        id, key, boot, created_at));
  };
  // Written out by hand in the form that combined_start_scope_key produces, apart from the fixed
  // station and amount.
  auto key = [](std::int64_t order_id) {
    return "pc_start_bundle|s|02:aa:00:00:00:01|order=" + std::to_string(order_id) + "|sessions|600|cash|";
  };
  auto const open_a = order("open", "02:aa:00:00:00:01");
  auto const open_b = order("open", "02:aa:00:00:00:02");
  auto const booked = order("open", "02:aa:00:00:00:03");
  // The status of this order stays "open", so its ledger row is the one sign that it was booked.
  EXPECT_TRUE(c->exec("INSERT INTO transactions (transaction_type, order_id, base_amount, vat_amount, gross_amount, "
                      "net_amount, payment_method, currency) VALUES ('orders', ?1, 250, 0, 250, 250, 'cash', '$')",
                      booked));
  auto const closed = order("closed", "02:aa:00:00:00:04");
  auto const mine = order("open", "02:aa:00:00:00:05");
  struct Row {
    std::string id;
    std::string key;
    std::string boot;
    int created_at;
  };
  // The row of open_b goes in first but has the later time, so insertion order would give the
  // wrong sequence. The rows with order zero, with no order and with another prefix name no order
  // that could be retired.
  std::vector<Row> const rows{
      {"r-b", key(open_b), "old-boot", 20},  // retired second (journal order)
      {"r-a", key(open_a), "old-boot", 10},  // retired first
      {"r-booked", key(booked), "old-boot", 30},
      {"r-closed", key(closed), "old-boot", 40},
      {"r-order0", "pc_start_bundle|s|m|order=0|sessions|600|cash|", "old-boot", 50},
      {"r-noorder", "pc_start_bundle|s|m|sessions|600|cash|", "old-boot", 60},
      {"r-plain", "pc_start|02:aa:00:00:00:01|m|sessions|600|cash|", "old-boot", 70},
      {"r-mine", key(mine), pw::process_boot_id(), 80},  // this run's own start
  };
  for (auto const& r : rows) journal(r.id, r.key, r.boot, r.created_at);
  // Gives the connection back before the retirement takes one from the same database object.
  conn.reset();

  auto const entries = cmd::retire_unbooked_start_orders_at_boot(*s.h.app->db);
  ASSERT_EQ(entries.size(), 2u);
  // The amount comes from the order, 250, and the reference is the id of the journal row.
  EXPECT_EQ(entries[0].message.value_or(""), "start_order_unbooked order_id=" + std::to_string(open_a) +
                                    " amount_minor=250 ref=r-a still_open=false");
  EXPECT_EQ(entries[1].message.value_or(""), "start_order_unbooked order_id=" + std::to_string(open_b) +
                                    " amount_minor=250 ref=r-b still_open=false");
  EXPECT_EQ(entries[0].pc.value_or(""), "02:aa:00:00:00:01");
  auto status = [&](std::int64_t id) { return s.txt("SELECT status FROM orders WHERE id = " + std::to_string(id)); };
  EXPECT_EQ(status(open_a), "closed");
  EXPECT_EQ(s.txt("SELECT note FROM orders WHERE id = " + std::to_string(open_a)), "start_unbooked record=r-a");
  EXPECT_EQ(status(open_b), "closed");
  // Left exactly as it was, even though it is still open: an order with a ledger row is not closed
  // here.
  EXPECT_EQ(status(booked), "open");
  EXPECT_EQ(status(closed), "closed");
  // Its journal row carries the boot id of this process, so the start may still be under way.
  EXPECT_EQ(status(mine), "open");
  // The journal rows are left to the recovery that runs next.
  EXPECT_EQ(s.num("SELECT COUNT(*) FROM pending_monetary_writes"), static_cast<std::int64_t>(rows.size()));
}

TEST(StartOrderRules, AdmissionShapeAndPricing) {
  std::vector<cs::StartOrderLine> const one{{1, 1.5}};
  // Of the combinations tried, this is the one that is allowed. Clearing the last flag gives
  // "paymentRequired"; setting either of the other flags or paying afterwards gives
  // "startOrderNotAllowed".
  EXPECT_TRUE(cmd::ensure_start_order_allowed(false, cs::PaymentType::PrePaid, false, true));
  EXPECT_EQ(cmd::ensure_start_order_allowed(false, cs::PaymentType::PrePaid, false, false).error(), "paymentRequired");
  EXPECT_EQ(cmd::ensure_start_order_allowed(false, cs::PaymentType::PrePaid, true, true).error(),
            "startOrderNotAllowed");
  EXPECT_EQ(cmd::ensure_start_order_allowed(true, cs::PaymentType::PrePaid, false, true).error(),
            "startOrderNotAllowed");
  EXPECT_EQ(cmd::ensure_start_order_allowed(false, cs::PaymentType::PostPaid, false, true).error(),
            "startOrderNotAllowed");

  // The price of 333 leaves fractions to round at small quantities. The second product costs
  // exactly the largest total that is accepted, so one more unit goes over it.
  cmd::SellableProducts const products{{1, {"Cola", 333, 18}}, {2, {"Big", 10'000'000'000, 0}}};
  // The field expected is the total the cashier saw, and may be missing; total is what the pricing
  // has to return and is compared just when error is empty.
  struct Case {
    char const* name;
    std::vector<cs::StartOrderLine> lines;
    std::optional<std::int64_t> expected;
    std::string error;  // empty: priced
    std::int64_t total = 0;
  };
  double const inf = std::numeric_limits<double>::infinity();
  // Worked totals: 1.5 x 333 = 499.5 rounds to 500; 0.01 x 333 = 3.33 rounds to 3. The 101 lines
  // come with their true total, 101 x 333 = 33633, so the line count alone causes the error. The
  // unknown product comes with an expected total of 1, which shows that products are checked
  // before totals are compared.
  std::vector<Case> const cases{
      {"half units", one, 500, "", 500},
      {"tiny quantity counts as 0.01", {{1, 0.001}}, 3, "", 3},
      {"no lines", {}, 0, "startOrderEmpty"},
      {"101 lines", std::vector<cs::StartOrderLine>(101, {1, 1}), 33633, "startOrderTooManyLines"},
      {"100 lines", std::vector<cs::StartOrderLine>(100, {1, 1}), 33300, "", 33300},
      {"zero quantity", {{1, 0}}, 0, "startOrderInvalidQuantity"},
      {"infinite quantity", {{1, inf}}, 0, "startOrderInvalidQuantity"},
      {"not a number", {{1, std::nan("")}}, 0, "startOrderInvalidQuantity"},
      {"unknown product before the total", {{9, 1}}, 1, "startOrderProductUnavailable"},
      {"exactly the maximum", {{2, 1}}, 10'000'000'000, "", 10'000'000'000},
      {"one unit over the maximum", {{2, 1}, {1, 0.01}}, 0, "invalidAmount"},
      {"no expected total", one, std::nullopt, "startOrderExpectedTotalRequired"},
      {"the cashier saw another total", one, 400, "orderTotalChanged:400:500"},
  };
  for (auto const& c : cases) {
    auto r = cmd::price_start_order(c.lines, products, c.expected);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->total, c.total) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  // A quantity of 12000 is cut to 9999 without an error. The expected total has to be that of the
  // cut quantity, 9999 x 333 = 3329667, or the totals would not match.
  auto clamped = cmd::price_start_order({{1, 12000}}, products, 3'329'667);
  ASSERT_TRUE(clamped) << clamped.error();
  EXPECT_EQ(clamped->lines[0].qty, 9999.0);

  // One combined start per station, whatever the spelling of its key.
  {
    // The guard has to stay in a variable: it holds the station until it is destroyed. The second
    // attempt, with blanks and capitals, meets the same station and is refused.
    auto held = cmd::CombinedStartGuard::acquire("02:aa:00:00:00:01");
    ASSERT_TRUE(held);
    EXPECT_FALSE(cmd::CombinedStartGuard::acquire("  02:AA:00:00:00:01 "));
  }
  // The first guard ended with the block above, so the station is free again.
  EXPECT_TRUE(cmd::CombinedStartGuard::acquire("  02:AA:00:00:00:01 "));
}

// The start was booked before the seat failed, so the ledger rows exist. Whether they can be
// voided depends on two things: that the card payment was reversed, and that the row ids are
// known.
TEST(StartOrders, ABookedCardStartWhoseSeatFailedIsWrittenOffOrReported) {
  // The code is what the caller passes in and failure is what it has to get back; they differ when
  // voiding was due but could not be done.
  struct Case {
    char const* name;
    std::string code;
    bool ids_known;
    std::string failure;
    bool warning;
    char const* order_status;
    std::int64_t live_rows;  // "startVoidFailed" lines
  };
  // Reversed with known rows: the sale is voided and the order cancelled. Not reversed: the
  // payment stands, so the rows stay and the order is closed with a warning. Reversed with unknown
  // rows: there is nothing to void by, so the order is closed and a log line asks for attention.
  std::vector<Case> const cases{
      {"reversed, rows known", "odealPostSettlementCommitFailedReversed", true,
       "odealPostSettlementCommitFailedReversed", false, "cancelled", 0},
      {"not reversed", "odealReverseFailed", true, "odealReverseFailed", true, "closed", 0},
      {"reversed, rows unknown", "odealPostSettlementCommitFailedReversed", false, "startVoidFailed", true, "closed",
       1},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // A new store for each case, because the queries below name no order id and count rows over
    // whole tables.
    Store s;
    auto const cola = s.product("Cola", 250, 10);
    std::string const mac = "02:aa:00:00:00:01";
    auto made = cmd::create_start_order(*s.h.app, mac, std::nullopt, priced(cola, 250, 2, 500),
                                        cmd::StartOrderJournalSpec{"sid", session_row(600), 2});
    ASSERT_TRUE(made);
    auto booked = cmd::book_combined_start(*s.h.app, made->order_id, 500, session_row(600), products_row(500),
                                           made->write->write_id());
    ASSERT_TRUE(booked && booked->row_ids);
    // Booking has finished with the journal row, so the handle is consumed and the progress record
    // below is left without one.
    std::move(*made->write).defuse();
    cmd::CombinedProgress p;
    p.mac = mac;
    p.order_id = made->order_id;
    p.booked = true;
    // Left empty in the third case to pose as a start whose row ids were lost, although the rows
    // are in the ledger.
    if (k.ids_known) p.booked_row_ids = booked->row_ids;

    auto const failure = s.h.run(cmd::settle_booked_card_start(s.h.app, p, k.code));
    EXPECT_EQ(failure.code, k.failure);
    EXPECT_EQ(failure.warning, k.warning);
    EXPECT_FALSE(failure.seat_opened);
    EXPECT_EQ(s.txt("SELECT status FROM orders"), k.order_status);
    // Derived from the expected status, so the row count and the stock below follow the same case.
    bool const voided = std::string(k.order_status) == "cancelled";
    // Voided rows are kept and marked, not removed: the session row and the products row make the
    // 2.
    EXPECT_EQ(s.num("SELECT COUNT(*) FROM transactions WHERE deleted = 1 AND settlement_state = 'failed' AND "
                    "settlement_error = 'startSeatFailed'"),
              voided ? 2 : 0);
    // Voiding returns the 2 units, from 8 to 10; in the other cases the products stay sold.
    EXPECT_DOUBLE_EQ(s.stock(cola), voided ? 10.0 : 8.0);
    // Both ledger ids read "unknown" because the progress record had none. The first two cases
    // have to leave no such line.
    EXPECT_EQ(s.num("SELECT COUNT(*) FROM logs WHERE action = 'startVoidFailed' AND message = "
                    "'start_void_failed order_id=" + std::to_string(made->order_id) +
                    " session_ledger_id=unknown orders_ledger_id=unknown'"),
              k.live_rows);
  }
}
