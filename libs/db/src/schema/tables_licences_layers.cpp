// Tables of the software licence pool, the game account pool and
// profile layers.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const MAIN_LICENCES_LAYERS =
    R"sql(CREATE TABLE IF NOT EXISTS licenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    type TEXT NOT NULL,
    qty REAL NOT NULL DEFAULT 0,
    concurrent_rights REAL NOT NULL DEFAULT 1,
    provider TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'active',
    process_name TEXT NOT NULL DEFAULT '',
    process_exec TEXT NOT NULL DEFAULT '',
    heartbeat_timeout_secs INTEGER NOT NULL DEFAULT 60,
    license TEXT NOT NULL,
    key TEXT,
    public_key TEXT,
    cashier_id TEXT REFERENCES cashiers(id)
);
CREATE INDEX IF NOT EXISTS idx_licenses_status ON licenses(status);
CREATE INDEX IF NOT EXISTS idx_licenses_cashier_id ON licenses(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS license_runtime_sessions (
    id TEXT PRIMARY KEY,
    license_id INTEGER NOT NULL REFERENCES licenses(id) ON DELETE CASCADE,
    client_mac TEXT NOT NULL,
    app_session_id TEXT,
    process_name TEXT NOT NULL,
    process_exec TEXT NOT NULL DEFAULT '',
    process_id INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL CHECK(state IN ('active','checked_in','timeout_reclaimed','manual_reclaimed')),
    checked_out_at INTEGER NOT NULL,
    last_heartbeat_at INTEGER NOT NULL,
    ended_at INTEGER,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_license_runtime_sessions_license_state ON license_runtime_sessions(license_id, state);
CREATE INDEX IF NOT EXISTS idx_license_runtime_sessions_client_state ON license_runtime_sessions(client_mac, state);
CREATE UNIQUE INDEX IF NOT EXISTS idx_license_runtime_active_unique ON license_runtime_sessions(license_id, client_mac, process_name, process_exec) WHERE state = 'active';
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS license_runtime_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT,
    license_id INTEGER NOT NULL REFERENCES licenses(id) ON DELETE CASCADE,
    client_mac TEXT NOT NULL,
    event_type TEXT NOT NULL CHECK(event_type IN ('checkout','heartbeat','checkin','timeout_reclaim','manual_reclaim','limit_reached')),
    event_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    process_name TEXT NOT NULL,
    process_exec TEXT NOT NULL DEFAULT '',
    process_id INTEGER NOT NULL DEFAULT 0,
    detail TEXT
);
CREATE INDEX IF NOT EXISTS idx_license_runtime_events_license_event ON license_runtime_events(license_id, event_at DESC);
CREATE INDEX IF NOT EXISTS idx_license_runtime_events_client_event ON license_runtime_events(client_mac, event_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_license_providers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_key TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    executable_path TEXT NOT NULL DEFAULT '',
    executable_path_linux TEXT NOT NULL DEFAULT '',
    executable_path_macos TEXT NOT NULL DEFAULT '',
    process_name TEXT NOT NULL DEFAULT '',
    launch_args_template TEXT NOT NULL DEFAULT '',
    extra_args_json TEXT NOT NULL DEFAULT '{}',
    auto_capture_enabled INTEGER NOT NULL DEFAULT 0,
    transfer_account_on_session_transfer INTEGER NOT NULL DEFAULT 1,
    charge_per_account_switch INTEGER NOT NULL DEFAULT 0,
    customer_can_open_directly INTEGER NOT NULL DEFAULT 1,
    allow_in_timed_sessions INTEGER NOT NULL DEFAULT 1,
    fallback_to_general INTEGER NOT NULL DEFAULT 1,
    suspension_timeout_seconds INTEGER NOT NULL DEFAULT 300,
    heartbeat_timeout_seconds INTEGER NOT NULL DEFAULT 60,
    no_license_message TEXT NOT NULL DEFAULT '',
    password_rotation_enabled INTEGER NOT NULL DEFAULT 0,
    per_session_charge_amount REAL NOT NULL DEFAULT 0,
    charge_method TEXT NOT NULL DEFAULT 'none' CHECK(charge_method IN ('none','per_session','per_minute','per_account_switch')),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_licenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id INTEGER NOT NULL REFERENCES game_license_providers(id) ON DELETE CASCADE,
    username TEXT NOT NULL,
    password_ciphertext BLOB NOT NULL,
    password_nonce BLOB NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    custom_charge_amount REAL NOT NULL DEFAULT 0,
    custom_executable_path TEXT NOT NULL DEFAULT '',
    visible_to_clients INTEGER NOT NULL DEFAULT 1,
    status TEXT NOT NULL DEFAULT 'free' CHECK(status IN ('free','busy','suspended','disabled')),
    assigned_client_mac TEXT REFERENCES clients(mac) ON DELETE SET NULL,
    assigned_member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    assigned_session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
    assigned_process_name TEXT NOT NULL DEFAULT '',
    assigned_process_pid INTEGER NOT NULL DEFAULT 0,
    lease_token TEXT NOT NULL DEFAULT '',
    checked_out_at INTEGER,
    suspension_started_at INTEGER,
    suspension_expires_at INTEGER,
    last_heartbeat_at INTEGER,
    password_rotated_at INTEGER,
    password_rotation_pending INTEGER NOT NULL DEFAULT 0,
    total_session_count INTEGER NOT NULL DEFAULT 0,
    last_used_at INTEGER,
    notes TEXT NOT NULL DEFAULT '',
    admin_only INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_game_licenses_provider_status ON game_licenses(provider_id, status);
CREATE INDEX IF NOT EXISTS idx_game_licenses_client_mac ON game_licenses(assigned_client_mac);
CREATE INDEX IF NOT EXISTS idx_game_licenses_member_id ON game_licenses(assigned_member_id);
CREATE INDEX IF NOT EXISTS idx_game_licenses_session_id ON game_licenses(assigned_session_id);
CREATE INDEX IF NOT EXISTS idx_game_licenses_suspension ON game_licenses(status, suspension_expires_at) WHERE status = 'suspended';
CREATE INDEX IF NOT EXISTS idx_game_licenses_busy_heartbeat ON game_licenses(last_heartbeat_at) WHERE status = 'busy';
CREATE UNIQUE INDEX IF NOT EXISTS idx_game_licenses_provider_username ON game_licenses(provider_id, username);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_license_app_scope (
    license_id INTEGER NOT NULL REFERENCES game_licenses(id) ON DELETE CASCADE,
    menu_app_id TEXT NOT NULL REFERENCES client_menu_apps(id) ON DELETE CASCADE,
    PRIMARY KEY (license_id, menu_app_id)
);
CREATE INDEX IF NOT EXISTS idx_game_license_app_scope_app ON game_license_app_scope(menu_app_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_license_reservations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    license_id INTEGER NOT NULL REFERENCES game_licenses(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    expires_at INTEGER,
    created_by_cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    notes TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_game_license_reservations_member_license ON game_license_reservations(member_id, license_id);
CREATE INDEX IF NOT EXISTS idx_game_license_reservations_license ON game_license_reservations(license_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_license_pending_reservations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id INTEGER NOT NULL REFERENCES game_license_providers(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    expires_at INTEGER,
    notes TEXT NOT NULL DEFAULT '',
    created_by_cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    queued_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_game_license_pending_reservations_provider ON game_license_pending_reservations(provider_id, queued_at ASC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_game_license_pending_reservations_member ON game_license_pending_reservations(provider_id, member_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS game_license_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    license_id INTEGER REFERENCES game_licenses(id) ON DELETE CASCADE,
    event_type TEXT NOT NULL CHECK(event_type IN ( 'checkout','heartbeat','release','suspended','suspension_expired', 'password_rotated','password_rotation_failed','reserved','reservation_released', 'denied_no_capacity','denied_no_reservation','process_died','manual_release', 'config_changed','imported','created' )),
    client_mac TEXT,
    member_id TEXT,
    session_id TEXT,
    process_name TEXT NOT NULL DEFAULT '',
    process_pid INTEGER NOT NULL DEFAULT 0,
    metadata TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_game_license_events_license ON game_license_events(license_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_game_license_events_type ON game_license_events(event_type, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_game_license_events_member ON game_license_events(member_id, created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS profile_layer_policies (
    scope TEXT NOT NULL CHECK (scope IN ('global','tier','member','cashier')),
    scope_ref TEXT NOT NULL DEFAULT '',
    enabled INTEGER CHECK (enabled IN (0,1)),
    quota_bytes INTEGER CHECK (quota_bytes >= 0),
    allow_cookies INTEGER CHECK (allow_cookies IN (0,1)),
    allow_passwords INTEGER CHECK (allow_passwords IN (0,1)),
    retention_days INTEGER CHECK (retention_days BETWEEN 0 AND 36500),
    max_file_bytes INTEGER CHECK (max_file_bytes >= 0),
    keep_downloads INTEGER CHECK (keep_downloads IN (0,1)),
    keep_history INTEGER CHECK (keep_history IN (0,1)),
    show_prep_screen INTEGER CHECK (show_prep_screen IN (0,1)),
    station_download_bps INTEGER CHECK (station_download_bps >= 0),
    station_upload_bps INTEGER CHECK (station_upload_bps >= 0),
    total_download_bps INTEGER CHECK (total_download_bps >= 0),
    total_upload_bps INTEGER CHECK (total_upload_bps >= 0),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (scope, scope_ref),
    CHECK ((scope IN ('global','cashier') AND scope_ref = '') OR (scope IN ('tier','member') AND scope_ref <> ''))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS profile_layer_save_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root TEXT NOT NULL CHECK (root IN ('SavedGames','Documents','Roaming','Local','LocalLow','Disk','RegistryUser','RegistryMachine')),
    path TEXT NOT NULL CHECK (length(path) BETWEEN 1 AND 400),
    label TEXT NOT NULL DEFAULT '' CHECK (length(label) <= 100),
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0,1)),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE (root, path COLLATE NOCASE)
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS profile_layers (
    owner_kind TEXT NOT NULL CHECK (owner_kind IN ('member','cashier')),
    owner_id TEXT NOT NULL,
    used_bytes INTEGER NOT NULL DEFAULT 0 CHECK (used_bytes >= 0),
    file_count INTEGER NOT NULL DEFAULT 0 CHECK (file_count >= 0),
    consent_at INTEGER,
    last_session_at INTEGER,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (owner_kind, owner_id)
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS profile_layer_prefs (
    owner_kind TEXT NOT NULL CHECK (owner_kind IN ('member','cashier')),
    owner_id TEXT NOT NULL,
    clear_history INTEGER NOT NULL DEFAULT 0 CHECK (clear_history IN (0,1)),
    clear_cookies INTEGER NOT NULL DEFAULT 0 CHECK (clear_cookies IN (0,1)),
    keep_passwords INTEGER NOT NULL DEFAULT 1 CHECK (keep_passwords IN (0,1)),
    clear_downloads INTEGER NOT NULL DEFAULT 0 CHECK (clear_downloads IN (0,1)),
    keep_files INTEGER NOT NULL DEFAULT 1 CHECK (keep_files IN (0,1)),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (owner_kind, owner_id)
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS profile_layer_sessions (
    id TEXT PRIMARY KEY,
    owner_kind TEXT NOT NULL CHECK (owner_kind IN ('member','cashier')),
    owner_id TEXT NOT NULL,
    client_mac TEXT NOT NULL,
    started_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    last_seen_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    ended_at INTEGER,
    end_reason TEXT,
    bytes_read INTEGER NOT NULL DEFAULT 0 CHECK (bytes_read >= 0),
    bytes_written INTEGER NOT NULL DEFAULT 0 CHECK (bytes_written >= 0)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_profile_layer_sessions_open ON profile_layer_sessions(owner_kind, owner_id) WHERE ended_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_profile_layer_sessions_seen ON profile_layer_sessions(last_seen_at) WHERE ended_at IS NULL;
)sql";

std::string_view const CURRENT_PROFILE_LAYER_SAVE_FOLDERS =
    R"sql(CREATE TABLE profile_layer_save_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root TEXT NOT NULL CHECK (root IN ('SavedGames','Documents','Roaming','Local','LocalLow','Disk','RegistryUser','RegistryMachine')),
    path TEXT NOT NULL CHECK (length(path) BETWEEN 1 AND 400),
    label TEXT NOT NULL DEFAULT '' CHECK (length(label) <= 100),
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0,1)),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE (root, path COLLATE NOCASE)
))sql";

}  // namespace veradazud_db::schema::tables
