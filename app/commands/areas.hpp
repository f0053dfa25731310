#pragma once
// The areas of the window's commands, one folder each under app/commands/; each area lists
// its own tables in its area.cpp.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// The cafeteria of table orders: the relay, local orders, bills and cards, the cloud's routes, its settings.
std::span<dispatch::CommandRow const> cafeteria_area();
// Game consoles and table seats: their billed sessions and money.
std::span<dispatch::CommandRow const> consoles_area();
// Inventory: products and their photos, stock, purchasing, the hardware inventory, expenses.
std::span<dispatch::CommandRow const> inventory_area();
// Communication: chat and voice messages with the stations.
std::span<dispatch::CommandRow const> communication_area();
// Console power: the live power view, discovery, wake and standby, passcodes, pairing and the network sign-in.
std::span<dispatch::CommandRow const> console_power_area();
// Database upkeep: backups, dumps, jobs and their history.
std::span<dispatch::CommandRow const> maintenance_area();
// Members: accounts, cards, files and photos, history, profile, walk-in signups.
std::span<dispatch::CommandRow const> members_area();
// The client menu: categories, applications, announcements, events.
std::span<dispatch::CommandRow const> menu_area();
// Memberships: balance actions, views, loyalty, campaigns, subscriptions and their plans.
std::span<dispatch::CommandRow const> memberships_area();
// Orders: lines, the close at the till, the hand-over, statistics, guest tabs.
std::span<dispatch::CommandRow const> orders_area();
// Remote management: the remote view of a station and its frames, its files, shell, applications,
// screen captures, web addresses and messages.
std::span<dispatch::CommandRow const> remote_area();
// Reports: statistics, analytics and forecasts, cut to each cashier's report rights.
std::span<dispatch::CommandRow const> reports_area();
// Billed sessions on stations: start, stop, time, moves, corrections, bulk stop, pause, the start's inputs and orders.
std::span<dispatch::CommandRow const> sessions_area();
// Screenshots of the server PC: captures, the window list, crops and saved copies of the shots.
std::span<dispatch::CommandRow const> screenshots_area();
// Settings: the settings file, the settings screen, cashier preferences, pricing groups, folder locations.
std::span<dispatch::CommandRow const> settings_area();
// The shell: recovery mode, the dispatcher's own commands, windows, file dialogs.
std::span<dispatch::CommandRow const> shell_area();
// Staff: sign-in, accounts, roles, cards, logs, reconnect requests, security settings.
std::span<dispatch::CommandRow const> staff_area();
// Stations: directory, client PCs, policies, pairing, health checks, hardware bans, station logins and guest requests.
std::span<dispatch::CommandRow const> stations_area();
// The till: shifts, the ledger and its corrections, receipts, unresolved writes, online collections and payment authorisations.
std::span<dispatch::CommandRow const> till_area();
// Virtual printing: the print jobs waiting for a cashier.
std::span<dispatch::CommandRow const> virtual_print_area();

}  // namespace VeradAzud::commands
