// The membership ledger: lot order, per-minute session billing with its rate
// carry, top-ups, debt, and the money-ledger rows that go with them. Every
// money test reads the lots, the debt ledger and the transactions back.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/debt_ledger.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;
using Scope = ms::MembershipDeviceScope;

// Puts a time lot straight into the table, past the service, so a test controls each column that
// decides the draw order. The shared default of 100 for created makes lots tie on age unless a
// test says otherwise, and leaving expires empty stores NULL, which the tests use for a lot
// without expiry.
void add_time_lot(Connection& c, std::string const& id, std::string const& member, std::string const& kind,
                  std::int64_t minutes, std::optional<std::int64_t> expires = std::nullopt,
                  std::string const& scope = "both", std::int64_t created = 100) {
  // Parameter 5 is used twice, so total and remaining minutes start equal and the lot counts as
  // untouched. Status is left to the column default, which the tests below read back as active.
  must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, device_scope, total_minutes, "
              "remaining_minutes, expires_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)",
              id, member, kind, scope, minutes, expires, created));
}

// The wallet twin of add_time_lot. Its scope column is called eligible_scope rather than
// device_scope, and no expiry is written, so a test that needs an expiring wallet lot inserts the
// row itself, as the expiry test does.
void add_wallet_lot(Connection& c, std::string const& id, std::string const& member, std::string const& kind,
                    std::int64_t minor, std::string const& scope = "both", std::int64_t created = 100) {
  must(c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, eligible_scope, total_minor, "
              "remaining_minor, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)",
              id, member, kind, scope, minor, created));
}

// Adds paid and bonus money together, so a check on paid money alone has to query the lots by
// source_kind. COALESCE turns the NULL sum of a member without active lots into 0. The member id
// is pasted into the SQL text, so it must be a plain literal without quotes.
std::int64_t wallet_left(Connection& c, std::string const& member) {
  return int_of(c, "SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE member_id = '" + member +
                       "' AND status = 'active'");
}
// Throws on an error instead of returning it, which lets the balance stand directly inside
// EXPECT_EQ; gtest reports the exception as a failure of the running test. A positive value is
// money the member owes.
std::int64_t debt_of(Connection& c, std::string const& member) {
  auto r = ms::debt_balance_minor_on_tx(c, member);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}
// How many rows every balance-changing action may write, all tables at once.
std::string ledger_counts(Connection& c) {
  // The seven numbers are purchases, wallet lots, wallet consumptions, debt entries, transactions,
  // membership log rows and loyalty events, in that order. Counts reveal inserted or deleted rows
  // but not an UPDATE in place, so a test that must prove a balance unchanged compares the balance
  // as well, as the withdrawal test does with wallet_left.
  return text_of(c, "SELECT (SELECT COUNT(*) FROM member_campaign_purchases) || '/' || "
                    "(SELECT COUNT(*) FROM member_wallet_lots) || '/' || "
                    "(SELECT COUNT(*) FROM member_wallet_consumptions) || '/' || "
                    "(SELECT COUNT(*) FROM member_debt_ledger) || '/' || (SELECT COUNT(*) FROM transactions) || '/' || "
                    "(SELECT COUNT(*) FROM logs WHERE category = 'membership') || '/' || "
                    "(SELECT COUNT(*) FROM member_loyalty_events)");
}

// The four numbers closing a row are total minutes, remaining minutes, expiry and creation time.
// Creation time is 1 throughout, so age does not separate the rows here and ties on expiry fall
// through to the remaining minutes.
TEST(MembershipLots, ConsumptionOrder) {
  // Bonus before paid before manual before anything else, whatever the
  // expiry; then earliest expiry (none last), oldest, smallest remaining.
  std::vector<ms::TimeLot> lots = {
      {"manual-early", "m", {}, "manual", "both", 10, 10, 50, 1},
      {"paid-none", "m", {}, "paid", "both", 10, 10, std::nullopt, 1},
      {"paid-max", "m", {}, "paid", "both", 10, 10, std::numeric_limits<std::int64_t>::max(), 1},
      {"paid-tomorrow-big", "m", {}, "paid", "both", 10, 10, 200, 1},
      {"paid-tomorrow-small", "m", {}, "paid", "both", 10, 5, 200, 1},
      {"bonus-next-month", "m", {}, "bonus", "both", 10, 10, 3000, 1},
      {"other", "m", {}, "migration", "both", 10, 10, 5, 1},
  };
  // The bonus lot leads although it expires at 3000 and the manual lot at 50, because the source
  // kind outranks expiry. Among the paid lots expiring at 200, the one with 5 minutes left goes
  // before the one with 10. A lot without expiry and one expiring at the largest integer keep
  // their input order, so none must not sort behind that maximum.
  ms::sort_time_lots_for_consumption(lots);
  std::vector<std::string> ids;
  for (auto const& l : lots) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"bonus-next-month", "paid-tomorrow-small", "paid-tomorrow-big", "paid-none",
                                           "paid-max", "manual-early", "other"}));

  // A lot fits when it can serve the whole request: a client lot is refused for a request covering
  // both device kinds, while a both lot serves a client request. The odd spellings show that
  // stored text is compared without regard to case, outer spaces or the _only suffix.
  struct Fit {
    char const* stored;
    Scope requested;
    bool fits;
  };
  for (auto const& f : std::vector<Fit>{{"client", Scope::Client, true},
                                        {" Client_Only ", Scope::Client, true},
                                        {"both", Scope::Client, true},
                                        {"console", Scope::Client, false},
                                        {"client", Scope::Both, false},
                                        {"pc", Scope::Both, true},
                                        {"CONSOLE", Scope::Console, true}}) {
    // The stored text is streamed into the message because the rows share this one check, and a
    // failure would not otherwise say which spelling broke it.
    EXPECT_EQ(ms::scope_fits(f.stored, f.requested), f.fits) << f.stored;
  }
}

// With now at 1000, a lot expiring at 1000 is already gone and one expiring at 1001 still counts,
// so the expiry second itself is outside the lot's life. The other two rows separate the remaining
// conditions: one has no minutes left, the other has 5 minutes but a consumed status.
TEST(MembershipLots, ActiveLotsSkipExpiredAndSpent) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_time_lot(c, "at-now", "m", "paid", 10, 1000);
  add_time_lot(c, "one-later", "m", "paid", 10, 1001);
  add_time_lot(c, "empty", "m", "paid", 0);
  must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes, status) "
              "VALUES ('gone', 'm', 'paid', 5, 5, 'consumed')"));
  auto lots = ms::load_active_time_lots(c, "m", 1000);
  ASSERT_TRUE(lots) << lots.error();
  ASSERT_EQ(lots->size(), 1u);
  EXPECT_EQ(lots->front().id, "one-later");
  // A member without wallet lots is a successful call holding an empty optional, not an error.
  // Callers have to test both layers before they read the value.
  auto none = ms::load_wallet_lot_state(c, "nothing");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// One member with one client session, s-1, linked at time 100. A test that builds this fixture has
// a database of its own with a single link row, which is why later queries read
// member_session_links without a WHERE clause.
struct UsageFixture {
  SettlementDb db;
  // Members are initialised in the order they are declared, so db has to stay above this
  // reference, which is bound to the connection db owns.
  Connection& c = db.c();
  UsageFixture() {
    add_member_row(c, "m");
    // gtest's ASSERT macros return from the function they stand in and cannot be used in a
    // constructor, so a failed link is raised as an exception.
    auto r = ms::link_member_session(c, "m", "s-1", std::string_view("MAC-1"), 100, Scope::Client);
    if (!r) throw std::runtime_error(r.error());
  }
  // The elapsed argument is the session's running total, not the time since the last call: 60, 120
  // and 180 in sequence bill one minute per call. A missing link throws here, so tests that expect
  // an unbilled session call the service directly.
  ms::MemberUsageSyncResult sync(std::uint32_t elapsed, std::int64_t rate, bool debt = false,
                                 std::int64_t minimum = 0) {
    ms::MemberUsageSyncArgs a;
    a.session_id = "s-1";
    a.elapsed_seconds = elapsed;
    a.hourly_rate_minor = rate;
    a.debt_allowed = debt;
    // A fixed clock makes the stored time of the minimum charge predictable and puts repeated
    // calls inside the same 3600-second minimum window.
    a.now = 5000;
    a.minimum_charge_minor = minimum;
    a.minimum_window_seconds = 3600;
    auto r = ms::sync_member_session_usage(c, a);
    if (!r) throw std::runtime_error(r.error());
    if (!*r) throw std::runtime_error("no link");
    return **r;
  }
};

