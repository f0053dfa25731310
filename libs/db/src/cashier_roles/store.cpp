// The roles store apart from the seeding of the system roles, which lives
// beside the schema set-up (queries.cpp).

#include "veradazud_db/cashier_roles/queries.hpp"

#include <sqlite3.h>

#include <bit>

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::cashier_roles::queries {

namespace {

using detail::err;
using veradazud_types::types::general::ALL_PERMISSION_BITS;

// Compared with the stored name to keep the system role of this name from being edited; a role of
// this name without is_system is not protected.
constexpr char ADMIN_ROLE_NAME[] = "Admin";
constexpr char CASHIER_ROLE_NAME[] = "Cashier";

// SQLite integers are signed, so the 64 bits are carried over unchanged instead of converted by
// value: a mask with all bits set is stored as -1, and mask_of turns -1 back into the full mask.
std::int64_t stored(std::uint64_t mask) { return std::bit_cast<std::int64_t>(mask); }
std::uint64_t mask_of(std::int64_t column) { return std::bit_cast<std::uint64_t>(column); }

// The masks in m are taken by position, in the order auth, member, console, log, report, payment,
// page, bill, order, stock. The id is not set here, because add_new_role does not write it.
CashierRole make_role(std::string name, std::uint32_t level, std::array<std::uint64_t, 10> const& m, bool is_system) {
  CashierRole r;
  r.name = std::move(name);
  r.level = level;
  r.auth_mask = m[0];
  r.member_mask = m[1];
  r.console_mask = m[2];
  r.log_mask = m[3];
  r.report_mask = m[4];
  r.payment_mask = m[5];
  r.page_mask = m[6];
  r.bill_mask = m[7];
  r.order_mask = m[8];
  r.stock_mask = m[9];
  r.is_system = is_system;
  return r;
}

// The template of a new default role when no role named "Cashier" exists.
CashierRole default_role_template(std::string name) {
  //                                   auth    member console log report payment page  bill    order   stock
  return make_role(std::move(name), 0, {52255, 227, 1, 0, 0, 1, 16, 4255, 4111, 4096}, false);
}

// Binds the ten masks, each to the parameter of its own column, starting at
// `first`: auth, member, console, log, report, payment, page, bill, order, stock.
void bind_masks(Stmt& s, int first, CashierRole const& r) {
  // Both callers in the insert and update paths pass 3 as `first`, which fills ?3 to ?12; the
  // numbers in MASK_ASSIGNMENTS and in the INSERT rely on this.
  s.bind(first + 0, stored(r.auth_mask));
  s.bind(first + 1, stored(r.member_mask));
  s.bind(first + 2, stored(r.console_mask));
  s.bind(first + 3, stored(r.log_mask));
  s.bind(first + 4, stored(r.report_mask));
  s.bind(first + 5, stored(r.payment_mask));
  s.bind(first + 6, stored(r.page_mask));
  s.bind(first + 7, stored(r.bill_mask));
  s.bind(first + 8, stored(r.order_mask));
  s.bind(first + 9, stored(r.stock_mask));
}

// Shared end of both UPDATE statements. The caller's text sets name and level from ?1 and ?2,
// bind_masks fills ?3 to ?12, ?13 is the role id and ?14 the protected Admin name. Editing a
// system role marks it as customized, which makes the seeding pass over it from then on. For the
// system Admin row the WHERE matches nothing, so the statement succeeds without changing it.
constexpr char MASK_ASSIGNMENTS[] =
    "permissions_auth = ?3, permissions_member = ?4, permissions_console = ?5, permissions_log = ?6, "
    "permissions_report = ?7, permissions_payment = ?8, permissions_page = ?9, permissions_bill = ?10, "
    "permissions_order = ?11, permissions_stock = ?12, "
    "permissions_customized = CASE WHEN is_system = 1 THEN 1 ELSE permissions_customized END "
    "WHERE id = ?13 AND NOT (is_system = 1 AND name = ?14)";

// Both optional arguments bind to ?1, so a caller passes at most one of them, and none for a query
// without parameters. One row that cannot be mapped fails the whole read; no partial list is
// returned.
Result<std::vector<CashierRole>> read_roles(Connection& c, std::string const& sql,
                                            std::optional<std::string> const& param = std::nullopt,
                                            std::optional<std::int64_t> const& id = std::nullopt) {
  auto s = c.prepare_cached(sql);
  if (!s) return {in_error, err(s.error())};
  if (param) s->bind(1, *param);
  if (id) s->bind(1, *id);
  std::vector<CashierRole> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    auto role = map_row_to_role(*s);
    if (!role) return {in_error, err(role.error())};
    out.push_back(std::move(*role));
  }
  return out;
}

}  // namespace

