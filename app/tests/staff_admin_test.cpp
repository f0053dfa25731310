// Staff administration through the dispatcher on a real database file: the
// first administrator, accounts and roles, the system log, the audit chain
// and the recycle bin, with the log-mask rules of who may read what.

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

#include "audit.hpp"
#include "services/client_admin_crypto.hpp"
#include "veradazud_types/crypto.hpp"
#include "commands/log_scope.hpp"
#include "settings/migrations.hpp"
#include "commands/staff/staff_cards.hpp"
#include "commands/staff/staff_settings.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_server/models/pairing/setup_window.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/audit/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

namespace {

// Exercises staff administration by sending commands through the dispatcher and then reading the
// database for what they left behind. A test usually signs in an administrator, runs commands, and
// compares the answers with rows in the account, log, audit, recycle bin and ledger tables. Rows
// that no command can make, such as old, broken or altered ones, are written by SQL in small
// blocks that give the connection back before the next command needs it. The card lock, the
// pairing window and the global settings live outside the app object, so tests that depend on them
// set them up first.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Two calls dispatched before either is answered. With `hold_db` the test
// keeps the database locked for a moment, so that both calls queue up at it.
std::pair<vz_test::CommandAnswer, vz_test::CommandAnswer> call_together(MoneyApp& m, std::string const& name,
                                                                        Json args, bool hold_db = false) {
  // The replies hold references to these promises, so the function must not return before both
  // have been fulfilled; the two get calls at the end wait for that.
  std::promise<vz_test::CommandAnswer> p1, p2;
  auto make = [&](std::promise<vz_test::CommandAnswer>& p) {
    VeradAzud::dispatch::UiCommandCall c;
    c.name = name;
    c.body = args;
    c.reply = VeradAzud::dispatch::Reply(name, [&p](bool success, std::string text) {
      p.set_value({success, Json::parse(text)});
    });
    return c;
  };
  auto c1 = make(p1);
  auto c2 = make(p2);
  {
    // The connection is taken only on request and given back at the end of this block. It must go
    // before the futures are awaited, since the queued commands need the database to answer.
    std::optional<decltype(m.state->db->get_conn())> held;
    if (hold_db) held.emplace(m.state->db->get_conn());
    EXPECT_TRUE(m.dispatcher.dispatch(c1));
    EXPECT_TRUE(m.dispatcher.dispatch(c2));
    // Gives both commands time to reach the held database, so that neither can finish before the
    // other has started.
    if (hold_db) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {p1.get_future().get(), p2.get_future().get()};
}

// An empty id is what the add calls send; an edit passes the id of the stored account.
Json cashier_json(std::string const& username, std::string const& password, Json role, std::string id = "") {
  return {{"id", id}, {"username", username}, {"password", password}, {"active", true}, {"role", role}};
}

// The id of the account with that username.
std::string id_of(MoneyApp& m, std::string const& username) {
  auto c = m.state->db->get_conn();
  // A username that is not stored gives an empty id instead of a failure here, so a wrong name
  // shows up in the caller's next command.
  return c->query_text("SELECT id FROM cashiers WHERE username = ?1", username)->value_or("");
}

// Sorting by id returns the actions in the order they were written, so callers can compare the
// whole list and also notice a row too many.
std::vector<std::string> audit_actions(MoneyApp& m) {
  auto c = m.state->db->get_conn();
  auto s = c->prepare("SELECT action FROM audit_log ORDER BY id");
  std::vector<std::string> out;
  while (*s->step()) out.push_back(s->text(0));
  return out;
}

}  // namespace

// The first administrator can be made without a sign-in. From then on the same command needs a
// signed-in cashier, and the refused call must leave the table at one account.
TEST(FirstAdministrator, FreshFileThenSignInNeeded) {
  MoneyApp m;
  bool ok = false;
  EXPECT_EQ(m.call("has_admin_user"), false);
  EXPECT_EQ(m.call("create_admin", {{"username", "  "}, {"password", "pw"}}, &ok), "userOrPwdEmpty");
  EXPECT_FALSE(ok);
  // Closing the window first makes sure that finding it open afterwards is the work of the command
  // and not of an earlier test.
  veradazud_server::models::pairing::close_setup_window();
  EXPECT_TRUE(m.call("create_admin", {{"username", " boss"}, {"password", "pw"}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(veradazud_server::models::pairing::setup_window_open()) << "the first administrator opens it";
  EXPECT_EQ(m.call("has_admin_user"), true);
  EXPECT_EQ(m.call("list_admin_usernames"), Json::array({" boss"}));  // stored untrimmed
  EXPECT_EQ(m.call("create_admin", {{"username", "second"}, {"password", "pw"}}, &ok), "cashierRequired");
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cashiers"), 1);

  // Signed in, the administrator may add another one.
  m.sign_in(id_of(m, " boss"));
  EXPECT_TRUE(m.call("create_admin", {{"username", "second"}, {"password", "pw"}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.call("list_admin_usernames"), Json::array({" boss", "second"}));
}

// Follows the window through its life: opened by the first administrator, untouched by a wrong
// password, closed by a good sign-in, and not opened again by a second administrator.
TEST(FirstAdministrator, OpensThePairingSetupWindowUntilASignIn) {
  namespace pairing = veradazud_server::models::pairing;
  MoneyApp m;
  bool ok = false;
  pairing::close_setup_window();
  EXPECT_TRUE(m.call("create_admin", {{"username", "boss"}, {"password", "pw"}}, &ok).is_null());
  EXPECT_TRUE(pairing::setup_window_open());
  EXPECT_EQ(m.call("cashier_login", {{"username", "boss"}, {"password", "wrong"}}), "cashierLoginFailed");
  EXPECT_TRUE(pairing::setup_window_open()) << "a failed sign-in leaves it open";
  m.call("cashier_login", {{"username", "boss"}, {"password", "pw"}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(pairing::setup_window_open());
  // A later administrator opens nothing.
  EXPECT_TRUE(m.call("create_admin", {{"username", "second"}, {"password", "pw"}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(pairing::setup_window_open());
}

// The check for an existing administrator and the insert must act as one step. Otherwise two calls
// on a fresh file could both find no administrator and both create one.
TEST(FirstAdministrator, TwoFirstRunCallsMakeOneAdministrator) {
  MoneyApp m;
  auto [a, b] = call_together(m, "create_admin", {{"username", "boss"}, {"password", "pw"}});
  // Exactly one call may win, but which one is left open, so the loser is picked by its flag.
  EXPECT_NE(a.ok, b.ok);
  auto const& refused = a.ok ? b : a;
  EXPECT_EQ(refused.value, "cashierRequired");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cashiers WHERE role_type = 1"), 1);
}

// Takes one role through its whole life: made from a template, given to an account, changed while
// in use, and deleted once no account holds it. The audit list at the end covers all of it.
TEST(StaffAccounts, RoleFromTemplateGrantsAndRefusesAndEditsCountAtOnce) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  bool ok = false;
  m.call("add_new_default_role", {{"name", "  Floor  "}}, &ok);
  ASSERT_TRUE(ok);
  auto role = m.call("get_role_by_name", {{"name", "Floor"}});
  ASSERT_TRUE(role.is_object());
  // 5 is 0x4 plus 0x1. Without 0x1000 this is the simple log form, so the system log opens while
  // the recycle bin stays refused below.
  EXPECT_EQ(role["log_mask"], "5");  // the "Cashier" role's masks
  auto const role_id = role["id"].get<std::uint32_t>();

  EXPECT_EQ(m.call("add_cashier", {{"cashier", cashier_json("ana", " pw ", {{"Role", role_id}})}}, &ok), true);
  ASSERT_TRUE(ok);
  auto const ana_id = id_of(m, "ana");
  // An account still holds the role. Deleting it now would leave that account pointing at a
  // missing row.
  EXPECT_EQ(m.call("delete_role", {{"id", role_id}}), "roleInUse");

  m.sign_in(ana_id);
  m.call("get_logs", {{"limit", 10}, {"offset", 0}, {"q", Json::array()}}, &ok);
  EXPECT_TRUE(ok) << "log read bit with the system-log tab";
  EXPECT_EQ(m.call("list_recycle_bin"), "cashierPermissionDenied");
  EXPECT_EQ(m.call("get_cashiers"), "adminRequired");

  // The administrator takes the log rights away: the next check refuses.
  m.sign_in(id_of(m, "boss"));
  // Masks go over the wire as decimal text, so the new value is a string here too.
  role["log_mask"] = "0";
  EXPECT_TRUE(m.call("update_role", {{"role", role}}, &ok).is_null());
  ASSERT_TRUE(ok);
  // Ana signs in again only because the administrator took her place in the meantime; the new mask
  // is read from the role row.
  m.sign_in(ana_id);
  EXPECT_EQ(m.call("get_logs", {{"limit", 10}, {"offset", 0}, {"q", Json::array()}}), "cashierPermissionDenied");

  // Deleting the account frees its name, then the role.
  m.sign_in(id_of(m, "boss"));
  EXPECT_EQ(m.call("delete_cashier", {{"id", ana_id}}), true);
  // The new ana gets the Default role, so nothing holds the Floor role any more and its deletion
  // goes through.
  EXPECT_EQ(m.call("add_cashier", {{"cashier", cashier_json("ana", "pw", "Default")}}, &ok), true);
  EXPECT_TRUE(m.call("delete_role", {{"id", role_id}}, &ok).is_null());
  EXPECT_TRUE(ok);
  // Five rows for five changes. Making the role from the template, the refused deletion and the
  // refused reads add none.
  EXPECT_EQ(audit_actions(m), (std::vector<std::string>{"cashier.create", "role.update", "cashier.delete",
                                                        "cashier.create", "role.delete"}));
}

// The password must be hashed with its outer blanks on adding and on editing alike, or the
// sign-in, which checks it as typed, would fail. A password of blanks alone is no new password but
// means keep the old one.
TEST(StaffAccounts, PasswordsAreHashedAsReceivedOnAddAndEdit) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  bool ok = false;
  m.call("add_cashier", {{"cashier", cashier_json("ana", "first", "Default")}}, &ok);
  ASSERT_TRUE(ok);
  auto const id = id_of(m, "ana");
  m.call("edit_cashier", {{"cashier", cashier_json("ana", "  spaced  ", "Default", id)}}, &ok);
  ASSERT_TRUE(ok);
  m.call("cashier_login", {{"username", "ana"}, {"password", "  spaced  "}}, &ok);
  EXPECT_TRUE(ok) << "the edited password with outer blanks signs in";
  // The sign-in above made ana the current cashier, and editing accounts needs the administrator
  // back.
  m.sign_in(id_of(m, "boss"));
  // A blank password keeps the stored one.
  m.call("edit_cashier", {{"cashier", cashier_json("ana", "   ", "Default", id)}}, &ok);
  ASSERT_TRUE(ok);
  m.call("cashier_login", {{"username", "ana"}, {"password", "  spaced  "}}, &ok);
  EXPECT_TRUE(ok);
}

// Each refusal must come before anything is written, so the account count and the empty audit
// table are compared after the whole table of cases has run.
TEST(StaffAccounts, BadInputIsRefusedAndNothingIsStored) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  {
    auto c = m.state->db->get_conn();
    // The ticket is stored in mixed case and tried below in lower case, so the comparison with
    // ticket usernames has to ignore case.
    ASSERT_TRUE(c->exec("INSERT INTO tickets (id, username) VALUES ('t1', 'WiFi42')"));
  }
  std::string const long_name(300, 'x');
  struct Case {
    char const* what;
    Json cashier;
    char const* code;
  };
  Case const cases[] = {
      {"ticket prefix in capitals", cashier_json("  TICKET-9 ", "pw", "Default"), "usernameReserved"},
      {"a ticket's username in another case", cashier_json("wifi42", "pw", "Default"), "usernameReserved"},
      {"blank username", cashier_json("   ", "pw", "Default"), "userOrPwdEmpty"},
      {"blank password", cashier_json("ana", "   ", "Default"), "userOrPwdEmpty"},
      {"taken username", cashier_json("boss", "pw", "Default"), "usernameExists"},
  };
  auto const before = m.count("SELECT COUNT(*) FROM cashiers");
  for (auto const& c : cases) EXPECT_EQ(m.call("add_cashier", {{"cashier", c.cashier}}), c.code) << c.what;
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cashiers"), before);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log"), 0);

  // A 300-character name is kept as its first 255 characters.
  bool ok = false;
  m.call("add_cashier", {{"cashier", cashier_json(long_name, "pw", "Default")}}, &ok);
  ASSERT_TRUE(ok);
  // Of the 300 letters 255 remain: an overlong name is cut and accepted, not refused.
  EXPECT_EQ(m.count("SELECT length(username) FROM cashiers WHERE username LIKE 'xxx%'"), 255);

  // Masks: negative, fractional and 2^64 are refused before the command runs.
  auto role = m.call("get_role_by_name", {{"name", "Manager"}});
  // 18446744073709551616 is 2^64, one more than a 64-bit mask can hold. The numbers and the texts
  // go through different parsing, so both forms are tried.
  for (Json bad : {Json(-1), Json(1.5), Json("18446744073709551616"), Json("-3")}) {
    auto r = role;
    r["log_mask"] = bad;
    m.call("update_role", {{"role", r}}, &ok);
    EXPECT_FALSE(ok) << bad.dump();
  }
  // Blanks around the number and a leading plus are accepted, and this is the largest value that
  // fits. It is read back in its plain form, without either.
  role["log_mask"] = " +18446744073709551615 ";
  m.call("update_role", {{"role", role}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.call("get_role_by_name", {{"name", "Manager"}})["log_mask"], "18446744073709551615");
  EXPECT_EQ(m.call("delete_role", {{"id", 999}}), "roleNotFound");
  // An unknown account answers false, while an unknown role above answers with an error code.
  // Callers have to treat the two differently.
  EXPECT_EQ(m.call("delete_cashier", {{"id", "no-such-id"}}), false);
}

// The caller sends an id, a time and a cashier of its own, and none of the three may reach the
// table. Otherwise a log row could name someone who did not act.
TEST(SystemLog, AddLogStoresTheSignedInCashierAndTheTablesOwnIdAndTime) {
  MoneyApp m;
  bool ok = false;
  Json const log = {{"source", 0}, {"category", "x"}, {"action", "y"}, {"id", 5}, {"timestamp", 1},
                    {"cashier_id", "forged"}};
  EXPECT_EQ(m.call("add_log", {{"log", log}}, &ok), 1);
  EXPECT_TRUE(ok);
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(ana);
  EXPECT_EQ(m.call("add_log", {{"log", log}}), 1);
  auto c = m.state->db->get_conn();
  auto s = c->prepare("SELECT id, timestamp, level, cashier_id FROM logs WHERE category = 'x' ORDER BY id");
  ASSERT_TRUE(*s->step());
  EXPECT_NE(s->int64(0), 5);
  // The row gets the current time instead of the 1 that was sent. The 60 seconds leave room for a
  // slow run.
  EXPECT_GE(s->int64(1), now() - 60);
  // The call sent no level, so this also fixes the default.
  EXPECT_EQ(s->int64(2), 0);  // Info
  EXPECT_TRUE(s->is_null(3)) << "nobody signed in";
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->text(3), ana);
}

// Checks how the list combines its inputs: several terms widen the result, filters narrow it, and
// quotes or percent signs in a term are plain text.
TEST(SystemLog, SearchTermsAndFiltersStayBoundValues) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO logs (source, category, action, message, timestamp) VALUES (0, 'c', 'a1', '50% off', 100);"
        "INSERT INTO logs (source, category, action, message, timestamp) VALUES (0, 'c', 'a2', 'it''s ok', 200);"
        "INSERT INTO logs (source, category, action, message, timestamp) VALUES (0, 'd', 'a3', 'plain', 300);"));
  }
  auto total = [&](Json q, Json filters = nullptr) {
    return m.call("get_logs", {{"limit", 50}, {"offset", 0}, {"q", q}, {"filters", filters}})["total"];
  };
  EXPECT_EQ(total(Json::array()), 3);
  EXPECT_EQ(total({"it's"}), 1);
  // The terms hit two different rows and the total is 2, so a row needs to match only one of them.
  EXPECT_EQ(total({"a1", "a3"}), 2);
  // Pasted into the SQL text, this term would make the condition true for all three rows. As a
  // bound value it matches none.
  EXPECT_EQ(total({"' OR 1=1 --"}), 0);
  EXPECT_EQ(total(Json::array(), {{"category", "c"}}), 2);
  // The bounds come as text and are compared as numbers: of 100, 200 and 300 only 200 lies between
  // 150 and 250.
  EXPECT_EQ(total(Json::array(), {{"from_timestamp", "150"}, {"to_timestamp", "250"}}), 1);
  EXPECT_EQ(total(Json::array(), {{"from_timestamp", "yesterday"}}), 3) << "a non-numeric bound is ignored";
  auto page = m.call("get_logs", {{"limit", 1}, {"offset", 0}, {"q", Json::array()}});
  // With a limit of one the row with time 300 comes back, so the newest is listed first.
  EXPECT_EQ(page["items"][0]["action"], "a3");
  EXPECT_EQ(page["items"][0]["level"], "Info");
  EXPECT_EQ(m.call("count_logs"), 3);
}

// Makes three audited changes, confirms the chain, then alters the middle row behind the program's
// back. The check must name that row and not the one after it.
TEST(AuditLog, ChangesLeaveChainedRowsAndATamperedRowIsFound) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  bool ok = false;
  m.call("add_cashier", {{"cashier", cashier_json("ana", "pw", "Default")}}, &ok);
  auto role = m.call("get_role_by_name", {{"name", "Manager"}});
  // The role is sent back unchanged and still leaves an audit row, which the expected list below
  // counts on.
  m.call("update_role", {{"role", role}}, &ok);
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO logs (source, category, action) VALUES (0, 'c', 'a')"));
  }
  auto const log_id = m.count("SELECT MAX(id) FROM logs");
  EXPECT_EQ(m.call("delete_system_log", {{"id", log_id}}), true);
  // The row is already gone, so the answer is false and no second log.delete may appear in the
  // list.
  EXPECT_EQ(m.call("delete_system_log", {{"id", log_id}}), false);
  EXPECT_EQ(audit_actions(m), (std::vector<std::string>{"cashier.create", "role.update", "log.delete"}));

