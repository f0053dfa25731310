// A till close killed anywhere: a child process runs the close of one order
// and its money row on the database file and is killed at the start of its
// Nth statement, for every N until the close completes. After each kill the
// order is open without a money row, or closed with exactly one row of the
// bill and its stock taken; never anything in between, and the money check
// of orders, tabs and wallets holds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "veradazud_server/models/order_road/till_close.hpp"
#include "money_ledger.hpp"
#include "test_support.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"

namespace {

namespace od = veradazud_server::models::order_road;
namespace sp = veradazud_server::models::session_pricing;
namespace gen = veradazud_types::types::general;
using veradazud_db::Connection;

// Packs status, number of money rows, their gross sum and stock into one string. Refunds and
// deleted rows are counted too, so a stray row of either sort shows. If the order is missing, the
// joined SQL text is NULL and the result is "?", which matches neither expected state.
std::string state_of(Connection& c, std::int64_t order) {
  auto s = c.query_text(
      "SELECT (SELECT status FROM orders WHERE id = ?1) || '|' || (SELECT COUNT(*) FROM transactions WHERE "
      "order_id = ?1) || '|' || (SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE order_id = ?1) || "
      "'|' || (SELECT in_stock FROM products WHERE id = 1)",
      order);
  return s && *s ? **s : std::string("?");
}

int g_statements_left = -1;
// Counts down at the start of each traced statement: with 0 the first one kills the process, with
// 2 two get through and the third kills it. A negative counter is left alone and disables the
// kill.
int on_statement(unsigned, void*, void*, void*) {
  if (g_statements_left >= 0 && g_statements_left-- == 0) {
    ::raise(SIGKILL);
    ::_exit(99);
  }
  return 0;
}

TEST(OrderCloseKill, AKilledCloseLeavesTheOrderOpenWithoutARowOrClosedWithOne) {
  vz_test::TempHome home;
  auto const seed = (home.root() / "seed.db").string();
  auto const path = (home.root() / "run.db").string();
  std::int64_t order = 0;
  {
    // This connection ends with the block, before the seed is first copied.
    auto c = Connection::open(seed);
    ASSERT_TRUE(c);
    ASSERT_TRUE(veradazud_db::schema::create_tables(**c));
    ASSERT_TRUE((*c)->exec("INSERT INTO products (id, name, category, unit, in_stock, sale_price, track_stock) "
                           "VALUES (1, 'Toast', 'Food', 'pcs', 10, 250, 1)"));
    ASSERT_TRUE((*c)->exec("INSERT INTO orders (status, total_amount) VALUES ('open', 500)"));
    order = (*c)->last_insert_rowid();
    ASSERT_TRUE((*c)->exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, "
                           "line_total) VALUES (?1, 1, 'Toast', 250, 2, 500)",
                           order));
  }
  sp::PricingSettingsView settings;
  settings.pricing.currency_symbol = "$";
  gen::TransactionDraft draft;
  // The money check joins rows by this type and the order id, so the row needs both to count as
  // the order's sale.
  draft.transaction_type = "orders";
  draft.payment_method = "cash";
  draft.currency = "$";
  draft.charged_amount = 500;
  draft.order_id = order;
  auto const ctx = sp::build_compute_context_ad_hoc(settings, 500, "cash", std::nullopt);
  auto const paid = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  od::CloseRequest request;
  request.expected_total = 500;
  request.charged = 500;
  request.method = "cash";
  request.first_sum = 500;

  // The order holds two toasts at 250, so closing it adds one row of 500 and takes the stock from
  // 10 to 8.
  std::string const before = "open|0|0|10.0";
  std::string const after = "closed|1|500|8.0";
  bool completed = false;
  int kills = 0;
  // The limit of 400 only ends the loop if the close never completes; the check on completed then
  // fails.
  for (int n = 0; n < 400 && !completed; ++n) {
    std::filesystem::copy_file(seed, path, std::filesystem::copy_options::overwrite_existing);
    // A killed child can leave these files behind, and SQLite could apply their contents to the
    // fresh copy.
    std::filesystem::remove(path + "-journal");
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto child = Connection::open(path);
      // The child leaves through _exit on every path, so the parent's destructors and test
      // reporting do not run twice.
      if (!child) ::_exit(3);
      sqlite3_trace_v2((*child)->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
      // Armed last, so statements run while opening the file are not counted and 0 means the first
      // statement of the close.
      g_statements_left = n;
      std::optional<gen::Transaction> row = paid;
      auto r = od::close_and_book(**child, order, settings, request, row, false);
      ::_exit(r ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Opening the file again lets SQLite undo or recover what the kill interrupted, so the state
    // read is the one a restart would find.
    auto reopened = Connection::open(path);
    ASSERT_TRUE(reopened);
    auto const state = state_of(**reopened, order);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the close failed without a kill";
      EXPECT_EQ(state, after);
      completed = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ++kills;
      // Both states are allowed because a kill may also land after the commit.
      EXPECT_TRUE(state == before || state == after) << "killed at statement " << n << ": " << state;
    }
    money_ledger::expect_money_agrees(**reopened);
  }
  EXPECT_TRUE(completed);
  // If the trace hook never fired, the very first run would complete with no kills, and the loop
  // would have proved nothing.
  EXPECT_GT(kills, 3);
}

}  // namespace
