// Debt a member ran up in a session becomes a sale on account once the
// session is closed: booked once, and only the part not booked before, so a
// reopened session that ran up more is booked for the difference.

#include <algorithm>
#include <cmath>

#include "ledger_internal.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace tq = veradazud_db::transactions::queries;
namespace txt = veradazud_types::text;

// Collects every closed session with unbooked debt, then writes one sale per session, all in one
// transaction. An error on any session returns before the commit. The result is the number of
// sessions booked, and 0 is a normal outcome.
Result<std::uint64_t> book_closed_session_debt_sales(Connection& c, std::string_view currency, double vat_rate,
                                                     std::int64_t since) {
  struct Due {
    std::string session_id;
    std::string member_id;
    std::optional<std::string> mac;
    // Two amounts travel together: missing is what the new sale charges, debt_minor is the
    // session's full debt, stored afterwards as the new booked mark.
    std::int64_t missing = 0;
    std::optional<std::string> cashier_id;
    std::int64_t debt_minor = 0;
  };
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  std::vector<Due> due;
  {
    // The join repeats the link row for each debit, so MAX only picks out its single booked value.
    // Debits of 300 and 200 with 300 already booked leave 200 missing. HAVING drops sessions that
    // are fully booked, which is what makes a repeated run harmless. Credits are not joined, so a
    // repayment does not shrink the sale.
    VZ_DB_TRY_ASSIGN(st, c.prepare(
                             "SELECT l.session_id, l.member_id, l.mac, SUM(d.amount_minor) - MAX(l.booked_debt_sale_minor), "
                             "MAX(d.cashier_id), SUM(d.amount_minor) FROM member_session_links l "
                             "JOIN member_debt_ledger d ON d.source_entity = 'member_session_usage' "
                             "AND d.source_entity_id = l.session_id AND d.entry_type = 'debit' "
                             "WHERE l.status = 'closed' AND l.ended_at IS NOT NULL AND l.ended_at >= ?1 "
                             "GROUP BY l.session_id HAVING SUM(d.amount_minor) - MAX(l.booked_debt_sale_minor) > 0"));
    st.bind(1, since);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      Due d;
      VZ_TRY_ASSIGN(session, rows::text(st, 0));
      VZ_TRY_ASSIGN(member, rows::text(st, 1));
      VZ_TRY_ASSIGN(mac, rows::opt_text(st, 2));
      VZ_TRY_ASSIGN(missing, rows::int64(st, 3));
      VZ_TRY_ASSIGN(cashier, rows::opt_text(st, 4));
      VZ_TRY_ASSIGN(debt, rows::int64(st, 5));
      d.session_id = std::move(session);
      d.member_id = std::move(member);
      // A blank mac is stored as absent, so the sale does not carry an empty device address.
      if (mac && !txt::trim(*mac).empty()) d.mac = std::move(mac);
      d.missing = missing;
      d.cashier_id = std::move(cashier);
      d.debt_minor = debt;
      due.push_back(std::move(d));
    }
  }
  double const rate = std::isfinite(vat_rate) ? std::max(vat_rate, 0.0) : 0.0;
  // Starts only after the query's block has ended, so the table being updated is no longer being
  // read by that statement.
  for (auto const& d : due) {
    veradazud_types::types::general::TransactionDraft draft;
    draft.transaction_type = "member_session_debt";
    draft.payment_method = "on_account";
    draft.currency = std::string(currency);
    draft.mac = d.mac;
    draft.member_id = d.member_id;
    draft.note = "member_session:" + d.session_id;
    draft.charged_amount = d.missing;
    tq::ComputeContext ctx;
    ctx.cashier_id = d.cashier_id;
    ctx.list_amount = d.missing;
    ctx.charged_amount = d.missing;
    ctx.vat_rate = rate;
    auto row = tq::build_transaction_from_draft_inner(draft, ctx, true);
    row.cashier_id = d.cashier_id;
    VZ_TRY(tq::insert_transaction_row(c, row, std::nullopt));
    // Stores the full debt, not the part just booked. After a first sale of 500, a reopened
    // session that reaches 650 comes out with 150 missing; storing 150 here would break that
    // difference. The mark and the sale share the transaction, so neither can be kept without the
    // other.
    VZ_DB_TRY(c.exec("UPDATE member_session_links SET booked_debt_sale_minor = ?2 WHERE session_id = ?1",
                     d.session_id, d.debt_minor));
  }
  VZ_DB_TRY(tx.commit());
  return static_cast<std::uint64_t>(due.size());
}