  auto listed = m.call("get_audit_logs", {{"limit", 10}, {"offset", 0}, {"q", "cashier"}});
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["items"][0]["actor_name"], "boss");
  EXPECT_EQ(listed["items"][0]["after_value"].get<std::string>().find("\"id\""), 1u) << "keys in ascending order";
  EXPECT_EQ(m.call("verify_audit_integrity"), (Json{{"ok", true}, {"total", 3}, {"first_broken_id", nullptr}}));

  // A middle row changed outside the program (its guard trigger dropped).
  {
    auto c = m.state->db->get_conn();
    // The trigger refuses updates of audit rows, so without dropping it the next statement would
    // fail and nothing would be altered.
    ASSERT_TRUE(c->execute("DROP TRIGGER audit_log_no_update"));
    ASSERT_TRUE(c->exec("UPDATE audit_log SET after_value = '{}' WHERE action = 'role.update'"));
  }
  auto const middle = m.count("SELECT id FROM audit_log WHERE action = 'role.update'");
  EXPECT_EQ(m.call("verify_audit_integrity"), (Json{{"ok", false}, {"total", 3}, {"first_broken_id", middle}}));
}

TEST(AuditLog, CanonicalTextAndChainStart) {
  namespace aq = veradazud_db::audit::queries;
  // Each field is written as its length, a colon and its text: 10:1700000000, then 2:c1,
  // 10:log.delete, 10:system_log and 2:42, with 0: for the two missing values. The lengths keep
  // text from moving between neighbouring fields without changing the result. Changing this form
  // would break the hashes of stored rows.
  EXPECT_EQ(aq::canonical(1700000000, std::string("c1"), "log.delete", std::string("system_log"), std::string("42"),
                          std::nullopt, std::nullopt),
            "10:17000000002:c110:log.delete10:system_log2:420:0:");
  EXPECT_EQ(std::string(aq::CHAIN_START).size(), 7u);
  auto const k1 = VeradAzud::audit::derive_audit_key("m", "secret-1");
  auto const k2 = VeradAzud::audit::derive_audit_key("m", "secret-2");
  EXPECT_NE(k1, k2) << "the installation secret keys the chain";
  // Text and predecessor are equal and only the key differs, so the entry hash cannot be worked
  // out from the row's contents alone.
  EXPECT_NE(aq::entry_hash(k1, aq::CHAIN_START, "x"), aq::entry_hash(k2, aq::CHAIN_START, "x"));
  EXPECT_EQ(aq::entry_hash(k1, aq::CHAIN_START, "x").size(), 64u);
}

