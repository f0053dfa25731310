// The review of interrupted money writes through the dispatcher, on a real
// database file: who may list, record and dismiss; what each settlement
// leaves in the ledger, the journal and the action log.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/money/recovery_gate.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace pw = veradazud_db::transactions::pending_writes;

namespace {

// Puts entries into the journal of money writes and settles them through two commands, one that
// lists and one that records or dismisses. An entry prepared under another boot id counts as
// interrupted, while one under this process's own id is still in flight and cannot be settled.
// Recording turns the entry into a transaction and dismissing drops it without one; both take it
// out of the journal and leave a log line, so a second try finds nothing. The last test closes the
// recovery gate, which is shared by the process, and has to open it again for the waiting write to
// finish.
gen::Transaction sale(std::int64_t gross, bool refund = false) {
  gen::Transaction t;
  t.transaction_type = "sessions";
  t.mac = "AA:BB:CC:00:00:01";
  t.base_amount = gross;
  t.gross_amount = gross;
  t.net_amount = gross;
  t.currency = "TRY";
  t.payment_method = "cash";
  t.is_refund = refund;
  return t;
}

// A journal entry prepared under the given boot id.
void journal(MoneyApp& m, std::string const& id, std::string const& scope, gen::Transaction const& t,
             std::string const& boot) {
  auto c = m.state->db->get_conn();
  // The 2 is the number of fraction digits kept with the entry and agrees with the "2" the tests
  // pass to set_scale. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_TRUE(pw::prepare_pending_write(*c, id, scope, t, 2, boot));
}

// A null pointer removes the setting altogether, which is how a test gets an unknown money scale.
// The other branch replaces the row, so a test may set the scale again after removing it.
void set_scale(MoneyApp& m, char const* digits) {
  auto c = m.state->db->get_conn();
  if (digits == nullptr) {
    ASSERT_TRUE(c->exec("DELETE FROM app_settings WHERE key = 'pricing.fraction_digits'"));
  } else {
    ASSERT_TRUE(
        c->exec("INSERT OR REPLACE INTO app_settings (key, value) "
                "VALUES ('pricing.fraction_digits', ?1)",
                std::string(digits)));
  }
}

// The reply has three forms: true when the entry was settled, false when there is no such entry to
// settle, and a string when the call is refused.
Json resolve(MoneyApp& m, std::string const& id, char const* action) {
  return m.call("resolve_unresolved_monetary_write", {{"id", id}, {"action", action}});
}

}  // namespace

TEST(UnresolvedWriteCommands, AccessRules) {
  MoneyApp m;
  set_scale(m, "2");
  // The two payment bits are given to separate roles, so the table below shows that 0x2 opens
  // listing and recording and 0x1 alone does not.
  auto const payer = m.add_role("Payer", [](gen::CashierRole& r) { r.payment_mask = 0x2; });
  auto const till_only = m.add_role("TillOnly", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  std::string const ids[] = {m.add_cashier("payer", rt::Role{payer}), m.add_cashier("till", rt::Role{till_only}),
                             m.add_cashier("plain", rt::Default{}), m.add_cashier("boss", rt::Admin{})};
  // The order has to match the ids array, which is indexed by these values. NOBODY is 4, one past
  // its last element, and is therefore handled before the lookup.
  enum Who { PAYER, TILL, PLAIN, BOSS, NOBODY };

  struct Case {
    Who who;
    Json list;  // the error, or null when the list is answered
    // Null means allowed here too, but since the id is unknown the allowed call answers false.
    Json record;
    Json dismiss;
  };
  Json const ok;
  // Dismissing asks for an administrator before it looks at payment rights, so the roles without
  // 0x2 get "adminRequired" there and not the permission error.
  Case const cases[] = {
      {NOBODY, "cashierRequired", "cashierRequired", "cashierRequired"},
      {PLAIN, "cashierPermissionDenied", "cashierPermissionDenied", "adminRequired"},
      {TILL, "cashierPermissionDenied", "cashierPermissionDenied", "adminRequired"},
      {PAYER, ok, ok, "adminRequired"},  // may book, may not drop
      {BOSS, ok, ok, ok},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.who);
    if (c.who == NOBODY) {
      m.state->server->lock_blocking()->replace_cashier(std::nullopt);
    } else {
      m.sign_in(ids[c.who]);
    }
    auto const listed = m.call("list_unresolved_monetary_writes");
    if (c.list.is_null()) {
      EXPECT_TRUE(listed.is_array()) << listed;
    } else {
      EXPECT_EQ(listed, c.list);
    }
    // An unknown id: an allowed call answers false, a refused one the refusal.
    EXPECT_EQ(resolve(m, "no-such-id", "record"), c.record.is_null() ? Json(false) : c.record);
    EXPECT_EQ(resolve(m, "no-such-id", "dismiss"), c.dismiss.is_null() ? Json(false) : c.dismiss);
  }
  // The action is read before anything runs; the single-key object form too.
  bool ok_call = true;
  // "book" is not among the actions, so the call fails while its arguments are read and the error
  // text names the field.
  auto const bad = m.call("resolve_unresolved_monetary_write", {{"id", "x"}, {"action", "book"}}, &ok_call);
  EXPECT_FALSE(ok_call);
  EXPECT_NE(bad.get<std::string>().find("action"), std::string::npos) << bad;
  // The boss is still signed in from the table's last row, so the call passes the rights check and
  // answers false for the unknown id. With an unreadable action it would have been an error text.
  EXPECT_EQ(m.call("resolve_unresolved_monetary_write", {{"id", "x"}, {"action", {{"dismiss", nullptr}}}}), false);
}

