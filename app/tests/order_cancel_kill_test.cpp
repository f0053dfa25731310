// A "cancel_order" of an order paid from a member's wallet, killed anywhere:
// a child process runs the command through the dispatcher on a copy of the
// database file and is killed at the start of its Nth statement, for every N
// until the cancel completes; then a restarted child sends the cancel again.
// After each kill the order is still closed with the wallet as it was, or
// cancelled with one refund row and the wallet back in full; after the
// retry it is always the latter, and the money check of orders, tabs and
// wallets holds throughout.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "money_app_support.hpp"
#include "money_ledger.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace ms = veradazud_db::members::membership_service;
using money_app_test::MoneyApp;
using veradazud_db::Connection;

constexpr char MAC[] = "AA:BB:CC:DD:EE:71";

// The window's commands on the database file `file` (a fresh file when none).
struct Cafe : MoneyApp {
  explicit Cafe(std::optional<std::string> const& file = std::nullopt) {
    if (file) {
      auto db = veradazud_db::DbConn::open(*file);
      if (!db) std::abort();
      state->db = *db;
    }
    auto own = std::make_shared<veradazud_server::state::AppState>(*state);
    own->server.reset();
    state->server->lock_blocking()->app_state = std::move(own);
    auto doc = vs::global_settings()->snapshot();
    doc.pricing.currency_symbol = "$";
    doc.sessions.enable_member_order_wallet_pay = true;
    vs::global_settings()->replace(doc);
  }
};

int g_statements_left = -1;
int on_statement(unsigned, void*, void*, void*) {
  if (g_statements_left >= 0 && g_statements_left-- == 0) {
    ::raise(SIGKILL);
    ::_exit(99);
  }
  return 0;
}

// The order's status, the member's wallet, the order's refund rows and the
// product's stock.
std::string state_of(Connection& c, std::int64_t order) {
  auto s = c.query_text(
      "SELECT (SELECT status FROM orders WHERE id = ?1) || '|' || (SELECT COALESCE(SUM(remaining_minor), 0) FROM "
      "member_wallet_lots WHERE member_id = 'm1' AND status = 'active') || '|' || (SELECT COUNT(*) FROM "
      "transactions WHERE order_id = ?1 AND is_refund = 1 AND deleted = 0) || '|' || (SELECT CAST(in_stock AS "
      "INTEGER) FROM products WHERE id = 1)",
      order);
  return s && *s ? **s : std::string("?");
}

// Runs "cancel_order" in a child on `file`, killed at its Nth statement
// (never when `n` is negative); the child's exit status.
int cancel_in_child(std::string const& file, std::string const& cashier, std::int64_t order, int n,
                    fs::path const& home_note) {
  pid_t const pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    Cafe cafe(file);
    { std::ofstream(home_note) << cafe.home.root().string(); }
    cafe.sign_in(cashier);
    {
      auto conn = cafe.state->db->get_conn();
      sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
    }
    g_statements_left = n;
    bool ok = false;
    cafe.call("cancel_order", {{"id", order}}, &ok);
    ::_exit(ok ? 0 : 5);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // The child's own home (killed children leave theirs).
  std::ifstream in(home_note);
  std::string root;
  if (std::getline(in, root) && root.rfind("/tmp/vz-app-test-", 0) == 0) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::remove(home_note);
  return status;
}

void fresh_copy(std::string const& seed, std::string const& path) {
  fs::copy_file(seed, path, fs::copy_options::overwrite_existing);
  for (auto const* end : {"-journal", "-wal", "-shm"}) fs::remove(path + end);
}

TEST(OrderCancelKill, AKilledCancelOfAWalletPaidOrderGivesTheWalletBackOrNothing) {
  vz_test::TempHome files;
  auto const seed = (files.root() / "seed.db").string();
  auto const path = (files.root() / "run.db").string();
  auto const note = files.root() / "child_home";
  std::string cashier;
  std::int64_t order = 0;
  {
    Cafe cafe;
    cashier = cafe.add_cashier("boss", rt::Admin{});
    cafe.sign_in(cashier);
    {
      auto c = cafe.state->db->get_conn();
      ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, active, allow_debt) VALUES "
                          "('m1', 'm1', 'One', 1, 0)"));
      ASSERT_TRUE(c->exec("INSERT INTO products (id, name, category, unit, in_stock, sale_price, track_stock) "
                          "VALUES (1, 'Toast', 'Food', 'pcs', 10, 600, 1)"));
      ms::MoneyActionRequest r;
      r.member_id = "m1";
      r.amount_minor = 1000;
      r.currency = "$";
      r.payment_method = "cash";
      ASSERT_TRUE(ms::wallet_top_up_paid(*c, r));
      ASSERT_TRUE(c->exec("INSERT INTO orders (member_id, mac, status, total_amount) VALUES ('m1', ?1, 'open', 600)",
                          std::string(MAC)));
      order = c->last_insert_rowid();
      // The line takes its toast from the stock.
      ASSERT_TRUE(c->exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, line_total) "
                          "VALUES (?1, 1, 'Toast', 600, 1, 600)",
                          order));
    }
    bool ok = false;
    auto const settled = cafe.call("mark_order_delivered", {{"id", order}}, &ok);
    ASSERT_TRUE(ok) << settled;
    ASSERT_EQ(settled["status"], "closed");
    auto c = cafe.state->db->get_conn();
    ASSERT_EQ(state_of(*c, order), "closed|400|0|9");
    money_ledger::expect_money_agrees(*c);
    ASSERT_TRUE(c->query_int64("PRAGMA wal_checkpoint(TRUNCATE)"));
    fs::copy_file(cafe.home.root() / "veradazud.db", seed);
  }

  std::string const before = "closed|400|0|9";
  std::string const after = "cancelled|1000|1|10";
  bool completed = false;
  int kills = 0;
  for (int n = 0; n < 400 && !completed; ++n) {
    SCOPED_TRACE("killed at statement " + std::to_string(n));
    fresh_copy(seed, path);
    int const status = cancel_in_child(path, cashier, order, n, note);
    {
      auto c = Connection::open(path);
      ASSERT_TRUE(c);
      auto const state = state_of(**c, order);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the cancel failed without a kill";
        EXPECT_EQ(state, after);
        completed = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++kills;
        EXPECT_TRUE(state == before || state == after) << state;
      }
      money_ledger::expect_money_agrees(**c);
    }
    if (completed) break;
    // Started again, the cashier sends the cancel once more.
    int const retry = cancel_in_child(path, cashier, order, -1, note);
    ASSERT_TRUE(WIFEXITED(retry) && WEXITSTATUS(retry) == 0) << retry;
    auto c = Connection::open(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(state_of(**c, order), after);
    money_ledger::expect_money_agrees(**c);
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(kills, 3);
}

}  // namespace
