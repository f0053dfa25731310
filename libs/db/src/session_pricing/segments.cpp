// Priced segments of running sessions, and the prepaid counters kept on the
// session's 'start' settlement row.

#include <limits>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/session_pricing/queries.hpp"

namespace veradazud_db::session_pricing::queries {

namespace {

using veradazud_types::in_error;

// Column order here is a contract with map_segment_row, which reads the row by position from 0 to
// 11. A column added or moved here has to be added or moved there too, since both list_segments
// and get_open_segment feed it from this list.
constexpr std::string_view SEGMENT_COLUMNS =
    "id, session_id, client_mac, segment_start, segment_end, pricing_slot_id, multiplier, base_price_snapshot, "
    "calculated_amount, boundary_reason, created_at, updated_at";

// SQLite hands the counters back as 64-bit integers, while callers get 32 bits. Values out of
// range stick to the nearest bound instead of wrapping: -5 becomes 0, and 4294967300 becomes
// 4294967295, where a bare cast would give 4.
std::uint32_t clamp_u32(std::int64_t v) {
  if (v <= 0) return 0;
  if (v > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Reads each column into a local first and fills the record only after every read has succeeded.
// The indexes follow SEGMENT_COLUMNS, so the statement must select exactly that list in that
// order. An empty segment_end marks a segment that is still open.
Result<PricingSegmentRecord> map_segment_row(Stmt const& row) {
  PricingSegmentRecord r;
  VZ_TRY_ASSIGN(id, rows::int64(row, 0));
  VZ_TRY_ASSIGN(sid, rows::text(row, 1));
  VZ_TRY_ASSIGN(mac, rows::opt_text(row, 2));
  VZ_TRY_ASSIGN(start, rows::int64(row, 3));
  VZ_TRY_ASSIGN(end, rows::opt_int64(row, 4));
  VZ_TRY_ASSIGN(slot, rows::text(row, 5));
  VZ_TRY_ASSIGN(mult, rows::real(row, 6));
  VZ_TRY_ASSIGN(base, rows::int64(row, 7));
  VZ_TRY_ASSIGN(amount, rows::int64(row, 8));
  VZ_TRY_ASSIGN(reason, rows::opt_text(row, 9));
  VZ_TRY_ASSIGN(created, rows::int64(row, 10));
  VZ_TRY_ASSIGN(updated, rows::int64(row, 11));
  r.id = id;
  r.session_id = std::move(sid);
  r.client_mac = std::move(mac);
  r.segment_start = start;
  r.segment_end = end;
  r.pricing_slot_id = std::move(slot);
  r.multiplier = mult;
  r.base_price_snapshot = base;
  r.calculated_amount = amount;
  r.boundary_reason = std::move(reason);
  r.created_at = created;
  r.updated_at = updated;
  return r;
}

// Returns open and closed segments together, oldest start first, with the id deciding between
// equal starts so that the order is stable. A session without segments gives an empty vector, not
// an error.
Result<std::vector<PricingSegmentRecord>> list_segments(Connection& c, std::string_view session_id) {
  // Built on the first call and kept, so later calls pass the same text to the statement cache
  // without joining the strings again.
  static std::string const sql = "SELECT " + std::string(SEGMENT_COLUMNS) +
                                 " FROM session_pricing_segments WHERE session_id = ?1 ORDER BY segment_start ASC, id ASC";
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  st.bind(1, session_id);
  std::vector<PricingSegmentRecord> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(row, map_segment_row(st));
    out.push_back(std::move(row));
  }
  return out;
}

// Yields an empty optional when the session has no open segment. If several are open, the one with
// the latest start wins, and the highest id among equal starts.
Result<std::optional<PricingSegmentRecord>> get_open_segment(Connection& c, std::string_view session_id) {
  // Walks the session's segments from the latest start backwards, which is
  // the order asked for without sorting anything: the open segment is
  // nearly always the latest. (This runs on every tick of every station.)
  static std::string const sql = "SELECT " + std::string(SEGMENT_COLUMNS) +
                                 " FROM session_pricing_segments INDEXED BY idx_session_pricing_segments_session "
                                 "WHERE session_id = ?1 AND segment_end IS NULL "
                                 "ORDER BY segment_start DESC, id DESC LIMIT 1";
  // INDEXED BY makes SQLite refuse to prepare the statement when the named index is missing or
  // cannot be used, instead of falling back to another plan. Renaming or dropping that index
  // therefore breaks this call at once.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  st.bind(1, session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<PricingSegmentRecord>{};
  VZ_TRY_ASSIGN(row, map_segment_row(st));
  return std::optional<PricingSegmentRecord>{std::move(row)};
}

// Leaves segment_end and calculated_amount out of the column list, so both take their column
// defaults until the segment is closed. An earlier open segment of the session is not closed by
// this call; that is the work of close_open_segment or close_open_segment_by_id.
Result<std::int64_t> insert_open_segment(Connection& c, std::string_view session_id,
                                         std::optional<std::string_view> mac, std::int64_t start,
                                         std::string_view slot_id, double multiplier, std::int64_t base_price,
                                         std::optional<std::string_view> reason) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "INSERT INTO session_pricing_segments (session_id, client_mac, segment_start, "
                           "pricing_slot_id, multiplier, base_price_snapshot, boundary_reason) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  st.bind_all(session_id, mac, start, slot_id, multiplier, base_price, reason);
  VZ_DB_TRY(st.run());
  // The row id belongs to the connection's latest insert, so it has to be read before anything
  // else is inserted through the same connection.
  return c.last_insert_rowid();
}

// Writes a finished segment in one step, with its end and amount already known, so the row is
// never seen by get_open_segment or touched by the close calls. The order of start and end is not
// checked here.
Result<std::int64_t> insert_closed_segment(Connection& c, std::string_view session_id,
                                           std::optional<std::string_view> mac, std::int64_t start,
                                           std::int64_t end, std::string_view slot_id, double multiplier,
                                           std::int64_t base_price, std::int64_t amount,
                                           std::optional<std::string_view> reason) {
  VZ_DB_TRY(c.exec("INSERT INTO session_pricing_segments (session_id, client_mac, segment_start, segment_end, "
                   "pricing_slot_id, multiplier, base_price_snapshot, calculated_amount, boundary_reason) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                   session_id, mac, start, end, slot_id, multiplier, base_price, amount, reason));
  return c.last_insert_rowid();
}

// Closes every open segment of the session, all with the same end and amount. Only rows without an
// end match, so a second call returns false and keeps the end and amount of the first.
Result<bool> close_open_segment(Connection& c, std::string_view session_id, std::int64_t end, std::int64_t amount,
                                std::optional<std::string_view> reason) {
  // COALESCE keeps the reason stored at insertion when the caller passes none; a given reason
  // replaces it.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "UPDATE session_pricing_segments SET segment_end = ?2, calculated_amount = ?3, "
                           "boundary_reason = COALESCE(?4, boundary_reason), updated_at = strftime('%s','now') "
                           "WHERE session_id = ?1 AND segment_end IS NULL"));
  st.bind_all(session_id, end, amount, reason);
  VZ_DB_TRY(st.run());
  // The count belongs to the latest change on the connection, so it must be read before another
  // statement writes.
  return c.changes() > 0;
}

// Closes one particular segment and leaves other open ones alone. The session id must match as
// well, so an id taken from another session changes nothing and returns false, as does a segment
// that is already closed.
Result<bool> close_open_segment_by_id(Connection& c, std::int64_t segment_id, std::string_view session_id,
                                      std::int64_t end, std::int64_t amount, std::optional<std::string_view> reason) {
  VZ_DB_TRY(c.exec_cached("UPDATE session_pricing_segments SET segment_end = ?3, calculated_amount = ?4, "
                   "boundary_reason = COALESCE(?5, boundary_reason), updated_at = strftime('%s','now') "
                   "WHERE id = ?1 AND session_id = ?2 AND segment_end IS NULL",
                   segment_id, session_id, end, amount, reason));
  return c.changes() > 0;
}

// Moves the start only if it still equals expected_start, so a caller working from an outdated
// read gets false instead of overwriting a newer value. The new start may reach a closed segment's
// end but not pass it: a segment from 1000 to 1600 can start at 1600, with no length, but not at
// 1601. Open segments have no such upper limit here.
Result<bool> move_segment_start(Connection& c, std::int64_t segment_id, std::string_view session_id,
                                std::int64_t expected_start, std::int64_t new_start, std::int64_t new_amount) {
  VZ_DB_TRY(c.exec("UPDATE session_pricing_segments SET segment_start = ?4, calculated_amount = ?5, "
                   "updated_at = strftime('%s','now') "
                   "WHERE id = ?1 AND session_id = ?2 AND segment_start = ?3 "
                   "AND (segment_end IS NULL OR segment_end >= ?4)",
                   segment_id, session_id, expected_start, new_start, new_amount));
  return c.changes() > 0;
}

// Ids that are unknown, belong to another session or name an open segment are skipped without an
// error, and a repeated id counts once, so the result can be lower than the number of ids given.
// The deletions are not wrapped in a transaction here; a caller that needs all or nothing has to
// hold one.
Result<std::int64_t> delete_closed_segments(Connection& c, std::string_view session_id,
                                            std::span<std::int64_t const> segment_ids) {
  std::int64_t deleted = 0;
  for (auto const id : segment_ids) {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached("DELETE FROM session_pricing_segments WHERE id = ?1 AND session_id = ?2 "
                                          "AND segment_end IS NOT NULL"));
    st.bind_all(id, session_id);
    VZ_DB_TRY(st.run());
    deleted += c.changes();
  }
  return deleted;
}

// An open segment is counted up to now. With one segment from 1000 to 1600 and an open one from
// 1600, now = 1900 gives 600 + 300 = 900. A now before the open start would make that segment
// count negative.
Result<std::int64_t> sum_session_used_seconds(Connection& c, std::string_view session_id, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(COALESCE(segment_end, ?2) - segment_start), 0) "
                                    "FROM session_pricing_segments WHERE session_id = ?1",
                                    session_id, now));
  // SUM over no rows is NULL, which the outer COALESCE in the query turns into 0 for a session
  // without segments.
  return v.value_or(0);
}

