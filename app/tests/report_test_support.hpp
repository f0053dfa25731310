/*
 * Gives report tests a ledger whose contents they know exactly, and an independent sum to hold the
 * reports against. Tests write rows straight into the tables through SQL, bypassing the commands
 * that would normally book them, then read totals back the same way. The time zone, the database
 * and the signed-in cashier are shared state: the fixture starts as administrator, and switching
 * to a role lasts until the next sign-in.
 */
#pragma once
// The report commands' fixture: the real command tables on a fresh database
// file in the Berlin time zone, signed in as an administrator, with helpers
// that put ledger rows and shifts in place, sum the ledger in plain SQL and
// sign in a role of given report rights.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "money_app_support.hpp"
#include "veradazud_db/local_time.hpp"

namespace report_test {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace gen = veradazud_types::types::general;

inline std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return *veradazud_db::local_date_to_utc_timestamp(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}, h,
                                                   mi, s);
}

struct Berlin {
  Berlin() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  ~Berlin() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// The order of the bases matters: Berlin is built first and destroyed last, so the application
// never runs outside that zone.
struct Reports : Berlin, MoneyApp {
  Reports() { sign_in(add_cashier("boss", rt::Admin{})); }

  // A failed assertion leaves only this helper; the calling test runs on with the failure
  // recorded.
  void exec(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // Refunds take a positive amount too, since the flag alone carries the sign. VAT is zero, so
  // base, gross and net are equal.
  void sale(std::int64_t ts, std::int64_t net, bool refund = false, std::string const& cashier = "") {
    exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, gross_amount, "
         "net_amount, amount, currency, is_refund, deleted, cashier_id) VALUES (" +
         std::to_string(ts) + ", 'orders', 'cash', " + std::to_string(net) + ", 0, " + std::to_string(net) + ", " +
         std::to_string(net) + ", " + std::to_string(net) + ", 'EUR', " + (refund ? "1" : "0") + ", 0, " +
         (cashier.empty() ? std::string("NULL") : "'" + cashier + "'") + ")");
  }
  // The closing time decides the status as well, so the two cannot disagree.
  std::int64_t shift(std::string const& cashier, std::int64_t opened_at, std::optional<std::int64_t> closed_at) {
    exec("INSERT INTO cash_register_sessions (opened_at, closed_at, cashier_id, opening_balance, status) VALUES (" +
         std::to_string(opened_at) + ", " + (closed_at ? std::to_string(*closed_at) : std::string("NULL")) + ", '" +
         cashier + "', 1000, '" + (closed_at ? "closed" : "open") + "')");
    return count("SELECT MAX(id) FROM cash_register_sessions");
  }
  // Both ends count. A sale of 500 and a refund of 200 give 300; no rows give 0.
  std::int64_t plain_net(std::int64_t from, std::int64_t to) {
    auto const sql = "SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0) FROM "
                     "transactions WHERE deleted = 0 AND timestamp BETWEEN " +
                     std::to_string(from) + " AND " + std::to_string(to);
    return count(sql.c_str());
  }
  std::string as_role(char const* name, std::uint64_t report_mask) {
    // Static so that the lambda can read it without a capture; it must be set before add_role is
    // called.
    static std::uint64_t mask;
    mask = report_mask;
    auto const id = add_role(name, [](gen::CashierRole& r) { r.report_mask = mask; });
    auto const cashier = add_cashier(std::string("c-") + name, rt::Role{id});
    sign_in(cashier);
    return cashier;
  }
};

}  // namespace report_test