TEST(UnresolvedWriteCommands, RecordAndDismissSettleOnce) {
  MoneyApp m;
  set_scale(m, "2");
  auto const payer_role = m.add_role("Payer", [](gen::CashierRole& r) { r.payment_mask = 0x2; });
  auto const payer = m.add_cashier("payer", rt::Role{payer_role});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  // Each entry stands for one outcome: the sale can be recorded, the refund and the bundle cannot,
  // and the last one is not open for settling. In the scope key the part before the bar names the
  // operation; only that part reaches the log.
  journal(m, "sale-earlier", "add_time|AA:BB:CC:00:00:01", sale(1500), "earlier-run");
  journal(m, "refund-earlier", "reduce_time_refund|AA:BB:CC:00:00:01", sale(250, true), "earlier-run");
  journal(m, "bundle-earlier", "pc_start_bundle|order=7", sale(900), "earlier-run");
  // Carries the id of the running process, as a write still under way would.
  journal(m, "in-flight", "add_time|AA:BB:CC:00:00:01", sale(700), pw::process_boot_id());

  m.sign_in(payer);
  auto const listed = m.call("list_unresolved_monetary_writes");
  ASSERT_EQ(listed.size(), 3u) << listed;  // the write of this run is in flight
  for (auto const& w : listed) EXPECT_NE(w["id"], "in-flight");
  // Answered like an unknown id, although this cashier may record; otherwise a write still running
  // could be booked twice.
  EXPECT_EQ(resolve(m, "in-flight", "record"), false);

  // Refused recordings change nothing.
  EXPECT_EQ(resolve(m, "refund-earlier", "record"), "pendingWriteRefundAlreadyBooked");
  EXPECT_EQ(resolve(m, "bundle-earlier", "record"), "pendingWriteBundleNotRecordable");
  // The entry holds its own fraction digits, but without the application's setting there is
  // nothing to compare them with, and recording is refused. The setting is put back before the
  // recording that must succeed.
  set_scale(m, nullptr);
  EXPECT_EQ(resolve(m, "sale-earlier", "record"), "pendingWriteMoneyScaleUnknown");
  set_scale(m, "2");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 0);
  // All four entries are still there, the one in flight included, so a refused recording uses
  // nothing up and can be tried again.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM pending_monetary_writes"), 4);

  // Recording books the row once, with its log line in the cashier's name.
  EXPECT_EQ(resolve(m, "sale-earlier", "record"), true);
  // The first call removed the entry together with booking it, so a repeated click finds nothing
  // and no second row appears.
  EXPECT_EQ(resolve(m, "sale-earlier", "record"), false);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions WHERE gross_amount = "
                    "1500 AND is_refund = 0"),
            1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE id = "
                    "'sale-earlier'"),
            0);
  {
    // The query's conditions are part of the check: the line must carry the payer's id, and the
    // station's address taken from the journalled transaction.
    auto c = m.state->db->get_conn();
    auto const msg = c->query_text(
        "SELECT message FROM logs WHERE action = "
        "'pendingWriteRecorded' AND category = 'transaction' AND "
        "cashier_id = ?1 AND pc = 'AA:BB:CC:00:00:01'",
        payer);
    ASSERT_TRUE(msg && *msg);
    EXPECT_EQ(**msg,
              "pending_write_recorded amount_minor=1500 scope=add_time "
              "method=cash ref=sale-earlier");
  }

  // An administrator drops the refund; its amount is logged negated.
  m.sign_in(boss);
  EXPECT_EQ(resolve(m, "refund-earlier", "dismiss"), true);
  EXPECT_EQ(resolve(m, "refund-earlier", "dismiss"), false);
  {
    auto c = m.state->db->get_conn();
    auto const msg = c->query_text(
        "SELECT message FROM logs WHERE action = "
        "'pendingWriteDismissed' AND cashier_id = ?1",
        boss);
    ASSERT_TRUE(msg && *msg);
    // The refund was journalled as a positive 250 with the refund flag set; the log turns the flag
    // into a sign and writes -250.
    EXPECT_EQ(**msg,
              "pending_write_dismissed amount_minor=-250 "
              "scope=reduce_time_refund method=cash ref=refund-earlier");
  }
  // Still the one recorded sale: dismissing books nothing.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 1);
  auto const left = m.call("list_unresolved_monetary_writes");
  // Two entries remain in the journal, but the one in flight is not listed, which leaves the
  // bundle.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "bundle-earlier");
}

