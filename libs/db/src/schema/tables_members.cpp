// Tables of members, their documents, logins and cards, campaigns and packages,
// purchases, wallet and time lots with their draws, loyalty, session links,
// the debt ledger and the balance log.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const MAIN_MEMBERS =
    // Added by the upgrade steps, not declared here: steam_id, cheat_banned, cheat_ban_reason.
    // Indexes created by their own upgrade steps: idx_members_cloud_link_token,
    // idx_members_legacy_id.
    R"sql(CREATE TABLE IF NOT EXISTS members (
    id TEXT PRIMARY KEY,
    username TEXT UNIQUE COLLATE NOCASE,
    password_hash TEXT,
    display_name TEXT NOT NULL,
    email TEXT,
    avatar_url TEXT,
    mobile TEXT,
    role TEXT,
    tier TEXT,
    gender TEXT NOT NULL DEFAULT 'unknown',
    memo TEXT,
    last_seen INTEGER,
    member_discount_bps INTEGER,
    member_hourly_price_minor INTEGER,
    member_pricing_mode TEXT,
    last_minimum_charged_at INTEGER,
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    can_login INTEGER NOT NULL DEFAULT 1,
    max_connection INTEGER NOT NULL DEFAULT 1,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    source TEXT,
    legacy_id INTEGER,
    manual_tier_code TEXT,
    cloud_link_token TEXT,
    photo_asset_id TEXT,
    photo_asset_mime TEXT,
    photo_asset_checksum TEXT,
    social_links TEXT,
    mobile_login_blocked INTEGER NOT NULL DEFAULT 0,
    allow_debt INTEGER NOT NULL DEFAULT 1,
    national_id TEXT,
    address TEXT,
    id_document_type TEXT,
    date_of_birth TEXT,
    email_self_declared INTEGER NOT NULL DEFAULT 0,
    dob_self_declared INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_members_display_name ON members(display_name);
CREATE INDEX IF NOT EXISTS idx_members_email ON members(email);
CREATE INDEX IF NOT EXISTS idx_members_mobile ON members(mobile);
CREATE INDEX IF NOT EXISTS idx_members_active ON members(active);
CREATE INDEX IF NOT EXISTS idx_members_cashier_id ON members(cashier_id);
CREATE TRIGGER IF NOT EXISTS trg_member AFTER UPDATE ON members FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
    UPDATE members SET updated_at = strftime('%s','now') WHERE id = NEW.id;
