// Ledger pages and the newest rows.

#include "veradazud_db/transactions/pages.hpp"

#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::queries {

namespace {

namespace gen = veradazud_types::types::general;

// Both queries below select this list first, and read_rows hands every row to
// read_transaction_row. The paged query adds two member columns after it, the newest-rows query
// adds none, so the order here has to stay stable and extra columns belong at the end.
constexpr char ROW_COLUMNS[] =
    "t.id, t.timestamp, t.transaction_type, t.mac, t.device_label, t.cashier_id, t.session_id, t.order_id, "
    "t.base_amount, t.vat_amount, t.gross_amount, t.commission_fee, t.fixed_fee, t.net_amount, t.discount_amount, "
    "t.adjustment_amount, t.tip_amount, t.vat_rate, t.commission_rate, t.discount_rate, t.currency, "
    "t.payment_method, t.note, t.duration_minutes, t.payment_provider, t.payment_txn_ref, t.fiscal_receipt_no, "
    "t.installment_count, t.settlement_state, t.settlement_error, t.is_refund, t.deleted";

// Shared by both queries: bind fills the parameters once, then rows are stepped until the
// statement reports no more. No match gives an empty vector, while one failing step or unreadable
// row returns the error and drops the rows gathered so far.
template <class Bind>
Result<std::vector<Transaction>> read_rows(Connection& c, std::string const& sql, Bind&& bind) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  bind(st);
  std::vector<Transaction> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(row, read_transaction_row(st));
    out.push_back(std::move(row));
  }
}

}  // namespace

// Runs two statements over the same filter: one for the count and the sum, one for the rows. The
// totals describe the whole filtered period, so they stay the same from page to page; limit and
// offset shape just the items.
Result<gen::TransactionListResponse> get_transactions_page(Connection& c, gen::TransactionFilter const& filter,
                                                           std::optional<std::string> const& q,
                                                           std::optional<std::string> const& payment_method,
                                                           std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(std::string_view(filter.date_key), filter.from, filter.to, week_start,
                                            day_start_hour));
  // A blank method stays unset and binds as NULL, which turns off its condition in the WHERE
  // clause instead of matching rows with an empty method.
  std::optional<std::string> method;
  if (payment_method && !veradazud_types::text::trim(*payment_method).empty()) {
    method = std::string(veradazud_types::text::trim(*payment_method));
  }
  std::optional<std::string> pattern;
  if (q && !veradazud_types::text::trim(*q).empty()) {
    // The trimmed text is wrapped for a substring match, so " ab " becomes "%ab%".
    pattern = "%" + std::string(veradazud_types::text::trim(*q)) + "%";
  }
  // ?1..?2 period, ?3 cashier, ?4 type, ?5 method, ?6 search pattern.
  std::string const where =
      " FROM transactions t LEFT JOIN members m ON m.id = t.member_id WHERE t.deleted = 0 AND t.timestamp >= ?1 "
      "AND t.timestamp <= ?2 AND (?3 IS NULL OR t.cashier_id = ?3) AND (?4 IS NULL OR t.transaction_type = ?4) "
      "AND (?5 IS NULL OR t.payment_method = ?5) AND (?6 IS NULL OR t.note LIKE ?6 OR t.device_label LIKE ?6 "
      "OR t.mac LIKE ?6 OR m.display_name LIKE ?6 OR m.username LIKE ?6)";
  // The argument order is the numbering ?1 to ?6 used in the WHERE text. Both statements call
  // this, which keeps the totals and the rows on the same filter.
  auto const bind = [&](Stmt& st) {
    st.bind_all(period.first, period.second, filter.cashier_id, filter.category, method, pattern);
  };
  gen::TransactionListResponse out;
  {
    // The count takes in every matching row, but the sum adds just those that meet the
    // collection_row condition. Refunds count negatively: a sale of 1200 and a refund of 300 give
    // 900. COALESCE turns the NULL sum of an empty result into 0.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COUNT(*), COALESCE(SUM(CASE WHEN " +
                                   collection::collection_row("t.payment_method") +
                                   " THEN (CASE WHEN t.is_refund = 1 THEN -t.net_amount ELSE t.net_amount END) "
                                   "ELSE 0 END), 0)" +
                                   where));
    bind(st);
    // An aggregate without GROUP BY yields exactly one row even when nothing matches, so the
    // columns can be read without testing for a row.
    VZ_DB_TRY(st.step());
    out.total = st.int64(0);
    out.total_amount = st.int64(1);
  }
  std::string sql = std::string("SELECT ") + ROW_COLUMNS +
                    ", t.member_id, COALESCE(m.display_name, m.username) AS member_name" + where +
                    " ORDER BY t.timestamp DESC, t.id DESC";
  // SQLite accepts OFFSET only after LIMIT, so an offset without a limit is ignored. The id in the
  // ordering above settles equal timestamps, which keeps rows from changing places between pages.
  if (filter.limit) {
    sql += " LIMIT ?7";
    if (filter.offset) sql += " OFFSET ?8";
  }
  VZ_TRY_ASSIGN(items, read_rows(c, sql, [&](Stmt& st) {
                  bind(st);
                  if (filter.limit) st.bind(7, static_cast<std::int64_t>(*filter.limit));
                  // This condition must mirror the one that appended ?8; otherwise the bind would
                  // address a parameter that the SQL does not have.
                  if (filter.limit && filter.offset) st.bind(8, static_cast<std::int64_t>(*filter.offset));
                }));
  out.items = std::move(items);
  return out;
}

// Takes no period or filter besides skipping deleted rows. A limit of 0 returns nothing, and the
// widening to 64 bits keeps large values from turning negative, which SQLite would read as no
// limit.
Result<std::vector<Transaction>> get_last_transactions(Connection& c, std::uint32_t limit, std::uint32_t offset) {
  return read_rows(c,
                   std::string("SELECT ") + ROW_COLUMNS +
                       " FROM transactions t WHERE t.deleted = 0 ORDER BY t.timestamp DESC, t.id DESC "
                       "LIMIT ?1 OFFSET ?2",
                   [&](Stmt& st) { st.bind_all(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)); });
}

}  // namespace veradazud_db::transactions::queries
