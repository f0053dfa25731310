#pragma once
// Saved report-builder queries: a name, the query as its compact JSON text,
// an optional chart kind and a position fixed at insert. The store never runs
// a query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/report_result.hpp"

namespace veradazud_db::saved_reports::queries {

using veradazud_types::Result;
using veradazud_types::types::report_builder::ReportQuery;
using veradazud_types::types::report_builder::SavedReport;

inline constexpr char CORRUPT_QUERY[] = "Corrupt saved report query_json: ";

// The compact JSON text a query is kept as.
std::string query_json_text(ReportQuery const& q);

// The row; "Query returned no rows" when there is none, CORRUPT_QUERY and
// the reader's error when its query text does not read.
[[nodiscard]] Result<SavedReport> fetch_saved_report(Connection& c, std::int64_t id);
// Every readable row by position, then id; unreadable ones are logged and
// skipped.
[[nodiscard]] Result<std::vector<SavedReport>> list_saved_reports(Connection& c);
// Inserted one position above the highest (0 for the first).
[[nodiscard]] Result<SavedReport> insert_saved_report(Connection& c, std::string_view name,
                                                      std::string_view query_json,
                                                      std::optional<std::string> const& chart_kind);
// Replaces name, query and chart kind; a missing id fails with "no rows".
[[nodiscard]] Result<SavedReport> update_saved_report(Connection& c, std::int64_t id, std::string_view name,
                                                      std::string_view query_json,
                                                      std::optional<std::string> const& chart_kind);
// Both succeed also when no row has the id.
[[nodiscard]] Result<void> rename_saved_report(Connection& c, std::int64_t id, std::string_view name);
[[nodiscard]] Result<void> delete_saved_report(Connection& c, std::int64_t id);

}  // namespace veradazud_db::saved_reports::queries
