// The stop settlement commit against a database file: one transaction, repeat-safe.

#include <gtest/gtest.h>

#include "settlement_test_support.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

using namespace vz_test;
namespace sp = veradazud_db::session_pricing::queries;
namespace ss = veradazud_db::sessions::queries;

// The builders below put the same MAC and session id into the settlement, archive, links and
// orders, so that the parts of one stop agree. Several queries and expected log entries spell out
// 'runtime-1' as text, so a change to SID has to be carried over to them.
constexpr char MAC[] = "AA:BB:CC:00:00:02";
constexpr char SID[] = "runtime-1";

std::int64_t count(Connection& c, std::string const& sql) { return int_of(c, sql); }

// The amounts match archive() and the sale row of full_stop(): 1000 to 4600 is 3600 seconds, or 60
// minutes, and at 3000 an hour that makes 3000. A normal stop leaves the note empty; the
// cancellation tests pass one, because its exact text decides whether anything is reversed.
sp::PricingSettlementInput stop_row(std::optional<std::string> note = {}) {
  sp::PricingSettlementInput s;
  s.session_id = SID;
  s.client_mac = MAC;
  s.payment_type = "PostPaid";
  s.settlement_stage = "stop";
  s.computed_amount = 3000;
  s.charged_amount = 3000;
  s.currency = "EUR";
  s.payment_method = "cash";
  s.override_note = std::move(note);
  return s;
}

// A member id is optional, and the test that passes one inserts the member row first. The end time
// 4600 matters beyond the duration: a reversed cancellation is expected to store it as
// cancelled_at.
ss::ArchivedSessionInput archive(std::optional<std::string> member = {}) {
  ss::ArchivedSessionInput a;
  a.runtime_session_id = SID;
  a.mac = MAC;
  a.ip = "10.0.0.2";
  a.hostname = "PC-2";
  a.member_id = std::move(member);
  a.start_time = 1000;
  a.end_time = 4600;
  a.duration_minutes = 60;
  a.hourly_price = 3000;
  a.amount = 3000;
  a.cashier_id = std::nullopt;
  return a;
}

// A stop with archive, sale row, link close and order close, which tests then extend or cut down.
// The sale row has no session id, since the archived session's row does not exist yet; the commit
// has to supply it. A test that drops the archive must therefore drop the sale row too, or it gets
// ledger_row_without_session_id.
sq::SettlementInput full_stop() {
  sq::SettlementInput in;
  in.mac = MAC;
  in.settlement = stop_row();
  in.archive = archive();
  in.sale_transaction = ledger_row("sessions", 3000);
  in.sale_transaction->mac = MAC;
  // Closing by session leads to close_member_session_link, not to the by-MAC call. The crash test
  // depends on this choice, as that store call is one of its two kill points.
  in.member_link_close = sq::CloseLinksOfSession{SID};
  in.close_open_orders = true;
  return in;
}

// One bound value fills id, username and display name. ASSERT_TRUE needs a function returning
// void, and on failure it leaves this helper only, not the calling test.
void add_member(Connection& c, std::string const& id) {
  ASSERT_TRUE(c.exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id));
}

// Runs one stop three times on the same database: a full commit, a replay that must succeed
// without new rows, and a replay that must fail because its segment is no longer open.
TEST(SettlementStopCommit, SecondStopBooksNothing) {
  SettlementDb db;
  StoreCalls calls;
  add_order(db.c(), MAC, 100, {250});
  ASSERT_TRUE(sp::insert_open_segment(db.c(), SID, std::string_view(MAC), 1000, "base", 1.0, 3000, std::nullopt));
  auto const seg = count(db.c(), "SELECT id FROM session_pricing_segments");
  auto in = full_stop();
  in.segment_close = sp::PricingSegmentCloseInput{SID, seg, 4600, 3000, std::string("session_stop")};
  in.extra_transaction = ledger_row("orders", 250);
  // Two equal reversals are deliberate. A replay check that merely asked whether such a row exists
  // would drop the second one already in the first commit, so the refund total would be 100
  // instead of 200.
  in.overpay_reversals = {ledger_row("overpay_refund", 100), ledger_row("overpay_refund", 100)};
  for (auto& r : in.overpay_reversals) {
    r.is_refund = true;
    r.note = "overpay_refund";
  }
  auto first = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->closed_order_ids.size(), 1u);
  // Four rows: the sale of 3000, the order row of 250 and two refunds of 100. None of them was
  // given a kind above, so filtering on 'pc' also proves that the commit sets it.
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions WHERE session_kind = 'pc'"), 4);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM session_pricing_segments WHERE segment_end = 4600"), 1);
  EXPECT_EQ(count(db.c(), "SELECT is_open FROM sessions WHERE runtime_session_id = 'runtime-1'"), 0);

  // The replay of the same stop, without the segment close (already done).
  in.segment_close.reset();
  // The input still has the archive, sale, extra row and both refunds, so the unchanged counts
  // below show that the commit recognises what is stored rather than that there was nothing to
  // book.
  auto second = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 4);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage = 'stop'"), 1);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count(db.c(), "SELECT SUM(gross_amount) FROM transactions WHERE is_refund = 1"), 200);

  // A replay that still carries the segment close finds it closed.
  in.segment_close = sp::PricingSegmentCloseInput{SID, seg, 4600, 3000, std::nullopt};
  // Unlike the ledger rows, a segment close is not skipped when already done: it fails the commit.
  // A caller that repeats a stop has to leave it out, as the second call did.
  auto third = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "pricing_segment_close_failed");
}

