#include "veradazud_types/types/general/cashier.hpp"

#include <limits>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/general/mask_string.hpp"

namespace veradazud_types::types::general {

namespace jc = json_codec;

// ---- masks --------------------------------------------------------------------

namespace mask_string {

std::string to_text(std::uint64_t mask) { return std::to_string(mask); }

Result<std::uint64_t> parse_text(std::string const& text) {
  auto t = text::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return {in_error, "cannot parse integer from empty string"};
  std::uint64_t v = 0;
  bool overflow = false;
  for (char const c : t) {
    if (c < '0' || c > '9') return {in_error, "invalid digit found in string"};
    auto const d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  if (overflow) return {in_error, "number too large to fit in target type"};
  return v;
}

Result<std::uint64_t> read(nlohmann::json const& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto const s = value.get<std::int64_t>();
    if (s < 0) return {in_error, "negative permission mask"};
    return static_cast<std::uint64_t>(s);
  }
  if (value.is_string()) return parse_text(value.get_ref<std::string const&>());
  return {in_error, "invalid type: " + jc::describe_found(value) +
                        ", expected a u64 permission mask as a decimal string or an integer"};
}

}  // namespace mask_string

std::string mask_text(std::uint64_t mask) { return mask_string::to_text(mask); }

// ---- role type ----------------------------------------------------------------

std::string debug_text(CashierRoleType const& r) {
  if (std::holds_alternative<cashier_role_type::Default>(r)) return "Default";
  if (std::holds_alternative<cashier_role_type::Admin>(r)) return "Admin";
  return "Role(" + std::to_string(std::get<cashier_role_type::Role>(r).id) + ")";
}

std::int64_t role_type_code(CashierRoleType const& r) {
  if (std::holds_alternative<cashier_role_type::Admin>(r)) return 1;
  if (std::holds_alternative<cashier_role_type::Role>(r)) return 2;
  return 0;
}

CashierRoleType role_type_from_columns(std::int64_t role_type, std::optional<std::int64_t> role_id) {
  if (role_type == 1) return cashier_role_type::Admin{};
  if (role_type == 2) {
    return cashier_role_type::Role{static_cast<std::uint32_t>(static_cast<std::uint64_t>(role_id.value_or(0)))};
  }
  return cashier_role_type::Default{};
}

namespace cashier_role_type {

namespace {
constexpr char ACCEPTED[] = "expected one of `Default`, `Admin`, `Role`";
}

Result<void> vz_json_decode(nlohmann::json const& in, CashierRoleType& out) {
  if (in.is_string()) {
    auto const& s = in.get_ref<std::string const&>();
    if (s == "Default") {
      out = Default{};
      return {};
    }
    if (s == "Admin") {
      out = Admin{};
      return {};
    }
    if (s == "Role") return {in_error, "invalid type: unit variant, expected newtype variant"};
    return {in_error, "unknown variant `" + s + "`, " + ACCEPTED};
  }
  if (!in.is_object()) return {in_error, "invalid type: " + jc::describe_found(in) + ", expected string or map"};
  if (in.size() != 1) return {in_error, "invalid value: map, expected map with a single key"};
  auto const& name = in.begin().key();
  auto const& value = in.begin().value();
  if (name == "Default" || name == "Admin") {
    if (!value.is_null()) return {in_error, "invalid type: " + jc::describe_found(value) + ", expected unit"};
    if (name == "Default") out = Default{};
    else out = Admin{};
    return {};
  }
  if (name == "Role") {
    std::uint32_t id = 0;
    VZ_TRY(jc::decode_integer(value, id));
    out = Role{id};
    return {};
  }
  return {in_error, "unknown variant `" + name + "`, " + ACCEPTED};
}

}  // namespace cashier_role_type

// ---- role ---------------------------------------------------------------------

namespace {

// The role as read: the generic reader over a form whose masks read through
// the mask rule, so that the object, array, missing-key and length rules are
// those of every other record.
struct MaskField {
  std::uint64_t bits = 0;
};
Result<void> vz_json_decode(nlohmann::json const& in, MaskField& out) {
  auto v = mask_string::read(in);
  if (!v) return {in_error, std::move(v).error()};
  out.bits = *v;
  return {};
}
template <class J>
void vz_json_encode(J& out, MaskField const& m) {
  out = mask_string::to_text(m.bits);
}

struct RoleForm {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t level = 0;
  MaskField auth_mask, member_mask, console_mask, log_mask, report_mask, payment_mask;
  MaskField bill_mask, page_mask, order_mask, stock_mask;
  bool is_system = false;
};
constexpr std::string_view record_name(RoleForm const*) { return "CashierRole"; }
constexpr auto fields(RoleForm const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using T = RoleForm;
  return std::tuple{field("id", &T::id),
                    field("name", &T::name),
                    field("level", &T::level),
                    field("auth_mask", &T::auth_mask),
                    field("member_mask", &T::member_mask),
                    field("console_mask", &T::console_mask),
                    field("log_mask", &T::log_mask),
                    field("report_mask", &T::report_mask),
                    field("payment_mask", &T::payment_mask),
                    field("bill_mask", &T::bill_mask, DEFAULT_IF_MISSING),
                    field("page_mask", &T::page_mask, DEFAULT_IF_MISSING),
                    field("order_mask", &T::order_mask, DEFAULT_IF_MISSING),
                    field("stock_mask", &T::stock_mask, DEFAULT_IF_MISSING),
                    field("is_system", &T::is_system, DEFAULT_IF_MISSING)};
}

}  // namespace

Result<void> vz_json_decode(nlohmann::json const& in, CashierRole& out) {
  RoleForm form;
  VZ_TRY(jc::decode(in, form));
  out = CashierRole{form.id,
                    std::move(form.name),
                    form.level,
                    form.auth_mask.bits,
                    form.member_mask.bits,
                    form.console_mask.bits,
                    form.log_mask.bits,
                    form.report_mask.bits,
                    form.payment_mask.bits,
                    form.bill_mask.bits,
                    form.page_mask.bits,
                    form.order_mask.bits,
                    form.stock_mask.bits,
                    form.is_system};
  return {};
}

std::string cashier_to_json_text(Cashier const& c) {
  return jc::to_json<jc::OrderedJson>(c).dump(-1, ' ', false, jc::OrderedJson::error_handler_t::replace);
}

std::string cashier_role_to_json_text(CashierRole const& r) {
  return jc::to_json<jc::OrderedJson>(r).dump(-1, ' ', false, jc::OrderedJson::error_handler_t::replace);
}

}  // namespace veradazud_types::types::general
