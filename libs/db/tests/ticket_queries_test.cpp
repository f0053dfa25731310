// Ticket records and their lifecycle: the single-use window, expiry by time
// and the Wi-Fi voucher that runs on its own clock, sales, guarded moves,
// deletion while in use, releases when a station vanished, what is left and
// the lists.

#include <gtest/gtest.h>

#include <algorithm>

#include "ticket_test_support.hpp"
#include "veradazud_db/tickets/queries.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::tickets;
using veradazud_types::types::general::TicketKind;
using veradazud_types::types::general::TicketStatus;

// Exercises the ticket store one step at a time: a test writes rows in a chosen state, calls the
// store, then reads the tables back. Calls that change tickets return the number of rows changed,
// so 1 means the guard held and 0 is a refusal, not an error. Many guards turn on
// active_session_id, which a claim sets and which a release or marking the ticket used clears.
// Times near the present are built from the database clock, since the store compares against the
// same one.
TEST(TicketLifecycle, SingleUseWindowClosesAtExactly86400Seconds) {
  // 86399 s after the first use the ticket may be logged into again. The
  // store reads the database clock, so the setup and the claim must see the
  // same second: a tick in between is retried.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "the clock kept ticking between setup and claim";
    // Each attempt needs a new database, because the claim has already raised use_count to 2 and
    // bound a session in the one thrown away.
    auto db = schema_db();
    auto& c = *db;
    auto const now = db_now(c);
    add_ticket(c, {.used_at = now - 86399, .use_count = 1});
    auto const claimed = value(tk::claim_for_login(c, "t-1", "rt-2"));
    auto const expired = value(tk::expire_elapsed(c));
    // If the second reading equals the first, the claim and the sweep ran within that second.
    // Otherwise the age may already have reached 86400, so the results are dropped before the
    // checks below.
    if (db_now(c) != now) continue;
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(text_of(c, "SELECT status || '/' || active_session_id || '/' || use_count FROM tickets"),
              "active/rt-2/2");
    break;
  }

  auto db = schema_db();
  auto& c = *db;
  auto const now = db_now(c);
  // This side needs no retry: at 86400 the window is already closed, and a tick only makes the
  // ticket older.
  add_ticket(c, {.used_at = now - 86400, .use_count = 1});
  EXPECT_EQ(value(tk::claim_for_login(c, "t-1", "rt-2")), 0);
  EXPECT_EQ(text_of(c, "SELECT use_count || '/' || COALESCE(active_session_id, '-') FROM tickets"), "1/-");
  EXPECT_FALSE(value(tk::active_session_single_use_window_elapsed(c, "rt-none")));
  EXPECT_EQ(value(tk::expire_elapsed(c)), 1);
  EXPECT_EQ(status_of(c, "t-1"), "expired");

  // Without single use there is no window.
  add_ticket(c, {.id = "t-2", .single_use = false, .used_at = now - 10 * 86400, .use_count = 3});
  EXPECT_EQ(value(tk::claim_for_login(c, "t-2", "rt-3")), 1);
}

TEST(TicketLifecycle, ElapsedWindowIsSeenForTheBoundSession) {
  auto db = schema_db();
  auto& c = *db;
  auto const now = db_now(c);
  add_ticket(c, {.used_at = now - 90000, .use_count = 1, .session = "rt-1"});
  EXPECT_TRUE(value(tk::active_session_single_use_window_elapsed(c, "rt-1")));
  EXPECT_FALSE(value(tk::active_session_single_use_window_elapsed(c, "rt-other")));
  // A ticket in use is never swept away under its session.
  EXPECT_EQ(value(tk::expire_elapsed(c)), 0);
}

TEST(TicketLifecycle, ExpirySweepByTime) {
  struct Case {
    char const* name;
    TicketRow row;
    char const* status;
  };
  // Times relative to now are filled in below.
  Case cases[] = {
      {"end passed", {.kind = "minutes", .expires_at = -1}, "expired"},
      {"end in the future", {.kind = "minutes", .expires_at = +3600}, "active"},
      {"end 0 means none", {.kind = "minutes", .expires_at = 0}, "active"},
      {"timed Wi-Fi voucher started before its end outlives it",
       {.kind = "wifi", .single_use = false, .expires_at = -1, .used_at = -1800},
       "active"},
      {"Wi-Fi voucher without a time part expires at its end",
       {.kind = "wifi", .minutes = 0, .single_use = false, .expires_at = -1, .used_at = -1800},
       "expired"},
      {"unstarted Wi-Fi voucher expires at its end",
       {.kind = "wifi", .single_use = false, .expires_at = -1},
       "expired"},
  };
  // Taken by reference, since the offsets in each row are turned into absolute times in place.
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto db = schema_db();
    auto& c = *db;
    auto const now = db_now(c);
    // An end of 0 stays 0. Adding the clock to it would turn no end at all into an end right now.
    if (k.row.expires_at && *k.row.expires_at != 0) *k.row.expires_at += now;
    // An offset of -1800 means started half an hour ago. With the default 60 minutes the voucher
    // has another 1800 s to run, so an end one second ago does not stop it; with 0 minutes it has
    // no clock of its own and the end counts.
    if (k.row.used_at) *k.row.used_at += now;
    add_ticket(c, k.row);
    ASSERT_TRUE(tk::expire_elapsed(c));
    EXPECT_EQ(status_of(c, "t-1"), k.status);
  }
  // A negative end never expires either.
  auto db = schema_db();
  add_ticket(*db, {.expires_at = -5});
  EXPECT_EQ(value(tk::expire_elapsed(*db)), 0);
}