// A minute at 1000 an hour costs 16.67, which cannot be drawn exactly. The charge is rounded up
// and the excess is remembered for the next minute. The first minute takes 17, and 17 x 60 is 20
// over 1000, stored as 200000. The second owes 980, takes 17 again and leaves 40 over. The third
// owes 960, which is exactly 16, so the carry returns to 0.
TEST(MemberUsageSync, RateCarryChargesSeventeenSeventeenSixteen) {
  UsageFixture f;
  add_wallet_lot(f.c, "w", "m", "paid", 1000);
  struct Step {
    std::uint32_t elapsed;
    std::int64_t charge;
    std::int64_t carry;
  };
  std::int64_t left = 1000;
  // The steps depend on one another and must stay in this order: both the carry and the billed
  // minutes persist in the link row from one sync to the next, and left follows the wallet down
  // from 1000 to 950.
  for (auto const& s : std::vector<Step>{{60, 17, 200000}, {120, 17, 400000}, {180, 16, 0}}) {
    auto r = f.sync(s.elapsed, 1000);
    left -= s.charge;
    EXPECT_EQ(r.covered_minutes, 1);
    EXPECT_EQ(wallet_left(f.c, "m"), left) << s.elapsed;
    EXPECT_EQ(int_of(f.c, "SELECT rate_carry FROM member_session_links"), s.carry) << s.elapsed;
  }
  // Three minutes at 1000 an hour are fifty, drawn as three consumptions.
  EXPECT_EQ(int_of(f.c, "SELECT SUM(consumed_minor) FROM member_wallet_consumptions WHERE context_type = "
                        "'session_time' AND context_ref = 's-1'"),
            50);
  // The link keeps the total billed so far, and a sync bills the difference between that total and
  // the elapsed minutes. This is what makes the repeated call with 180 seconds harmless to the
  // wallet.
  EXPECT_EQ(int_of(f.c, "SELECT billed_minutes FROM member_session_links"), 3);
  // The same elapsed time again bills nothing and writes nothing.
  auto again = f.sync(180, 1000);
  // covered_minutes speaks of this call alone and billed_minutes of the whole session, so a repeat
  // gives 0 and 3. The consumption count below would catch a row written for zero minutes.
  EXPECT_EQ(again.covered_minutes, 0);
  EXPECT_EQ(again.billed_minutes, 3);
  EXPECT_EQ(int_of(f.c, "SELECT COUNT(*) FROM member_wallet_consumptions"), 3);
}

// Four lots compete for five minutes of a client session. The console lot is a bonus lot with
// plenty left and would come early by kind, so skipping it can only be due to its scope. The bonus
// lot then gives its 2 minutes, the paid lot gives 3, and the wallet is not needed.
TEST(MemberUsageSync, TimeLotsFirstAndScopeRespected) {
  UsageFixture f;
  add_time_lot(f.c, "console-only", "m", "bonus", 100, std::nullopt, "console");
  add_time_lot(f.c, "bonus", "m", "bonus", 2);
  add_time_lot(f.c, "paid", "m", "paid", 10);
  add_wallet_lot(f.c, "w", "m", "paid", 1000);
  auto r = f.sync(300, 1000);  // five minutes
  EXPECT_EQ(r.covered_minutes, 5);
  // The inner SELECT orders by rowid so that the joined text shows the sequence in which the
  // consumptions were written, not just their amounts.
  EXPECT_EQ(text_of(f.c, "SELECT group_concat(lot_id || ':' || consumed_minutes, ',') FROM "
                         "(SELECT * FROM member_time_consumptions ORDER BY rowid)"),
            "bonus:2,paid:3");
  // Draining a lot to zero also changes its status. Queries that filter on active, such as
  // wallet_left for the wallet, rely on the status being moved together with the balance.
  EXPECT_EQ(text_of(f.c, "SELECT status FROM member_time_lots WHERE id = 'bonus'"), "consumed");
  EXPECT_EQ(int_of(f.c, "SELECT remaining_minutes FROM member_time_lots WHERE id = 'console-only'"), 100);
  EXPECT_EQ(wallet_left(f.c, "m"), 1000);
}

// A floor of 500 at 1000 an hour is worth 30 minutes, so 20 seconds of play bill 30 minutes at
// once. Those minutes are prepaid: at 1800 seconds nothing more is due, and second 1801 opens
// minute 31, which is billed as a single minute.
TEST(MemberUsageSync, MinimumFloorBillsThirtyMinutesOnce) {
  UsageFixture f;
  add_wallet_lot(f.c, "w", "m", "paid", 10000);
  auto first = f.sync(20, 1000, false, 500);
  EXPECT_EQ(first.billed_minutes, 30);
  EXPECT_EQ(10000 - wallet_left(f.c, "m"), 500);
  // The time of the minimum charge is kept on the member and not on the session link. The value is
  // the now that the fixture passes in.
  EXPECT_EQ(int_of(f.c, "SELECT last_minimum_charged_at FROM members WHERE id = 'm'"), 5000);
  auto later = f.sync(1800, 1000, false, 500);
  EXPECT_EQ(later.covered_minutes, 0);
  // A part of a minute counts as a whole one, so 1801 seconds are 31 minutes. Only one of them is
  // new, and the floor is not charged a second time for it.
  auto beyond = f.sync(1801, 1000, false, 500);
  EXPECT_EQ(beyond.covered_minutes, 1);
  EXPECT_EQ(beyond.billed_minutes, 31);
  // 30 minutes billed, 20 s used, 100 coverable: 100 x 60 + 1780.
  ms::MemberUsageSyncResult r;
  r.billed_minutes = 30;
  r.coverable_minutes = 100;
  EXPECT_EQ(r.remaining_seconds(20), 7780u);
  // With debt allowed and nothing coverable the result is 0, although 1780 prepaid seconds are
  // still open. A caller therefore has to look at debt_allowed before it takes 0 to mean that time
  // has run out.
  r.debt_allowed = true;
  r.coverable_minutes = 0;
  EXPECT_EQ(r.remaining_seconds(20), 0u);
}

// The same three unpaid minutes are run twice on separate databases, and the debt switch alone
// decides the outcome. The braces end the first fixture before the second begins, so no debt row
// can leak into the second half.
TEST(MemberUsageSync, DebtOrExhaustion) {
  {
    // Three minutes in a single sync cost 50, the same as 17, 17 and 16 in the carry test, so the
    // price does not depend on how often a session is synced. The amount is written as one debit
    // tied to the session id, which is how the session's debt is found again below.
    UsageFixture f;
    auto r = f.sync(180, 1000, true);
    EXPECT_EQ(r.debt_minutes, 3);
    EXPECT_EQ(r.debt_minor, 50);
    EXPECT_FALSE(r.balance_exhausted);
    EXPECT_EQ(text_of(f.c, "SELECT group_concat(entry_type || ':' || amount_minor || ':' || balance_after_minor || ':' "
                           "|| source_entity || ':' || source_entity_id) FROM member_debt_ledger"),
              "debit:50:50:member_session_usage:s-1");
    auto debt = ms::session_debt_charged_minor(f.c, "s-1");
    ASSERT_TRUE(debt);
    EXPECT_EQ(*debt, 50);
  }
  {
    // Without debt the minutes are reported as unbilled and the link's billed total stays at 0.
    // Elapsed time is cumulative, so these minutes are still open at the next sync and are not
    // lost.
    UsageFixture f;
    auto r = f.sync(180, 1000, false);
    EXPECT_TRUE(r.balance_exhausted);
    EXPECT_EQ(r.unbilled_minutes, 3);
    EXPECT_EQ(int_of(f.c, "SELECT COUNT(*) FROM member_debt_ledger"), 0);
    EXPECT_EQ(int_of(f.c, "SELECT billed_minutes FROM member_session_links"), 0);
  }
}

// No link, a blank id and a closed link are ordinary outcomes for the service: the call succeeds
// and holds an empty optional. The ten minutes of elapsed time given for the closed session must
// not reach the ledger.
TEST(MemberUsageSync, ClosedOrBlankSessionIsNotBilled) {
  UsageFixture f;
  ms::MemberUsageSyncArgs a;
  a.session_id = "  ";
  auto blank = ms::sync_member_session_usage(f.c, a);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  ASSERT_TRUE(ms::close_member_session_link(f.c, "s-1", 200));
  a.session_id = "s-1";
  a.elapsed_seconds = 600;
  auto closed = ms::sync_member_session_usage(f.c, a);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
  // An early return must not leave a transaction open, since the next action on this connection
  // would then run inside it.
  EXPECT_FALSE(f.c.in_transaction());
}

// The configuration is a single row with id 1. REPLACE drops an existing row and writes a new one,
// so a column not named here falls back to its default. The rate is in basis points: 1000 is 10
// percent.
void enable_bonus(Connection& c, std::int64_t bps, std::int64_t minimum = 0) {
  must(c.exec("INSERT OR REPLACE INTO member_topup_bonus_config (id, enabled, percent_bps, min_amount_minor) "
              "VALUES (1, 1, ?1, ?2)",
              bps, minimum));
}

