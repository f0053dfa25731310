#pragma once
// The report builder over the closed sessions: a query of fixed measures,
// dimensions and filters becomes one statement assembled only from the
// program's own fragments (chosen by enumeration value) with every value of
// the query bound, plus one statement for the ungrouped totals.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/report_result.hpp"

namespace veradazud_db::report_builder::queries {

using veradazud_types::Result;
namespace rb = veradazud_types::types::report_builder;

inline constexpr char NO_MEASURE[] = "Report query needs at least one measure";
inline constexpr char BAD_NUMERIC_FILTER[] = "Invalid filter value for numeric field: '";
inline constexpr std::uint32_t DEFAULT_ROW_CAP = 1000;
inline constexpr std::uint32_t MAX_ROW_CAP = 5000;

struct DimensionSpec {
  std::string sql;
  std::string key;
  std::string label_key;
  bool operator==(DimensionSpec const&) const = default;
};

struct MeasureSpec {
  std::string key;
  std::string sql;
  std::string label_key;
  rb::ReportColumnKind kind = rb::ReportColumnKind::Count;
  bool operator==(MeasureSpec const&) const = default;
};

// The expression of a dimension; days and weekdays are shifted back by the
// business-day start hour (above 23 counts as 23), the hour is not.
DimensionSpec dimension_spec(rb::ReportDimension d, std::uint8_t day_start_hour);
MeasureSpec measure_spec(rb::ReportMeasure m);
std::vector<rb::ReportColumn> build_columns(std::vector<DimensionSpec> const& dims,
                                            std::vector<MeasureSpec> const& measures);

// Runs the query over the closed sessions started in its date range (both
// ends included). Errors: NO_MEASURE, the numeric-filter text quoting the
// value, or the database error's text; never a partial result.
[[nodiscard]] Result<rb::ReportResult> run_report(Connection& c, rb::ReportQuery const& query,
                                                  std::uint8_t day_start_hour);

}  // namespace veradazud_db::report_builder::queries
