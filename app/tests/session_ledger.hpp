#pragma once
// The money invariant of the session road, read back from the database file:
// every archived PC session's own "sessions" rows (sales less refunds; orders
// rows apart) add up to the amount its archive row keeps, and no "sessions"
// row is booked for a session that has neither an archive row nor a running
// one. Shared by the end-to-end session tests and the kill test, which check
// it after each test and after each restart.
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

// The ids one query answers in its first column.
template <class... A>
inline std::vector<std::int64_t> ids(veradazud_db::Connection& c, std::string const& sql, A const&... a) {
  std::vector<std::int64_t> out;
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  if (!s) return out;
  s->bind_all(a...);
  for (;;) {
    auto step = s->step();
    EXPECT_TRUE(step) << sql;
    if (!step || !*step) break;
    out.push_back(s->int64(0));
  }
  return out;
}

inline constexpr char OWN_ROWS[] =
    "WITH own(id) AS ("
    " SELECT transaction_id FROM session_ledger_links WHERE runtime_session_id = ?1"
    " UNION SELECT id FROM transactions WHERE session_id = ?2 AND (session_kind IS NULL OR session_kind = 'pc')"
    " UNION SELECT id FROM transactions WHERE note = 'partial_payment:' || ?1)"
    " SELECT id FROM transactions WHERE deleted = 0 AND transaction_type = 'sessions'"
    " AND (id IN (SELECT id FROM own) OR reverses_transaction_id IN (SELECT id FROM own)) ORDER BY id";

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

// Checks the invariant on the file behind `c`; what it checked, for a tally.
inline Findings expect_every_session_agrees_with_its_bill(veradazud_db::Connection& c) {
  Findings out;
  std::map<std::int64_t, int> owners;  // ledger row id -> sessions claiming it

  struct Archived {
    std::int64_t id = 0;
    std::string runtime_id;
    std::int64_t amount = 0;
  };
  std::vector<Archived> archived;
  {
    auto s = c.prepare("SELECT id, runtime_session_id, COALESCE(amount, 0) FROM sessions WHERE session_type = 'pc' "
                       "AND is_open = 0 AND runtime_session_id IS NOT NULL AND tab_id IS NULL");
    EXPECT_TRUE(s);
    if (!s) return out;
    for (;;) {
      auto step = s->step();
      EXPECT_TRUE(step);
      if (!step || !*step) break;
      archived.push_back({s->int64(0), s->text(1), s->int64(2)});
    }
  }
  for (auto const& a : archived) {
    std::int64_t booked = 0;
    for (auto const id : detail::ids(c, detail::OWN_ROWS, a.runtime_id, a.id)) {
      ++owners[id];
      auto const signed_gross = c.query_int64(
          "SELECT CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END FROM transactions WHERE id = ?1", id);
      EXPECT_TRUE(signed_gross && *signed_gross);
      if (signed_gross && *signed_gross) booked += **signed_gross;
    }
    EXPECT_EQ(booked, a.amount) << "archived session " << a.runtime_id << " (row " << a.id
                                << "): its ledger rows do not add up to its bill";
    ++out.archived;
  }
  // Sessions still running (or billed on a guest tab, whose money the tab
  // collects) own their rows too; they are not settled yet.
  std::vector<std::string> unsettled;
  {
    auto s = c.prepare("SELECT session_id FROM client_runtime_sessions WHERE session_id IS NOT NULL "
                       "UNION SELECT runtime_session_id FROM sessions WHERE runtime_session_id IS NOT NULL "
                       "AND (is_open = 1 OR tab_id IS NOT NULL)");
    EXPECT_TRUE(s);
    for (; s;) {
      auto step = s->step();
      if (!step || !*step) break;
      unsettled.push_back(s->text(0));
    }
  }
  for (auto const& id : unsettled) {
    auto const archive_row = c.query_int64("SELECT id FROM sessions WHERE runtime_session_id = ?1", id);
    std::int64_t const row = archive_row && *archive_row ? **archive_row : -1;
    for (auto const t : detail::ids(c, detail::OWN_ROWS, id, row)) ++owners[t];
  }
  // Every "sessions" row belongs to exactly one session.
  for (auto const id : detail::ids(c, "SELECT id FROM transactions WHERE deleted = 0 AND transaction_type = 'sessions'")) {
    auto const it = owners.find(id);
    int const n = it == owners.end() ? 0 : it->second;
    EXPECT_EQ(n, 1) << "ledger row " << id << " belongs to " << n << " sessions";
    ++out.rows;
  }
  return out;
}

}  // namespace session_ledger
