// Tables of products and stock, suppliers and goods receipts, orders,
// tickets and Wi-Fi plans.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const MAIN_PRODUCTS_ORDERS =
    R"sql(CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE COLLATE NOCASE NOT NULL,
    category TEXT NOT NULL,
    unit TEXT NOT NULL,
    barcode TEXT,
    in_stock REAL NOT NULL DEFAULT 0.0,
    sale_price INTEGER NOT NULL,
    vat_rate REAL NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    description TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    photo_asset_id TEXT,
    photo_asset_mime TEXT,
    photo_asset_checksum TEXT,
    min_stock REAL NOT NULL DEFAULT 0,
    cost_price INTEGER,
    track_stock INTEGER NOT NULL DEFAULT 1,
    sold_out INTEGER NOT NULL DEFAULT 0,
    sat_product_key TEXT,
    sat_unit_key TEXT
);
CREATE INDEX IF NOT EXISTS idx_products_category ON products(category);
CREATE INDEX IF NOT EXISTS idx_products_active ON products(active);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS product_category_order (
    name TEXT PRIMARY KEY COLLATE NOCASE,
    sort_order INTEGER NOT NULL DEFAULT 0
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS product_stock_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL,
    inventory_id INTEGER REFERENCES inventory(id) ON DELETE SET NULL,
    qty_change REAL NOT NULL,
    stock_after REAL NOT NULL,
    reason TEXT NOT NULL CHECK (reason IN ('sale','purchase','adjustment','waste','return')),
    note TEXT
);
CREATE INDEX IF NOT EXISTS idx_product_stock_log_product ON product_stock_log(product_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_stock_log_cashier_id ON product_stock_log(cashier_id);
CREATE INDEX IF NOT EXISTS idx_product_stock_log_order_id ON product_stock_log(order_id);
CREATE INDEX IF NOT EXISTS idx_product_stock_log_inventory_id ON product_stock_log(inventory_id);
CREATE INDEX IF NOT EXISTS idx_product_stock_log_created_at ON product_stock_log(created_at DESC);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS suppliers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    contact_person TEXT,
    phone TEXT,
    email TEXT,
    address TEXT,
    payment_term_days INTEGER,
    notes TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    tax_authority TEXT,
    tax_identity TEXT
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS inventory (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_no TEXT,
    supplier_name TEXT,
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    quantity REAL NOT NULL,
    unit_price INTEGER,
    currency TEXT NOT NULL DEFAULT 'TRY',
    category TEXT,
    notes TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    supplier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL,
    invoice_date INTEGER,
    vat_rate REAL NOT NULL DEFAULT 0,
    discount_rate REAL NOT NULL DEFAULT 0,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_inventory_invoice ON inventory(invoice_no);
CREATE INDEX IF NOT EXISTS idx_inventory_supplier ON inventory(supplier_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_inventory_product ON inventory(product_id, created_at DESC);
)sql"
    // Indexes created by their own upgrade steps: idx_orders_status_mac_created_at,
    // idx_orders_tab_id, idx_orders_legacy_id.
    R"sql(CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    ticket_id TEXT REFERENCES tickets(id) ON DELETE SET NULL,
    mac TEXT,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed','cancelled','refunded')),
    total_amount INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    delivered_at INTEGER,
    legacy_id INTEGER,
    tab_id INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL,
    on_account INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'cafeteria'
);
CREATE INDEX IF NOT EXISTS idx_orders_status_created_at ON orders(status, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_orders_cashier_id ON orders(cashier_id);
CREATE INDEX IF NOT EXISTS idx_orders_member_id ON orders(member_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id) ON DELETE SET NULL,
    product_name TEXT NOT NULL,
    unit_price INTEGER NOT NULL,
    qty REAL NOT NULL,
    vat_rate REAL NOT NULL DEFAULT 0,
    discount_amount INTEGER NOT NULL DEFAULT 0,
    line_total INTEGER NOT NULL,
    stock_deducted_qty REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_order_items_order_id ON order_items(order_id);
CREATE INDEX IF NOT EXISTS idx_order_items_product_id ON order_items(product_id);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS order_item_refunds (
    refund_transaction_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
    order_item_id INTEGER NOT NULL REFERENCES order_items(id) ON DELETE RESTRICT,
    qty REAL NOT NULL CHECK (qty > 0),
    amount_minor INTEGER NOT NULL CHECK (amount_minor >= 0),
    PRIMARY KEY (refund_transaction_id, order_item_id)
);
CREATE INDEX IF NOT EXISTS idx_order_item_refunds_item ON order_item_refunds(order_item_id);
)sql"
    // Indexes created by their own upgrade steps: idx_tickets_username,
    // idx_tickets_username_nocase, idx_tickets_qr_token, idx_tickets_status,
    // idx_tickets_created_at, idx_tickets_status_created_at, idx_tickets_single_created_at,
    // idx_tickets_single_status_created_at, idx_tickets_package_id, idx_tickets_active_session_id,
    // idx_tickets_kind_status_created_at.
    R"sql(CREATE TABLE IF NOT EXISTS tickets (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    mac TEXT,
    display_name TEXT,
    duration_minutes INTEGER NOT NULL DEFAULT 0,
    price_minor INTEGER NOT NULL DEFAULT 0,
    payment_type TEXT NOT NULL DEFAULT 'prepaid',
    username TEXT,
    password_hash TEXT,
    qr_token TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    sold_at INTEGER,
    expires_at INTEGER,
    expires_in_hours INTEGER,
    used_at INTEGER,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    pricing_plan_id TEXT,
    package_id TEXT REFERENCES ticket_packages(id) ON DELETE SET NULL,
    single_use INTEGER NOT NULL DEFAULT 1,
    qr_enabled INTEGER NOT NULL DEFAULT 1,
    password_ciphertext TEXT,
    use_count INTEGER NOT NULL DEFAULT 0,
    active_session_id TEXT,
    last_used_at INTEGER,
    ticket_kind TEXT NOT NULL DEFAULT 'minutes'
);
)sql"
    // Indexes created by their own upgrade steps: idx_ticket_packages_created_at.
    R"sql(CREATE TABLE IF NOT EXISTS ticket_packages (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    duration_minutes INTEGER NOT NULL,
    price_minor INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    single_use INTEGER NOT NULL DEFAULT 1,
    qr_enabled INTEGER NOT NULL DEFAULT 1,
    expires_at INTEGER,
    expires_in_hours INTEGER,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    print_count INTEGER NOT NULL DEFAULT 0,
    last_printed_at INTEGER,
    print_mode TEXT NOT NULL DEFAULT 'thermal',
    a4_layout TEXT,
    ticket_kind TEXT NOT NULL DEFAULT 'minutes'
);
)sql"
    // Indexes created by their own upgrade steps: idx_wifi_plans_active,
    // idx_wifi_plans_name_active.
    R"sql(CREATE TABLE IF NOT EXISTS wifi_plans (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    duration_minutes INTEGER,
    data_mb INTEGER,
    max_devices INTEGER NOT NULL DEFAULT 1,
    down_kbps INTEGER,
    up_kbps INTEGER,
    price_minor INTEGER NOT NULL,
    expires_in_hours INTEGER,
    sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    deleted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL
);
)sql"
    // Indexes created by their own upgrade steps: idx_ticket_wifi_limits_plan_id,
    // idx_ticket_wifi_limits_member_id.
    R"sql(CREATE TABLE IF NOT EXISTS ticket_wifi_limits (
    ticket_id TEXT PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
    wifi_plan_id TEXT REFERENCES wifi_plans(id) ON DELETE SET NULL,
    data_mb INTEGER,
    max_devices INTEGER NOT NULL,
    down_kbps INTEGER,
    up_kbps INTEGER,
    member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
    member_sale INTEGER NOT NULL DEFAULT 0,
    used_bytes INTEGER NOT NULL DEFAULT 0
);
)sql"
    R"sql(CREATE TABLE IF NOT EXISTS ticket_package_wifi_limits (
    package_id TEXT PRIMARY KEY REFERENCES ticket_packages(id) ON DELETE CASCADE,
    wifi_plan_id TEXT REFERENCES wifi_plans(id) ON DELETE SET NULL,
    data_mb INTEGER,
    max_devices INTEGER NOT NULL,
    down_kbps INTEGER,
    up_kbps INTEGER
);
)sql";

std::string_view const LATE_INVENTORY_PAYMENTS =
    R"sql(CREATE TABLE IF NOT EXISTS inventory_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_no TEXT NOT NULL,
    supplier_id INTEGER REFERENCES suppliers(id) ON DELETE SET NULL,
    amount_minor INTEGER NOT NULL,
    paid_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    method TEXT NOT NULL CHECK (method IN ('cash','card','transfer','other')),
    payment_reference TEXT,
    cashier_id TEXT REFERENCES cashiers(id) ON DELETE SET NULL,
    note TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    CHECK (amount_minor > 0)
);
CREATE INDEX IF NOT EXISTS idx_inventory_payments_invoice_no ON inventory_payments(invoice_no);
CREATE INDEX IF NOT EXISTS idx_inventory_payments_supplier ON inventory_payments(supplier_id, paid_at DESC);
CREATE INDEX IF NOT EXISTS idx_inventory_payments_paid_at ON inventory_payments(method, paid_at, cashier_id, amount_minor);
)sql";

}  // namespace veradazud_db::schema::tables
