#pragma once
// The ledger money rules that the till and report statements share, spelled
// exactly as the statements use them. Amounts on refund rows are stored
// positive; these expressions give them their sign.

namespace veradazud_db::cash_register::money_rules {

// The takings of a row, negative for a refund.
inline constexpr char SIGNED_AMOUNT[] = "CASE WHEN is_refund = 1 THEN -amount ELSE amount END";

// The money a row moved through the drawer: gross plus tip less adjustment,
// negative for a refund.
inline constexpr char SIGNED_CASH_AMOUNT[] =
    "CASE WHEN is_refund = 1 THEN -(gross_amount + tip_amount - adjustment_amount) "
    "ELSE (gross_amount + tip_amount - adjustment_amount) END";

// The sales a row counts: 0 for correction rows and walk-in conversions, -1
// for a refund, 1 otherwise.
inline constexpr char SALE_COUNT_SIGN[] =
    "CASE WHEN COALESCE(note, '') IN ('overpay_orders', 'overpay_refund', 'overpay_tip', 'reduce_time_refund') "
    "THEN 0 WHEN walkin_conversion_id IS NOT NULL THEN 0 WHEN is_refund = 1 THEN -1 ELSE 1 END";

// The row does not belong to a walk-in guest's conversion into a member.
inline constexpr char WALKIN_EXCLUSION[] = "walkin_conversion_id IS NULL";

}  // namespace veradazud_db::cash_register::money_rules
