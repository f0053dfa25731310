#pragma once
// Creation and upgrade of the database schema.
//
// There is no schema version: every start runs the whole ordered step list
// inside one transaction, and every step is written so that running it again
// on an up-to-date file changes nothing. A new file and a file of any older
// release end in the same schema.
//
// The list has three phases: tolerant column additions on tables older files
// already have; the main script that creates every missing table, index and
// trigger; and the late steps (columns ensured one by one, guarded rebuilds,
// data fixes, seeds and the tables created after the main script).

#include <cstdint>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::schema {

// The whole run in one transaction: BEGIN IMMEDIATE, every step, COMMIT.
// On any aborting error the transaction is rolled back, so the file is
// exactly as it was, and that first error is returned unchanged.
[[nodiscard]] Result<void, DbError> create_tables(Connection& c);

// The ordered step list alone, without the transaction; stops at the first
// aborting error.
[[nodiscard]] Result<void, DbError> create_tables_impl(Connection& c);

// True when an error only says that the object is already there ("duplicate
// column name", "already exists") or that what the statement needs is not
// there ("no such table", "no such column"). Case-sensitive.
bool is_expected_migration_error(DbError const& e);

// Tolerant statement: one statement without parameters; an error that
// passes is_expected_migration_error counts as success.
[[nodiscard]] Result<void, DbError> exec_idempotent(Connection& c, std::string_view sql);

// Tolerant batch: statements run in order and stop at the first error
// (those before it stay applied); same error rule.
[[nodiscard]] Result<void, DbError> exec_batch_idempotent(Connection& c, std::string_view sql);

// Whether `table` has a column named exactly `column` (byte for byte). A
// table that does not exist has no columns.
[[nodiscard]] Result<bool, DbError> column_exists(Connection& c, std::string_view table, std::string_view column);

// Adds the column with the given declaration when the table lacks it.
[[nodiscard]] Result<void, DbError> ensure_column(Connection& c, std::string_view table, std::string_view column,
                                                  std::string_view declaration);

// Guarded rebuilds of tables whose stored CHECK list is older than the
// current one. Each does nothing when the stored definition already holds
// the values only the current one has.
[[nodiscard]] Result<void, DbError> upgrade_processed_cloud_commands_status_check(Connection& c);
[[nodiscard]] Result<void, DbError> upgrade_profile_layer_save_folders_root_check(Connection& c);
[[nodiscard]] Result<void, DbError> upgrade_cloud_settlement_reconciliation_status_check(Connection& c);

// ---- Data steps of the run ----------------------------------------------------

// Fills an empty provider process name from the executable path (the part
// after the last "/" or "\"). Every error is dropped.
void backfill_provider_process_names(Connection& c);

// Once per file (marker row): old completed cloud commands without a stored
// result become 'indeterminate'.
[[nodiscard]] Result<void, DbError> migrate_resultless_processed_cloud_commands(Connection& c);

// Computes what older postpaid station sessions left unpaid; returns the
// number of rows changed.
[[nodiscard]] Result<std::int64_t, DbError> backfill_pc_uncollected_amounts(Connection& c);

// Once per file (marker row): removes providers of the former built-in list
// that no game account uses. Every error is dropped.
void prune_unusable_game_license_providers(Connection& c);

// Seeds the client menu when it has no category. Every error is dropped.
void seed_client_menu(Connection& c);

// Seeds the Steam provider when there is no provider. Every error is dropped.
void seed_game_license_providers(Connection& c);

// Keys of the marker rows in app_settings.
inline constexpr std::string_view MARKER_EXPLICIT_OUTCOME = "cloud.processed_commands.explicit_outcome.v1";
inline constexpr std::string_view MARKER_PROVIDERS_PRUNED = "game_license.legacy_providers_pruned";

}  // namespace veradazud_db::schema