TEST(TicketLifecycle, SaleStampsValidityFromHours) {
  auto db = schema_db();
  auto& c = *db;
  add_cashier(c, "cash-1");
  // The old end of 5 must not survive the sale: 24 hours replaces it with a new one, and 0 hours
  // clears it to none.
  add_ticket(c, {.id = "a", .status = "pending", .expires_at = 5, .expires_in_hours = 24});
  add_ticket(c, {.id = "b", .status = "pending", .expires_at = 5, .expires_in_hours = 0});
  add_ticket(c, {.id = "c", .status = "pending", .session = "rt-1"});
  EXPECT_EQ(value(tk::sell_ticket(c, "a", "cash-1")), 1);
  EXPECT_EQ(value(tk::sell_ticket(c, "b", "cash-1")), 1);
  EXPECT_EQ(value(tk::sell_ticket(c, "c", "cash-1")), 0) << "a ticket in use is not sold";
  EXPECT_EQ(value(tk::sell_ticket(c, "a", "cash-1")), 0) << "only a pending ticket is sold";
  EXPECT_EQ(int_of(c, "SELECT expires_at - sold_at FROM tickets WHERE id = 'a'"), 86400);
  EXPECT_EQ(text_of(c, "SELECT status || '/' || cashier_id || '/' || COALESCE(expires_at, 'none') FROM tickets "
                       "WHERE id = 'b'"),
            "active/cash-1/none");
}

TEST(TicketLifecycle, GuardedMovesChangeOnlyWhenTheGuardHolds) {
  auto db = schema_db();
  auto& c = *db;
  auto const now = db_now(c);
  // Used once but bound to no session, so its use count is what stops the cancel. The busy ticket
  // is the reverse: bound, with a count of 0.
  add_ticket(c, {.id = "claimed", .use_count = 1});
  add_ticket(c, {.id = "fresh"});
  add_ticket(c, {.id = "busy", .session = "rt-9"});
  add_ticket(c, {.id = "off-sold", .status = "inactive", .sold_at = now - 10});
  // Differs from off-sold only in an end one second past, which is what blocks set_active.
  add_ticket(c, {.id = "off-ran-out", .status = "inactive", .sold_at = now - 10, .expires_at = now - 1});
  add_ticket(c, {.id = "done", .status = "used"});

  EXPECT_EQ(value(tk::cancel(c, "claimed")), 0) << "a ticket ever claimed cannot be cancelled";
  EXPECT_EQ(value(tk::cancel(c, "busy")), 0);
  EXPECT_EQ(value(tk::cancel(c, "fresh")), 1);
  EXPECT_EQ(value(tk::set_inactive(c, "busy")), 0);
  EXPECT_EQ(value(tk::mark_expired(c, "busy")), 0);
  EXPECT_EQ(value(tk::set_active(c, "off-sold")), 1);
  EXPECT_EQ(value(tk::set_active(c, "off-ran-out")), 0);
  EXPECT_EQ(value(tk::mark_used(c, "done")), 0) << "used is final";
  // Marking used goes through while a session holds the ticket, unlike cancel, set_inactive and
  // mark_expired. It also raises the count from 0 to 1 and drops the binding.
  EXPECT_EQ(value(tk::mark_used(c, "busy")), 1);
  EXPECT_EQ(text_of(c, "SELECT status || '/' || use_count || '/' || COALESCE(active_session_id, '-') FROM tickets "
                       "WHERE id = 'busy'"),
            "used/1/-");
  EXPECT_EQ(value(tk::claim_for_login(c, "nobody", "rt-1")), 0);
}

TEST(TicketLifecycle, ClaimRefusesATicketHeldByAnotherSession) {
  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.use_count = 1, .session = "rt-1"});
  EXPECT_EQ(value(tk::claim_for_login(c, "t-1", "rt-2")), 0);
  EXPECT_EQ(text_of(c, "SELECT active_session_id || '/' || use_count FROM tickets"), "rt-1/1");
  EXPECT_EQ(value(tk::ticket_id_by_active_session(c, "rt-1")), std::optional<std::string>("t-1"));
  EXPECT_EQ(value(tk::ticket_id_by_active_session(c, "rt-2")), std::nullopt);
}