// Reversals are matched by number, not mere presence. With one cash refund stored and two cash
// plus one card requested, one cash and one card row are added, which gives two cash and one card.
TEST(SettlementStopCommit, OverpayRowsCountedByKey) {
  SettlementDb db;
  StoreCalls calls;
  ASSERT_TRUE(ss::archive_pc_session(db.c(), archive()));
  auto const row_id = count(db.c(), "SELECT id FROM sessions");
  auto refund = [](std::string method) {
    auto r = ledger_row("overpay_refund", 100, std::move(method));
    r.is_refund = true;
    r.note = "overpay_refund";
    return r;
  };
  // The first of the three is already stored for the session (as 'pc').
  auto stored = refund("cash");
  stored.session_id = row_id;
  // The stored row needs the same session id and kind as the later call, or it would not count
  // towards the two cash refunds and three would end up in the table.
  ASSERT_TRUE(sq::add_session_transaction(db.c(), stored, "pc"));
  ASSERT_TRUE(sq::write_overpay_reversals(db.c(), row_id, "pc", {refund("cash"), refund("cash"), refund("card")},
                                          fake_stores(calls)));
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions WHERE payment_method = 'cash'"), 2);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions WHERE payment_method = 'card'"), 1);

  // Rows linked to a sale go through the unlink step first.
  auto linked = refund("voucher");
  linked.reverses_transaction_id = 1;
  ASSERT_TRUE(sq::write_overpay_reversals(db.c(), row_id, "pc", {linked}, fake_stores(calls)));
  // Checks the last entry alone, since the earlier call may have logged an unlink step of its own.
  // The callback clears the link in the row it is handed, and the NULL check below proves that the
  // changed row is the one stored.
  EXPECT_EQ(calls.log.back(), "unlink:1");
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions WHERE payment_method = 'voucher' AND "
                          "reverses_transaction_id IS NULL"),
            1);
}

TEST(SettlementStopCommit, SaleRowNotRepeatedForLiveRowOfKindOrNone) {
  SettlementDb db;
  ASSERT_TRUE(ss::archive_pc_session(db.c(), archive()));
  auto const row_id = count(db.c(), "SELECT id FROM sessions");
  auto row = ledger_row("sessions", 3000);
  row.session_id = row_id;
  // Inserts directly with no kind, because add_session_transaction takes a kind and could not
  // produce the NULL case.
  ASSERT_TRUE(veradazud_db::transactions::queries::insert_transaction_row(db.c(), row, std::nullopt));
  EXPECT_TRUE(*sq::sale_row_exists(db.c(), row_id, "sessions", "pc"));  // kind NULL counts
  ASSERT_TRUE(db.c().exec("UPDATE transactions SET session_kind = 'console'"));
  EXPECT_FALSE(*sq::sale_row_exists(db.c(), row_id, "sessions", "pc"));
  // The kind goes back to 'pc' in the same update, so the deleted flag is the sole reason left for
  // the row not to count.
  ASSERT_TRUE(db.c().exec("UPDATE transactions SET session_kind = 'pc', deleted = 1"));
  EXPECT_FALSE(*sq::sale_row_exists(db.c(), row_id, "sessions", "pc"));
}

