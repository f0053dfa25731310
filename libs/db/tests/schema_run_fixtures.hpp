/*
 * Holds SQL scripts that fill an empty database with old-style tables and rows, for tests that run
 * the upgrade on them. The first script is the base. The second only creates a table that the base
 * does not have, so the two do not collide. The third starts with a plain DROP of a table from the
 * base, so it must run after the base and fails on an empty database. All three are inline
 * constants, so several test sources can include the header and share one definition.
 */
#pragma once
// A database file shaped like an older release: tables that lack the columns
// the upgrade steps add, the former members.balance column, the older CHECK
// lists of the rebuilt tables, a console power link table without `role`,
// retired tables and columns, and rows that the one-shot fixes rewrite.
//
// Every table keeps the columns that no upgrade step adds (a real older file
// has them), and the few columns that the main script's indexes need.

namespace vz_test {

// Parents come before children, so references hold while the script loads: products and orders
// before order_items, consoles before their power links. The CHECK rules apply during loading as
// well, so a changed amount must still add up: transaction 2 has base 250, no discount and no VAT,
// giving gross 250 and net 250. Settlement row 5 is inserted and deleted so that the AUTOINCREMENT
// counter stands at 5 while the highest id is 2; the next id is then 6, not 3. Members carry
// updated_at 100, a fixed value that makes a later rewrite visible.
inline constexpr char const* OLDER_RELEASE_SQL = R"SQL(
CREATE TABLE cashiers_logins (id INTEGER PRIMARY KEY, cashier_id TEXT);
CREATE TABLE oauth_login_requests (id INTEGER PRIMARY KEY);

CREATE TABLE members (
  id TEXT PRIMARY KEY, username TEXT UNIQUE COLLATE NOCASE, password_hash TEXT, display_name TEXT NOT NULL,
  email TEXT, mobile TEXT, role TEXT, tier TEXT, gender TEXT, memo TEXT, last_seen INTEGER,
  active INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), can_login INTEGER NOT NULL DEFAULT 1,
  max_connection INTEGER NOT NULL DEFAULT 1, cashier_id TEXT, balance INTEGER NOT NULL DEFAULT 0);
INSERT INTO members (id, display_name, gender, balance, updated_at) VALUES
  ('m1', 'Ana', ' Female ', 5000, 100), ('m2', 'Bo', NULL, 0, 100), ('m3', 'Cy', 'male', 1200, 100);

CREATE TABLE transactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  transaction_type TEXT NOT NULL, mac TEXT, cashier_id TEXT, session_id INTEGER, order_id INTEGER,
  base_amount INTEGER NOT NULL, vat_amount INTEGER NOT NULL, gross_amount INTEGER NOT NULL,
  commission_fee INTEGER NOT NULL DEFAULT 0, fixed_fee INTEGER NOT NULL DEFAULT 0, net_amount INTEGER NOT NULL,
  discount_amount INTEGER NOT NULL DEFAULT 0, adjustment_amount INTEGER NOT NULL DEFAULT 0,
  tip_amount INTEGER NOT NULL DEFAULT 0, vat_rate REAL NOT NULL DEFAULT 0, commission_rate REAL NOT NULL DEFAULT 0,
  discount_rate REAL NOT NULL DEFAULT 0, currency TEXT NOT NULL, payment_method TEXT NOT NULL, note TEXT,
  is_refund INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0,
  CHECK(gross_amount = (base_amount - discount_amount) + vat_amount),
  CHECK(net_amount = gross_amount + tip_amount - adjustment_amount - commission_fee - fixed_fee));
INSERT INTO transactions (id, timestamp, transaction_type, session_id, base_amount, vat_amount, gross_amount,
                          net_amount, currency, payment_method, note, is_refund) VALUES
  (1, 1000, 'sessions', 1, 500, 0, 500, 500, 'EUR', 'cash', NULL, 0),
  (2, 1000, 'sale', 7, 250, 0, 250, 250, 'EUR', 'cash', NULL, 0),
  (3, 1000, 'sessions', NULL, 300, 0, 300, 300, 'EUR', 'cash', 'walkin_conversion:w1', 1),
  (4, 1000, 'member_wallet_topup', NULL, 300, 0, 300, 300, 'EUR', 'cash', 'walkin_conversion:w1', 0);

CREATE TABLE products (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE COLLATE NOCASE NOT NULL, category TEXT NOT NULL,
  unit TEXT NOT NULL, barcode TEXT, in_stock REAL NOT NULL DEFAULT 0.0, sale_price INTEGER NOT NULL,
  vat_rate REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, description TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
INSERT INTO products (id, name, category, unit, sale_price) VALUES (1, 'Cola', 'drinks', 'pcs', 100);

CREATE TABLE orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  cashier_id TEXT, member_id TEXT, mac TEXT,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed','cancelled','refunded')),
  total_amount INTEGER NOT NULL DEFAULT 0, note TEXT);
INSERT INTO orders (id, note) VALUES (1, 'print:2 pages'), (2, 'usbcopy:4 files'), (3, 'coffee');

