// Settlement claims, outcomes, retries and the rows no settlement holds yet.

#include "veradazud_db/transactions/settlement_claims.hpp"

#include <set>
#include <utility>

#include "store_rows.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"

namespace veradazud_db::transactions::queries {

namespace {

using veradazud_types::types::general::Transaction;

// The types whose money rows wait for a fiscal document, and the membership
// sales whose refunds wait for a fiscal return. Fixed by the program, written
// into the statements as literals.
constexpr char MONEY_ROW_TYPES[] = "'ticket', 'member_subscription_sale', 'member_subscription_refund'";
// Compared with the refund row's own type: a refund of these sales keeps the sale's type and is
// told apart by is_refund.
constexpr char MEMBERSHIP_REFUND_TYPES[] =
    "'member_package_sale', 'member_wallet_topup', 'member_time_sale', 'member_debt_payment'";

// read_orphan reads these columns by position, 0 to 5, so a change of order or number here must be
// made there too.
constexpr char ORPHAN_COLUMNS[] = "id, payment_provider, payment_txn_ref, mac, order_id, is_refund";

// Needs a statement already stepped onto a row that selects ORPHAN_COLUMNS. Both callers pick rows
// whose provider and reference are not NULL, which is why those two are read without a type test.
Result<OrphanedSettlement> read_orphan(Stmt const& s) {
  OrphanedSettlement o;
  VZ_TRY_ASSIGN(id, rows::int64(s, 0));
  o.id = id;
  o.payment_provider = s.text(1);
  o.payment_txn_ref = s.text(2);
  // Unreadable optional columns are taken as absent.
  if (s.column_type(3) == ColumnType::Text) o.mac = s.text(3);
  if (s.column_type(4) == ColumnType::Integer) o.order_id = s.int64(4);
  o.is_refund = s.int64(5) != 0;
  return o;
}

// Binds the arguments to ?1, ?2 and so on in the order given and collects the first column in the
// statement's own order. A failing step returns its error, not the ids gathered so far.
template <class... A>
Result<std::vector<std::int64_t>> ids_of(Connection& c, std::string const& sql, A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  std::vector<std::int64_t> ids;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return ids;
    ids.push_back(st.int64(0));
  }
}

}  // namespace

// Works as a compare-and-set: the WHERE clause lets the stamp land only while both fields are
// NULL. A second claim on the same row changes nothing and gives false, as does an unknown id, so
// only the caller that gets true holds the row.
Result<bool> claim_row_for_settlement(Connection& c, std::int64_t id, std::string_view provider,
                                      std::string_view reference) {
  VZ_DB_TRY(c.exec("UPDATE transactions SET payment_provider = ?2, payment_txn_ref = ?3, settlement_state = 'pending' "
                   "WHERE id = ?1 AND payment_provider IS NULL AND payment_txn_ref IS NULL",
                   id, provider, reference));
  return c.changes() == 1;
}

// Moves every pending row of the reference at once, so rows settled together stay in step, and
// returns how many changed. Once the state has left 'pending', a repeat of the same outcome
// matches nothing and returns 0. Absent reference, receipt number and installment count keep the
// stored values, but settlement_error is overwritten even with NULL. If the outcome brings a new
// reference, say B7 for A1, later calls must use B7, since A1 no longer matches.
Result<std::int64_t> apply_settlement_result(Connection& c, std::string_view provider, std::string_view reference,
                                             SettlementOutcome const& outcome) {
  std::optional<std::int64_t> installments;
  if (outcome.installment_count) installments = *outcome.installment_count;
  VZ_DB_TRY(c.exec("UPDATE transactions SET settlement_state = ?3, payment_txn_ref = COALESCE(?4, payment_txn_ref), "
                   "fiscal_receipt_no = COALESCE(?5, fiscal_receipt_no), "
                   "installment_count = COALESCE(?6, installment_count), settlement_error = ?7, "
                   "deleted = CASE WHEN ?3 = 'failed' AND ?8 = 1 THEN 1 ELSE deleted END "
                   "WHERE payment_provider = ?1 AND payment_txn_ref = ?2 AND settlement_state = 'pending'",
                   provider, reference, outcome.settlement_state, outcome.payment_txn_ref, outcome.fiscal_receipt_no,
                   installments, outcome.settlement_error, outcome.delete_on_failure ? 1 : 0));
  return c.changes();
}

// Undoes a claim: with both fields NULL again, claim_row_for_settlement can take the rows anew.
// Only pending rows are released; failed ones keep their provider and reference.
Result<std::int64_t> clear_settlement_stamp(Connection& c, std::string_view provider, std::string_view reference) {
  VZ_DB_TRY(c.exec("UPDATE transactions SET payment_provider = NULL, payment_txn_ref = NULL, "
                   "settlement_state = 'confirmed', settlement_error = NULL "
                   "WHERE payment_provider = ?1 AND payment_txn_ref = ?2 AND settlement_state = 'pending'",
                   provider, reference));
  return c.changes();
}

