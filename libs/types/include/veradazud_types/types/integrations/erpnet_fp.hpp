#pragma once
// The ErpNet.FP fiscal-printer server: the operator sign-in the settings
// window sends, what it is shown of the stored operator (never the password),
// and the printers and printer state a server reports.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::integrations {

inline constexpr char ERPNET_FP_OPERATOR_CODE_INVALID[] = "erpnetFpOperatorCodeInvalid";
inline constexpr char ERPNET_FP_BAD_RESPONSE[] = "erpnetFpBadResponse";
// The operator code used until an operator is stored.
inline constexpr char ERPNET_FP_DEFAULT_OPERATOR_CODE[] = "0001";

// Argument "input" of "save_erpnet_fp_operator". Read only.
struct ErpNetFpOperatorInput {
  std::string operator_code;
  std::string operator_;
  // Absent: the stored password stays; blank: it is removed.
  std::optional<std::string> password;

  bool operator==(ErpNetFpOperatorInput const&) const = default;
};
constexpr std::string_view record_name(ErpNetFpOperatorInput const*) { return "ErpNetFpOperatorInput"; }
constexpr auto fields(ErpNetFpOperatorInput const*) {
  using namespace veradazud_types::record;
  using R = ErpNetFpOperatorInput;
  return field_list(field("operator_code", &R::operator_code), field("operator", &R::operator_),
                    field("password", &R::password, DEBUG_SECRET));
}
Result<void> vz_json_decode(nlohmann::json const& in, ErpNetFpOperatorInput& out);

// The operator code as stored: trimmed, ASCII letters upper-cased, 1 to 4
// ASCII letters or digits, padded on the left with 0 to four characters;
// "erpnetFpOperatorCodeInvalid" otherwise.
[[nodiscard]] Result<std::string> normalized_erpnet_fp_operator_code(std::string_view code);

struct ErpNetFpOperatorStatus {
  std::string operator_code = ERPNET_FP_DEFAULT_OPERATOR_CODE;
  std::string operator_;
  bool has_password = false;

  bool operator==(ErpNetFpOperatorStatus const&) const = default;
};
constexpr std::string_view record_name(ErpNetFpOperatorStatus const*) { return "ErpNetFpOperatorStatus"; }
constexpr auto fields(ErpNetFpOperatorStatus const*) {
  using namespace veradazud_types::record;
  using R = ErpNetFpOperatorStatus;
  return field_list(field("operator_code", &R::operator_code), field("operator", &R::operator_),
                    field("has_password", &R::has_password));
}

struct ErpNetFpPrinter {
  std::string id;
  std::string manufacturer;
  std::string model;
  std::string serial_number;
  std::string firmware_version;

  bool operator==(ErpNetFpPrinter const&) const = default;
};
constexpr std::string_view record_name(ErpNetFpPrinter const*) { return "ErpNetFpPrinter"; }
constexpr auto fields(ErpNetFpPrinter const*) {
  using namespace veradazud_types::record;
  using R = ErpNetFpPrinter;
  return field_list(field("id", &R::id), field("manufacturer", &R::manufacturer), field("model", &R::model),
                    field("serial_number", &R::serial_number), field("firmware_version", &R::firmware_version));
}

struct ErpNetFpPrinterStatus {
  bool online = false;
  std::string message;

  bool operator==(ErpNetFpPrinterStatus const&) const = default;
};
constexpr std::string_view record_name(ErpNetFpPrinterStatus const*) { return "ErpNetFpPrinterStatus"; }
constexpr auto fields(ErpNetFpPrinterStatus const*) {
  using namespace veradazud_types::record;
  using R = ErpNetFpPrinterStatus;
  return field_list(field("online", &R::online), field("message", &R::message));
}

// A printer id a server may be asked about: not empty, only ASCII letters,
// digits, "-" and "_".
bool is_valid_erpnet_fp_printer_id(std::string_view id);

// The printers of a server's "/printers" answer (an object keyed by printer
// id; "erpnetFpBadResponse" otherwise): invalid ids skipped, texts trimmed
// (missing or not a string: empty), sorted by the ids' bytes.
[[nodiscard]] Result<std::vector<ErpNetFpPrinter>> erpnet_fp_printers(nlohmann::json const& answer);

// A printer's state from its status answer: "ok" true or a string "true" in
// any ASCII case, and the texts of its "messages" joined with "; ".
ErpNetFpPrinterStatus erpnet_fp_printer_status(nlohmann::json const& answer);

}  // namespace veradazud_types::types::integrations
