/*
 * Tests the journal that keeps a money transaction in pending_monetary_writes until it is booked
 * in transactions or dropped. Rows enter either through prepare_pending_write, which stamps them
 * with the running process's boot id, or through raw SQL that imitates a row left by an earlier
 * run. Booking consumes the journal row and inserts the transaction in one savepoint, and recovery
 * and manual settlement build on that. Many calls return a result inside a result: a failed outer
 * one is an error, while an inner false or empty value means that no row matched the guard. The
 * dereference in an assertion therefore decides which of the two is tested. Each test that needs a
 * database makes its own TempDb, so nothing carries over between them.
 */
#include "veradazud_db/transactions/pending_writes.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_types/uuid.hpp"

namespace pw = veradazud_db::transactions::pending_writes;
namespace g = veradazud_types::types::general;
using money_test::TempDb;

namespace {

// Base, gross and net are all set to the same amount, which gives a row the ledger accepts; a test
// that wants a refused row unbalances them. The timestamp is left unset, so booking has to supply
// one.
g::Transaction row(std::int64_t gross = 1234, std::optional<std::string> mac = "AA:BB") {
  g::Transaction t;
  t.transaction_type = "sessions";
  t.mac = std::move(mac);
  t.base_amount = gross;
  t.gross_amount = gross;
  t.net_amount = gross;
  t.vat_rate = 0.18;
  t.currency = "TRY";
  t.payment_method = "cash";
  t.duration_minutes = 45;
  return t;
}

// An empty value becomes -1, which cannot be mistaken for a real count of 0.
std::int64_t count(veradazud_db::Connection& c, char const* sql) { return c.query_int64(sql)->value_or(-1); }

// A deleted row reads as "gone", so one comparison covers both the status and the row's existence.
std::string status_of(veradazud_db::Connection& c, std::string const& id) {
  return c.query_text("SELECT status FROM pending_monetary_writes WHERE id = ?1", id)->value_or("gone");
}

// A journal row of an earlier run.
void put(veradazud_db::Connection& c, std::string const& id, std::string const& scope, char const* status,
         std::int64_t created_at, std::string const& json, std::int64_t digits = 2) {
  // Written with raw SQL because prepare_pending_write takes neither a status nor a creation time.
  // The fixed boot id differs from the running process's, which is what makes recovery and the
  // review list treat the row as left over.
  auto r = c.exec(
      "INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, status, boot_id, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'earlier-run', ?6, ?6)",
      id, scope, json, digits, status, created_at);
  // A fatal assertion returns only from this helper, so the calling test runs on after a failure
  // here.
  ASSERT_TRUE(r) << r.error().message;
}

}  // namespace

TEST(MoneyJournal, StateTransitionsFollowTheirGuards) {
  TempDb t;
  auto c = t.conn();
  auto const& boot = pw::process_boot_id();
  EXPECT_EQ(boot.size(), 36u);
  // Comparing addresses shows that the same object comes back on every call, so the references
  // held in these tests stay valid.
  EXPECT_EQ(&boot, &pw::process_boot_id());

  ASSERT_TRUE(pw::prepare_pending_write(*c, "w1", "add_time|aa|sessions|1234|cash|", row(), 2, boot));
  // No dereference here: a duplicate id is an error, not a false value. The next check shows that
  // the first row was not overwritten.
  EXPECT_FALSE(pw::prepare_pending_write(*c, "w1", "other", row(9), 2, boot));  // unique id
  EXPECT_EQ(*c->query_text("SELECT scope_key FROM pending_monetary_writes WHERE id = 'w1'"),
            "add_time|aa|sessions|1234|cash|");

  EXPECT_TRUE(*pw::mark_write_indeterminate(*c, "w1"));
  EXPECT_FALSE(*pw::mark_write_indeterminate(*c, "w1"));  // only from prepared
  // Arming also replaces the stored digits, here 2 by 3, because the final amount may be expressed
  // at another scale than the prepared one.
  EXPECT_TRUE(*pw::arm_pending_write(*c, "w1", "add_time|final", row(2000), 3));  // indeterminate -> armed
  EXPECT_EQ(status_of(*c, "w1"), "armed");
  EXPECT_EQ(*c->query_int64("SELECT fraction_digits FROM pending_monetary_writes WHERE id = 'w1'"), 3);
  EXPECT_FALSE(*pw::discard_prepared_write(*c, "w1"));  // an armed row stays
  // Arming only updates. An unknown id gives false, and the count of 1 below proves that no row
  // was created for it.
  EXPECT_FALSE(*pw::arm_pending_write(*c, "missing", "x", row(), 2));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pending_monetary_writes"), 1);
  EXPECT_TRUE(*pw::forget_pending_write(*c, "w1"));
  EXPECT_FALSE(*pw::take_pending_write(*c, "w1"));

  ASSERT_TRUE(pw::prepare_pending_write(*c, "w2", "k", row(), 2, boot));
  // Taking reads and deletes in one call. An empty inner value, as for w1 above, means there was
  // no row to take.
  auto const taken = *pw::take_pending_write(*c, "w2");
  ASSERT_TRUE(taken);
  EXPECT_GT(*taken, 0);
  EXPECT_EQ(status_of(*c, "w2"), "gone");
}

