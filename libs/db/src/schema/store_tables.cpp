/*
 * Holds one SQL script as static text that creates the key-value settings, the backup journal and
 * the setup wizard tables with their indexes; it inserts no rows, and IF NOT EXISTS leaves a table
 * that is already there as it stands, rows included.
 */
#include "schema/store_tables.hpp"

namespace veradazud_db::schema::tables {

// The CHECK on setup_wizard_state.id admits only the value 1, so the table holds at most one row
// and a second insert fails. The updated_at defaults work on insert only; an UPDATE has to set the
// column itself. The word trigger is quoted because it is an SQL keyword. Adding a value to a
// CHECK list here reaches new files only, since SQLite keeps the constraint stored with an
// existing table.
std::string_view const MAIN_STORES = R"SQL(
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS backup_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    "trigger" TEXT NOT NULL DEFAULT 'manual',
    status TEXT NOT NULL DEFAULT 'running',
    started_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    completed_at INTEGER,
    duration_ms INTEGER,
    size_bytes INTEGER,
    file_path TEXT,
    error TEXT,
    meta_json TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_backup_jobs_started_at ON backup_jobs(started_at DESC);
CREATE INDEX IF NOT EXISTS idx_backup_jobs_kind_started_at ON backup_jobs(kind, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_backup_jobs_status ON backup_jobs(status);

CREATE TABLE IF NOT EXISTS setup_wizard_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    status TEXT NOT NULL DEFAULT 'not_started'
        CHECK (status IN ('not_started','in_progress','completed','dismissed')),
    wizard_version INTEGER NOT NULL DEFAULT 1,
    current_step TEXT NOT NULL DEFAULT 'welcome',
    venue_kind TEXT NOT NULL DEFAULT 'both' CHECK (venue_kind IN ('pc','console','both')),
    suppressed INTEGER NOT NULL DEFAULT 0 CHECK (suppressed IN (0, 1)),
    started_at INTEGER,
    completed_at INTEGER,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS setup_wizard_steps (
    step_id TEXT PRIMARY KEY,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','active','completed','skipped')),
    payload_json TEXT NOT NULL DEFAULT '{}',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

CREATE TABLE IF NOT EXISTS setup_wizard_hints (
    hint_id TEXT PRIMARY KEY,
    page TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'dismissed' CHECK (status IN ('dismissed','snoozed')),
    snooze_until INTEGER,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_setup_wizard_hints_page ON setup_wizard_hints(page);
)SQL";

}  // namespace veradazud_db::schema::tables
