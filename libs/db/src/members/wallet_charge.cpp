/*
 * Draws money from a member's wallet and books the drawn amount as a VAT-inclusive transaction.
 * The wallet spend runs first, its result sets the amounts of the transaction row, and the new
 * row's id goes back together with the drawn amount. A key already present among the wallet
 * consumptions, or a draw of zero, ends the call before a row is written. The function opens no
 * transaction of its own, so the caller must hold one.
 */
#include "veradazud_db/members/wallet_charge.hpp"

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::in_error;

Result<PaidWalletCharge> consume_wallet_spend_paid_only_recorded_in_tx(
    Connection& c, std::string_view member_id, std::int64_t amount_minor, std::string_view idempotency_key,
    std::string_view note, std::string_view mac, std::string_view transaction_type, std::string_view currency,
    double vat_rate) {
  PaidWalletCharge out;
  if (amount_minor <= 0) return out;
  // A repeated key is answered as a success with the untouched result, not with the first call's
  // figures.
  VZ_DB_TRY_ASSIGN(seen, c.query_int64("SELECT 1 FROM member_wallet_consumptions WHERE context_ref = ?1 LIMIT 1",
                                       idempotency_key));
  if (seen) return out;
  WalletSpendRequest r;
  r.member_id = std::string(member_id);
  r.requested_minor = amount_minor;
  r.cross_category_spend = true;
  r.context_ref = std::string(idempotency_key);
  r.note = std::string(note);
  r.paid_only = true;
  r.require_full = false;
  r.record_vat_rate = true;
  r.vat_rate = vat_rate;
  auto spent = consume_wallet_spend_core(c, r);
  if (!spent) return {in_error, spent.error()};
  // What was drawn is what gets booked: a request for 500 that consumes 300 gives a row of 300.
  out.drawn_minor = spent->consumed_minor;
  if (out.drawn_minor <= 0) return out;
  veradazud_types::types::general::TransactionDraft draft;
  draft.transaction_type = std::string(transaction_type);
  draft.mac = std::string(mac);
  draft.payment_method = "member_wallet";
  draft.member_id = std::string(member_id);
  draft.currency = std::string(currency);
  draft.note = std::string(note);
  draft.charged_amount = out.drawn_minor;
  veradazud_db::transactions::queries::ComputeContext ctx;
  ctx.list_amount = out.drawn_minor;
  ctx.charged_amount = out.drawn_minor;
  ctx.vat_rate = vat_rate;
  auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  auto id = veradazud_db::transactions::queries::insert_transaction_row(c, row, std::nullopt);
  // The wallet has already been drawn at this point, so on this error the caller must roll back or
  // the draw stays without its row.
  if (!id) return {in_error, id.error()};
  out.tx_id = *id;
  return out;
}

}  // namespace veradazud_db::members::membership_service