// What each log mask may list of the system log, the audit log and the
// recycle bin: every row, today's row only, or a refusal.
TEST(LogMasks, WhatEachMaskLists) {
  MoneyApp m;
  // Ten days is old enough not to be today, yet recent enough for the recycle bin to keep the
  // entry; the expiry tests use 31 days.
  auto const old = now() - 10 * 86400;
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO logs (source, category, action, timestamp) VALUES (0, 'c', 'old', ?1)", old));
    ASSERT_TRUE(c->execute("INSERT INTO logs (source, category, action) VALUES (0, 'c', 'new')"));
    ASSERT_TRUE(c->exec(
        "INSERT INTO audit_log (timestamp, action, prev_hash, entry_hash) VALUES (?1, 'old', 'VZAUDIT', 'x')", old));
    ASSERT_TRUE(c->exec("INSERT INTO audit_log (timestamp, action, prev_hash, entry_hash) VALUES (?1, 'new', 'x', 'y')",
                        now()));
    ASSERT_TRUE(c->exec("INSERT INTO recycle_bin (kind, original_id, snapshot_json, deleted_at) VALUES "
                        "('system', 1, '{}', ?1)",
                        old));
    ASSERT_TRUE(c->execute("INSERT INTO recycle_bin (kind, original_id, snapshot_json) VALUES ('system', 2, '{}')"));
  }
  // Each table holds one old and one new row, so these are simply the row counts to expect. That
  // works only as long as adding roles, adding accounts and signing in write no rows to the three
  // tables.
  constexpr int ALL = 2, TODAY = 1, DENIED = -1;
  struct Case {
    std::uint64_t mask;
    int logs, audit, bin;
  };
  // With 0x1000 set, 0x10 opens the system log, 0x80 the audit log and 0x40 the recycle bin; 0x2
  // shows every row and 0x4 today's. So 0x1083 lists both audit rows and 0x1085 one. 0x3 lacks
  // 0x1000 and gets both logs by the simple form, but not the bin.
  Case const cases[] = {
      {0x1005, DENIED, DENIED, DENIED}, {0x1015, TODAY, DENIED, DENIED}, {0x1085, DENIED, TODAY, DENIED},
      {0x1083, DENIED, ALL, DENIED},    {0x3, ALL, ALL, DENIED},         {0x1043, DENIED, DENIED, ALL},
      {0x1045, DENIED, DENIED, TODAY},
  };
  // Turns a refusal into DENIED so one integer covers every outcome. Two of the lists carry a
  // total field; the recycle bin answers with a bare array, hence the null key and the size.
  auto measure = [&](std::string const& name, Json args, char const* total_key) -> int {
    bool ok = false;
    auto const r = m.call(name, std::move(args), &ok);
    if (!ok) {
      EXPECT_EQ(r, "cashierPermissionDenied") << name;
      return DENIED;
    }
    return total_key ? r[total_key].get<int>() : static_cast<int>(r.size());
  };
  int n = 0;
  for (auto const& c : cases) {
    auto const role = m.add_role("r" + std::to_string(n), [](gen::CashierRole&) {});
    {
      auto conn = m.state->db->get_conn();
      // The role is made with empty masks and the case's mask is then written to the column. It
      // must be in place before the commands below run their checks.
      ASSERT_TRUE(conn->exec("UPDATE cashier_roles SET permissions_log = ?1 WHERE id = ?2",
                             static_cast<std::int64_t>(c.mask), static_cast<std::int64_t>(role)));
    }
    // The counter goes up here, after the role name has used it, so a round makes r0 with c0, the
    // next r1 with c1, and no name repeats.
    m.sign_in(m.add_cashier("c" + std::to_string(n++), rt::Role{role}));
    EXPECT_EQ(measure("get_logs", {{"limit", 10}, {"offset", 0}, {"q", Json::array()}}, "total"), c.logs)
        << std::hex << c.mask;
    EXPECT_EQ(measure("get_audit_logs", {{"limit", 10}, {"offset", 0}}, "total"), c.audit) << std::hex << c.mask;
    EXPECT_EQ(measure("list_recycle_bin", Json::object(), nullptr), c.bin) << std::hex << c.mask;
  }
  // Verification needs the whole history.
  EXPECT_EQ(m.call("verify_audit_integrity"), "cashierPermissionDenied");
}

