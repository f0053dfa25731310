#pragma once
// The money invariant of orders, guest tabs and members, read back from the
// database file; the companion of session_ledger.hpp for the kill tests,
// which check it after every kill and restart:
// - the money-write journal holds nothing still waiting ('prepared' or
//   'armed'): each entry was booked and removed, or handed to an operator;
// - an open order has no sale row; a closed order's sale rows are its total
//   once (or none, when its money was booked with a session or a tab); a
//   cancelled or refunded order's sales are balanced by their refunds;
// - a guest tab's collected amount is the sum of its live ledger rows;
// - a member's wallet is what its lots were given less what was drawn from
//   them, lot by lot, and the summary's wallet is the sum of its live lots.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "session_ledger.hpp"

namespace money_ledger {

namespace detail {

// One walk over a statement's rows, shared with the session check.
using session_ledger::detail::each_row;

inline bool has_table(veradazud_db::Connection& c, char const* name) {
  auto r = c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", std::string(name));
  return r && *r && **r > 0;
}

}  // namespace detail

inline void expect_journal_resolved(veradazud_db::Connection& c) {
  if (!detail::has_table(c, "pending_monetary_writes")) return;
  detail::each_row(c, "SELECT id, status, transaction_json FROM pending_monetary_writes "
                      "WHERE status IN ('prepared', 'armed')",
                   [](auto& s) {
                     ADD_FAILURE() << "journal entry " << s.text(0) << " still " << s.text(1) << ": " << s.text(2);
                   });
}

inline void expect_every_order_booked_once(veradazud_db::Connection& c) {
  detail::each_row(
      c,
      "SELECT o.id, o.status, o.total_amount, "
      "COALESCE(SUM(CASE WHEN t.is_refund = 0 THEN 1 END), 0), "
      "COALESCE(SUM(CASE WHEN t.is_refund = 0 THEN t.gross_amount END), 0), "
      "COALESCE(SUM(CASE WHEN t.is_refund = 1 THEN t.gross_amount END), 0) "
      "FROM orders o LEFT JOIN transactions t ON t.order_id = o.id AND t.transaction_type = 'orders' "
      "AND t.deleted = 0 GROUP BY o.id",
      [](auto& s) {
        auto const id = s.int64(0);
        std::string const status = s.text(1);
        auto const total = s.int64(2);
        auto const sales = s.int64(3);
        auto const sold = s.int64(4);
        auto const refunded = s.int64(5);
        if (status == "open") {
          EXPECT_EQ(sales, 0) << "open order " << id << " already has a sale row of " << sold;
          EXPECT_EQ(refunded, 0) << "open order " << id;
        } else if (status == "closed") {
          if (sales > 0) EXPECT_EQ(sold, total) << "closed order " << id << " booked " << sold << " in " << sales
                                                << " rows for a total of " << total;
          EXPECT_EQ(refunded, 0) << "closed order " << id << " has refunds";
        } else {
          EXPECT_EQ(sold, refunded) << status << " order " << id << ": sales " << sold << ", refunds " << refunded;
        }
      });
}

inline void expect_every_tab_collects_its_rows(veradazud_db::Connection& c) {
  detail::each_row(c,
                   "SELECT g.id, COALESCE((SELECT SUM(CASE WHEN t.is_refund = 1 THEN -t.gross_amount ELSE "
                   "t.gross_amount END) FROM transactions t WHERE t.transaction_type = 'tabs' AND t.deleted = 0 "
                   "AND t.mac = 'tab:' || g.id), 0) FROM guest_tabs g",
                   [&c](auto& s) {
                     auto const id = s.int64(0);
                     auto const rows = s.int64(1);
                     auto summary = veradazud_db::guest_tabs::queries::tab_summary(c, id);
                     EXPECT_TRUE(summary) << "tab " << id;
                     if (!summary) return;
                     // Part payments on the tab's sessions count as collected too;
                     // the kill tests' tabs hold orders only.
                     EXPECT_EQ(summary->collected_minor, rows) << "tab " << id << " says collected "
                                                               << summary->collected_minor << ", its rows hold " << rows;
                   });
}

inline void expect_every_wallet_adds_up(veradazud_db::Connection& c) {
  // Lot by lot: what is left is what was given less what was drawn (draws
  // that a session reversal put back are kept as 'refund_adjustment').
  detail::each_row(c,
                   "SELECT l.id, l.member_id, l.total_minor, l.remaining_minor, COALESCE((SELECT SUM(x.consumed_minor) "
                   "FROM member_wallet_consumptions x WHERE x.lot_id = l.id AND x.context_type <> "
                   "'refund_adjustment'), 0) FROM member_wallet_lots l WHERE l.status IN ('active', 'consumed')",
                   [](auto& s) {
                     EXPECT_EQ(s.int64(3), s.int64(2) - s.int64(4))
                         << "wallet lot " << s.text(0) << " of member " << s.text(1) << ": given " << s.int64(2)
                         << ", drawn " << s.int64(4) << ", left " << s.int64(3);
                   });
  detail::each_row(c, "SELECT id FROM members", [&c](auto& s) {
    std::string const member = s.text(0);
    auto summary = veradazud_db::members::membership_service::get_membership_summary(c, member);
    EXPECT_TRUE(summary) << member;
    if (!summary) return;
    auto lots = c.query_int64("SELECT COALESCE(SUM(total_minor), 0) - COALESCE((SELECT SUM(x.consumed_minor) FROM "
                              "member_wallet_consumptions x JOIN member_wallet_lots k ON k.id = x.lot_id WHERE "
                              "k.member_id = ?1 AND k.status IN ('active', 'consumed') AND x.context_type <> "
                              "'refund_adjustment' AND (k.expires_at IS NULL OR k.expires_at > "
                              "CAST(strftime('%s','now') AS INTEGER))), 0) FROM member_wallet_lots WHERE member_id = "
                              "?1 AND status IN ('active', 'consumed') AND (expires_at IS NULL OR expires_at > "
                              "CAST(strftime('%s','now') AS INTEGER))",
                              member);
    EXPECT_TRUE(lots && *lots) << member;
    if (!lots || !*lots) return;
    auto const wallet = summary->wallet_paid_minor + summary->wallet_bonus_minor + summary->wallet_manual_minor;
    EXPECT_EQ(wallet, **lots) << "member " << member << ": wallet " << wallet << ", lots less draws " << **lots;
  });
}

// The whole check on the file behind `c`.
inline void expect_money_agrees(veradazud_db::Connection& c) {
  expect_journal_resolved(c);
  expect_every_order_booked_once(c);
  expect_every_tab_collects_its_rows(c);
  expect_every_wallet_adds_up(c);
}

}  // namespace money_ledger
