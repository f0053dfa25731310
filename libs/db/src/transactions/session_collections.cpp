// Finding and reversing the collections of a PC session.

#include <algorithm>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::queries {

namespace txt = veradazud_types::text;

namespace {

using veradazud_types::money::saturating_add;

// A row that still counts as money taken: not a cancel row, not a refund,
// not deleted, and not reversed by a live storno row.
#define VZ_COLLECTION_FILTER                                                                    \
  " AND t.transaction_type <> 'session_cancel' AND t.is_refund = 0 AND t.deleted = 0 AND NOT " \
  "EXISTS (SELECT 1 FROM transactions r WHERE r.reverses_transaction_id = t.id AND r.deleted = 0)"

// Reaches the sale through the archived session it is attached to. Rows without a session kind
// count as PC rows, while console rows are kept out.
constexpr char BY_ARCHIVE_ROW[] =
    "SELECT t.id FROM transactions t JOIN sessions s ON t.session_id = s.id WHERE s.runtime_session_id = ?1 "
    "AND (t.session_kind IS NULL OR t.session_kind = 'pc')" VZ_COLLECTION_FILTER;
// Relies on the link rows written by link_session_sale, so it also finds sales whose session_id is
// not set.
constexpr char BY_LINK[] =
    "SELECT t.id FROM transactions t JOIN session_ledger_links l ON l.transaction_id = t.id "
    "WHERE l.runtime_session_id = ?1" VZ_COLLECTION_FILTER;
constexpr char BY_PARTIAL_NOTE[] =
    "SELECT t.id FROM transactions t WHERE t.note = ?1 AND t.transaction_type = 'sessions'" VZ_COLLECTION_FILTER;
// When another session last left the seat, up to `until`: its archived end,
// the end of its priced segment on the seat, or a recorded seat boundary.
constexpr char SEAT_BOUNDARY[] =
    "SELECT COALESCE(MAX(b), 0) FROM ("
    "SELECT MAX(end_time) AS b FROM sessions WHERE mac = ?1 AND runtime_session_id IS NOT ?2 "
    "AND end_time IS NOT NULL AND end_time <= ?3 "
    "UNION ALL SELECT MAX(segment_end) FROM session_pricing_segments WHERE client_mac = ?1 AND session_id <> ?2 "
    "AND segment_end IS NOT NULL AND segment_end <= ?3 "
    "UNION ALL SELECT MAX(at) FROM seat_session_boundaries WHERE mac = ?1 AND runtime_session_id <> ?2 "
    "AND at <= ?3)";
// Matches by station and time, and only sales not attached to a session. At the exact second of
// the boundary a 'Session Start' is accepted but an 'Add Time ' sale is not, since an extension at
// that moment belongs to the session that was just ending.
constexpr char BY_SEAT[] =
    "SELECT t.id FROM transactions t WHERE t.mac = ?1 AND t.transaction_type = 'sessions' AND t.session_id IS NULL "
    "AND (t.session_kind IS NULL OR t.session_kind = 'pc') AND t.timestamp >= ?2 AND t.timestamp <= ?3 "
    "AND (t.note = 'Session Start' OR (substr(t.note, 1, 9) = 'Add Time ' AND t.timestamp > ?2))" VZ_COLLECTION_FILTER;

// Any live row that reverses the sale excludes it, whatever its amount, so a partly refunded sale
// is not reversed a second time in full.
#define VZ_CONSOLE_FILTER                                                                 \
  " AND t.transaction_type = 'consoles' AND t.is_refund = 0 AND t.deleted = 0 AND NOT " \
  "EXISTS (SELECT 1 FROM transactions r WHERE r.reverses_transaction_id = t.id AND r.deleted = 0)"

constexpr char CONSOLE_BY_PARTIAL_NOTE[] = "SELECT t.id FROM transactions t WHERE t.note = ?1" VZ_CONSOLE_FILTER;
// The console's own session is left out by its start time. Without an earlier session the result
// is 0, which puts no limit on the window.
constexpr char CONSOLE_PREVIOUS_END[] =
    "SELECT COALESCE(MAX(end_time), 0) FROM console_sessions WHERE device_id = ?1 AND start_time <> ?2 "
    "AND end_time IS NOT NULL AND end_time <= ?3";
// The start sale may be taken up to this long before the console session starts.
constexpr std::int64_t CONSOLE_START_REACH_SECONDS = 300;
// The two notes have separate lower bounds: ?2 for the start sale, which may come before the
// session, and ?3 for added time, which may not. Both end at ?4, and BETWEEN includes the bounds.
constexpr char CONSOLE_BY_MAC[] =
    "SELECT t.id FROM transactions t WHERE t.mac = ?1 AND t.session_id IS NULL "
    "AND (t.session_kind IS NULL OR t.session_kind = 'console') AND ("
    "(t.note = 'Console Start' AND t.timestamp BETWEEN ?2 AND ?4) OR "
    "(substr(t.note, 1, 9) = 'Add Time ' AND t.timestamp BETWEEN ?3 AND ?4))" VZ_CONSOLE_FILTER;

#undef VZ_CONSOLE_FILTER
#undef VZ_COLLECTION_FILTER

// Appends to the list rather than replacing it, so several statements can fill the same one.
// Duplicates between them are left for the caller to remove.
template <class... A>
Result<void> collect_ids(Connection& c, char const* sql, std::vector<std::int64_t>& out, A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return {};
    out.push_back(st.int64(0));
  }
}

}  // namespace

