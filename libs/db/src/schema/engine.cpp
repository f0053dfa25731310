// The schema engine: the one transaction of a run, the statement runners with
// their error rule, and the column probe.

#include <cassert>
#include <string>

#include "schema/steps.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema {

using detail::Outcome;

bool is_expected_migration_error(DbError const& e) {
  std::string_view const text = e.message;
  for (std::string_view const s : {"duplicate column name", "no such table", "no such column", "already exists"}) {
    if (text.find(s) != std::string_view::npos) return true;
  }
  return false;
}

Outcome exec_idempotent(Connection& c, std::string_view sql) {
  auto r = c.execute(sql);
  if (!r && !is_expected_migration_error(r.error())) return r.error();
  return {};
}

Outcome exec_batch_idempotent(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  if (!r && !is_expected_migration_error(r.error())) return r.error();
  return {};
}

Result<bool, DbError> column_exists(Connection& c, std::string_view table, std::string_view column) {
  // Table names are the program's own constants, never outside input.
  assert(table.find('"') == std::string_view::npos);
  std::string sql = "PRAGMA table_info(\"";
  sql.append(table).append("\")");
  auto stmt = c.prepare(sql);
  if (!stmt) return stmt.error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) return false;
    if (stmt->text(1) == column) return true;
  }
}

Outcome ensure_column(Connection& c, std::string_view table, std::string_view column, std::string_view declaration) {
  auto exists = column_exists(c, table, column);
  if (!exists) return exists.error();
  if (*exists) return {};
  std::string sql = "ALTER TABLE ";
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(declaration);
  return c.execute(sql);
}

Outcome create_tables_impl(Connection& c) {
  VZ_TRY(detail::run_phase1(c));
  VZ_TRY(detail::run_main_script(c));
  VZ_TRY(detail::run_phase3_columns(c));
  VZ_TRY(detail::run_phase3_fixes(c));
  VZ_TRY(detail::run_phase3_late(c));
  return {};
}

Outcome create_tables(Connection& c) {
  if (auto r = c.execute_batch("BEGIN IMMEDIATE"); !r) return r.error();
  Outcome outcome;
  try {
    outcome = create_tables_impl(c);
  } catch (...) {
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    throw;
  }
  if (outcome) outcome = c.execute_batch("COMMIT");
  // A failed step or a failed COMMIT leaves the transaction open.
  if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
  return outcome;
}

namespace detail {

Outcome add_columns_tolerant(Connection& c, std::string_view table, std::initializer_list<Col> cols) {
  for (auto const& col : cols) {
    std::string sql = "ALTER TABLE ";
    sql.append(table).append(" ADD COLUMN ").append(col.name).append(" ").append(col.decl);
    VZ_TRY(exec_idempotent(c, sql));
  }
  return {};
}

Outcome ensure_columns(Connection& c, std::string_view table, std::initializer_list<Col> cols) {
  for (auto const& col : cols) VZ_TRY(ensure_column(c, table, col.name, col.decl));
  return {};
}

Outcome strict(Connection& c, std::string_view sql) { return c.execute(sql); }

Outcome strict_batch(Connection& c, std::string_view sql) { return c.execute_batch(sql); }

Outcome run_main_script(Connection& c) { return c.execute_batch(main_script()); }

}  // namespace detail

}  // namespace veradazud_db::schema
