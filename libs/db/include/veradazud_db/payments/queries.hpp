#pragma once
// The local copy of the cafe's online payment records (payments members made
// through the vendor's cloud): the pending net and a period's sums, the
// payments of a period, and the records grouped into monthly payouts.
// Nothing here writes the table; the rows mirror the cloud's records.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/payments.hpp"

namespace veradazud_db::payments::queries {

using veradazud_types::Result;

struct PaymentSummary {
  std::int64_t pending_net_minor = 0;  // every pending record, of all time
  std::int64_t period_gross_minor = 0;  // pending and paid records of the period
  std::int64_t period_commission_minor = 0;
  std::int64_t period_net_minor = 0;

  bool operator==(PaymentSummary const&) const = default;
};

// One calendar month (UTC) of the schedule: "%Y-%m", the gross of every
// record of the month whatever its state, the earliest positive payout time
// (0 when none) and the month's state text.
struct PayoutScheduleRow {
  std::string period;
  std::int64_t gross_minor = 0;
  std::int64_t payout_date = 0;
  std::string status;

  bool operator==(PayoutScheduleRow const&) const = default;
};

// Bounds are inclusive epoch seconds.
[[nodiscard]] Result<PaymentSummary> get_payment_summary(Connection& c, std::int64_t from, std::int64_t to);
// Newest first.
[[nodiscard]] Result<std::vector<veradazud_types::types::payments::PaymentRecord>> list_payment_records(
    Connection& c, std::int64_t from, std::int64_t to);
// Newest month first.
[[nodiscard]] Result<std::vector<PayoutScheduleRow>> list_payout_schedule_raw(Connection& c);

}  // namespace veradazud_db::payments::queries