TEST(MoneyJournal, ResolvingInsertBooksAtMostOnce) {
  TempDb t;
  auto c = t.conn();
  auto const& boot = pw::process_boot_id();
  // Inserted by hand to get a known creation time, 36000, for the timestamp check below.
  ASSERT_TRUE(c->exec(
      "INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, status, boot_id, "
      "created_at, updated_at) VALUES ('w', 'add_time', '{}', 2, 'armed', ?1, 36000, 36000)",
      boot));
  EXPECT_TRUE(*pw::insert_transaction_resolving(*c, row(), std::string("w")));
  // The first call consumed the journal row, so the repeat finds none, returns false and inserts
  // nothing. The journal row acts as a ticket for exactly one booking.
  EXPECT_FALSE(*pw::insert_transaction_resolving(*c, row(), std::string("w")));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 1);
  // A row without its own time gets the time the write was prepared.
  EXPECT_EQ(count(*c, "SELECT timestamp FROM transactions"), 36000);
  // Without a journal id there is no ticket to consume, so the row is simply inserted and nothing
  // guards against a repeat.
  EXPECT_TRUE(*pw::insert_transaction_resolving(*c, row(), std::nullopt));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 2);

  // A failing insert rolls the whole savepoint back: the journal row is back.
  ASSERT_TRUE(pw::prepare_pending_write(*c, "bad", "add_time", row(), 2, boot));
  auto broken = row();
  // Net becomes 1235 against a gross of 1234, which makes the insert fail after the journal row
  // has been taken.
  broken.net_amount += 1;
  EXPECT_FALSE(pw::insert_transaction_resolving(*c, broken, std::string("bad")));
  EXPECT_EQ(status_of(*c, "bad"), "prepared");
  EXPECT_FALSE(c->in_transaction());

  // A row with its own time keeps it.
  auto own = row();
  own.timestamp = 77;
  ASSERT_TRUE(pw::prepare_pending_write(*c, "own", "add_time", own, 2, boot));
  ASSERT_TRUE(*pw::insert_transaction_resolving(*c, own, std::string("own")));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions WHERE timestamp = 77"), 1);
}

