#include "veradazud_types/types/general/log_records.hpp"

#include <charconv>
#include <limits>

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace jt = veradazud_types::json_text;

namespace {


// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> log_filter_from_bound(LogSearchFilters const& f) {
  if (!f.from_timestamp || f.from_timestamp->empty()) return std::nullopt;
  return decimal(*f.from_timestamp).value_or(0);
}

std::optional<std::int64_t> log_filter_to_bound(LogSearchFilters const& f) {
  if (!f.to_timestamp || f.to_timestamp->empty()) return std::nullopt;
  return decimal(*f.to_timestamp).value_or(std::numeric_limits<std::int64_t>::max());
}

LiveLogEntry live_log_entry_from_log(Log const& row, std::optional<std::string> pc_label) {
  LiveLogEntry e;
  if (row.id) e.id = static_cast<std::int64_t>(*row.id);
  e.timestamp = row.timestamp.value_or(0);
  e.level = row.level;
  e.category = row.category;
  e.action = row.action;
  e.pc = row.pc;
  e.pc_label = row.pc ? std::move(pc_label) : std::nullopt;
  e.ip = row.ip;
  e.member_id = row.member_id;
  e.member_display_name = row.member_display_name;
  e.message = row.message;
  e.cashier_id = row.cashier_id;
  e.persisted = true;
  return e;
}

std::string log_json(Log const& row) { return detail::compact_json_text(row); }
std::string log_list_response_json(LogListResponse const& page) { return detail::compact_json_text(page); }
std::string audit_log_list_response_json(AuditLogListResponse const& page) { return detail::compact_json_text(page); }
std::string recycle_bin_entries_json(std::vector<RecycleBinEntry> const& entries) {
  return detail::compact_json_text(entries);
}

Result<Log> log_from_json(std::string_view text) { return jt::from_text<Log>(text); }
Result<LogSearchFilters> log_search_filters_from_json(std::string_view text) {
  return jt::from_text<LogSearchFilters>(text);
}

}  // namespace veradazud_types::types::general
