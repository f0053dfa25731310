/*
 * Describes a report request as plain values: enums name what can be computed, grouped by and
 * filtered on, and ReportQuery gathers those choices with a span and a cap. Beside each enum stand
 * a record name and a table of enumerator and text pairs; each struct has a record name and a list
 * pairing field names with member pointers. These functions take a pointer only as a tag that
 * selects the overload by type and never read through it. Generic code can thus walk a ReportQuery
 * down to its filters and enum texts without knowing the types beforehand.
 */
#pragma once
// The report builder's query over the closed sessions: which figures to
// compute, how to group them, which sessions to keep, the span of start
// times and a row cap. It is also what a saved report keeps as JSON text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::report_builder {

enum class ReportSource { Sessions };
constexpr std::string_view record_name(ReportSource const*) { return "ReportSource"; }
// The array deduces its length from the pairs given, so an enumerator added without a pair still
// compiles and is merely absent from the table. The views point at string literals and therefore
// outlive the returned array.
constexpr auto enum_names(ReportSource const*) {
  return std::array{std::pair{ReportSource::Sessions, std::string_view{"sessions"}}};
}

enum class ReportMeasure { SessionCount, RevenueTotal, RevenueAvg, DurationTotalMin, DurationAvgMin, UniqueMembers };
constexpr std::string_view record_name(ReportMeasure const*) { return "ReportMeasure"; }
constexpr auto enum_names(ReportMeasure const*) {
  return std::array{std::pair{ReportMeasure::SessionCount, std::string_view{"session_count"}},
                    std::pair{ReportMeasure::RevenueTotal, std::string_view{"revenue_total"}},
                    std::pair{ReportMeasure::RevenueAvg, std::string_view{"revenue_avg"}},
                    std::pair{ReportMeasure::DurationTotalMin, std::string_view{"duration_total_min"}},
                    std::pair{ReportMeasure::DurationAvgMin, std::string_view{"duration_avg_min"}},
                    std::pair{ReportMeasure::UniqueMembers, std::string_view{"unique_members"}}};
}

// Grouping and filtering overlap but are not the same set: session_type, console and cashier occur
// in both, member_kind can only be grouped by, and member only filtered on. The enums are separate
// types, so a dimension cannot be passed as a filter field by mistake.
enum class ReportDimension { Day, Hour, Weekday, SessionType, Console, Cashier, MemberKind };
constexpr std::string_view record_name(ReportDimension const*) { return "ReportDimension"; }
constexpr auto enum_names(ReportDimension const*) {
  return std::array{std::pair{ReportDimension::Day, std::string_view{"day"}},
                    std::pair{ReportDimension::Hour, std::string_view{"hour"}},
                    std::pair{ReportDimension::Weekday, std::string_view{"weekday"}},
                    std::pair{ReportDimension::SessionType, std::string_view{"session_type"}},
                    std::pair{ReportDimension::Console, std::string_view{"console"}},
                    std::pair{ReportDimension::Cashier, std::string_view{"cashier"}},
                    std::pair{ReportDimension::MemberKind, std::string_view{"member_kind"}}};
}

enum class ReportFilterField { SessionType, Cashier, Member, Console, IsPrepaid, MinAmount };
constexpr std::string_view record_name(ReportFilterField const*) { return "ReportFilterField"; }
constexpr auto enum_names(ReportFilterField const*) {
  return std::array{std::pair{ReportFilterField::SessionType, std::string_view{"session_type"}},
                    std::pair{ReportFilterField::Cashier, std::string_view{"cashier"}},
                    std::pair{ReportFilterField::Member, std::string_view{"member"}},
                    std::pair{ReportFilterField::Console, std::string_view{"console"}},
                    std::pair{ReportFilterField::IsPrepaid, std::string_view{"is_prepaid"}},
                    std::pair{ReportFilterField::MinAmount, std::string_view{"min_amount"}}};
}

enum class ReportFilterOp { Eq, Gte, Lte };
constexpr std::string_view record_name(ReportFilterOp const*) { return "ReportFilterOp"; }
constexpr auto enum_names(ReportFilterOp const*) {
  return std::array{std::pair{ReportFilterOp::Eq, std::string_view{"eq"}},
                    std::pair{ReportFilterOp::Gte, std::string_view{"gte"}},
                    std::pair{ReportFilterOp::Lte, std::string_view{"lte"}}};
}

// A condition on one column; the value is always text, also for the numeric
// fields, and is bound, never written into the statement.
struct ReportFilter {
  ReportFilterField field = ReportFilterField::SessionType;
  ReportFilterOp op = ReportFilterOp::Eq;
  std::string value;

  bool operator==(ReportFilter const&) const = default;
  friend constexpr std::string_view record_name(ReportFilter const*) { return "ReportFilter"; }
  friend constexpr auto fields(ReportFilter const*) {
    using namespace veradazud_types::record;
    using R = ReportFilter;
    // The record:: prefix is needed here because this struct has a member called field. Inside the
    // class body a plain field(...) would find that data member before the function brought in by
    // the using directive, and the call would not compile.
    return field_list(record::field("field", &R::field), record::field("op", &R::op),
                      record::field("value", &R::value));
  }
};

// Session start times from `from` to `to`, both included, Unix seconds.
struct DateRange {
  // With both ends included, the 86400 seconds that start at 86400 are from = 86400 and to =
  // 172799. Setting to = 172800 would also take in a session starting at the first second of the
  // next day.
  std::int64_t from = 0;
  std::int64_t to = 0;

  bool operator==(DateRange const&) const = default;
  friend constexpr std::string_view record_name(DateRange const*) { return "DateRange"; }
  friend constexpr auto fields(DateRange const*) {
    using namespace veradazud_types::record;
    return field_list(field("from", &DateRange::from), field("to", &DateRange::to));
  }
};

struct ReportQuery {
  ReportSource source = ReportSource::Sessions;
  // The defaulted comparison is sensitive to order: session_count before revenue_total is not
  // equal to the same two measures swapped. This holds for group_by and filters as well.
  std::vector<ReportMeasure> measures;
  std::vector<ReportDimension> group_by;
  std::vector<ReportFilter> filters;
  DateRange date_range;
  // An absent cap and a cap of 0 are different values and compare unequal, so test for presence
  // before reading the number.
  std::optional<std::uint32_t> row_limit;

  bool operator==(ReportQuery const&) const = default;
  friend constexpr std::string_view record_name(ReportQuery const*) { return "ReportQuery"; }
  friend constexpr auto fields(ReportQuery const*) {
    using namespace veradazud_types::record;
    using R = ReportQuery;
    return field_list(field("source", &R::source), field("measures", &R::measures), field("group_by", &R::group_by),
                      field("filters", &R::filters), field("date_range", &R::date_range),
                      field("row_limit", &R::row_limit));
  }
};

}  // namespace veradazud_types::types::report_builder