// Builds the request shared by top-ups, debt payments, charges and withdrawals. Charges pass
// nullopt as the method because no money changes hands at that moment.
ms::MoneyActionRequest money(std::string member, std::int64_t amount, std::optional<std::string> method = "cash") {
  ms::MoneyActionRequest r;
  r.member_id = std::move(member);
  r.amount_minor = amount;
  r.currency = "EUR";
  r.payment_method = std::move(method);
  return r;
}

// The bonus is 10 percent of 10000, and the minimum of 5000 is met. The bonus becomes a lot of its
// own, so that paid and given money stay apart for later withdrawals and refunds.
TEST(MembershipTopUp, PaidAndBonusLotsOneSaleRow) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  enable_bonus(c, 1000, 5000);
  auto r = ms::wallet_top_up_paid(c, money("m", 10000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->action, "wallet_top_up_paid");
  ASSERT_TRUE(r->summary);
  EXPECT_EQ(r->summary->wallet_paid_minor, 10000);
  EXPECT_EQ(r->summary->wallet_bonus_minor, 1000);
  // Sorting by source_kind in descending order puts paid before bonus whichever of the two was
  // inserted first.
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || total_minor || ':' || COALESCE(note, '-')) FROM "
                       "(SELECT * FROM member_wallet_lots ORDER BY source_kind DESC)"),
            "paid:10000:-,bonus:1000:topup_bonus");
  // The bonus is not money taken in: the sale row is the amount paid.
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount || ':' || payment_method || ':' || is_refund || ':' "
                       "|| member_id FROM transactions"),
            "member_wallet_topup:10000:cash:0:m");
  // The purchase points at its sale row. This link carries weight later: refunds and settlement
  // stamps start from the purchase id and have to reach the transaction through it.
  EXPECT_EQ(int_of(c, "SELECT sale_transaction_id = (SELECT id FROM transactions) FROM member_campaign_purchases"), 1);
  // The snapshot is compared as exact text, so key order and spacing are part of the expectation.
  // The creation time comes from the clock and is therefore read back from the purchase row, which
  // must hold the same second.
  EXPECT_EQ(text_of(c, "SELECT snapshot_json FROM member_campaign_purchases"),
            R"({"created_at_epoch":)" + std::to_string(int_of(c, "SELECT purchased_at FROM member_campaign_purchases")) +
                R"(,"entitlement_bonus_minor":1000,"entitlement_bonus_minutes":0,"entitlement_paid_minor":10000,)"
                R"("entitlement_paid_minutes":0,"kind":"wallet_topup","method_discount_bps":0,)"
                R"("method_discount_minor":0,"name":"Wallet Top Up","payment_method":"cash","payment_minor":10000})");
  EXPECT_EQ(text_of(c, "SELECT action || ' ' || message FROM logs WHERE category = 'membership'"),
            "walletTopUp wallet_top_up_paid amount_minor=10000 paid_minor=10000 bonus_minor=1000 currency=EUR");
  EXPECT_EQ(int_of(c, "SELECT points_delta FROM member_loyalty_events"), 100);

  // One unit below the minimum of 5000 is still a valid top-up, but it brings no bonus, so the
  // count of bonus lots stays at the one from before.
  auto small = ms::wallet_top_up_paid(c, money("m", 4999));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_lots WHERE source_kind = 'bonus'"), 1);
  // An internal method never earns a bonus.
  ASSERT_TRUE(ms::wallet_top_up_paid(c, money("m", 9000, "Member_Wallet")));
  // 9000 is above the minimum, so the payment method alone withholds the bonus here. The mixed
  // case shows that the method name is matched without regard to case.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_lots WHERE source_kind = 'bonus'"), 1);
}

// The cases share one database, and a refusal that wrote a row would also spoil the counts of the
// cases after it. A full set of zeros after each refusal shows that member, amount and method are
// checked without leaving a trace.
TEST(MembershipTopUp, RefusalsWriteNothing) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  struct Case {
    std::string member;
    std::int64_t amount;
    std::optional<std::string> method;
    std::string code;
  };
  for (auto const& k : std::vector<Case>{
           {"m", 0, "cash", "invalidTopUpAmount"},
           {"m", -5, "cash", "invalidTopUpAmount"},
           // The ledger cannot book more than 10^12; the lots must not hold it either.
           {"m", ms::MAX_ACTION_AMOUNT_MINOR + 1, "cash", "invalidTopUpAmount"},
           {"m", 9'000'000'000'000'000'000, "cash", "invalidTopUpAmount"},
           {"nobody", 100, "cash", "memberNotFound"},
           {"m", 100, "online_qr", "onlinePayNotCollected"},
       }) {
    auto r = ms::wallet_top_up_paid(c, money(k.member, k.amount, k.method));
    ASSERT_FALSE(r) << k.amount;
    EXPECT_EQ(r.error(), k.code);
    EXPECT_EQ(ledger_counts(c), "0/0/0/0/0/0/0") << k.code;
  }
  // The member owes nothing, yet the answer is about the amount and not memberHasNoDebt. The limit
  // is thus checked before the debt is looked up.
  auto debt = ms::pay_member_debt(c, money("m", ms::MAX_ACTION_AMOUNT_MINOR + 1));
  ASSERT_FALSE(debt);
  EXPECT_EQ(debt.error(), "invalidDebtPaymentAmount");
}

TEST(MembershipTopUp, OnlineStampLastsOneAction) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  {
    // The block sets how long the stamp lives. While it is in force an online_qr payment is
    // accepted, and the provider and reference are copied to the sale row, which is booked as
    // confirmed.
    ms::OnlineStampScope stamp("online:gateway", "ref-1");
    auto r = ms::wallet_top_up_paid(c, money("m", 700, "online_qr"));
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_FALSE(ms::current_online_stamp());
  EXPECT_EQ(text_of(c, "SELECT payment_provider || '/' || payment_txn_ref || '/' || settlement_state FROM transactions"),
            "online:gateway/ref-1/confirmed");
  // The same request that just succeeded is refused once the stamp is gone, so one collected
  // payment cannot cover two top-ups. The count of one transaction confirms that the refusal
  // booked nothing.
  auto again = ms::wallet_top_up_paid(c, money("m", 700, "online_qr"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "onlinePayNotCollected");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), 1);
}

// The log row belongs to the same transaction as the money. If it cannot be written, the lots, the
// purchase and the sale must vanish with it.
TEST(MembershipTopUp, FailingLogRollsBackTheWholeAction) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  // RAISE(ABORT) undoes the failing statement but leaves the surrounding transaction open in
  // SQLite. The empty ledger below therefore depends on the action rolling back by itself.
  must(c.execute("CREATE TRIGGER no_logs BEFORE INSERT ON logs BEGIN SELECT RAISE(ABORT, 'log disk full'); END"));
  auto r = ms::wallet_top_up_paid(c, money("m", 1000));
  ASSERT_FALSE(r);
  // Searching backwards from position 0 matches at the very start or not at all, which makes this
  // a prefix test. The rest of the text comes from SQLite and is not pinned down.
  EXPECT_EQ(r.error().rfind("membershipLogError: ", 0), 0u) << r.error();
  EXPECT_EQ(ledger_counts(c), "0/0/0/0/0/0/0");
  EXPECT_FALSE(c.in_transaction());
}

// 800 is paid in against a debt of 500. The debt is cleared first, 300 goes on to the wallet, and
// the 10 percent bonus is worked out on those 300, giving 30 and not 80.
TEST(MembershipDebt, TopUpOfAMemberInDebtPaysTheDebtFirst) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  enable_bonus(c, 1000);
  auto charged = ms::charge_member_debt(c, money("m", 500, std::nullopt), 0.0);
  ASSERT_TRUE(charged) << charged.error();
  EXPECT_EQ(charged->remaining_uncovered_minor, 500);
  EXPECT_EQ(debt_of(c, "m"), 500);

  auto r = ms::wallet_top_up_paid(c, money("m", 800));
  ASSERT_TRUE(r) << r.error();
  // The result reports the debt payment although a top-up was asked for, and consumed_minor is the
  // part that went to the debt. Callers cannot assume that the action in the result repeats the
  // one they called.
  EXPECT_EQ(r->action, "pay_member_debt");
  EXPECT_EQ(r->consumed_minor, 500);
  EXPECT_EQ(debt_of(c, "m"), 0);
  EXPECT_EQ(text_of(c, "SELECT group_concat(entry_type || ':' || amount_minor || ':' || balance_after_minor || ':' || "
                       "source_entity, ',') FROM (SELECT * FROM member_debt_ledger ORDER BY rowid)"),
            "debit:500:500:membership_charge,credit:500:0:membership");
  // The charge books the whole amount on account; the payment books what paid
  // the debt and the top-up what reached the wallet: 800 taken in, in all.
  EXPECT_EQ(text_of(c, "SELECT group_concat(transaction_type || ':' || amount || ':' || payment_method, ',') FROM "
                       "(SELECT * FROM transactions ORDER BY id)"),
            "member_debt_charge:500:on_account,member_debt_payment:500:cash,member_wallet_topup:300:cash");
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || total_minor, ',') FROM "
                       "(SELECT * FROM member_wallet_lots ORDER BY source_kind DESC)"),
            "paid:300,bonus:30");
  ASSERT_TRUE(r->summary);
  EXPECT_EQ(r->summary->debt_balance_minor, 0);
  EXPECT_EQ(r->summary->wallet_paid_minor, 300);
  // The log calls the 300 that went on to the wallet overpaid. The number describes this payment,
  // not money that was lost or returned.
  EXPECT_EQ(text_of(c, "SELECT message FROM logs WHERE action = 'memberDebtPaid'"),
            "paid_minor=500 balance_after_minor=0 overpaid_minor=300");

  // A direct debt payment with nothing owed is refused and does not turn into a top-up. The
  // diversion works in one direction: from top-up to debt.
  auto none = ms::pay_member_debt(c, money("m", 100));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "memberHasNoDebt");
}

