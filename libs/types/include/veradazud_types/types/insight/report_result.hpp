/*
 * Holds the outcome of a report as a table in two halves: ReportColumn entries say what a column
 * is, and ReportRow entries carry bare texts and numbers with no names attached. ReportResult
 * joins them with the totals, a chart suggestion and the truncation state. SavedReport goes the
 * other way and keeps the question, a whole ReportQuery by value, but no result rows. The enums
 * and structs expose names, texts and member pointers through the same tag-pointer functions as
 * the query types.
 */
#pragma once
// What the report builder returns and keeps: a result table with its column
// descriptions, totals and chart hint, and a saved report (a named query).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/report_query.hpp"

namespace veradazud_types::types::report_builder {

enum class ReportColumnRole { Dimension, Measure };
constexpr std::string_view record_name(ReportColumnRole const*) { return "ReportColumnRole"; }
constexpr auto enum_names(ReportColumnRole const*) {
  return std::array{std::pair{ReportColumnRole::Dimension, std::string_view{"dimension"}},
                    std::pair{ReportColumnRole::Measure, std::string_view{"measure"}}};
}

// Kind tells how a cell is to be read, while role tells which side of the table the column is on.
// The two are stored separately, and the type does not tie one to the other.
enum class ReportColumnKind { Text, Money, Count, Minutes };
constexpr std::string_view record_name(ReportColumnKind const*) { return "ReportColumnKind"; }
constexpr auto enum_names(ReportColumnKind const*) {
  return std::array{std::pair{ReportColumnKind::Text, std::string_view{"text"}},
                    std::pair{ReportColumnKind::Money, std::string_view{"money"}},
                    std::pair{ReportColumnKind::Count, std::string_view{"count"}},
                    std::pair{ReportColumnKind::Minutes, std::string_view{"minutes"}}};
}

enum class ChartHint { Kpi, Line, Bar, Table };
constexpr std::string_view record_name(ChartHint const*) { return "ChartHint"; }
constexpr auto enum_names(ChartHint const*) {
  return std::array{std::pair{ChartHint::Kpi, std::string_view{"kpi"}},
                    std::pair{ChartHint::Line, std::string_view{"line"}},
                    std::pair{ChartHint::Bar, std::string_view{"bar"}},
                    std::pair{ChartHint::Table, std::string_view{"table"}}};
}

struct ReportColumn {
  std::string key;
  std::string label_key;
  ReportColumnRole role = ReportColumnRole::Dimension;
  ReportColumnKind kind = ReportColumnKind::Text;

  bool operator==(ReportColumn const&) const = default;
  friend constexpr std::string_view record_name(ReportColumn const*) { return "ReportColumn"; }
  friend constexpr auto fields(ReportColumn const*) {
    using namespace veradazud_types::record;
    using R = ReportColumn;
    return field_list(field("key", &R::key), field("label_key", &R::label_key), field("role", &R::role),
                      field("kind", &R::kind));
  }
};

struct ReportRow {
  std::vector<std::string> dims;
  // Money, counts and minutes share one number type here. A double holds whole numbers exactly up
  // to 9007199254740992 (2 to the power 53); beyond that, neighbouring integers can collapse into
  // one value.
  std::vector<double> values;

  bool operator==(ReportRow const&) const = default;
  friend constexpr std::string_view record_name(ReportRow const*) { return "ReportRow"; }
  friend constexpr auto fields(ReportRow const*) {
    using namespace veradazud_types::record;
    return field_list(field("dims", &ReportRow::dims), field("values", &ReportRow::values));
  }
};

struct ReportResult {
  std::vector<ReportColumn> columns;
  std::vector<ReportRow> rows;
  // Do not rebuild these by adding up the rows. If one row averages 10 over one session and
  // another averages 20 over three, the average over the sessions is 70 / 4 = 17.5, neither 30 nor
  // 15. Rows cut off by the cap would be missing from such a sum too.
  std::vector<double> totals;  // one per measure, over every matching session
  ChartHint chart_hint = ChartHint::Kpi;
  std::uint32_t row_count = 0;
  bool truncated = false;

  bool operator==(ReportResult const&) const = default;
  friend constexpr std::string_view record_name(ReportResult const*) { return "ReportResult"; }
  friend constexpr auto fields(ReportResult const*) {
    using namespace veradazud_types::record;
    using R = ReportResult;
    return field_list(field("columns", &R::columns), field("rows", &R::rows), field("totals", &R::totals),
                      field("chart_hint", &R::chart_hint), field("row_count", &R::row_count),
                      field("truncated", &R::truncated));
  }
};

struct SavedReport {
  std::int64_t id = 0;
  std::string name;
  ReportQuery query;
  // Free text rather than a ChartHint, so the type does not limit it to the four hint texts. An
  // absent kind also differs from an empty one.
  std::optional<std::string> chart_kind;
  std::int32_t sort_order = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // Compares the id, name and both time fields as well, so two saved reports with the same
  // question are usually unequal. Compare the query members to find out whether they ask the same
  // thing.
  bool operator==(SavedReport const&) const = default;
  friend constexpr std::string_view record_name(SavedReport const*) { return "SavedReport"; }
  friend constexpr auto fields(SavedReport const*) {
    using namespace veradazud_types::record;
    using R = SavedReport;
    return field_list(field("id", &R::id), field("name", &R::name), field("query", &R::query),
                      field("chart_kind", &R::chart_kind), field("sort_order", &R::sort_order),
                      field("created_at", &R::created_at), field("updated_at", &R::updated_at));
  }
};

}  // namespace veradazud_types::types::report_builder
