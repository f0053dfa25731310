#pragma once
// The command tables of the areas (one file per area in app/commands/).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Application shell: recovery mode, local API.
std::span<dispatch::CommandRow const> shell_commands();
// The dispatcher's own commands: autostart, build and status queries.
std::span<dispatch::CommandRow const> dispatch_commands();
// Staff and access: sign-in, sign-out, the signed-in cashier's role.
std::span<dispatch::CommandRow const> staff_commands();
// Staff accounts: the first administrator, accounts, who is signed in.
std::span<dispatch::CommandRow const> staff_account_commands();
// Staff cards: issued cards, issuing one, signing in with one.
std::span<dispatch::CommandRow const> staff_card_commands();
// Station administrator reconnect requests: list, approve, reject.
std::span<dispatch::CommandRow const> staff_reconnect_commands();
// Pairing new client PCs: wizard state, pairing session, discovered
// stations, the LAN scan and the self-check of the server's ports.
std::span<dispatch::CommandRow const> pairing_commands();
// Security page, interface locale, exit.
std::span<dispatch::CommandRow const> staff_settings_commands();
// Cashier roles and their hidden views.
std::span<dispatch::CommandRow const> staff_role_commands();
// The system log, the audit log and the recycle bin.
std::span<dispatch::CommandRow const> staff_log_commands();
// Administrator corrections of the ledger: edit a row, move it to the bin.
std::span<dispatch::CommandRow const> transaction_correction_commands();
// The till: shifts opened, read and closed.
std::span<dispatch::CommandRow const> till_commands();
std::span<dispatch::CommandRow const> till_ledger_commands();
// The ledger: recording one row composed by the window.
std::span<dispatch::CommandRow const> transaction_commands();
// The review of interrupted money writes: list, record, dismiss.
std::span<dispatch::CommandRow const> unresolved_write_commands();
// The station server: starting its listeners, loading the stations and their
// running sessions after start-up.
std::span<dispatch::CommandRow const> station_commands();
// Client directory and floor plan: stations listed, floors, a station's floor.
std::span<dispatch::CommandRow const> directory_commands();
// The client PCs: renamed, deleted, hardware records, closed, woken; the
// tamper and blocked-program views.
std::span<dispatch::CommandRow const> client_pc_commands();
// Many client PCs at once: power, client tasks, security switches, disk
// protection and restriction profiles.
std::span<dispatch::CommandRow const> client_policy_commands();
// Billed sessions on stations: start and its quote.
std::span<dispatch::CommandRow const> session_commands();
// Beside the sessions: the waiting queue, seat holds, pricing plans and the
// scheduled shutdown of the stations.
std::span<dispatch::CommandRow const> session_area_commands();
// Billed sessions on stations: the stop.
std::span<dispatch::CommandRow const> session_stop_commands();
// A station's session paused, resumed, or its station logged back into it.
std::span<dispatch::CommandRow const> session_pause_commands();
// A running session's start time or rented equipment corrected.
std::span<dispatch::CommandRow const> session_correction_commands();
// A running session moved: two stations swapped, a session moved to another
// station, or its payment moved to another station's bill.
std::span<dispatch::CommandRow const> session_move_commands();
// The server's other windows opened or brought forward; the main window's
// theme.
std::span<dispatch::CommandRow const> window_commands();
// The desktop's file dialogs: paths to open, a path to save to.
std::span<dispatch::CommandRow const> file_dialog_commands();
// A remote view of a station ended; the end of a console's unpaid use.
std::span<dispatch::CommandRow const> session_remote_commands();
// Health reports asked of every station that is on.
std::span<dispatch::CommandRow const> health_check_commands();
// The id of a remote-view session as the window sends it: an optional "+"
// and the digits of an unsigned 64-bit number; none when it is anything else.
std::optional<std::uint64_t> parse_remote_session_id(std::string_view text);
// Member accounts: the list and its counts, create, edit, delete, rename,
// password reset and the bulk import.
std::span<dispatch::CommandRow const> member_commands();
// Member cards: the list and counts, a member's cards, the holder of a card,
// stock, assignment, release, status, label and deletion.
std::span<dispatch::CommandRow const> member_card_commands();
// Member files: the documents attached to a member, copied into the
// member's folder with their digest.
std::span<dispatch::CommandRow const> member_file_commands();
// Member photos: pictures registered as small WebP files, set and cleared.
std::span<dispatch::CommandRow const> member_photo_commands();
// Member profile: social profile and links, the mobile-app bar and link, and
// the administrator's anti-cheat record.
std::span<dispatch::CommandRow const> member_profile_commands();
// Guests waiting at stations: the pending guest login requests and their
// rejection.
std::span<dispatch::CommandRow const> station_guest_request_commands();
// Walk-in signups waiting for a cashier: list, approve, reject.
std::span<dispatch::CommandRow const> walkin_signup_request_commands();
// Settings service: load, save, money scale, detected region.
std::span<dispatch::CommandRow const> settings_commands();
// Cashier preferences: the signed-in cashier's own look of the window.
std::span<dispatch::CommandRow const> cashier_preference_commands();
// Folder locations: where the folders lie, previews and moves.
std::span<dispatch::CommandRow const> folder_commands();
// Settings screen: external links, fonts, system printers, pricing-plan order.
std::span<dispatch::CommandRow const> settings_desk_commands();
// Database upkeep: backups, dumps, the job history, upkeep jobs and health.
std::span<dispatch::CommandRow const> maintenance_commands();
// The product catalogue: products, lookups, categories and their order.
std::span<dispatch::CommandRow const> product_commands();
// Product photos: pictures registered as bounded WebP files, attached and cleared.
std::span<dispatch::CommandRow const> product_photo_commands();
// Stock: adjustments, thresholds, the stock list and the movement history.
std::span<dispatch::CommandRow const> stock_commands();
// Orders and their lines: create, add, change quantity, remove.
std::span<dispatch::CommandRow const> order_commands();
// Orders settled at the hand-over and products put on a running session.
std::span<dispatch::CommandRow const> order_delivery_commands();
// The cafeteria sales statistics of a period.
std::span<dispatch::CommandRow const> order_stats_commands();
// Guest tabs: lists, counts, one tab in full, open, rename, put an order on.
std::span<dispatch::CommandRow const> guest_tab_commands();
// A member's balances changed by a cashier: top-ups, sales of packages and
// time, grants, debt, withdrawals and refunds.
std::span<dispatch::CommandRow const> membership_action_commands();
// Pricing groups: added, renamed and deleted in the settings, and a
// station's group.
std::span<dispatch::CommandRow const> pricing_group_commands();
// Subscription plans sold to members, and the maintenance run of periods.
std::span<dispatch::CommandRow const> subscription_sale_commands();
// What the subscription screens read: a member's current subscription, one
// subscription in full, a member's history, the live and the filtered lists.
std::span<dispatch::CommandRow const> subscription_view_commands();
// Campaigns and their packages: lists, one record, create, edit, pause,
// resume, delete and the bulk imports.
std::span<dispatch::CommandRow const> campaign_commands();
// Where members stand: the cafe-wide balance totals, one member's summary,
// refund preview, refundable purchases and welcome offers.
std::span<dispatch::CommandRow const> membership_view_commands();
// A member's money history and billed sessions, and the member debt ledger.
std::span<dispatch::CommandRow const> member_history_commands();
// Subscription plans and options, and a member's subscription units left.
std::span<dispatch::CommandRow const> subscription_plan_commands();
// Loyalty tiers and configuration, and the top-up bonus rule.
std::span<dispatch::CommandRow const> loyalty_commands();
// Purchasing: supplier receipts, supplier payments and the suppliers.
std::span<dispatch::CommandRow const> purchasing_commands();
// The stations' hardware inventory and the system log's categories.
std::span<dispatch::CommandRow const> inventory_read_commands();
// The book of expenses: recorded, paid, deleted and listed.
std::span<dispatch::CommandRow const> expense_commands();

}  // namespace VeradAzud::commands
