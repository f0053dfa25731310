// Tables of programs and their usage, the client menu, browsing
// counters, anti-cheat data, blocked starts and the counter-station chat.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

// One SQL script built from adjacent raw literals, which the compiler joins into a single string,
// so there must be no comma between the blocks. It holds many statements and has to run through a
// call that loops over all of them, because sqlite3_prepare compiles just the first. IF NOT EXISTS
// makes a repeated run harmless but also leaves an existing table as it is: a column, CHECK or
// default edited here reaches new databases, while an old one needs its own migration. Each index
// statement must stay after its table.
std::string_view const MAIN_CLIENT_MENU_MONITORING =
    R"sql(CREATE TABLE IF NOT EXISTS apps (
    id TEXT PRIMARY KEY,
    app_name TEXT NOT NULL,
    app_exec TEXT NOT NULL,
    app_title TEXT NOT NULL DEFAULT '',
    ignore INTEGER NOT NULL DEFAULT 0,
    "drop" INTEGER NOT NULL DEFAULT 0,
    category TEXT,
    display_name TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE(app_name, app_exec, app_title)
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS app_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    t INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    session_id TEXT NOT NULL,
    member_id TEXT,
    mac_address TEXT NOT NULL,
    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
    run_time INTEGER NOT NULL DEFAULT 0,
    used_time INTEGER NOT NULL DEFAULT 0,
    start_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL,
    is_unknown INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_app_usage_session ON app_usage(session_id);
