/*
 * Searches the log with optional filters and paging, and counts entries by time range. search_logs
 * collects SQL conditions and their values side by side, counts the matches for the page total,
 * then runs the same conditions again with a limit and offset. The placeholders are plain question
 * marks filled from left to right, so values must be added in the order in which their conditions
 * appear in the SQL.
 */
#include "veradazud_db/logs/search.hpp"

#include <charconv>

#include "bound_conditions.hpp"

namespace veradazud_db::logs::queries {

namespace {

using veradazud_types::in_error;

}  // namespace

// The whole text must be one number in range: "+90" gives 90, while "90s", a lone "+" and an
// overflowing value give nullopt.
std::optional<std::int64_t> parse_signed_seconds(std::string const& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const* first = text.data();
  auto const* last = text.data() + text.size();
  // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over here.
  if (*first == '+') ++first;
  auto const [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last || first == last) return std::nullopt;
  return v;
}

Result<LogPage> search_logs(Connection& c, std::int64_t limit, std::int64_t offset,
                            std::vector<std::string> const& terms, LogSearchFilters const& f) {
  detail::BoundConditions conds;
  if (!terms.empty()) {
    std::string group = "(";
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i) group += " OR ";
      group +=
          "(l.action = ? OR l.category = ? OR l.pc LIKE ? OR m.username LIKE ? OR m.display_name LIKE ? OR "
          "ca.username LIKE ? OR ca.fullname LIKE ? OR l.message LIKE ?)";
    }
    group += ")";
    conds.add(group);
    // Each term fills eight placeholders: two exact ones for action and category, then six LIKE
    // patterns. A change to the group text above needs the same change here.
    for (auto const& term : terms) {
      auto const pattern = "%" + term + "%";
      conds.append_value(term);
      conds.append_value(term);
      for (int k = 0; k < 6; ++k) conds.append_value(pattern);
    }
  }
  auto text_filter = [&](std::optional<std::string> const& v, char const* column) {
    // An empty string counts as no filter, not as a search for empty values.
    if (v && !v->empty()) conds.add(std::string(column) + " = ?", *v);
  };
  text_filter(f.category, "l.category");
  text_filter(f.action, "l.action");
  text_filter(f.pc, "l.pc");
  text_filter(f.ip, "l.ip");
  text_filter(f.member_id, "l.member_id");
  text_filter(f.cashier_id, "l.cashier_id");
  if (f.source) conds.add("l.source = ?", static_cast<std::int64_t>(*f.source));
  if (f.level) conds.add("l.level = ?", *f.level);
  if (f.from_timestamp) {
    // Text that does not parse adds no condition, which leaves this end of the range open.
    if (auto const v = parse_signed_seconds(*f.from_timestamp)) conds.add("l.timestamp >= ?", *v);
  }
  if (f.to_timestamp) {
    if (auto const v = parse_signed_seconds(*f.to_timestamp)) conds.add("l.timestamp <= ?", *v);
  }
  std::string const from_part =
      " FROM logs l LEFT JOIN cashiers ca ON ca.id = l.cashier_id LEFT JOIN members m ON m.id = l.member_id";

  LogPage page;
  VZ_TRY_ASSIGN(total, conds.count(c, from_part));
  page.total = total;
  auto s = c.prepare(
      "SELECT l.id, l.timestamp, l.source, l.level, l.category, l.action, l.cashier_id, l.pc, l.ip, l.member_id, "
      "l.message, COALESCE(NULLIF(TRIM(ca.fullname), ''), ca.username), m.display_name, m.username" +
      from_part + conds.where() + " ORDER BY l.timestamp DESC, l.id DESC LIMIT ? OFFSET ?");
  if (!s) return {in_error, s.error().message};
  // LIMIT and OFFSET stand last in the SQL, so their values go in last, and only once the count
  // has been taken.
  conds.append_value(limit);
  conds.append_value(offset);
  conds.bind(*s);
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    page.items.push_back(read_log_row(*s));
  }
  return page;
}

Result<std::int64_t> count_logs(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(*) FROM logs");
  if (!n) return {in_error, n.error().message};
  return n->value_or(0);
}

// BETWEEN includes both ends, and a range with from above to counts nothing.
Result<std::int64_t> count_logs_in_range(Connection& c, std::int64_t from, std::int64_t to) {
  auto n = c.query_int64("SELECT COUNT(*) FROM logs WHERE timestamp BETWEEN ?1 AND ?2", from, to);
  if (!n) return {in_error, n.error().message};
  return n->value_or(0);
}

Result<bool> log_is_in_range(Connection& c, std::int64_t id, std::int64_t from, std::int64_t to) {
  auto n = c.query_int64("SELECT COUNT(*) FROM logs WHERE id = ?1 AND timestamp BETWEEN ?2 AND ?3", id, from, to);
  if (!n) return {in_error, n.error().message};
  return n->value_or(0) > 0;
}

}  // namespace veradazud_db::logs::queries
