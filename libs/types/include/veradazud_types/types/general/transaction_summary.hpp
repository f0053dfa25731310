#pragma once
// The one-call overview of the ledger for a period: counts, takings, the
// series per hour and per business day, the revenue categories, session time
// and member debt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_types::types::general {

struct TransactionSummary {
  std::string date_key;
  std::uint32_t total_count = 0;
  std::int64_t total_amount = 0;
  std::int64_t average_amount = 0;
  std::vector<std::string> categories;
  std::vector<std::string> cashiers;
  std::vector<std::string> hostnames;  // MAC addresses
  std::uint32_t sessions_count = 0;
  std::int64_t sessions_total = 0;  // minutes
  std::int64_t sessions_avg = 0;    // minutes
  std::int64_t debt_accrued_minor = 0;
  std::int64_t debt_outstanding_minor = 0;
  std::vector<insight::HourlyDataPoint> hourly_series;
  std::vector<insight::DailyDataPoint> daily_series;
  std::vector<insight::CategoryBreakdown> category_breakdown;

  bool operator==(TransactionSummary const&) const = default;
  friend constexpr std::string_view record_name(TransactionSummary const*) { return "TransactionSummary"; }
  friend constexpr auto fields(TransactionSummary const*) {
    using namespace veradazud_types::record;
    using R = TransactionSummary;
    return field_list(field("date_key", &R::date_key), field("total_count", &R::total_count),
                      field("total_amount", &R::total_amount), field("average_amount", &R::average_amount),
                      field("categories", &R::categories), field("cashiers", &R::cashiers),
                      field("hostnames", &R::hostnames), field("sessions_count", &R::sessions_count),
                      field("sessions_total", &R::sessions_total), field("sessions_avg", &R::sessions_avg),
                      field("debt_accrued_minor", &R::debt_accrued_minor),
                      field("debt_outstanding_minor", &R::debt_outstanding_minor),
                      field("hourly_series", &R::hourly_series), field("daily_series", &R::daily_series),
                      field("category_breakdown", &R::category_breakdown));
  }
};

}  // namespace veradazud_types::types::general