END;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_files (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
    description TEXT NOT NULL DEFAULT '',
    sha256 TEXT NOT NULL CHECK (LENGTH(sha256) = 64),
    storage_name TEXT NOT NULL UNIQUE,
    original_name TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_member_files_member_created ON member_files(member_id, created_at DESC, id DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_logins (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER DEFAULT (strftime('%s', 'now')),
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    cashier_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_logins_member_id ON member_logins(member_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_login_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    username TEXT NOT NULL,
    success INTEGER NOT NULL CHECK(success IN (0,1)),
    reason TEXT,
    mac TEXT,
    ip TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_member_login_history_member ON member_login_history(member_id, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_member_login_history_username ON member_login_history(username, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_member_login_history_cashier_id ON member_login_history(cashier_id);
)sql"
    // Indexes created by their own upgrade steps: idx_member_cards_staff_id.
    R"sql(CREATE TABLE IF NOT EXISTS member_cards (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uid TEXT NOT NULL UNIQUE COLLATE NOCASE,
    label TEXT,
    status TEXT NOT NULL DEFAULT 'in_stock' CHECK (status IN ('in_stock','assigned','lost','disabled')),
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    staff_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    ever_staff INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    assigned_at INTEGER,
    released_at INTEGER,
    last_used_at INTEGER,
    use_count INTEGER NOT NULL DEFAULT 0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_member_cards_member_id ON member_cards(member_id);
CREATE INDEX IF NOT EXISTS idx_member_cards_status ON member_cards(status);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS tiers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER DEFAULT (strftime('%s', 'now')),
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    min_points INTEGER NOT NULL,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_tiers_cashier_id ON tiers(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS campaigns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    expires_at INTEGER,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_campaigns_deleted_active ON campaigns(deleted, active);
CREATE INDEX IF NOT EXISTS idx_campaigns_cashier_id ON campaigns(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS packages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    expires_at INTEGER,
    campaign_id TEXT NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    base_type TEXT NOT NULL CHECK (base_type IN ('minutes','money')),
    bonus_type TEXT NOT NULL CHECK (bonus_type IN ('minutes','money', 'none')),
    base_qty INTEGER NOT NULL,
    bonus_qty INTEGER NOT NULL,
    discount REAL NOT NULL DEFAULT 0,
    pay_price INTEGER NOT NULL,
    currency TEXT,
    valid_days INTEGER,
    validity_mode TEXT NOT NULL DEFAULT 'days' CHECK (validity_mode IN ('days','business_day_end')),
    valid_week_mask BLOB,
    device_scope TEXT NOT NULL DEFAULT 'both' CHECK (device_scope IN ('client','console','client_only','console_only','both')),
    wallet_category TEXT,
    cross_category_spend INTEGER NOT NULL DEFAULT 0 CHECK (cross_category_spend IN (0,1)),
    allow_member_discount_stack INTEGER NOT NULL DEFAULT 0 CHECK (allow_member_discount_stack IN (0,1)),
    new_member_only INTEGER NOT NULL DEFAULT 0 CHECK (new_member_only IN (0,1)),
    new_member_window_days INTEGER,
    active INTEGER NOT NULL DEFAULT 1,
    deleted INTEGER NOT NULL DEFAULT 0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_packages_campaign_id ON packages(campaign_id);
CREATE INDEX IF NOT EXISTS idx_packages_deleted_active ON packages(deleted, active);
CREATE INDEX IF NOT EXISTS idx_packages_cashier_id ON packages(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_packages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    campaign_id TEXT,
    campaign_package_id TEXT,
    purchased_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    starts_at INTEGER,
    expires_at INTEGER,
    total_minutes INTEGER NOT NULL,
    remaining_minutes INTEGER NOT NULL,
    price INTEGER NOT NULL,
    currency TEXT,
    payment_method TEXT,
    cashier_id TEXT,
    refund_reason TEXT,
    status TEXT NOT NULL DEFAULT 'active'
);
CREATE INDEX IF NOT EXISTS idx_member_packages_member_id ON member_packages(member_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_campaign_purchases (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    campaign_id INTEGER REFERENCES campaigns(id) ON DELETE SET NULL,
    package_id INTEGER REFERENCES packages(id) ON DELETE SET NULL,
    purchased_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    starts_at INTEGER,
    expires_at INTEGER,
    status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','partially_used','fully_used','expired','refunded_partial','refunded_full','cancelled')),
    payment_minor INTEGER NOT NULL DEFAULT 0,
    refunded_paid_minor INTEGER NOT NULL DEFAULT 0,
    entitlement_paid_minor INTEGER NOT NULL DEFAULT 0,
    entitlement_bonus_minor INTEGER NOT NULL DEFAULT 0,
    entitlement_paid_minutes INTEGER NOT NULL DEFAULT 0,
    entitlement_bonus_minutes INTEGER NOT NULL DEFAULT 0,
    consumed_paid_minor INTEGER NOT NULL DEFAULT 0,
    consumed_bonus_minor INTEGER NOT NULL DEFAULT 0,
    consumed_paid_minutes INTEGER NOT NULL DEFAULT 0,
    consumed_bonus_minutes INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT '',
    device_scope TEXT NOT NULL DEFAULT 'both' CHECK (device_scope IN ('client','console','client_only','console_only','both')),
    snapshot_json TEXT NOT NULL,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT,
    sale_transaction_id INTEGER
);
CREATE INDEX IF NOT EXISTS idx_member_campaign_purchases_member ON member_campaign_purchases(member_id, purchased_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_campaign_purchases_status ON member_campaign_purchases(status, expires_at);
CREATE INDEX IF NOT EXISTS idx_member_campaign_purchases_campaign_id ON member_campaign_purchases(campaign_id);
CREATE INDEX IF NOT EXISTS idx_member_campaign_purchases_package_id ON member_campaign_purchases(package_id);
CREATE INDEX IF NOT EXISTS idx_member_campaign_purchases_cashier_id ON member_campaign_purchases(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_wallet_lots (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    purchase_id TEXT REFERENCES member_campaign_purchases(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    expires_at INTEGER,
    source_kind TEXT NOT NULL CHECK(source_kind IN ('paid','bonus','manual','correction','migration','refund_reversal')),
    eligible_scope TEXT NOT NULL DEFAULT 'both' CHECK(eligible_scope IN ('client','console','client_only','console_only','both')),
    wallet_category TEXT,
    cross_category_spend INTEGER NOT NULL DEFAULT 0 CHECK (cross_category_spend IN (0,1)),
    total_minor INTEGER NOT NULL CHECK (total_minor >= 0),
    remaining_minor INTEGER NOT NULL CHECK (remaining_minor >= 0),
    status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','expired','consumed','cancelled')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_wallet_lots_member ON member_wallet_lots(member_id, status, expires_at);
CREATE INDEX IF NOT EXISTS idx_member_wallet_lots_purchase_id ON member_wallet_lots(purchase_id);
CREATE INDEX IF NOT EXISTS idx_member_wallet_lots_cashier_id ON member_wallet_lots(cashier_id);
)sql"
    // Added by the upgrade steps, not declared here: vat_rate.
    R"sql(CREATE TABLE IF NOT EXISTS member_wallet_consumptions (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    lot_id TEXT NOT NULL REFERENCES member_wallet_lots(id) ON DELETE CASCADE,
    consumed_minor INTEGER NOT NULL CHECK (consumed_minor > 0),
    consumed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    context_type TEXT NOT NULL CHECK (context_type IN ('session_time','wallet_spend','order','refund_adjustment')),
    context_ref TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_wallet_consumptions_member ON member_wallet_consumptions(member_id, consumed_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_wallet_consumptions_lot_id ON member_wallet_consumptions(lot_id);
CREATE INDEX IF NOT EXISTS idx_member_wallet_consumptions_cashier_id ON member_wallet_consumptions(cashier_id);
CREATE INDEX IF NOT EXISTS idx_member_wallet_consumptions_context ON member_wallet_consumptions(member_id, context_type, context_ref);
CREATE INDEX IF NOT EXISTS idx_member_wallet_consumptions_ctx_time ON member_wallet_consumptions(context_type, consumed_at);
)sql"
    // Added by the upgrade steps, not declared here: subscription_period_id. Indexes created by
    // their own upgrade steps: idx_member_time_lots_subscription.
    R"sql(CREATE TABLE IF NOT EXISTS member_time_lots (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    purchase_id TEXT REFERENCES member_campaign_purchases(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    expires_at INTEGER,
    source_kind TEXT NOT NULL CHECK(source_kind IN ('paid','bonus','manual')),
    device_scope TEXT NOT NULL DEFAULT 'both' CHECK(device_scope IN ('client','console','client_only','console_only','both')),
    total_minutes INTEGER NOT NULL CHECK (total_minutes >= 0),
    remaining_minutes INTEGER NOT NULL CHECK (remaining_minutes >= 0),
    status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','expired','consumed','cancelled')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_time_lots_member ON member_time_lots(member_id, status, expires_at);
CREATE INDEX IF NOT EXISTS idx_member_time_lots_purchase_id ON member_time_lots(purchase_id);
CREATE INDEX IF NOT EXISTS idx_member_time_lots_cashier_id ON member_time_lots(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_time_consumptions (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    lot_id TEXT NOT NULL REFERENCES member_time_lots(id) ON DELETE CASCADE,
    consumed_minutes INTEGER NOT NULL CHECK (consumed_minutes > 0),
    consumed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    context_type TEXT NOT NULL CHECK (context_type IN ('session_time','expiry_adjustment','refund_adjustment')),
    context_ref TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_time_consumptions_member ON member_time_consumptions(member_id, consumed_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_time_consumptions_lot_id ON member_time_consumptions(lot_id);
CREATE INDEX IF NOT EXISTS idx_member_time_consumptions_cashier_id ON member_time_consumptions(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_loyalty_tiers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    threshold_points INTEGER NOT NULL,
    discount_bps INTEGER,
    color TEXT,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0,1)),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS loyalty_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    minor_per_point INTEGER NOT NULL DEFAULT 100,
    earn_on_spend INTEGER NOT NULL DEFAULT 1 CHECK (earn_on_spend IN (0,1)),
    earn_on_topup INTEGER NOT NULL DEFAULT 1 CHECK (earn_on_topup IN (0,1)),
    earn_on_package INTEGER NOT NULL DEFAULT 1 CHECK (earn_on_package IN (0,1)),
    discount_scope TEXT NOT NULL DEFAULT 'session' CHECK (discount_scope IN ('session','cafeteria','all')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_topup_bonus_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0,1)),
    percent_bps INTEGER NOT NULL DEFAULT 1000 CHECK (percent_bps BETWEEN 0 AND 10000),
    min_amount_minor INTEGER NOT NULL DEFAULT 0 CHECK (min_amount_minor >= 0),
    payment_methods_json TEXT NOT NULL DEFAULT '[]',
    apply_wallet INTEGER NOT NULL DEFAULT 1 CHECK (apply_wallet IN (0,1)),
    apply_time INTEGER NOT NULL DEFAULT 1 CHECK (apply_time IN (0,1)),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_loyalty_events (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    event_type TEXT NOT NULL CHECK(event_type IN ('spend','usage','visit','topup','order','adjustment')),
    points_delta INTEGER NOT NULL,
    amount_minor INTEGER NOT NULL DEFAULT 0,
    minutes_delta INTEGER NOT NULL DEFAULT 0,
    event_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    source_entity TEXT,
    source_entity_id TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_loyalty_events_member ON member_loyalty_events(member_id, event_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_loyalty_events_cashier_id ON member_loyalty_events(cashier_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_session_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL,
    mac TEXT,
    device_scope TEXT NOT NULL DEFAULT 'both' CHECK (device_scope IN ('client','console','client_only','console_only','both')),
    billed_minutes INTEGER NOT NULL DEFAULT 0,
    started_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    ended_at INTEGER,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active','closed')),
    booked_debt_sale_minor INTEGER NOT NULL DEFAULT 0,
    rate_carry INTEGER NOT NULL DEFAULT 0,
    UNIQUE(session_id)
);
CREATE INDEX IF NOT EXISTS idx_member_session_links_member ON member_session_links(member_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_session_links_mac ON member_session_links(mac, status, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_session_links_closed ON member_session_links(ended_at) WHERE status = 'closed';
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_debt_ledger (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    entry_type TEXT NOT NULL CHECK(entry_type IN ('debit','credit','adjustment')),
    amount_minor INTEGER NOT NULL,
    balance_after_minor INTEGER,
    source_entity TEXT,
    source_entity_id TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_debt_ledger_member ON member_debt_ledger(member_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_debt_ledger_cashier_id ON member_debt_ledger(cashier_id);
CREATE INDEX IF NOT EXISTS idx_member_debt_ledger_source ON member_debt_ledger(source_entity, source_entity_id, entry_type);
CREATE INDEX IF NOT EXISTS idx_member_debt_ledger_created_at ON member_debt_ledger(created_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_balance_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    transaction_id INTEGER REFERENCES transactions(id) ON DELETE SET NULL,
    order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
    amount INTEGER NOT NULL,
    balance_after INTEGER NOT NULL,
    event_type TEXT NOT NULL CHECK (event_type IN ('load','spend','refund','adjustment')),
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_balance_log_member ON member_balance_log(member_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_member_balance_log_cashier_id ON member_balance_log(cashier_id);
CREATE INDEX IF NOT EXISTS idx_member_balance_log_transaction_id ON member_balance_log(transaction_id);
CREATE INDEX IF NOT EXISTS idx_member_balance_log_order_id ON member_balance_log(order_id);
)sql";

std::string_view const LATE_WALKIN_SIGNUP_MARKS =
    R"sql(CREATE TABLE IF NOT EXISTS walkin_signup_marks (
    session_id TEXT PRIMARY KEY,
    mac TEXT NOT NULL,
    gift_minutes INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_walkin_signup_marks_mac ON walkin_signup_marks(mac, created_at);
)sql";

std::string_view const LATE_WALKIN_CARD_SHOWN =
    R"sql(CREATE TABLE IF NOT EXISTS walkin_card_shown (
    session_id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_walkin_card_shown_created ON walkin_card_shown(created_at);
)sql";

std::string_view const LATE_WELCOME_MESSAGE_ACKS =
    R"sql(CREATE TABLE IF NOT EXISTS welcome_message_acks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    member_id TEXT,
    session_id TEXT,
    client_mac TEXT,
    client_name TEXT,
    content_hash TEXT NOT NULL,
    accepted INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_welcome_message_acks_member ON welcome_message_acks(member_id, created_at);
CREATE INDEX IF NOT EXISTS idx_welcome_message_acks_session ON welcome_message_acks(session_id);
)sql";

}  // namespace veradazud_db::schema::tables
