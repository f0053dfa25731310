/*
 * Gives a settlement test its own SQLite file, builders for its input and a set of store callbacks
 * to pass to the commit. The order and tab callbacks run SQL on the connection they receive, so
 * they share the commit's transaction. The member, ticket, collection and unlink callbacks write
 * no rows; they append to StoreCalls::log, which lives in memory and is not undone by a rollback.
 * The callbacks hold a reference to StoreCalls, so that object must outlive them.
 */
#pragma once
// A database file with the whole schema in a temporary folder, and small
// stand-ins for the order, tab, membership and ticket stores that the
// session commits call inside their transaction. The stand-ins write plain
// rows on the commit's connection, so a rolled-back commit also undoes them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session_store_support.hpp"
#include "veradazud_db/settlement/queries.hpp"

namespace vz_test {

namespace sq = veradazud_db::settlement::queries;
using veradazud_types::types::general::Transaction;

// A schema copy in a file of its own that disappears with the fixture.
class SettlementDb {
 public:
  // The process id separates test programs running at the same time, and the counter separates
  // fixtures within one process. The folder ends in, say, 4711-1 and then 4711-2.
  SettlementDb() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("vz-settlement-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    auto opened = Connection::open((dir_ / "veradazud.db").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    conn_ = std::move(*opened);
    auto master = schema_db();
    // The backup overwrites the new file with the content of the schema database. The destination
    // comes first in the argument list, and both connections must stay open until the backup is
    // finished.
    sqlite3_backup* b = sqlite3_backup_init(conn_->raw(), "main", master->raw(), "main");
    if (!b) throw std::runtime_error("backup init failed");
    // A page count of -1 copies everything that remains in one step.
    sqlite3_backup_step(b, -1);
    if (sqlite3_backup_finish(b) != SQLITE_OK) throw std::runtime_error("schema copy failed");
    (void)conn_->execute("PRAGMA foreign_keys = ON");
  }
  // The connection is closed before its folder is removed, so the file is no longer in use. The
  // error_code overload reports a failed removal without throwing, which a destructor must not do.
  ~SettlementDb() {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Connection& c() { return *conn_; }
  // Lets a test open a second connection to the same database, as the crash test does in its child
  // process and again afterwards.
  std::filesystem::path path() const { return dir_ / "veradazud.db"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Connection> conn_;
};

// A ledger row that satisfies the table's amount checks.
inline Transaction ledger_row(std::string type, std::int64_t amount, std::string method = "cash") {
  Transaction t;
  t.transaction_type = std::move(type);
  t.base_amount = amount;
  t.gross_amount = amount;
  t.net_amount = amount;
  t.currency = "EUR";
  t.payment_method = std::move(method);
  return t;
}

// Each line becomes one item with quantity 1, so {250} gives a single item with a line total of
// 250. The order's own total is not written here but when it is closed. Without a tab the column
// is NULL, which is what the open-order queries below look for.
inline std::int64_t add_order(Connection& c, std::string const& mac, std::int64_t created_at,
                              std::vector<std::int64_t> const& lines, std::optional<std::int64_t> tab = {}) {
  auto r = c.exec("INSERT INTO orders (mac, created_at, status, tab_id) VALUES (?1, ?2, 'open', ?3)", mac,
                  created_at, tab);
  if (!r) throw std::runtime_error(r.error().message);
  auto const id = c.last_insert_rowid();
  for (auto const line : lines) {
    auto l = c.exec("INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) "
                    "VALUES (?1, 'item', ?2, 1, ?2)",
                    id, line);
    if (!l) throw std::runtime_error(l.error().message);
  }
  return id;
}

struct StoreCalls {
  // Entries stand in call order, so comparing the whole vector checks both which callbacks ran and
  // their sequence.
  std::vector<std::string> log;
  // This value and the usage below are returned unchanged by the reversal callbacks, so a test can
  // recognise them in the commit's result.
  std::int64_t reversed_collections = 700;
  sq::MemberUsageReversal usage{150, 12, 40};
};

inline sq::SettlementStores fake_stores(StoreCalls& calls) {
  sq::SettlementStores s;
  // Sums the items at closing time. SUM over no rows is NULL in SQL, so COALESCE gives an order
  // without items a total of 0.
  auto close_one = [](Connection& c, std::int64_t id) -> veradazud_types::Result<void> {
    auto r = c.exec("UPDATE orders SET status = 'closed', total_amount = (SELECT COALESCE(SUM(line_total), 0) "
                    "FROM order_items WHERE order_id = ?1) WHERE id = ?1",
                    id);
    if (!r) return {veradazud_types::in_error, r.error().message};
    return {};
  };
  s.close_open_orders_in_tx = [close_one](Connection& c, std::string_view mac, std::optional<std::string_view>,
                                          std::optional<std::string_view>, std::optional<std::int64_t> cutoff)
      -> veradazud_types::Result<std::vector<std::int64_t>> {
    // The cutoff is inclusive and optional: an order created at 100 is taken with a cutoff of 100
    // or none, but not with 99. Orders on a tab are left out.
    auto st = c.prepare("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND mac = ?1 AND "
                        "(?2 IS NULL OR created_at <= ?2) ORDER BY id");
    if (!st) return {veradazud_types::in_error, st.error().message};
    st->bind(1, mac).bind(2, cutoff);
    std::vector<std::int64_t> ids;
    while (true) {
      auto has = st->step();
      if (!has) return {veradazud_types::in_error, has.error().message};
      if (!*has) break;
      ids.push_back(st->int64(0));
    }
    // Updates start once the ids are collected, so the SELECT is not stepping through rows whose
    // status is being changed.
    for (auto id : ids) VZ_TRY(close_one(c, id));
    return ids;
  };
  s.close_order_in_tx = close_one;
  s.cancel_settled_order_in_tx = [](Connection& c, std::int64_t id) -> veradazud_types::Result<void> {
    auto r = c.exec("UPDATE orders SET status = 'cancelled' WHERE id = ?1", id);
    if (!r) return {veradazud_types::in_error, r.error().message};
    return {};
  };
  s.open_order_ids_for_session_in_tx = [](Connection& c, std::string_view mac, std::optional<std::string_view>)
      -> veradazud_types::Result<std::vector<std::int64_t>> {
    // Uses the same conditions as the closing query apart from the cutoff, and changes nothing.
    auto st = c.prepare("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND mac = ?1 ORDER BY id");
    if (!st) return {veradazud_types::in_error, st.error().message};
    st->bind(1, mac);
    std::vector<std::int64_t> ids;
    while (true) {
      auto has = st->step();
      if (!has) return {veradazud_types::in_error, has.error().message};
      if (!*has) break;
      ids.push_back(st->int64(0));
    }
    return ids;
  };
  s.create_tab = [](Connection& c, sq::NewGuestTab const& t) -> veradazud_types::Result<std::int64_t> {
    // A missing opening time falls back to the current Unix time.
    auto r = c.exec("INSERT INTO guest_tabs (name, status, opened_at, note) VALUES (?1, 'open', "
                    "COALESCE(?2, strftime('%s','now')), ?3)",
                    t.name, t.opened_at, t.note);
    if (!r) return {veradazud_types::in_error, r.error().message};
    return c.last_insert_rowid();
  };
  s.attach_session_to_tab = [](Connection& c, std::int64_t tab,
                               std::string_view runtime_id) -> veradazud_types::Result<bool> {
    // Accepting the same tab makes a repeated attach succeed, since SQLite counts a matched row as
    // changed even if its value stays the same. An unknown session or one on another tab matches
    // nothing and yields false, not an error.
    auto r = c.exec("UPDATE sessions SET tab_id = ?1 WHERE runtime_session_id = ?2 AND (tab_id IS NULL OR tab_id = ?1)",
                    tab, runtime_id);
    if (!r) return {veradazud_types::in_error, r.error().message};
    return c.changes() > 0;
  };
  s.link_member_session = [&calls](Connection&, sq::MemberLinkOpen const& l) -> veradazud_types::Result<void> {
    calls.log.push_back("link:" + l.member_id + ":" + l.session_id);
    return {};
  };
  s.close_member_session_link = [&calls](Connection&, std::string_view id) -> veradazud_types::Result<void> {
    calls.log.push_back("close_link:" + std::string(id));
    return {};
  };
  s.close_member_session_links_by_mac = [&calls](Connection&, std::string_view mac) -> veradazud_types::Result<void> {
    calls.log.push_back("close_links_mac:" + std::string(mac));
    return {};
  };
  s.reverse_member_session_usage_in_tx = [&calls](Connection&, std::string_view member, std::string_view session,
                                                  std::optional<std::string_view>)
      -> veradazud_types::Result<sq::MemberUsageReversal> {
    calls.log.push_back("reverse_usage:" + std::string(member) + ":" + std::string(session));
    return calls.usage;
  };
  s.reverse_session_collections = [&calls](Connection&, std::string_view runtime_id, std::string_view,
                                           std::int64_t, std::string_view note) -> veradazud_types::Result<std::int64_t> {
    calls.log.push_back("reverse_collections:" + std::string(runtime_id) + ":" + std::string(note));
    return calls.reversed_collections;
  };
  s.release_session = [&calls](Connection&, std::string_view ticket,
                               std::string_view session) -> veradazud_types::Result<void> {
    calls.log.push_back("release:" + std::string(ticket) + ":" + std::string(session));
    return {};
  };
  // Edits the caller's rows in place, so the commit stores them with the link cleared. The count
  // covers rows that had a link, and a call that finds none still logs "unlink:0".
  s.unlink_over_refunds = [&calls](Connection&, std::vector<Transaction>& rows) -> veradazud_types::Result<std::int64_t> {
    std::int64_t n = 0;
    for (auto& r : rows) {
      if (r.reverses_transaction_id) {
        r.reverses_transaction_id.reset();
        ++n;
      }
    }
    calls.log.push_back("unlink:" + std::to_string(n));
    return n;
  };
  return s;
}

}  // namespace vz_test
