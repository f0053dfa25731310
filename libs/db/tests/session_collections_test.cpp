// The collections of a PC session and their reversal; refund rows kept from
// refunding a sale beyond its gross.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_db/transactions/session_collections.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
namespace sr = veradazud_db::transactions::sale_refund;

// Parts of the SQL and the notes below spell out rt-1 themselves, so a change to SID has to be
// made there too.
constexpr char MAC[] = "AA:BB:CC:00:00:20";
constexpr char SID[] = "rt-1";

// Throws when the insert fails, so a test stops at once instead of going on with a meaningless id.
// The ASSERT macros cannot do this here because they need a function that returns void.
std::int64_t book(Connection& c, Transaction row, std::int64_t at) {
  auto id = tq::insert_transaction_row_at(c, row, std::nullopt, at);
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

// Sets the seat but no session id, so a row made here can be tied to a session only by its note or
// by seat and time.
Transaction seat_row(std::string type, std::int64_t amount, std::optional<std::string> note,
                     std::string method = "cash") {
  auto t = ledger_row(std::move(type), amount, std::move(method));
  t.mac = MAC;
  t.note = std::move(note);
  return t;
}

// Transaction ids by role, so that the tests can name the rows they expect instead of relying on
// literal ids.
struct Seated {
  std::int64_t by_archive, partial, start, add_time, at_boundary_start, at_boundary_add, earlier, refund, reversed;
};

// Rows of one session on the seat, with another session that left it at 2000.
Seated seat_rows(Connection& c) {
  // The two sessions touch at 2000, which makes that second ambiguous for rows known only by seat
  // and time.
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, is_open, start_time, end_time) "
              "VALUES (?1, 'pc', ?2, 0, 2000, 5000), ('rt-before', 'pc', ?2, 0, 1000, 2000)",
              SID, MAC));
  auto const archive_id = int_of(c, "SELECT id FROM sessions WHERE runtime_session_id = 'rt-1'");
  Seated s{};
  auto sale = seat_row("sessions", 1000, std::nullopt);
  // The link uses the numeric row id of the sessions table, not the runtime id.
  sale.session_id = archive_id;
  s.by_archive = book(c, sale, 5000);
  s.partial = book(c, seat_row("sessions", 200, "partial_payment:rt-1"), 3000);
  s.start = book(c, seat_row("sessions", 300, "Session Start"), 2100);
  s.add_time = book(c, seat_row("sessions", 150, "Add Time +30min"), 2500);
  // Both rows fall on the shared second. The expected list below gives the start to the new
  // session and leaves the added time to the one that is ending.
  s.at_boundary_start = book(c, seat_row("sessions", 10, "Session Start"), 2000);
  s.at_boundary_add = book(c, seat_row("sessions", 20, "Add Time +5min"), 2000);
  s.earlier = book(c, seat_row("sessions", 40, "Session Start"), 1500);
  auto refund = seat_row("sessions", 5, "Session Start");
  // Type, note and time would fit the session, so only the refund flag keeps this row out.
  refund.is_refund = true;
  s.refund = book(c, refund, 2200);
  s.reversed = book(c, seat_row("sessions", 70, "Add Time +1min"), 2600);
  auto storno = seat_row("sessions", 70, "undo");
  storno.is_refund = true;
  // The storno points back at the 70 booked just before. That row is then already undone and must
  // be neither collected nor reversed again.
  storno.reverses_transaction_id = s.reversed;
  book(c, storno, 2700);
  // The note carries the session's tag but the transaction type is different, so it must not count
  // as a collection.
  book(c, seat_row("session_cancel", 60, "partial_payment:rt-1"), 3100);
  return s;
}

TEST(SessionCollections, FindsTheSessionsMoneyOnly) {
  SettlementDb db;
  auto& c = db.c();
  auto const s = seat_rows(c);
  auto no_seat = tq::session_collection_ids(c, SID, std::nullopt);
  ASSERT_TRUE(no_seat) << no_seat.error();
  // Without a seat only the direct links remain: the session row id and the note tagged with the
  // runtime id.
  EXPECT_EQ(*no_seat, (std::vector<std::int64_t>{s.by_archive, s.partial}));
  // A mac of blanks is treated like no seat at all, so it finds the same two rows.
  auto blank_seat = tq::session_collection_ids(c, SID, tq::CollectionSeat{"  ", 5000});
  ASSERT_TRUE(blank_seat);
  EXPECT_EQ(*blank_seat, *no_seat);
  auto seated = tq::session_collection_ids(c, SID, tq::CollectionSeat{MAC, 5000});
  ASSERT_TRUE(seated) << seated.error();
  // The order matters in this comparison. It follows the ids and not the times: by_archive was
  // booked first although its timestamp, 5000, is the latest.
  EXPECT_EQ(*seated, (std::vector<std::int64_t>{s.by_archive, s.partial, s.start, s.add_time, s.at_boundary_start}));
}