TEST(UnresolvedWriteCommands, UnreadableEntryIsDismissedOnly) {
  MoneyApp m;
  set_scale(m, "2");
  auto const boss = m.add_cashier("boss", rt::Admin{});
  {
    auto c = m.state->db->get_conn();
    // Written with plain SQL because the journal helper takes a complete transaction and could not
    // store broken JSON.
    ASSERT_TRUE(
        c->exec("INSERT INTO pending_monetary_writes (id, scope_key, "
                "transaction_json, fraction_digits, status, boot_id, "
                "created_at, updated_at) VALUES ('broken', 'add time', "
                "'{not json', 2, 'indeterminate', 'x', 1, 1)"));
  }
  m.sign_in(boss);
  auto const listed = m.call("list_unresolved_monetary_writes");
  ASSERT_EQ(listed.size(), 1u);
  // An entry that cannot be parsed is still listed, with no amount, so that an administrator can
  // find and drop it.
  EXPECT_EQ(listed[0]["readable"], false);
  EXPECT_TRUE(listed[0]["amount_minor"].is_null());
  auto const refused = resolve(m, "broken", "record");
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(refused.get<std::string>().rfind("pendingWriteUnreadable:", 0), 0u) << refused;
  EXPECT_EQ(resolve(m, "broken", "dismiss"), true);
  // The scope holds a space and is therefore quoted in the log line; add_time in the earlier test
  // is written without quotes.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE message = "
                    "'pending_write_dismissed_unreadable scope=\"add time\" ref=broken'"),
            1);
}

TEST(UnresolvedWriteCommands, MoneyWritesWaitForStartupRecovery) {
  MoneyApp m;
  set_scale(m, "2");
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  journal(m, "sale-earlier", "add_time|AA", sale(100), "earlier-run");

  namespace money = veradazud_server::money;
  money::close_money_recovery_gate();
  ASSERT_TRUE(money::money_recovery_pending());
  // The command is dispatched by hand with its own reply, because m.call waits for the answer and
  // this one cannot come before the gate opens. The promise is captured by reference and has to
  // outlive the reply, which the get below ensures.
  std::promise<std::pair<bool, std::string>> answered;
  VeradAzud::dispatch::UiCommandCall call;
  call.name = "resolve_unresolved_monetary_write";
  call.body = Json{{"id", "sale-earlier"}, {"action", "record"}};
  call.reply = VeradAzud::dispatch::Reply(call.name, [&](bool success, std::string text) {
    answered.set_value({success, std::move(text)});
  });
  // True here means only that the command was taken on; its result arrives later through the
  // reply.
  ASSERT_TRUE(m.dispatcher.dispatch(call));
  auto future = answered.get_future();
  // Reading is not held up; the write waits at the gate.
  EXPECT_EQ(m.call("list_unresolved_monetary_writes").size(), 1u);
  // A timeout is the expected result: after 200 ms the write has neither finished nor been
  // refused.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 0);
  // Has to come before the get, which blocks until the waiting write has answered.
  money::open_money_recovery_gate();
  auto const [success, text] = future.get();
  EXPECT_TRUE(success);
  EXPECT_EQ(text, "true");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 1);
}