// Walks a deleted log row through every way out of the bin: restored once, held back by a broken
// neighbour, purged by hand, and dropped by age.
TEST(RecycleBin, SystemLogRestoredUnderItsOldIdPurgedAndExpired) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute(
        "INSERT INTO logs (source, level, category, action, message, timestamp) VALUES (3, 1, 'c', 'a', 'm', 77)"));
  }
  auto const id = m.count("SELECT MAX(id) FROM logs");
  EXPECT_EQ(m.call("delete_system_log", {{"id", id}}), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs"), 0);
  // Kind and search term are both trimmed. The log row itself contains no boss, so the match comes
  // from the cashier who deleted it.
  auto listed = m.call("list_recycle_bin", {{"kind", " all "}, {"q", " boss "}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["kind"], "system");
  EXPECT_EQ(listed[0]["original_timestamp"], 77);
  EXPECT_EQ(m.call("list_recycle_bin", {{"kind", "transaction"}}).size(), 0u);
  EXPECT_EQ(m.call("restore_recycle_bin_entry", {{"id", listed[0]["id"]}}), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE id = (SELECT MAX(id) FROM logs) AND level = 1 AND source = 3 "
                    "AND timestamp = 77 AND message = 'm'"),
            1);
  // Same id as before the deletion, so anything that refers to the row stays valid.
  EXPECT_EQ(m.count("SELECT MAX(id) FROM logs"), id);
  // Restoring has used up the entry, so a second try answers false instead of adding the row
  // twice.
  EXPECT_EQ(m.call("restore_recycle_bin_entry", {{"id", listed[0]["id"]}}), false);

  // A corrupt snapshot among others: restore-all restores nothing.
  EXPECT_EQ(m.call("delete_system_log", {{"id", id}}), true);
  {
    auto c = m.state->db->get_conn();
    // A lone opening brace is not valid JSON, so this snapshot cannot be read back.
    ASSERT_TRUE(c->execute("INSERT INTO recycle_bin (kind, original_id, snapshot_json) VALUES ('system', 99, '{')"));
  }
  bool ok = true;
  m.call("restore_all_recycle_bin", Json::object(), &ok);
  EXPECT_FALSE(ok);
  // Both entries are still in the bin and the log is still empty. The good row must not be
  // restored when another one fails, or a later retry would meet a half-finished state.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM recycle_bin"), 2);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs"), 0);
  EXPECT_EQ(m.call("purge_all_recycle_bin"), 2);
  EXPECT_EQ(m.call("purge_all_recycle_bin"), 0);
  EXPECT_EQ(m.call("purge_recycle_bin_entry", {{"id", 12345}}), false);

  // An entry deleted 31 days ago goes at the next listing.
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO recycle_bin (kind, original_id, snapshot_json, deleted_at) VALUES "
                        "('system', 5, '{}', ?1)",
                        now() - 31 * 86400));
  }
  EXPECT_EQ(m.call("list_recycle_bin").size(), 0u);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM recycle_bin"), 0);
  auto const actions = audit_actions(m);
  // The purge that found nothing also counts: both calls leave an audit row. The single restore
  // did too, while its repeat, which answered false, left none.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "recyclebin.purge_all"), 2);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "recyclebin.restore"), 1);
}

TEST(LogHelpers, ClampAndClock) {
  using VeradAzud::commands::clamp_str;
  // The limit counts characters and not bytes: the accented letter takes two bytes, so two
  // characters are three bytes here. The literal is split because a hex escape would otherwise
  // swallow the following a and b as further digits.
  EXPECT_EQ(clamp_str("\xC3\xA9" "ab", 2), "\xC3\xA9" "a");
  EXPECT_EQ(clamp_str("abc", 3), "abc");
  // No calendar date exists for this value, so the plain number is returned.
  EXPECT_EQ(VeradAzud::commands::format_log_clock(INT64_MAX), std::to_string(INT64_MAX));
  // Only the length is compared, since the text itself depends on the local time zone of the
  // machine.
  EXPECT_EQ(VeradAzud::commands::format_log_clock(0).size(), 16u);
  auto const [from, to] = VeradAzud::commands::local_day_bounds();
  EXPECT_LE(from, now());
  EXPECT_GE(to, now());
}