TEST(TicketLifecycle, DeleteUnlinksSessionsUnlessInUse) {
  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.id = "free"});
  add_ticket(c, {.id = "busy", .session = "rt-1"});
  ok(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time) "
            "VALUES ('s1', 'pc', 'AA', 'free', 0, 1), ('s2', 'pc', 'BB', 'busy', 1, 1)"));
  add_wifi_limits(c, "free");
  EXPECT_EQ(value(tk::delete_ticket(c, "busy")), 0);
  // A refused delete must leave the session link alone, so the unlinking may not take effect when
  // the ticket stays.
  EXPECT_EQ(text_of(c, "SELECT ticket_id FROM sessions WHERE runtime_session_id = 's2'"), "busy");
  EXPECT_EQ(value(tk::delete_ticket(c, "free")), 1);
  EXPECT_EQ(text_of(c, "SELECT COALESCE(ticket_id, 'none') FROM sessions WHERE runtime_session_id = 's1'"), "none");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM ticket_wifi_limits"), 0);
}

TEST(TicketLifecycle, ReleasesWhenTheStationSessionVanished) {
  auto db = schema_db();
  auto& c = *db;
  // Claimed but the login never produced a session: the claim is taken back.
  add_ticket(c, {.id = "no-session", .used_at = 500, .use_count = 1, .session = "gone-1"});
  // Claimed with a session: only the binding goes.
  add_ticket(c, {.id = "with-session", .used_at = 500, .use_count = 2, .session = "gone-2"});
  // Its station is still connected.
  add_ticket(c, {.id = "alive", .used_at = 500, .use_count = 1, .session = "live"});
  // A closed session row is enough to show that the login happened, so with-session keeps its
  // used_at and its count of 2.
  ok(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time) "
            "VALUES ('gone-2', 'pc', 'AA', 'with-session', 0, 1)"));
  // Only live has a row here, which keeps the alive ticket bound through both kinds of release.
  ok(c.exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) "
            "VALUES ('CC', 'live', 'active', '{}')"));
  EXPECT_EQ(value(tk::release_ticket_without_runtime(c, "no-session")), 1);
  EXPECT_EQ(value(tk::release_ticket_without_runtime(c, "with-session")), 1);
  EXPECT_EQ(value(tk::release_ticket_without_runtime(c, "alive")), 0);
  EXPECT_EQ(rows_of(c, "SELECT id, active_session_id, used_at, use_count FROM tickets ORDER BY id"),
            (std::vector<std::string>{"alive|live|500|1", "no-session|<null>|<null>|0", "with-session|<null>|500|2"}));

  ok(c.exec("UPDATE tickets SET active_session_id = 'gone-3' WHERE id = 'with-session'"));
  ok(c.exec("UPDATE tickets SET active_session_id = 'gone-4', used_at = 700 WHERE id = 'no-session'"));
  EXPECT_EQ(value(tk::release_sessions_without_runtime(c)), 2);
  // The sweep clears the binding but keeps used_at: 700 stays on no-session, where the
  // single-ticket release above had set it to null.
  EXPECT_EQ(rows_of(c, "SELECT id, active_session_id, used_at FROM tickets ORDER BY id"),
            (std::vector<std::string>{"alive|live|500", "no-session|<null>|700", "with-session|<null>|500"}));
}

TEST(TicketLifecycle, WhatIsLeft) {
  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.id = "time", .minutes = 10});
  add_ticket(c, {.id = "money", .kind = "amount", .minutes = 0, .price = 1000});
  ok(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time, end_time, "
            "amount) VALUES ('s1', 'pc', 'AA', 'time', 0, 100, 1000, 0), "
            "('s2', 'pc', 'AA', 'money', 0, 100, 200, 700), ('s3', 'pc', 'AA', 'money', 1, 300, NULL, 999)"));
  ok(c.exec("INSERT INTO orders (mac, created_at, status, ticket_id, total_amount) VALUES "
            "('AA', 1, 'closed', 'money', 300), ('AA', 2, 'open', 'money', 100), "
            "('AA', 3, 'cancelled', 'money', 5000)"));
  auto const time = *value(tk::get_by_id(c, "time"));
  auto const money = *value(tk::get_by_id(c, "money"));
  // 10 minutes is 600 s, and the closed session from 100 to 1000 used 900. The result is -300:
  // overused time comes back as a negative number, so callers must be ready for one.
  EXPECT_EQ(value(tk::remaining_seconds(c, time)), 600 - 900);
  // The closed session adds 700 and the orders 300 + 100. The open session's 999 and the cancelled
  // order's 5000 are left out.
  EXPECT_EQ(value(tk::total_charged_amount_minor(c, "money")), 700 + 400);
  // 1000 - 1100 would be -100, but money is cut off at 0, unlike time.
  EXPECT_EQ(value(tk::remaining_amount_minor(c, money)), 0);
  EXPECT_EQ(value(tk::remaining_seconds(c, money)), 0) << "no time allowance";
}