Result<void> link_session_sale(Connection& c, std::int64_t transaction_id, Transaction const& row,
                               std::string_view runtime_session_id) {
  // Other row types and refunds are not linked, and that counts as success, so callers can pass
  // any row.
  if (row.transaction_type != "sessions" || row.is_refund) return {};
  auto const id = txt::trim(runtime_session_id);
  if (id.empty()) return {};
  // A link that already exists is skipped without an error, so linking the same sale again does no
  // harm.
  VZ_DB_TRY(c.exec_cached("INSERT OR IGNORE INTO session_ledger_links (transaction_id, runtime_session_id) VALUES (?1, ?2)",
                   transaction_id, id));
  return {};
}

// Stores the sale and its link as one unit; the savepoint is released only after both writes
// succeed, so an error in either returns before that point.
Result<std::int64_t> insert_linked_session_sale(Connection& c, Transaction const& row,
                                                std::string_view runtime_session_id) {
  auto sp = Savepoint::begin(c, "linked_session_sale");
  if (!sp) return {in_error, to_text(sp.error())};
  VZ_TRY_ASSIGN(id, insert_transaction_row(c, row, std::nullopt));
  VZ_TRY(link_session_sale(c, id, row, runtime_session_id));
  if (auto r = sp->release(); !r) return {in_error, to_text(r.error())};
  return id;
}

Result<std::int64_t> linked_session_sales_gross(Connection& c, std::string_view runtime_session_id) {
  // The session's linked rows and the refunds that reverse them, each found
  // through its index (the links by session, the refunds by the row they
  // reverse), then summed by row id: every stop runs this, and a filter on
  // the whole ledger would read every row the cafe ever booked.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(SUM(CASE WHEN t.is_refund = 0 THEN t.gross_amount ELSE -t.gross_amount END), 0) "
                           "FROM transactions t WHERE t.id IN ("
                           "SELECT transaction_id FROM session_ledger_links WHERE runtime_session_id = ?1 "
                           "UNION SELECT r.id FROM session_ledger_links l CROSS JOIN transactions r "
                           "ON r.reverses_transaction_id = l.transaction_id WHERE l.runtime_session_id = ?1 "
                           "AND r.reverses_transaction_id IS NOT NULL AND r.deleted = 0 AND r.is_refund = 1) "
                           "AND +t.deleted = 0"));
  // Trimmed like the id in link_session_sale, or a blank at either end would miss the stored
  // links.
  st.bind(1, txt::trim(runtime_session_id));
  VZ_DB_TRY_ASSIGN(has, st.step());
  return has ? st.int64(0) : std::int64_t{0};
}