// Of a 1500 charge, 1000 comes from the lot usable on both device kinds and 500 becomes debt. The
// client_only lot still holds 400 but does not fit this kind of spending, so it stays whole even
// while the member goes into debt.
TEST(MembershipDebt, ChargeDrawsConsoleUsableWalletFirst) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_wallet_lot(c, "both", "m", "paid", 1000);
  add_wallet_lot(c, "client", "m", "paid", 400, "client_only");
  auto r = ms::charge_member_debt(c, money("m", 1500, std::nullopt), 0.2);
  ASSERT_TRUE(r) << r.error();
  // consumed_minor is the full charge, wallet part and debt part together. The draw on the wallet
  // is this value less remaining_uncovered_minor: 1500 - 500 = 1000.
  EXPECT_EQ(r->consumed_minor, 1500);
  EXPECT_EQ(r->remaining_uncovered_minor, 500);
  EXPECT_EQ(int_of(c, "SELECT remaining_minor FROM member_wallet_lots WHERE id = 'client'"), 400);
  EXPECT_EQ(text_of(c, "SELECT context_type || ':' || consumed_minor FROM member_wallet_consumptions"),
            "wallet_spend:1000");
  EXPECT_EQ(debt_of(c, "m"), 500);
  // A charge is kept as a purchase with a negative payment, so the sign tells money owed or handed
  // out from money taken in.
  EXPECT_EQ(int_of(c, "SELECT payment_minor FROM member_campaign_purchases"), -1500);
  // VAT is contained in the amount: 1500 / 1.2 is 1250 net, which leaves 250. The sale row carries
  // the whole charge, whatever share the wallet covered.
  EXPECT_EQ(text_of(c, "SELECT amount || ':' || vat_amount || ':' || payment_method FROM transactions"),
            "1500:250:on_account");
  for (auto amount : {std::int64_t{0}, ms::MAX_DEBT_CHARGE_MINOR + 1}) {
    auto bad = ms::charge_member_debt(c, money("m", amount), 0.0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalidDebtChargeAmount");
  }
}

// The call takes the order's total debt and returns what it newly wrote. Repeating 700 adds
// nothing, and raising the total to 900 adds the missing 200, so a retried order cannot be charged
// twice.
TEST(MembershipDebt, OrderDebtIsRecordedOnce) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto first = ms::record_order_debt_if_absent_on_tx(c, "m", 42, 700, std::nullopt, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 700);
  auto again = ms::record_order_debt_if_absent_on_tx(c, "m", 42, 700, std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  auto more = ms::record_order_debt_if_absent_on_tx(c, "m", 42, 900, std::nullopt, std::nullopt);
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, 200);
  EXPECT_EQ(debt_of(c, "m"), 900);
}

// Three time lots differ in source, scope and expiry so that each total can be traced to one lot.
// The scope totals do not overlap: the 7 minutes usable on both device kinds are not added to the
// client or console figure.
TEST(MembershipSummary, BalancesBySourceAndScope) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  // The summary takes no time argument and works from the current clock, so the lots need an
  // expiry that really lies ahead. A fixed small number would make them count as expired.
  auto const soon = ms::now_epoch() + 3600;
  add_time_lot(c, "t1", "m", "paid", 10, soon, "client_only");
  add_time_lot(c, "t2", "m", "bonus", 5, soon, "console");
  add_time_lot(c, "t3", "m", "manual", 7, soon + 10, "both");
  add_wallet_lot(c, "w1", "m", "bonus", 30);
  // Credits exceed debits by 200. The summary passes the negative balance on, while
  // member_debt_balance_minor further down holds it at 0, so the two are not interchangeable.
  must(c.exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor) VALUES "
              "('d1', 'm', 'debit', 500), ('d2', 'm', 'credit', 700)"));
  auto s = ms::get_membership_summary(c, "m");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->time_paid_minutes, 10);
  EXPECT_EQ(s->time_bonus_minutes, 5);
  EXPECT_EQ(s->time_manual_minutes, 7);
  EXPECT_EQ(s->time_client_minutes, 10);
  EXPECT_EQ(s->time_console_minutes, 5);
  EXPECT_EQ(s->time_both_minutes, 7);
  EXPECT_EQ(s->wallet_bonus_minor, 30);
  EXPECT_EQ(s->active_source, "bonus_time");
  EXPECT_EQ(s->debt_balance_minor, -200);
  ASSERT_TRUE(s->next_time_expiry);
  // The group gathers the lots sharing the earliest expiry: 10 paid and 5 bonus minutes make 15.
  // The manual lot ends ten seconds later and stays out, which is why the last number is 0.
  EXPECT_EQ(*s->next_time_expiry, (ms::MembershipExpiryGroup{soon, 15, 10, 5, 0}));
  auto clamped = ms::member_debt_balance_minor(c, "m");
  ASSERT_TRUE(clamped);
  EXPECT_EQ(*clamped, 0);
  auto missing = ms::get_membership_summary(c, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "memberNotFound");
}

// 6000 an hour is 100 a minute, or 80 after the 20 percent discount. A wallet of 5000 then covers
// 62.5 minutes, rounded down to 62 because a minute that is only half paid cannot be promised.
// Without the discount it covers 50.
TEST(MembershipCoverage, WalletMinutesAtTheRate) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  must(c.exec("UPDATE members SET member_discount_bps = 2000 WHERE id = 'm'"));
  add_wallet_lot(c, "w", "m", "paid", 5000);
  auto const now = ms::now_epoch();
  auto discounted = ms::remaining_coverable_minutes_on_tx(c, "m", now, Scope::Client, 6000, true, 0);
  ASSERT_TRUE(discounted) << discounted.error();
  EXPECT_EQ(*discounted, 62);
  auto full = ms::remaining_coverable_minutes_on_tx(c, "m", now, Scope::Client, 6000, false, 0);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, 50);
  // Bought time switches the discount off for the wallet part.
  add_time_lot(c, "t", "m", "paid", 10);
  auto with_time = ms::remaining_coverable_minutes_on_tx(c, "m", now, Scope::Client, 6000, true, 0);
  ASSERT_TRUE(with_time);
  // 10 bought minutes plus 5000 at the full price of 100 make 60. Owning time thus gives a smaller
  // figure than the 62 from before, because the wallet part loses its discount.
  EXPECT_EQ(*with_time, 60);
}

