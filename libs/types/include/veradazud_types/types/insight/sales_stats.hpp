/*
 * Gathers the cafeteria's sales figures into one record, SalesStats, which nests product rows and
 * order-total buckets by value. The category shares and daily points are reused from the report
 * records, so a change to those types changes this record too. Values are only held, named and
 * compared here, not computed.
 */
#pragma once
// The cafeteria sales statistics of a period: totals, the best-selling
// products, categories, the day-by-day series, and the spread of order
// totals (a histogram of basket sizes and their median).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_types::types::insight {

struct ProductSalesRow {
  // The row's only identification: it holds no product id, so two products with the same name
  // cannot be told apart from it.
  std::string product_name;
  // Fractional quantities fit, but sums may be inexact: adding 0.1 ten times does not give exactly
  // 1.0. Avoid testing for equality.
  double qty_sold = 0.0;
  std::int64_t total_revenue = 0;
  std::uint32_t order_count = 0;

  bool operator==(ProductSalesRow const&) const = default;
  friend constexpr std::string_view record_name(ProductSalesRow const*) { return "ProductSalesRow"; }
  friend constexpr auto fields(ProductSalesRow const*) {
    using namespace veradazud_types::record;
    using R = ProductSalesRow;
    return field_list(field("product_name", &R::product_name), field("qty_sold", &R::qty_sold),
                      field("total_revenue", &R::total_revenue), field("order_count", &R::order_count));
  }
};

// One bucket of order totals: [from_minor, to_minor), the last one open
// upwards.
struct AmountBin {
  // The lower bound belongs to the bucket and the upper does not: with [0, 1000) and [1000, 2000),
  // an order of 1000 counts in the second. Only its place at the end marks the open bucket, so do
  // not test against to_minor there.
  std::int64_t from_minor = 0;
  std::int64_t to_minor = 0;
  std::uint32_t order_count = 0;
  std::int64_t amount_minor = 0;

  bool operator==(AmountBin const&) const = default;
  friend constexpr std::string_view record_name(AmountBin const*) { return "AmountBin"; }
  friend constexpr auto fields(AmountBin const*) {
    using namespace veradazud_types::record;
    using R = AmountBin;
    return field_list(field("from_minor", &R::from_minor), field("to_minor", &R::to_minor),
                      field("order_count", &R::order_count), field("amount_minor", &R::amount_minor));
  }
};

struct SalesStats {
  std::int64_t total_sales = 0;
  std::uint32_t total_orders = 0;
  std::int64_t avg_order_value = 0;
  std::vector<ProductSalesRow> top_products;
  std::vector<CategoryBreakdown> by_category;
  std::vector<DailyDataPoint> daily_series;
  std::vector<AmountBin> basket_histogram;
  // Less swayed by single large orders than the average: for 100, 200 and 900 the median is 200
  // but the average 400. It cannot be worked out exactly from the buckets, and 0 is also the
  // default, so check total_orders first.
  std::int64_t basket_median_minor = 0;

  bool operator==(SalesStats const&) const = default;
  friend constexpr std::string_view record_name(SalesStats const*) { return "SalesStats"; }
  friend constexpr auto fields(SalesStats const*) {
    using namespace veradazud_types::record;
    using R = SalesStats;
    return field_list(field("total_sales", &R::total_sales), field("total_orders", &R::total_orders),
                      field("avg_order_value", &R::avg_order_value), field("top_products", &R::top_products),
                      field("by_category", &R::by_category), field("daily_series", &R::daily_series),
                      field("basket_histogram", &R::basket_histogram),
                      field("basket_median_minor", &R::basket_median_minor));
  }
};

}  // namespace veradazud_types::types::insight
