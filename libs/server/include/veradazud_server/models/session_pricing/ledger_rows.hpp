#pragma once
// Money-ledger rows that the pricing prepares for its callers (overpay
// handling at stop, refunds of reduced time, walk-in conversions): every
// value the ledger's VAT-included row builder takes, so that the caller
// books the row inside its own commit.

#include <cstdint>
#include <optional>
#include <string>

#include "veradazud_server/models/session_pricing/collection.hpp"

namespace veradazud_server::models::session_pricing {

struct LedgerRowPlan {
  // The draft.
  std::string transaction_type;
  std::optional<std::string> mac;
  std::string payment_method;
  std::optional<std::string> note;
  std::int64_t gross_amount = 0;
  std::string currency;  // pricing.currency_symbol
  // The compute context (cashier, fees, VAT rate, discount).
  ComputeContext context;
  // Set on the built row.
  bool is_refund = false;
  std::string settlement_state = "none";
  // A walk-in conversion refund carries no commission, no fixed fee and a
  // commission rate of 0, and its net is the amount itself.
  bool without_fees = false;

  bool operator==(LedgerRowPlan const&) const = default;
};

// One row: the draft of the given type, MAC, method, cashier, note and gross
// amount in the pricing currency, with the method's fees on the amount.
LedgerRowPlan overpay_book_row(PricingSettingsView const& s, std::string_view row_type,
                               std::optional<std::string> mac, std::string_view payment_method,
                               std::optional<std::string> cashier_id, std::string_view note, std::int64_t amount,
                               bool is_refund);

}  // namespace veradazud_server::models::session_pricing
