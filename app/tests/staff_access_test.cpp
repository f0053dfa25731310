// The access check as a table of cases, the checks through the signed-in
// cashier, and cashier sign-in, sign-out and lock-out.

#include <gtest/gtest.h>

#include "commands/cashier_access.hpp"
#include "commands/staff/cashier_login.hpp"
#include "money_app_support.hpp"

using namespace VeradAzud::commands;
using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

namespace {

// Checks who may do what at the till, from pure permission rules up to whole commands. The rule
// table builds cashier contexts by hand with this helper and asks for single bits, with no
// database. The later tests sign cashiers in on a MoneyApp and send commands or await the access
// checks, then compare answers, log rows and the server's signed-in cashier. Login failures are
// counted outside the app object, so the clock test resets them before and after itself and passes
// its own time points.
CashierAccessContext with_role(void (*masks)(gen::CashierRole&)) {
  CashierAccessContext ctx;
  ctx.cashier.id = "c";
  ctx.cashier.role = rt::Role{7};
  // The optional role has to be filled before the callback runs, because the next line
  // dereferences it.
  ctx.role = gen::CashierRole{};
  masks(*ctx.role);
  return ctx;
}

}  // namespace

// Pins how one stored mask answers for other areas and bits. Without auth bit 0x4000 a mask is
// read in its simple form, where 0x1 covers many bits; with 0x4000 each bit must be listed or
// follow from another listed one. Payment bits likewise answer for the order, stock, bill and
// package areas.
TEST(AccessCheck, PermissionRuleTable) {
  using A = PermissionArea;
  struct Case {
    char const* what;
    CashierAccessContext ctx;
    A area;
    std::uint64_t bit;
    bool granted;
  };
  // The role row stays unset here, so the administrator's grants must come from the role type
  // alone.
  CashierAccessContext admin;
  admin.cashier.role = rt::Admin{};
  CashierAccessContext plain;
  plain.cashier.role = rt::Default{};
  // The cashier names role 9 but the context carries no row for it, which is how a deleted role
  // looks to the check. It has to refuse, even for a read.
  CashierAccessContext missing_role;
  missing_role.cashier.role = rt::Role{9};

  auto const auth1 = with_role([](gen::CashierRole& r) { r.auth_mask = 0x1; });
  // 0x4001 is 0x4000 plus 0x1. The extra bit switches to the detailed form, so 0x1 no longer
  // brings bit 0x20 with it; 0x6001 below adds 0x2000, and that one does bring 0x20.
  auto const auth4001 = with_role([](gen::CashierRole& r) { r.auth_mask = 0x4001; });
  auto const auth6001 = with_role([](gen::CashierRole& r) { r.auth_mask = 0x6001; });
  auto const pay8 = with_role([](gen::CashierRole& r) { r.payment_mask = 0x8; });
  auto const order_own = with_role([](gen::CashierRole& r) { r.order_mask = 0x1000; });
  // 0x4801 is 0x4000, 0x800 and 0x1. Bill bit 0x2 is granted through auth 0x800, while bill bit
  // 0x40 follows payment 0x8, so this role needs both masks.
  auto const bill_detailed = with_role([](gen::CashierRole& r) { r.auth_mask = 0x4801; r.payment_mask = 0x8; });
  // 0x80 without 0x40 makes the package area refuse bit 0x2, although payment bit 0x2 itself is
  // set.
  auto const package_switch = with_role([](gen::CashierRole& r) { r.payment_mask = 0x80 | 0x2; });
  auto const member_write = with_role([](gen::CashierRole& r) { r.member_mask = 0x2; });

  Case const cases[] = {
      {"admin, any area and bit", admin, A::Stock, 0x8000000000000000ull, true},
      {"admin, payment write", admin, A::Payment, 0x2, true},
      {"default, read", plain, A::Member, 0x1, false},
      {"role row gone", missing_role, A::Payment, 0x1, false},
      {"own area: write bit present", member_write, A::Member, 0x2, true},
      {"own area: read bit absent", member_write, A::Member, 0x1, false},
      {"auth 0x1 grants ordinary station bits", auth1, A::Auth, 0x2000, true},
      {"auth 0x1 grants admin login", auth1, A::Auth, 0x10000, true},
      {"auth 0x1 never grants the shell", auth1, A::Auth, 0x20000, false},
      {"detailed auth: only the listed bits", auth4001, A::Auth, 0x20, false},
      {"detailed auth: close grants power", auth6001, A::Auth, 0x20, true},
      {"derived order from payment 0x8", pay8, A::Order, 0x10, true},
      {"derived order without payment 0x2", pay8, A::Order, 0x2, false},
      {"derived stock from payment 0x8", pay8, A::Stock, 0x4, true},
      {"own order switch alone", order_own, A::Order, 0x1000, true},
      {"own order switch without read", order_own, A::Order, 0x1, false},
      {"detailed bill needs auth 0x800", auth4001, A::Bill, 0x2, false},
      {"bill 0x2 with auth 0x800", bill_detailed, A::Bill, 0x2, true},
      {"bill 0x40 follows payment 0x8", bill_detailed, A::Bill, 0x40, true},
      {"package switch without 0x40 refuses its own bits", package_switch, A::Package, 0x2, false},
  };
  for (auto const& c : cases) EXPECT_EQ(access_context_has_permission(c.ctx, c.area, c.bit), c.granted) << c.what;

  // Log tabs: the simple form grants 0x10 and 0x80, 0x20 with report 0x1.
  auto const log1 = with_role([](gen::CashierRole& r) { r.log_mask = 0x1; });
  // 0x1101 is 0x1000, 0x100 and 0x1. Bit 0x1000 selects the detailed log form: tab 0x100 is listed
  // and opens, while tab 0x10, which the simple form would grant, stays shut.
  auto const log1101 = with_role([](gen::CashierRole& r) { r.log_mask = 0x1101; });
  EXPECT_TRUE(log_tab_allowed(log1, 0x10));
  EXPECT_TRUE(log_tab_allowed(log1, 0x80));
  EXPECT_FALSE(log_tab_allowed(log1, 0x20));
  EXPECT_FALSE(log_tab_allowed(log1, 0x40));
  EXPECT_TRUE(log_tab_allowed(log1101, 0x100));
  EXPECT_FALSE(log_tab_allowed(log1101, 0x10));
  EXPECT_TRUE(log_tab_allowed(admin, 0x800));
  EXPECT_FALSE(log_tab_allowed(plain, 0x10));
}

