/*
 * Carries finished figures for the owner's reports; no arithmetic is done here, so totals,
 * averages and shares are whatever the producer stored. Small row types are nested by value in
 * three larger records: CashierStats, TaxReport and RevenueStats. The daily points of the cashier
 * and revenue records are a type that comes in through an include. Generic code reaches the nested
 * rows through the fields functions, which pair a text name with a member pointer, while the
 * defaulted comparisons go through the members in declaration order and compare lists element by
 * element.
 */
#pragma once
// The owner's report records: cashier statistics, the VAT report, and the
// series and shares the reporting summary is drawn from.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_types::types::insight {

struct CashierPerformanceRow {
  std::string cashier_id;
  std::string name;
  std::uint32_t shift_count = 0;
  std::int64_t total_revenue = 0;
  std::uint32_t transaction_count = 0;
  // A whole number, so a fraction is lost: 1000 over 3 transactions is 333.33, and a stored 333
  // times 3 gives back only 999. Take sums from total_revenue, not from the average.
  std::int64_t avg_transaction = 0;
  double total_hours = 0.0;

  bool operator==(CashierPerformanceRow const&) const = default;
  friend constexpr std::string_view record_name(CashierPerformanceRow const*) { return "CashierPerformanceRow"; }
  friend constexpr auto fields(CashierPerformanceRow const*) {
    using namespace veradazud_types::record;
    using R = CashierPerformanceRow;
    return field_list(field("cashier_id", &R::cashier_id), field("name", &R::name),
                      field("shift_count", &R::shift_count), field("total_revenue", &R::total_revenue),
                      field("transaction_count", &R::transaction_count),
                      field("avg_transaction", &R::avg_transaction), field("total_hours", &R::total_hours));
  }
};

struct CashierStats {
  // The totals are stored next to the rows, not derived from them. Code that adds, drops or
  // filters entries of cashiers must update the totals itself, or the record contradicts itself.
  std::uint32_t total_cashiers = 0;
  std::uint32_t total_shifts = 0;
  std::int64_t total_revenue = 0;
  std::vector<CashierPerformanceRow> cashiers;
  std::vector<DailyDataPoint> daily_series;

  bool operator==(CashierStats const&) const = default;
  friend constexpr std::string_view record_name(CashierStats const*) { return "CashierStats"; }
  friend constexpr auto fields(CashierStats const*) {
    using namespace veradazud_types::record;
    using R = CashierStats;
    return field_list(field("total_cashiers", &R::total_cashiers), field("total_shifts", &R::total_shifts),
                      field("total_revenue", &R::total_revenue), field("cashiers", &R::cashiers),
                      field("daily_series", &R::daily_series));
  }
};

// An aggregate, so it can be filled by position: TaxRateRow{1, 2, 3, 4, 5} sets rate_bps 1,
// taxable 2, vat 3, gross 4 and count 5. The three amounts have the same type, so reordering them
// would still compile and silently swap values in such code.
struct TaxRateRow {
  std::uint32_t rate_bps = 0;
  std::int64_t taxable = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
  std::uint32_t count = 0;

  bool operator==(TaxRateRow const&) const = default;
  friend constexpr std::string_view record_name(TaxRateRow const*) { return "TaxRateRow"; }
  friend constexpr auto fields(TaxRateRow const*) {
    using namespace veradazud_types::record;
    using R = TaxRateRow;
    return field_list(field("rate_bps", &R::rate_bps), field("taxable", &R::taxable), field("vat", &R::vat),
                      field("gross", &R::gross), field("count", &R::count));
  }
};

// A source (transaction type), payment method or business day of the VAT
// report; an absent key is the empty text.
struct TaxReportRow {
  // What the key means depends on the list that holds the row: sources, payment_methods or days of
  // TaxReport. Once taken out of its list, a row no longer tells which of the three it was. Treat
  // the empty text as a group of its own, not as a row to skip, or its amounts go missing from the
  // breakdown.
  std::string key;
  std::int64_t taxable = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
  std::uint32_t count = 0;

  bool operator==(TaxReportRow const&) const = default;
  friend constexpr std::string_view record_name(TaxReportRow const*) { return "TaxReportRow"; }
  friend constexpr auto fields(TaxReportRow const*) {
    using namespace veradazud_types::record;
    using R = TaxReportRow;
    return field_list(field("key", &R::key), field("taxable", &R::taxable), field("vat", &R::vat),
                      field("gross", &R::gross), field("count", &R::count));
  }
};

struct TaxReport {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t taxable_total = 0;
  std::int64_t vat_total = 0;
  std::int64_t gross_total = 0;
  std::int64_t discount_total = 0;
  std::uint32_t count = 0;
  std::int64_t ledger_total = 0;
  // Rates have a row type of their own because they are keyed by a number; the three lists below
  // are keyed by text and share TaxReportRow.
  std::vector<TaxRateRow> rates;
  std::vector<TaxReportRow> sources;
  std::vector<TaxReportRow> payment_methods;
  std::vector<TaxReportRow> days;
  std::uint32_t cafeteria_order_count = 0;
  std::int64_t cafeteria_vat_total = 0;

