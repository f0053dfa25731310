#pragma once
// The money ledger's row and the forms that create, correct and select rows.
// Money is a signed 64-bit count of minor units everywhere; rates are 64-bit
// floats in mixed units (vat_rate a fraction of one, commission_rate and
// discount_rate in percent).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

inline constexpr std::string_view SETTLEMENT_CONFIRMED = "confirmed";
inline constexpr std::string_view SETTLEMENT_PENDING = "pending";
inline constexpr std::string_view SETTLEMENT_FAILED = "failed";

// The settlement state of a row that says nothing about it: "confirmed".
std::string default_settlement_state();

// One row of the money ledger: a sale, a refund, a reversal or a cash
// movement. Amounts stay non-negative; `is_refund` gives the direction.
struct Transaction {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> timestamp;
  std::string transaction_type;
  std::optional<std::string> mac;
  std::optional<std::string> device_label;
  std::optional<std::string> cashier_id;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> order_id;
  std::int64_t base_amount = 0;
  std::int64_t vat_amount = 0;
  std::int64_t gross_amount = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;
  std::int64_t net_amount = 0;
  std::int64_t discount_amount = 0;
  std::int64_t adjustment_amount = 0;
  std::int64_t tip_amount = 0;
  double vat_rate = 0.0;
  double commission_rate = 0.0;
  double discount_rate = 0.0;
  std::string currency;
  std::string payment_method;
  std::optional<std::string> note;
  std::int64_t duration_minutes = 0;
  std::optional<std::string> payment_provider;
  std::optional<std::string> payment_txn_ref;
  std::optional<std::string> fiscal_receipt_no;
  std::optional<std::int32_t> installment_count;
  std::string settlement_state = std::string(SETTLEMENT_CONFIRMED);
  std::optional<std::string> settlement_error;
  bool is_refund = false;
  bool deleted = false;
  std::optional<std::string> member_id;
  // Display only: filled by reads that join the members table.
  std::optional<std::string> member_name;
  std::optional<std::int64_t> reverses_transaction_id;

  bool operator==(Transaction const&) const = default;
};

constexpr std::string_view record_name(Transaction const*) { return "Transaction"; }
constexpr auto fields(Transaction const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using T = Transaction;
  return std::tuple{field("id", &T::id),
                    field("timestamp", &T::timestamp),
                    field("transaction_type", &T::transaction_type),
                    field("mac", &T::mac),
                    field("device_label", &T::device_label),
                    field("cashier_id", &T::cashier_id),
                    field("session_id", &T::session_id),
                    field("order_id", &T::order_id),
                    field("base_amount", &T::base_amount),
                    field("vat_amount", &T::vat_amount),
                    field("gross_amount", &T::gross_amount),
                    field("commission_fee", &T::commission_fee),
                    field("fixed_fee", &T::fixed_fee),
                    field("net_amount", &T::net_amount),
                    field("discount_amount", &T::discount_amount),
                    field("adjustment_amount", &T::adjustment_amount),
                    field("tip_amount", &T::tip_amount),
                    field("vat_rate", &T::vat_rate),
                    field("commission_rate", &T::commission_rate),
                    field("discount_rate", &T::discount_rate),
                    field("currency", &T::currency),
                    field("payment_method", &T::payment_method),
                    field("note", &T::note),
                    field("duration_minutes", &T::duration_minutes),
                    field("payment_provider", &T::payment_provider),
                    field("payment_txn_ref", &T::payment_txn_ref),
                    field("fiscal_receipt_no", &T::fiscal_receipt_no),
                    field("installment_count", &T::installment_count),
                    field("settlement_state", &T::settlement_state, DEFAULT_IF_MISSING),
                    field("settlement_error", &T::settlement_error),
                    field("is_refund", &T::is_refund),
                    field("deleted", &T::deleted),
                    // The last three may be left off a positional form.
                    field("member_id", &T::member_id, DEFAULT_IF_MISSING),
                    field("member_name", &T::member_name, DEFAULT_IF_MISSING),
                    field("reverses_transaction_id", &T::reverses_transaction_id, DEFAULT_IF_MISSING)};
}

// Compact JSON text of a row, every key in field order; the form the
// interface receives and the money-write journal stores. Cannot fail.
std::string transaction_to_json_text(Transaction const& t);
// Reads a row back from JSON text; only JSON white space may follow the value.
[[nodiscard]] Result<Transaction> transaction_from_json_text(std::string_view text);
// Compact JSON array of rows, in list order.
std::string transactions_to_json_text(std::vector<Transaction> const& list);

