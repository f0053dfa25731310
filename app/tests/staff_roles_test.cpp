// The role commands through the dispatcher on a real database file: reads
// for administrators, edits of system and custom roles with the audit rows
// they leave, whole-list edits that change all roles or none, roles made
// with every permission, and the views each role hides.

#include <gtest/gtest.h>

#include "dispatch/message.hpp"
#include "money_app_support.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

namespace {

// The value is 2^64 - 1, a 64-bit mask with each bit set. It is text because masks arrive as JSON
// strings, and a JSON number would not compare equal to them.
constexpr char ALL_BITS[] = "18446744073709551615";

// The two values are optional so that a NULL column stays distinct from an empty text. The
// entity_id field is filled from the column target_id.
struct AuditRow {
  std::string action, entity_id;
  std::optional<std::string> before, after;
};

// Reads the table directly, so the check needs no signed-in cashier and depends on no command.
// Ordering by id puts the oldest row first, which is why the tests can address rows by index.
std::vector<AuditRow> audit_rows(MoneyApp& m) {
  auto c = m.state->db->get_conn();
  auto s = c->prepare("SELECT action, target_id, before_value, after_value FROM audit_log ORDER BY id");
  std::vector<AuditRow> out;
  while (*s->step()) {
    AuditRow r{s->text(0), s->text(1), {}, {}};
    if (!s->is_null(2)) r.before = s->text(2);
    if (!s->is_null(3)) r.after = s->text(3);
    out.push_back(std::move(r));
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own MoneyApp
// and the exact row counts below do not depend on test order.
class RoleCommands : public ::testing::Test {
 protected:
  // The administrator is signed in first because most commands used here answer "adminRequired" to
  // other accounts. A test that needs a lesser account signs it in over this one.
  void SetUp() override {
    boss_ = m_.add_cashier("boss", rt::Admin{});
    m_.sign_in(boss_);
  }
  // Answers JSON null when no role has exactly this name, so the tests also use it to show that a
  // role does not exist.
  Json role(char const* name) { return m_.call("get_role_by_name", {{"name", name}}); }

  MoneyApp m_;
  std::string boss_;
};

}  // namespace

TEST_F(RoleCommands, ReadsAreForAdministratorsAndTheHiddenViewsForEveryCashier) {
  // By name alone Bar would come second, so its last place in the list below shows that system
  // roles are put ahead of custom ones.
  auto const custom = m_.add_role("Bar", [](gen::CashierRole& r) { r.level = 0; });
  auto const all = m_.call("get_all_roles");
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> order;
  for (auto const& r : all) order.push_back(r["name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Admin", "Manager", "Cashier", "Bar"})) << "system roles first";
  EXPECT_EQ(all[0]["auth_mask"], ALL_BITS) << "masks travel as decimal text";
  // Unlike the full list, the names come back in alphabetical order, with the custom role among
  // the system roles.
  EXPECT_EQ(m_.call("get_role_names"), (Json{"Admin", "Bar", "Cashier", "Manager"}));
  EXPECT_EQ(m_.call("get_role_by_id", {{"id", custom}})["name"], "Bar");
  EXPECT_TRUE(m_.call("get_role_by_id", {{"id", 4242}}).is_null());
  // This id is above the largest signed 64-bit integer, which is what an SQLite integer column can
  // hold. It has to read as "no such role" and not wrap round to another id.
  EXPECT_TRUE(m_.call("get_role_by_id", {{"id", std::numeric_limits<std::uint64_t>::max()}}).is_null());
  EXPECT_TRUE(m_.call("get_role_by_name", {{"name", "bar"}}).is_null()) << "letter case counts";
  EXPECT_TRUE(m_.call("get_role_hidden_views").empty());

  m_.sign_in(m_.add_cashier("ana", rt::Default{}));
  for (char const* name : {"get_all_roles", "get_role_names", "count_cashiers"}) {
    // A refused command returns its error code as the answer itself, so comparing the answer with
    // the code is enough and no success flag is needed.
    EXPECT_EQ(m_.call(name), "adminRequired") << name;
  }
  EXPECT_EQ(m_.call("get_role_by_id", {{"id", custom}}), "adminRequired");
  EXPECT_EQ(m_.call("add_new_admin_role", {{"name", "Mine"}}), "adminRequired");
  EXPECT_EQ(m_.call("set_role_hidden_views", {{"roleId", custom}, {"keys", {"shop"}}}), "adminRequired");
  bool ok = false;
  m_.call("get_role_hidden_views", Json::object(), &ok);
  EXPECT_TRUE(ok) << "every signed-in cashier reads the hidden views";
  // Counted in the table itself, to show that the refused edit stopped before its write and did
  // not merely answer with an error.
  EXPECT_EQ(m_.count("SELECT COUNT(*) FROM role_view_hidden"), 0);

  // Clears the cashier in the server state directly. With nobody signed in the code is
  // "cashierRequired", which differs from the "adminRequired" a plain cashier gets.
  m_.state->server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_EQ(m_.call("get_role_hidden_views"), "cashierRequired");
}

TEST_F(RoleCommands, SystemRolesKeepNameAndLevelAndAdminIsNeverEdited) {
  bool ok = false;
  auto manager = role("Manager");
  // Three fields differ from the stored role, but just the mask may change. The name and level are
  // dropped silently: the command still succeeds.
  auto sent = manager;
  sent["name"] = "Boss of floor";
  sent["level"] = 9;
  sent["report_mask"] = "255";
  EXPECT_TRUE(m_.call("update_role", {{"role", sent}}, &ok).is_null());
  ASSERT_TRUE(ok);
  auto const stored = role("Manager");
  ASSERT_TRUE(stored.is_object()) << "the name stays";
  EXPECT_EQ(stored["level"], manager["level"]);
  EXPECT_EQ(stored["report_mask"], "255");
  // Editing the masks of a system role also sets this flag on its row.
  EXPECT_EQ(m_.count("SELECT permissions_customized FROM cashier_roles WHERE name = 'Manager'"), 1);
  auto rows = audit_rows(m_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "role.update");
  // The id is a JSON number while the audit column is text; dump() gives its decimal digits, so
  // the two can be compared.
  EXPECT_EQ(rows[0].entity_id, manager["id"].dump());
  EXPECT_EQ(Json::parse(*rows[0].before)["report_mask"], manager["report_mask"]);
  EXPECT_EQ(Json::parse(*rows[0].after)["name"], "Boss of floor") << "the after text is the role as received";

  auto admin = role("Admin");
  admin["log_mask"] = "0";
  // A single edit of Admin is an error, whereas the list command tested further down skips Admin
  // and carries on.
  EXPECT_EQ(m_.call("update_role", {{"role", admin}}), "cannotEditSystemRole");
  EXPECT_EQ(role("Admin")["log_mask"], ALL_BITS);
  EXPECT_EQ(m_.call("delete_role", {{"id", admin["id"]}}), "cannotDeleteSystemRole");

  // An id that names no role changes nothing and is still recorded, with no before text.
  auto ghost = manager;
  ghost["id"] = 777;
  ghost["name"] = "Ghost";
  EXPECT_TRUE(m_.call("update_role", {{"role", ghost}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(role("Ghost").is_null());
  rows = audit_rows(m_);
  // One row from the Manager edit and one from the ghost: the refused edit and the refused
  // deletion of Admin left none.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].entity_id, "777");
  EXPECT_FALSE(rows[1].before);
}

TEST_F(RoleCommands, AListEditChangesEveryRoleOrNoneAndRecordsOnlyWhatChanged) {
  m_.add_role("Bar", [](gen::CashierRole&) {});
  m_.add_role("Kitchen", [](gen::CashierRole&) {});
  bool ok = false;
  auto bar = role("Bar");
  auto kitchen = role("Kitchen");
  auto admin = role("Admin");
  admin["stock_mask"] = "0";
  bar["order_mask"] = "15";

  // The second role takes the first's name: nothing changes.
  auto clash = kitchen;
  clash["name"] = "Bar";
  // The valid edit of Bar stands first on purpose. It can be applied before the second role fails,
  // so finding the old mask afterwards shows that the first change was undone.
  auto failed = m_.call("update_roles", {{"roles", {bar, clash}}}, &ok);
  EXPECT_FALSE(ok);
  // rfind with position 0 tests for a prefix. The text after the colon is the underlying cause and
  // is deliberately not pinned.
  EXPECT_EQ(failed.get<std::string>().rfind("update failed for role id " + kitchen["id"].dump() + ": ", 0), 0u)
      << failed;
  EXPECT_EQ(role("Bar")["order_mask"], "0");
  EXPECT_TRUE(audit_rows(m_).empty());

  // Admin is skipped without an error; Kitchen, sent as stored, gets no entry.
  EXPECT_TRUE(m_.call("update_roles", {{"roles", {admin, bar, kitchen}}}, &ok).is_null());
  ASSERT_TRUE(ok);
  EXPECT_EQ(role("Bar")["order_mask"], "15");
  EXPECT_EQ(role("Admin")["stock_mask"], ALL_BITS);
  auto const rows = audit_rows(m_);
  // Three roles were sent and one row was written. The failed list before it left nothing, so the
  // row can only belong to Bar.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_id, bar["id"].dump());
  EXPECT_EQ(Json::parse(*rows[0].after)["order_mask"], "15");

  // An empty list is a success that changes nothing and adds no audit row.
  EXPECT_TRUE(m_.call("update_roles", {{"roles", Json::array()}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_EQ(audit_rows(m_).size(), 1u);
}

TEST_F(RoleCommands, AnAdministratorRoleHoldsEveryBitAndNamesAreChecked) {
  bool ok = false;
  EXPECT_EQ(m_.call("add_new_admin_role", {{"name", "Admin"}}), "roleNameTaken");
  // Names are trimmed before they are checked: blanks and a tab become an empty name, " Cashier "
  // meets the existing role, and " Owner " is stored as "Owner".
  EXPECT_EQ(m_.call("add_new_admin_role", {{"name", " \t "}}), "roleNameRequired");
  EXPECT_EQ(m_.call("add_new_default_role", {{"name", " Cashier "}}), "roleNameTaken");
  EXPECT_TRUE(m_.call("add_new_admin_role", {{"name", " Owner "}}, &ok).is_null());
  ASSERT_TRUE(ok);
  auto const owner = role("Owner");
  ASSERT_TRUE(owner.is_object());
  for (char const* key : {"auth_mask", "member_mask", "console_mask", "log_mask", "report_mask", "payment_mask",
                          "bill_mask", "page_mask", "order_mask", "stock_mask"}) {
    EXPECT_EQ(owner[key], ALL_BITS) << key;
  }
  // Full masks do not turn the new role into a system role.
  EXPECT_EQ(owner["is_system"], false);
  EXPECT_TRUE(audit_rows(m_).empty()) << "creating a role is not audited";

  // Every bit of every mask still does not make an administrator account.
  m_.sign_in(m_.add_cashier("own", rt::Role{owner["id"].get<std::uint32_t>()}));
  EXPECT_EQ(m_.call("set_role_hidden_views", {{"roleId", owner["id"]}, {"keys", Json::array()}}), "adminRequired");
}

TEST_F(RoleCommands, HiddenViewsAreReplacedAsAWholeAndGoWithTheRole) {
  auto const bar = m_.add_role("Bar", [](gen::CashierRole&) {});
  auto const kitchen = m_.add_role("Kitchen", [](gen::CashierRole&) {});
  bool ok = false;
  // Four keys are sent and two are stored: " shop " is trimmed and then equals "shop", and the
  // empty key is dropped.
  m_.call("set_role_hidden_views", {{"roleId", bar}, {"keys", {" shop ", "shop", "", "reports"}}}, &ok);
  ASSERT_TRUE(ok);
  m_.call("set_role_hidden_views", {{"roleId", kitchen}, {"keys", {"logs"}}}, &ok);
  ASSERT_TRUE(ok);
  // The answer is an object keyed by role id, so the ids appear as text. The keys of Bar come back
  // sorted, not in the order sent.
  EXPECT_EQ(m_.call("get_role_hidden_views"),
            (Json{{std::to_string(bar), {"reports", "shop"}}, {std::to_string(kitchen), {"logs"}}}));

  // A role that does not exist: the keys are refused and nothing changes;
  // an empty list for it succeeds.
  m_.call("set_role_hidden_views", {{"roleId", 4242}, {"keys", {"a"}}}, &ok);
  EXPECT_FALSE(ok);
  m_.call("set_role_hidden_views", {{"roleId", 4242}, {"keys", Json::array()}}, &ok);
  EXPECT_TRUE(ok);
  // Two rows for Bar and one for Kitchen.
  EXPECT_EQ(m_.count("SELECT COUNT(*) FROM role_view_hidden"), 3);

  m_.call("set_role_hidden_views", {{"roleId", bar}, {"keys", Json::array()}}, &ok);
  ASSERT_TRUE(ok);
  // A role whose list was emptied vanishes from the answer instead of appearing with an empty
  // array.
  EXPECT_EQ(m_.call("get_role_hidden_views"), (Json{{std::to_string(kitchen), {"logs"}}}));
  EXPECT_TRUE(m_.call("delete_role", {{"id", kitchen}}, &ok).is_null());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(m_.call("get_role_hidden_views").empty());
}

TEST_F(RoleCommands, CountCashiersCountsEveryAccountRowRemovedOnesToo) {
  auto const ana = m_.add_cashier("ana", rt::Default{});
  m_.add_cashier("bo", rt::Default{});
  // The three are boss, made in SetUp, and the two added here.
  EXPECT_EQ(m_.call("count_cashiers"), 3);
  EXPECT_EQ(m_.call("delete_cashier", {{"id", ana}}), true);
  EXPECT_EQ(m_.call("count_cashiers"), 3) << "a removed account stays a row";
  // This list leaves removed accounts out, so it holds boss and bo while the count above stays at
  // 3.
  EXPECT_EQ(m_.call("get_cashiers").size(), 2u);
}

// A key given twice anywhere in a command message refuses the message before
// any command sees it; the same message with the key once goes through.
TEST_F(RoleCommands, ARoleKeyGivenTwiceRefusesTheMessage) {
  auto manager = role("Manager");
  manager["log_mask"] = "1";
  auto const once = Json{{"cmd", "update_role"}, {"args", {{"role", manager}}}}.dump();
  // The search relies on dump() writing no spaces. If the text were formatted differently the
  // assertion below would stop the test before the insert.
  auto const at = once.find("\"log_mask\":\"1\"");
  ASSERT_NE(at, std::string::npos);
  auto twice = once;
  // The role object now holds log_mask as "0" and then as "1". A parser that keeps one of them
  // would silently pick a permission mask, so the message has to be refused.
  twice.insert(at, "\"log_mask\":\"0\",");

  auto const refused = VeradAzud::dispatch::parse_message(twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate key `log_mask`");
  struct Case {
    char const* text;
    char const* error;
  };
  // The repeated key is found in the arguments themselves and inside an array element, and the
  // error names it. Cut-off text and empty text get the general error instead.
  Case const cases[] = {
      {R"({"cmd":"x","args":{"id":1,"id":2}})", "duplicate key `id`"},
      {R"({"cmd":"x","args":{"roles":[{"id":1},{"id":2,"name":"a","name":"b"}]}})", "duplicate key `name`"},
      {R"({"cmd":"x","args":{"role":{"id":1}},)", "malformed command message"},
      {"", "malformed command message"},
  };
  for (auto const& c : cases) {
    auto r = VeradAzud::dispatch::parse_message(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The same key in two different objects is not a duplicate.
  EXPECT_TRUE(VeradAzud::dispatch::parse_message(R"({"cmd":"x","args":{"a":{"id":1},"b":{"id":1}}})"));

  auto const accepted = VeradAzud::dispatch::parse_message(once);
  ASSERT_TRUE(accepted) << accepted.error();
  bool ok = false;
  // The arguments are taken from the parsed message, not from the original object, so this also
  // shows that parsing kept the role intact.
  EXPECT_TRUE(m_.call("update_role", (*accepted)["args"], &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_EQ(role("Manager")["log_mask"], "1");
}
