#pragma once
// What the server keeps of the cafe's AI service account: the last reported
// query allowance, the chart kind of an answer, and a stored day of
// business suggestions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::ai_assistant {

struct AiQuota {
  std::int64_t monthly_limit = 0;
  std::int64_t used = 0;
  std::int64_t remaining = 0;
  std::int64_t resets_at = 0;
  std::int64_t credit_balance = 0;

  bool operator==(AiQuota const&) const = default;
};
constexpr std::string_view record_name(AiQuota const*) { return "AiQuota"; }
constexpr auto fields(AiQuota const*) {
  using namespace veradazud_types::record;
  using R = AiQuota;
  return field_list(field("monthly_limit", &R::monthly_limit), field("used", &R::used),
                    field("remaining", &R::remaining), field("resets_at", &R::resets_at),
                    field("credit_balance", &R::credit_balance));
}

enum class AiChartKind { Bar, Line, Candle, Donut, Table, None };

// The variant's name, as the audit log stores it.
constexpr std::string_view chart_kind_name(AiChartKind k) {
  switch (k) {
    case AiChartKind::Bar: return "Bar";
    case AiChartKind::Line: return "Line";
    case AiChartKind::Candle: return "Candle";
    case AiChartKind::Donut: return "Donut";
    case AiChartKind::Table: return "Table";
    case AiChartKind::None: return "None";
  }
  return "None";
}

struct AiSuggestionRecord {
  std::int64_t id = 0;
  std::string generated_date;
  std::string suggestions_json;
  std::optional<std::string> raw_summary;
  bool parse_ok = true;
  std::int64_t created_at = 0;

  bool operator==(AiSuggestionRecord const&) const = default;
};
constexpr std::string_view record_name(AiSuggestionRecord const*) { return "AiSuggestionRecord"; }
constexpr auto fields(AiSuggestionRecord const*) {
  using namespace veradazud_types::record;
  using R = AiSuggestionRecord;
  return field_list(field("id", &R::id), field("generated_date", &R::generated_date),
                    field("suggestions_json", &R::suggestions_json), field("raw_summary", &R::raw_summary),
                    field("parse_ok", &R::parse_ok), field("created_at", &R::created_at));
}

}  // namespace veradazud_types::types::ai_assistant
