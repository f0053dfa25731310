#pragma once
// The prepaid ticket store: reading tickets, their status moves with the
// guards that make them safe, the binding of a ticket to the station session
// that uses it and the end of that binding, the expiry sweep, what a ticket
// has left, the sales figures and the lists.
//
// Functions run on the connection the caller holds. A guarded change whose
// guard does not hold changes nothing and gives 0 rows, which is no error;
// "now" is the database's clock in whole Unix seconds. Credentials live in
// credentials.hpp, Wi-Fi vouchers in wifi_vouchers.hpp, batches in
// packages.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace veradazud_db::tickets::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Ticket;
using veradazud_types::types::general::TicketKind;
using veradazud_types::types::general::TicketStatus;
using veradazud_types::types::general::WifiTicketLimits;

// After its first use a single-use ticket may be logged into again only
// within this many seconds.
inline constexpr std::int64_t SINGLE_USE_WINDOW_SECS = 86400;
inline constexpr std::uint32_t MAX_LIST_LIMIT = 1000;

struct TicketKpiTotals {
  std::int64_t today_sold_count = 0;
  std::int64_t today_revenue_minor = 0;
  std::int64_t month_sold_count = 0;
  std::int64_t month_revenue_minor = 0;
  std::int64_t active_count = 0;
  std::int64_t pending_count = 0;
  std::int64_t used_count = 0;
  std::int64_t expired_count = 0;
  bool operator==(TicketKpiTotals const&) const = default;
};

// ---- reads ---------------------------------------------------------------------

[[nodiscard]] Result<std::optional<Ticket>> get_by_id(Connection& c, std::string_view id);
// In no particular order; an empty list asks nothing.
[[nodiscard]] Result<std::vector<Ticket>> list_by_ids(Connection& c, std::vector<std::string> const& ids);
// Tickets with a username, newest first. Without a package id, package
// tickets are left out unless asked for; without a kind, Wi-Fi tickets are
// left out. The limit is held to 1..1000.
[[nodiscard]] Result<std::vector<Ticket>> list_filtered(Connection& c, std::optional<std::string> const& status,
                                                        std::optional<std::string> const& package_id, bool sold_only,
                                                        bool include_package_tickets,
                                                        std::optional<std::string> const& kind, std::uint32_t limit);
[[nodiscard]] Result<std::optional<std::string>> ticket_id_by_active_session(Connection& c,
                                                                             std::string_view runtime_session_id);

// ---- status moves (rows changed) ---------------------------------------------------

// pending -> active for a ticket not in use: stamps the sale and the cashier,
// and the end of validity from expires_in_hours when it has one.
[[nodiscard]] Result<std::int64_t> sell_ticket(Connection& c, std::string_view id, std::string_view cashier_id);
// inactive -> active, only for a sold ticket that has not run out.
[[nodiscard]] Result<std::int64_t> set_active(Connection& c, std::string_view id);
[[nodiscard]] Result<std::int64_t> set_inactive(Connection& c, std::string_view id);
[[nodiscard]] Result<std::int64_t> mark_expired(Connection& c, std::string_view id);
// Only a ticket that was never claimed.
[[nodiscard]] Result<std::int64_t> cancel(Connection& c, std::string_view id);
[[nodiscard]] Result<std::int64_t> mark_used(Connection& c, std::string_view id);
// Deletes a ticket that is not in use and unlinks its sessions, in one
// transaction; 0 for a ticket in use.
[[nodiscard]] Result<std::int64_t> delete_ticket(Connection& c, std::string_view id);
// Expires every active ticket not in use whose validity ended or whose
// single-use window closed. A Wi-Fi voucher that has started a timed run is
// left to its own clock (the gateway's), not to expires_at.
[[nodiscard]] Result<std::int64_t> expire_elapsed(Connection& c);

// ---- binding to a station session ----------------------------------------------------

// Binds an active, unexpired ticket not in use to the session: 1 claimed,
// 0 refused or no such ticket. Credentials are checked before, elsewhere.
[[nodiscard]] Result<std::int64_t> claim_for_login(Connection& c, std::string_view id,
                                                   std::string_view runtime_session_id);
// Ends the ticket's binding to the session when it is bound to exactly that
// session; then a still active ticket whose allowance the closed sessions
// have spent (minutes for a minutes ticket, money for an amount ticket)
// becomes 'used'. Returns the rows released, 0 or 1.
[[nodiscard]] Result<std::int64_t> release_session(Connection& c, std::string_view ticket_id,
                                                   std::string_view runtime_session_id);
// The ticket's station session vanished: the binding goes, and a claim that
// never produced a session is taken back.
[[nodiscard]] Result<std::int64_t> release_ticket_without_runtime(Connection& c, std::string_view id);
// Every binding whose station session vanished goes; claims stay.
[[nodiscard]] Result<std::int64_t> release_sessions_without_runtime(Connection& c);
[[nodiscard]] Result<bool> active_session_single_use_window_elapsed(Connection& c,
                                                                    std::string_view runtime_session_id);

// ---- what is left --------------------------------------------------------------

// The time allowance less what closed sessions spent; negative when more was
// spent than allowed.
[[nodiscard]] Result<std::int64_t> remaining_seconds(Connection& c, Ticket const& t);
// The money allowance less what sessions and orders charged, never below 0.
[[nodiscard]] Result<std::int64_t> remaining_amount_minor(Connection& c, Ticket const& t);
[[nodiscard]] Result<std::int64_t> total_charged_amount_minor(Connection& c, std::string_view id);

// Sales since the start of today and of the month, and counts by status;
// without a kind, over every ticket that is not a Wi-Fi ticket.
[[nodiscard]] Result<TicketKpiTotals> ticket_kpi_totals(Connection& c, std::int64_t today_start,
                                                        std::int64_t month_start,
                                                        std::optional<std::string> const& kind);

}  // namespace veradazud_db::tickets::queries