// The top-up of 1000 brought a bonus of 100. Withdrawing 400 of the 1000 takes away the same share
// of the bonus, 40, so the member cannot keep a bonus on money that was taken out again.
TEST(MembershipWithdrawal, TakesBackTheBonusShareAndBooksARefund) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  enable_bonus(c, 1000);
  ASSERT_TRUE(ms::wallet_top_up_paid(c, money("m", 1000)));
  auto r = ms::withdraw_wallet_cash(c, money("m", 400), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->consumed_minor, 400);
  EXPECT_EQ(r->refund_minor, 400);
  EXPECT_EQ(r->remaining_uncovered_minor, 0);
  // The two lots are reduced differently. The paid lot keeps its total of 1000 and has 600 left,
  // as after a spend, while the bonus lot is lowered in total too, as if only 60 had been granted.
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || remaining_minor || '/' || total_minor, ',') FROM "
                       "(SELECT * FROM member_wallet_lots ORDER BY source_kind DESC)"),
            "paid:600/1000,bonus:60/60");
  // The original purchase is corrected to the reduced bonus as well, keeping its entitlement in
  // step with the lot total.
  EXPECT_EQ(int_of(c, "SELECT entitlement_bonus_minor FROM member_campaign_purchases WHERE snapshot_json LIKE "
                      "'%wallet_topup%'"),
            60);
  // Refund rows hold positive amounts, and is_refund gives the direction. A sum over transactions
  // has to look at that flag; the purchase row below uses a negative payment instead.
  EXPECT_EQ(text_of(c, "SELECT group_concat(transaction_type || ':' || amount || ':' || is_refund, ',') FROM "
                       "(SELECT * FROM transactions ORDER BY id)"),
            "member_wallet_topup:1000:0,member_wallet_topup:400:1");
  EXPECT_EQ(int_of(c, "SELECT payment_minor FROM member_campaign_purchases WHERE snapshot_json LIKE "
                      "'%wallet_withdrawal%'"),
            -400);

  // Only paid money can be taken out; an advance needs the switch and a
  // member who may run a debt, and a refusal leaves the draws undone.
  auto counts = ledger_counts(c);
  // The wallet holds 660, but 60 of it is bonus, so 700 is measured against 600 of paid money. The
  // counts and the balance are both compared, because a draw that was not undone would change an
  // existing lot.
  auto refused = ms::withdraw_wallet_cash(c, money("m", 700), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "insufficientWalletBalance");
  EXPECT_EQ(ledger_counts(c), counts);
  EXPECT_EQ(wallet_left(c, "m"), 660);
  // With the switch on, 600 comes from paid money and the missing 100 is handed out as an advance.
  // That part is booked as debt and gets a cash-advance transaction of its own.
  auto advance = ms::withdraw_wallet_cash(c, money("m", 700), true);
  ASSERT_TRUE(advance) << advance.error();
  EXPECT_EQ(advance->remaining_uncovered_minor, 100);
  EXPECT_EQ(debt_of(c, "m"), 100);
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount || ':' || is_refund FROM transactions "
                       "ORDER BY id DESC LIMIT 1"),
            "member_cash_advance:100:1");
  // The member does not exist, yet the error names the amount, so the range is checked before the
  // member is looked up.
  for (auto amount : {std::int64_t{0}, ms::MAX_DEBT_CHARGE_MINOR + 1}) {
    auto bad = ms::withdraw_wallet_cash(c, money("nobody", amount), true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalidWithdrawalAmount");
  }
}

// A package as its sale writes it: 600 paid minutes for 1000, booked at 20 %
// VAT, with 50 loyalty points earned.
std::string add_package_purchase(Connection& c, std::string const& member, std::int64_t minutes_left) {
  // 1000 including 20 percent VAT splits into 833 net and 167 tax, rounded so that the parts add
  // up to the gross amount.
  must(c.exec("INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, amount, "
              "vat_rate, payment_method, member_id, currency) VALUES ('member_package_sale', 833, 167, 1000, 1000, 1000, 0.2, "
              "'card', ?1, 'EUR')",
              member));
  // The rowid has to be read before the next INSERT on this connection, which would replace it.
  // The purchase stores it as its link to the sale.
  auto const sale = c.last_insert_rowid();
  must(c.exec("INSERT INTO member_campaign_purchases (id, member_id, payment_minor, entitlement_paid_minutes, "
              "snapshot_json, currency, sale_transaction_id) VALUES ('pk', ?1, 1000, 600, "
              "'{\"kind\":\"package_purchase\",\"name\":\"Six hours\",\"payment_method\":\"card\"}', 'EUR', ?2)",
              member, sale));
  // Use is expressed by the gap between the 600 total minutes and the minutes left. No consumption
  // rows are written, so a refund test built on this helper relies on the lot itself.
  must(c.exec("INSERT INTO member_time_lots (id, member_id, purchase_id, source_kind, total_minutes, "
              "remaining_minutes) VALUES ('pk-lot', ?1, 'pk', 'paid', 600, ?2)",
              member, minutes_left));
  // The event names the purchase as its source, which lets a refund find the points that the sale
  // earned. The ids here are fixed, so the helper can run once per database.
  must(c.exec("INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta, amount_minor, "
              "source_entity, source_entity_id) VALUES ('le', ?1, 'spend', 50, 1000, 'member_campaign_purchases', "
              "'pk')",
              member));
  return "pk";
}

// Half of 600 minutes is unused, so the first refund returns 500 of 1000. The steps build on one
// another: the second call meets a purchase whose unused part is already paid back, and the full
// refund then returns the rest.
TEST(MembershipRefund, RemainderThenNothingThenFull) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_member_row(c, "other");
  add_cashier_row(c, "c-1");
  auto const pk = add_package_purchase(c, "m", 300);
  auto preview = ms::get_purchase_refund_preview(c, "m", pk);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->refund_remaining_minor, 500);
  EXPECT_EQ(preview->refund_full_minor, 1000);
  EXPECT_EQ(preview->used_paid_minutes, 300);
  EXPECT_TRUE(preview->is_used);

  // The last argument picks the mode: false returns the value of what is unused, true returns
  // whatever has not yet been refunded, used or not.
  auto first = ms::refund_purchase_partial(c, "m", pk, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->refund_minor, 500);
  EXPECT_EQ(text_of(c, "SELECT status || ':' || refunded_paid_minor FROM member_campaign_purchases"),
            "refunded_partial:500");
  // The lot is emptied along with the refund. Otherwise the member would hold both the money and
  // the 300 minutes.
  EXPECT_EQ(text_of(c, "SELECT status || ':' || remaining_minutes FROM member_time_lots"), "cancelled:0");
  // The refund row reverses the sale at its VAT rate and method.
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount || ':' || vat_amount || ':' || payment_method || ':' "
                       "|| currency || ':' || reverses_transaction_id FROM transactions WHERE is_refund = 1"),
            "member_package_sale:500:83:card:EUR:1");
  // Half of the payment went back, so half of the 50 points is taken away. The full refund below
  // brings the sum to 0.
  EXPECT_EQ(int_of(c, "SELECT SUM(points_delta) FROM member_loyalty_events"), 25);

  auto after = ms::get_purchase_refund_preview(c, "m", pk);
  ASSERT_TRUE(after);
  // The two previews part ways after the first refund: nothing unused is left to pay for, but 500
  // of the original 1000 has not been returned yet.
  EXPECT_EQ(after->refund_remaining_minor, 0);
  EXPECT_EQ(after->refund_full_minor, 500);
  auto nothing = ms::refund_purchase_partial(c, "m", pk, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "nothingRefundable");

  auto full = ms::refund_purchase_partial(c, "m", pk, std::string("c-1"), std::string("gone"), true);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->refund_minor, 500);
  EXPECT_EQ(text_of(c, "SELECT status || ':' || refunded_paid_minor FROM member_campaign_purchases"),
            "refunded_full:1000");
  // The two refunds of 500 add up to the sale price, so repeated refunds do not pay out more than
  // was taken in.
  EXPECT_EQ(int_of(c, "SELECT SUM(amount) FROM transactions WHERE is_refund = 1"), 1000);
  EXPECT_EQ(int_of(c, "SELECT SUM(points_delta) FROM member_loyalty_events"), 0);
  EXPECT_EQ(text_of(c, "SELECT message FROM logs WHERE action = 'refundIssued' ORDER BY id DESC LIMIT 1"),
            "purchase_id=pk refund_minor=500 note=gone");

  // A purchase belonging to someone else and one that does not exist give the same answer. The
  // member id is part of the lookup, so a valid purchase id alone is not enough for a refund.
  for (auto const& [member, purchase] : std::vector<std::pair<std::string, std::string>>{{"other", "pk"},
                                                                                         {"m", "nope"}}) {
    auto missing = ms::refund_purchase_partial(c, member, purchase, std::nullopt, std::nullopt, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "purchaseNotFound");
  }
}

// A debt payment bought no time and no wallet money, so refunding it has to restore what it
// removed: the debt goes from 300 to 0 with the payment and back to 300 with the refund.
TEST(MembershipRefund, DebtPaymentRefundPutsTheDebtBack) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  ASSERT_TRUE(ms::charge_member_debt(c, money("m", 300, std::nullopt), 0.0));
  auto paid = ms::pay_member_debt(c, money("m", 300));
  ASSERT_TRUE(paid) << paid.error();
  auto r = ms::refund_purchase_partial(c, "m", *paid->purchase_id, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->refund_minor, 300);
  EXPECT_EQ(debt_of(c, "m"), 300);
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount FROM transactions WHERE is_refund = 1"),
            "member_debt_payment:300");
}

