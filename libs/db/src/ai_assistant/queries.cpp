/*
 * Keeps the AI assistant's cached quota, its question log and its dated suggestions in three
 * SQLite tables. Each write is a single INSERT, and for the quota and the log an ON CONFLICT
 * clause settles a repeated key. Row values are read by column name, so a missing column comes
 * back as an error result instead of a shifted value, and both suggestion reads share one column
 * list and one row mapper. Nothing here opens a transaction, so a caller that needs several calls
 * to hold together must provide one.
 */
#include "veradazud_db/ai_assistant/queries.hpp"

#include <chrono>
#include <string>

#include "store_rows.hpp"

namespace veradazud_db::ai_assistant::queries {

namespace {

using veradazud_types::in_error;

// Whole seconds of the system clock; 0 before 1970.
std::int64_t now_seconds() {
  auto const s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

int column_index(Stmt const& s, std::string_view name) {
  // The first match wins if two result columns carry the same name, and the name must match
  // exactly, case included.
  for (int i = 0; i < s.column_count(); ++i)
    if (s.column_name(i) == name) return i;
  return -1;
}

// Reads the named column with `read`, or fails naming the missing column.
template <class F>
auto named(Stmt const& s, std::string_view name, F read) -> decltype(read(s, 0)) {
  int const i = column_index(s, name);
  if (i < 0) return {in_error, "Invalid column name: " + std::string(name)};
  return read(s, i);
}

// Expands to several statements that declare `var` in the enclosing scope and return from the
// enclosing function on an error, so it cannot be the body of an unbraced `if`. The helper result
// is named after `var`, so each use in one scope needs its own name.
#define VZ_NAMED(var, name, reader)                  \
  auto var##_r_ = named(s, name, reader);            \
  if (!var##_r_) return {in_error, var##_r_.error()}; \
  auto var = std::move(*var##_r_)

constexpr char kSuggestionCols[] = "id, generated_date, suggestions_json, raw_summary, parse_ok, created_at";

}  // namespace

Result<AiQuota> load_ai_quota(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT monthly_limit, used, remaining, resets_at, credit_balance "
                                        "FROM ai_quota_cache WHERE id = 'singleton'"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return AiQuota{};
  // A const reference to the same statement, not a copy, so the reads below see the row that
  // step() has just made current.
  auto const& s = st;
  VZ_NAMED(limit, "monthly_limit", rows::int64);
  VZ_NAMED(used, "used", rows::int64);
  VZ_NAMED(remaining, "remaining", rows::int64);
  VZ_NAMED(resets, "resets_at", rows::int64);
  VZ_NAMED(credit, "credit_balance", rows::int64);
  return AiQuota{limit, used, remaining, resets, credit};
}

Result<void> upsert_ai_quota(Connection& c, AiQuota const& q) {
  // The fixed id makes each later write meet the conflict and overwrite the one row, which is also
  // the only row load_ai_quota asks for.
  VZ_DB_TRY(c.exec("INSERT INTO ai_quota_cache (id, monthly_limit, used, remaining, resets_at, credit_balance, "
                   "updated_at) VALUES ('singleton', ?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                   "monthly_limit = excluded.monthly_limit, used = excluded.used, remaining = excluded.remaining, "
                   "resets_at = excluded.resets_at, credit_balance = excluded.credit_balance, "
                   "updated_at = excluded.updated_at",
                   q.monthly_limit, q.used, q.remaining, q.resets_at, q.credit_balance, now_seconds()));
  return {};
}

// A second call with the same id succeeds but keeps the first row, so a later outcome cannot be
// added this way. The timestamp is the time of this call.
Result<void> insert_ai_query_log(Connection& c, std::string_view id, std::string_view question, AiChartKind chart_kind,
                                 std::optional<std::string_view> error, bool ok) {
  // Only a logged id is skipped; a row the table refuses is an error.
  VZ_DB_TRY(c.exec("INSERT INTO ai_query_log (id, timestamp, question, chart_kind, error, ok) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO NOTHING",
                   id, now_seconds(), question,
                   veradazud_types::types::ai_assistant::chart_kind_name(chart_kind), error, ok));
  return {};
}

Result<std::int64_t> insert_ai_suggestions(Connection& c, std::string_view generated_date,
                                           std::string_view suggestions_json,
                                           std::optional<std::string_view> raw_summary, bool parse_ok,
                                           std::int64_t created_at) {
  // Runs of the same date are not merged here; the reads below settle on the highest id of a date.
  VZ_DB_TRY(c.exec("INSERT INTO ai_suggestions (generated_date, suggestions_json, raw_summary, parse_ok, created_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   generated_date, suggestions_json, raw_summary, parse_ok, created_at));
  // The row id belongs to the connection, so it has to be read before another insert runs on it.
  return c.last_insert_rowid();
}

Result<AiSuggestionRecord> row_to_ai_suggestion_record(Stmt const& s) {
  VZ_NAMED(id, "id", rows::int64);
  VZ_NAMED(date, "generated_date", rows::text);
  VZ_NAMED(json, "suggestions_json", rows::text);
  VZ_NAMED(raw, "raw_summary", rows::opt_text);
  VZ_NAMED(parse_ok, "parse_ok", rows::int64);
  VZ_NAMED(created, "created_at", rows::int64);
  return AiSuggestionRecord{id, std::move(date), std::move(json), std::move(raw), parse_ok != 0, created};
}

Result<std::vector<AiSuggestionRecord>> list_ai_suggestions_history(Connection& c, std::int64_t dates) {
  // `dates` counts distinct dates, not rows. With ids 1 and 2 on one day and id 3 on the next, a
  // count of 2 gives rows 3 and 2, and a count of 1 gives row 3 alone. Dates are ordered as
  // stored, so their form must sort chronologically.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT ") + kSuggestionCols +
                                        " FROM ai_suggestions WHERE id IN (SELECT MAX(id) FROM ai_suggestions "
                                        "GROUP BY generated_date ORDER BY generated_date DESC LIMIT ?1) "
                                        "ORDER BY generated_date DESC, id DESC"));
  // A negative count would mean no limit to SQLite.
  st.bind(1, dates < 0 ? std::int64_t{0} : dates);
  std::vector<AiSuggestionRecord> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto r = row_to_ai_suggestion_record(st);
    // One unreadable row fails the whole list instead of being left out.
    if (!r) return {in_error, r.error()};
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::optional<AiSuggestionRecord>> get_latest_ai_suggestions_for_date(Connection& c, std::string_view date) {
  // The highest id decides which run is the latest, not created_at.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT ") + kSuggestionCols +
                                        " FROM ai_suggestions WHERE generated_date = ?1 ORDER BY id DESC LIMIT 1"));
  st.bind(1, date);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<AiSuggestionRecord>{};
  auto r = row_to_ai_suggestion_record(st);
  if (!r) return {in_error, r.error()};
  return std::optional<AiSuggestionRecord>{std::move(*r)};
}

#undef VZ_NAMED

}  // namespace veradazud_db::ai_assistant::queries
