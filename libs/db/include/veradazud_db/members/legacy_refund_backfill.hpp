#pragma once
// Older versions gave money back for membership purchases without booking a
// refund row in the money ledger; only their "refundIssued" log entry and the
// purchase's refunded total remember it. At start-up, once, each such refund
// whose log still tells its amount, time and cashier gets its refund row; a
// purchase whose logs and ledger do not add up is left alone and reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::members::legacy_refund_backfill {

using veradazud_types::Result;

inline constexpr std::string_view DONE_KEY = "members.legacy_refund_backfill.v1";
inline constexpr std::string_view LOG_MARKER_PREFIX = "members.legacy_refund_backfill.log.";

struct LegacyRefundSkip {
  std::string purchase_id;
  std::string reason;
  bool operator==(LegacyRefundSkip const&) const = default;
};

struct LegacyRefundBackfillReport {
  std::vector<LegacyRefundSkip> skipped;
  std::uint64_t purchases_checked = 0;
  std::uint64_t rows_written = 0;
  std::int64_t amount_written_minor = 0;
  bool already_done = false;
};

// One refund log entry as read back.
struct RefundLogEvent {
  std::int64_t log_id = 0;
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> refund_minor;
  std::string purchase_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
};
// Reads "purchase_id=<id> refund_minor=<amount>[ note=<note>]"; none when the
// message does not name a purchase.
std::optional<RefundLogEvent> parse_refund_log(std::int64_t log_id, std::optional<std::int64_t> timestamp,
                                               std::optional<std::string> cashier_id, std::string_view message);

// Runs the pass once (a savepoint of its own); later calls report
// `already_done`. Skipped purchases are logged as warnings.
[[nodiscard]] Result<LegacyRefundBackfillReport> backfill_legacy_membership_refunds(Connection& c);

}  // namespace veradazud_db::members::legacy_refund_backfill