TEST(MembershipRefund, RefundableRule) {
  // The seven numbers share one type, so the compiler would not notice two of them swapped. The
  // rows must follow the order of these declarations, which is also the argument order of the call
  // below.
  struct Case {
    std::optional<std::string_view> kind;
    std::int64_t p, r, c, e, f, g, expected;
  };
  for (auto const& k : std::vector<Case>{
           {"package_purchase", 1000, 0, 300, 600, 0, 0, 500},
           {"package_purchase", 1000, 0, 600, 600, 0, 60, 0},  // bonus used up: nothing
           {"time_sale", 1000, 0, 50, 100, 0, 10, 400},        // 500 minus the used bonus at 100
           {std::nullopt, 0, 0, 10, 10, 0, 0, 0},
           {"wallet_topup", 1000, 1000, 10, 10, 0, 0, 0},
       }) {
    // In the time sale, half of 1000 gives 500, and the 10 used bonus minutes are priced at 1000 /
    // 100 = 10 each, so 400 is left. A package is treated more strictly: once its bonus is used up
    // the result is 0.
    EXPECT_EQ(ms::purchase_refundable_minor(k.kind, k.p, k.r, k.c, k.e, k.f, k.g), k.expected);
  }
}

// Covers both signs of one call: positive minutes add a manual lot without a purchase, and
// negative minutes draw from existing lots. For a client deduction the 30 and 40 minute lots can
// be used, while the 120 console minutes cannot.
TEST(MembershipManualTime, GrantDeductAndBounds) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto granted = ms::grant_manual_time(c, "m", 120, std::nullopt, Scope::Console, std::nullopt, std::nullopt);
  ASSERT_TRUE(granted) << granted.error();
  EXPECT_EQ(text_of(c, "SELECT source_kind || ':' || device_scope || ':' || remaining_minutes || ':' || "
                       "COALESCE(purchase_id, '-') FROM member_time_lots"),
            "manual:console:120:-");
  add_time_lot(c, "both", "m", "paid", 30);
  add_time_lot(c, "client", "m", "paid", 40, std::nullopt, "client");
  auto taken = ms::grant_manual_time(c, "m", -50, std::nullopt, Scope::Client, std::nullopt, std::nullopt);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->consumed_minutes, 50);
  EXPECT_EQ(int_of(c, "SELECT SUM(remaining_minutes) FROM member_time_lots WHERE device_scope <> 'console'"), 20);
  // A deduction leaves consumption rows behind, just as play does. The context keeps them apart
  // from session time.
  EXPECT_EQ(int_of(c, "SELECT SUM(consumed_minutes) FROM member_time_consumptions WHERE context_type = "
                      "'refund_adjustment' AND context_ref = 'manual_time_adjustment'"),
            50);
  struct Case {
    std::int64_t minutes;
    std::string code;
  };
  // The smallest 64-bit number has no positive counterpart, so it must be turned down before the
  // code negates it. The last row asks for 21 minutes when 20 fit the client scope, although the
  // console lot still holds 120.
  for (auto const& k : std::vector<Case>{{0, "invalidManualTimeMinutes"},
                                         {9'000'000'000'000'000'000, "invalidManualTimeMinutes"},
                                         {std::numeric_limits<std::int64_t>::min(), "invalidManualTimeMinutes"},
                                         {-21, "insufficientTimeToDeduct"}}) {
    // The total is taken before the call and compared afterwards, so a deduction that drained some
    // lots and then ran short would be noticed.
    auto before = int_of(c, "SELECT SUM(remaining_minutes) FROM member_time_lots");
    auto r = ms::grant_manual_time(c, "m", k.minutes, std::nullopt, Scope::Client, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << k.minutes;
    EXPECT_EQ(r.error(), k.code);
    EXPECT_EQ(int_of(c, "SELECT SUM(remaining_minutes) FROM member_time_lots"), before);
  }
  // The summary adds up without overflow after the largest grant allowed.
  ASSERT_TRUE(ms::grant_manual_time(c, "m", ms::MAX_MANUAL_TIME_MINUTES, std::nullopt, Scope::Both, std::nullopt,
                                    std::nullopt));
  auto s = ms::get_membership_summary(c, "m");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->time_manual_minutes, 120 + ms::MAX_MANUAL_TIME_MINUTES);
}

// The top-up of 800 against a debt of 500 produces one charge and one payment entry. The 300 that
// reached the wallet is no debt movement and must not appear on the page.
TEST(MembershipDebtLedgerPage, PaymentListedInItsGroup) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  must(c.exec("UPDATE members SET display_name = 'Ana' WHERE id = 'm'"));
  ASSERT_TRUE(ms::charge_member_debt(c, money("m", 500, std::nullopt), 0.0));
  ASSERT_TRUE(ms::wallet_top_up_paid(c, money("m", 800)));
  namespace dl = veradazud_db::members::debt_ledger;
  dl::DebtLedgerFilter f;
  f.date_key = "custom";
  f.from = 0;
  // The rows carry the clock time of the calls above, so the upper bound lies a little ahead to be
  // sure that they fall inside the range.
  f.to = ms::now_epoch() + 10;
  auto page = dl::get_member_debt_ledger_page(c, f, std::nullopt, std::nullopt, 0, 50, 1, 0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 2);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].kind, dl::MemberDebtLedgerKind::Payment);
  // On the page a payment has a negative amount, whereas the debt ledger table stores credits as
  // positive numbers with an entry type.
  EXPECT_EQ(page->rows[0].amount_minor, -500);
  EXPECT_EQ(page->rows[0].member_name, "Ana");
  EXPECT_EQ(page->rows[1].kind, dl::MemberDebtLedgerKind::Charge);
  EXPECT_EQ(page->totals, (veradazud_types::types::general::MemberDebtLedgerTotals{500, 500, 0, 0}));

  // Part of a name in lower case finds Ana. The very large number in the place where the other
  // calls pass 50 must neither fail nor hide the row.
  auto paid_only = dl::get_member_debt_ledger_page(c, f, "an", "paid", 0, 9'000'000'000'000'000'000, 1, 0);
  ASSERT_TRUE(paid_only) << paid_only.error();
  EXPECT_EQ(paid_only->total, 1);
  // The kind filter is matched exactly: paid is accepted and Paid is an error, not an empty page.
  auto bad = dl::get_member_debt_ledger_page(c, f, std::nullopt, "Paid", 0, 50, 1, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalidDebtLedgerKind");
  // A custom range needs both ends. A missing end is reported and not replaced by the current
  // time.
  f.to.reset();
  auto no_to = dl::get_member_debt_ledger_page(c, f, std::nullopt, std::nullopt, 0, 50, 1, 0);
  ASSERT_FALSE(no_to);
  EXPECT_EQ(no_to.error(), "Missing 'to' timestamp");
  // A note is shown when a person could have written it. Outer spaces are trimmed, a reference
  // such as order:12 is dropped, and text on a session usage entry is not shown at all.
  EXPECT_EQ(dl::human_note("membership", "  paid at the bar "), "paid at the bar");
  EXPECT_EQ(dl::human_note("membership", "order:12"), std::nullopt);
  EXPECT_EQ(dl::human_note("member_session_usage", "hello"), std::nullopt);
}

// The rows cover the borders of the rule: a lot due exactly at 1000, one still running, one of
// another member, a wallet lot past its time and an expired wallet lot with nothing left.
TEST(MembershipExpiry, DueLotsRetiredAndPurchasesExpired) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_member_row(c, "n");
  must(c.exec("INSERT INTO member_campaign_purchases (id, member_id, snapshot_json, status) VALUES "
              "('p', 'm', '{}', 'partially_used'), ('q', 'm', '{}', 'refunded_partial')"));
  add_time_lot(c, "due", "m", "paid", 30, 1000);
  // Expiry is judged by the 1000 passed in, but the summary returned afterwards uses the real
  // clock. This lot needs a date ahead of both to appear as the 30 minutes expected below.
  add_time_lot(c, "later", "m", "paid", 30, ms::now_epoch() + 3600);
  add_time_lot(c, "other-member", "n", "paid", 30, 900);
  must(c.exec("UPDATE member_time_lots SET purchase_id = 'p' WHERE id = 'due'"));
  must(c.exec("INSERT INTO member_wallet_lots (id, member_id, purchase_id, source_kind, total_minor, remaining_minor, "
              "expires_at) VALUES ('w', 'm', 'q', 'bonus', 50, 50, 10), ('spent', 'm', NULL, 'paid', 50, 0, 10)"));
  auto r = ms::expire_rights(c, std::string("m"), 1000, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The two are the time lot due and the wallet lot w. The spent lot is past its date as well but
  // holds no money, so it is not counted.
  EXPECT_EQ(r->expired_lots, 2u);
  ASSERT_TRUE(r->summary);
  EXPECT_EQ(r->summary->time_paid_minutes, 30);
  EXPECT_EQ(text_of(c, "SELECT group_concat(id || ':' || status || ':' || remaining_minutes, ',') FROM "
                       "(SELECT * FROM member_time_lots ORDER BY id)"),
            "due:expired:0,later:active:30,other-member:active:30");
  // The partly used purchase turns expired with its lot. The partly refunded one keeps its status
  // although its lot w expired too, so the trace of the refund is not overwritten.
  EXPECT_EQ(text_of(c, "SELECT group_concat(id || ':' || status, ',') FROM (SELECT * FROM member_campaign_purchases "
                       "ORDER BY id)"),
            "p:expired,q:refunded_partial");
  // Without a member the call covers everyone. The first run has already retired m's lots, which
  // leaves the one lot of n, and with no single member there is no summary to return.
  auto sweep = ms::expire_rights(c, std::nullopt, 1000, std::nullopt, std::nullopt);
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_EQ(sweep->expired_lots, 1u);
  EXPECT_EQ(sweep->member_id, "");
  EXPECT_FALSE(sweep->summary);
  // One log row is written per run, not per lot, and the sweep over all members leaves member_id
  // empty.
  EXPECT_EQ(text_of(c, "SELECT group_concat(COALESCE(member_id, '-') || ' ' || message, ',') FROM logs WHERE action = "
                       "'expiredBalanceCleanup'"),
            "m expired_lots=2 note=,- expired_lots=1 note=");
  auto unknown = ms::expire_rights(c, std::string("nobody"), 1000, std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "memberNotFound");
}