// A reversal needs both the flag and one of two exact notes. Different case, a trailing space or
// the shorter 'cancelled' leaves the session at its full 3000, with no store called.
TEST(SettlementStopCommit, CancelReversalOnlyForExactGrantedNote) {
  struct Case {
    char const* note;
    bool reverse_on_cancel;
    bool reverses;
  };
  Case const cases[] = {
      {"cancelled_session", true, true},        {"cancelled_pending_session", true, true},
      {"cancelled_session", false, false},      {"cancelled", true, false},
      {"CANCELLED_SESSION", true, false},       {"cancelled_session ", true, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(std::string(k.note) + (k.reverse_on_cancel ? " reverse" : " keep"));
    // A new database per case is required: with a shared one, the second stop of runtime-1 would
    // be taken as a replay and the amount checks would see the earlier session.
    SettlementDb db;
    StoreCalls calls;
    add_member(db.c(), "m-1");
    sq::SettlementInput in;
    in.mac = MAC;
    in.settlement = stop_row(std::string(k.note));
    in.archive = archive(std::string("m-1"));
    in.reverse_on_cancel = k.reverse_on_cancel;
    auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->cancellation.has_value(), k.reverses);
    if (k.reverses) {
      EXPECT_EQ(r->cancellation->reversed_collections, 700);
      EXPECT_EQ(r->cancellation->member_usage_reversal, calls.usage);
      EXPECT_EQ(count(db.c(), "SELECT amount FROM sessions"), 0);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM sessions WHERE cancelled_at = 4600"), 1);
      // Comparing the whole log fixes the order, member usage before collections, and also rules
      // out further store calls. The note is passed on to the collections store unchanged.
      EXPECT_EQ(calls.log, (std::vector<std::string>{"reverse_usage:m-1:runtime-1",
                                                     "reverse_collections:runtime-1:" + std::string(k.note)}));
    } else {
      EXPECT_EQ(count(db.c(), "SELECT amount FROM sessions"), 3000);
      EXPECT_TRUE(calls.log.empty());
    }
  }
}

// With no member in the archive there is no usage to give back, so the usage result keeps its
// default value while the collections are still reversed.
TEST(SettlementStopCommit, CancelWithoutMemberReversesOnlyCollections) {
  SettlementDb db;
  StoreCalls calls;
  sq::SettlementInput in;
  in.mac = MAC;
  in.settlement = stop_row(std::string("cancelled_session"));
  in.archive = archive();
  in.reverse_on_cancel = true;
  auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->cancellation);
  EXPECT_EQ(r->cancellation->member_usage_reversal, sq::MemberUsageReversal{});
  EXPECT_EQ(calls.log, std::vector<std::string>{"reverse_collections:runtime-1:cancelled_session"});
}

// Each case reshapes a full stop before it is committed. An empty first field of TabChargeInput
// asks for a new tab, while an id selects an existing one. Failing cases must leave the database
// as it was after the reshaping.
TEST(SettlementStopCommit, TabChargeCases) {
  struct Case {
    char const* name;
    std::function<void(Connection&, sq::SettlementInput&)> shape;
    std::optional<std::string> error;
  };
  std::vector<Case> const cases = {
      {"new tab takes the open orders",
       [](Connection&, sq::SettlementInput& in) { in.tab_charge = sq::TabChargeInput{{}, 1000, "PC-2", {}, {}, true}; },
       {}},
      {"closed tab",
       [](Connection& c, sq::SettlementInput& in) {
         (void)c.exec("INSERT INTO guest_tabs (name, status) VALUES ('old', 'closed')");
         in.tab_charge = sq::TabChargeInput{c.last_insert_rowid(), {}, "old", {}, {}, false};
       },
       "billNotOpen"},
      {"attach without archive",
       [](Connection&, sq::SettlementInput& in) {
         in.archive.reset();
         // The sale row has to go along with the archive; otherwise the commit could be refused
         // for a ledger row without a session before it gets to the tab.
         in.sale_transaction.reset();
         in.tab_charge = sq::TabChargeInput{{}, {}, "PC-2", {}, {}, true};
       },
       "billAttachSessionFailed"},
      {"session already on another tab",
       [](Connection& c, sq::SettlementInput& in) {
         (void)c.exec("INSERT INTO guest_tabs (name) VALUES ('other')");
         auto const other = c.last_insert_rowid();
         (void)ss::archive_pc_session(c, archive());
         (void)c.exec("UPDATE sessions SET tab_id = ?1", other);
         // The session already points to the other tab, so the attach callback's UPDATE matches no
         // row for the new tab and returns false, which the commit turns into an error.
         in.tab_charge = sq::TabChargeInput{{}, {}, "PC-2", {}, {}, true};
       },
       "billAttachSessionFailed"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    StoreCalls calls;
    add_order(db.c(), MAC, 100, {250});
    auto in = full_stop();
    k.shape(db.c(), in);
    // Counted after the reshaping, which may itself add a tab or session. For the session on
    // another tab both counts are 1, so a new tab that survived the rollback would show up as 2.
    auto const tabs_before = count(db.c(), "SELECT COUNT(*) FROM guest_tabs");
    auto const sessions_before = count(db.c(), "SELECT COUNT(*) FROM sessions");
    auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *k.error);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 0);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM session_pricing_settlements"), 0);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM guest_tabs"), tabs_before);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM sessions"), sessions_before);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE status = 'open' AND tab_id IS NULL"), 1);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->tab_id);
    // The input asks for open orders to be closed, yet a tab charge takes precedence: the order
    // moves to the tab, stays open and is not reported as closed.
    EXPECT_TRUE(r->closed_order_ids.empty());
    EXPECT_EQ(count(db.c(), "SELECT tab_id FROM sessions"), *r->tab_id);
    EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE status = 'open' AND tab_id = " +
                                std::to_string(*r->tab_id)),
              1);
  }
}

