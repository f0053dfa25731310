// Creating guest tabs and attaching archived sessions to them.

#include <ctime>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::guest_tabs::queries {

namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

Result<std::int64_t> create_tab(Connection& c, NewGuestTab const& tab) {
  auto const now = now_seconds();
  auto const opened_at = tab.opened_at && *tab.opened_at > 0 ? *tab.opened_at : now;
  auto const name = veradazud_types::text::trim(tab.name);
  VZ_DB_TRY(c.exec("INSERT INTO guest_tabs (name, status, opened_at, created_at, member_id, cashier_id, note) "
                   "VALUES (?1, 'open', ?2, ?3, ?4, ?5, ?6)",
                   name, opened_at, now, tab.member_id, tab.cashier_id, tab.note));
  return c.last_insert_rowid();
}

Result<bool> attach_session_to_tab(Connection& c, std::int64_t tab_id, std::string_view runtime_session_id) {
  VZ_DB_TRY(c.exec("UPDATE sessions SET tab_id = ?1 WHERE runtime_session_id = ?2 AND (tab_id IS NULL OR tab_id = ?1)",
                   tab_id, runtime_session_id));
  if (c.changes() == 0) return false;
  VZ_TRY(pull_opened_at_back(c, tab_id));
  return true;
}

Result<void> pull_opened_at_back(Connection& c, std::int64_t tab_id) {
  VZ_DB_TRY_ASSIGN(earliest, c.query_int64("SELECT MIN(t) FROM ("
                                           "SELECT MIN(start_time) AS t FROM sessions WHERE tab_id = ?1 "
                                           "UNION ALL SELECT MIN(start_time) FROM console_sessions WHERE tab_id = ?1 "
                                           "UNION ALL SELECT MIN(created_at) FROM orders WHERE tab_id = ?1 "
                                           "AND status NOT IN ('cancelled','refunded'))",
                                           tab_id));
  if (!earliest || *earliest <= 0) return {};
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET opened_at = ?1 WHERE id = ?2 AND opened_at > ?1", *earliest, tab_id));
  return {};
}

}  // namespace veradazud_db::guest_tabs::queries
