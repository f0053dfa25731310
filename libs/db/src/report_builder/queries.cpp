// The report builder's two statements. Their text comes only from the fixed
// fragments below; the date range, the filter values and the row cap are
// bound in the order their placeholders stand.

#include "veradazud_db/report_builder/queries.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include "store_rows.hpp"

namespace veradazud_db::report_builder::queries {

namespace {

using Bound = std::variant<std::int64_t, std::string>;

// "+5", "-3", "42": an optional sign then digits only, within 64 bits.
std::optional<std::int64_t> whole_number(std::string_view v) {
  // The sign is split off first because std::from_chars accepts a minus but no plus. "+5" leaves
  // "5", while "+-5" leaves "-5" and fails the digit check, as do a lone sign and an empty value.
  std::string_view digits = v;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  // Parse with the sign so that the most negative value reads.
  std::string const text = (negative ? "-" : "") + std::string(digits);
  std::int64_t out = 0;
  // Digits alone may still not fit: 9223372036854775808 is out of range and gives nothing, while
  // the same digits with a minus are the smallest 64-bit value and do fit.
  auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Filters reach the SQL only through this fixed list, so a new field needs a column here and a
// decision in is_numeric. The return after the switch covers a value outside the enumeration.
char const* column_of(rb::ReportFilterField f) {
  switch (f) {
    case rb::ReportFilterField::SessionType: return "session_type";
    case rb::ReportFilterField::Cashier: return "cashier_id";
    case rb::ReportFilterField::Member: return "member_id";
    case rb::ReportFilterField::Console: return "console_id";
    case rb::ReportFilterField::IsPrepaid: return "is_prepaid";
    case rb::ReportFilterField::MinAmount: return "amount";
  }
  return "session_type";
}

// Decides whether run_report parses the filter value and binds it as an integer or binds it as
// text. IsPrepaid therefore takes "1" or "0"; "true" is rejected as not numeric.
bool is_numeric(rb::ReportFilterField f) {
  return f == rb::ReportFilterField::Console || f == rb::ReportFilterField::IsPrepaid ||
         f == rb::ReportFilterField::MinAmount;
}

char const* operator_of(rb::ReportFilterOp op) {
  switch (op) {
    case rb::ReportFilterOp::Eq: return "=";
    case rb::ReportFilterOp::Gte: return ">=";
    case rb::ReportFilterOp::Lte: return "<=";
  }
  return "=";
}

// SQLite numbers its placeholders from 1. After n values the next free index is n + 1, which
// run_report uses for the row limit.
void bind_all(Stmt& st, std::vector<Bound> const& values) {
  int i = 1;
  for (auto const& v : values) {
    std::visit([&](auto const& x) { st.bind(i, x); }, v);
    ++i;
  }
}

// A dimension cell as text: NULL and blobs empty, numbers in decimal.
std::string cell_text(Stmt const& st, int col) {
  switch (st.column_type(col)) {
    case ColumnType::Null:
    case ColumnType::Blob: return {};
    case ColumnType::Integer: return std::to_string(st.int64(col));
    case ColumnType::Real: {
      char buf[64];
      // std::to_chars writes the shortest text that reads back as the same number, so 1.5 becomes
      // "1.5". It adds no terminating zero, hence the string is cut at r.ptr.
      auto const r = std::to_chars(buf, buf + sizeof buf, st.real(col));
      return std::string(buf, r.ptr);
    }
    case ColumnType::Text: return st.text(col);
  }
  return {};
}

// Reads n neighbouring columns starting at first. With two dimensions and three measures these are
// columns 2, 3 and 4; the totals statement has no dimensions and starts at 0.
Result<std::vector<double>> measure_values(Stmt const& st, int first, std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    VZ_TRY_ASSIGN(v, rows::real(st, first + static_cast<int>(i)));
    out.push_back(v);
  }
  return out;
}

}  // namespace

// The shift moves the start of a business day. With day_start_hour 6 it is '-6 hours', so a
// session begun at 02:30 counts towards the previous day. Hours above 23 are cut to 23, which
// keeps the shift below a full day.
DimensionSpec dimension_spec(rb::ReportDimension d, std::uint8_t day_start_hour) {
  std::string const shift = "'-" + std::to_string(std::min<std::uint8_t>(day_start_hour, 23)) + " hours'";
  switch (d) {
    case rb::ReportDimension::Day:
      return {"date(start_time,'unixepoch','localtime'," + shift + ")", "day", "reportBuilder.dim.day"};
    case rb::ReportDimension::Hour:
      // The hour stays unshifted, since it shows the time on the clock and not the business day.
      return {"strftime('%H', start_time,'unixepoch','localtime')", "hour", "reportBuilder.dim.hour"};
    case rb::ReportDimension::Weekday:
      // SQLite gives "0" for Sunday up to "6" for Saturday. With a day start of 6, Monday 03:00
      // falls under "0".
      return {"strftime('%w', start_time,'unixepoch','localtime'," + shift + ")", "weekday",
              "reportBuilder.dim.weekday"};
    case rb::ReportDimension::SessionType: return {"session_type", "session_type", "reportBuilder.dim.sessionType"};
    // Sessions without a console are grouped under 0; likewise, a NULL cashier and an empty one
    // share a group below.
    case rb::ReportDimension::Console: return {"COALESCE(console_id,0)", "console", "reportBuilder.dim.console"};
    case rb::ReportDimension::Cashier: return {"COALESCE(cashier_id,'')", "cashier", "reportBuilder.dim.cashier"};
    case rb::ReportDimension::MemberKind:
      return {"CASE WHEN member_id IS NULL THEN 'guest' ELSE 'member' END", "member_kind",
              "reportBuilder.dim.memberKind"};
  }
  return {"session_type", "session_type", "reportBuilder.dim.sessionType"};
}

// SUM and AVG give NULL when there is nothing to add up, and COALESCE turns that into 0 so that a
// report over no sessions still has numbers. COUNT(DISTINCT member_id) skips NULL, so guests are
// not counted as members.
MeasureSpec measure_spec(rb::ReportMeasure m) {
  using K = rb::ReportColumnKind;
  switch (m) {
    case rb::ReportMeasure::SessionCount:
      return {"session_count", "COUNT(*)", "reportBuilder.measure.sessionCount", K::Count};
    case rb::ReportMeasure::RevenueTotal:
      return {"revenue_total", "COALESCE(SUM(amount),0)", "reportBuilder.measure.revenueTotal", K::Money};
    case rb::ReportMeasure::RevenueAvg:
      return {"revenue_avg", "COALESCE(AVG(amount),0)", "reportBuilder.measure.revenueAvg", K::Money};
    case rb::ReportMeasure::DurationTotalMin:
      return {"duration_total_min", "COALESCE(SUM(duration_minutes),0)", "reportBuilder.measure.durationTotalMin",
              K::Minutes};
    case rb::ReportMeasure::DurationAvgMin:
      return {"duration_avg_min", "COALESCE(AVG(duration_minutes),0)", "reportBuilder.measure.durationAvgMin",
              K::Minutes};
    case rb::ReportMeasure::UniqueMembers:
      return {"unique_members", "COUNT(DISTINCT member_id)", "reportBuilder.measure.uniqueMembers", K::Count};
  }
  return {"session_count", "COUNT(*)", "reportBuilder.measure.sessionCount", K::Count};
}

// Dimensions come before measures, the same order in which run_report selects them and fills the
// dims and values of each row.
std::vector<rb::ReportColumn> build_columns(std::vector<DimensionSpec> const& dims,
                                            std::vector<MeasureSpec> const& measures) {
  std::vector<rb::ReportColumn> out;
  out.reserve(dims.size() + measures.size());
  for (auto const& d : dims)
    out.push_back({d.key, d.label_key, rb::ReportColumnRole::Dimension, rb::ReportColumnKind::Text});
  for (auto const& m : measures) out.push_back({m.key, m.label_key, rb::ReportColumnRole::Measure, m.kind});
  return out;
}

// Runs one grouped, capped statement for the rows and a second, ungrouped one for the totals. Both
// share the same condition text and bound values, so they cover the same sessions.
Result<rb::ReportResult> run_report(Connection& c, rb::ReportQuery const& query, std::uint8_t day_start_hour) {
  if (query.measures.empty()) return {in_error, std::string(NO_MEASURE)};
  std::vector<DimensionSpec> dims;
  for (auto const d : query.group_by) dims.push_back(dimension_spec(d, day_start_hour));
  std::vector<MeasureSpec> measures;
  for (auto const m : query.measures) measures.push_back(measure_spec(m));

  std::string select;
  for (auto const& d : dims) select += (select.empty() ? "" : ", ") + d.sql;
  std::string aggregates;
  for (auto const& m : measures) aggregates += (aggregates.empty() ? "" : ", ") + m.sql;
  select += (select.empty() ? "" : ", ") + aggregates;

  // Only closed sessions count, and both ends of the date range are included. Each placeholder
  // added to this text needs its value appended to values at the same step, because binding goes
  // purely by position.
  std::string where = "is_open = 0 AND start_time >= ? AND start_time <= ?";
  std::vector<Bound> values{query.date_range.from, query.date_range.to};
  for (auto const& f : query.filters) {
    where += std::string(" AND ") + column_of(f.field) + " " + operator_of(f.op) + " ?";
    if (is_numeric(f.field)) {
      auto const n = whole_number(f.value);
      if (!n) return {in_error, std::string(BAD_NUMERIC_FILTER) + f.value + "'"};
      values.emplace_back(*n);
    } else {
      values.emplace_back(f.value);
    }
  }
  std::string grouping;
  if (!dims.empty()) {
    // Groups by column position, which works because the dimensions lead the select list: two of
    // them give GROUP BY 1,2. Without dimensions there is no grouping and the aggregates yield a
    // single row.
    grouping = "\n GROUP BY ";
    for (std::size_t i = 0; i < dims.size(); ++i) grouping += (i ? "," : "") + std::to_string(i + 1);
  }
  // A requested limit can lower the cap but not lift it above MAX_ROW_CAP. A limit of 0 gives no
  // rows, only the truncated mark.
  std::uint32_t const cap = query.row_limit ? std::min(*query.row_limit, MAX_ROW_CAP) : DEFAULT_ROW_CAP;

  rb::ReportResult out;
  {
    // The statement's text varies with the query's shape, so it is not kept
    // in the statement cache.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT " + select + " FROM sessions WHERE " + where + grouping +
                                   " ORDER BY 1 LIMIT ?"));
    bind_all(st, values);
    // Asks for one row more than the cap: with a cap of 100, a 101st row is fetched only to set
    // truncated and is then dropped. The cap is widened before adding 1, so the sum cannot wrap.
    st.bind(static_cast<int>(values.size()) + 1, static_cast<std::int64_t>(cap) + 1);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      if (out.rows.size() == cap) {
        out.truncated = true;
        break;
      }
      rb::ReportRow row;
      for (std::size_t i = 0; i < dims.size(); ++i) row.dims.push_back(cell_text(st, static_cast<int>(i)));
      VZ_TRY_ASSIGN(v, measure_values(st, static_cast<int>(dims.size()), measures.size()));
      row.values = std::move(v);
      out.rows.push_back(std::move(row));
    }
  }
  out.row_count = static_cast<std::uint32_t>(out.rows.size());
  {
    // Totals are computed afresh because they cannot be added up from the rows: a member who came
    // on two days counts once in each day's row but only once here. They also include the groups
    // cut off by the cap.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT " + aggregates + " FROM sessions WHERE " + where));
    bind_all(st, values);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      VZ_TRY_ASSIGN(t, measure_values(st, 0, measures.size()));
      out.totals = std::move(t);
    }
  }
  out.columns = build_columns(dims, measures);
  if (dims.empty()) out.chart_hint = rb::ChartHint::Kpi;
  else if (dims.size() > 1) out.chart_hint = rb::ChartHint::Table;
  else {
    // Exactly one dimension is left here, and dims has one element for each element of group_by,
    // so front() exists.
    auto const d = query.group_by.front();
    bool const timeline =
        d == rb::ReportDimension::Day || d == rb::ReportDimension::Hour || d == rb::ReportDimension::Weekday;
    out.chart_hint = timeline ? rb::ChartHint::Line : rb::ChartHint::Bar;
  }
  return out;
}

}  // namespace veradazud_db::report_builder::queries