CREATE INDEX IF NOT EXISTS idx_app_usage_app_id ON app_usage(app_id);
CREATE INDEX IF NOT EXISTS idx_app_usage_mac_session ON app_usage(mac_address, session_id);
CREATE INDEX IF NOT EXISTS idx_app_usage_time_range ON app_usage(start_time, end_time);
CREATE INDEX IF NOT EXISTS idx_app_usage_member_time ON app_usage(member_id, start_time);
CREATE INDEX IF NOT EXISTS idx_app_usage_mac_time ON app_usage(mac_address, start_time);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_categories (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    icon TEXT NOT NULL DEFAULT '📁',
    sort_order INTEGER NOT NULL DEFAULT 0,
    visible INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_client_menu_categories_sort ON client_menu_categories(sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_apps (
    id TEXT PRIMARY KEY NOT NULL,
    category_id TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    exe_path TEXT NOT NULL,
    icon TEXT NOT NULL DEFAULT '📄',
    app_kind TEXT NOT NULL DEFAULT 'app',
    icon_asset_id TEXT,
    icon_asset_mime TEXT,
    icon_asset_checksum TEXT,
    poster_asset_id TEXT,
    poster_asset_mime TEXT,
    poster_asset_checksum TEXT,
    hero_eligible INTEGER NOT NULL DEFAULT 0,
    hero_priority INTEGER NOT NULL DEFAULT 0,
    store_platform TEXT NOT NULL DEFAULT 'none',
    store_app_id TEXT,
    launch_uri TEXT,
    store_url TEXT,
    windows_path TEXT,
    linux_path TEXT,
    macos_path TEXT,
    game_license_provider_key TEXT,
    cloud_game_id TEXT,
    game_genres TEXT,
    game_rating REAL,
    game_release_year INTEGER,
    game_description TEXT,
    cover_asset_id TEXT,
    cover_asset_mime TEXT,
    cover_asset_checksum TEXT,
    metadata_state TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    pinned INTEGER NOT NULL DEFAULT 0,
    visible INTEGER NOT NULL DEFAULT 1,
    is_launcher INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (category_id) REFERENCES client_menu_categories(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_client_menu_apps_category ON client_menu_apps(category_id);
CREATE INDEX IF NOT EXISTS idx_client_menu_apps_cloud_game_id ON client_menu_apps(cloud_game_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_app_age_ratings (
    app_id TEXT PRIMARY KEY NOT NULL,
    min_age INTEGER NOT NULL CHECK (min_age IN (3, 7, 12, 16, 18)),
    process_exe TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (app_id) REFERENCES client_menu_apps(id) ON DELETE CASCADE
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_scan_links (
    app_id TEXT PRIMARY KEY NOT NULL,
    folder_path TEXT NOT NULL,
    exe_source TEXT NOT NULL DEFAULT 'guessed',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (app_id) REFERENCES client_menu_apps(id) ON DELETE CASCADE
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_exe_candidates (
    app_id TEXT NOT NULL,
    exe_path TEXT NOT NULL,
    total_used_time INTEGER NOT NULL DEFAULT 0,
    session_count INTEGER NOT NULL DEFAULT 0,
    last_session_id TEXT,
    last_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (app_id, exe_path),
    FOREIGN KEY (app_id) REFERENCES client_menu_apps(id) ON DELETE CASCADE
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_exe_sessions (
    app_id TEXT NOT NULL,
    exe_path TEXT NOT NULL,
    session_id TEXT NOT NULL,
    counted_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (app_id, exe_path, session_id),
    FOREIGN KEY (app_id) REFERENCES client_menu_apps(id) ON DELETE CASCADE
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_exe_stations (
    app_id TEXT NOT NULL,
    exe_path TEXT NOT NULL,
    mac TEXT NOT NULL,
    first_seen_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (app_id, exe_path, mac),
    FOREIGN KEY (app_id) REFERENCES client_menu_apps(id) ON DELETE CASCADE
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_announcements (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    text TEXT NOT NULL,
    link TEXT,
    type TEXT NOT NULL DEFAULT 'announcement',
    category TEXT NOT NULL DEFAULT 'announcement',
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    impression_count INTEGER NOT NULL DEFAULT 0,
    click_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_client_menu_announcements_sort ON client_menu_announcements(sort_order);
CREATE INDEX IF NOT EXISTS idx_client_menu_announcements_active ON client_menu_announcements(active, sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_events (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    text TEXT NOT NULL,
    link TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    form_fields_json TEXT NOT NULL DEFAULT '[]',
    impression_count INTEGER NOT NULL DEFAULT 0,
    click_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_client_menu_events_sort ON client_menu_events(sort_order);
CREATE INDEX IF NOT EXISTS idx_client_menu_events_active ON client_menu_events(active, sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_menu_event_submissions (
    id TEXT PRIMARY KEY NOT NULL,
    event_id TEXT NOT NULL,
    fields_json TEXT NOT NULL DEFAULT '[]',
    full_name TEXT,
    phone TEXT,
    email TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    FOREIGN KEY (event_id) REFERENCES client_menu_events(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_client_menu_event_submissions_event ON client_menu_event_submissions(event_id, created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS site_visits (
    day TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'domain',
    site_key TEXT NOT NULL,
    client_mac TEXT NOT NULL DEFAULT '',
    member_id TEXT NOT NULL DEFAULT '',
    hits INTEGER NOT NULL DEFAULT 0,
    first_seen INTEGER NOT NULL DEFAULT 0,
    last_seen INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (day, kind, site_key, client_mac)
) WITHOUT ROWID;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cheat_vac_results (
    steam_id TEXT PRIMARY KEY,
    vac_banned INTEGER NOT NULL DEFAULT 0,
    number_of_vac_bans INTEGER NOT NULL DEFAULT 0,
    days_since_last_ban INTEGER NOT NULL DEFAULT 0,
    community_banned INTEGER NOT NULL DEFAULT 0,
    number_of_game_bans INTEGER NOT NULL DEFAULT 0,
    economy_ban TEXT,
    checked_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_cheat_vac_results_checked_at ON cheat_vac_results(checked_at DESC);
CREATE INDEX IF NOT EXISTS idx_cheat_vac_results_vac_banned ON cheat_vac_results(vac_banned, number_of_game_bans);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cheat_tamper_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    mac_address TEXT NOT NULL,
    category TEXT NOT NULL,
    severity TEXT NOT NULL DEFAULT 'info',
    detail TEXT NOT NULL,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    session_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_cheat_tamper_events_created_at ON cheat_tamper_events(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_cheat_tamper_events_mac ON cheat_tamper_events(mac_address, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_cheat_tamper_events_category ON cheat_tamper_events(category, created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cheat_hwid_blacklist (
    hwid_hash TEXT PRIMARY KEY,
    reason TEXT NOT NULL,
    banned_by TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    original_member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    sample_mac TEXT,
    sample_hostname TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_cheat_hwid_blacklist_member ON cheat_hwid_blacklist(original_member_id);
)sql";

// created_at has no default here, so an insert that leaves it out fails on NOT NULL. The row
// carries its own pc_name and member_name and has no foreign keys, so it stays readable after the
// member or session is gone, and member_id may point to nothing. The two indexes serve different
// reads: the one led by client_mac finds the latest attempts of one machine, but a range on
// created_at alone cannot seek in it and needs the other. AUTOINCREMENT keeps ids of deleted rows
// from being reused.
std::string_view const LATE_BLOCKED_APP_ATTEMPTS =
    R"sql(CREATE TABLE IF NOT EXISTS blocked_app_attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL,
    client_mac TEXT NOT NULL,
    pc_name TEXT NOT NULL DEFAULT '',
    member_id TEXT,
    member_name TEXT NOT NULL DEFAULT '',
    session_id TEXT,
    exe TEXT NOT NULL,
    path TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_blocked_app_attempts_created_at ON blocked_app_attempts(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_blocked_app_attempts_mac ON blocked_app_attempts(client_mac, created_at DESC);
)sql";

// Blocks are tied to a machine alone; there is no member or session column to join on. The writer
// must supply created_at. reason and via fall back to '' when the insert omits them, but an
// explicit NULL is still rejected, since a default applies just to a column that is not named.
// Neither has a CHECK, so readers must accept any text. Only created_at is indexed: newest-first
// lists and deletes by age are cheap, while a filter on client_mac or domain alone scans the
// table.
std::string_view const LATE_WEB_FILTER_BLOCKS =
    R"sql(CREATE TABLE IF NOT EXISTS web_filter_blocks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL,
    client_mac TEXT NOT NULL,
    pc_name TEXT NOT NULL DEFAULT '',
    domain TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    via TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_web_filter_blocks_created_at ON web_filter_blocks(created_at DESC);
)sql";

// Parent of the participant and message tables: with foreign keys enforced, this row must be
// inserted before either child, and deleting it removes both. updated_at is filled at insert and
// nothing in this script moves it later, so code that wants recent activity first must update it
// itself. Times have one-second resolution; the index adds id so that two conversations updated in
// the same second still come out in a fixed order. A NULL closed_at means no closing time has been
// stored.
std::string_view const LATE_COMMUNICATION_CONVERSATIONS =
    R"sql(CREATE TABLE IF NOT EXISTS communication_conversations (
    id TEXT PRIMARY KEY,
    conversation_type TEXT NOT NULL CHECK (conversation_type IN ('server_client','client_client')),
    created_by_kind TEXT NOT NULL CHECK (created_by_kind IN ('server','client')),
    created_by_mac TEXT,
    created_by_session_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    closed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_communication_conversations_updated ON communication_conversations(updated_at DESC, id);
)sql";

// client_mac and session_id are '' instead of NULL because they are part of the key. SQLite would
// treat NULLs there as distinct, so the server could join twice; with '' a second ('c1', 'server',
// '', '') hits the key. A machine that comes back under a new session_id gets a separate row with
// its own read position. last_read_message_id has no foreign key, so it can name a message that
// has been deleted. The key starts with conversation_id, so finding a client's conversations
// relies on the extra index.
std::string_view const LATE_COMMUNICATION_PARTICIPANTS =
    R"sql(CREATE TABLE IF NOT EXISTS communication_participants (
    conversation_id TEXT NOT NULL REFERENCES communication_conversations(id) ON DELETE CASCADE,
    participant_kind TEXT NOT NULL CHECK (participant_kind IN ('server','client')),
    client_mac TEXT NOT NULL DEFAULT '',
    session_id TEXT NOT NULL DEFAULT '',
    last_read_message_id TEXT,
    joined_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (conversation_id, participant_kind, client_mac, session_id)
);
CREATE INDEX IF NOT EXISTS idx_communication_participants_client ON communication_participants(client_mac, session_id, conversation_id);
)sql";

// The conversation index gives newest-first pages, with id breaking ties within one second; ids
// are text, so that order is stable but need not be the order of insertion. The second index
// starts with created_at so that old messages can be found by age across conversations. No
// constraint links delivery_status with delivered_at or failure_code: the writer must set them
// together. A new status must be added to the CHECK list, and existing databases keep the list
// they were created with. body may be '' for either message type.
std::string_view const LATE_COMMUNICATION_MESSAGES =
    R"sql(CREATE TABLE IF NOT EXISTS communication_messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES communication_conversations(id) ON DELETE CASCADE,
    message_type TEXT NOT NULL CHECK (message_type IN ('text','voice')),
    sender_kind TEXT NOT NULL CHECK (sender_kind IN ('server','client')),
    sender_mac TEXT,
    sender_session_id TEXT,
    body TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    delivered_at INTEGER,
    delivery_status TEXT NOT NULL DEFAULT 'pending' CHECK (delivery_status IN ('pending','offered','delivered','downloaded','played', 'rejected','expired','failed')),
    failure_code TEXT
);
CREATE INDEX IF NOT EXISTS idx_communication_messages_conversation ON communication_messages(conversation_id, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_communication_messages_retention ON communication_messages(created_at, id);
)sql";

// The row holds a label and a length but no audio and no path, so the sound has to be found by
// other means, with id as the unique handle. Names may repeat. duration_ms is in milliseconds and
// must be above zero: 1500, for 1.5 seconds, is accepted, while 0 or -1 aborts the insert.
// Messages have no foreign key to this table, so deleting a preset leaves them untouched.
std::string_view const LATE_COMMUNICATION_VOICE_PRESETS =
    R"sql(CREATE TABLE IF NOT EXISTS communication_voice_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    duration_ms INTEGER NOT NULL CHECK (duration_ms > 0),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql";

}  // namespace veradazud_db::schema::tables
