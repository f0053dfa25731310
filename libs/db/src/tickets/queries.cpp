// Releasing a ticket at the end of the session that used it.

#include "store_rows.hpp"
#include "veradazud_db/tickets/queries.hpp"

namespace veradazud_db::tickets::queries {

namespace {

// Seconds spent by the ticket's closed sessions: the span of each session
// where both ends are known and in order, else its own recorded minutes.
constexpr char CLOSED_USED_SECONDS[] =
    "(SELECT COALESCE(SUM(CASE WHEN s.start_time IS NOT NULL AND s.end_time IS NOT NULL AND s.end_time > s.start_time "
    "THEN s.end_time - s.start_time ELSE s.duration_minutes * 60 END), 0) "
    "FROM sessions s WHERE s.ticket_id = tickets.id AND s.is_open = 0)";
// Money charged by the ticket's closed sessions: the stop settlement's charge,
// else the archived amount.
constexpr char CLOSED_CHARGED_MINOR[] =
    "(SELECT COALESCE(SUM(COALESCE((SELECT sps.charged_amount FROM session_pricing_settlements sps "
    "WHERE sps.session_id = s.runtime_session_id AND sps.settlement_stage = 'stop' LIMIT 1), s.amount, 0)), 0) "
    "FROM sessions s WHERE s.ticket_id = tickets.id AND s.is_open = 0)";

}  // namespace

Result<std::int64_t> release_session(Connection& c, std::string_view ticket_id, std::string_view runtime_session_id) {
  VZ_DB_TRY(c.exec("UPDATE tickets SET active_session_id = NULL WHERE id = ?1 AND active_session_id = ?2", ticket_id,
                   runtime_session_id));
  auto const released = c.changes();
  if (released == 0) return std::int64_t{0};
  VZ_DB_TRY(c.exec(std::string("UPDATE tickets SET status = 'used' WHERE id = ?1 AND status = 'active' AND "
                               "ticket_kind = 'minutes' AND duration_minutes > 0 AND duration_minutes * 60 <= ") +
                       CLOSED_USED_SECONDS,
                   ticket_id));
  VZ_DB_TRY(c.exec(std::string("UPDATE tickets SET status = 'used' WHERE id = ?1 AND status = 'active' AND "
                               "ticket_kind = 'amount' AND price_minor > 0 AND price_minor <= ") +
                       CLOSED_CHARGED_MINOR,
                   ticket_id));
  return released;
}

}  // namespace veradazud_db::tickets::queries
