// Tables of fiscal registers, payment partners, the cloud link, the AI
// assistant and upload logs.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

// Like the other multi-statement scripts, this one must be run to its end, and it does not alter
// tables that already exist. Tables with CHECK (id = 1) hold at most one row: the first insert may
// omit id, as SQLite assigns 1 in an empty table, but a second would get 2 and fail, so later
// saves must update or replace. cloud_connection_state and ai_quota_cache rely just on the default
// id 'singleton'; another id would be accepted there, so writers must keep to the default. The
// cipher and nonce columns form pairs and must be written together, because decryption needs the
// matching nonce.
std::string_view const MAIN_INTEGRATIONS =
    R"sql(CREATE TABLE IF NOT EXISTS integration_devices (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    brand TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 0 CHECK (active IN (0, 1)),
    tax_no TEXT NOT NULL DEFAULT '',
    serial TEXT NOT NULL DEFAULT '',
    main_desk_ip TEXT NOT NULL DEFAULT '',
    device_ip TEXT NOT NULL DEFAULT '',
    main_desk_mac TEXT NOT NULL DEFAULT '',
    port INTEGER,
    timeout_sec INTEGER NOT NULL DEFAULT 30,
    device_model TEXT NOT NULL DEFAULT '',
    integration_name TEXT NOT NULL DEFAULT '',
    payment_timeout_sec INTEGER NOT NULL DEFAULT 120,
    external_device_key TEXT NOT NULL DEFAULT '',
    pax_id TEXT NOT NULL DEFAULT '',
    environment TEXT NOT NULL DEFAULT 'stage',
    customer_city TEXT NOT NULL DEFAULT '',
    customer_town TEXT NOT NULL DEFAULT '',
    vat_session INTEGER NOT NULL DEFAULT 1,
    vat_order INTEGER NOT NULL DEFAULT 1,
    vat_printer INTEGER NOT NULL DEFAULT 1,
    vat_usb INTEGER NOT NULL DEFAULT 1,
    line_name_member TEXT NOT NULL DEFAULT '',
    line_name_session TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_integration_devices_active ON integration_devices(active, sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS integration_providers (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('fiscal', 'payment')),
    region TEXT NOT NULL DEFAULT '',
    config_json TEXT NOT NULL DEFAULT '{}',
    active INTEGER NOT NULL DEFAULT 0 CHECK (active IN (0, 1)),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_integration_providers_kind ON integration_providers(kind, active);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS checkbox_credentials (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    license_key_cipher BLOB NOT NULL,
    license_key_nonce BLOB NOT NULL,
    cashier_login_cipher BLOB NOT NULL,
    cashier_login_nonce BLOB NOT NULL,
    cashier_password_cipher BLOB NOT NULL,
    cashier_password_nonce BLOB NOT NULL,
    cashier_pin_cipher BLOB NOT NULL,
    cashier_pin_nonce BLOB NOT NULL,
    uses_pin INTEGER NOT NULL DEFAULT 0 CHECK (uses_pin IN (0, 1)),
    license_hint TEXT NOT NULL DEFAULT '',
    cashier_hint TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS checkbox_terminal (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    terminal_id TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS checkbox_terminal_operations (
    reference TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('purchase', 'cancel')),
    state TEXT NOT NULL CHECK (state IN ('sent', 'done', 'reversed', 'cleared')),
    amount_minor INTEGER NOT NULL,
    terminal_id TEXT NOT NULL,
    details TEXT NOT NULL DEFAULT '{}',
    receipt_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_checkbox_terminal_operations_receipt ON checkbox_terminal_operations(receipt_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS checkbox_service_receipts (
    source TEXT NOT NULL,
    source_id TEXT NOT NULL,
    receipt_id TEXT NOT NULL,
    amount_minor INTEGER NOT NULL CHECK (amount_minor <> 0),
    state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending','confirmed','failed')),
    fiscal_receipt_no TEXT,
    error TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (source, source_id)
);
CREATE INDEX IF NOT EXISTS idx_checkbox_service_receipts_state ON checkbox_service_receipts(state);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS erpnet_fp_operator (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    operator_code TEXT NOT NULL DEFAULT '0001',
    operator TEXT NOT NULL DEFAULT '',
    password_cipher BLOB,
    password_nonce BLOB,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    CHECK ((password_cipher IS NULL) = (password_nonce IS NULL))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS erpnet_fp_sale_numbers (
    idempotency_key TEXT PRIMARY KEY,
    sequence INTEGER NOT NULL UNIQUE CHECK (sequence BETWEEN 1 AND 9999999),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS odeal_credentials (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    merchant_key_cipher BLOB NOT NULL,
    merchant_key_nonce BLOB NOT NULL,
    secret_key_cipher BLOB NOT NULL,
    secret_key_nonce BLOB NOT NULL,
    environment TEXT NOT NULL DEFAULT 'stage' CHECK (environment IN ('stage', 'prod')),
    merchant_hint TEXT NOT NULL DEFAULT '',
    secret_hint TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS odeal_unreconciled_settlements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    reference TEXT NOT NULL,
    mac TEXT NOT NULL,
    amount_minor INTEGER NOT NULL DEFAULT 0,
    receipt_no TEXT,
    error_code TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    cleared_at INTEGER,
    cleared_by TEXT,
    cleared_note TEXT
);
CREATE INDEX IF NOT EXISTS idx_odeal_unreconciled_settlements_open_mac ON odeal_unreconciled_settlements(mac) WHERE cleared_at IS NULL;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS facturapi_credentials (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    api_key_cipher BLOB NOT NULL,
    api_key_nonce BLOB NOT NULL,
    environment TEXT NOT NULL DEFAULT 'test' CHECK (environment IN ('test', 'live')),
    key_hint TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cloud_messages (
    id TEXT PRIMARY KEY,
    message_type TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    received_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    acknowledged_at INTEGER,
    requires_action INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX IF NOT EXISTS idx_cloud_messages_status ON cloud_messages(status, received_at DESC);
CREATE INDEX IF NOT EXISTS idx_cloud_messages_received_at ON cloud_messages(received_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cloud_connection_state (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    connected INTEGER NOT NULL DEFAULT 0,
    connected_at INTEGER,
    disconnected_at INTEGER,
    next_reconnect_at INTEGER,
    last_error TEXT,
    last_backup_at INTEGER,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS processed_cloud_commands (
    idempotency_key TEXT PRIMARY KEY,
    command_type TEXT NOT NULL,
    processed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('pending','completed','indeterminate')),
    result_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_processed_cloud_commands_processed_at ON processed_cloud_commands(processed_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cloud_sync_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    op TEXT NOT NULL CHECK (op IN ('upsert','delete')),
    payload TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    synced_at INTEGER,
    attempts INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_queue_unsynced ON cloud_sync_queue(synced_at, created_at ASC) WHERE synced_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_cloud_sync_queue_synced_at ON cloud_sync_queue(synced_at) WHERE synced_at IS NOT NULL;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS ai_query_log (
    id TEXT PRIMARY KEY,
    timestamp INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    question TEXT NOT NULL,
    chart_kind TEXT NOT NULL DEFAULT 'None',
    error TEXT,
    ok INTEGER NOT NULL DEFAULT 0 CHECK (ok IN (0, 1))
);
CREATE INDEX IF NOT EXISTS idx_ai_query_log_timestamp ON ai_query_log(timestamp DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS ai_quota_cache (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    monthly_limit INTEGER NOT NULL DEFAULT 0,
    used INTEGER NOT NULL DEFAULT 0,
    remaining INTEGER NOT NULL DEFAULT 0,
    resets_at INTEGER NOT NULL DEFAULT 0,
    credit_balance INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS ai_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    generated_date TEXT NOT NULL,
    suggestions_json TEXT NOT NULL,
    raw_summary TEXT,
    parse_ok INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_suggestions_date ON ai_suggestions(generated_date DESC, id DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS telemetry_push_log (
    period_type TEXT NOT NULL CHECK (period_type IN ('daily', 'monthly')),
    metric_date TEXT NOT NULL,
    pushed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    ok INTEGER NOT NULL DEFAULT 1 CHECK (ok IN (0, 1)),
    error TEXT,
    PRIMARY KEY (period_type, metric_date)
);
CREATE INDEX IF NOT EXISTS idx_telemetry_push_log_pushed_at ON telemetry_push_log(pushed_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS log_ship_log (
    source TEXT NOT NULL,
    log_date TEXT NOT NULL,
    shipped_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    ok INTEGER NOT NULL DEFAULT 1 CHECK (ok IN (0, 1)),
    had_file INTEGER NOT NULL DEFAULT 1 CHECK (had_file IN (0, 1)),
    byte_size INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    PRIMARY KEY (source, log_date)
);
CREATE INDEX IF NOT EXISTS idx_log_ship_log_shipped_at ON log_ship_log(shipped_at DESC);
)sql";

// UNIQUE (member_id, session_id) allows one row per member and session, so a second charge for the
// same pair conflicts and has to be handled as an update. The default status is 'charged': a row
// written before the outcome is known must say 'charging' explicitly, or it reads as already paid.
// amount_minor must be positive, so 0 or a negative correction aborts the insert. attempts and
// last_attempt_at change just when the writer sets them. The columns and constraints are repeated
// in CURRENT_CLOUD_SETTLEMENT_RECONCILIATION, so edit both together; the index exists here alone.
std::string_view const LATE_CLOUD_SETTLEMENT_RECONCILIATION =
    R"sql(CREATE TABLE IF NOT EXISTS cloud_settlement_reconciliation (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    last_attempt_at INTEGER,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    status TEXT NOT NULL DEFAULT 'charged' CHECK (status IN ( 'charging','indeterminate','charged','manual_review' )),
    UNIQUE (member_id, session_id)
);
CREATE INDEX IF NOT EXISTS idx_cloud_settlement_reconciliation_created_at ON cloud_settlement_reconciliation(created_at);
)sql";

// request_id is UNIQUE, so recording the same request twice fails instead of counting its tokens
// twice. estimated defaults to 1: a writer that has exact token counts must store 0. cost_minor
// and charged_minor are separate, and a new row starts as 'recorded' with nothing charged; no
// constraint ties status, charged_minor and charged_at together, so set them in one update. With
// foreign keys on, deleting the member or order clears the reference and keeps the usage row.
// tx_id has no foreign key and may outlive its target. members and orders are not created by this
// script and must exist before rows are written.
std::string_view const LATE_AI_CHAT_USAGE =
    R"sql(CREATE TABLE IF NOT EXISTS ai_chat_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    request_id TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    mac TEXT NOT NULL,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    tokens_in INTEGER NOT NULL DEFAULT 0,
    tokens_out INTEGER NOT NULL DEFAULT 0,
    estimated INTEGER NOT NULL DEFAULT 1,
    cost_minor INTEGER NOT NULL DEFAULT 0,
    charged_minor INTEGER NOT NULL DEFAULT 0,
    order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
    tx_id INTEGER,
    status TEXT NOT NULL DEFAULT 'recorded' CHECK (status IN ('recorded','charged','failed')),
    charged_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_ai_chat_usage_created_at ON ai_chat_usage(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_chat_usage_mac ON ai_chat_usage(mac, created_at DESC);
)sql";

// Bare definition of the table that MAIN_INTEGRATIONS also creates, with the same columns and
// constraints; change both together. Without IF NOT EXISTS it fails if the table is present, so
// run as a statement it needs the old table dropped or renamed first. It stops at the closing
// bracket with no semicolon, the form in which SQLite keeps a table's SQL in its schema table,
// where spacing is preserved, so even a changed indent matters to a plain text comparison. The
// processed_at index is not included. status defaults to 'completed', so a command stored before
// it has run must be written as 'pending'.
std::string_view const CURRENT_PROCESSED_CLOUD_COMMANDS =
    R"sql(CREATE TABLE processed_cloud_commands (
    idempotency_key TEXT PRIMARY KEY,
    command_type TEXT NOT NULL,
    processed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('pending','completed','indeterminate')),
    result_json TEXT
))sql";

// Same columns and constraints as LATE_CLOUD_SETTLEMENT_RECONCILIATION, down to the spaces inside
// the status list, but without IF NOT EXISTS, the final semicolon and the index. Dropping a table
// in SQLite drops its indexes as well, so after a rebuild from this text the created_at index must
// be created again; running the LATE script does that, since it skips the existing table and still
// reaches the index statement. Rows copied in must meet the constraints: one with amount 0, an
// unlisted status or a repeated member and session aborts the copy. Copy id explicitly to keep row
// numbers.
std::string_view const CURRENT_CLOUD_SETTLEMENT_RECONCILIATION =
    R"sql(CREATE TABLE cloud_settlement_reconciliation (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    last_attempt_at INTEGER,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    status TEXT NOT NULL DEFAULT 'charged' CHECK (status IN ( 'charging','indeterminate','charged','manual_review' )),
    UNIQUE (member_id, session_id)
))sql";

}  // namespace veradazud_db::schema::tables
