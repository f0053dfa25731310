#include "veradazud_db/cashiers/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace q = veradazud_db::cashiers::queries;
namespace g = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
using money_test::TempDb;

namespace {

g::Cashier account(std::string name, g::CashierRoleType role, std::optional<std::string> password = "pw") {
  g::Cashier c;
  c.username = std::move(name);
  c.password = std::move(password);
  c.role = role;
  c.email = "e@x";
  c.mobile = "5";
  c.fullname = "Full";
  return c;
}

std::string id_of(veradazud_db::Connection& c, std::string const& name) {
  auto found = q::get_cashier_by_username(c, name);
  EXPECT_TRUE(found && *found);
  return (*found)->id;
}

}  // namespace

TEST(CashierStore, AccountsHashPasswordsAndLoginTellsOutcomesApart) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::add_cashier(*c, account("ana", rt::Role{3}, " pw ")));
  EXPECT_EQ(q::add_cashier(*c, account("ana", rt::Default{})).error(), q::USERNAME_EXISTS);
  EXPECT_EQ(q::add_cashier(*c, account("bob", rt::Default{}, std::nullopt)).error(), q::EMPTY_PASSWORD);

  auto stored = c->query_text("SELECT password FROM cashiers WHERE username = 'ana'");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << **stored;
  EXPECT_EQ((*stored)->find(" pw "), std::string::npos);

  // The password set at creation is verified exactly as given, spaces included.
  auto ok = q::login(*c, "ana", " pw ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->role, g::CashierRoleType{rt::Role{3}});
  EXPECT_FALSE(ok->password);
  EXPECT_FALSE(ok->email);  // the login reading does not select email or mobile
  EXPECT_EQ(ok->fullname, "Full");
  EXPECT_TRUE(std::holds_alternative<g::db_error::InvalidPassword>(q::login(*c, "ana", "pw").error()));
  EXPECT_TRUE(std::holds_alternative<g::db_error::UserNotFound>(q::login(*c, "nobody", "pw").error()));

  // An imported account with an empty hash, and a deactivated one.
  ASSERT_TRUE(c->exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('imp', 'imp', '', 0)"));
  auto const imported = q::login(*c, "imp", "x");
  ASSERT_TRUE(std::holds_alternative<g::db_error::PasswordHashError>(imported.error()));
  EXPECT_EQ(std::get<g::db_error::PasswordHashError>(imported.error()).message, "Invalid password hash format");
  ASSERT_TRUE(c->exec("UPDATE cashiers SET active = 0 WHERE username = 'ana'"));
  EXPECT_TRUE(std::holds_alternative<g::db_error::UserNotFound>(q::login(*c, "ana", " pw ").error()));
}

TEST(CashierStore, EditKeepsOrReplacesPasswordAndChecksNames) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::add_cashier(*c, account("ana", rt::Default{})));
  ASSERT_TRUE(q::add_cashier(*c, account("bob", rt::Default{})));
  auto ana = *q::get_cashier_by_username(*c, "ana");
  ASSERT_TRUE(ana);

  auto edit = *ana;
  edit.username = "bob";
  EXPECT_EQ(q::edit_cashier(*c, edit).error(), q::USERNAME_EXISTS);
  edit.id = "missing";
  EXPECT_EQ(q::edit_cashier(*c, edit).error(), q::USER_NOT_EXISTS);

  edit = *ana;
  edit.password = "   ";
  edit.fullname = std::nullopt;
  edit.role = rt::Role{9};  // a role id without a row is stored as given
  ASSERT_TRUE(q::edit_cashier(*c, edit));
  EXPECT_TRUE(q::login(*c, "ana", "pw"));  // blank password keeps the hash
  edit.password = "  new  ";
  ASSERT_TRUE(q::edit_cashier(*c, edit));
  // Hashed as received, as at creation and sign-in.
  EXPECT_TRUE(q::login(*c, "ana", "  new  "));
  EXPECT_FALSE(q::login(*c, "ana", "new"));
  auto const after = *q::get_cashier_by_username(*c, "ana");
  EXPECT_EQ(after->role, g::CashierRoleType{rt::Role{9}});
  EXPECT_FALSE(after->fullname);
  EXPECT_EQ(after->email, "e@x");
}

TEST(CashierStore, LastActiveAdministratorStays) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::create_admin(*c, "root", "pw"));
  auto const root = id_of(*c, "root");
  auto root_rec = **q::get_cashier_by_username(*c, "root");

  auto demoted = root_rec;
  demoted.role = rt::Default{};
  EXPECT_EQ(q::edit_cashier(*c, demoted).error(), q::CANNOT_DEMOTE_LAST_ADMIN);
  auto inactive = root_rec;
  inactive.active = false;
  EXPECT_EQ(q::edit_cashier(*c, inactive).error(), q::CANNOT_DEACTIVATE_LAST_ADMIN);
  EXPECT_EQ(q::delete_cashier(*c, root).error(), q::CANNOT_DELETE_LAST_ADMIN);
  EXPECT_EQ(q::delete_cashier(*c, "  ").error(), q::ID_EMPTY);
  auto const unknown = q::delete_cashier(*c, "nope");  // no such row: nothing changes
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  // With a second administrator one of them may go; then the other stays.
  ASSERT_TRUE(q::create_admin(*c, "Boss", "pw"));
  auto const boss = id_of(*c, "Boss");
  EXPECT_TRUE(q::delete_cashier(*c, root));
  EXPECT_EQ(q::delete_cashier(*c, boss).error(), q::CANNOT_DELETE_LAST_ADMIN);
  EXPECT_FALSE(*q::deactivate_cashier_by_username(*c, "Boss"));

  // The deleted name is free again; the deleted row keeps a UUID username.
  ASSERT_TRUE(q::create_admin(*c, "root", "pw2"));
  EXPECT_NE(id_of(*c, "root"), root);
  EXPECT_EQ(*q::count_cashiers(*c), 3u);
  EXPECT_EQ(*q::list_admin_usernames(*c), (std::vector<std::string>{"Boss", "root"}));
  auto names = *q::get_cashier_usernames(*c, {root, root, "unknown"});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[root].size(), 36u);
}

TEST(CashierStore, ResetAdministratorPassword) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::create_admin(*c, "root", "pw"));
  ASSERT_TRUE(q::create_admin(*c, "second", "pw"));
  ASSERT_TRUE(q::add_cashier(*c, account("ana", rt::Default{})));
  EXPECT_EQ(q::reset_admin_password(*c, " ", "x").error(), q::USERNAME_IS_EMPTY);
  EXPECT_EQ(q::reset_admin_password(*c, "root", "  ").error(), q::EMPTY_PASSWORD);
  EXPECT_EQ(q::reset_admin_password(*c, "ana", "x").error(), q::USER_NOT_FOUND);
  auto const id = q::reset_admin_password(*c, " root ", "fresh");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, id_of(*c, "root"));
  EXPECT_TRUE(q::login(*c, "root", "fresh"));
  ASSERT_TRUE(c->exec("UPDATE cashiers SET active = 0 WHERE username = 'second'"));
  EXPECT_EQ(q::reset_admin_password(*c, "second", "x").error(), q::CASHIER_INACTIVE);
}