// An open order blocks the conversion even though the input also asks to close open orders. The
// refusal must end the transaction too, as SQLite cannot begin another on a connection that still
// has one open.
TEST(SettlementStopCommit, WalkinConversionRefusesOpenOrders) {
  SettlementDb db;
  StoreCalls calls;
  add_order(db.c(), MAC, 100, {250});
  auto in = full_stop();
  in.walkin_conversion = true;
  auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "walkinConversionOpenOrders");
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE status = 'open'"), 1);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_FALSE(db.c().in_transaction());
}

// With neither archive nor settlement there is no session for a ledger row to belong to. Sale and
// reversal are tried separately, so the sale is cleared first to make the second error come from
// the reversal.
TEST(SettlementStopCommit, RowsNeedASession) {
  SettlementDb db;
  StoreCalls calls;
  sq::SettlementInput in;
  in.mac = MAC;
  in.sale_transaction = ledger_row("sessions", 10);
  auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ledger_row_without_session_id");

  in.sale_transaction.reset();
  in.overpay_reversals = {ledger_row("overpay_refund", 5)};
  r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ledger_row_without_session_id");
}

// Neither the link close nor the ticket release needs an archive here. The expected log also fixes
// their order, links first and ticket second.
TEST(SettlementStopCommit, LinksClosedByMacAndTicketReleased) {
  SettlementDb db;
  StoreCalls calls;
  sq::SettlementInput in;
  in.mac = MAC;
  in.settlement = stop_row();
  in.member_link_close = sq::CloseLinksOfMac{MAC};
  in.ticket_release = sq::TicketReleaseInput{"t-1", SID};
  auto r = sq::commit_session_settlement(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"close_links_mac:" + std::string(MAC), "release:t-1:runtime-1"}));
}

}  // namespace

// ---- crash during the commit ------------------------------------------------------

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child runs the stop commit on the database file and kills itself with
// SIGKILL at a chosen store call, when the settlement, archive, sale row and
// order closes are already written inside the open transaction. The parent
// then finds none of it, stops the session once, and a second stop books
// nothing.
TEST(SettlementStopCommit, KilledMidCommitLeavesNoTrace) {
  for (char const* kill_at : {"release_session", "close_member_session_link"}) {
    SCOPED_TRACE(kill_at);
    SettlementDb db;
    add_order(db.c(), MAC, 100, {250});
    auto in = full_stop();
    in.ticket_release = sq::TicketReleaseInput{"t-1", SID};
    std::string const path = db.path().string();

    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens its own connection because a SQLite connection must not be used across a
      // fork. It leaves through _exit, which skips destructors, so the copied fixture does not
      // delete the folder the parent still needs.
      auto child = Connection::open(path);
      if (!child) ::_exit(3);
      StoreCalls calls;
      auto stores = fake_stores(calls);
      // The generic parameter list lets one lambda fit both callbacks, which take different
      // numbers of arguments. SIGKILL cannot be caught, so no rollback code runs and SQLite itself
      // must discard the unfinished transaction.
      auto die = [](auto&&...) -> veradazud_types::Result<void> {
        ::kill(::getpid(), SIGKILL);
        return {};
      };
      if (std::string_view(kill_at) == "release_session") stores.release_session = die;
      else stores.close_member_session_link = die;
      (void)sq::commit_session_settlement(**child, in, stores);
      ::_exit(4);  // not reached: the kill comes first
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An ordinary exit, with 3 for a failed open or 4 for a kill point that was not reached, fails
    // here. Without this check the empty tables below could pass for the wrong reason.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    auto after = Connection::open(path);
    ASSERT_TRUE(after);
    auto& c = **after;
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM session_pricing_settlements"), 0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM orders WHERE status = 'open'"), 1);

    // The child's log died with its memory, so the outcome is judged from the database. The first
    // stop books one sale and closes the order, and the repeat leaves both counts at 1.
    StoreCalls calls;
    auto stop = sq::commit_session_settlement(c, in, fake_stores(calls));
    ASSERT_TRUE(stop) << stop.error();
    auto again = sq::commit_session_settlement(c, in, fake_stores(calls));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions"), 1);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM orders WHERE status = 'closed'"), 1);
  }
}

}  // namespace
