// The address of the benchmark request: which parameters pass their check.

#include <gtest/gtest.h>

#include "veradazud_server/models/telemetry/benchmark.hpp"

namespace {

// Checks which optional parameters reach the benchmark address and which texts count as a month. A
// value that fails its check is left out of the query and does not fail the call: 14 days adds
// nothing, 90 adds days=90. The comment date needs dashes and two-digit fields.
TEST(TelemetryBenchmark, TheBenchmarkParametersPassOnlyInTheirShape) {
  using veradazud_server::models::telemetry::benchmark_url;
  struct Case {
    std::optional<std::uint32_t> days;
    std::optional<std::string> comment;
    std::optional<std::string> month;
    char const* query;
  };
  Case const cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {14, std::nullopt, std::nullopt, ""},
      {90, std::nullopt, std::nullopt, "?days=90"},
      {std::nullopt, "2024-1-05", "2024-13", ""},
      {std::nullopt, "2024/01/05", "2024-00", ""},
      {std::nullopt, "2024-01-05", "2024-01", "?comment_date=2024-01-05&month=2024-01"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(benchmark_url("https://b", c.days, c.comment, c.month),
              std::string("https://b/v1/cloud/telemetry/suggestions") + c.query);
}

TEST(TelemetryBenchmark, YearMonths) {
  using veradazud_server::models::telemetry::is_year_month;
  for (auto const* good : {"2024-01", "2024-12", "0000-09"}) EXPECT_TRUE(is_year_month(good)) << good;
  // Length, separator and the range 01 to 12 all matter; the year is not limited, as 0000-09
  // passes above.
  for (auto const* bad : {"2024-13", "2024-00", "2024-1", "24-01", "2024/01", "2024-011", ""})
    EXPECT_FALSE(is_year_month(bad)) << bad;
}

}  // namespace