CREATE TABLE order_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  product_id INTEGER REFERENCES products(id) ON DELETE SET NULL, product_name TEXT NOT NULL,
  unit_price INTEGER NOT NULL, qty REAL NOT NULL, vat_rate REAL NOT NULL DEFAULT 0,
  discount_amount INTEGER NOT NULL DEFAULT 0, line_total INTEGER NOT NULL);
INSERT INTO order_items (id, order_id, product_id, product_name, unit_price, qty, line_total) VALUES
  (1, 3, 1, 'Cola', 100, 2, 200), (2, 1, NULL, 'Print', 10, 2, 20);

CREATE TABLE product_stock_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, cashier_id TEXT,
  order_id INTEGER REFERENCES orders(id) ON DELETE SET NULL, inventory_id INTEGER,
  qty_change REAL NOT NULL, stock_after REAL NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('sale','purchase','adjustment','waste','return')), note TEXT);
INSERT INTO product_stock_log (product_id, order_id, qty_change, stock_after, reason) VALUES (1, 3, -2, 8, 'sale');

CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT, runtime_session_id TEXT,
  session_type TEXT NOT NULL CHECK (session_type IN ('pc', 'console')), mac TEXT, ip TEXT, hostname TEXT,
  console_id INTEGER, member_id TEXT, is_prepaid INTEGER NOT NULL DEFAULT 0, is_open INTEGER NOT NULL DEFAULT 1,
  start_time INTEGER NOT NULL DEFAULT (strftime('%s','now')), end_time INTEGER, duration_minutes INTEGER,
  hourly_price INTEGER NOT NULL DEFAULT 0, amount INTEGER, cashier_id TEXT);
INSERT INTO sessions (id, runtime_session_id, session_type, is_open, end_time, amount) VALUES (1, 'r1', 'pc', 0, 990, 300);

CREATE TABLE session_pricing_settlements (
  id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, client_mac TEXT, payment_type TEXT,
  settlement_stage TEXT, computed_amount INTEGER, charged_amount INTEGER, charged_override_amount INTEGER,
  override_note TEXT, commission_rate REAL, created_at INTEGER NOT NULL DEFAULT 0);
INSERT INTO session_pricing_settlements (id, session_id, payment_type, settlement_stage, computed_amount,
    charged_amount, charged_override_amount, override_note, commission_rate) VALUES
  (1, 'r1', 'PostPaid', 'start', 0, 200, NULL, NULL, NULL),
  (2, 'r1', 'PostPaid', 'stop', 1, 1, 1, 'partial_payment', NULL),
  (3, 'r1', 'PostPaid', 'stop', 1000, 500, 500, 'partial_payment', 2.5);

CREATE TABLE member_cards (
  id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE COLLATE NOCASE, label TEXT,
  status TEXT NOT NULL DEFAULT 'in_stock' CHECK (status IN ('in_stock','assigned','lost','disabled')),
  member_id TEXT, staff_id TEXT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), assigned_at INTEGER,
  released_at INTEGER, last_used_at INTEGER, use_count INTEGER NOT NULL DEFAULT 0, cashier_id TEXT);
INSERT INTO member_cards (id, uid, staff_id) VALUES (1, 'UID1', 'c1'), (2, 'UID2', NULL);

CREATE TABLE processed_cloud_commands (
  idempotency_key TEXT PRIMARY KEY, command_type TEXT NOT NULL,
  processed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('pending','completed')), result_json TEXT);
INSERT INTO processed_cloud_commands VALUES ('k1', 'topup', 10, 'completed', NULL), ('k2', 'topup', 11, 'completed', '{}');

CREATE TABLE profile_layer_save_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root TEXT NOT NULL CHECK (root IN ('SavedGames','Documents','Roaming','Local','LocalLow','Disk','RegistryUser')),
  path TEXT NOT NULL CHECK (length(path) BETWEEN 1 AND 400), label TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE (root, path COLLATE NOCASE));
INSERT INTO profile_layer_save_folders VALUES (4, 'Documents', 'My Games', 'Docs', 1, 20);

CREATE TABLE cloud_settlement_reconciliation (
  id INTEGER PRIMARY KEY AUTOINCREMENT, member_id TEXT NOT NULL, session_id TEXT NOT NULL,
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0), created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  last_attempt_at INTEGER, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT,
  status TEXT NOT NULL DEFAULT 'charged' CHECK (status IN ('charging','charged')), UNIQUE (member_id, session_id));
INSERT INTO cloud_settlement_reconciliation (id, member_id, session_id, amount_minor, status) VALUES
  (1, 'm1', 's1', 100, 'charging'), (2, 'm1', 's2', 200, 'charged'), (5, 'm2', 's5', 300, 'charged');
DELETE FROM cloud_settlement_reconciliation WHERE id = 5;

