#pragma once
// The money invariant of the session road, read back from the database file:
// every archived PC session's own "sessions" rows (sales less refunds; orders
// rows apart) add up to the amount its archive row keeps, and no "sessions"
// row is booked for a session that has neither an archive row nor a running
// one. Shared by the end-to-end session tests and the kill test, which check
// it after each test and after each restart. Console sessions are held to
// the same rule on their own rows.
//
// A session's own rows are found the ways the server links them: rows linked
// to its runtime id (a start's sale), rows under its archive row id (the
// stop's rows and overpay reversals), its partial payments by their note, and
// refund rows that reverse any of those.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace session_ledger {

namespace detail {

// Calls `f` with the statement at each row `sql` answers.
template <class F>
void each_row(veradazud_db::Connection& c, char const* sql, F f) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  if (!s) return;
  for (;;) {
    auto step = s->step();
    EXPECT_TRUE(step) << sql;
    if (!step || !*step) return;
    f(*s);
  }
}

// The file's ledger as the check needs it, read once: each table is read in
// one pass, so that a check stays proportional to the file however many
// sessions it holds (the kill tests check a growing file after every start).
struct Row {
  std::int64_t id = 0;
  bool live = false;  // not deleted and a "sessions" row
  std::int64_t signed_gross = 0;
};

struct Ledger {
  std::map<std::int64_t, Row> rows;
  std::map<std::string, std::vector<std::int64_t>> linked;       // runtime id -> linked rows
  std::map<std::int64_t, std::vector<std::int64_t>> by_archive;  // archive row id -> its PC rows
  std::map<std::string, std::vector<std::int64_t>> by_note;      // note -> rows
  std::map<std::int64_t, std::vector<std::int64_t>> reversals;   // row -> rows reversing it

  explicit Ledger(veradazud_db::Connection& c) {
    each_row(c,
             "SELECT id, deleted = 0 AND transaction_type = 'sessions', "
             "CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END, session_id, "
             "session_kind IS NULL OR session_kind = 'pc', note, reverses_transaction_id FROM transactions",
             [this](auto& s) {
               Row const r{s.int64(0), s.int64(1) != 0, s.int64(2)};
               rows[r.id] = r;
               if (!s.is_null(3) && s.int64(4) != 0) by_archive[s.int64(3)].push_back(r.id);
               if (!s.is_null(5)) by_note[s.text(5)].push_back(r.id);
               if (!s.is_null(6)) reversals[s.int64(6)].push_back(r.id);
             });
    each_row(c, "SELECT runtime_session_id, transaction_id FROM session_ledger_links",
             [this](auto& s) { linked[s.text(0)].push_back(s.int64(1)); });
  }

  // A session's own live "sessions" rows, in id order: the rows linked to its
  // runtime id, the PC rows under its archive row, its partial payments by
  // their note, and the rows that reverse any of those.
  std::set<std::int64_t> own_rows(std::string const& runtime_id, std::int64_t archive_row) const {
    std::set<std::int64_t> own;
    auto const add = [&own](auto const& index, auto const& key) {
      if (auto it = index.find(key); it != index.end()) own.insert(it->second.begin(), it->second.end());
    };
    add(linked, runtime_id);
    add(by_archive, archive_row);
    add(by_note, "partial_payment:" + runtime_id);
    std::set<std::int64_t> out;
    auto const keep = [&](std::int64_t id) {
      if (auto it = rows.find(id); it != rows.end() && it->second.live) out.insert(id);
    };
    for (auto const id : own) {
      keep(id);
      if (auto it = reversals.find(id); it != reversals.end())
        for (auto const r : it->second) keep(r);
    }
    return out;
  }
};

}  // namespace detail

// One consistent state of a file that a running server still writes: the
// checks read in several statements, and a session archived between two of
// them would otherwise be seen neither running nor archived.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(veradazud_db::Connection& c) : c_(c) {
    EXPECT_TRUE(c_.exec("BEGIN"));
    // The snapshot is fixed by the transaction's first read.
    EXPECT_TRUE(c_.query_int64("SELECT COUNT(*) FROM sqlite_master"));
  }
  ~ReadSnapshot() { (void)c_.exec("COMMIT"); }
  ReadSnapshot(ReadSnapshot const&) = delete;
  ReadSnapshot& operator=(ReadSnapshot const&) = delete;

 private:
  veradazud_db::Connection& c_;
};

