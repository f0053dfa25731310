#pragma once
// The application-usage statistics report that the server lays out itself
// before rendering it to PDF: the record the window fills, and its HTML.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_types/record.hpp"

namespace VeradAzud::commands {

struct AppStatsPdfSummaryCard {
  std::string label;
  std::string value;
  std::optional<std::string> note;

  friend constexpr std::string_view record_name(AppStatsPdfSummaryCard const*) { return "AppStatsPdfSummaryCard"; }
  friend constexpr auto fields(AppStatsPdfSummaryCard const*) {
    using namespace veradazud_types::record;
    using R = AppStatsPdfSummaryCard;
    return field_list(field("label", &R::label), field("value", &R::value),
                      field("note", &R::note, DEFAULT_IF_MISSING));
  }
};

struct AppStatsPdfTableRow {
  std::string app_name;
  std::string category;
  std::string total_usage;
  std::uint32_t sessions = 0;
  std::uint32_t clients = 0;
  std::uint32_t members = 0;
  std::string avg_session;
  std::string last_used_at;
  std::string trend;

  friend constexpr std::string_view record_name(AppStatsPdfTableRow const*) { return "AppStatsPdfTableRow"; }
  friend constexpr auto fields(AppStatsPdfTableRow const*) {
    using namespace veradazud_types::record;
    using R = AppStatsPdfTableRow;
    return field_list(field("appName", &R::app_name), field("category", &R::category),
                      field("totalUsage", &R::total_usage), field("sessions", &R::sessions),
                      field("clients", &R::clients), field("members", &R::members),
                      field("avgSession", &R::avg_session), field("lastUsedAt", &R::last_used_at),
                      field("trend", &R::trend));
  }
};

struct AppStatsPdfInsight {
  std::string title;
  std::string description;

  friend constexpr std::string_view record_name(AppStatsPdfInsight const*) { return "AppStatsPdfInsight"; }
  friend constexpr auto fields(AppStatsPdfInsight const*) {
    using namespace veradazud_types::record;
    using R = AppStatsPdfInsight;
    return field_list(field("title", &R::title), field("description", &R::description));
  }
};

struct AppStatsPdfReportRequest {
  std::string brand_name;
  std::string title;
  std::string subtitle;
  std::string generated_at;
  std::string date_label;
  std::vector<std::string> filters;
  std::vector<AppStatsPdfSummaryCard> summary_cards;
  std::vector<AppStatsPdfTableRow> rows;
  std::vector<AppStatsPdfInsight> insights;

  friend constexpr std::string_view record_name(AppStatsPdfReportRequest const*) {
    return "AppStatsPdfReportRequest";
  }
  friend constexpr auto fields(AppStatsPdfReportRequest const*) {
    using namespace veradazud_types::record;
    using R = AppStatsPdfReportRequest;
    return field_list(field("brandName", &R::brand_name), field("title", &R::title),
                      field("subtitle", &R::subtitle), field("generatedAt", &R::generated_at),
                      field("dateLabel", &R::date_label), field("filters", &R::filters),
                      field("summaryCards", &R::summary_cards), field("rows", &R::rows),
                      field("insights", &R::insights));
  }
};

// The whole document in one piece, every text of the request escaped.
std::string build_app_stats_pdf_html(AppStatsPdfReportRequest const& report);

}  // namespace VeradAzud::commands