// The counter lives on the 'start' row only. A session without that row reads as 0, the same as
// one that has consumed nothing.
Result<std::uint32_t> prepaid_consumed_seconds(Connection& c, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT prepaid_consumed_seconds FROM session_pricing_settlements "
                                    "WHERE session_id = ?1 AND settlement_stage = 'start'",
                                    session_id));
  return clamp_u32(v.value_or(0));
}

// Returns seconds first, then the amount in minor units. Both are zero without a 'start' row, and
// a negative stored value is reported as 0 while the row itself stays as it is.
Result<std::pair<std::uint32_t, std::int64_t>> prepaid_goods_consumption(Connection& c, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT prepaid_goods_seconds, prepaid_goods_minor FROM session_pricing_settlements "
                                 "WHERE session_id = ?1 AND settlement_stage = 'start'"));
  st.bind(1, session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::pair<std::uint32_t, std::int64_t>{0, 0};
  VZ_TRY_ASSIGN(seconds, rows::int64(st, 0));
  VZ_TRY_ASSIGN(minor, rows::int64(st, 1));
  return std::pair<std::uint32_t, std::int64_t>{clamp_u32(seconds), minor < 0 ? 0 : minor};
}

// Applies changes, not totals, to the counters, while new_total_seconds replaces the session's
// running total. Both writes share one transaction and the commit comes last, so a failure in
// either returns before the commit.
Result<void> record_prepaid_goods_consumption(Connection& c, std::string_view mac, std::string_view session_id,
                                              std::int64_t consumed_seconds, std::int64_t goods_minor,
                                              std::uint32_t new_total_seconds) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // Seconds count as goods seconds only when goods money moves with them: 600 seconds with
  // goods_minor 0 add 600 to the consumed counter and nothing to the goods one.
  std::int64_t const goods_seconds = goods_minor != 0 ? consumed_seconds : 0;
  // The changes may be negative, and MAX stops each counter at zero: -300 on a counter of 200
  // leaves 0. Without a 'start' row the update matches nothing, which is not an error, and the
  // total below is still set.
  VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET "
                   "prepaid_consumed_seconds = MAX(prepaid_consumed_seconds + ?2, 0), "
                   "prepaid_goods_seconds = MAX(prepaid_goods_seconds + ?3, 0), "
                   "prepaid_goods_minor = MAX(prepaid_goods_minor + ?4, 0), updated_at = strftime('%s','now') "
                   "WHERE session_id = ?1 AND settlement_stage = 'start'",
                   session_id, consumed_seconds, goods_seconds, goods_minor));
  VZ_TRY(set_runtime_session_total(c, mac, session_id, new_total_seconds));
  VZ_DB_TRY(tx.commit());
  return {};
}

