// Tables of staff accounts and roles, the money ledger and its write journal,
// expenses, the till, payment records, guest tabs and the logs.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const MAIN_STAFF_LEDGER =
    // Added by the upgrade steps, not declared here: source.
    R"sql(CREATE TABLE IF NOT EXISTS cashiers (
    id TEXT PRIMARY KEY,
    created_at INTEGER DEFAULT (strftime('%s', 'now')),
    updated_at INTEGER DEFAULT (strftime('%s', 'now')),
    username TEXT NOT NULL UNIQUE,
    password TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    deleted INTEGER NOT NULL DEFAULT 0,
    role_type INTEGER NOT NULL,
    role_id INTEGER,
    email TEXT,
    mobile TEXT,
    fullname TEXT
);
CREATE INDEX IF NOT EXISTS idx_cashiers_created_at ON cashiers(created_at);
CREATE TRIGGER IF NOT EXISTS trg_cashiers AFTER UPDATE ON cashiers FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE cashiers SET updated_at = strftime('%s','now') WHERE id = NEW.id;
END;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cashier_roles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    level INTEGER NOT NULL DEFAULT 0,
    permissions_auth INTEGER NOT NULL DEFAULT 0,
    permissions_member INTEGER NOT NULL DEFAULT 0,
    permissions_console INTEGER NOT NULL DEFAULT 0,
    permissions_log INTEGER NOT NULL DEFAULT 0,
    permissions_report INTEGER NOT NULL DEFAULT 0,
    permissions_payment INTEGER NOT NULL DEFAULT 0,
    permissions_page INTEGER NOT NULL DEFAULT 0,
    permissions_bill INTEGER NOT NULL DEFAULT 0,
    permissions_order INTEGER NOT NULL DEFAULT 0,
    permissions_stock INTEGER NOT NULL DEFAULT 0,
    is_system INTEGER NOT NULL DEFAULT 0,
    permissions_customized INTEGER NOT NULL DEFAULT 0
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS role_view_hidden (
    role_id INTEGER NOT NULL REFERENCES cashier_roles(id) ON DELETE CASCADE,
    view_key TEXT NOT NULL,
    PRIMARY KEY (role_id, view_key)
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS payment_methods (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER DEFAULT (strftime('%s', 'now')),
    name TEXT NOT NULL,
    discount REAL NOT NULL DEFAULT 0,
    commission REAL NOT NULL DEFAULT 0
);
)sql"
    // Added by the upgrade steps, not declared here: device_label, payment_provider,
    // payment_txn_ref, fiscal_receipt_no, installment_count, override_fee_minor, settlement_state,
    // settlement_error, session_kind, refund_request_id, walkin_conversion_id. Indexes created by
    // their own upgrade steps: idx_transactions_legacy_id, idx_transactions_settlement_reference,
    // idx_transactions_reverses, idx_transactions_refund_request.
    R"sql(CREATE TABLE IF NOT EXISTS transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    transaction_type TEXT NOT NULL,
    mac TEXT,
    cashier_id TEXT,
    session_id INTEGER,
    order_id INTEGER,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    base_amount INTEGER NOT NULL,
    vat_amount INTEGER NOT NULL,
    gross_amount INTEGER NOT NULL,
    commission_fee INTEGER NOT NULL DEFAULT 0,
    fixed_fee INTEGER NOT NULL DEFAULT 0,
    net_amount INTEGER NOT NULL,
    amount INTEGER NOT NULL DEFAULT 0,
    discount_amount INTEGER NOT NULL DEFAULT 0,
    adjustment_amount INTEGER NOT NULL DEFAULT 0,
    tip_amount INTEGER NOT NULL DEFAULT 0,
    vat_rate REAL NOT NULL DEFAULT 0,
    commission_rate REAL NOT NULL DEFAULT 0,
    discount_rate REAL NOT NULL DEFAULT 0,
    currency TEXT NOT NULL,
    payment_method TEXT NOT NULL,
    note TEXT,
    duration_minutes INTEGER NOT NULL DEFAULT 0,
    is_refund INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0,
    legacy_id INTEGER,
    reverses_transaction_id INTEGER REFERENCES transactions(id) ON DELETE SET NULL,
    CHECK(base_amount >= 0),
    CHECK(vat_amount >= 0),
    CHECK(commission_fee >= 0),
    CHECK(fixed_fee >= 0),
    CHECK(discount_amount >= 0),
    CHECK(adjustment_amount >= 0),
    CHECK(tip_amount >= 0),
    CHECK(is_refund IN (0,1)),
    CHECK(deleted IN (0,1)),
    CHECK(gross_amount = (base_amount - discount_amount) + vat_amount),
    CHECK(net_amount = gross_amount + tip_amount - adjustment_amount - commission_fee - fixed_fee)
);
CREATE INDEX IF NOT EXISTS idx_transactions_deleted_timestamp ON transactions(deleted, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_transactions_cashier_timestamp ON transactions(cashier_id, timestamp DESC) WHERE cashier_id IS NOT NULL AND deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_session_timestamp ON transactions(session_id, timestamp DESC) WHERE session_id IS NOT NULL AND deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_order_timestamp ON transactions(order_id, timestamp DESC) WHERE order_id IS NOT NULL AND deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_payment_method_timestamp ON transactions(payment_method, timestamp DESC) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_type_timestamp ON transactions(transaction_type, timestamp DESC) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_refund_timestamp ON transactions(is_refund, timestamp DESC) WHERE deleted = 0;
CREATE INDEX IF NOT EXISTS idx_transactions_note ON transactions(note) WHERE note IS NOT NULL;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS expenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    amount INTEGER NOT NULL,
    currency TEXT NOT NULL DEFAULT 'TRY',
    paid_at INTEGER,
    due_date INTEGER,
    vendor TEXT,
    note TEXT,
    created_at INTEGER DEFAULT (strftime('%s','now')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    payment_method TEXT
);
CREATE INDEX IF NOT EXISTS idx_expenses_due ON expenses(due_date);
CREATE INDEX IF NOT EXISTS idx_expenses_paid_at ON expenses(paid_at);
CREATE INDEX IF NOT EXISTS idx_expenses_created_at ON expenses(created_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cash_held_baskets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    label TEXT,
    lines_json TEXT NOT NULL DEFAULT '[]',
    cashier_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cash_register_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    opened_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    closed_at INTEGER,
    cashier_id TEXT NOT NULL REFERENCES cashiers(id) ON DELETE CASCADE,
    opening_balance INTEGER NOT NULL DEFAULT 0,
    closing_balance INTEGER,
    expected_balance INTEGER,
    difference INTEGER,
    note TEXT,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed'))
);
CREATE INDEX IF NOT EXISTS idx_cash_register_sessions_cashier ON cash_register_sessions(cashier_id, opened_at DESC);
CREATE INDEX IF NOT EXISTS idx_cash_register_sessions_status ON cash_register_sessions(status);
CREATE INDEX IF NOT EXISTS idx_cash_register_sessions_closed_at ON cash_register_sessions(closed_at);
CREATE INDEX IF NOT EXISTS idx_cash_register_sessions_opened_at ON cash_register_sessions(opened_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS payment_records (
    id TEXT PRIMARY KEY,
    member_name TEXT,
    gross_minor INTEGER NOT NULL,
    commission_minor INTEGER NOT NULL,
    net_minor INTEGER NOT NULL,
    currency TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    payout_date INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'Pending' CHECK (status IN ('Pending', 'Paid', 'Refunded', 'Disputed')),
    synced_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_payment_records_created_at ON payment_records(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_payment_records_status ON payment_records(status, payout_date);
CREATE INDEX IF NOT EXISTS idx_payment_records_payout_date ON payment_records(payout_date);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS guest_tabs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed','cancelled')),
    opened_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    closed_at INTEGER,
    collected_minor INTEGER NOT NULL DEFAULT 0,
    written_off_minor INTEGER NOT NULL DEFAULT 0,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    closed_by_cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_guest_tabs_status ON guest_tabs(status);
CREATE INDEX IF NOT EXISTS idx_guest_tabs_closed_at ON guest_tabs(closed_at);
CREATE INDEX IF NOT EXISTS idx_guest_tabs_member ON guest_tabs(member_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER DEFAULT (strftime('%s', 'now')),
    source INTEGER NOT NULL,
    level INTEGER NOT NULL DEFAULT 0,
    category TEXT NOT NULL,
    action TEXT NOT NULL,
    pc TEXT,
    ip TEXT,
    member_id TEXT,
    message TEXT,
    cashier_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON logs(timestamp);
CREATE INDEX IF NOT EXISTS idx_logs_category_action ON logs(category, action);
CREATE INDEX IF NOT EXISTS idx_logs_pc ON logs(pc);
CREATE INDEX IF NOT EXISTS idx_logs_member_id ON logs(member_id);
CREATE INDEX IF NOT EXISTS idx_logs_composite_1 ON logs(cashier_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_logs_composite_2 ON logs(category, timestamp);
CREATE INDEX IF NOT EXISTS idx_logs_level_timestamp ON logs(level, timestamp);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS recycle_bin (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    original_id INTEGER NOT NULL,
    original_timestamp INTEGER,
    snapshot_json TEXT NOT NULL,
    deleted_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    deleted_by_id TEXT,
    deleted_by_name TEXT
);
CREATE INDEX IF NOT EXISTS idx_recycle_bin_deleted_at ON recycle_bin(deleted_at DESC);
CREATE INDEX IF NOT EXISTS idx_recycle_bin_kind ON recycle_bin(kind, deleted_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    actor_cashier_id TEXT,
    actor_name TEXT,
    action TEXT NOT NULL,
    target_type TEXT,
    target_id TEXT,
    before_value TEXT,
    after_value TEXT,
    pc TEXT,
    ip TEXT,
    prev_hash TEXT NOT NULL,
    entry_hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_log_timestamp ON audit_log(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_audit_log_action ON audit_log(action, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_audit_log_actor ON audit_log(actor_cashier_id, timestamp DESC) WHERE actor_cashier_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_audit_log_target ON audit_log(target_type, target_id, timestamp DESC) WHERE target_type IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS audit_log_no_update BEFORE UPDATE ON audit_log
BEGIN
    SELECT RAISE(ABORT, 'audit_log is append-only');
END;
CREATE TRIGGER IF NOT EXISTS audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
    SELECT RAISE(ABORT, 'audit_log is append-only');
END;
)sql";

std::string_view const LATE_PENDING_MONETARY_WRITES =
    R"sql(CREATE TABLE IF NOT EXISTS pending_monetary_writes (
    id TEXT PRIMARY KEY,
    scope_key TEXT NOT NULL,
    transaction_json TEXT NOT NULL,
    fraction_digits INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'prepared' CHECK (status IN ('prepared','armed','indeterminate')),
    boot_id TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_pending_monetary_writes_status ON pending_monetary_writes(status, created_at);
)sql";

std::string_view const LATE_SAVED_REPORTS =
    R"sql(CREATE TABLE IF NOT EXISTS saved_reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    query_json TEXT NOT NULL,
    chart_kind TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql";

// A sale row taken for a runtime session before the session is archived (a
// prepaid start books its money while the station's session exists only by
// its UUID). The ledger's session_id column holds archive row ids only, so
// the runtime id lives here.
std::string_view const LATE_SESSION_LEDGER_LINKS =
    R"sql(CREATE TABLE IF NOT EXISTS session_ledger_links (
    transaction_id INTEGER PRIMARY KEY REFERENCES transactions(id) ON DELETE CASCADE,
    runtime_session_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_ledger_links_session ON session_ledger_links(runtime_session_id);
)sql";

std::string_view const LATE_SESSION_PAYMENT_TRANSFERS =
    R"sql(CREATE TABLE IF NOT EXISTS session_payment_transfers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    from_mac TEXT NOT NULL,
    to_mac TEXT NOT NULL,
    source_session_id TEXT NOT NULL,
    moved_order_ids TEXT NOT NULL DEFAULT '',
    transfer_order_id INTEGER,
    amount_minor INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'done')),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_session_payment_transfers_from ON session_payment_transfers(from_mac, status);
)sql";

}  // namespace veradazud_db::schema::tables
