// The journal of payment transfers. See payment_transfers.hpp.

#include "veradazud_db/orders/payment_transfers.hpp"

#include <charconv>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::orders::payment_transfers {

namespace {

using veradazud_types::in_error;

// Keeps a journal of charges moved from one station to another, so that a transfer left pending
// can be settled at the next start. journal_pending records what is needed to reverse the move;
// mark_done then closes the record, or undo_pending puts the orders back and deletes it.
// recover_at_startup takes the pending records and chooses between these two by asking
// source_stopped whether the source session has a stop settlement.
constexpr char PENDING[] = "pending";
constexpr char DONE[] = "done";
// read fetches these by position, 0 to 6, so a change of order here must be made there as well.
constexpr char COLUMNS[] =
    "id, from_mac, to_mac, source_session_id, moved_order_ids, transfer_order_id, amount_minor";

// Stores the ids as comma-separated text, so 12 and 15 become "12,15" and an empty list becomes
// empty text. ids_of turns it back.
std::string ids_text(std::vector<std::int64_t> const& ids) {
  std::string out;
  for (auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

std::vector<std::int64_t> ids_of(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    auto const comma = text.find(',');
    auto const part = text.substr(0, comma);
    std::int64_t v = 0;
    auto const [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // A piece counts only when all of it is a number: "7,x,9" yields 7 and 9, and the bad piece is
    // dropped without an error.
    if (ec == std::errc() && end == part.data() + part.size()) out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

Result<std::vector<PaymentTransfer>> read(Stmt& st) {
  std::vector<PaymentTransfer> out;
  for (;;) {
    auto has = st.step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    PaymentTransfer t;
    t.id = st.int64(0);
    t.from_mac = st.text(1);
    t.to_mac = st.text(2);
    t.source_session_id = st.text(3);
    t.moved_order_ids = ids_of(st.text(4));
    // A null column leaves the field unset, which later tells undo_pending that there is no
    // transfer order to cancel.
    if (!st.is_null(5)) t.transfer_order_id = st.int64(5);
    t.amount_minor = st.int64(6);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

Result<std::int64_t> journal_pending(Connection& c, PaymentTransfer const& t) {
  std::optional<std::int64_t> const order = t.transfer_order_id;
  auto r = c.exec("INSERT INTO session_payment_transfers (from_mac, to_mac, source_session_id, moved_order_ids, "
                  "transfer_order_id, amount_minor, status, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%s','now'))",
                  t.from_mac, t.to_mac, t.source_session_id, ids_text(t.moved_order_ids), order, t.amount_minor,
                  std::string_view(PENDING));
  if (!r) return {in_error, r.error().message};
  return c.last_insert_rowid();
}

Result<void> mark_done(Connection& c, std::int64_t id) {
  auto r = c.exec("UPDATE session_payment_transfers SET status = ?2 WHERE id = ?1", id, std::string_view(DONE));
  if (!r) return {in_error, r.error().message};
  return {};
}

// Reverses a transfer inside one transaction, and the commit is reached only after every step has
// succeeded. It begins that transaction itself, so the caller must not already hold one.
Result<void> undo_pending(Connection& c, PaymentTransfer const& t) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  for (auto id : t.moved_order_ids) {
    // Only an order that is still open and still at to_mac goes back. One that has since been
    // closed or moved on matches no row, which is not an error here.
    auto back = c.exec("UPDATE orders SET mac = ?1 WHERE id = ?2 AND mac = ?3 AND status = 'open'", t.from_mac, id,
                       t.to_mac);
    if (!back) return {in_error, back.error().message};
  }
  if (t.transfer_order_id) {
    auto cancelled = c.exec("UPDATE orders SET status = 'cancelled' WHERE id = ?1 AND status = 'open'",
                            *t.transfer_order_id);
    if (!cancelled) return {in_error, cancelled.error().message};
    // The transfer order is treated more strictly than the moved ones: if it is no longer open,
    // the undo stops before the journal record is deleted or anything is committed.
    if (c.changes() != 1) return {in_error, std::string("the transfer order is no longer open")};
  }
  auto gone = c.exec("DELETE FROM session_payment_transfers WHERE id = ?1", t.id);
  if (!gone) return {in_error, gone.error().message};
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return {};
}

// One settlement at the stop stage is enough to count the session as stopped.
Result<bool> source_stopped(Connection& c, std::string_view session_id) {
  auto r = c.query_int64("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND "
                         "settlement_stage = 'stop'",
                         session_id);
  if (!r) return {in_error, r.error().message};
  return r->value_or(0) > 0;
}

Result<std::vector<PaymentTransfer>> pending(Connection& c) {
  auto st = c.prepare(std::string("SELECT ") + COLUMNS +
                      " FROM session_payment_transfers WHERE status = ?1 ORDER BY id ASC");
  if (!st) return {in_error, st.error().message};
  st->bind(1, std::string_view(PENDING));
  return read(*st);
}

// Finds the newest completed transfer between two stations, provided it came from the latest
// session at from_mac, the one with the highest id. Once a session with another runtime id follows
// there, the result is empty. to_mac is matched without regard to ASCII letter case.
Result<std::optional<PaymentTransfer>> done_and_last(Connection& c, std::string_view from_mac,
                                                     std::string_view to_mac) {
  auto st = c.prepare(std::string("SELECT ") + COLUMNS +
                      " FROM session_payment_transfers t WHERE t.status = ?3 AND t.from_mac = ?1 "
                      "AND t.to_mac = ?2 COLLATE NOCASE AND t.source_session_id = "
                      "(SELECT s.runtime_session_id FROM sessions s WHERE s.mac = ?1 ORDER BY s.id DESC LIMIT 1) "
                      "ORDER BY t.id DESC LIMIT 1");
  if (!st) return {in_error, st.error().message};
  st->bind(1, from_mac);
  st->bind(2, to_mac);
  st->bind(3, std::string_view(DONE));
  auto rows = read(*st);
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<PaymentTransfer>{};
  return std::optional<PaymentTransfer>{std::move(rows->front())};
}

// Returns one line of text for each pending transfer, oldest first. A failed read or mark_done
// ends the run with an error.
Result<std::vector<std::string>> recover_at_startup(Connection& c) {
  auto open = pending(c);
  if (!open) return {in_error, open.error()};
  std::vector<std::string> lines;
  for (auto const& t : *open) {
    auto stopped = source_stopped(c, t.source_session_id);
    if (!stopped) return {in_error, stopped.error()};
    std::string const what = "payment transfer from=" + t.from_mac + " to=" + t.to_mac +
                             " amount=" + std::to_string(t.amount_minor);
    // If the source has already settled, its charge has to stay with the target, so the transfer
    // is completed. If not, the source can still carry the charge and the move is reversed.
    if (*stopped) {
      if (auto done = mark_done(c, t.id); !done) return {in_error, done.error()};
      lines.push_back(what + " completed: the source had closed");
      continue;
    }
    // A failed undo is reported and the loop goes on, so one stuck transfer does not hold up those
    // after it.
    if (auto undone = undo_pending(c, t); !undone) {
      lines.push_back("CRITICAL: " + what + " could not be undone, the charge is on both stations: " +
                      undone.error());
      continue;
    }
    lines.push_back(what + " undone: the source was still running");
  }
  return lines;
}

}  // namespace veradazud_db::orders::payment_transfers
