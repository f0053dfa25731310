#include "veradazud_db/logs/search.hpp"

#include <charconv>
#include <variant>

namespace veradazud_db::logs::queries {

namespace {

using veradazud_types::in_error;
using Bound = std::variant<std::int64_t, std::string>;

void bind_values(Stmt& s, std::vector<Bound> const& values) {
  int i = 0;
  for (auto const& v : values) std::visit([&](auto const& x) { s.bind(++i, x); }, v);
}

}  // namespace

std::optional<std::int64_t> parse_signed_seconds(std::string const& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const* first = text.data();
  auto const* last = text.data() + text.size();
  if (*first == '+') ++first;
  auto const [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last || first == last) return std::nullopt;
  return v;
}

Result<LogPage> search_logs(Connection& c, std::int64_t limit, std::int64_t offset,
                            std::vector<std::string> const& terms, LogSearchFilters const& f) {
  std::vector<std::string> conds;
  std::vector<Bound> values;
  if (!terms.empty()) {
    std::string group = "(";
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i) group += " OR ";
      group +=
          "(l.action = ? OR l.category = ? OR l.pc LIKE ? OR m.username LIKE ? OR m.display_name LIKE ? OR "
          "ca.username LIKE ? OR ca.fullname LIKE ? OR l.message LIKE ?)";
      auto const pattern = "%" + terms[i] + "%";
      values.emplace_back(terms[i]);
      values.emplace_back(terms[i]);
      for (int k = 0; k < 6; ++k) values.emplace_back(pattern);
    }
    group += ")";
    conds.push_back(std::move(group));
  }
  auto text_filter = [&](std::optional<std::string> const& v, char const* column) {
    if (v && !v->empty()) {
      conds.push_back(std::string(column) + " = ?");
      values.emplace_back(*v);
    }
  };
  text_filter(f.category, "l.category");
  text_filter(f.action, "l.action");
  text_filter(f.pc, "l.pc");
  text_filter(f.ip, "l.ip");
  text_filter(f.member_id, "l.member_id");
  text_filter(f.cashier_id, "l.cashier_id");
  if (f.source) {
    conds.emplace_back("l.source = ?");
    values.emplace_back(static_cast<std::int64_t>(*f.source));
  }
  if (f.level) {
    conds.emplace_back("l.level = ?");
    values.emplace_back(*f.level);
  }
  if (f.from_timestamp) {
    if (auto const v = parse_signed_seconds(*f.from_timestamp)) {
      conds.emplace_back("l.timestamp >= ?");
      values.emplace_back(*v);
    }
  }
  if (f.to_timestamp) {
    if (auto const v = parse_signed_seconds(*f.to_timestamp)) {
      conds.emplace_back("l.timestamp <= ?");
      values.emplace_back(*v);
    }
  }
  std::string where;
  for (auto const& cond : conds) {
    where += where.empty() ? " WHERE " : " AND ";
    where += cond;
  }
  std::string const from_part =
      " FROM logs l LEFT JOIN cashiers ca ON ca.id = l.cashier_id LEFT JOIN members m ON m.id = l.member_id";

  LogPage page;
  {
    auto s = c.prepare("SELECT COUNT(*)" + from_part + where);
    if (!s) return {in_error, s.error().message};
    bind_values(*s, values);
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    page.total = *step ? s->int64(0) : 0;
  }
  auto s = c.prepare(
      "SELECT l.id, l.timestamp, l.source, l.level, l.category, l.action, l.cashier_id, l.pc, l.ip, l.member_id, "
      "l.message, COALESCE(NULLIF(TRIM(ca.fullname), ''), ca.username), m.display_name, m.username" +
      from_part + where + " ORDER BY l.timestamp DESC, l.id DESC LIMIT ? OFFSET ?");
  if (!s) return {in_error, s.error().message};
  values.emplace_back(limit);
  values.emplace_back(offset);
  bind_values(*s, values);
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    Log l;
    l.id = s->int64(0);
    l.timestamp = s->opt_int64(1);
    l.source = static_cast<std::int32_t>(s->int64(2));
    l.level = s->int64(3);
    l.category = s->text(4);
    l.action = s->text(5);
    l.cashier_id = s->opt_text(6);
    l.pc = s->opt_text(7);
    l.ip = s->opt_text(8);
    l.member_id = s->opt_text(9);
    l.message = s->opt_text(10);
    l.cashier_username = s->opt_text(11);
    l.member_display_name = s->opt_text(12);
    l.member_username = s->opt_text(13);
    page.items.push_back(std::move(l));
  }
  return page;
}

Result<std::int64_t> count_logs(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(*) FROM logs");
  if (!n) return {in_error, n.error().message};
  return n->value_or(0);
}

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
