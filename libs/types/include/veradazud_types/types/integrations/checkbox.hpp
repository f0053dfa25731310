#pragma once
// What the window sees of the Checkbox cash register and its PayLink card
// terminals, and of card settlements whose outcome is unknown. Written only.
// The Z report of a shift's close is in checkbox_z_report.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::integrations {

enum class CheckboxSelfCheckState : std::uint8_t { Passed, Skipped, Failed };
constexpr std::string_view record_name(CheckboxSelfCheckState const*) { return "CheckboxSelfCheckState"; }
constexpr auto enum_names(CheckboxSelfCheckState const*) {
  using S = CheckboxSelfCheckState;
  return std::array{std::pair{S::Passed, std::string_view{"Passed"}}, std::pair{S::Skipped, std::string_view{"Skipped"}},
                    std::pair{S::Failed, std::string_view{"Failed"}}};
}

struct CheckboxShiftStatus {
  std::string status;
  std::optional<std::string> shift_id;
  std::optional<std::int64_t> serial;
  std::optional<std::int64_t> opened_at;
  std::optional<std::int64_t> balance_minor;
  std::int64_t offline_codes_left = 0;

  bool operator==(CheckboxShiftStatus const&) const = default;
};
constexpr std::string_view record_name(CheckboxShiftStatus const*) { return "CheckboxShiftStatus"; }
constexpr auto fields(CheckboxShiftStatus const*) {
  using namespace veradazud_types::record;
  using R = CheckboxShiftStatus;
  return field_list(field("status", &R::status), field("shift_id", &R::shift_id), field("serial", &R::serial),
                    field("opened_at", &R::opened_at), field("balance_minor", &R::balance_minor),
                    field("offline_codes_left", &R::offline_codes_left));
}

struct CheckboxTaxRate {
  std::int64_t code = 0;
  std::string label;
  std::string symbol;
  std::int64_t rate = 0;

  bool operator==(CheckboxTaxRate const&) const = default;
};
constexpr std::string_view record_name(CheckboxTaxRate const*) { return "CheckboxTaxRate"; }
constexpr auto fields(CheckboxTaxRate const*) {
  using namespace veradazud_types::record;
  using R = CheckboxTaxRate;
  return field_list(field("code", &R::code), field("label", &R::label), field("symbol", &R::symbol),
                    field("rate", &R::rate));
}

// The tax rates of the register's reply to its tax-list request: one rate per
// element of an array (none when the reply is not an array), "code" and
// "rate" taken only as JSON integers within i64 (else 0), "label" and
// "symbol" only as strings (else empty).
std::vector<CheckboxTaxRate> checkbox_tax_rates(nlohmann::json const& reply);

struct CheckboxConnectionTest {
  bool ok = true;
  std::string cashier_name;
  std::string cash_register_fiscal_number;
  bool tax_service_online = false;
  std::vector<CheckboxTaxRate> taxes;

  bool operator==(CheckboxConnectionTest const&) const = default;
};
constexpr std::string_view record_name(CheckboxConnectionTest const*) { return "CheckboxConnectionTest"; }
constexpr auto fields(CheckboxConnectionTest const*) {
  using namespace veradazud_types::record;
  using R = CheckboxConnectionTest;
  return field_list(field("ok", &R::ok), field("cashier_name", &R::cashier_name),
                    field("cash_register_fiscal_number", &R::cash_register_fiscal_number),
                    field("tax_service_online", &R::tax_service_online), field("taxes", &R::taxes));
}

struct CheckboxTerminalInfo {
  std::string id;
  std::string label;
  bool online = false;

  bool operator==(CheckboxTerminalInfo const&) const = default;
};
constexpr std::string_view record_name(CheckboxTerminalInfo const*) { return "CheckboxTerminalInfo"; }
constexpr auto fields(CheckboxTerminalInfo const*) {
  using namespace veradazud_types::record;
  using R = CheckboxTerminalInfo;
  return field_list(field("id", &R::id), field("label", &R::label), field("online", &R::online));
}