CREATE TABLE consoles (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at INTEGER DEFAULT (strftime('%s', 'now')), name TEXT NOT NULL UNIQUE,
  console_type TEXT NOT NULL, mac_address TEXT, pricing_type TEXT NOT NULL, price INTEGER NOT NULL,
  multiplier REAL NOT NULL DEFAULT 1.0, cashier_id TEXT);
INSERT INTO consoles (id, name, console_type, pricing_type, price) VALUES (1, 'PS5 #1', 'ps5', 'hourly', 500);

CREATE TABLE console_power_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT, console_id INTEGER NOT NULL UNIQUE REFERENCES consoles(id) ON DELETE CASCADE,
  protocol TEXT NOT NULL DEFAULT 'playstation', host_id TEXT NOT NULL, host_name TEXT NOT NULL DEFAULT '',
  host_type TEXT, ip_address TEXT, manual_address INTEGER NOT NULL DEFAULT 0, credential_encrypted TEXT,
  paired INTEGER NOT NULL DEFAULT 0, paired_at INTEGER, last_power_state TEXT NOT NULL DEFAULT 'Unpaired',
  last_app_name TEXT, last_app_title_id TEXT, last_seen_at INTEGER, last_error TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
CREATE INDEX idx_console_power_links_host ON console_power_links(host_id);
INSERT INTO console_power_links (id, console_id, host_id, host_name, paired, credential_encrypted)
  VALUES (9, 1, 'HOST-1', 'Booth 1', 1, 'sealed-key');

CREATE TABLE game_license_providers (
  id INTEGER PRIMARY KEY AUTOINCREMENT, provider_key TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1, executable_path TEXT NOT NULL DEFAULT '');
INSERT INTO game_license_providers (id, provider_key, display_name, executable_path) VALUES
  (1, 'custom', 'Custom store', 'C:\Games\Store\store.exe'), (2, 'epic', 'Epic Games', '');

CREATE TABLE cafeteria_tables (
  id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL, qr_token TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0, security_code_expires_at INTEGER,
  shape TEXT NOT NULL DEFAULT 'square', updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
INSERT INTO cafeteria_tables (id, code, display_name, qr_token, shape) VALUES ('t1', 'T1', 'Table 1', 'q1', 'rectangle');

CREATE TABLE apps (
  id TEXT PRIMARY KEY, app_name TEXT NOT NULL, app_exec TEXT NOT NULL, app_title TEXT NOT NULL DEFAULT '',
  ignore INTEGER NOT NULL DEFAULT 0, "drop" INTEGER NOT NULL DEFAULT 0, category TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(app_name, app_exec, app_title));
INSERT INTO apps (id, app_name, app_exec) VALUES
  ('a1', 'client', 'C:\Program Files\VeradAzud\veradazud-client.exe'), ('a2', 'Game', 'C:\Games\game.exe');

CREATE TABLE tickets (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), currency TEXT);
INSERT INTO tickets (id, currency) VALUES ('tk1', 'EUR');
CREATE TABLE ticket_packages (
  id TEXT PRIMARY KEY, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), duration_minutes INTEGER NOT NULL,
  price_minor INTEGER NOT NULL, quantity INTEGER NOT NULL, single_use INTEGER NOT NULL DEFAULT 1,
  qr_enabled INTEGER NOT NULL DEFAULT 1, expires_at INTEGER, cashier_id TEXT,
  print_count INTEGER NOT NULL DEFAULT 0, last_printed_at INTEGER, currency TEXT);
)SQL";

// Subscriptions of an older release that stored a request id twice: the
// unique index on it cannot be made, which aborts the run.
inline constexpr char const* DUPLICATE_SUBSCRIPTION_REQUESTS_SQL = R"SQL(
CREATE TABLE member_subscriptions (
  id TEXT PRIMARY KEY, member_id TEXT NOT NULL, plan_id TEXT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  starts_at INTEGER NOT NULL, ends_at INTEGER NOT NULL, grace_until INTEGER,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active','grace','expired','cancelled')),
  plan_name_snapshot TEXT NOT NULL, price_minor_snapshot INTEGER NOT NULL DEFAULT 0,
  billing_months_snapshot INTEGER NOT NULL DEFAULT 1, grant_mode_snapshot TEXT NOT NULL DEFAULT 'monthly',
  renewed_from_id TEXT, cancelled_at INTEGER, cancel_reason TEXT, cashier_id TEXT, note TEXT, request_id TEXT);
INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, plan_name_snapshot, request_id) VALUES
  ('s1', 'm1', 0, 10, 'Gold', 'req-1'), ('s2', 'm1', 0, 10, 'Gold', 'req-1');
)SQL";

// A save folder under a root that the current list no longer has: rebuild R2
// cannot copy it, which aborts the run.
inline constexpr char const* RETIRED_SAVE_FOLDER_ROOT_SQL = R"SQL(
DROP TABLE profile_layer_save_folders;
CREATE TABLE profile_layer_save_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT, root TEXT NOT NULL CHECK (root IN ('Documents','Temp')),
  path TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
INSERT INTO profile_layer_save_folders (root, path) VALUES ('Temp', 'cache');
)SQL";

}  // namespace vz_test