namespace {

// A live ledger row of today with a discount of 100 at 20 % VAT; its id.
std::int64_t add_discounted_sale(MoneyApp& m) {
  auto c = m.state->db->get_conn();
  // The amounts fit together: 500 less the discount of 100 is 400, 20 % VAT on that is 80, and the
  // gross is 480.
  EXPECT_TRUE(c->execute(
      "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, amount, "
      "discount_amount, vat_rate, currency, payment_method, note) "
      "VALUES ('orders', 500, 80, 480, 480, 480, 100, 0.2, 'TRY', 'cash', 'table 4')"));
  // The row id belongs to the connection that did the insert, so it is read before that connection
  // is given back.
  return c->last_insert_rowid();
}

// Goes through the ledger query instead of a plain SUM, so a row in the recycle bin drops out of
// the result just as it must from the totals.
std::int64_t todays_gross(MoneyApp& m) {
  gen::TransactionFilter f;
  f.date_key = "today";
  auto c = m.state->db->get_conn();
  auto rows = veradazud_db::transactions::queries::get_transactions(*c, f, 0, 0);
  EXPECT_TRUE(rows);
  std::int64_t sum = 0;
  for (auto const& r : *rows) sum += r.gross_amount;
  return sum;
}

}  // namespace

TEST(LedgerCorrections, EditDerivesTheAmountsAndAuditsBothDocuments) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const id = add_discounted_sale(m);
  // The edit names only the gross; the rest is derived from the discount and VAT rate already
  // stored. 1100 plus the discount of 100 is 1200, which splits at 20 % into a base of 1000 and a
  // VAT of 200. The blank note is stored as null.
  Json const edit = {{"transaction_type", " orders "}, {"payment_method", "card"}, {"timestamp", now()},
                     {"note", "   "},                  {"gross_amount", 1100}};
  bool ok = false;
  auto const row = m.call("update_transaction", {{"id", id}, {"edit", edit}}, &ok);
  ASSERT_TRUE(ok) << row;
  EXPECT_EQ(row["base_amount"], 1000);
  EXPECT_EQ(row["vat_amount"], 200);
  EXPECT_EQ(row["gross_amount"], 1100);
  EXPECT_EQ(row["net_amount"], 1100);
  EXPECT_TRUE(row["note"].is_null());
  // The amount column has to follow the gross as well, and the answer checked above does not show
  // it.
  EXPECT_EQ(m.count("SELECT amount FROM transactions WHERE id = (SELECT MAX(id) FROM transactions)"), 1100);
  {
    auto c = m.state->db->get_conn();
    auto s = c->prepare("SELECT before_value, after_value FROM audit_log WHERE action = 'transaction.update'");
    ASSERT_TRUE(*s->step());
    auto const before = Json::parse(s->text(0));
    auto const after = Json::parse(s->text(1));
    EXPECT_EQ(before["base_amount"], 500);
    EXPECT_EQ(after["base_amount"], 1000);
    EXPECT_EQ(after["vat_amount"], 200);
    EXPECT_TRUE(after["note"].is_null());
    // Compact, keys in ascending order: exactly what a sorted compact dump gives.
    EXPECT_EQ(s->text(0), before.dump());
    EXPECT_EQ(s->text(1), after.dump());
  }

  struct Case {
    char const* what;
    Json edit;
    char const* code;
  };
  // Works on a copy of the valid edit, so each case differs from it in one field and the error can
  // come from that field alone.
  auto with = [&](char const* key, Json v) {
    auto e = edit;
    e[key] = std::move(v);
    return e;
  };
  // The two times lie one second outside the allowed range: 946684800 is the first second of 2000
  // and 4102444800 that of 2100, both in UTC.
  Case const cases[] = {
      {"blank type", with("transaction_type", " "), "transactionTypeRequired"},
      {"blank method", with("payment_method", ""), "paymentMethodRequired"},
      {"before 2000", with("timestamp", 946684799), "timestampOutOfRange"},
      {"after 2100", with("timestamp", 4102444801), "timestampOutOfRange"},
  };
  for (auto const& c : cases) EXPECT_EQ(m.call("update_transaction", {{"id", id}, {"edit", c.edit}}), c.code) << c.what;
  m.call("update_transaction", {{"id", id}, {"edit", with("timestamp", 946684800)}}, &ok);
  EXPECT_TRUE(ok) << "the first second of 2000 is allowed";
  EXPECT_EQ(m.call("update_transaction", {{"id", 999999}, {"edit", edit}}), "transactionNotFound");
}

// A deleted sale keeps its ledger row but leaves the totals. Restoring brings it back, and
// purging, by hand or by age, removes the row for good.
TEST(LedgerCorrections, DeletedRowLeavesTotalsRestoreQueuesOneChangePurgeRemovesIt) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const id = add_discounted_sale(m);
  EXPECT_EQ(todays_gross(m), 480);
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", id}}), true);
  EXPECT_EQ(todays_gross(m), 0);
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", id}}), false) << "already deleted";
  // The answer is transactionDeleted and not transactionNotFound, so the row is still in the table
  // and is only marked.
  EXPECT_EQ(m.call("update_transaction",
                   {{"id", id},
                    {"edit", {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"timestamp", now()},
                              {"gross_amount", 1}}}}),
            "transactionDeleted");

  auto const entries = m.call("list_recycle_bin", {{"kind", "transaction"}});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Json::parse(entries[0]["snapshot_json"].get<std::string>())["net_amount"], 480);
  std::string const upserts =
      "SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'transaction' AND op = 'upsert' AND entity_id = '" +
      std::to_string(id) + "'";
  // Earlier steps may have queued changes for this sale too, so the restore is judged by the
  // difference of one.
  auto const before = m.count(upserts.c_str());
  EXPECT_EQ(m.call("restore_recycle_bin_entry", {{"id", entries[0]["id"]}}), true);
  EXPECT_EQ(m.count(upserts.c_str()), before + 1);
  EXPECT_EQ(todays_gross(m), 480);

  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", id}}), true);
  auto const again = m.call("list_recycle_bin");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(m.call("purge_recycle_bin_entry", {{"id", again[0]["id"]}}), true);
  EXPECT_EQ(m.count(("SELECT COUNT(*) FROM transactions WHERE id = " + std::to_string(id)).c_str()), 0);

  // A row kept in the bin for 31 days goes, with its ledger row, at the next listing.
  auto const old_id = add_discounted_sale(m);
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", old_id}}), true);
  {
    auto c = m.state->db->get_conn();
    // There is no WHERE clause because this entry is the only one left in the bin; the earlier one
    // was purged above.
    ASSERT_TRUE(c->exec("UPDATE recycle_bin SET deleted_at = ?1", now() - 31 * 86400));
  }
  EXPECT_EQ(m.call("list_recycle_bin").size(), 0u);
  EXPECT_EQ(m.count(("SELECT COUNT(*) FROM transactions WHERE id = " + std::to_string(old_id)).c_str()), 0);
  auto const actions = audit_actions(m);
  // Three rows: the first sale was deleted twice and the second once. The attempt that answered
  // false wrote none.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "transaction.delete"), 3);
}