TEST(TicketLifecycle, RowsReadLenientlyWhereAllowed) {
  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.id = "odd"});
  ok(c.exec("UPDATE tickets SET status = 'lost', ticket_kind = 'voucher', use_count = 'many' WHERE id = 'odd'"));
  auto const t = value(tk::get_by_id(c, "odd"));
  ASSERT_TRUE(t);
  // Unreadable values fall back here: the status to active, the kind to minutes, the count to 0.
  EXPECT_EQ(t->status, TicketStatus::Active);
  EXPECT_EQ(t->kind, TicketKind::Minutes);
  EXPECT_EQ(t->use_count, 0);
  EXPECT_FALSE(t->wifi);
  // A required column that cannot be read fails the read.
  ok(c.exec("UPDATE tickets SET price_minor = 'ten' WHERE id = 'odd'"));
  EXPECT_FALSE(tk::get_by_id(c, "odd"));
  // An unknown id is a successful read with nothing in it, unlike the failed read just above.
  EXPECT_EQ(value(tk::get_by_id(c, "missing")), std::nullopt);
}

TEST(TicketLifecycle, FilteredListsAndFigures) {
  auto db = schema_db();
  auto& c = *db;
  ok(c.exec("INSERT INTO ticket_packages (id, duration_minutes, price_minor, quantity) VALUES ('pk', 60, 100, 1)"));
  for (int i = 0; i < 3; ++i) add_ticket(c, {.id = "m" + std::to_string(i), .sold_at = 5000, .created_at = 1000 + i});
  add_ticket(c, {.id = "w", .kind = "wifi", .price = 700, .sold_at = 5000, .created_at = 2000});
  add_ticket(c, {.id = "p", .status = "pending", .package_id = "pk", .created_at = 3000});
  auto ids = [](std::vector<tk::Ticket> const& ts) {
    std::string s;
    for (auto const& t : ts) s += t.id + " ";
    return s;
  };
  // A limit of 0 still returns one ticket. The Wi-Fi ticket is newer than m2 yet stays out while
  // no kind is named, and so does the pending p.
  EXPECT_EQ(ids(value(tk::list_filtered(c, {}, {}, false, false, {}, 0))), "m2 ");
  EXPECT_EQ(ids(value(tk::list_filtered(c, {}, {}, false, false, {}, 5000))), "m2 m1 m0 ");
  EXPECT_EQ(ids(value(tk::list_filtered(c, {}, {}, false, true, {}, 10))), "p m2 m1 m0 ");
  // The fifth argument lets the pending ticket in; the fourth drops p again, the one ticket that
  // belongs to a package.
  EXPECT_EQ(ids(value(tk::list_filtered(c, {}, {}, true, true, {}, 10))), "m2 m1 m0 ");
  EXPECT_EQ(ids(value(tk::list_filtered(c, std::string("pending"), std::string("pk"), false, false, {}, 10))), "p ");
  EXPECT_EQ(ids(value(tk::list_filtered(c, {}, {}, false, false, std::string("wifi"), 10))), "w ");
  // A hostile filter is a value, never SQL.
  EXPECT_EQ(ids(value(tk::list_filtered(c, std::string("x' OR '1'='1"), {}, false, true, {}, 10))), "");
  // Unknown ids are skipped. The sort makes the check independent of the order the store returns.
  auto some = value(tk::list_by_ids(c, {"w", "m0", "nope"}));
  std::sort(some.begin(), some.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
  EXPECT_EQ(ids(some), "m0 w ");
  EXPECT_TRUE(value(tk::list_by_ids(c, {})).empty());

  // The three m tickets were sold at 5000, after both starting points 4000 and 0, so they count in
  // both periods, at price 0. The Wi-Fi sale is left out without a kind.
  auto const k = value(tk::ticket_kpi_totals(c, 4000, 0, std::nullopt));
  EXPECT_EQ(k, (tk::TicketKpiTotals{3, 0, 3, 0, 3, 1, 0, 0}));
  // From 6000 on nothing was sold, so the first pair is 0 and 0; from 0 on the one sale at 5000
  // counts, with its price of 700.
  auto const w = value(tk::ticket_kpi_totals(c, 6000, 0, std::string("wifi")));
  EXPECT_EQ(w, (tk::TicketKpiTotals{0, 0, 1, 700, 1, 0, 0, 0}));
}

}  // namespace
