// Saved report-builder queries in the table saved_reports.

#include "veradazud_db/report_builder/saved_reports.hpp"

#include <cstdint>

#include <spdlog/spdlog.h>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_db::saved_reports::queries {

namespace {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

// read_raw reads these columns by position, so the order here and the indexes there must change
// together. Callers append their own WHERE or ORDER BY.
constexpr char SELECT_ROW[] =
    "SELECT id, name, query_json, chart_kind, sort_order, created_at, updated_at FROM saved_reports";

// Keeps the query as unparsed text, so that each caller can decide what a corrupt one means:
// fetch_saved_report fails, list_saved_reports skips the row.
struct RawRow {
  SavedReport report;
  std::string query_json;
};

// Fills everything except report.query, which the caller must set from query_json.
Result<RawRow> read_raw(Stmt const& st) {
  RawRow r;
  VZ_TRY_ASSIGN(id, rows::int64(st, 0));
  VZ_TRY_ASSIGN(name, rows::text(st, 1));
  VZ_TRY_ASSIGN(query_json, rows::text(st, 2));
  VZ_TRY_ASSIGN(chart_kind, rows::opt_text(st, 3));
  VZ_TRY_ASSIGN(sort_order, rows::int64(st, 4));
  VZ_TRY_ASSIGN(created_at, rows::int64(st, 5));
  VZ_TRY_ASSIGN(updated_at, rows::int64(st, 6));
  // SQLite integers have 64 bits but the field has 32, so a larger value is refused instead of
  // being cut by the cast.
  if (sort_order < INT32_MIN || sort_order > INT32_MAX)
    return {in_error, "Integer " + std::to_string(sort_order) + " out of range at index: 4"};
  r.report.id = id;
  r.report.name = std::move(name);
  r.report.chart_kind = std::move(chart_kind);
  r.report.sort_order = static_cast<std::int32_t>(sort_order);
  r.report.created_at = created_at;
  r.report.updated_at = updated_at;
  r.query_json = std::move(query_json);
  return r;
}

}  // namespace

std::string query_json_text(ReportQuery const& q) {
  auto const text = jt::write_compact(jc::to_json<jc::OrderedJson>(q));
  // A query holds only enumeration texts, numbers and the filter values,
  // which came in as valid UTF-8 text; the writer cannot fail on it.
  return text ? *text : std::string{};
}

// An unknown id is an error here, not an empty result, and update_saved_report relies on that.
Result<SavedReport> fetch_saved_report(Connection& c, std::int64_t id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string(SELECT_ROW) + " WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(detail::NO_ROWS)};
  VZ_TRY_ASSIGN(raw, read_raw(st));
  auto q = jt::from_text<ReportQuery>(raw.query_json);
  if (!q) return {in_error, std::string(CORRUPT_QUERY) + q.error()};
  raw.report.query = std::move(*q);
  // The report is a member of raw, so without the move it would be copied.
  return std::move(raw.report);
}

// A query that does not parse is logged and skipped, so one such row does not hide the others. A
// column that read_raw cannot read still fails the whole list.
Result<std::vector<SavedReport>> list_saved_reports(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string(SELECT_ROW) + " ORDER BY sort_order ASC, id ASC"));
  std::vector<SavedReport> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(raw, read_raw(st));
    auto q = jt::from_text<ReportQuery>(raw.query_json);
    if (!q) {
      spdlog::warn("skipping saved_reports row: corrupt query_json id={} error={}", raw.report.id, q.error());
      continue;
    }
    raw.report.query = std::move(*q);
    out.push_back(std::move(raw.report));
  }
  return out;
}

Result<SavedReport> insert_saved_report(Connection& c, std::string_view name, std::string_view query_json,
                                        std::optional<std::string> const& chart_kind) {
  // New reports go to the end: an empty table gives -1 + 1 = 0, and positions 0, 1 and 4 give 5.
  VZ_DB_TRY_ASSIGN(next, c.query_int64("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM saved_reports"));
  std::int64_t const pos = next.value_or(0);
  if (pos < INT32_MIN || pos > INT32_MAX) return {in_error, "Integer " + std::to_string(pos) + " out of range"};
  VZ_DB_TRY(c.exec("INSERT INTO saved_reports (name, query_json, chart_kind, sort_order) VALUES (?1, ?2, ?3, ?4)",
                   name, query_json, chart_kind, pos));
  // Reading the row back supplies the columns the INSERT did not name, such as the id and the
  // timestamps.
  return fetch_saved_report(c, c.last_insert_rowid());
}

// The UPDATE also succeeds when no row has this id; the fetch afterwards then reports the missing
// row. sort_order and created_at keep their values.
Result<SavedReport> update_saved_report(Connection& c, std::int64_t id, std::string_view name,
                                        std::string_view query_json, std::optional<std::string> const& chart_kind) {
  VZ_DB_TRY(c.exec("UPDATE saved_reports SET name = ?1, query_json = ?2, chart_kind = ?3, "
                   "updated_at = strftime('%s','now') WHERE id = ?4",
                   name, query_json, chart_kind, id));
  return fetch_saved_report(c, id);
}

// Without a fetch afterwards, an unknown id changes nothing and still counts as success.
Result<void> rename_saved_report(Connection& c, std::int64_t id, std::string_view name) {
  VZ_DB_TRY(c.exec("UPDATE saved_reports SET name = ?1, updated_at = strftime('%s','now') WHERE id = ?2", name, id));
  return {};
}

// Deleting an id that is already gone succeeds too, and the sort_order of the remaining reports is
// not renumbered.
Result<void> delete_saved_report(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("DELETE FROM saved_reports WHERE id = ?1", id));
  return {};
}

}  // namespace veradazud_db::saved_reports::queries
