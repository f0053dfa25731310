#pragma once
// The CREATE statements of every business table of veradazud.db, grouped by
// area. The schema run composes its main script from the MAIN_* batches and
// runs each LATE_* batch at its own place after the column upgrades.
//
// Rules the texts follow, so that a new file and an upgraded old file end in
// the same schema:
// - Every table, index and trigger is created with IF NOT EXISTS, so a batch
//   can run again on an up-to-date file and change nothing.
// - A column that the upgrade steps add to every file (new files included) is
//   left out of its CREATE TABLE; the upgrade step appends it after the
//   declared columns, which keeps the column order of old and new files equal.
// - An index that an upgrade step creates on its own (because its column may
//   still be missing when the main script runs on an old file, or because old
//   data must be cleaned before a unique index can exist) is left out of the
//   MAIN_* batch; the step creates it on new and old files alike.
// - The four tables that an upgrade may rebuild have a CURRENT_* text: their
//   definition as plain CREATE TABLE (no IF NOT EXISTS), byte for byte the
//   text that SQLite stores for the table the MAIN_*/LATE_* batch creates.

#include <string_view>

namespace veradazud_db::schema::tables {

// ---- Main script batches, in the order the main script runs them -----------

// Members and their files, logins, cards, campaigns and packages, purchases,
// wallet and time lots with their draws, loyalty, session links, debt ledger
// and balance log.
// Indexes over columns that the steps after the main script add to older
// files; run once those columns are ensured.
extern std::string_view const UPGRADED_COLUMN_INDEXES;

extern std::string_view const MAIN_MEMBERS;
// Staff accounts and roles, payment methods, the money ledger, expenses,
// parked baskets, till shifts, payment records, guest tabs, the system log,
// the recycle bin and the append-only audit log.
extern std::string_view const MAIN_STAFF_LEDGER;
// Floors, the station directory and hardware, sessions and their live state
// and pricing, pricing plans, consoles with their sessions and power links,
// network device names, station tasks and the idle screen.
extern std::string_view const MAIN_STATIONS_SESSIONS;
// Products and stock, suppliers, goods receipts, orders with lines and line
// refunds, tickets, ticket runs, Wi-Fi plans and Wi-Fi limits.
extern std::string_view const MAIN_PRODUCTS_ORDERS;
// Programs seen on stations and their usage, the client menu and its side
// tables, announcements and events, browsing counters and anti-cheat data.
extern std::string_view const MAIN_CLIENT_MENU_MONITORING;
// Software licence pool, game account pool and profile layers.
extern std::string_view const MAIN_LICENCES_LAYERS;
// Cafeteria mirror and member subscriptions. Ends with the single-row
// subscription_config table, so that the main script can seed its row
// right after this batch.
extern std::string_view const MAIN_CAFETERIA_SUBSCRIPTIONS;
// Fiscal registers, payment partners and their vaults, the cloud link's
// state, the AI assistant's records and the upload logs.
extern std::string_view const MAIN_INTEGRATIONS;

// ---- Tables created after the main script and the column upgrades ----------
// Each holds the table and its indexes.

extern std::string_view const LATE_WALKIN_SIGNUP_MARKS;
extern std::string_view const LATE_WALKIN_CARD_SHOWN;
extern std::string_view const LATE_WELCOME_MESSAGE_ACKS;

extern std::string_view const LATE_PENDING_MONETARY_WRITES;
extern std::string_view const LATE_SAVED_REPORTS;

extern std::string_view const LATE_SEAT_SESSION_BOUNDARIES;
extern std::string_view const LATE_SESSION_QUEUE;
// Without covered_minor and prepaid_done, which the upgrade steps add.
extern std::string_view const LATE_PRINT_JOBS;
extern std::string_view const LATE_VIRTUAL_PRINT_JOBS;
extern std::string_view const LATE_USB_TRANSFERS;

extern std::string_view const LATE_INVENTORY_PAYMENTS;

extern std::string_view const LATE_BLOCKED_APP_ATTEMPTS;
extern std::string_view const LATE_WEB_FILTER_BLOCKS;
extern std::string_view const LATE_SESSION_LEDGER_LINKS;
extern std::string_view const LATE_SESSION_PAYMENT_TRANSFERS;
extern std::string_view const LATE_COMMUNICATION_CONVERSATIONS;
extern std::string_view const LATE_COMMUNICATION_PARTICIPANTS;
extern std::string_view const LATE_COMMUNICATION_MESSAGES;
extern std::string_view const LATE_COMMUNICATION_VOICE_PRESETS;

extern std::string_view const LATE_CLOUD_SETTLEMENT_RECONCILIATION;
extern std::string_view const LATE_AI_CHAT_USAGE;

// ---- Current definitions of the tables that an upgrade may rebuild ---------
// Plain "CREATE TABLE name (...)" without indexes and without a trailing
// semicolon; the rebuild recreates the table's index itself.

extern std::string_view const CURRENT_PROCESSED_CLOUD_COMMANDS;
extern std::string_view const CURRENT_PROFILE_LAYER_SAVE_FOLDERS;
extern std::string_view const CURRENT_CLOUD_SETTLEMENT_RECONCILIATION;
extern std::string_view const CURRENT_CONSOLE_POWER_LINKS;

}  // namespace veradazud_db::schema::tables