// The base tier gives 100 with no points at all, so a result of 0 has to be caused by the case
// itself. An own discount of 1500 beats gold at 1200 and is not added to it, and 250 points reach
// silver at 200 but not gold at 300.
TEST(MembershipDiscounts, BillingDiscountTakesTheLargestNeverTheSum) {
  struct Case {
    char const* name;
    char const* setup;
    char const* scope;
    std::int64_t expected;
  };
  // The inactive manual tier yields 0 and does not fall back to the base tier. In the last case
  // the loyalty scope shuts out the session, yet the subscription still gives 800, so its own
  // scope is judged separately and a grace status counts.
  for (auto const& k : std::vector<Case>{
           {"the tier of no points", "", "session", 100},
           {"own beats tier", "UPDATE members SET member_discount_bps = 1500, manual_tier_code = 'gold';", "session",
            1500},
           {"tier beats negative own", "UPDATE members SET member_discount_bps = -500, manual_tier_code = 'gold';",
            "session", 1200},
           {"inactive manual tier", "UPDATE members SET manual_tier_code = 'old';", "session", 0},
           {"tier by points", "INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta) VALUES "
                              "('e', 'm', 'topup', 250);",
            "session", 300},
           {"held to 100 %", "UPDATE members SET member_discount_bps = 15000; UPDATE loyalty_config SET "
                             "discount_scope = 'all';",
            "cafeteria", 10000},
           {"scope elsewhere", "UPDATE members SET member_discount_bps = 1500; UPDATE loyalty_config SET "
                               "discount_scope = 'cafeteria';",
            "session", 0},
           {"subscription", "UPDATE loyalty_config SET discount_scope = 'cafeteria'; "
                            "INSERT INTO member_subscriptions (id, member_id, plan_name_snapshot, starts_at, ends_at, "
                            "status) VALUES ('s', 'm', 'p', 0, 0, 'grace'); "
                            "INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, "
                            "ends_at) VALUES ('sp', 's', 'm', 0, 0, 0); "
                            "INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, "
                            "kind, discount_scope, total_qty, remaining_qty) VALUES ('b', 'sp', 's', 'm', "
                            "'discount', 'all', 800, 800);",
            "session", 800},
       }) {
    SettlementDb db;
    auto& c = db.c();
    add_member_row(c, "m");
    // The tiers and the loyalty row must exist before the setup of a case runs, because several
    // setups update that row or name a tier by its code.
    must(c.execute_batch(
        "INSERT INTO loyalty_config (id) VALUES (1);"
        "INSERT INTO member_loyalty_tiers (code, name, threshold_points, discount_bps, active) VALUES "
        "('base', 'Base', 0, 100, 1), ('silver', 'Silver', 200, 300, 1), ('gold', 'Gold', 300, 1200, 1), "
        "('old', 'Old', 0, 5000, 0);"));
    if (*k.setup != '\0') must(c.execute_batch(k.setup));
    auto d = ms::billing_discount_bps(c, "m", k.scope);
    ASSERT_TRUE(d) << k.name << ": " << d.error();
    EXPECT_EQ(*d, k.expected) << k.name;
    // An unknown member is an error and not a discount of 0, so billing cannot quietly go on with
    // a wrong id.
    auto unknown = ms::billing_discount_bps(c, "nobody", k.scope);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "memberNotFound");
  }
}

// The 90 minutes take all 30 from the bonus lot and 60 from the paid lot, leaving 40. The request
// object is reused through the test, so fields set in one step still hold in the next.
TEST(MembershipSessionTime, TimeFirstThenWalletAtTheRate) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_time_lot(c, "bonus", "m", "bonus", 30);
  add_time_lot(c, "paid", "m", "paid", 100);
  ms::SessionTimeRequest r;
  r.member_id = "m";
  r.requested_minutes = 90;
  r.standard_rate_minor_per_hour = 100;
  r.device_scope = Scope::Client;
  auto first = ms::consume_session_time(c, r);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->consumed_minutes, 90);
  EXPECT_EQ(first->consumed_minor, 0);
  ASSERT_EQ(first->allocations.size(), 2u);
  EXPECT_EQ(first->allocations[0], (ms::MembershipAllocationLine{"bonus", "bonus", 0, 30, std::nullopt}));
  EXPECT_EQ(text_of(c, "SELECT status || ':' || remaining_minutes FROM member_time_lots WHERE id = 'paid'"),
            "active:40");

  // Nothing left to draw: one minute at 100 an hour is 2, uncovered.
  must(c.exec("UPDATE member_time_lots SET remaining_minutes = 0, status = 'consumed'"));
  r.requested_minutes = 1;
  auto bare = ms::consume_session_time(c, r);
  // A shortfall is not a failure here: the call succeeds and reports the uncovered amount, leaving
  // it to the caller to decide what happens with it. One minute at 100 an hour is 1.67 and is
  // rounded up to 2.
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->remaining_uncovered_minor, 2);
  EXPECT_EQ(bare->remaining_uncovered_minutes, 2);
  EXPECT_EQ(bare->consumed_minutes, 0);

  // With the member discount: 30 minutes at 120 an hour less 25 % cost 45,
  // drawn from the wallet as session time.
  must(c.exec("UPDATE members SET member_discount_bps = 2500 WHERE id = 'm'"));
  add_wallet_lot(c, "w", "m", "paid", 100);
  r.requested_minutes = 30;
  r.standard_rate_minor_per_hour = 120;
  // The member's discount applies on request, not by itself. The time lots were emptied above, so
  // the whole half hour falls on the wallet: 60 less a quarter is 45.
  r.apply_member_discount = true;
  r.context_ref = "s-9";
  auto paid = ms::consume_session_time(c, r);
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(paid->consumed_minor, 45);
  EXPECT_EQ(text_of(c, "SELECT context_type || ':' || context_ref || ':' || consumed_minor FROM "
                       "member_wallet_consumptions"),
            "session_time:s-9:45");
  r.requested_minutes = 0;
  auto zero = ms::consume_session_time(c, r);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "invalidRequestedMinutes");
}

// 90 minutes at 1000 an hour list at 1500. The bonus for time is given in minutes, 10 percent of
// 90, and does not depend on the price reduction for the payment method.
TEST(MembershipTimeSale, DiscountedSaleBooksWhatWasPaid) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  must(c.exec("INSERT INTO member_topup_bonus_config (id, enabled, percent_bps) VALUES (1, 1, 1000)"));
  ms::TimeSaleRequest r;
  r.member_id = "m";
  r.minutes = 90;
  r.hourly_rate_minor = 1000;
  r.payment_method = "card";
  r.method_discount_bps = 1000;
  r.vat_rate = 0.2;
  auto sold = ms::sell_time_paid_discounted(c, r);
  ASSERT_TRUE(sold) << sold.error();
  // On a sale these two fields describe what was bought: the price paid and the minutes sold
  // without the 9 bonus minutes.
  EXPECT_EQ(sold->consumed_minor, 1350);
  EXPECT_EQ(sold->consumed_minutes, 90);
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || total_minutes, ',') FROM "
                       "(SELECT * FROM member_time_lots ORDER BY source_kind DESC)"),
            "paid:90,bonus:9");
  // 1500 listed, 150 off, 1350 paid at 20 % VAT included.
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount || ':' || vat_amount || ':' || discount_amount || ':' "
                       "|| discount_rate FROM transactions"),
            "member_time_sale:1350:225:125:10.0");
  EXPECT_EQ(int_of(c, "SELECT payment_minor FROM member_campaign_purchases"), 1350);
  struct Case {
    std::int64_t minutes;
    std::int64_t rate;
    std::string code;
  };
  // The last row multiplies to 9 x 10^21 before the division by 60, far beyond 64 bits. The price
  // has to be checked without overflowing, and it is refused as an amount although minutes and
  // rate are both positive.
  for (auto const& k : std::vector<Case>{{0, 1000, "invalidSellTimeMinutes"},
                                         {10, 0, "invalidHourlyRateMinor"},
                                         {1'000'000'000, 9'000'000'000'000, "invalidTopUpAmount"}}) {
    r.minutes = k.minutes;
    r.hourly_rate_minor = k.rate;
    auto bad = ms::sell_time_paid_discounted(c, r);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), k.code);
  }
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), 1);
}

