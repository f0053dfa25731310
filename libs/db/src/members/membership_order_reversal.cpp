// What a cancelled order gives back to its member: the wallet money it drew
// and the debt it put on the account.

#include "ledger_internal.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

namespace {

// Writes one active lot worth `amount`. Total and remaining both bind ?4, so the lot starts
// unspent, and the NULL purchase and NULL expiry leave it outside any purchase's refund and
// without an end date. The amount is not checked here: both callers pass it only when it is above
// zero.
Result<void> insert_returned_lot(Connection& c, std::string const& id, std::string_view member_id,
                                 std::int64_t amount, std::optional<std::string> const& cashier_id,
                                 std::string const& note) {
  VZ_DB_TRY(c.exec("INSERT INTO member_wallet_lots (id, member_id, purchase_id, created_at, expires_at, source_kind, "
                   "eligible_scope, wallet_category, cross_category_spend, total_minor, remaining_minor, status, "
                   "cashier_id, note) VALUES (?1, ?2, NULL, ?3, NULL, 'paid', 'both', NULL, 0, ?4, ?4, 'active', ?5, ?6)",
                   id, member_id, now_epoch(), amount, cashier_id, note));
  return {};
}

}  // namespace

// Gives the order's wallet spending back as one new lot instead of refilling the lots it was drawn
// from, and returns the sum given back, 0 when there was none. It opens no transaction itself, so
// the caller must hold one: the new lot and the retagged consumptions have to land together.
Result<std::int64_t> reverse_order_wallet_spend_in_tx(Connection& c, std::string_view member_id,
                                                      std::int64_t order_id,
                                                      std::optional<std::string> const& cashier_id,
                                                      std::optional<std::string> const& note) {
  VZ_TRY(validate_member_exists(c, member_id));
  auto const ref = "order:" + std::to_string(order_id);
  VZ_DB_TRY_ASSIGN(spent_row, c.query_int64("SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions "
                                            "WHERE member_id = ?1 AND context_ref = ?2 AND context_type = "
                                            "'wallet_spend'",
                                            member_id, ref));
  auto const spent = spent_row.value_or(0);
  if (spent > 0) {
    VZ_TRY(insert_returned_lot(c, veradazud_types::new_uuid_v4(), member_id, spent, cashier_id,
                               note.value_or(ref + " reversal")));
    // Retagging takes these rows out of the sum above, so reversing the same order again finds 0
    // and credits nothing. For order 7 the rows move from "order:7" to "order:7:reversed".
    VZ_DB_TRY(c.exec("UPDATE member_wallet_consumptions SET context_ref = ?3 WHERE member_id = ?1 AND context_ref = ?2 "
                     "AND context_type = 'wallet_spend'",
                     member_id, ref, ref + ":reversed"));
  }
  return std::max<std::int64_t>(spent, 0);
}

Result<std::int64_t> reverse_order_wallet_spend(Connection& c, std::string_view member_id, std::int64_t order_id,
                                                std::optional<std::string> const& cashier_id,
                                                std::optional<std::string> const& note) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(spent, reverse_order_wallet_spend_in_tx(c, member_id, order_id, cashier_id, note));
  VZ_DB_TRY(tx.commit());
  return spent;
}

// Cancels what the order still owes on the account, its debits less its credits, and hands back to
// the wallet whatever part of that debt had already been paid off. The credit it writes carries
// the same order reference, so a second call nets to 0 and stops. Like the wallet reversal, it
// needs a transaction held by the caller.
Result<std::int64_t> reverse_order_debt_in_tx(Connection& c, std::string_view member_id, std::int64_t order_id,
                                              std::optional<std::string> const& cashier_id,
                                              std::optional<std::string> const& note) {
  VZ_TRY(validate_member_exists(c, member_id));
  auto const order_ref = std::to_string(order_id);
  // Each CASE has no ELSE, so rows of other types give NULL and are skipped by SUM. An aggregate
  // without GROUP BY yields one row even when nothing matches, and COALESCE turns its empty sums
  // into 0.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(CASE WHEN entry_type = 'debit' THEN amount_minor END), 0), "
                                 "COALESCE(SUM(CASE WHEN entry_type = 'credit' THEN amount_minor END), 0) "
                                 "FROM member_debt_ledger WHERE member_id = ?1 AND source_entity = 'order' AND "
                                 "source_entity_id = ?2"));
  st.bind_all(member_id, order_ref);
  VZ_DB_TRY(st.step());
  auto const outstanding = saturating_sub(st.int64(0), st.int64(1));
  if (outstanding <= 0) return std::int64_t{0};
  // Read before the credit is inserted, because both the new running balance and the paid-off part
  // are worked out from the balance as it stood.
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, member_id));
  auto const after = saturating_sub(balance, outstanding);
  VZ_TRY(internal::insert_debt_row(c, veradazud_types::new_uuid_v4(), member_id, "credit", outstanding, after, "order",
                                   order_ref, cashier_id, note));
  // The part of the credit that has no debt left to clear. With an outstanding 500 and a balance
  // of 200, the credit takes the balance to -300, 200 of it clears debt and 300 is returned. With
  // a balance of 500 or more nothing is returned.
  auto const returned = outstanding - std::min(std::max<std::int64_t>(balance, 0), outstanding);
  if (returned > 0) {
    auto const lot = veradazud_types::new_uuid_v4();
    auto const text = "order:" + order_ref + " paid debt returned";
    VZ_TRY(insert_returned_lot(c, lot, member_id, returned, cashier_id, text));
    // Raises the balance again by what went to the wallet, in the example from -300 to 0, so the
    // member does not hold the same money both as a lot and as a negative debt. The row points at
    // the lot and not at the order, which keeps it out of the order's debit and credit sums.
    VZ_TRY(internal::insert_debt_row(c, veradazud_types::new_uuid_v4(), member_id, "adjustment", returned,
                                     saturating_add(after, returned), "member_wallet_lots", lot, cashier_id, text));
  }
  return outstanding;
}

Result<std::int64_t> reverse_order_debt(Connection& c, std::string_view member_id, std::int64_t order_id,
                                        std::optional<std::string> const& cashier_id,
                                        std::optional<std::string> const& note) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(outstanding, reverse_order_debt_in_tx(c, member_id, order_id, cashier_id, note));
  VZ_DB_TRY(tx.commit());
  return outstanding;
}

}  // namespace veradazud_db::members::membership_service