  bool operator==(TaxReport const&) const = default;
  friend constexpr std::string_view record_name(TaxReport const*) { return "TaxReport"; }
  // Kept by hand in step with the members. A member left out here would still take part in the
  // comparison above but stay invisible to code that walks this list, and the compiler would not
  // complain.
  friend constexpr auto fields(TaxReport const*) {
    using namespace veradazud_types::record;
    using R = TaxReport;
    return field_list(field("from", &R::from), field("to", &R::to), field("taxable_total", &R::taxable_total),
                      field("vat_total", &R::vat_total), field("gross_total", &R::gross_total),
                      field("discount_total", &R::discount_total), field("count", &R::count),
                      field("ledger_total", &R::ledger_total), field("rates", &R::rates),
                      field("sources", &R::sources), field("payment_methods", &R::payment_methods),
                      field("days", &R::days), field("cafeteria_order_count", &R::cafeteria_order_count),
                      field("cafeteria_vat_total", &R::cafeteria_vat_total));
  }
};

struct HourlyDataPoint {
  // Each point names its own hour, so a list may be sorted by value or leave hours out without
  // losing its meaning. Look up an hour by this member, not by its index.
  std::uint32_t hour = 0;  // local hour, 0 to 23
  std::int64_t value = 0;
  std::uint32_t count = 0;

  bool operator==(HourlyDataPoint const&) const = default;
  friend constexpr std::string_view record_name(HourlyDataPoint const*) { return "HourlyDataPoint"; }
  friend constexpr auto fields(HourlyDataPoint const*) {
    using namespace veradazud_types::record;
    using R = HourlyDataPoint;
    return field_list(field("hour", &R::hour), field("value", &R::value), field("count", &R::count));
  }
};

struct CategoryBreakdown {
  std::string name;
  std::int64_t value = 0;
  std::uint32_t count = 0;
  // Compared exactly by the defaulted operator, so two shares that differ only in the last bit are
  // unequal. A NaN, as from 0.0 / 0.0, would make the record unequal even to itself.
  double percentage = 0.0;

  bool operator==(CategoryBreakdown const&) const = default;
  friend constexpr std::string_view record_name(CategoryBreakdown const*) { return "CategoryBreakdown"; }
  friend constexpr auto fields(CategoryBreakdown const*) {
    using namespace veradazud_types::record;
    using R = CategoryBreakdown;
    return field_list(field("name", &R::name), field("value", &R::value), field("count", &R::count),
                      field("percentage", &R::percentage));
  }
};

struct CashierBreakdown {
  // Since absence is an empty text and not an optional, check for emptiness before using it to
  // look up a cashier.
  std::string cashier_id;  // empty for rows without a cashier
  std::string name;
  std::int64_t value = 0;
  std::uint32_t count = 0;

  bool operator==(CashierBreakdown const&) const = default;
  friend constexpr std::string_view record_name(CashierBreakdown const*) { return "CashierBreakdown"; }
  friend constexpr auto fields(CashierBreakdown const*) {
    using namespace veradazud_types::record;
    using R = CashierBreakdown;
    return field_list(field("cashier_id", &R::cashier_id), field("name", &R::name), field("value", &R::value),
                      field("count", &R::count));
  }
};

struct RevenueStats {
  std::int64_t total_revenue = 0;
  // Unsigned, like the other counts here: subtracting a larger count from a smaller one wraps, so
  // 2 - 3 becomes 4294967295. Convert to a signed 64-bit type before taking differences between
  // periods.
  std::uint32_t total_transactions = 0;
  std::int64_t avg_transaction = 0;
  std::vector<CategoryBreakdown> by_category;
  std::vector<CashierBreakdown> by_cashier;
  std::vector<DailyDataPoint> daily_series;
  std::vector<HourlyDataPoint> hourly_series;
  // Same point type as hourly_series but a separate list, so a change to one is not carried over
  // to the other.
  std::vector<HourlyDataPoint> top_hours;

  bool operator==(RevenueStats const&) const = default;
  friend constexpr std::string_view record_name(RevenueStats const*) { return "RevenueStats"; }
  friend constexpr auto fields(RevenueStats const*) {
    using namespace veradazud_types::record;
    using R = RevenueStats;
    return field_list(field("total_revenue", &R::total_revenue), field("total_transactions", &R::total_transactions),
                      field("avg_transaction", &R::avg_transaction), field("by_category", &R::by_category),
                      field("by_cashier", &R::by_cashier), field("daily_series", &R::daily_series),
                      field("hourly_series", &R::hourly_series), field("top_hours", &R::top_hours));
  }
};

}  // namespace veradazud_types::types::insight