// Combines the ways a sale can be tied to a session: its link, the archived session, the partial
// payment note and, if a seat is given, station and time. The reversal and the online check both
// use this list and so agree on which sales belong to the session.
Result<std::vector<std::int64_t>> session_collection_ids(Connection& c, std::string_view runtime_session_id,
                                                         std::optional<CollectionSeat> const& seat) {
  std::vector<std::int64_t> ids;
  VZ_TRY(collect_ids(c, BY_LINK, ids, runtime_session_id));
  VZ_TRY(collect_ids(c, BY_ARCHIVE_ROW, ids, runtime_session_id));
  VZ_TRY(collect_ids(c, BY_PARTIAL_NOTE, ids, "partial_payment:" + std::string(runtime_session_id)));
  if (seat && !txt::trim(seat->mac).empty()) {
    // The boundary is the last moment another session left this seat, so sales before it are not
    // taken for this one. If there is none it is 0, and the window is limited only by until.
    VZ_DB_TRY_ASSIGN(boundary, c.query_int64(SEAT_BOUNDARY, seat->mac, runtime_session_id, seat->until));
    VZ_TRY(collect_ids(c, BY_SEAT, ids, seat->mac, boundary.value_or(0), seat->until));
  }
  // One sale can be found by several statements, for example by link and by archive row. Sorting
  // comes first because unique removes only neighbouring duplicates; a repeated id would be
  // reversed and totalled twice.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

namespace {

bool paid_online(Transaction const& row) { return txt::equals_ignore_ascii_case(row.payment_method, "online_qr"); }

// The storno row of a collection, written with the session kind given.
Result<std::int64_t> book_storno(Connection& c, Transaction const& row, std::string_view note,
                                 std::optional<std::int64_t> session_id, std::string_view kind) {
  // A copy keeps the amounts as they are; is_refund and the link to the sale turn it into a
  // reversal. The id and the timestamp are cleared so that it does not carry those of the sale.
  auto storno = row;
  storno.id.reset();
  storno.timestamp.reset();
  storno.member_name.reset();
  storno.is_refund = true;
  storno.reverses_transaction_id = row.id;
  storno.note = std::string(note);
  // The storno must not inherit the sale's provider reference, or it would look like a settlement
  // with that provider.
  storno.settlement_state = "none";
  storno.payment_provider.reset();
  storno.payment_txn_ref.reset();
  // PC reversals pass no id and keep the one from the sale; console reversals attach the storno to
  // the console session given.
  if (session_id) storno.session_id = session_id;
  VZ_TRY_ASSIGN(new_id, insert_transaction_row(c, storno, std::nullopt));
  VZ_DB_TRY(c.exec("UPDATE transactions SET session_kind = ?2 WHERE id = ?1", new_id, kind));
  // Returns the net of the reversed sale with its own sign, which the callers add up as the amount
  // taken back.
  return row.net_amount;
}

Result<bool> any_paid_online(Connection& c, std::vector<std::int64_t> const& ids) {
  for (auto const id : ids) {
    VZ_TRY_ASSIGN(row, get_transaction_by_id(c, id));
    if (row && paid_online(*row)) return true;
  }
  return false;
}

}  // namespace

// Returns the net reversed. Running it again gives 0, because a sale with a live storno row no
// longer appears in the list. It opens no savepoint, so a caller that needs all or nothing must
// hold a transaction around it.
Result<std::int64_t> reverse_session_collections(Connection& c, std::string_view runtime_session_id,
                                                 std::optional<CollectionSeat> const& seat, std::string_view note) {
  VZ_TRY_ASSIGN(ids, session_collection_ids(c, runtime_session_id, seat));
  if (ids.empty()) return 0;
  // Online payments go back to the card through a sale refund; check them
  // all before the first storno row is written.
  VZ_TRY_ASSIGN(online, any_paid_online(c, ids));
  if (online) return {in_error, std::string(ONLINE_PAY_USE_REFUND)};
  std::int64_t total = 0;
  for (auto const id : ids) {
    VZ_TRY_ASSIGN(row, get_transaction_by_id(c, id));
    if (!row) continue;
    VZ_TRY_ASSIGN(net, book_storno(c, *row, note, std::nullopt, "pc"));
    total = saturating_add(total, net);
  }
  return total;
}

Result<std::vector<std::int64_t>> console_collection_ids(Connection& c, ConsoleCollectionKey const& key) {
  std::vector<std::int64_t> ids;
  // The note names the device and the start time, so both must equal the values used when the
  // partial payment was booked.
  VZ_TRY(collect_ids(c, CONSOLE_BY_PARTIAL_NOTE, ids,
                     "partial_payment:console:" + std::to_string(key.device_id) + ":" + std::to_string(key.start_time)));
  if (!txt::trim(key.mac).empty()) {
    VZ_DB_TRY_ASSIGN(prev_end, c.query_int64(CONSOLE_PREVIOUS_END, static_cast<std::int64_t>(key.device_id),
                                             key.start_time, key.end_time));
    auto const previous = prev_end.value_or(0);
    // The start sale may be up to 300 seconds early, but not older than the end of the previous
    // session. For a start at 10000, a previous end at 9800 gives 9800, and one at 9000 gives
    // 9700. In both cases added time counts from 10000.
    auto const start_from = std::max(key.start_time - CONSOLE_START_REACH_SECONDS, previous);
    auto const add_from = std::max(key.start_time, previous);
    VZ_TRY(collect_ids(c, CONSOLE_BY_MAC, ids, key.mac, start_from, add_from, key.end_time));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Follows the same order as the PC reversal, but keeps the rows read in the first pass and books
// from them, so an online payment anywhere in the list stops the call before the first write.
Result<std::int64_t> reverse_console_collections(Connection& c, ConsoleCollectionKey const& key,
                                                 std::int64_t console_session_id, std::string_view note) {
  VZ_TRY_ASSIGN(ids, console_collection_ids(c, key));
  // Read every collection once before writing, refusing online payments.
  std::vector<Transaction> rows;
  for (auto const id : ids) {
    VZ_TRY_ASSIGN(row, get_transaction_by_id(c, id));
    if (!row) continue;
    if (paid_online(*row)) return {in_error, std::string(ONLINE_PAY_USE_REFUND)};
    rows.push_back(std::move(*row));
  }
  std::int64_t total = 0;
  for (auto const& row : rows) {
    VZ_TRY_ASSIGN(net, book_storno(c, row, note, console_session_id, "console"));
    total = saturating_add(total, net);
  }
  return total;
}

// Lets a caller ask beforehand whether reverse_session_collections would refuse. Pass the same
// seat to both, since the seat decides which sales are found.
Result<bool> session_has_online_collections(Connection& c, std::string_view runtime_session_id,
                                            std::optional<CollectionSeat> const& seat) {
  VZ_TRY_ASSIGN(ids, session_collection_ids(c, runtime_session_id, seat));
  return any_paid_online(c, ids);
}

Result<bool> console_has_online_collections(Connection& c, ConsoleCollectionKey const& key) {
  VZ_TRY_ASSIGN(ids, console_collection_ids(c, key));
  return any_paid_online(c, ids);
}

}  // namespace veradazud_db::transactions::queries

namespace veradazud_db::transactions::drawer {

// Reads on from a known position: after_id is excluded and rows come in ascending id, so the last
// id returned can serve as the next after_id. Refund rows are not filtered out, and the payment
// method is handed back for the caller to judge.
Result<std::vector<DrawerCandidate>> drawer_candidates_after(Connection& c, std::int64_t after_id,
                                                             std::int64_t since) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, payment_method FROM transactions WHERE id > ?1 AND timestamp >= ?2 "
                                 "AND deleted = 0 AND legacy_id IS NULL AND gross_amount + tip_amount > 0 "
                                 "ORDER BY id ASC"));
  st.bind_all(after_id, since);
  std::vector<DrawerCandidate> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    out.push_back({st.int64(0), st.text(1)});
  }
}

}  // namespace veradazud_db::transactions::drawer
