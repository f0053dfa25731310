#pragma once
// The permission roles: ten masks per role, the three system roles seeded at
// every start, two creation templates, updates of one role or a list, deletion
// of unused roles, and per role the views of the window hidden from it.
// Masks are unsigned 64-bit sets stored in signed INTEGER columns with the
// same bits (every bit set is stored as -1).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/cashier.hpp"

namespace veradazud_db::cashier_roles::queries {

using veradazud_types::types::general::CashierRole;

inline constexpr char ROLE_NAME_REQUIRED[] = "roleNameRequired";
inline constexpr char ROLE_NAME_TAKEN[] = "roleNameTaken";
inline constexpr char CANNOT_EDIT_SYSTEM_ROLE[] = "cannotEditSystemRole";
inline constexpr char ROLE_NOT_FOUND[] = "roleNotFound";
inline constexpr char CANNOT_DELETE_SYSTEM_ROLE[] = "cannotDeleteSystemRole";
inline constexpr char ROLE_IN_USE[] = "roleInUse";

// ---- reading --------------------------------------------------------------
[[nodiscard]] Result<std::vector<CashierRole>> get_all_roles(Connection& c);
[[nodiscard]] Result<std::optional<CashierRole>> get_role_by_id(Connection& c, std::int64_t id);
[[nodiscard]] Result<std::optional<CashierRole>> get_role_by_name(Connection& c, std::string const& name);
[[nodiscard]] Result<std::vector<std::string>> get_role_names(Connection& c);
[[nodiscard]] Result<CashierRole, DbError> map_row_to_role(Stmt const& row);
[[nodiscard]] Result<std::vector<std::pair<std::uint32_t, std::vector<std::string>>>> get_all_role_hidden_views(
    Connection& c);

// ---- creating -------------------------------------------------------------
[[nodiscard]] Result<void> add_new_role(Connection& c, CashierRole const& role);
[[nodiscard]] Result<void> add_new_admin_role(Connection& c, std::string const& name);
[[nodiscard]] Result<void> add_new_default_role(Connection& c, std::string const& name);
// Makes sure the system roles "Admin", "Manager" and "Cashier" exist, in this
// order: a missing role is inserted as a system role with its built-in level
// and permission masks; a system role whose masks the cafe never customised
// gets its level and masks set back to the built-in values; any other role of
// that name is left alone. Stops at the first failure ("roleNameTaken" when
// the insert meets a role of that name, otherwise the database's message);
// the roles written before it stay.
[[nodiscard]] Result<void> seed_default_roles(Connection& c);

// ---- changing -------------------------------------------------------------
[[nodiscard]] Result<void> update_role(Connection& c, CashierRole const& role);
[[nodiscard]] Result<void> update_roles(Connection& c, std::vector<CashierRole> const& roles);
[[nodiscard]] Result<void> set_role_hidden_views(Connection& c, std::uint32_t role_id,
                                                 std::vector<std::string> const& keys);

// ---- deleting -------------------------------------------------------------
[[nodiscard]] Result<void> delete_role(Connection& c, std::int64_t id);

}  // namespace veradazud_db::cashier_roles::queries
