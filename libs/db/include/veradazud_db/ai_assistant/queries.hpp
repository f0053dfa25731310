#pragma once
// Local traces of the owner's AI assistant: the cached quota (one row), the
// audit log of questions sent, and the daily log of generated suggestions
// (the highest id of a date is that date's current set).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/ai_assistant/records.hpp"

namespace veradazud_db::ai_assistant::queries {

using veradazud_types::Result;
using veradazud_types::types::ai_assistant::AiChartKind;
using veradazud_types::types::ai_assistant::AiQuota;
using veradazud_types::types::ai_assistant::AiSuggestionRecord;

// Five zeros while no quota was ever stored.
[[nodiscard]] Result<AiQuota> load_ai_quota(Connection& c);
[[nodiscard]] Result<void> upsert_ai_quota(Connection& c, AiQuota const& q);

// A query id logged already keeps its first row.
[[nodiscard]] Result<void> insert_ai_query_log(Connection& c, std::string_view id, std::string_view question,
                                               AiChartKind chart_kind, std::optional<std::string_view> error,
                                               bool ok);

// The new row's id; a later row of the same date supersedes it.
[[nodiscard]] Result<std::int64_t> insert_ai_suggestions(Connection& c, std::string_view generated_date,
                                                         std::string_view suggestions_json,
                                                         std::optional<std::string_view> raw_summary, bool parse_ok,
                                                         std::int64_t created_at);

// The current row of each of the `dates` most recent dates, newest first.
[[nodiscard]] Result<std::vector<AiSuggestionRecord>> list_ai_suggestions_history(Connection& c,
                                                                                  std::int64_t dates);
[[nodiscard]] Result<std::optional<AiSuggestionRecord>> get_latest_ai_suggestions_for_date(Connection& c,
                                                                                           std::string_view date);

[[nodiscard]] Result<AiSuggestionRecord> row_to_ai_suggestion_record(Stmt const& s);

}  // namespace veradazud_db::ai_assistant::queries
