// Tables of the cafeteria mirror and member subscriptions.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

// The adjacent raw literals are joined at compile time into one script, so each piece has to end
// its last statement with a semicolon. Parents come before their children for the reader's sake:
// SQLite accepts a REFERENCES clause to a table that does not exist yet, as with members, cashiers
// and the lot tables, which this batch does not create. The parent has to exist by the time rows
// are written with foreign keys enforced. The ON DELETE actions likewise run only on a connection
// that has foreign key enforcement switched on.
std::string_view const MAIN_CAFETERIA_SUBSCRIPTIONS =
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_categories (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    icon TEXT NOT NULL DEFAULT '',
    sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_products (
    id TEXT PRIMARY KEY,
    category_id TEXT NOT NULL REFERENCES cafeteria_categories(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    base_price_minor INTEGER NOT NULL,
    vat_rate REAL NOT NULL DEFAULT 0,
    unit TEXT,
    photo_asset_id TEXT,
    photo_asset_mime TEXT,
    photo_asset_checksum TEXT,
    photo_url TEXT,
    thumbnail_url TEXT,
    track_stock INTEGER NOT NULL DEFAULT 0,
    in_stock REAL NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    slot_mask_hex TEXT,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    ingredients TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_cafeteria_products_category ON cafeteria_products(category_id);
CREATE INDEX IF NOT EXISTS idx_cafeteria_products_active ON cafeteria_products(active);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_variants (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL REFERENCES cafeteria_products(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    price_delta_minor INTEGER NOT NULL DEFAULT 0,
    variant_group TEXT NOT NULL DEFAULT 'default',
    required INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_cafeteria_variants_product ON cafeteria_variants(product_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_floors (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_tables (
    id TEXT PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    qr_token TEXT NOT NULL UNIQUE,
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    security_code_expires_at INTEGER,
    seat_count INTEGER NOT NULL DEFAULT 2,
    size INTEGER NOT NULL DEFAULT 2,
    pos_x INTEGER NOT NULL DEFAULT 0,
    pos_y INTEGER NOT NULL DEFAULT 0,
    shape TEXT NOT NULL DEFAULT 'square',
    floor_id TEXT REFERENCES cafeteria_floors(id) ON DELETE SET NULL,
    state TEXT NOT NULL DEFAULT 'idle',
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_table_sessions (
    id TEXT PRIMARY KEY,
    table_id TEXT NOT NULL REFERENCES cafeteria_tables(id) ON DELETE CASCADE,
    opened_at INTEGER NOT NULL,
    closed_at INTEGER,
    party_size INTEGER,
    notes TEXT,
    opened_by_cashier_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_cafeteria_table_sessions_table_open ON cafeteria_table_sessions(table_id, opened_at DESC);
CREATE INDEX IF NOT EXISTS idx_cafeteria_table_sessions_closed ON cafeteria_table_sessions(closed_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_orders (
    id TEXT PRIMARY KEY,
    table_id TEXT,
    table_code TEXT,
    status TEXT NOT NULL DEFAULT 'placed',
    payment_method TEXT NOT NULL,
    payment_status TEXT NOT NULL DEFAULT 'pending',
    stripe_payment_intent TEXT,
    subtotal_minor INTEGER NOT NULL DEFAULT 0,
    vat_total_minor INTEGER NOT NULL DEFAULT 0,
    total_minor INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT 'USD',
    note TEXT,
    customer_phone TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    paid_at INTEGER,
    ready_at INTEGER,
    served_at INTEGER,
    printed_at INTEGER,
    synced_to_cloud INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_cafeteria_orders_status ON cafeteria_orders(status);
CREATE INDEX IF NOT EXISTS idx_cafeteria_orders_payment_status ON cafeteria_orders(payment_status);
CREATE INDEX IF NOT EXISTS idx_cafeteria_orders_created_at ON cafeteria_orders(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_cafeteria_orders_synced ON cafeteria_orders(synced_to_cloud);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS cafeteria_order_items (
    id TEXT PRIMARY KEY,
    order_id TEXT NOT NULL REFERENCES cafeteria_orders(id) ON DELETE CASCADE,
    product_id TEXT,
    product_name TEXT NOT NULL,
    variants_json TEXT NOT NULL DEFAULT '[]',
    unit_price_minor INTEGER NOT NULL,
    qty REAL NOT NULL,
    vat_rate REAL NOT NULL DEFAULT 0,
    line_total_minor INTEGER NOT NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_cafeteria_order_items_order ON cafeteria_order_items(order_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS subscription_plans (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    billing_months INTEGER NOT NULL DEFAULT 1 CHECK (billing_months > 0),
    price_minor INTEGER NOT NULL DEFAULT 0 CHECK (price_minor >= 0),
    currency TEXT,
    grant_mode TEXT NOT NULL DEFAULT 'monthly' CHECK (grant_mode IN ('monthly','upfront')),
    device_scope TEXT NOT NULL DEFAULT 'both' CHECK (device_scope IN ('client','console','client_only','console_only','both')),
    rollover_enabled INTEGER NOT NULL DEFAULT 0 CHECK (rollover_enabled IN (0,1)),
    rollover_months INTEGER NOT NULL DEFAULT 1 CHECK (rollover_months >= 0),
    rollover_cap_minutes INTEGER,
    color TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0,1)),
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0,1)),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_subscription_plans_active ON subscription_plans(active, deleted, sort_order);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS subscription_plan_benefits (
    id TEXT PRIMARY KEY,
    plan_id TEXT NOT NULL REFERENCES subscription_plans(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('time','product','discount','money')),
    amount INTEGER NOT NULL DEFAULT 0 CHECK (amount >= 0),
    product_id INTEGER,
    discount_scope TEXT CHECK (discount_scope IS NULL OR discount_scope IN ('cafeteria','session','all')),
    sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_subscription_plan_benefits_plan ON subscription_plan_benefits(plan_id, sort_order);
)sql"
    // Indexes created by their own upgrade steps: idx_member_subscriptions_request.
    R"sql(CREATE TABLE IF NOT EXISTS member_subscriptions (
    id TEXT PRIMARY KEY,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    plan_id TEXT REFERENCES subscription_plans(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    starts_at INTEGER NOT NULL,
    ends_at INTEGER NOT NULL,
    grace_until INTEGER,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active','grace','expired','cancelled')),
    plan_name_snapshot TEXT NOT NULL,
    price_minor_snapshot INTEGER NOT NULL DEFAULT 0,
    billing_months_snapshot INTEGER NOT NULL DEFAULT 1,
    grant_mode_snapshot TEXT NOT NULL DEFAULT 'monthly',
    renewed_from_id TEXT REFERENCES member_subscriptions(id) ON DELETE SET NULL,
    cancelled_at INTEGER,
    cancel_reason TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT,
    request_id TEXT,
    request_fingerprint TEXT,
    plan_snapshot_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_subscriptions_member ON member_subscriptions(member_id, status);
CREATE INDEX IF NOT EXISTS idx_member_subscriptions_ends ON member_subscriptions(status, ends_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_subscription_periods (
    id TEXT PRIMARY KEY,
    subscription_id TEXT NOT NULL REFERENCES member_subscriptions(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    period_index INTEGER NOT NULL CHECK (period_index >= 0),
    starts_at INTEGER NOT NULL,
    ends_at INTEGER NOT NULL,
    granted_at INTEGER,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','granted','skipped')),
    UNIQUE(subscription_id, period_index)
);
CREATE INDEX IF NOT EXISTS idx_member_subscription_periods_due ON member_subscription_periods(status, starts_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_subscription_benefits (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES member_subscription_periods(id) ON DELETE CASCADE,
    subscription_id TEXT NOT NULL REFERENCES member_subscriptions(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('time','product','discount','money')),
    product_id INTEGER,
    discount_scope TEXT,
    total_qty INTEGER NOT NULL DEFAULT 0 CHECK (total_qty >= 0),
    remaining_qty INTEGER NOT NULL DEFAULT 0 CHECK (remaining_qty >= 0),
    expires_at INTEGER,
    time_lot_id TEXT REFERENCES member_time_lots(id) ON DELETE SET NULL,
    wallet_lot_id TEXT REFERENCES member_wallet_lots(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active','expired','consumed','cancelled')),
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_member_subscription_benefits_member ON member_subscription_benefits(member_id, status, kind);
CREATE INDEX IF NOT EXISTS idx_member_subscription_benefits_period ON member_subscription_benefits(period_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS member_subscription_consumptions (
    id TEXT PRIMARY KEY,
    benefit_id TEXT NOT NULL REFERENCES member_subscription_benefits(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    qty INTEGER NOT NULL CHECK (qty > 0),
    consumed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    context_type TEXT NOT NULL CHECK (context_type IN ('order','manual','expiry_adjustment')),
    context_ref TEXT,
    forgone_unit_minor INTEGER NOT NULL DEFAULT 0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_member_subscription_consumptions_benefit ON member_subscription_consumptions(benefit_id);
CREATE INDEX IF NOT EXISTS idx_member_subscription_consumptions_at ON member_subscription_consumptions(consumed_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS subscription_payments (
    id TEXT PRIMARY KEY,
    subscription_id TEXT NOT NULL REFERENCES member_subscriptions(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    amount_minor INTEGER NOT NULL DEFAULT 0,
    currency TEXT,
    method TEXT NOT NULL DEFAULT 'cash' CHECK (method IN ('cash','card','wallet','stripe','other')),
    status TEXT NOT NULL DEFAULT 'paid' CHECK (status IN ('pending','paid','failed','refunded')),
    paid_at INTEGER,
    external_id TEXT,
    external_status TEXT,
    transaction_id TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_subscription_payments_sub ON subscription_payments(subscription_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_subscription_payments_external ON subscription_payments(external_id) WHERE external_id IS NOT NULL;
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS subscription_reminders (
    id TEXT PRIMARY KEY,
    subscription_id TEXT NOT NULL REFERENCES member_subscriptions(id) ON DELETE CASCADE,
    member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('before_end','on_end','overdue','benefit_expiring')),
    channel TEXT NOT NULL CHECK (channel IN ('email','sms','client')),
    scheduled_at INTEGER NOT NULL,
    sent_at INTEGER,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','sent','failed','cancelled')),
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_subscription_reminders_due ON subscription_reminders(status, scheduled_at);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS subscription_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    auto_renew INTEGER NOT NULL DEFAULT 0 CHECK (auto_renew IN (0,1)),
    grace_days INTEGER NOT NULL DEFAULT 0 CHECK (grace_days >= 0),
    reminder_days_before TEXT NOT NULL DEFAULT '7,1',
    remind_on_end INTEGER NOT NULL DEFAULT 0 CHECK (remind_on_end IN (0,1)),
    remind_overdue INTEGER NOT NULL DEFAULT 0 CHECK (remind_overdue IN (0,1)),
    channel_email INTEGER NOT NULL DEFAULT 1 CHECK (channel_email IN (0,1)),
    channel_sms INTEGER NOT NULL DEFAULT 0 CHECK (channel_sms IN (0,1)),
    channel_client INTEGER NOT NULL DEFAULT 1 CHECK (channel_client IN (0,1)),
    online_payment_enabled INTEGER NOT NULL DEFAULT 0 CHECK (online_payment_enabled IN (0,1)),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
)sql";

}  // namespace veradazud_db::schema::tables