// ---- reading ------------------------------------------------------------------

Result<CashierRole, DbError> map_row_to_role(Stmt const& row) {
  detail::RowReader const r(row);
  // Turns a reader failure into a DbError with SQLITE_MISMATCH, so that a missing or unusable
  // required column ends the mapping with the reader's own message.
  auto const strict = [&](char const* name) -> Result<std::int64_t, DbError> {
    auto v = r.i64(name);
    if (!v) return DbError{SQLITE_MISMATCH, v.error()};
    return *v;
  };
  CashierRole role;
  auto id = strict("id");
  if (!id) return id.error();
  auto name = r.text("name");
  if (!name) return DbError{SQLITE_MISMATCH, name.error()};
  auto level = strict("level");
  if (!level) return level.error();
  role.id = static_cast<std::uint32_t>(*id);
  role.name = std::move(*name);
  role.level = static_cast<std::uint32_t>(*level);
  struct Required {
    char const* column;
    std::uint64_t CashierRole::*member;
  };
  // Masks a row must have: if one of these six cannot be read, the role is rejected rather than
  // loaded with bits missing.
  static constexpr Required REQUIRED[] = {
      {"permissions_auth", &CashierRole::auth_mask},     {"permissions_member", &CashierRole::member_mask},
      {"permissions_console", &CashierRole::console_mask}, {"permissions_log", &CashierRole::log_mask},
      {"permissions_report", &CashierRole::report_mask}, {"permissions_payment", &CashierRole::payment_mask},
  };
  for (auto const& f : REQUIRED) {
    auto v = strict(f.column);
    if (!v) return v.error();
    role.*(f.member) = mask_of(*v);
  }
  // These columns may be without a usable value. They then count as 0, which means no bits set,
  // and is_system counts as false.
  role.page_mask = mask_of(r.lenient_i64("permissions_page").value_or(0));
  role.bill_mask = mask_of(r.lenient_i64("permissions_bill").value_or(0));
  role.order_mask = mask_of(r.lenient_i64("permissions_order").value_or(0));
  role.stock_mask = mask_of(r.lenient_i64("permissions_stock").value_or(0));
  role.is_system = r.lenient_i64("is_system").value_or(0) != 0;
  return role;
}

// System roles come first, then lower levels, with the id deciding between equal levels so that
// the order is stable.
Result<std::vector<CashierRole>> get_all_roles(Connection& c) {
  return read_roles(c, "SELECT * FROM cashier_roles ORDER BY is_system DESC, level ASC, id ASC");
}

// An unknown id is an empty optional, not an error; delete_role turns that into ROLE_NOT_FOUND,
// while update_role goes on without a current row.
Result<std::optional<CashierRole>> get_role_by_id(Connection& c, std::int64_t id) {
  VZ_TRY_ASSIGN(roles, read_roles(c, "SELECT * FROM cashier_roles WHERE id = ?1", std::nullopt, id));
  if (roles.empty()) return std::optional<CashierRole>{};
  return std::optional<CashierRole>{std::move(roles.front())};
}

Result<std::optional<CashierRole>> get_role_by_name(Connection& c, std::string const& name) {
  VZ_TRY_ASSIGN(roles, read_roles(c, "SELECT * FROM cashier_roles WHERE name = ?1", name));
  if (roles.empty()) return std::optional<CashierRole>{};
  return std::optional<CashierRole>{std::move(roles.front())};
}

