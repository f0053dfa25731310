#pragma once
// The staff accounts: creation with Argon2id password hashes, edits under the
// last-administrator rules, soft deletion that frees the username, the login
// check and the small lookups other parts need. Every operation runs on the
// connection whose lock the caller holds for the whole call; the
// check-then-write steps rely on that lock.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/cashier.hpp"
#include "veradazud_types/types/general/db_error.hpp"

namespace veradazud_db::cashiers::queries {

using veradazud_types::types::general::Cashier;
using veradazud_types::types::general::CashierRoleType;
using veradazud_types::types::general::DBError;

// Store codes.
inline constexpr char ERROR_SEARCHING[] = "Error searching for cashier";
inline constexpr char USERNAME_EXISTS[] = "usernameExists";
inline constexpr char EMPTY_PASSWORD[] = "emptyPassword";
inline constexpr char USER_NOT_EXISTS[] = "userNotExists";
inline constexpr char CANNOT_DEMOTE_LAST_ADMIN[] = "cannotDemoteLastAdmin";
inline constexpr char CANNOT_DEACTIVATE_LAST_ADMIN[] = "cannotDeactivateLastAdmin";
inline constexpr char CANNOT_DELETE_LAST_ADMIN[] = "cannotDeleteLastAdmin";
inline constexpr char ID_EMPTY[] = "idEmpty";
inline constexpr char USERNAME_IS_EMPTY[] = "usernameIsEmpty";
inline constexpr char USER_NOT_FOUND[] = "userNotFound";
inline constexpr char CASHIER_INACTIVE[] = "cashierInactive";
inline constexpr char INVALID_PASSWORD_HASH_FORMAT[] = "Invalid password hash format";
// create_first_admin found an administrator row already there.
inline constexpr char ADMIN_EXISTS[] = "adminExists";

// The PHC string of an Argon2id hash of the password (version 19, 19456 KiB,
// 2 iterations, parallelism 1, 32-byte hash, 16-byte salt from the operating
// system's random source). Error: the hashing library's message.
[[nodiscard]] Result<std::string> hash_password(std::string_view password);

// Checks a password against a stored PHC string with the variant, version,
// costs and salt written in it. True on a match; an error text
// "password_hash_error" when the string does not parse.
[[nodiscard]] Result<bool> verify_password(std::string const& phc, std::string_view password);

// ---- creating -------------------------------------------------------------
[[nodiscard]] Result<bool> add_cashier(Connection& c, Cashier const& cashier);
[[nodiscard]] Result<void> create_admin(Connection& c, std::string const& username, std::string const& password);
// In one transaction: refuses with ADMIN_EXISTS when any administrator row
// exists (deleted and inactive ones included), else create_admin.
[[nodiscard]] Result<void> create_first_admin(Connection& c, std::string const& username,
                                              std::string const& password);
// Every administrator row, deleted and inactive ones included.
[[nodiscard]] Result<std::int64_t> count_admin_rows(Connection& c);

// ---- changing -------------------------------------------------------------
[[nodiscard]] Result<bool> edit_cashier(Connection& c, Cashier const& cashier);
[[nodiscard]] Result<void> ensure_role_change_safe(Connection& c, std::string const& id, CashierRoleType const& new_role);
[[nodiscard]] Result<bool> deactivate_cashier_by_username(Connection& c, std::string const& username);
// The administrator's id.
[[nodiscard]] Result<std::string> reset_admin_password(Connection& c, std::string const& username,
                                                       std::string const& new_password);

// ---- deleting -------------------------------------------------------------
[[nodiscard]] Result<bool> delete_cashier(Connection& c, std::string const& id);
[[nodiscard]] Result<bool> delete_cashier_safe(Connection& c, std::string const& id);

// ---- lookups --------------------------------------------------------------
[[nodiscard]] Result<std::vector<Cashier>> get_cashiers(Connection& c);
[[nodiscard]] Result<std::optional<Cashier>> get_cashier_by_username(Connection& c, std::string const& username);
[[nodiscard]] Result<Cashier, DBError> get_active_cashier_by_id(Connection& c, std::string const& id);
[[nodiscard]] Result<std::optional<bool>> get_cashier_active_by_id(Connection& c, std::string const& id);
[[nodiscard]] Result<bool> find_cashier_by_id(Connection& c, std::string const& id);
[[nodiscard]] Result<bool> cashier_exists(Connection& c, std::string const& username);
[[nodiscard]] Result<std::int64_t> cashier_role_type_raw(Connection& c, std::string const& id);
[[nodiscard]] Result<std::uint64_t> count_cashiers(Connection& c);
[[nodiscard]] Result<std::int64_t> count_active_admins(Connection& c);
[[nodiscard]] Result<std::vector<std::string>> list_admin_usernames(Connection& c);
[[nodiscard]] Result<std::map<std::string, std::string>> get_cashier_usernames(Connection& c,
                                                                               std::vector<std::string> const& ids);

// ---- login ----------------------------------------------------------------
// The active, undeleted account with exactly that username whose stored hash
// the password (exactly as given) verifies against. An unknown, deactivated
// or deleted account is UserNotFound.
[[nodiscard]] Result<Cashier, DBError> login(Connection& c, std::string const& username, std::string const& password);
// The same account with its stored hash, for a caller that verifies the
// password itself away from the connection; none for no such account or a
// failed read.
std::optional<std::pair<Cashier, std::string>> login_candidate(Connection& c, std::string const& username);

}  // namespace veradazud_db::cashiers::queries
