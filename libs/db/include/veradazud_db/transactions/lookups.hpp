#pragma once
// Single-purpose ledger lookups other parts of the server call by name: the
// storno row of a sale, the duplicate-charge check, an order's sale row, the
// rows of a provider reference, the refunds of a sale and the period extract
// the usage telemetry reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::Result;

// One row of the telemetry extract.
struct TelemetryTransactionRow {
  std::int64_t timestamp = 0;
  std::string transaction_type;
  std::int64_t net_amount = 0;
  bool is_member = false;  // the row, its PC session or its order has a member
  bool operator==(TelemetryTransactionRow const&) const = default;
};

// A storno copy of the sale, not yet written: a refund that points at the
// sale, settled never ("none"), without provider, reference, receipt number,
// error or instalments; the cashier and note are the given ones when given.
veradazud_types::types::general::Transaction reversal_row_from_sale(
    veradazud_types::types::general::Transaction const& sale, std::optional<std::string> cashier_id,
    std::optional<std::string> note);
// A live sale row of the same station, type, base amount and method written
// less than `window_seconds` (at least 1) ago and not left pending or failed
// by a settlement; none without a station.
[[nodiscard]] Result<std::optional<std::int64_t>> find_recent_transaction_id(
    Connection& c, veradazud_types::types::general::Transaction const& row, std::int64_t window_seconds);
// The newest live "orders" sale row of the order paid with exactly that method.
[[nodiscard]] Result<std::optional<veradazud_types::types::general::Transaction>> find_order_sale_row(
    Connection& c, std::int64_t order_id, std::string_view payment_method);
// Live sale rows carrying the provider reference.
[[nodiscard]] Result<std::int64_t> count_live_rows_with_txn_ref(Connection& c, std::string_view txn_ref);
// Live refund rows of the sale, leaving out `except` when given.
[[nodiscard]] Result<std::int64_t> count_other_refunds_of_sale(Connection& c, std::int64_t sale_id,
                                                               std::optional<std::int64_t> except);
// Live sale rows with start <= timestamp < end, by time then id.
[[nodiscard]] Result<std::vector<TelemetryTransactionRow>, DbError> list_telemetry_transactions(Connection& c,
                                                                                               std::int64_t start,
                                                                                               std::int64_t end);

}  // namespace veradazud_db::transactions::queries