// Reads the balance that add_prepaid_free_seconds fills and record_prepaid_time_reduction uses up.
Result<std::uint32_t> prepaid_free_seconds(Connection& c, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT prepaid_free_seconds FROM session_pricing_settlements "
                                    "WHERE session_id = ?1 AND settlement_stage = 'start'",
                                    session_id));
  return clamp_u32(v.value_or(0));
}

// Treats a negative balance as zero before adding and caps the sum at the largest 32-bit value, so
// prepaid_free_seconds can return it unchanged. Nothing is inserted when the 'start' row is
// missing; the caller gets false.
Result<bool> add_prepaid_free_seconds(Connection& c, std::string_view session_id, std::uint32_t seconds) {
  VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET "
                   "prepaid_free_seconds = MIN(MAX(prepaid_free_seconds, 0) + ?2, 4294967295), "
                   "updated_at = strftime('%s','now') "
                   "WHERE session_id = ?1 AND settlement_stage = 'start'",
                   session_id, static_cast<std::int64_t>(seconds)));
  return c.changes() > 0;
}

// Takes the reduction from the free seconds first and counts only the rest as consumed. With 300
// free, a reduction of 500 adds 200 to the consumed counter and leaves 0 free; a reduction of 100
// adds nothing and leaves 200.
Result<void> record_prepaid_time_reduction(Connection& c, std::string_view mac, std::string_view session_id,
                                           std::uint32_t seconds, std::uint32_t new_total_seconds) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // Every right-hand side reads the row as it was before this statement.
  VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET "
                   "prepaid_consumed_seconds = MAX(prepaid_consumed_seconds + MAX(?2 - MAX(prepaid_free_seconds, 0), 0), 0), "
                   "prepaid_free_seconds = MAX(prepaid_free_seconds - ?2, 0), updated_at = strftime('%s','now') "
                   "WHERE session_id = ?1 AND settlement_stage = 'start'",
                   session_id, static_cast<std::int64_t>(seconds)));
  // Inside the same transaction as the counters, so that the running total and the split between
  // free and consumed time change together.
  VZ_TRY(set_runtime_session_total(c, mac, session_id, new_total_seconds));
  VZ_DB_TRY(tx.commit());
  return {};
}

}  // namespace veradazud_db::session_pricing::queries