// A sale and its refund depend on each other's amounts, so neither can be edited or deleted once
// linked. Each side has its own code on deletion, while an edit gives the same code for both.
TEST(LedgerCorrections, RefundLinksBlockEditAndDelete) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const sale = add_discounted_sale(m);
  std::int64_t refund = 0;
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec(
        "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, currency, "
        "payment_method, is_refund, reverses_transaction_id, refund_request_id) "
        "VALUES ('orders', 10, 0, 10, 10, 'TRY', 'cash', 1, ?1, 'req-1')",
        sale));
    refund = c->last_insert_rowid();
  }
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", sale}}), "saleHasRefunds");
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", refund}}), "refundRowNotRecyclable");
  Json const edit = {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"timestamp", now()},
                     {"gross_amount", 1}};
  EXPECT_EQ(m.call("update_transaction", {{"id", sale}, {"edit", edit}}), "refundEditBlocked");
  EXPECT_EQ(m.call("update_transaction", {{"id", refund}, {"edit", edit}}), "refundEditBlocked");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM recycle_bin"), 0);
}

// Two sales differ only in the state of their cash-in receipt. Deleting the sale takes the
// unconfirmed receipt with it, while the confirmed one stays and leaves a log row.
TEST(LedgerCorrections, FiledCashInReceiptStaysAndIsAnnounced) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const pending = add_discounted_sale(m);
  auto const filed = add_discounted_sale(m);
  {
    auto c = m.state->db->get_conn();
    // The state is not given, so the column's default applies. The source id is stored as text,
    // hence the conversion.
    ASSERT_TRUE(c->exec("INSERT INTO checkbox_service_receipts (source, source_id, receipt_id, amount_minor) "
                        "VALUES ('cash_in', ?1, 'r1', 480)",
                        std::to_string(pending)));
    ASSERT_TRUE(c->exec("INSERT INTO checkbox_service_receipts (source, source_id, receipt_id, amount_minor, state) "
                        "VALUES ('cash_in', ?1, 'r2', 480, 'confirmed')",
                        std::to_string(filed)));
  }
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", pending}}), true);
  EXPECT_EQ(m.call("delete_transaction_to_bin", {{"id", filed}}), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM checkbox_service_receipts WHERE state = 'confirmed'"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'serviceReceiptOrphaned'"), 1);
}

// Two tills may settle the same table at once. Both calls must succeed, but the money may be
// booked once, with the note telling that the two are the same settlement.
TEST(LedgerCorrections, ConcurrentCafeteriaSettlementBooksOneRow) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  Json const draft = {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"currency", "TRY"},
                      {"charged_amount", 1200},       {"tip_amount", 0},          {"discount_amount", 0},
                      {"discount_rate", 0.0},         {"adjustment_amount", 0},   {"duration_minutes", 0},
                      {"note", "cafeteria:settlement:table-7"}};
  // The order in which two threads reach the database varies, so ten rounds make a rare double
  // booking more likely to show. Each has its own note, or later rounds would find the first
  // round's row.
  for (int round = 0; round < 10; ++round) {
    auto note = "cafeteria:settlement:table-" + std::to_string(round);
    auto d = draft;
    d["note"] = note;
    auto [a, b] = call_together(m, "record_transaction", {{"draft", d}}, true);
    EXPECT_TRUE(a.ok && b.ok);
    auto c = m.state->db->get_conn();
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM transactions WHERE note = ?1", note)->value_or(-1), 1);
    // Two rows would give 2400. A failed query gives -1 and fails the test as well.
    EXPECT_EQ(c->query_int64("SELECT SUM(gross_amount) FROM transactions WHERE note = ?1", note)->value_or(-1), 1200);
  }
}

namespace {

// Live settings with staff-card sign-in on and the given card mode, restored after.
class CardSettingsScope {
 public:
  // The settings are global to the process, so the old ones are copied before anything is changed.
  // The whole document is then replaced at once.
  explicit CardSettingsScope(veradazud_types::types::settings::MemberCardMode mode)
      : saved_(veradazud_types::types::settings::global_settings()->snapshot()) {
    auto s = saved_;
    s.member_cards.staff_login = true;
    s.member_cards.mode = mode;
    veradazud_types::types::settings::global_settings()->replace(std::move(s));
  }
  // Runs on every way out of the test, also when a failed assertion returns early, so the card
  // mode does not leak into later tests.
  ~CardSettingsScope() { veradazud_types::types::settings::global_settings()->replace(saved_); }

 private:
  veradazud_types::types::settings::Settings saved_;
};

}  // namespace

// Issues a card to ana, then shows that it signs her in although her password sign-in is locked,
// and that it lifts the lock.
TEST(StaffCards, IssueListAndSignIn) {
  MoneyApp m;
  VeradAzud::commands::clear_staff_card_login_failures();
  using veradazud_types::types::settings::MemberCardMode;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(boss);
  {
    CardSettingsScope stock(MemberCardMode::StockOnly);
    // Separators are dropped and letters raised, which makes this ABCD1234EF. It is well formed
    // but not in the card table, and that is refused in stock-only mode.
    EXPECT_EQ(m.call("cashier_card_assign", {{"uid", "ab:cd-12 34ef"}, {"cashierId", ana}}), "cardNotInStock");
    // Without its separators this has seven characters, too few for a card number.
    EXPECT_EQ(m.call("cashier_card_assign", {{"uid", "ab-cd-123"}, {"cashierId", ana}}), "cardUidInvalid");
    // This card is not in stock either, yet the error names the cashier, so the holder is checked
    // before the stock.
    EXPECT_EQ(m.call("cashier_card_assign", {{"uid", "ABCD1234EF"}, {"cashierId", "nobody"}}), "cashierNotFound");
  }
  CardSettingsScope any(MemberCardMode::AnyCard);
  bool ok = false;
  auto const card = m.call("cashier_card_assign", {{"uid", "ab:cd-12 34ef"}, {"cashierId", ana}}, &ok);
  ASSERT_TRUE(ok) << card;
  EXPECT_EQ(card["uid"], "ABCD1234EF");
  EXPECT_EQ(card["status"], "assigned");
  EXPECT_EQ(card["ever_staff"], true);
  // Assigning the card to the same holder again answers with the same card and not an error. It is
  // logged again, which makes the two log rows counted below.
  EXPECT_EQ(m.call("cashier_card_assign", {{"uid", "ABCD1234EF"}, {"cashierId", ana}})["id"], card["id"]);
  EXPECT_EQ(m.call("cashier_cards_for_cashier", {{"cashierId", ana}}).size(), 1u);
  EXPECT_EQ(m.call("cashier_cards_for_cashier", {{"cashierId", "nobody"}}), Json::array());
  // The log message carries just the last four characters of the card number.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'staffCardAssigned' AND message LIKE 'uid=...34EF%'"),
            2);

  // Ana is locked out of password sign-in; her card signs her in and lifts it.
  for (int i = 0; i < 5; ++i) m.call("cashier_login", {{"username", "ana"}, {"password", "wrong"}});
  // The right password is refused here and accepted at the end of the test. In between lies the
  // card sign-in, so that is what cleared the lock.
  EXPECT_EQ(m.call("cashier_login", {{"username", "ana"}, {"password", "secret"}}), "cashierLoginLocked");
  auto const signed_in = m.call("cashier_login_with_card", {{"uid", "abcd1234ef"}}, &ok);
  ASSERT_TRUE(ok) << signed_in;
  EXPECT_EQ(signed_in["id"], ana);
  EXPECT_EQ(m.call("get_cashier_from_server")["id"], ana);
  EXPECT_EQ(m.count("SELECT use_count FROM member_cards"), 1);
  m.call("cashier_login", {{"username", "ana"}, {"password", "secret"}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.call("cashier_login_with_card", {{"uid", "1234567"}}), "cardUidInvalid");
}

