#pragma once
// The single-row lookups that the atomic session commits (start, start with an
// order, stop, prepaid refunds, walk-in conversion, console stop, order
// parking) run inside their own transactions. Each is one query mapping its
// columns by position; a missing row is none (or 0 for the sums, an empty
// list for the lists), and the owning commit decides what that means.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::settlement::queries {

using veradazud_types::Result;

// "?a", "?a+1", ... "?b": the numbered placeholders of a statement that binds
// a variable number of values; empty when b < a.
std::vector<std::string> numbered_placeholders(int first, int last);

// `status` of an order (start_order_is_unbooked, retire_unbooked_start_order).
[[nodiscard]] Result<std::optional<std::string>> order_status(Connection& c, std::int64_t order_id);

// What the start commit with an order needs of the order.
struct OrderStartFacts {
  std::string status;
  std::optional<std::string> mac;
  std::optional<std::string> member_id;
  std::optional<std::int64_t> tab_id;
  bool operator==(OrderStartFacts const&) const = default;
};
[[nodiscard]] Result<std::optional<OrderStartFacts>> order_start_facts(Connection& c, std::int64_t order_id);

// Sum of the order's line totals, 0 without lines.
[[nodiscard]] Result<std::int64_t> order_line_total(Connection& c, std::int64_t order_id);
// Sum of the line totals of several orders, 0 without lines or ids.
[[nodiscard]] Result<std::int64_t> orders_line_total(Connection& c, std::span<std::int64_t const> order_ids);

// The 'start' settlement figures a prepaid time refund works from.
struct StartSettlementRefundFacts {
  std::int64_t charged_amount = 0;
  std::int64_t computed_amount = 0;
  std::optional<std::int64_t> charged_override_amount;
  std::string payment_type;
  std::int64_t prepaid_consumed_seconds = 0;
  bool operator==(StartSettlementRefundFacts const&) const = default;
};
[[nodiscard]] Result<std::optional<StartSettlementRefundFacts>> start_settlement_refund_facts(
    Connection& c, std::string_view session_id);

[[nodiscard]] Result<bool> session_has_stop_settlement(Connection& c, std::string_view session_id);

// The ledger rows an overpay reversal would repeat: same integer session id,
// type, refund flag, note (NULL matching NULL), method, and a session kind
// equal to the given one or NULL; deleted rows are not counted.
struct LedgerRowMatch {
  std::int64_t session_id = 0;
  std::string transaction_type;
  bool is_refund = false;
  std::optional<std::string> note;
  std::string payment_method;
  std::string session_kind;
};
[[nodiscard]] Result<std::int64_t> count_matching_ledger_rows(Connection& c, LedgerRowMatch const& m);

// `id` of the archive row of a runtime session.
[[nodiscard]] Result<std::optional<std::int64_t>> archive_row_id(Connection& c, std::string_view runtime_session_id);

// Whether the ledger row reverses another one; none when there is no such row.
[[nodiscard]] Result<std::optional<bool>> ledger_row_reverses_another(Connection& c, std::int64_t transaction_id);

// `id` of the console session of a console and start time.
[[nodiscard]] Result<std::optional<std::int64_t>> console_session_row_id(Connection& c, std::int64_t device_id,
                                                                         std::int64_t start_time);

// (id, scope_key) of the pending money writes of other boots whose scope key
// begins with the prefix, oldest first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> unconfirmed_time_reductions(
    Connection& c, std::string_view scope_prefix, std::string_view boot_id);

// Ids of the station's open orders on no tab created up to the moment.
[[nodiscard]] Result<std::vector<std::int64_t>> stale_open_order_ids(Connection& c, std::string_view mac,
                                                                     std::int64_t created_up_to);

}  // namespace veradazud_db::settlement::queries