TEST(MoneyJournal, RowsMoveBetweenMoneyScalesExactly) {
  auto const json = g::transaction_to_json_text(row(1234));
  pw::JournalTuple tuple{"id", "k", json, 2, "armed", "b"};
  auto const up = pw::transaction_at_scale(tuple, 3);
  ASSERT_TRUE(up);
  // Going from 2 to 3 digits multiplies money by 10, so 1234 becomes 12340. The VAT rate and the
  // minutes are not money and must stay as they are.
  EXPECT_EQ(up->gross_amount, 12340);
  EXPECT_EQ(up->vat_rate, 0.18);
  EXPECT_EQ(up->duration_minutes, 45);
  // Going from 2 to 0 digits divides by 100. 1234 would leave 34 over and is refused, while 1200
  // below becomes exactly 12.
  EXPECT_EQ(pw::transaction_at_scale(tuple, 0).error(), pw::CHANGE_WOULD_ROUND);
  tuple.transaction_json = g::transaction_to_json_text(row(1200));
  EXPECT_EQ(pw::transaction_at_scale(tuple, 0)->gross_amount, 12);
  tuple.fraction_digits = 0;
  // The factor itself, 10 to the 19th, is beyond a signed 64-bit integer, so this fails whatever
  // the amount is.
  EXPECT_EQ(pw::transaction_at_scale(tuple, 19).error(), pw::CHANGE_TOO_LARGE);
  // Here the factor of 10 fits but the product does not: a fifth of the maximum times 10 is about
  // twice the maximum.
  tuple.transaction_json = g::transaction_to_json_text(row(INT64_MAX / 5));
  EXPECT_EQ(pw::transaction_at_scale(tuple, 1).error(), pw::CHANGE_OVERFLOW);
  // Cut to eight bits, 256 would turn into 0 and pass as a valid scale. The message quoting 256
  // shows that the full value is checked.
  tuple.fraction_digits = 256;
  EXPECT_EQ(pw::transaction_at_scale(tuple, 2).error(), "invalid fraction_digits 256");

  TempDb t;
  auto c = t.conn();
  struct Case {
    char const* stored;
    std::optional<std::uint8_t> digits;
  };
  // The whole text must be an integer from 0 to 8; a sign, a fraction or a leading space makes the
  // setting unusable rather than being tolerated.
  Case const cases[] = {{"8", 8}, {"9", std::nullopt}, {"-1", std::nullopt}, {"2.5", std::nullopt}, {" 2", std::nullopt}};
  for (auto const& cs : cases) {
    // An update touches only an existing row, so the "8" case also depends on a new database
    // already holding this setting.
    ASSERT_TRUE(c->exec("UPDATE app_settings SET value = ?1 WHERE key = 'pricing.fraction_digits'", cs.stored));
    EXPECT_EQ(pw::authoritative_fraction_digits(*c), cs.digits) << cs.stored;
  }
  ASSERT_TRUE(c->exec("DELETE FROM app_settings"));
  EXPECT_FALSE(pw::authoritative_fraction_digits(*c));
  // With no usable scale, recovery succeeds with an empty value instead of booking at a guessed
  // scale.
  auto none = pw::recover_pending_writes_at_db_scale(*c, "now");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(MoneyJournal, ScopeKeys) {
  // The kind is the text before the first bar, with blanks trimmed; a key without a bar is all
  // kind.
  EXPECT_EQ(pw::scope_kind("  pc_start |s1|x"), "pc_start");
  EXPECT_EQ(pw::scope_kind(" add_time "), "add_time");
  EXPECT_EQ(pw::scope_kind(""), "");
  struct Case {
    char const* key;
    std::optional<std::int64_t> order;
  };
  // The order field may stand at any position after the kind and may carry blanks or a plus sign,
  // but the number must be positive and fit 64 bits. Only the bundle kind is searched, so the
  // plain pc_start key in the last case yields nothing.
  Case const cases[] = {{"pc_start_bundle|x|aa| order= 42 |sessions|100|cash|", 42},
                        {"pc_start_bundle|x|order=+7|", 7},
                        {"pc_start_bundle|order=0|", std::nullopt},
                        {"pc_start_bundle|order=-5|", std::nullopt},
                        {"pc_start_bundle|order=x|order=3", std::nullopt},  // the first decides
                        {"pc_start_bundle|order=|", std::nullopt},
                        {"pc_start_bundle|order=99999999999999999999|", std::nullopt},
                        {"pc_start|order=42|", std::nullopt}};
  for (auto const& cs : cases) EXPECT_EQ(pw::combined_start_order_id(cs.key), cs.order) << cs.key;
}

TEST(MoneyJournal, RecoveryBooksKnownEffectsAndSetsTheRestAside) {
  TempDb t;
  auto c = t.conn();
  auto const& boot = pw::process_boot_id();
  auto const json = g::transaction_to_json_text(row(1234));
  // Gives the session named "live" a runtime row. For a merely prepared start, that row is the
  // evidence that the start took effect.
  ASSERT_TRUE(c->exec(
      "INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) VALUES ('aa', 'live', 'x', '{}')"));
  put(*c, "a-armed", "add_time|aa|sessions|1234|cash|", "armed", 100, json);
  put(*c, "b-started", "pc_start|live|aa|sessions|1234|cash|", "prepared", 101, json);
  put(*c, "c-no-session", "pc_start|gone|aa|sessions|1234|cash|", "prepared", 102, json);
  // The session exists, but the blank before the kind keeps this row from being booked, although
  // scope_kind would trim it. Recovery is stricter about keys than the parser.
  put(*c, "d-blank-kind", " pc_start|live|aa", "prepared", 103, json);
  put(*c, "e-blank-session", "pc_start| |aa", "prepared", 104, json);
  // Being armed is enough for an add_time row, but not for a bundle, which is set aside for a
  // person to settle.
  put(*c, "f-bundle", "pc_start_bundle|x|aa|order=4|sessions|1234|cash|", "armed", 105, json);
  put(*c, "g-rounds", "add_time|aa", "armed", 106, json, 4);  // 1234 at 4 digits does not fit 2
  put(*c, "h-damaged", "add_time", "indeterminate", 107, "{not json");
  ASSERT_TRUE(pw::prepare_pending_write(*c, "mine-prepared", "add_time", row(), 2, boot));
  // Makes this the oldest row of all, so that only its boot id, and not its age, can keep recovery
  // away from it.
  ASSERT_TRUE(c->exec("UPDATE pending_monetary_writes SET created_at = 1 WHERE id = 'mine-prepared'"));

  auto const out = pw::recover_pending_writes_at_db_scale(*c, boot);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(*out);
  auto const& r = **out;
  EXPECT_EQ(r.replayed, (std::vector<std::string>{"a-armed", "b-started"}));
  EXPECT_EQ(r.newly_indeterminate, (std::vector<std::string>{"c-no-session", "d-blank-kind", "e-blank-session", "f-bundle"}));
  std::vector<std::string> unresolved;
  for (auto const& w : r.unresolved) unresolved.push_back(w.id);
  // Rows that failed are reported in the failed list alone, so the two lists do not overlap.
  EXPECT_EQ(unresolved, (std::vector<std::string>{"c-no-session", "d-blank-kind", "e-blank-session", "f-bundle"}));
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[0], (std::pair<std::string, std::string>{"g-rounds", pw::CHANGE_WOULD_ROUND}));
  EXPECT_EQ(r.failed[1].first, "h-damaged");

  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ(count(*c, "SELECT timestamp FROM transactions WHERE id = 1"), 100);  // prepared time
  // A row that cannot be converted keeps its status, so a later pass at a fitting scale can still
  // book it.
  EXPECT_EQ(status_of(*c, "g-rounds"), "armed");
  EXPECT_EQ(status_of(*c, "mine-prepared"), "prepared");  // the running process's own row

  // A second pass changes nothing that was settled.
  auto const again = pw::recover_pending_writes(*c, boot, 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replayed.empty());
  EXPECT_TRUE(again->newly_indeterminate.empty());
  // Rows set aside earlier are still reported on each pass, but no longer as newly indeterminate.
  EXPECT_EQ(again->unresolved.size(), 4u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ((*pw::list_combined_start_records(*c, boot)), (std::vector<std::pair<std::string, std::int64_t>>{{"f-bundle", 4}}));
}

TEST(MoneyJournal, ReviewListsRecordsAndDismisses) {
  TempDb t;
  auto c = t.conn();
  auto const& boot = pw::process_boot_id();
  // The blank display name here and the blank full name below force the fallbacks to hostname and
  // username checked further down.
  ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time) VALUES ('aa:bb', ' ', 'host-1', 0, 0)"));
  ASSERT_TRUE(c->exec("INSERT INTO cashiers (id, username, password, role_type, fullname) VALUES ('c1', 'ana', '', 0, '  ')"));
  auto refund = row(250);
  refund.is_refund = true;
  refund.cashier_id = "c1";
  refund.device_label = "  ";
  refund.payment_method = "card one";
  put(*c, "r1", "add_time|aa:bb", "indeterminate", 10, g::transaction_to_json_text(refund));
  put(*c, "r2", "reduce_time_refund|x", "armed", 11, g::transaction_to_json_text(row(100)));
  put(*c, "r3", "pc_start_bundle|x|order=3|", "indeterminate", 12, g::transaction_to_json_text(row(100)));
  put(*c, "r4", "add_time", "indeterminate", 13, "[broken");
  ASSERT_TRUE(pw::prepare_pending_write(*c, "in-flight", "add_time", row(), 2, boot));
  // Raises the scale from 2 to 3 after the rows were stored, so listing has to convert them: 250
  // becomes 2500.
  ASSERT_TRUE(c->exec("UPDATE app_settings SET value = '3' WHERE key = 'pricing.fraction_digits'"));

  auto const list = *pw::list_unresolved_writes(*c, boot);
  // The four earlier-run rows are listed whether armed or indeterminate; the row this process has
  // in flight is left out.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].amount_minor, 2500);  // moved to the current scale
  EXPECT_EQ(list[0].fraction_digits, 3);
  EXPECT_TRUE(list[0].is_refund);
  EXPECT_EQ(list[0].device_label, "host-1");
  EXPECT_EQ(list[0].cashier_name, "ana");
  // The amount is stored positive with a refund flag, and the minus sign appears only in the log
  // text. A method containing a blank is quoted so that the fields stay separable.
  EXPECT_EQ(pw::unresolved_write_log_message("pending_write_recorded", list[0]),
            "pending_write_recorded amount_minor=-2500 scope=add_time method=\"card one\" ref=r1");
  EXPECT_FALSE(list[3].readable);
  EXPECT_EQ(list[3].fraction_digits, 0);
  EXPECT_FALSE(list[3].amount_minor);
  EXPECT_EQ(pw::unresolved_write_log_message("pending_write_dismissed", list[3]),
            "pending_write_dismissed_unreadable scope=add_time ref=r4");

  // The callback's value is handed back to the caller next to the booking, which is how "logged
  // r1" is read from the recorded pair below.
  pw::SettlementLog<std::string> const log = [](veradazud_db::Connection&, g::UnresolvedMonetaryWrite const& w) {
    return veradazud_types::Result<std::string>(boost::system::in_place_value, "logged " + w.id);
  };
  pw::SettlementLog<std::string> const failing_log = [](veradazud_db::Connection&, g::UnresolvedMonetaryWrite const&) {
    return veradazud_types::Result<std::string>(boost::system::in_place_error, "logWriteFailed");
  };
  // These three rows are refused with an error and stay in the journal, which is why they can
  // still be dismissed at the end.
  EXPECT_EQ(pw::record_unresolved_write(*c, "r2", boot, 3, log).error(), pw::REFUND_ALREADY_BOOKED);
  EXPECT_EQ(pw::record_unresolved_write(*c, "r3", boot, 3, log).error(), pw::BUNDLE_NOT_RECORDABLE);
  EXPECT_EQ(pw::record_unresolved_write(*c, "r4", boot, 3, log).error().rfind(pw::UNREADABLE_PREFIX, 0), 0u);
  // A row still in flight is reported as an empty value, the same answer as for one already
  // settled.
  EXPECT_FALSE(*pw::record_unresolved_write(*c, "in-flight", boot, 3, log));
  // Booking and logging stand or fall together: when the log fails, the row is still indeterminate
  // and the ledger still empty.
  EXPECT_EQ(pw::record_unresolved_write(*c, "r1", boot, 3, failing_log).error(), "logWriteFailed");
  EXPECT_EQ(status_of(*c, "r1"), "indeterminate");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 0);

  auto const recorded = pw::record_unresolved_write(*c, "r1", boot, 3, log);
  ASSERT_TRUE(recorded && *recorded) << (recorded ? "none" : recorded.error());
  EXPECT_EQ((*recorded)->second, "logged r1");
  EXPECT_EQ(count(*c, "SELECT gross_amount FROM transactions WHERE is_refund = 1"), 2500);
  EXPECT_FALSE(*pw::record_unresolved_write(*c, "r1", boot, 3, log));  // already settled

  // Dismissing accepts even the rows that recording refuses, the unreadable one included. It
  // removes the journal row and books nothing, so the ledger count stays at 1.
  for (auto const* id : {"r2", "r3", "r4"}) {
    auto const d = pw::dismiss_unresolved_write(*c, id, boot, log);
    ASSERT_TRUE(d && *d) << id;
  }
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pending_monetary_writes"), 1);  // only the in-flight row
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions"), 1);
}