// A reversal finds the spend by its reference, so the text order:7 written here has to match the
// order number 7 passed below.
TEST(MembershipOrderReversal, SpendAndDebtComeBack) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_wallet_lot(c, "w", "m", "paid", 1000);
  ms::WalletSpendRequest spend;
  spend.member_id = "m";
  spend.requested_minor = 300;
  spend.context_ref = "order:7";
  ASSERT_TRUE(ms::consume_wallet_spend_core(c, spend));
  auto back = ms::reverse_order_wallet_spend(c, "m", 7, std::nullopt, std::nullopt);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, 300);
  EXPECT_EQ(wallet_left(c, "m"), 1000);
  // The money comes back as a new lot with a note, and the drawn lot w is not refilled. The
  // balance is 1000 again, made up of 700 and 300.
  EXPECT_EQ(text_of(c, "SELECT note FROM member_wallet_lots WHERE id <> 'w'"), "order:7 reversal");
  // Renaming the reference marks the consumption as dealt with. The second reversal no longer
  // finds order:7 and returns 0.
  EXPECT_EQ(text_of(c, "SELECT context_ref FROM member_wallet_consumptions"), "order:7:reversed");
  auto again = ms::reverse_order_wallet_spend(c, "m", 7, std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);

  // 500 of order debt of which 200 was paid: 500 credited, 200 back in the
  // wallet, no debt left.
  ASSERT_TRUE(ms::record_order_debt_if_absent_on_tx(c, "m", 8, 500, std::nullopt, std::nullopt));
  must(c.exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, source_entity) "
              "VALUES ('p', 'm', 'credit', 200, 'membership')"));
  // Before this call 300 is open, 500 less the 200 paid. Crediting the full 500 would leave the
  // member 200 in the plus, so that part is moved to the wallet, which rises from 1000 to 1200.
  auto debt = ms::reverse_order_debt(c, "m", 8, std::nullopt, std::string("order:8 debt reversal"));
  ASSERT_TRUE(debt) << debt.error();
  EXPECT_EQ(*debt, 500);
  EXPECT_EQ(debt_of(c, "m"), 0);
  EXPECT_EQ(wallet_left(c, "m"), 1200);
  auto none = ms::reverse_order_debt(c, "m", 8, std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  // Recorded again after its reversal, the order's debt counts in full.
  auto anew = ms::record_order_debt_if_absent_on_tx(c, "m", 8, 500, std::nullopt, std::nullopt);
  ASSERT_TRUE(anew);
  EXPECT_EQ(*anew, 500);
}

// The member owes 50 for s-1, but 30 is already being charged for another session. Only 20 may
// still be collected, since otherwise two charges could take more than the member owes.
TEST(MemberUsageSync, CloudSettlementCreditsOnlyTheOpenDebt) {
  UsageFixture f;
  ASSERT_EQ(f.sync(180, 1000, true).debt_minor, 50);
  must(f.c.exec("INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor, status) "
                "VALUES ('m', 's-other', 30, 'charging')"));
  auto collectable = ms::member_session_cloud_settlement_collectable_minor(f.c, "m", "s-1");
  ASSERT_TRUE(collectable) << collectable.error();
  EXPECT_EQ(*collectable, 20);
  // A settlement of 80 is reported against a debt of 50. The credit stops at the open debt, so the
  // member's balance ends at 0 and does not turn negative.
  auto settled = ms::record_session_cloud_settlement(f.c, "m", "s-1", 80);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(*settled);
  EXPECT_EQ(debt_of(f.c, "m"), 0);
  EXPECT_EQ(text_of(f.c, "SELECT entry_type || ':' || amount_minor || ':' || note FROM member_debt_ledger WHERE "
                         "source_entity = 'member_session_cloud_settlement'"),
            "credit:50:cloud_wallet_settlement");
  EXPECT_EQ(text_of(f.c, "SELECT message FROM logs WHERE action = 'memberSessionCloudSettled'"),
            "session_id=s-1 settled_minor=50 balance_after_minor=0");
  auto again = ms::record_session_cloud_settlement(f.c, "m", "s-1", 80);
  ASSERT_TRUE(again);
  // A repeated report succeeds with false, which tells the caller that nothing was written this
  // time.
  EXPECT_FALSE(*again);
}

// The stamp ties an outside payment to the sale row, so the amount must agree to the last unit.
// 701 against 700 returns false and leaves the row free for the correct stamp that follows.
TEST(MembershipTopUp, SettlementStampedOnceForTheExactAmount) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto r = ms::wallet_top_up_paid(c, money("m", 700, "card"));
  ASSERT_TRUE(r) << r.error();
  // This refers to the id inside r, so r has to outlive the calls below.
  auto const& purchase = *r->purchase_id;
  auto off_by_one = ms::stamp_purchase_sale_settlement(c, purchase, "bank", "t-1", "F-1", 3, 701);
  ASSERT_TRUE(off_by_one);
  EXPECT_FALSE(*off_by_one);
  auto pending = ms::mark_purchase_sale_fiscal_pending(c, purchase, "bank", "t-1", 700);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(*pending);
  EXPECT_EQ(text_of(c, "SELECT settlement_state FROM transactions"), "pending");
  // Once stamped, never stamped again.
  auto stamp = ms::stamp_purchase_sale_settlement(c, purchase, "bank", "t-2", "F-2", std::nullopt, 700);
  ASSERT_TRUE(stamp);
  // The amount is right this time, but the pending mark has already claimed the sale. Reference
  // t-1 stays, so a later payment cannot take over the row.
  EXPECT_FALSE(*stamp);
  EXPECT_EQ(text_of(c, "SELECT payment_txn_ref FROM transactions"), "t-1");
}

// The wallet holds 800, more than the 400 asked for, but 500 of it is bonus. Paid money alone is
// too little, so the call fails and the 300 is not drawn in part.
TEST(MembershipSpend, PaidOnlyFullSpendIsAllOrNothing) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_wallet_lot(c, "paid", "m", "paid", 300);
  add_wallet_lot(c, "bonus", "m", "bonus", 500);
  auto short_of = ms::consume_wallet_spend_paid_only_full(c, "m", 400, Scope::Client, std::string("order:1"),
                                                          std::nullopt, std::nullopt);
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error(), "insufficientWalletBalance");
  EXPECT_EQ(wallet_left(c, "m"), 800);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_consumptions"), 0);
  auto paid = ms::consume_wallet_spend_paid_only_full(c, "m", 250, Scope::Client, std::string("order:1"),
                                                      std::nullopt, std::nullopt);
  ASSERT_TRUE(paid) << paid.error();
  // The bonus lot is passed over even though it could have covered the 250 alone. No VAT rate was
  // given, and the column stays NULL instead of becoming 0.
  EXPECT_EQ(text_of(c, "SELECT lot_id || ':' || consumed_minor || ':' || COALESCE(vat_rate, '-') FROM "
                       "member_wallet_consumptions"),
            "paid:250:-");
}

// The cutoff is inclusive: a link from 1000 still counts at 1000 and is too old at 1001. A blank
// station id matches nothing, even with a cutoff of 0.
TEST(MemberSessionLinks, UnclosedSessionOfAStation) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  ASSERT_TRUE(ms::link_member_session(c, "m", "s-1", std::string_view("MAC-1"), 1000, Scope::Client));
  struct Case {
    char const* mac;
    std::int64_t cutoff;
    bool open;
  };
  for (auto const& k : std::vector<Case>{{"MAC-1", 1000, true}, {"MAC-1", 1001, false}, {"  ", 0, false},
                                         {"MAC-2", 0, false}}) {
    auto r = ms::device_has_unclosed_session(c, k.mac, k.cutoff);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, k.open) << k.mac << " " << k.cutoff;
  }
  must(c.exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json, updated_at) "
              "VALUES ('MAC-3', 'x', 'busy', '{}', 5000)"));
  // This station has no member link at all. A busy runtime session is enough to count as unclosed,
  // and its updated_at is held to the same inclusive cutoff.
  EXPECT_TRUE(*ms::device_has_unclosed_session(c, "MAC-3", 5000));
  EXPECT_FALSE(*ms::device_has_unclosed_session(c, "MAC-3", 5001));
}

}  // namespace

