// Tables of floors, stations, sessions and their pricing, consoles and
// their power links, station tasks, the idle screen and charged print and USB
// jobs.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const MAIN_STATIONS_SESSIONS =
    R"sql(CREATE TABLE IF NOT EXISTS floors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
);
)sql"
    // Indexes created by their own upgrade steps: idx_clients_pricing_group.
    R"sql(CREATE TABLE IF NOT EXISTS clients (
    mac TEXT PRIMARY KEY,
    display_name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    ip TEXT NOT NULL DEFAULT '',
    hostname TEXT NOT NULL DEFAULT '',
    last_seen INTEGER NOT NULL,
    add_time INTEGER NOT NULL,
    pricing_group_id TEXT,
    floor_id INTEGER REFERENCES floors(id) ON DELETE SET NULL,
    version TEXT NOT NULL DEFAULT '',
    os_platform TEXT NOT NULL DEFAULT '',
    os_name TEXT NOT NULL DEFAULT ''
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_hardware (
    mac TEXT PRIMARY KEY NOT NULL,
    cpu TEXT NOT NULL DEFAULT '',
    gpu TEXT NOT NULL DEFAULT '',
    mainboard TEXT NOT NULL DEFAULT '',
    memory TEXT NOT NULL DEFAULT '',
    disk TEXT NOT NULL DEFAULT '',
    net_adapter TEXT NOT NULL DEFAULT '',
    monitor TEXT NOT NULL DEFAULT '',
    keyboard TEXT NOT NULL DEFAULT '',
    mouse TEXT NOT NULL DEFAULT '',
    bios TEXT NOT NULL DEFAULT '',
    resolution TEXT NOT NULL DEFAULT '',
    refresh_rate TEXT NOT NULL DEFAULT '',
    os_bit INTEGER NOT NULL DEFAULT 0,
    note TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'manual',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    // Added by the upgrade steps, not declared here: equipment_amount, cancelled_at, cancelled_by,
    // uncollected_amount. Indexes created by their own upgrade steps: idx_sessions_tab_id,
    // idx_sessions_runtime_session_id.
    R"sql(CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    runtime_session_id TEXT UNIQUE,
    session_type TEXT NOT NULL CHECK (session_type IN ('pc', 'console')),
    mac TEXT,
    ip TEXT,
    hostname TEXT,
    console_id INTEGER REFERENCES consoles(id),
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    ticket_id TEXT REFERENCES tickets(id),
    is_prepaid INTEGER NOT NULL DEFAULT 0,
    is_open INTEGER NOT NULL DEFAULT 1,
    start_time INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    end_time INTEGER,
    duration_minutes INTEGER,
    hourly_price INTEGER NOT NULL DEFAULT 0,
    amount INTEGER,
    cashier_id TEXT REFERENCES cashiers(id),
    tab_id INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_sessions_cashier_id ON sessions(cashier_id);
CREATE INDEX IF NOT EXISTS idx_sessions_type_open ON sessions(session_type, is_open);
CREATE INDEX IF NOT EXISTS idx_sessions_start_time ON sessions(start_time);
CREATE INDEX IF NOT EXISTS idx_sessions_closed_end_time ON sessions(end_time) WHERE is_open = 0;
CREATE INDEX IF NOT EXISTS idx_sessions_mac ON sessions(mac);
CREATE INDEX IF NOT EXISTS idx_sessions_member_id ON sessions(member_id);
CREATE INDEX IF NOT EXISTS idx_sessions_console_id ON sessions(console_id);
CREATE INDEX IF NOT EXISTS idx_sessions_ticket_id ON sessions(ticket_id);
)sql"
    // Added by the upgrade steps, not declared here: equipment_json.
    R"sql(CREATE TABLE IF NOT EXISTS client_runtime_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    mac_address TEXT NOT NULL UNIQUE,
    session_id TEXT,
    status TEXT NOT NULL,
    session_info_json TEXT NOT NULL,
    running_apps_json TEXT NOT NULL DEFAULT '[]',
    os_json TEXT,
    ram_json TEXT,
    active_pricing_slot_id TEXT,
    prepaid_pricing_mode TEXT,
    computed_amount INTEGER NOT NULL DEFAULT 0,
    charged_amount_override INTEGER,
    charged_override_note TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS session_pricing_segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    client_mac TEXT,
    segment_start INTEGER NOT NULL,
    segment_end INTEGER,
    pricing_slot_id TEXT NOT NULL,
    multiplier REAL NOT NULL,
    base_price_snapshot INTEGER NOT NULL,
    calculated_amount INTEGER NOT NULL DEFAULT 0,
    boundary_reason TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    CHECK(segment_end IS NULL OR segment_end >= segment_start)
);
)sql"
    // Indexes created by their own upgrade steps: idx_session_pricing_settlements_session_stage.
    R"sql(CREATE TABLE IF NOT EXISTS session_pricing_settlements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    client_mac TEXT,
    payment_type TEXT NOT NULL,
    settlement_stage TEXT NOT NULL,
    computed_amount INTEGER NOT NULL,
    charged_amount INTEGER NOT NULL,
    charged_override_amount INTEGER,
    currency TEXT NOT NULL,
    payment_method TEXT,
    commission_bps INTEGER NOT NULL DEFAULT 0,
    commission_fee INTEGER NOT NULL DEFAULT 0,
    fixed_fee INTEGER NOT NULL DEFAULT 0,
    computed_timeline_snapshot TEXT NOT NULL DEFAULT '[]',
    override_by TEXT,
    override_note TEXT,
    prepaid_consumed_seconds INTEGER NOT NULL DEFAULT 0,
    prepaid_goods_seconds INTEGER NOT NULL DEFAULT 0,
    prepaid_goods_minor INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE(session_id, settlement_stage)
);
)sql"
    // Indexes created by their own upgrade steps: idx_pricing_plans_active.
    R"sql(CREATE TABLE IF NOT EXISTS pricing_plans (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    duration_minutes INTEGER NOT NULL,
    price_minor INTEGER NOT NULL,
    payment_type TEXT NOT NULL DEFAULT 'prepaid',
    sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    deleted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
)sql"
    // Indexes created by their own upgrade steps: idx_consoles_pricing_group.
    R"sql(CREATE TABLE IF NOT EXISTS consoles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER DEFAULT (strftime('%s', 'now')),
    name TEXT NOT NULL UNIQUE,
    console_type TEXT NOT NULL,
    mac_address TEXT,
    pricing_type TEXT NOT NULL,
    price INTEGER NOT NULL,
    multiplier REAL NOT NULL DEFAULT 1.0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL ON UPDATE CASCADE,
    floor_id INTEGER REFERENCES floors(id) ON DELETE SET NULL,
    is_table INTEGER NOT NULL DEFAULT 0,
    table_label TEXT,
    pricing_group_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_consoles_mac_address ON consoles(mac_address);
)sql"
    // Added by the upgrade steps, not declared here: cancelled_at, cancelled_by,
    // uncollected_amount. Indexes created by their own upgrade steps: idx_console_sessions_tab_id.
    R"sql(CREATE TABLE IF NOT EXISTS console_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    start_time INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    end_time INTEGER,
    device_id INTEGER NOT NULL REFERENCES consoles(id) ON DELETE CASCADE,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    is_prepaid INTEGER NOT NULL DEFAULT 0,
    hourly_price INTEGER NOT NULL DEFAULT 0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    total_time INTEGER NOT NULL DEFAULT 0,
    used_time INTEGER NOT NULL DEFAULT 0,
    amount INTEGER NOT NULL DEFAULT 0,
    completed INTEGER NOT NULL DEFAULT 0,
    tab_id INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL,
    controller_count INTEGER NOT NULL DEFAULT 1,
    controller_charge INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_console_sessions_device_id ON console_sessions(device_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_console_sessions_device_start ON console_sessions(device_id, start_time);
CREATE INDEX IF NOT EXISTS idx_console_sessions_completed ON console_sessions(completed);
CREATE INDEX IF NOT EXISTS idx_console_sessions_cashier_id ON console_sessions(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS console_alt_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES console_sessions(id) ON DELETE CASCADE,
    start_time INTEGER NOT NULL,
    end_time INTEGER,
    completed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_console_alt_sessions_session_id ON console_alt_sessions(session_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS console_power_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    console_id INTEGER NOT NULL REFERENCES consoles(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'console',
    protocol TEXT NOT NULL DEFAULT 'playstation',
    host_id TEXT NOT NULL,
    host_name TEXT NOT NULL DEFAULT '',
    host_type TEXT,
    ip_address TEXT,
    mac_address TEXT,
    input_id TEXT,
    manual_address INTEGER NOT NULL DEFAULT 0,
    credential_encrypted TEXT,
    paired INTEGER NOT NULL DEFAULT 0,
    paired_at INTEGER,
    last_power_state TEXT NOT NULL DEFAULT 'Unpaired',
    last_app_name TEXT,
    last_app_title_id TEXT,
    last_seen_at INTEGER,
    last_error TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE(console_id, role)
);
CREATE INDEX IF NOT EXISTS idx_console_power_links_host ON console_power_links(host_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS console_power_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    console_id INTEGER NOT NULL REFERENCES consoles(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    success INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'manual',
    detail_key TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_console_power_events_console ON console_power_events(console_id, created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS network_device_names (
    device_key TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_tasks (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    trigger TEXT NOT NULL DEFAULT 'session_start',
    action TEXT NOT NULL DEFAULT 'clear_cookies',
    action_data_json TEXT NOT NULL DEFAULT '{}',
    enabled INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    timeout_secs INTEGER NOT NULL DEFAULT 30,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_client_tasks_trigger ON client_tasks(trigger, enabled, sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS client_task_executions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id TEXT NOT NULL,
    client_mac TEXT NOT NULL DEFAULT '',
    trigger_event TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'success',
    error_msg TEXT,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_client_task_executions_task ON client_task_executions(task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_client_task_executions_created ON client_task_executions(created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS idle_screen_items (
    id TEXT PRIMARY KEY NOT NULL,
    asset_id TEXT NOT NULL,
    mime TEXT NOT NULL,
    checksum TEXT NOT NULL,
    duration_secs INTEGER NOT NULL DEFAULT 10,
    transition TEXT NOT NULL DEFAULT 'fade',
    transition_duration_ms INTEGER NOT NULL DEFAULT 500,
    object_fit TEXT NOT NULL DEFAULT 'cover',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_idle_screen_items_sort ON idle_screen_items(sort_order);
)sql";

std::string_view const LATE_SEAT_SESSION_BOUNDARIES =
    R"sql(CREATE TABLE IF NOT EXISTS seat_session_boundaries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    mac TEXT NOT NULL,
    runtime_session_id TEXT NOT NULL,
    at INTEGER NOT NULL,
    reason TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_seat_session_boundaries_mac_at ON seat_session_boundaries(mac, at);
)sql";

std::string_view const LATE_SESSION_QUEUE =
    R"sql(CREATE TABLE IF NOT EXISTS session_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    guest_name TEXT,
    note TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_session_queue_created_at ON session_queue(created_at);
)sql";

std::string_view const LATE_PRINT_JOBS =
    // Added by the upgrade steps, not declared here: covered_minor, prepaid_done.
    R"sql(CREATE TABLE IF NOT EXISTS print_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    mac TEXT NOT NULL,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    document TEXT NOT NULL DEFAULT '',
    color_pages INTEGER NOT NULL DEFAULT 0,
    bw_pages INTEGER NOT NULL DEFAULT 0,
    cost_minor INTEGER NOT NULL DEFAULT 0,
    order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
    tx_id INTEGER,
    status TEXT NOT NULL DEFAULT 'recorded' CHECK (status IN ('recorded','charged','failed')),
    charged_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_print_jobs_created_at ON print_jobs(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_print_jobs_mac ON print_jobs(mac, created_at DESC);
)sql";

std::string_view const LATE_VIRTUAL_PRINT_JOBS =
    R"sql(CREATE TABLE IF NOT EXISTS virtual_print_jobs (
    billing_id TEXT PRIMARY KEY,
    mac TEXT NOT NULL,
    job_id TEXT NOT NULL,
    stage TEXT NOT NULL CHECK (stage IN ('submitted','printed','billed','failed','uncertain')),
    printer_job TEXT,
    document TEXT NOT NULL DEFAULT '',
    color INTEGER NOT NULL DEFAULT 0,
    pages INTEGER NOT NULL DEFAULT 0,
    amount INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT '',
    session_id TEXT,
    member_id TEXT,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_virtual_print_jobs_stage ON virtual_print_jobs(stage, updated_at);
)sql";

std::string_view const LATE_USB_TRANSFERS =
    R"sql(CREATE TABLE IF NOT EXISTS usb_transfers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transfer_id TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    mac TEXT NOT NULL,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    label TEXT NOT NULL DEFAULT '',
    bytes INTEGER NOT NULL DEFAULT 0,
    cost_minor INTEGER NOT NULL DEFAULT 0,
    order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
    tx_id INTEGER,
    status TEXT NOT NULL DEFAULT 'recorded' CHECK (status IN ('recorded','charged','failed')),
    charged_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_usb_transfers_created_at ON usb_transfers(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_usb_transfers_mac ON usb_transfers(mac, created_at DESC);
)sql";

std::string_view const CURRENT_CONSOLE_POWER_LINKS =
    R"sql(CREATE TABLE console_power_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    console_id INTEGER NOT NULL REFERENCES consoles(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'console',
    protocol TEXT NOT NULL DEFAULT 'playstation',
    host_id TEXT NOT NULL,
    host_name TEXT NOT NULL DEFAULT '',
    host_type TEXT,
    ip_address TEXT,
    mac_address TEXT,
    input_id TEXT,
    manual_address INTEGER NOT NULL DEFAULT 0,
    credential_encrypted TEXT,
    paired INTEGER NOT NULL DEFAULT 0,
    paired_at INTEGER,
    last_power_state TEXT NOT NULL DEFAULT 'Unpaired',
    last_app_name TEXT,
    last_app_title_id TEXT,
    last_seen_at INTEGER,
    last_error TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    UNIQUE(console_id, role)
))sql";

}  // namespace veradazud_db::schema::tables
