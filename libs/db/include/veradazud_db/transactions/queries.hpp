#pragma once
// The money ledger: every movement of money is one row of `transactions`,
// whose amounts are signed 64-bit counts of minor units kept non-negative
// (the direction is `is_refund`), with gross = base - discount + VAT and
// net = gross + tip - adjustment - commission - fixed fee enforced by the
// table. The functions run on the connection the caller has locked and never
// open a transaction of their own; callers that combine writes run them in
// their own transaction or savepoint.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::types::general::Transaction;
using veradazud_types::types::general::TransactionDraft;

inline constexpr char ONLINE_PAY_NOT_COLLECTED[] = "onlinePayNotCollected";
inline constexpr char INSERT_FAILED_PREFIX[] = "Failed to insert transaction: ";
// Amounts a row is built from are held within 0 to this bound.
inline constexpr std::int64_t MAX_BUILD_AMOUNT = 1'000'000'000'000;

// The charge context of a row built from a draft, filled by the caller from
// the settings.
struct ComputeContext {
  std::optional<std::string> cashier_id;
  std::int64_t list_amount = 0;
  std::int64_t charged_amount = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;
  double vat_rate = 0.0;
  std::int64_t method_discount_amount = 0;
  std::int32_t commission_bps = 0;
  std::int32_t method_discount_bps = 0;
};

// Refuses a non-refund "online_qr" row whose provider does not begin with
// "online": its online payment was never collected.
[[nodiscard]] Result<void> ensure_online_payment_collected(Transaction const& row);

// Inserts a row (its own id, timestamp and member_name are not used) and
// queues it for the cloud; returns the new id. Errors: the guard's code, or
// "Failed to insert transaction: " and the database's message.
[[nodiscard]] Result<std::int64_t> insert_transaction_row(Connection& c, Transaction const& row,
                                                          std::optional<std::string> const& refund_request_id);
// The same insert with the row's time given instead of the insert time (the
// money-write journal books a row at the time its write was prepared).
[[nodiscard]] Result<std::int64_t> insert_transaction_row_at(Connection& c, Transaction const& row,
                                                             std::optional<std::string> const& refund_request_id,
                                                             std::int64_t timestamp);
[[nodiscard]] Result<void> add_transaction(Connection& c, Transaction const& row);
[[nodiscard]] Result<std::int64_t> add_transaction_returning_id(Connection& c, Transaction const& row);
[[nodiscard]] Result<std::int64_t> record_cash_in(Connection& c, ComputeContext const& ctx, std::int64_t amount_minor,
                                                  std::string const& currency, std::string const& payment_method,
                                                  std::optional<std::string> const& note);

// A row with the VAT contained in the charged amount. Cannot fail; amounts
// outside 0 to 10^12 are clamped.
Transaction build_vat_included_transaction_from_draft(TransactionDraft const& draft, ComputeContext const& ctx);
Transaction build_transaction_from_draft_inner(TransactionDraft const& draft, ComputeContext const& ctx,
                                               bool vat_included);

[[nodiscard]] Result<std::int64_t> max_transaction_id(Connection& c);
// The row with the member's display name; none when no row has that id.
[[nodiscard]] Result<std::optional<Transaction>> get_transaction_by_id(Connection& c, std::int64_t id);
// The id of the newest live sale row (not a refund, not deleted) with exactly
// this type and note; none when there is none.
[[nodiscard]] Result<std::optional<std::int64_t>> find_transaction_id_by_type_note(Connection& c,
                                                                                   std::string const& transaction_type,
                                                                                   std::string const& note);
// The plain ledger list of a period: live rows with `timestamp` in the
// filter's period (a named `date_key`, or "custom" with `from` and `to`), of
// its cashier and category when given, newest first; cut by `limit` and, only
// with a limit, `offset`. Rows carry no member. Errors: the period's texts
// ("Invalid or unsupported date_key", "Missing 'from' timestamp", "Missing
// 'to' timestamp") or the database's.
[[nodiscard]] Result<std::vector<Transaction>> get_transactions(Connection& c,
                                                                veradazud_types::types::general::TransactionFilter const& filter,
                                                                std::uint32_t week_start, std::uint32_t day_start_hour);

// Reads the current row of a statement into a Transaction: the strict columns
// fail the read when missing or mistyped, the lenient ones take defaults.
[[nodiscard]] Result<Transaction> read_transaction_row(Stmt const& row);

}  // namespace veradazud_db::transactions::queries