// One card per state, each with its own answer. The caller must be an administrator, because the
// answer tells who holds a card.
TEST(StaffCards, LookupNamesTheHolderOfEachCardState) {
  MoneyApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ana = m.add_cashier("ana", rt::Default{});
  {
    auto c = m.state->db->get_conn();
    // The second member has no username. The row exists but cannot be read as a member, so its
    // card is answered with cardMemberMissing.
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m-1', 'zoe', 'Zoë'), "
                        "('m-2', NULL, 'Unreadable')"));
    ASSERT_TRUE(c->exec("UPDATE cashiers SET fullname = 'Ana Staff' WHERE username = 'ana'"));
    using Opt = std::optional<std::string>;
    // An empty optional is bound as NULL, so one statement serves cards with a member, with a
    // staff holder, or with none.
    auto add = [&](char const* uid, char const* status, Opt member, Opt staff) {
      auto s = c->prepare("INSERT INTO member_cards (uid, status, member_id, staff_id) VALUES (?1, ?2, ?3, ?4)");
      s->bind(1, uid).bind(2, status).bind(3, member).bind(4, staff);
      EXPECT_TRUE(s->step().has_value());
    };
    add("STAFF0001", "assigned", {}, ana);
    add("MEMBER001", "assigned", "m-1", {});
    add("GONEMEMB1", "assigned", "m-2", {});
    add("NOHOLDER1", "assigned", {}, {});
    add("INSTOCK01", "in_stock", {}, {});
    // This card still has a holder, yet the lookup reports it lost: the status is judged before
    // the holder.
    add("LOSTCARD1", "lost", {}, ana);
    add("DISABLED1", "disabled", {}, {});
  }
  // Nobody signed in, then a cashier who is not an administrator.
  EXPECT_EQ(m.call("cashier_card_lookup_cashier", {{"uid", "STAFF0001"}}), "cashierRequired");
  m.sign_in(ana);
  EXPECT_EQ(m.call("cashier_card_lookup_cashier", {{"uid", "STAFF0001"}}), "adminRequired");
  m.sign_in(boss);

  Json const ana_holder = {{"kind", "cashier"}, {"id", ana}, {"username", "ana"}, {"display_name", "Ana Staff"}};
  struct Case {
    char const* uid;
    Json expected;  // the holder, or the error code as a string
  };
  Case const cases[] = {
      {"staff-0001", ana_holder},  {"GONEMEMB1", "cardMemberMissing"}, {"NOHOLDER1", "cashierNotFound"}, {"INSTOCK01", "cardNotAssigned"}, {"LOSTCARD1", "cardReportedLost"},
      {"DISABLED1", "cardDisabled"},  {"UNKNOWN01", "cardNotFound"},      {"1234567", "cardUidInvalid"},
  };
  for (auto const& c : cases) EXPECT_EQ(m.call("cashier_card_lookup_cashier", {{"uid", c.uid}}), c.expected) << c.uid;

  // Despite the command's name, a member holder is answered with the member.
  auto const member = m.call("cashier_card_lookup_cashier", {{"uid", "member001"}});
  EXPECT_EQ(member["kind"], "member");
  EXPECT_EQ(member["member"]["id"], "m-1");
  EXPECT_EQ(member["member"]["display_name"], "Zoë");
}

