#pragma once
// Internal pieces of the schema run: the step runners used by the step list
// and the phases of the list, split by range so that each file stays small.

#include <initializer_list>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::schema::detail {

using Outcome = Result<void, DbError>;

// One column of a step line: its name and its declaration.
struct Col {
  std::string_view name;
  std::string_view decl;
};

// Tolerant "ALTER TABLE table ADD COLUMN name decl", one statement per column,
// in the order given.
[[nodiscard]] Outcome add_columns_tolerant(Connection& c, std::string_view table, std::initializer_list<Col> cols);

// ensure_column for every column, in the order given.
[[nodiscard]] Outcome ensure_columns(Connection& c, std::string_view table, std::initializer_list<Col> cols);

// Strict statement and strict batch: any error aborts the run.
[[nodiscard]] Outcome strict(Connection& c, std::string_view sql);
[[nodiscard]] Outcome strict_batch(Connection& c, std::string_view sql);

// The phases, in the order the run calls them.
[[nodiscard]] Outcome run_phase1(Connection& c);            // steps 1 to 120
[[nodiscard]] Outcome run_main_script(Connection& c);       // step 121
[[nodiscard]] Outcome run_phase3_columns(Connection& c);    // steps 122 to 285
[[nodiscard]] Outcome run_phase3_fixes(Connection& c);      // steps 286 to 377
[[nodiscard]] Outcome run_phase3_late(Connection& c);       // steps 378 to 443

// The whole text of the main script (step 121).
std::string_view main_script();

// The rebuild of a console_power_links table without `role`, as one batch.
std::string_view console_power_links_rebuild_batch();

}  // namespace veradazud_db::schema::detail