// Runs four checks for five sign-in states. The expected refusals also fix their order: with
// nobody signed in each check answers cashierRequired, and a missing permission or administrator
// role is reported only once a cashier is known.
TEST(AccessCheck, ChecksThroughTheSignedInCashier) {
  MoneyApp m;
  auto& s = *m.state;
  auto run = [&](auto task) { return vz_test::run_on(m.rt.a, std::move(task)); };

  // A null code means the check must pass; otherwise it is the exact error text expected.
  struct Case {
    char const* who;
    std::function<void()> sign_in;
    char const* signed_in;   // require_cashier_signed_in
    char const* payment_rd;  // require_cashier_access(Payment, 0x1)
    char const* payment_wr;  // require_cashier_write_access(Payment, 0x2)
    char const* admin;       // require_admin
  };
  auto const cashier_role = m.add_role("Till only", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  // The mask grants both read and write, so the refusals expected for this cashier can come only
  // from the deleted row and not from missing bits.
  auto const gone_role = m.add_role("Gone soon", [](gen::CashierRole& r) { r.payment_mask = 0x3; });
  auto const admin_id = m.add_cashier("boss", rt::Admin{});
  auto const plain_id = m.add_cashier("plain", rt::Default{});
  auto const till_id = m.add_cashier("till", rt::Role{cashier_role});
  auto const gone_id = m.add_cashier("gone", rt::Role{gone_role});

  Case const cases[] = {
      {"nobody", [&] { s.server->lock_blocking()->replace_cashier(std::nullopt); }, "cashierRequired", "cashierRequired",
       "cashierRequired", "cashierRequired"},
      {"default", [&] { m.sign_in(plain_id); }, nullptr, "cashierPermissionDenied", "cashierPermissionDenied",
       "adminRequired"},
      {"role with read bit only", [&] { m.sign_in(till_id); }, nullptr, nullptr, "cashierPermissionDenied",
       "adminRequired"},
      {"role whose row was deleted", [&] {
         // Signing in comes first, so the deletion happens under a cashier who is already signed
         // in and still points at the role.
         m.sign_in(gone_id);
         auto c = s.db->get_conn();
         ASSERT_TRUE(c->exec("DELETE FROM cashier_roles WHERE id = ?1", static_cast<std::int64_t>(gone_role)));
       }, nullptr, "cashierPermissionDenied", "cashierPermissionDenied", "adminRequired"},
      {"administrator", [&] { m.sign_in(admin_id); }, nullptr, nullptr, nullptr, nullptr},
  };
  // The assertion inside this lambda leaves only the lambda, so the remaining checks of the same
  // case still run.
  auto expect = [](auto const& r, char const* code, char const* what, char const* check) {
    if (code == nullptr) {
      EXPECT_TRUE(r) << what << " / " << check << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << what << " / " << check;
      EXPECT_EQ(r.error(), code) << what << " / " << check;
    }
  };
  for (auto const& c : cases) {
    // Each case replaces the cashier left by the one before, so the order of the table matters
    // only for the role row that one case deletes.
    c.sign_in();
    expect(run(require_cashier_signed_in(s)), c.signed_in, c.who, "signed in");
    expect(run(require_cashier_access(s, PermissionArea::Payment, 0x1)), c.payment_rd, c.who, "payment read");
    expect(run(require_cashier_write_access(s, PermissionArea::Payment, 0x2)), c.payment_wr, c.who, "payment write");
    expect(run(require_admin(s)), c.admin, c.who, "admin");
  }

  // A role edit takes effect on the next check, without a new sign-in.
  m.sign_in(till_id);
  {
    auto c = s.db->get_conn();
    // The value 3 adds write bit 0x2 to read bit 0x1. The write check, refused for this cashier in
    // the loop, now passes, so the masks are read from the row at each check and not kept from
    // sign-in.
    ASSERT_TRUE(c->exec("UPDATE cashier_roles SET permissions_payment = 3 WHERE id = ?1", static_cast<std::int64_t>(cashier_role)));
  }
  EXPECT_TRUE(run(require_cashier_write_access(s, PermissionArea::Payment, 0x2)));

  // The signed-in cashier's role as the window reads it.
  m.sign_in(admin_id);
  auto const role = m.call("get_current_cashier_role");
  EXPECT_EQ(role["name"], "Admin");
  EXPECT_EQ(role["id"], 0);
  // This is 2^64 - 1, all 64 bits set. Masks travel as decimal text because a JavaScript number is
  // exact only up to 2^53.
  EXPECT_EQ(role["stock_mask"], "18446744073709551615");
  m.sign_in(plain_id);
  EXPECT_EQ(m.call("get_current_cashier_role")["payment_mask"], "0");
  s.server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_TRUE(m.call("get_current_cashier_role").is_null());
}

// Follows one account through blank input, two kinds of wrong input, a good sign-in and two
// sign-outs, and counts the log rows each leaves. The stored password has outer spaces so that
// trimming it anywhere would show.
TEST(CashierSignIn, SignsInAndOutAndTellsNothingAboutUsernames) {
  MoneyApp m;
  auto const id = m.add_cashier("Ana", rt::Default{}, " pw ");
  bool ok = false;
  EXPECT_EQ(m.call("cashier_login", {{"username", "  "}, {"password", "x"}}, &ok), USER_OR_PWD_EMPTY);
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.call("cashier_login", {{"username", "Ana"}, {"password", "   "}}), USER_OR_PWD_EMPTY);
  // A wrong username and a wrong password answer alike.
  EXPECT_EQ(m.call("cashier_login", {{"username", "nobody"}, {"password", "pw"}}), CASHIER_LOGIN_FAILED);
  // The password without its outer spaces must fail, which proves the stored one was not trimmed
  // either.
  EXPECT_EQ(m.call("cashier_login", {{"username", "Ana"}, {"password", "pw"}}), CASHIER_LOGIN_FAILED);

  // The password is verified as typed, spaces included; the username is trimmed.
  auto const signed_in = m.call("cashier_login", {{"username", " Ana "}, {"password", " pw "}}, &ok);
  ASSERT_TRUE(ok) << signed_in;
  EXPECT_EQ(signed_in["id"], id);
  EXPECT_TRUE(signed_in["password"].is_null());
  EXPECT_EQ(signed_in["role"], "Default");
  EXPECT_EQ(m.state->server->lock_blocking()->get_cashier()->id, id);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashierLogin' AND message = 'cashierLoginMsg'"), 1);
  // The log names the username that was tried, although the caller got the same answer as for a
  // wrong password.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashierLoginFailed' AND message = 'cashierLoginFailed:nobody'"), 1);

  EXPECT_TRUE(m.call("cashier_logout").is_null());
  EXPECT_FALSE(m.state->server->lock_blocking()->get_cashier());
  EXPECT_TRUE(m.call("cashier_logout").is_null());  // nobody signed in: still answers, still logs
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashierLogout'"), 2);
  // Of the two logout rows, the second was written with nobody signed in and so has no cashier id.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashierLogout' AND cashier_id IS NULL"), 1);
}

