#pragma once
// Staff accounts, the kind of rights an account has, and the permission roles
// with their ten masks. What each bit of a mask allows is the access check's
// business; these records only carry the masks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

namespace cashier_role_type {
// No rights of its own.
struct Default {
  bool operator==(Default const&) const = default;
};
// Every right.
struct Admin {
  bool operator==(Admin const&) const = default;
};
// The rights of one permission role.
struct Role {
  std::uint32_t id = 0;
  bool operator==(Role const&) const = default;
};
}  // namespace cashier_role_type

// Written "Default", "Admin" or {"Role":N}; stored as role_type 0, 1, 2.
using CashierRoleType = std::variant<cashier_role_type::Default, cashier_role_type::Admin, cashier_role_type::Role>;

inline bool is_admin(CashierRoleType const& r) { return std::holds_alternative<cashier_role_type::Admin>(r); }
inline std::optional<std::uint32_t> role_id_of(CashierRoleType const& r) {
  if (auto const* role = std::get_if<cashier_role_type::Role>(&r)) return role->id;
  return std::nullopt;
}
// "Default", "Admin", or "Role(3)".
std::string debug_text(CashierRoleType const& r);
// The stored role_type: 0, 1 or 2.
std::int64_t role_type_code(CashierRoleType const& r);
// From the stored columns: 1 is Admin, 2 is Role with the low 32 bits of
// role_id (0 when it is absent), anything else Default.
CashierRoleType role_type_from_columns(std::int64_t role_type, std::optional<std::int64_t> role_id);

namespace cashier_role_type {
template <class J>
void vz_json_encode(J& out, CashierRoleType const& v) {
  if (std::holds_alternative<Default>(v)) {
    out = "Default";
  } else if (std::holds_alternative<Admin>(v)) {
    out = "Admin";
  } else {
    out = J::object();
    out["Role"] = std::get<Role>(v).id;
  }
}
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, CashierRoleType& out);
}  // namespace cashier_role_type

// One staff account. The stored password hash never enters the record;
// `password` is only the plain password typed when an account is created or
// its password changed.
struct Cashier {
  std::string id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  std::string username;
  std::optional<std::string> password;
  bool active = true;
  CashierRoleType role = cashier_role_type::Default{};
  std::optional<std::string> email;
  std::optional<std::string> mobile;
  std::optional<std::string> fullname;

  bool operator==(Cashier const&) const = default;
};
constexpr std::string_view record_name(Cashier const*) { return "Cashier"; }
constexpr auto fields(Cashier const*) {
  using record::field;
  using T = Cashier;
  return std::tuple{field("id", &T::id),
                    field("created_at", &T::created_at),
                    field("updated_at", &T::updated_at),
                    field("username", &T::username),
                    field("password", &T::password),
                    field("active", &T::active),
                    field("role", &T::role),
                    field("email", &T::email),
                    field("mobile", &T::mobile),
                    field("fullname", &T::fullname)};
}

inline constexpr std::uint64_t ALL_PERMISSION_BITS = ~std::uint64_t{0};

// A named permission role with one mask per permission area. The JSON form
// writes each mask as a string of decimal digits.
struct CashierRole {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t level = 0;
  std::uint64_t auth_mask = 0;
  std::uint64_t member_mask = 0;
  std::uint64_t console_mask = 0;
  std::uint64_t log_mask = 0;
  std::uint64_t report_mask = 0;
  std::uint64_t payment_mask = 0;
  std::uint64_t bill_mask = 0;
  std::uint64_t page_mask = 0;
  std::uint64_t order_mask = 0;
  std::uint64_t stock_mask = 0;
  bool is_system = false;

  bool operator==(CashierRole const&) const = default;
};
constexpr std::string_view record_name(CashierRole const*) { return "CashierRole"; }

template <class J>
void vz_json_encode(J& out, CashierRole const& r);
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, CashierRole& out);

// The mask keys of CashierRole in field order, with their members.
struct MaskKey {
  std::string_view name;
  std::uint64_t CashierRole::*member;
};
inline constexpr MaskKey CASHIER_ROLE_MASKS[] = {
    {"auth_mask", &CashierRole::auth_mask},     {"member_mask", &CashierRole::member_mask},
    {"console_mask", &CashierRole::console_mask}, {"log_mask", &CashierRole::log_mask},
    {"report_mask", &CashierRole::report_mask}, {"payment_mask", &CashierRole::payment_mask},
    {"bill_mask", &CashierRole::bill_mask},     {"page_mask", &CashierRole::page_mask},
    {"order_mask", &CashierRole::order_mask},   {"stock_mask", &CashierRole::stock_mask},
};

std::string mask_text(std::uint64_t mask);

template <class J>
void vz_json_encode(J& out, CashierRole const& r) {
  out = J::object();
  out["id"] = r.id;
  out["name"] = r.name;
  out["level"] = r.level;
  for (auto const& m : CASHIER_ROLE_MASKS) out[std::string(m.name)] = mask_text(r.*(m.member));
  out["is_system"] = r.is_system;
}

// JSON texts of the records, keys in field order (for answers and audit
// snapshots).
std::string cashier_to_json_text(Cashier const& c);
std::string cashier_role_to_json_text(CashierRole const& r);

}  // namespace veradazud_types::types::general