// The id only serves to find the provider and reference; all undeleted failed rows sharing them
// return to 'pending' together. The result is the row asked for, read again after the update, or
// empty if that row is missing, deleted, not failed or has no provider or reference.
Result<std::optional<OrphanedSettlement>> requeue_failed_settlement(Connection& c, std::int64_t id) {
  VZ_DB_TRY_ASSIGN(pick, c.prepare("SELECT payment_provider, payment_txn_ref FROM transactions WHERE id = ?1 "
                                   "AND settlement_state = 'failed' AND deleted = 0 "
                                   "AND payment_provider IS NOT NULL AND payment_txn_ref IS NOT NULL"));
  pick.bind(1, id);
  VZ_DB_TRY_ASSIGN(found, pick.step());
  if (!found) return std::optional<OrphanedSettlement>{};
  auto const provider = pick.text(0);
  auto const reference = pick.text(1);
  VZ_DB_TRY(c.exec("UPDATE transactions SET settlement_state = 'pending', settlement_error = NULL "
                   "WHERE payment_provider = ?1 AND payment_txn_ref = ?2 AND settlement_state = 'failed' "
                   "AND deleted = 0",
                   provider, reference));
  // Another connection may change the rows between the SELECT and this UPDATE; zero changed rows
  // is then reported like a row that was not found.
  if (c.changes() == 0) return std::optional<OrphanedSettlement>{};
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string("SELECT ") + ORPHAN_COLUMNS + " FROM transactions WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<OrphanedSettlement>{};
  VZ_TRY_ASSIGN(o, read_orphan(st));
  return std::optional<OrphanedSettlement>{std::move(o)};
}

// Lists a reference once, however many rows carry it, represented by its lowest id because the
// rows arrive in id order. The age is measured in seconds against the database clock: with 300 at
// time 10000, rows stamped 9700 or earlier qualify.
Result<std::vector<OrphanedSettlement>> list_orphaned_settlements(Connection& c, std::int64_t min_age_seconds) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string("SELECT ") + ORPHAN_COLUMNS +
                                 " FROM transactions WHERE deleted = 0 AND settlement_state = 'pending' "
                                 "AND payment_provider IS NOT NULL AND payment_txn_ref IS NOT NULL "
                                 "AND timestamp <= CAST(strftime('%s','now') AS INTEGER) - ?1 ORDER BY id ASC"));
  st.bind(1, min_age_seconds);
  std::vector<OrphanedSettlement> out;
  std::set<std::pair<std::string, std::string>> seen;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(o, read_orphan(st));
    // The pair is copied into the set before o is moved into the list, and second is false for a
    // reference already seen.
    if (seen.emplace(o.payment_provider, o.payment_txn_ref).second) out.push_back(std::move(o));
  }
}

// Counts rows, so one reference shared by three failed rows gives 3. Deleted rows are included,
// which keeps those that apply_settlement_result deleted on failure in the count, while requeued
// rows leave it because they are pending again.
Result<std::int64_t> count_failed_settlement_attempts(Connection& c, std::string_view provider,
                                                      std::string_view reference) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM transactions WHERE payment_provider = ?1 "
                                    "AND payment_txn_ref = ?2 AND settlement_state = 'failed'",
                                    provider, reference));
  return n.value_or(0);
}

// Takes the newest row by id, whatever its settlement state and even if it is deleted.
Result<std::optional<Transaction>> get_transaction_by_settlement_ref(Connection& c, std::string_view provider,
                                                                     std::string_view reference) {
  VZ_DB_TRY_ASSIGN(id, c.query_int64("SELECT MAX(id) FROM transactions WHERE payment_provider = ?1 "
                                     "AND payment_txn_ref = ?2",
                                     provider, reference));
  // MAX over no matching rows is a NULL value, not a missing row, so this test relies on
  // query_int64 giving NULL back as empty.
  if (!id) return std::optional<Transaction>{};
  return get_transaction_by_id(c, *id);
}

Result<std::vector<Transaction>> rows_for_settlement_reference(Connection& c, std::string_view provider,
                                                               std::string_view reference) {
  VZ_TRY_ASSIGN(ids, ids_of(c,
                            "SELECT id FROM transactions WHERE payment_provider = ?1 AND payment_txn_ref = ?2 "
                            "AND settlement_state = 'pending' AND deleted = 0 ORDER BY id ASC",
                            provider, reference));
  return sale_refund::load_rows(c, ids);
}

// after_id is exclusive and the rows come in ascending id order, so a caller can pass the last id
// it handled to continue from there. A row with only a tip qualifies too: gross 0 and tip 50 sum
// to 50.
Result<std::vector<Transaction>> unclaimed_money_rows_after(Connection& c, std::int64_t after_id) {
  VZ_TRY_ASSIGN(ids, ids_of(c,
                            std::string("SELECT id FROM transactions WHERE id > ?1 AND deleted = 0 "
                                        "AND payment_provider IS NULL AND payment_txn_ref IS NULL "
                                        "AND gross_amount + tip_amount > 0 AND transaction_type IN (") +
                                MONEY_ROW_TYPES + ") ORDER BY id ASC",
                            after_id));
  return sale_refund::load_rows(c, ids);
}

// The inner join looks at the reversed sale: a refund is listed only if that sale carries a
// payment provider, so refunds of sales without one are left out. Refund amounts are stored
// positive, with the sign held by is_refund, so the test for more than zero suits them as well.
// Paging by after_id works as in unclaimed_money_rows_after.
Result<std::vector<Transaction>> unclaimed_membership_refunds_after(Connection& c, std::int64_t after_id) {
  VZ_TRY_ASSIGN(ids, ids_of(c,
                            std::string("SELECT r.id FROM transactions r JOIN transactions s "
                                        "ON s.id = r.reverses_transaction_id WHERE r.id > ?1 AND r.deleted = 0 "
                                        "AND r.is_refund = 1 AND r.payment_provider IS NULL "
                                        "AND r.payment_txn_ref IS NULL AND r.gross_amount + r.tip_amount > 0 "
                                        "AND s.payment_provider IS NOT NULL AND r.transaction_type IN (") +
                                MEMBERSHIP_REFUND_TYPES + ") ORDER BY r.id ASC",
                            after_id));
  return sale_refund::load_rows(c, ids);
}

}  // namespace veradazud_db::transactions::queries