// Covers the lock through the login command: a success wipes the count, the fifth failure locks,
// and the username need not belong to an account.
TEST(CashierSignIn, FiveFailuresLockTheUsernameForFifteenMinutes) {
  MoneyApp m;
  m.add_cashier("ana", rt::Default{}, "right");
  // Four failures, then the right password: signed in, the record is gone.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.call("cashier_login", {{"username", "ana"}, {"password", "wrong"}}), CASHIER_LOGIN_FAILED);
  bool ok = false;
  m.call("cashier_login", {{"username", "ana"}, {"password", "right"}}, &ok);
  EXPECT_TRUE(ok);

  // Five failures within 600 s (letter case of the username does not matter):
  // the fifth locks; during the lock even the right password is refused
  // without a database call.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.call("cashier_login", {{"username", i % 2 ? "ANA" : "ana"}, {"password", "x"}}), CASHIER_LOGIN_FAILED);
  EXPECT_EQ(m.call("cashier_login", {{"username", "ana"}, {"password", "x"}}), CASHIER_LOGIN_LOCKED);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashierLoginLocked' AND message = 'cashierLoginLocked:ana:900'"), 1);
  EXPECT_EQ(m.call("cashier_login", {{"username", "ana"}, {"password", "right"}}), CASHIER_LOGIN_LOCKED);
  // An unknown username is locked the same way after five failures.
  for (int i = 0; i < 4; ++i) m.call("cashier_login", {{"username", "ghost"}, {"password", "x"}});
  EXPECT_EQ(m.call("cashier_login", {{"username", "ghost"}, {"password", "x"}}), CASHIER_LOGIN_LOCKED);
}