// A start's sale booked from the journal is linked to the runtime session its
// key names, never through the ledger's archive-row column; what the linked
// sales still hold leaves out a reversed one.
TEST(MoneyJournal, AStartsSaleIsLinkedToItsRuntimeSession) {
  // The session is the second field, trimmed, and counts only for the start kinds and
  // add_time_prepaid. A blank or absent field gives no session.
  EXPECT_EQ(pw::start_scope_session(" pc_start | 1 |aa:bb|sessions|600|cash|"), "1");
  EXPECT_EQ(pw::start_scope_session("pc_start_bundle|rt-9|aa|order=4|"), "rt-9");
  EXPECT_EQ(pw::start_scope_session("pc_start| |aa"), std::nullopt);
  EXPECT_EQ(pw::start_scope_session("add_time|rt-9|aa"), std::nullopt);
  EXPECT_EQ(pw::start_scope_session("add_time_prepaid| rt-9 |add_time|aa|sessions|300|cash|"), "rt-9");
  EXPECT_EQ(pw::start_scope_session("pc_start"), std::nullopt);

  TempDb t;
  auto c = t.conn();
  auto const& boot = pw::process_boot_id();
  namespace tq = veradazud_db::transactions::queries;
  ASSERT_TRUE(pw::prepare_pending_write(*c, "s1", "pc_start|1|aa:bb|sessions|600|cash|", row(600), 2, boot));
  ASSERT_TRUE(pw::prepare_pending_write(*c, "s2", "pc_start|rt-2|aa:bb|sessions|600|cash|", row(600), 2, boot));
  // The second field matches the first start's session, but plain add_time names no session. The
  // linked total for "1" therefore stays 600 and does not become 650.
  ASSERT_TRUE(pw::prepare_pending_write(*c, "a1", "add_time|1|aa:bb|sessions|50|cash|", row(50), 2, boot));
  ASSERT_TRUE(*pw::insert_transaction_resolving(*c, row(600), std::string("s1")));
  ASSERT_TRUE(*pw::insert_transaction_resolving(*c, row(600), std::string("s2")));
  ASSERT_TRUE(*pw::insert_transaction_resolving(*c, row(50), std::string("a1")));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM transactions WHERE session_id IS NOT NULL"), 0);
  EXPECT_EQ(*tq::linked_session_sales_gross(*c, "1"), 600);
  // The session id passed in is trimmed as well, so it matches the trimmed id stored with the
  // link.
  EXPECT_EQ(*tq::linked_session_sales_gross(*c, " rt-2 "), 600);
  EXPECT_EQ(*tq::linked_session_sales_gross(*c, "rt-none"), 0);

  // A storno of the first start's sale: nothing of it is left.
  auto const sale = count(*c, "SELECT transaction_id FROM session_ledger_links WHERE runtime_session_id = '1'");
  auto storno = row(600);
  storno.is_refund = true;
  // The storno has no link of its own. It counts through the sale it reverses, and 600 less 600
  // leaves 0.
  storno.reverses_transaction_id = sale;
  ASSERT_TRUE(tq::insert_transaction_row(*c, storno, std::nullopt));
  EXPECT_EQ(*tq::linked_session_sales_gross(*c, "1"), 0);

  // A sale kept without a journal entry is linked when it is booked.
  auto id = tq::insert_linked_session_sale(*c, row(300), "rt-3");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*tq::linked_session_sales_gross(*c, "rt-3"), 300);
  auto refund = row(300);
  refund.is_refund = true;
  // The refund is booked without an error but gets no link, so the link count stays at 1.
  ASSERT_TRUE(tq::insert_linked_session_sale(*c, refund, "rt-3"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM session_ledger_links WHERE runtime_session_id = 'rt-3'"), 1);
}