Result<std::vector<std::string>> get_role_names(Connection& c) {
  auto s = c.prepare("SELECT name FROM cashier_roles ORDER BY name ASC");
  if (!s) return {in_error, err(s.error())};
  std::vector<std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    VZ_TRY_ASSIGN(name, detail::RowReader(*s).text("name"));
    out.push_back(std::move(name));
  }
  return out;
}

// Returns one entry per role that has hidden views, with its keys sorted; a role without any does
// not appear in the result.
Result<std::vector<std::pair<std::uint32_t, std::vector<std::string>>>> get_all_role_hidden_views(Connection& c) {
  auto s = c.prepare("SELECT role_id, view_key FROM role_view_hidden ORDER BY role_id, view_key");
  if (!s) return {in_error, err(s.error())};
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    detail::RowReader const r(*s);
    VZ_TRY_ASSIGN(role_id, r.i64("role_id"));
    VZ_TRY_ASSIGN(key, r.text("view_key"));
    auto const id = static_cast<std::uint32_t>(role_id);
    // Comparing with the last entry is enough because the query sorts by role_id, which keeps a
    // role's rows together. Rows (2, a), (2, b), (5, a) give two entries: 2 with a and b, then 5
    // with a. Without that sorting a role could appear twice.
    if (out.empty() || out.back().first != id) out.emplace_back(id, std::vector<std::string>{});
    out.back().second.push_back(std::move(key));
  }
  return out;
}

// ---- creating -----------------------------------------------------------------

Result<void> add_new_role(Connection& c, CashierRole const& role) {
  // The trimmed name is both checked and stored, so a name of blanks is refused and surrounding
  // blanks do not make a different name.
  auto const name = std::string(veradazud_types::text::trim(role.name));
  if (name.empty()) return {in_error, ROLE_NAME_REQUIRED};
  auto s = c.prepare(
      "INSERT INTO cashier_roles (name, level, permissions_auth, permissions_member, permissions_console, "
      "permissions_log, permissions_report, permissions_payment, permissions_page, permissions_bill, "
      "permissions_order, permissions_stock, is_system) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, name);
  s->bind(2, static_cast<std::int64_t>(role.level));
  bind_masks(*s, 3, role);
  s->bind(13, role.is_system);
  auto r = s->run();
  if (!r) {
    // Reports a uniqueness clash as a taken name; this has to be read before anything else runs on
    // the connection.
    if (sqlite3_extended_errcode(c.raw()) == SQLITE_CONSTRAINT_UNIQUE) return {in_error, ROLE_NAME_TAKEN};
    return {in_error, err(r.error())};
  }
  return {};
}

// Sets all bits in all ten masks but leaves is_system false, so unlike the seeded Admin the new
// role can be renamed, edited and deleted.
Result<void> add_new_admin_role(Connection& c, std::string const& name) {
  auto const all = ALL_PERMISSION_BITS;
  return add_new_role(c, make_role(name, 0, {all, all, all, all, all, all, all, all, all, all}, false));
}

// Starts from the Cashier role as it is stored now, including edits made to its masks, and uses
// the built-in template when there is none. The copy gets level 0 and is no system role, so it can
// be deleted later; the copied id has no effect, because the insert leaves it out.
Result<void> add_new_default_role(Connection& c, std::string const& name) {
  VZ_TRY_ASSIGN(cashier, get_role_by_name(c, CASHIER_ROLE_NAME));
  CashierRole role = default_role_template(name);
  if (cashier) {
    role = *cashier;
    role.name = name;
    role.level = 0;
    role.is_system = false;
  }
  return add_new_role(c, role);
}

// ---- changing -----------------------------------------------------------------

Result<void> update_role(Connection& c, CashierRole const& role) {
  VZ_TRY_ASSIGN(current, get_role_by_id(c, role.id));
  CashierRole written = role;
  // The decision rests on the stored row, not on the is_system flag or name the caller sends. The
  // system Admin is refused with an error; another system role accepts new masks but keeps its
  // stored name and level.
  if (current && current->is_system) {
    if (current->name == ADMIN_ROLE_NAME) return {in_error, CANNOT_EDIT_SYSTEM_ROLE};
    written.name = current->name;
    written.level = current->level;
  }
  auto s = c.prepare(std::string("UPDATE cashier_roles SET name = ?1, level = ?2, ") + MASK_ASSIGNMENTS);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, written.name);
  s->bind(2, static_cast<std::int64_t>(written.level));
  bind_masks(*s, 3, written);
  s->bind(13, static_cast<std::int64_t>(role.id));
  s->bind(14, ADMIN_ROLE_NAME);
  if (auto r = s->run(); !r) return {in_error, err(r.error())};
  return {};
}