TEST(SessionCollections, ReversalBooksStornoRowsOnce) {
  SettlementDb db;
  auto& c = db.c();
  auto const s = seat_rows(c);
  auto total = tq::reverse_session_collections(c, SID, tq::CollectionSeat{MAC, 5000}, "session_cancelled");
  ASSERT_TRUE(total) << total.error();
  // The sum is 1660, from the same five rows the collection query finds with this seat.
  EXPECT_EQ(*total, 1000 + 200 + 300 + 150 + 10);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND note = 'session_cancelled' AND "
                      "session_kind = 'pc' AND settlement_state = 'none' AND reverses_transaction_id IS NOT NULL"),
            5);
  // The storno row takes over the session link of the row it reverses, so both stay attached to
  // the same archived session.
  EXPECT_EQ(int_of(c, "SELECT session_id FROM transactions WHERE reverses_transaction_id = " +
                          std::to_string(s.by_archive)),
            int_of(c, "SELECT id FROM sessions WHERE runtime_session_id = 'rt-1'"));
  auto again = tq::reverse_session_collections(c, SID, tq::CollectionSeat{MAC, 5000}, "session_cancelled");
  ASSERT_TRUE(again);
  // Each of the five rows now has a storno, so a repeat finds nothing left: it succeeds with 0 and
  // books no further rows.
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions WHERE note = 'session_cancelled'"), 5);
}

TEST(SessionCollections, OnlinePaymentRefusesTheWholeReversal) {
  SettlementDb db;
  auto& c = db.c();
  // A cash row that could be reversed by itself comes first. The zero count at the end shows that
  // it stays untouched too when the online row is refused.
  book(c, seat_row("sessions", 300, "partial_payment:rt-1"), 3000);
  auto online = seat_row("sessions", 500, "partial_payment:rt-1", "Online_QR");
  online.payment_provider = "online_gateway";
  book(c, online, 3100);
  auto r = tq::reverse_session_collections(c, SID, std::nullopt, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "onlinePayUseRefund");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1"), 0);
}

TEST(SaleRefund, UnlinksRowsBeyondTheSalesGross) {
  SettlementDb db;
  auto& c = db.c();
  auto const sale = book(c, seat_row("sessions", 1000, std::nullopt), 100);
  auto const small_sale = book(c, seat_row("sessions", 300, std::nullopt), 100);
  // This refund is already stored, so only 300 - 100 = 200 of the small sale is left for the new
  // rows.
  auto earlier = seat_row("overpay_refund", 100, "r");
  earlier.is_refund = true;
  earlier.reverses_transaction_id = small_sale;
  book(c, earlier, 200);

  // Builds rows in memory without booking them. The provider, reference and pending state are
  // filled in so that their clearing on unlinking can be seen.
  auto refund = [](std::int64_t gross, std::optional<std::int64_t> sale_id) {
    auto t = ledger_row("overpay_refund", gross);
    t.is_refund = true;
    t.reverses_transaction_id = sale_id;
    t.payment_provider = "card";
    t.payment_txn_ref = "ref";
    t.settlement_state = "pending";
    return t;
  };
  // For the sale of 1000 the first 600 fits, the second does not, and 400 then fills the remainder
  // exactly, so a row that is turned down uses up nothing. For the small sale 250 exceeds the 200
  // left. A refund of 50 against the unknown id 999 loses its link, while one of 0 against 998
  // keeps it.
  std::vector<Transaction> rows{refund(600, sale),       refund(600, sale),        refund(400, sale),
                                refund(250, small_sale), refund(50, 999),          refund(0, 998),
                                ledger_row("sessions", 10)};
  auto n = sr::unlink_over_refunds(c, rows);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3);
  std::vector<std::optional<std::int64_t>> links;
  for (auto const& r : rows) links.push_back(r.reverses_transaction_id);
  EXPECT_EQ(links, (std::vector<std::optional<std::int64_t>>{sale, std::nullopt, sale, std::nullopt, std::nullopt, 998,
                                                             std::nullopt}));
  // An unlinked row also drops its settlement state and payment references, while the linked row
  // at index 0 keeps its pending state.
  EXPECT_EQ(rows[1].settlement_state, "none");
  EXPECT_FALSE(rows[1].payment_provider);
  EXPECT_FALSE(rows[1].payment_txn_ref);
  EXPECT_EQ(rows[0].settlement_state, "pending");
}

}  // namespace