// A ledger row as its author knows it before any amount is derived.
struct TransactionDraft {
  std::string transaction_type;
  std::optional<std::string> mac;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> order_id;
  std::string payment_method;
  std::optional<std::string> member_id;
  std::string currency;
  std::optional<std::string> note;
  std::int64_t charged_amount = 0;
  std::int64_t tip_amount = 0;
  std::int64_t discount_amount = 0;
  double discount_rate = 0.0;
  std::int64_t adjustment_amount = 0;
  std::int64_t duration_minutes = 0;
};
constexpr std::string_view record_name(TransactionDraft const*) { return "TransactionDraft"; }
constexpr auto fields(TransactionDraft const*) {
  using record::field;
  using T = TransactionDraft;
  return std::tuple{field("transaction_type", &T::transaction_type),
                    field("mac", &T::mac),
                    field("session_id", &T::session_id),
                    field("order_id", &T::order_id),
                    field("payment_method", &T::payment_method),
                    field("member_id", &T::member_id),
                    field("currency", &T::currency),
                    field("note", &T::note),
                    field("charged_amount", &T::charged_amount),
                    field("tip_amount", &T::tip_amount),
                    field("discount_amount", &T::discount_amount),
                    field("discount_rate", &T::discount_rate),
                    field("adjustment_amount", &T::adjustment_amount),
                    field("duration_minutes", &T::duration_minutes)};
}

// A cashier's correction of one existing row.
struct TransactionEdit {
  std::string transaction_type;
  std::string payment_method;
  std::int64_t timestamp = 0;
  std::optional<std::string> note;
  std::int64_t gross_amount = 0;
};
constexpr std::string_view record_name(TransactionEdit const*) { return "TransactionEdit"; }
constexpr auto fields(TransactionEdit const*) {
  using record::field;
  using T = TransactionEdit;
  return std::tuple{field("transaction_type", &T::transaction_type),
                    field("payment_method", &T::payment_method),
                    field("timestamp", &T::timestamp),
                    field("note", &T::note),
                    field("gross_amount", &T::gross_amount)};
}

// The selection of ledger rows for lists, pages and reports.
struct TransactionFilter {
  std::string date_key;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string> cashier_id;
  std::optional<std::string> category;
  std::optional<std::string> hostname;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};
constexpr std::string_view record_name(TransactionFilter const*) { return "TransactionFilter"; }
constexpr auto fields(TransactionFilter const*) {
  using record::field;
  using T = TransactionFilter;
  return std::tuple{field("date_key", &T::date_key),
                    field("from", &T::from),
                    field("to", &T::to),
                    field("cashier_id", &T::cashier_id),
                    field("category", &T::category),
                    field("hostname", &T::hostname),
                    field("limit", &T::limit),
                    field("offset", &T::offset)};
}

// One money-write journal entry that needs a person's decision, as the review
// screen lists it. Written only.
struct UnresolvedMonetaryWrite {
  std::string id;
  std::int64_t created_at = 0;
  std::string scope;
  bool readable = false;
  std::optional<std::string> mac;
  std::optional<std::string> device_label;
  std::optional<std::string> transaction_type;
  bool is_refund = false;
  std::optional<std::int64_t> amount_minor;
  std::optional<std::string> currency;
  std::uint8_t fraction_digits = 0;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_name;

  bool operator==(UnresolvedMonetaryWrite const&) const = default;
};
constexpr std::string_view record_name(UnresolvedMonetaryWrite const*) { return "UnresolvedMonetaryWrite"; }
constexpr auto fields(UnresolvedMonetaryWrite const*) {
  using record::field;
  using T = UnresolvedMonetaryWrite;
  return std::tuple{field("id", &T::id),
                    field("created_at", &T::created_at),
                    field("scope", &T::scope),
                    field("readable", &T::readable),
                    field("mac", &T::mac),
                    field("device_label", &T::device_label),
                    field("transaction_type", &T::transaction_type),
                    field("is_refund", &T::is_refund),
                    field("amount_minor", &T::amount_minor),
                    field("currency", &T::currency),
                    field("fraction_digits", &T::fraction_digits),
                    field("payment_method", &T::payment_method),
                    field("cashier_id", &T::cashier_id),
                    field("cashier_name", &T::cashier_name)};
}

}  // namespace veradazud_types::types::general