// Drives the counter with chosen time points, so the 600-second window and the 900-second lock are
// tested to the second without waiting.
TEST(CashierSignIn, LockOutClock) {
  reset_cashier_login_attempts();
  auto const t0 = LoginClock::now();
  using std::chrono::seconds;
  // Failures spread so that no five fall within 600 s never lock.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(record_cashier_login_failure("spread", t0 + seconds(i * 160)), 0);
  // Exactly 600 s old still counts.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record_cashier_login_failure("edge", t0 + seconds(i * 200)), 0);  // 0..600
  // The failures now stand at 0, 200, 400, 600 and 600. The oldest is exactly 600 seconds old and
  // still counts, so this fifth one returns the lock time, 900.
  EXPECT_EQ(record_cashier_login_failure("edge", t0 + seconds(600)), 900);
  EXPECT_EQ(get_cashier_login_lock_remaining("edge", t0 + seconds(600)), 900);
  // The lock runs from 600 to 1500, which leaves one second at 1499. The padded upper-case
  // spelling must find the same record.
  EXPECT_EQ(get_cashier_login_lock_remaining(" EDGE ", t0 + seconds(1499)), 1);
  EXPECT_FALSE(get_cashier_login_lock_remaining("edge", t0 + seconds(1500)));
  // After the lock, counting starts again from nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record_cashier_login_failure("edge", t0 + seconds(1500 + i)), 0);
  EXPECT_EQ(record_cashier_login_failure("edge", t0 + seconds(1505)), 900);
  EXPECT_FALSE(get_cashier_login_lock_remaining("", t0));
  reset_cashier_login_attempts();
}

