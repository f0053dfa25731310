/*
 * Writes a fixed set of built-in roles into cashier_roles. The walk over the set looks each role
 * up by name: a missing one is inserted, a system row that is not marked as customized gets its
 * level and masks set again, and any other row stays as it is. A second run over an unchanged
 * table therefore leaves the same values behind. The first error ends the walk, and no transaction
 * is opened here, so roles handled before it are not undone by this code.
 */
#include "veradazud_db/cashier_roles/queries.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_db::cashier_roles::queries {

namespace {

// A mask is an unsigned 64-bit set of bits, stored as the signed integer with
// the same bits: every bit set is -1.
constexpr std::int64_t ALL_BITS = -1;

// Plain aggregate filled by position, so the order of the fields must match the order of the
// values in SYSTEM_ROLES.
struct SeedRole {
  std::string_view name;
  std::int64_t level;
  std::int64_t auth, member, console, log, report, payment, page, bill, order, stock;
};

// A changed level or mask reaches existing databases at the next seeding, except in rows marked as
// customized. A changed name matches no stored row and so adds a new role beside the old one.
constexpr SeedRole SYSTEM_ROLES[] = {
    {"Admin", 0, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS, ALL_BITS},
    {"Manager", 1, 0x1FFFF, 0x1FFF, 0x1F, 7, 6, 0xF, 0x10, 0x10FF, 0x101F, 0x100F},
    {"Cashier", 2, 0x1FFFF, 0xE3, 1, 5, 0, 1, 0x10, 0x109F, 0x100F, 0x1000},
};

std::string trim(std::string_view s) {
  auto const is_space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Inserts a role; the id comes from the table and permissions_customized
// from its default.
Result<void> insert_role(Connection& c, SeedRole const& r, bool is_system) {
  auto const name = trim(r.name);
  if (name.empty()) return {in_error, "roleNameRequired"};
  auto stmt = c.prepare(
      "INSERT INTO cashier_roles (name, level, permissions_auth, permissions_member, permissions_console, "
      "permissions_log, permissions_report, permissions_payment, permissions_page, permissions_bill, "
      "permissions_order, permissions_stock, is_system) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!stmt) return {in_error, stmt.error().message};
  stmt->bind_all(name, r.level, r.auth, r.member, r.console, r.log, r.report, r.payment, r.page, r.bill, r.order,
                 r.stock, is_system ? 1 : 0);
  if (auto run = stmt->run(); !run) {
    // The extended code separates a duplicate value from other constraint failures, and it must be
    // read before another call on this connection replaces it.
    if (sqlite3_extended_errcode(c.raw()) == SQLITE_CONSTRAINT_UNIQUE) return {in_error, "roleNameTaken"};
    return {in_error, run.error().message};
  }
  return {};
}

Result<void> upsert_system_role(Connection& c, SeedRole const& r) {
  struct Found {
    std::int64_t id;
    bool is_system;
    bool customized;
  };
  std::optional<Found> found;
  {
    // The inner block ends the lookup statement's lifetime before the insert or update below runs.
    auto stmt =
        c.prepare("SELECT id, is_system, COALESCE(permissions_customized, 0) FROM cashier_roles WHERE name = ?1 LIMIT 1");
    if (stmt) {
      stmt->bind(1, r.name);
      if (auto row = stmt->step(); row && *row) {
        found = Found{stmt->int64(0), stmt->int64(1) != 0, stmt->int64(2) != 0};
      }
    }
  }
  // A failed lookup counts as a missing role.
  if (!found) return insert_role(c, r, true);
  // A role of the same name that is not a system role is left alone. So is a system role edited
  // through update_role or update_roles, which set permissions_customized to 1: a Manager whose
  // masks were changed there keeps them at later seedings.
  if (!found->is_system || found->customized) return {};
  auto upd = c.exec(
      "UPDATE cashier_roles SET level = ?1, permissions_auth = ?2, permissions_member = ?3, "
      "permissions_console = ?4, permissions_log = ?5, permissions_report = ?6, permissions_payment = ?7, "
      "permissions_page = ?8, permissions_bill = ?9, permissions_order = ?10, permissions_stock = ?11 "
      "WHERE id = ?12 AND is_system = 1",
      r.level, r.auth, r.member, r.console, r.log, r.report, r.payment, r.page, r.bill, r.order, r.stock, found->id);
  if (!upd) return {in_error, upd.error().message};
  return {};
}

}  // namespace

Result<void> seed_default_roles(Connection& c) {
  for (auto const& role : SYSTEM_ROLES) {
    if (auto r = upsert_system_role(c, role); !r) return r;
  }
  return {};
}

}  // namespace veradazud_db::cashier_roles::queries