// Wrong cards share one count for the whole program, since an unknown card names no account. The
// lock therefore stops valid cards too.
TEST(StaffCards, TheTenthWrongCardLocksCardSignInFor900Seconds) {
  MoneyApp m;
  using namespace VeradAzud::commands;
  clear_staff_card_login_failures();
  CardSettingsScope any(veradazud_types::types::settings::MemberCardMode::AnyCard);
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  bool ok = false;
  m.call("cashier_card_assign", {{"uid", "GOODCARD1"}, {"cashierId", ana}}, &ok);
  ASSERT_TRUE(ok);
  // Nine different numbers still add up, so changing the card does not restart the count.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.call("cashier_login_with_card", {{"uid", "UNKNOWN0" + std::to_string(i)}}),
                                        "cardNotRecognized");
  EXPECT_EQ(m.call("cashier_login_with_card", {{"uid", "UNKNOWN09"}}), "staffCardLoginLocked");
  EXPECT_EQ(m.call("cashier_login_with_card", {{"uid", "GOODCARD1"}}), "staffCardLoginLocked");
  clear_staff_card_login_failures();

  // The clock of the lock, injected.
  auto const t0 = LoginClock::now();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(record_staff_card_login_failure(t0 + std::chrono::seconds(i)), 0);
  // The first failure was at second 0 and lies exactly 600 seconds back, so it still counts and
  // this is the tenth.
  EXPECT_EQ(record_staff_card_login_failure(t0 + std::chrono::seconds(600)), 900) << "600 s old still counts";
  auto const locked_at = t0 + std::chrono::seconds(600);
  // Half a second is left of the 900, and it is rounded up to 1. Rounded down it would report 0
  // while the lock still holds.
  EXPECT_EQ(staff_card_login_lock_remaining(locked_at + std::chrono::milliseconds(899'500)), 1);
  EXPECT_FALSE(staff_card_login_lock_remaining(locked_at + std::chrono::seconds(900)));
  clear_staff_card_login_failures();
}

// The command returns the password sealed with the connection key, plus a verifier made from it.
// The test opens the one, checks the other, and lets the settings migration rebuild a missing
// verifier.
TEST(ClientAdminPassword, MaterialOpensWithTheConnectionKeyAndItsVerifierVerifies) {
  MoneyApp m;
  namespace settings = veradazud_types::types::settings;
  auto const saved = settings::global_settings()->snapshot();
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  {
    auto s = saved;
    // A key of blanks counts as no key. The call below also sends no password, so its answer shows
    // that the key is checked first.
    s.network.connection_key = "   ";
    settings::global_settings()->replace(s);
  }
  EXPECT_EQ(m.call("encrypt_admin_password", {{"password", ""}}), "connection_key_required");
  {
    auto s = saved;
    s.network.connection_key = "link-key";
    settings::global_settings()->replace(s);
  }
  EXPECT_EQ(m.call("encrypt_admin_password", {{"password", ""}}), "adminPasswordRequired");
  bool ok = false;
  auto const a = m.call("encrypt_admin_password", {{"password", "s3cret"}}, &ok);
  ASSERT_TRUE(ok) << a;
  auto const b = m.call("encrypt_admin_password", {{"password", "s3cret"}});
  // The same password sealed twice must differ, or equal passwords could be recognised by their
  // sealed text.
  EXPECT_NE(a["encrypted"], b["encrypted"]);
  EXPECT_NE(a["verifier"], b["verifier"]);
  auto const sealed = a["encrypted"].get<std::string>();
  EXPECT_EQ(sealed.substr(0, 3), "v2:");
  EXPECT_EQ(*veradazud_types::crypto::decrypt_with_passphrase(sealed, "link-key"), "s3cret");
  EXPECT_FALSE(veradazud_types::crypto::decrypt_with_passphrase(sealed, "other-key"));
  EXPECT_TRUE(*veradazud_db::cashiers::queries::verify_password(a["verifier"].get<std::string>(), "s3cret"));
  // The verifier's salt is bound to its own sealed text.
  EXPECT_EQ(*veradazud_types::crypto::hash_password("s3cret", sealed), a["verifier"].get<std::string>());
  m.sign_in(m.add_cashier("plain", rt::Default{}));
  EXPECT_EQ(m.call("encrypt_admin_password", {{"password", "x"}}), "adminRequired");

  // The settings migration now derives a missing verifier.
  auto doc = saved;
  doc.network.connection_key = "link-key";
  doc.client_settings.admin_password_enc = sealed;
  // A sealed password with no verifier is the state the migration has to repair.
  doc.client_settings.admin_password_hash.clear();
  auto migrated = vz_test::run_on(m.rt.a, VeradAzud::settings::migrate_client_admin_verifier(
                                              doc, &VeradAzud::client_crypto::settings_crypto(),
                                              m.rt.a.blocking().get_executor()));
  ASSERT_TRUE(migrated) << migrated.error();
  // True reports that the document was changed. The verifier is then found in doc itself, so the
  // migration fills it in place.
  EXPECT_TRUE(*migrated);
  EXPECT_TRUE(*veradazud_db::cashiers::queries::verify_password(doc.client_settings.admin_password_hash, "s3cret"));
  settings::global_settings()->replace(saved);
}

// Follows the stored key through three readers: the database, which holds it sealed, the
// administrator, who sees it in full, and a role with the security tab, which learns only that one
// exists.
TEST(SecuritySettings, TheSteamKeyIsSealedAtRestAndShownOnlyToAnAdministrator) {
  MoneyApp m;
  veradazud_types::install_key::Key key{};
  key.fill(7);
  // Sealing uses this key, so it is set before the first command stores anything.
  veradazud_types::install_key::set_installation_key(key);
  EXPECT_EQ(m.call("get_security_settings"), "cashierRequired");
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("get_security_settings"),
            (Json{{"steam_api_key", ""}, {"has_api_key", false}, {"last_vac_sweep_at", nullptr}}));
  bool ok = false;
  EXPECT_TRUE(m.call("set_security_settings", {{"steamApiKey", " ABC123 "}}, &ok).is_null());
  ASSERT_TRUE(ok);
  {
    auto c = m.state->db->get_conn();
    auto stored = c->query_text("SELECT value FROM app_settings WHERE key = 'steam_web_api_key'")->value_or("");
    EXPECT_EQ(stored.find("ABC123"), std::string::npos) << "no key in clear in the database";
    // The stored text must be recognisable as sealed, because that is how a later read tells it
    // from a value kept in clear.
    EXPECT_TRUE(veradazud_types::install_key::is_sealed(stored));
    // The leading plus checks that the stored text is parsed as a number; it comes back as
    // 1700000000.
    ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('last_vac_sweep_at', '+1700000000')"));
  }
  EXPECT_EQ(m.call("get_security_settings"),
            (Json{{"steam_api_key", " ABC123 "}, {"has_api_key", true}, {"last_vac_sweep_at", 1700000000}}));

  // A role with the security tab sees that a key exists, not the key.
  auto const role = m.add_role("Sec", [](gen::CashierRole& r) { r.log_mask = 0x1801; });
  m.sign_in(m.add_cashier("sec", rt::Role{role}));
  EXPECT_EQ(m.call("get_security_settings")["steam_api_key"], "");
  EXPECT_EQ(m.call("get_security_settings")["has_api_key"], true);
  EXPECT_EQ(m.call("set_security_settings", {{"steamApiKey", "x"}}), "adminRequired");

  // A key an earlier version kept in clear is sealed at its next read.
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute("UPDATE app_settings SET value = 'OLDKEY' WHERE key = 'steam_web_api_key'"));
  }
  // The cashier signed in here may not see the key, yet this read is enough to seal it.
  EXPECT_EQ(m.call("get_security_settings")["has_api_key"], true);
  {
    auto c = m.state->db->get_conn();
    auto const& stored = c->query_text("SELECT value FROM app_settings WHERE key = 'steam_web_api_key'")->value_or("");
    EXPECT_TRUE(veradazud_types::install_key::is_sealed(stored));
    // Sealing in place must not lose the value, so it is read back through the function that opens
    // it.
    EXPECT_EQ(veradazud_server::models::cheat_detection::read_steam_api_key(*c), "OLDKEY");
  }
}

// The key must survive a restart, because everything sealed with it would be unreadable under a
// new one. So the second call has to read the file that the first one wrote.
TEST(InstallationKey, MadeOnceReadBackAndSealsRoundTrip) {
  vz_test::TempHome home;
  auto const folder = home.root() / "config";
  auto a = veradazud_types::install_key::load_or_create(folder);
  ASSERT_TRUE(a) << a.error();
  auto b = veradazud_types::install_key::load_or_create(folder);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  // Only the owner may read or write the file. The mask with all drops other mode bits before the
  // comparison.
  EXPECT_EQ(std::filesystem::status(folder / veradazud_types::install_key::FILE_NAME).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto sealed = veradazud_types::install_key::seal(*a, "secret");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*veradazud_types::install_key::open(*a, *sealed), "secret");
  auto other = *a;
  // Flipping one bit of the key is enough for opening to fail with an error instead of returning
  // wrong text.
  other[0] ^= 1;
  EXPECT_FALSE(veradazud_types::install_key::open(other, *sealed));
  EXPECT_FALSE(veradazud_types::install_key::open(*a, "vzs1:!!!"));
}

TEST(InterfaceLocaleAndExit, LocaleIsTrimmedAndBoundedExitEndsWithStatusZero) {
  MoneyApp m;
  // The lock object is put in place before the first call, because the reader below dereferences
  // it.
  m.state->ui_locale = std::make_shared<veradazud_server::sync::AsyncRwLock<std::optional<std::string>>>();
  auto locale = [&] { return *m.state->ui_locale->read_blocking(); };
  EXPECT_TRUE(m.call("set_ui_locale", {{"locale", "  pt-BR  "}}).is_null());
  EXPECT_EQ(locale(), "pt-BR");
  // 64 bytes is the longest locale accepted; 65 are refused.
  EXPECT_TRUE(m.call("set_ui_locale", {{"locale", std::string(64, 'a')}}).is_null());
  EXPECT_EQ(locale(), std::string(64, 'a'));
  EXPECT_EQ(m.call("set_ui_locale", {{"locale", std::string(65, 'b')}}), "locale_too_long");
  std::string three_byte;
  // 22 characters would fit, but they take 66 bytes, so the refusal shows that the limit counts
  // bytes.
  for (int i = 0; i < 22; ++i) three_byte += "\xE2\x82\xAC";  // 22 characters, 66 bytes
  EXPECT_EQ(m.call("set_ui_locale", {{"locale", three_byte}}), "locale_too_long");
  EXPECT_TRUE(m.call("set_ui_locale", {{"locale", "   "}}).is_null());
  // A blank locale is answered like a success but leaves the previous value in place.
  EXPECT_EQ(locale(), std::string(64, 'a'));
  EXPECT_TRUE(m.call("exit_app").is_null());
  // The test's app object records the exit status instead of ending the process; one exit with
  // status 0 is expected.
  EXPECT_EQ(m.app.exits, std::vector<int>{0});
}
