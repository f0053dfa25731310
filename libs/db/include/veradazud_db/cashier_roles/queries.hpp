#pragma once
// The cashier roles store. For now it holds the seeding of the three system
// roles that every start runs.

#include "veradazud_db/connection.hpp"

namespace veradazud_db::cashier_roles::queries {

// Makes sure the system roles "Admin", "Manager" and "Cashier" exist, in this
// order: a missing role is inserted as a system role with its built-in level
// and permission masks; a system role whose masks the cafe never customised
// gets its level and masks set back to the built-in values; any other role of
// that name is left alone. Stops at the first failure ("roleNameTaken" when
// the insert meets a role of that name, otherwise the database's message);
// the roles written before it stay.
[[nodiscard]] Result<void> seed_default_roles(Connection& c);

}  // namespace veradazud_db::cashier_roles::queries