struct CheckboxTerminalList {
  std::vector<CheckboxTerminalInfo> terminals;
  std::optional<std::string> selected_id;
  std::optional<std::string> selected_label;
  std::int64_t unresolved_charges = 0;
  std::string paylink_address;

  bool operator==(CheckboxTerminalList const&) const = default;
};
constexpr std::string_view record_name(CheckboxTerminalList const*) { return "CheckboxTerminalList"; }
constexpr auto fields(CheckboxTerminalList const*) {
  using namespace veradazud_types::record;
  using R = CheckboxTerminalList;
  return field_list(field("terminals", &R::terminals), field("selected_id", &R::selected_id),
                    field("selected_label", &R::selected_label), field("unresolved_charges", &R::unresolved_charges),
                    field("paylink_address", &R::paylink_address));
}

struct CheckboxTerminalStuckCharge {
  std::string reference;
  std::int64_t amount_minor = 0;
  std::int64_t created_at = 0;

  bool operator==(CheckboxTerminalStuckCharge const&) const = default;
};
constexpr std::string_view record_name(CheckboxTerminalStuckCharge const*) { return "CheckboxTerminalStuckCharge"; }
constexpr auto fields(CheckboxTerminalStuckCharge const*) {
  using namespace veradazud_types::record;
  using R = CheckboxTerminalStuckCharge;
  return field_list(field("reference", &R::reference), field("amount_minor", &R::amount_minor),
                    field("created_at", &R::created_at));
}

struct CheckboxSelfCheckStep {
  std::string key;
  CheckboxSelfCheckState state = CheckboxSelfCheckState::Skipped;
  std::string detail;

  bool operator==(CheckboxSelfCheckStep const&) const = default;
};
constexpr std::string_view record_name(CheckboxSelfCheckStep const*) { return "CheckboxSelfCheckStep"; }
constexpr auto fields(CheckboxSelfCheckStep const*) {
  using namespace veradazud_types::record;
  using R = CheckboxSelfCheckStep;
  return field_list(field("key", &R::key), field("state", &R::state), field("detail", &R::detail));
}

struct CheckboxSelfCheckReport {
  std::vector<CheckboxSelfCheckStep> steps;
  bool ready = false;
  bool issued_documents = false;

  bool operator==(CheckboxSelfCheckReport const&) const = default;
};
constexpr std::string_view record_name(CheckboxSelfCheckReport const*) { return "CheckboxSelfCheckReport"; }
constexpr auto fields(CheckboxSelfCheckReport const*) {
  using namespace veradazud_types::record;
  using R = CheckboxSelfCheckReport;
  return field_list(field("steps", &R::steps), field("ready", &R::ready),
                    field("issued_documents", &R::issued_documents));
}

// A card charge the terminal captured whose recording and cancellation both
// failed; while open, its station takes no further card payments.
struct UnreconciledSettlement {
  std::int64_t id = 0;
  std::string reference;
  std::string mac;
  std::int64_t amount_minor = 0;
  std::optional<std::string> receipt_no;
  std::string error_code;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> cleared_at;
  std::optional<std::string> cleared_by;
  std::optional<std::string> cleared_note;

  bool operator==(UnreconciledSettlement const&) const = default;
};
constexpr std::string_view record_name(UnreconciledSettlement const*) { return "UnreconciledSettlement"; }
constexpr auto fields(UnreconciledSettlement const*) {
  using namespace veradazud_types::record;
  using R = UnreconciledSettlement;
  return field_list(field("id", &R::id), field("reference", &R::reference), field("mac", &R::mac),
                    field("amount_minor", &R::amount_minor), field("receipt_no", &R::receipt_no),
                    field("error_code", &R::error_code), field("created_at", &R::created_at),
                    field("cleared_at", &R::cleared_at), field("cleared_by", &R::cleared_by),
                    field("cleared_note", &R::cleared_note));
}

}  // namespace veradazud_types::types::integrations
