// Creating guest tabs and attaching archived sessions to them.

#include <ctime>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::guest_tabs::queries {

namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

Result<std::int64_t> create_tab(Connection& c, NewGuestTab const& tab) {
  auto const now = now_seconds();
  // A missing, zero or negative opening time falls back to now; created_at takes now in either
  // case, so a backdated tab still shows when it was entered.
  auto const opened_at = tab.opened_at && *tab.opened_at > 0 ? *tab.opened_at : now;
  auto const name = veradazud_types::text::trim(tab.name);
  VZ_DB_TRY(c.exec("INSERT INTO guest_tabs (name, status, opened_at, created_at, member_id, cashier_id, note) "
                   "VALUES (?1, 'open', ?2, ?3, ?4, ?5, ?6)",
                   name, opened_at, now, tab.member_id, tab.cashier_id, tab.note));
  return c.last_insert_rowid();
}

// Looks columns up by name, so their order in the select is free, but a query feeding this must
// supply all twelve of them under these names.
Result<GuestTabRow> row_to_tab(Stmt const& row) {
  detail::RowReader const r(row);
  GuestTabRow t;
  VZ_READ_INTO(t.id, r.i64("id"));
  VZ_READ_INTO(t.name, r.text("name"));
  VZ_READ_INTO(t.status, r.text("status"));
  VZ_READ_INTO(t.opened_at, r.i64("opened_at"));
  VZ_READ_INTO(t.created_at, r.i64("created_at"));
  VZ_READ_INTO(t.closed_at, r.opt_i64("closed_at"));
  VZ_READ_INTO(t.collected_minor, r.i64("collected_minor"));
  VZ_READ_INTO(t.written_off_minor, r.i64("written_off_minor"));
  VZ_READ_INTO(t.member_id, r.opt_text("member_id"));
  VZ_READ_INTO(t.cashier_id, r.opt_text("cashier_id"));
  VZ_READ_INTO(t.closed_by_cashier_id, r.opt_text("closed_by_cashier_id"));
  VZ_READ_INTO(t.note, r.opt_text("note"));
  return t;
}

Result<std::optional<GuestTabRow>> get_tab(Connection& c, std::int64_t tab_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, name, status, opened_at, created_at, closed_at, collected_minor, "
                                 "written_off_minor, member_id, cashier_id, closed_by_cashier_id, note "
                                 "FROM guest_tabs WHERE id = ?1"));
  st.bind(1, tab_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // An unknown id is an empty optional, not an error.
  if (!has) return std::optional<GuestTabRow>{};
  VZ_TRY_ASSIGN(t, row_to_tab(st));
  return std::optional<GuestTabRow>{std::move(t)};
}

Result<void> rename_tab(Connection& c, std::int64_t tab_id, std::string_view name) {
  // Checked first so that a missing tab and one that is closed or cancelled both give
  // BILL_NOT_OPEN; the update itself does not test the status.
  VZ_DB_TRY_ASSIGN(open, c.query_int64("SELECT 1 FROM guest_tabs WHERE id = ?1 AND status = 'open'", tab_id));
  if (!open) return {in_error, std::string(BILL_NOT_OPEN)};
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET name = ?1 WHERE id = ?2", veradazud_types::text::trim(name), tab_id));
  return {};
}

Result<bool> attach_order_to_tab(Connection& c, std::int64_t tab_id, std::int64_t order_id) {
  // The order must be open and either free or already on this tab. Attaching it again to the same
  // tab still matches and returns true, while an order held by another tab is left there and gives
  // false.
  VZ_DB_TRY(c.exec("UPDATE orders SET tab_id = ?1 WHERE id = ?2 AND status = 'open' AND (tab_id IS NULL OR tab_id = ?1)",
                   tab_id, order_id));
  if (c.changes() == 0) return false;
  VZ_TRY(pull_opened_at_back(c, tab_id));
  return true;
}

Result<bool> attach_session_to_tab(Connection& c, std::int64_t tab_id, std::string_view runtime_session_id) {
  // Same ownership rule as for orders, but without a status condition.
  VZ_DB_TRY(c.exec("UPDATE sessions SET tab_id = ?1 WHERE runtime_session_id = ?2 AND (tab_id IS NULL OR tab_id = ?1)",
                   tab_id, runtime_session_id));
  if (c.changes() == 0) return false;
  VZ_TRY(pull_opened_at_back(c, tab_id));
  return true;
}

Result<bool> attach_console_session_to_tab(Connection& c, std::int64_t tab_id, std::int64_t console_session_id) {
  VZ_DB_TRY(c.exec("UPDATE console_sessions SET tab_id = ?1 WHERE id = ?2 AND (tab_id IS NULL OR tab_id = ?1)",
                   tab_id, console_session_id));
  if (c.changes() == 0) return false;
  // Runs after the update, because the earliest time is searched among rows that already carry
  // this tab_id.
  VZ_TRY(pull_opened_at_back(c, tab_id));
  return true;
}

// Moves the opening time back to the earliest activity on the tab, so that a tab created after
// play began does not appear to open later than its own sessions.
Result<void> pull_opened_at_back(Connection& c, std::int64_t tab_id) {
  // Each inner MIN yields NULL when its table has no rows for the tab, and the outer MIN skips
  // NULLs. With a session at 1000, no console session and an order at 900 the result is 900.
  VZ_DB_TRY_ASSIGN(earliest, c.query_int64("SELECT MIN(t) FROM ("
                                           "SELECT MIN(start_time) AS t FROM sessions WHERE tab_id = ?1 "
                                           "UNION ALL SELECT MIN(start_time) FROM console_sessions WHERE tab_id = ?1 "
                                           "UNION ALL SELECT MIN(created_at) FROM orders WHERE tab_id = ?1 "
                                           "AND status NOT IN ('cancelled','refunded'))",
                                           tab_id));
  // With nothing attached, or an earliest time that is not positive, the stored opening time
  // stands.
  if (!earliest || *earliest <= 0) return {};
  // The last condition lets the time move in one direction: with 900 as the earliest, 950 becomes
  // 900 but 800 stays.
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET opened_at = ?1 WHERE id = ?2 AND opened_at > ?1", *earliest, tab_id));
  return {};
}

}  // namespace veradazud_db::guest_tabs::queries