// An account deleted or switched off while it is signed in is refused at the
// very next command, money or till, and its sign-in is cleared: the ledger
// and the till stay as they were.
TEST(AccessCheck, ADeletedOrDeactivatedAccountIsSignedOutAtItsNextCommand) {
  struct Case {
    char const* what;
    std::function<void(veradazud_db::Connection&, std::string const& id, std::string const& username)> remove;
  };
  Case const cases[] = {
      {"deleted", [](veradazud_db::Connection& c, std::string const& id,
                     std::string const&) {
         auto const r = veradazud_db::cashiers::queries::delete_cashier(c, id);
         ASSERT_TRUE(r && *r);
       }},
      {"deactivated", [](veradazud_db::Connection& c, std::string const&, std::string const& username) {
         auto const r = veradazud_db::cashiers::queries::deactivate_cashier_by_username(c, username);
         ASSERT_TRUE(r && *r);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    MoneyApp m;
    // With every payment bit granted, a refusal later on cannot be blamed on missing rights.
    auto const till = m.add_role("Till", [](gen::CashierRole& r) { r.payment_mask = gen::ALL_PERMISSION_BITS; });
    auto const id = m.add_cashier("leaving", rt::Role{till});
    m.sign_in(id);
    Json const bill = {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"currency", "TRY"},
                       {"charged_amount", 700},        {"tip_amount", 0},          {"discount_amount", 0},
                       {"discount_rate", 0.0},         {"adjustment_amount", 0},   {"duration_minutes", 0}};
    // The same bill is accepted once before the account goes, so its later refusal is due to the
    // account and not to the draft.
    ASSERT_EQ(m.call("record_transaction", {{"draft", bill}})["recorded"], true);
    auto const rows_before = m.count("SELECT COUNT(*) FROM transactions");
    auto const sum_before = m.count("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions");
    {
      auto conn = m.state->db->get_conn();
      c.remove(*conn, id, "leaving");
    }
    // Starts as true so that the false expected below must have been set by the call.
    bool ok = true;
    EXPECT_EQ(m.call("record_transaction", {{"draft", bill}}, &ok), "cashierRequired");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(m.state->server->lock_blocking()->get_cashier().has_value());
    // The first refused command has cleared the sign-in, so this one, a till command, finds nobody
    // signed in.
    EXPECT_EQ(m.call("open_cash_register", {{"openingBalance", 500}}), "cashierRequired");
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), rows_before);
    EXPECT_EQ(m.count("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions"), sum_before);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM cash_register_sessions"), 0);
  }
}