// Nets the session's usage entries against its cloud settlements, both found under the same
// session id. Usage debits of 500 and a settlement credit of 200 leave 300. An overpaid session
// reads as 0, not as a negative amount.
Result<std::int64_t> session_cloud_settlement_outstanding_minor(Connection& c, std::string_view member_id,
                                                                std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor "
                                    "WHEN 'credit' THEN -amount_minor ELSE amount_minor END), 0) FROM member_debt_ledger "
                                    "WHERE member_id = ?1 AND source_entity_id = ?2 AND source_entity IN "
                                    "('member_session_usage', 'member_session_cloud_settlement')",
                                    member_id, session_id));
  return std::max<std::int64_t>(v.value_or(0), 0);
}

// The most that may still be collected for this session: its own outstanding debt, limited by the
// member's total balance after the amounts listed for other sessions are set aside. With 300
// outstanding, a balance of 400 and 250 reserved elsewhere, 150 is the limit. Blank ids give 0
// without a query.
Result<std::int64_t> member_session_cloud_settlement_collectable_minor(Connection& c, std::string_view member_id,
                                                                       std::string_view session_id) {
  if (txt::trim(member_id).empty() || txt::trim(session_id).empty()) return std::int64_t{0};
  VZ_TRY_ASSIGN(outstanding, session_cloud_settlement_outstanding_minor(c, member_id, session_id));
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_conn(c, member_id));
  // The session asked about is excluded, so its own pending row does not reduce what it may
  // collect.
  VZ_DB_TRY_ASSIGN(reserved_row, c.query_int64("SELECT COALESCE(SUM(amount_minor), 0) FROM "
                                               "cloud_settlement_reconciliation WHERE member_id = ?1 AND session_id <> ?2",
                                               member_id, session_id));
  auto const reserved = std::max<std::int64_t>(reserved_row.value_or(0), 0);
  return std::min(outstanding,
                  veradazud_types::money::saturating_sub(std::max<std::int64_t>(balance, 0), reserved));
}

// Books a settlement as a credit on the debt ledger. False means nothing was booked: the amount
// was not positive, the session id was blank or no debt was left. An unknown member is an error
// instead.
Result<bool> record_session_cloud_settlement(Connection& c, std::string_view member_id, std::string_view session_id,
                                             std::int64_t amount_minor) {
  if (amount_minor <= 0 || txt::trim(session_id).empty()) return false;
  VZ_TRY(validate_member_exists(c, member_id));
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // Both figures are read inside the transaction that writes the credit, so the balance stored
  // with the row follows from the one the cap was based on.
  VZ_TRY_ASSIGN(outstanding, session_cloud_settlement_outstanding_minor(c, member_id, session_id));
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, member_id));
  // A credit may exceed neither the session's debt nor the member's whole balance, which can be
  // lower after repayments booked elsewhere.
  auto const cap = std::max<std::int64_t>(std::min(outstanding, balance), 0);
  if (cap <= 0) {
    VZ_DB_TRY(tx.commit());
    return false;
  }
  // For an amount of 500 with 300 outstanding and a balance of 200, 200 is settled and the balance
  // afterwards is 0. The surplus of 300 is not booked.
  auto const settled = std::min(amount_minor, cap);
  auto const after = std::max<std::int64_t>(balance, 0) - settled;
  VZ_TRY(internal::insert_debt_row(c, veradazud_types::new_uuid_v4(), member_id, "credit", settled, after,
                                   "member_session_cloud_settlement", session_id, std::nullopt,
                                   std::string("cloud_wallet_settlement")));
  // Here the log entry is part of the settlement: if it fails, the method returns before the
  // commit.
  VZ_TRY(add_membership_log(c, "memberSessionCloudSettled", member_id, std::nullopt,
                            "session_id=" + std::string(session_id) + " settled_minor=" + std::to_string(settled) +
                                " balance_after_minor=" + std::to_string(after)));
  VZ_DB_TRY(tx.commit());
  return true;
}

}  // namespace veradazud_db::members::membership_service