// Saves a whole list in one transaction, and commit is reached only when the update of each role
// has succeeded. Unlike update_role, it raises no error for the system Admin: its row is passed
// over, so a list that contains it can still be saved.
Result<void> update_roles(Connection& c, std::vector<CashierRole> const& roles) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};
  // The CASE expressions keep the name and level of system roles inside the statement, so no role
  // has to be read first and one prepared statement serves the whole list.
  auto s = c.prepare(
      std::string("UPDATE cashier_roles SET name = CASE WHEN is_system = 1 THEN name ELSE ?1 END, "
                  "level = CASE WHEN is_system = 1 THEN level ELSE ?2 END, ") +
      MASK_ASSIGNMENTS);
  if (!s) return {in_error, err(s.error())};
  for (auto const& role : roles) {
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    s->reset();
    s->bind(1, role.name);
    s->bind(2, static_cast<std::int64_t>(role.level));
    bind_masks(*s, 3, role);
    s->bind(13, static_cast<std::int64_t>(role.id));
    s->bind(14, ADMIN_ROLE_NAME);
    if (auto r = s->run(); !r) {
      return {in_error, "update failed for role id " + std::to_string(role.id) + ": " + err(r.error())};
    }
  }
  // Drops the prepared statement before the commit, since SQLite refuses to commit while a write
  // statement is still pending.
  s = Stmt{};
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  return {};
}

// Replaces the role's whole set of hidden views: the old rows are deleted, then the given keys
// inserted, in one transaction. An empty list therefore leaves the role with no hidden views.
Result<void> set_role_hidden_views(Connection& c, std::uint32_t role_id, std::vector<std::string> const& keys) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};
  if (auto r = c.exec("DELETE FROM role_view_hidden WHERE role_id = ?1", static_cast<std::int64_t>(role_id)); !r) {
    return {in_error, err(r.error())};
  }
  for (auto const& key : keys) {
    auto const trimmed = std::string(veradazud_types::text::trim(key));
    // Blank keys are passed over without an error.
    if (trimmed.empty()) continue;
    // OR IGNORE passes over a key that breaks a uniqueness rule of the table, so that a repeated
    // key does not fail the whole change.
    if (auto r = c.exec("INSERT OR IGNORE INTO role_view_hidden (role_id, view_key) VALUES (?1, ?2)",
                        static_cast<std::int64_t>(role_id), trimmed);
        !r) {
      return {in_error, err(r.error())};
    }
  }
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  return {};
}

// ---- deleting -----------------------------------------------------------------

Result<void> delete_role(Connection& c, std::int64_t id) {
  // The role is read first so that an unknown id, a system role and a role in use each get their
  // own error, tested in that order.
  VZ_TRY_ASSIGN(role, get_role_by_id(c, id));
  if (!role) return {in_error, ROLE_NOT_FOUND};
  if (role->is_system) return {in_error, CANNOT_DELETE_SYSTEM_ROLE};
  // Cashiers marked as deleted do not keep a role from being removed, nor do those with another
  // role_type, whatever their role_id holds.
  auto users = c.query_int64("SELECT COUNT(*) FROM cashiers WHERE role_type = 2 AND role_id = ?1 AND deleted = 0", id);
  if (!users) return {in_error, err(users.error())};
  if (users->value_or(0) >= 1) return {in_error, ROLE_IN_USE};
  // The is_system condition repeats the check above within the statement itself, so a system row
  // is not deleted even if it is reached here.
  if (auto r = c.exec("DELETE FROM cashier_roles WHERE id = ?1 AND is_system = 0", id); !r) {
    return {in_error, err(r.error())};
  }
  return {};
}

}  // namespace veradazud_db::cashier_roles::queries