struct Findings {
  std::size_t archived = 0;  // archived sessions checked
  std::size_t rows = 0;      // "sessions" rows accounted for
};

// The same invariant for console sessions: every archived walk-in console
// session paid at the stop (no member, not prepaid, not on a guest tab) owns
// the "consoles" rows booked under its archive row and its part payments by
// their note, with the rows that reverse them; sales less refunds equal what
// the archive keeps as covered. A cancelled session keeps 0. The number of
// sessions checked.
inline std::size_t expect_every_console_session_agrees_with_its_bill(veradazud_db::Connection& c) {
  struct Archive {
    std::int64_t id, device, start, amount;
  };
  std::vector<Archive> archives;
  detail::each_row(c,
                   "SELECT id, device_id, start_time, amount FROM console_sessions WHERE member_id IS NULL "
                   "AND is_prepaid = 0 AND tab_id IS NULL",
                   [&](auto& s) { archives.push_back({s.int64(0), s.int64(1), s.int64(2), s.int64(3)}); });
  for (auto const& a : archives) {
    auto const note = "partial_payment:console:" + std::to_string(a.device) + ":" + std::to_string(a.start);
    auto const booked = c.query_int64(
        "WITH own AS (SELECT id FROM transactions WHERE deleted = 0 AND transaction_type = 'consoles' AND "
        "((session_id = ?1 AND session_kind = 'console') OR note = ?2)), "
        "every AS (SELECT id FROM own UNION SELECT id FROM transactions WHERE deleted = 0 AND "
        "reverses_transaction_id IN (SELECT id FROM own)) "
        "SELECT COALESCE(SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END), 0) "
        "FROM transactions WHERE id IN (SELECT id FROM every)",
        a.id, note);
    EXPECT_TRUE(booked);
    if (!booked) continue;
    EXPECT_EQ(booked->value_or(0), a.amount)
        << "archived console session " << a.id << ": its ledger rows do not add up to its bill";
  }
  return archives.size();
}

// Checks the invariant on the file behind `c`; what it checked, for a tally.
inline Findings expect_every_session_agrees_with_its_bill(veradazud_db::Connection& c) {
  Findings out;
  detail::Ledger const ledger(c);
  std::map<std::int64_t, int> owners;  // ledger row id -> sessions claiming it

  // Every archived session's own rows add up to its bill. Sessions still
  // running (or billed on a guest tab, whose money the tab collects) own
  // their rows too; they are not settled yet.
  std::map<std::string, std::int64_t> archive_rows;  // runtime id -> archive row id
  std::set<std::string> unsettled;
  detail::each_row(c,
                   "SELECT id, runtime_session_id, COALESCE(amount, 0), session_type = 'pc' AND is_open = 0 "
                   "AND tab_id IS NULL, is_open = 1 OR tab_id IS NOT NULL FROM sessions "
                   "WHERE runtime_session_id IS NOT NULL",
                   [&](auto& s) {
                     std::int64_t const row = s.int64(0);
                     std::string const runtime_id = s.text(1);
                     archive_rows.emplace(runtime_id, row);
                     if (s.int64(4) != 0) unsettled.insert(runtime_id);
                     if (s.int64(3) == 0) return;
                     std::int64_t booked = 0;
                     for (auto const id : ledger.own_rows(runtime_id, row)) {
                       ++owners[id];
                       booked += ledger.rows.at(id).signed_gross;
                     }
                     EXPECT_EQ(booked, s.int64(2)) << "archived session " << runtime_id << " (row " << row
                                                   << "): its ledger rows do not add up to its bill";
                     ++out.archived;
                   });
  detail::each_row(c, "SELECT session_id FROM client_runtime_sessions WHERE session_id IS NOT NULL",
                   [&](auto& s) { unsettled.insert(s.text(0)); });
  for (auto const& id : unsettled) {
    auto const it = archive_rows.find(id);
    for (auto const t : ledger.own_rows(id, it == archive_rows.end() ? -1 : it->second)) ++owners[t];
  }
  // Every "sessions" row belongs to exactly one session.
  for (auto const& [id, row] : ledger.rows) {
    if (!row.live) continue;
    auto const it = owners.find(id);
    int const n = it == owners.end() ? 0 : it->second;
    EXPECT_EQ(n, 1) << "ledger row " << id << " belongs to " << n << " sessions";
    ++out.rows;
  }
  out.archived += expect_every_console_session_agrees_with_its_bill(c);
  return out;
}

}  // namespace session_ledger
