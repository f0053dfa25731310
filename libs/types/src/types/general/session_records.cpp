#include "veradazud_types/types/general/session_records.hpp"

#include <algorithm>

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace jt = veradazud_types::json_text;

std::optional<std::string> session_payment_methods(std::vector<std::string> const& partial_methods,
                                                   std::optional<std::string> const& closing_method) {
  std::vector<std::string> seen;
  auto add = [&](std::string const& m) {
    if (m.empty() || std::find(seen.begin(), seen.end(), m) != seen.end()) return;
    seen.push_back(m);
  };
  for (auto const& m : partial_methods) add(m);
  if (closing_method) add(*closing_method);
  if (seen.empty()) return std::nullopt;
  std::string out;
  for (auto const& m : seen) {
    if (!out.empty()) out += ',';
    out += m;
  }
  return out;
}

std::vector<std::string> split_distinct_list(std::optional<std::string> const& joined) {
  std::vector<std::string> out;
  if (!joined) return out;
  std::string_view rest = *joined;
  for (;;) {
    auto const comma = rest.find(',');
    auto const piece = rest.substr(0, comma);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string bulk_stop_results_json(std::vector<BulkStopResult> const& results) {
  return detail::compact_json_text(results);
}
std::string reporting_session_rows_json(std::vector<ReportingSessionRow> const& rows) {
  return detail::compact_json_text(rows);
}
std::string ticket_kpis_json(TicketKpis const& k) { return detail::compact_json_text(k); }
std::string transaction_summary_json(TransactionSummary const& s) { return detail::compact_json_text(s); }
std::string transaction_list_response_json(TransactionListResponse const& r) { return detail::compact_json_text(r); }
std::string purchase_refund_preview_json(PurchaseRefundPreview const& p) { return detail::compact_json_text(p); }

Result<std::vector<BulkStopItem>> bulk_stop_items_from_json(std::string_view text) {
  return jt::from_text<std::vector<BulkStopItem>>(text);
}

}  // namespace veradazud_types::types::general
