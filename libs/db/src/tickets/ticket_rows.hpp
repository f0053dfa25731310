#pragma once
// The one way whole tickets are selected and read, shared by every ticket
// query: the ticket's columns followed by its Wi-Fi limits under wifi_*
// aliases, read by column name.

#include <optional>
#include <string>
#include <vector>

#include "row_reader.hpp"
#include "veradazud_db/tickets/queries.hpp"

namespace veradazud_db::tickets::detail {

// The database clock in whole Unix seconds, as an integer (a bare strftime is
// text, and text compares above every number).
#define VZ_TICKET_NOW "CAST(strftime('%s','now') AS INTEGER)"
#define VZ_TICKET_NOT_IN_USE "(active_session_id IS NULL OR active_session_id = '')"

// The select list and its join; append WHERE/ORDER BY.
inline constexpr char TICKET_SELECT[] =
    "SELECT id, created_at, mac, display_name, duration_minutes, price_minor, username, qr_token, status, sold_at, "
    "expires_at, expires_in_hours, used_at, cashier_id, pricing_plan_id, package_id, single_use, qr_enabled, "
    "use_count, active_session_id, last_used_at, ticket_kind, "
    "twl.wifi_plan_id AS wifi_plan_id_snapshot, twl.data_mb AS wifi_data_mb, twl.max_devices AS wifi_max_devices, "
    "twl.down_kbps AS wifi_down_kbps, twl.up_kbps AS wifi_up_kbps, twl.member_id AS wifi_member_id, "
    "(SELECT m.display_name FROM members m WHERE m.id = twl.member_id) AS wifi_member_name, "
    "twl.member_sale AS wifi_member_sale, twl.used_bytes AS wifi_used_bytes";
inline constexpr char TICKET_FROM[] =
    " FROM tickets LEFT JOIN ticket_wifi_limits twl ON twl.ticket_id = tickets.id";

// Limits are present when the row has a max_devices; then every limit column
// is read strictly. Shared with the package reader, whose select list uses
// the same aliases.
using veradazud_db::detail::RowReader;
using veradazud_types::types::general::Ticket;
using veradazud_types::types::general::WifiTicketLimits;
Result<std::optional<WifiTicketLimits>> read_wifi_limits(RowReader const& r);

Result<Ticket> read_ticket(Stmt const& s);
// Steps the bound statement to its end, reading every row as a ticket.
Result<std::vector<Ticket>> collect_tickets(Stmt& s);

}  // namespace veradazud_db::tickets::detail
