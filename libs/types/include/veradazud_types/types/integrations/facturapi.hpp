#pragma once
// Mexican invoicing through Facturapi: the tax profile with the SAT codes of
// each sale kind, the SAT code validators, and the records the Facturapi
// commands exchange with the window (the API key travels only inward).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::integrations {

inline constexpr char FACTURAPI_INVALID_PRODUCT_KEY[] = "facturapiInvalidProductKey";
inline constexpr char FACTURAPI_INVALID_UNIT_KEY[] = "facturapiInvalidUnitKey";
inline constexpr char FACTURAPI_INVALID_IVA_RATE[] = "facturapiInvalidIvaRate";
// The app setting that holds the profile.
inline constexpr char FACTURAPI_PROFILE_SETTING[] = "facturapi.profile";
// The app settings of the daily global invoice: this prefix and the date.
inline constexpr char FACTURAPI_GLOBAL_SETTING_PREFIX[] = "facturapi.global.";

// An 8-digit SAT product key, trimmed of white space.
[[nodiscard]] Result<std::string> validate_sat_product_key(std::string_view key);
// A SAT unit key of 2 or 3 ASCII letters or digits, trimmed and upper-cased.
[[nodiscard]] Result<std::string> validate_sat_unit_key(std::string_view key);
// An IVA rate of 16 or 8 percent.
[[nodiscard]] Result<std::int64_t> validate_iva_percent(std::int64_t rate);

// The SAT codes of the lines of one sale kind.
struct FacturapiContextProfile {
  std::string product_key;
  std::string unit_key;
  std::int64_t iva_rate_percent = 16;

  // The context with its keys normalised, or the first rule it breaks.
  [[nodiscard]] Result<FacturapiContextProfile> validated() const;

  bool operator==(FacturapiContextProfile const&) const = default;
};
constexpr std::string_view record_name(FacturapiContextProfile const*) { return "FacturapiContextProfile"; }
constexpr auto fields(FacturapiContextProfile const*) {
  using namespace veradazud_types::record;
  using R = FacturapiContextProfile;
  return field_list(field("product_key", &R::product_key), field("unit_key", &R::unit_key),
                    field("iva_rate_percent", &R::iva_rate_percent));
}

// The cafe's tax profile: one context per sale kind.
struct FacturapiProfile {
  FacturapiContextProfile session;
  FacturapiContextProfile order;
  FacturapiContextProfile printer_copy;
  FacturapiContextProfile usb_copy;

  // The generic product key, the service unit "E48" (the piece unit "H87"
  // for orders) and 16 % everywhere.
  static FacturapiProfile defaults();
  // The contexts validated in the order session, order, printer copy, USB
  // copy; the first error is returned as it is.
  [[nodiscard]] Result<FacturapiProfile> validated() const;

  bool operator==(FacturapiProfile const&) const = default;
};
constexpr std::string_view record_name(FacturapiProfile const*) { return "FacturapiProfile"; }
constexpr auto fields(FacturapiProfile const*) {
  using namespace veradazud_types::record;
  using R = FacturapiProfile;
  return field_list(field("session", &R::session), field("order", &R::order),
                    field("printer_copy", &R::printer_copy), field("usb_copy", &R::usb_copy));
}

// The profile a stored text gives: the text read (a key named twice refused)
// and validated; the whole default profile when there is no text, or it does
// not read or validate. Nothing is mended field by field.
FacturapiProfile profile_from_stored_text(std::optional<std::string_view> stored);
// The validated profile and its stored text (compact, keys in declaration
// order), or the first validation error.
[[nodiscard]] Result<std::pair<FacturapiProfile, std::string>> profile_for_storing(FacturapiProfile const& profile);

// The SAT codes set on one product. Written only.
struct ProductSatCodes {
  std::int64_t product_id = 0;
  std::optional<std::string> sat_product_key;
  std::optional<std::string> sat_unit_key;

  bool operator==(ProductSatCodes const&) const = default;
};
constexpr std::string_view record_name(ProductSatCodes const*) { return "ProductSatCodes"; }
constexpr auto fields(ProductSatCodes const*) {
  using namespace veradazud_types::record;
  using R = ProductSatCodes;
  return field_list(field("product_id", &R::product_id), field("sat_product_key", &R::sat_product_key),
                    field("sat_unit_key", &R::sat_unit_key));
}

// ---- service records ---------------------------------------------------------

// Argument "input" of "save_facturapi_configuration". Read only.
struct FacturapiConfigurationInput {
  std::string api_key;

  bool operator==(FacturapiConfigurationInput const&) const = default;
};
constexpr std::string_view record_name(FacturapiConfigurationInput const*) { return "FacturapiConfigurationInput"; }
constexpr auto fields(FacturapiConfigurationInput const*) {
  using namespace veradazud_types::record;
  return field_list(field("api_key", &FacturapiConfigurationInput::api_key, DEBUG_SECRET));
}
Result<void> vz_json_decode(nlohmann::json const& in, FacturapiConfigurationInput& out);

struct FacturapiConfigurationStatus {
  bool configured = false;
  std::optional<std::string> key_hint;
  std::optional<std::string> environment;

  bool operator==(FacturapiConfigurationStatus const&) const = default;
};
constexpr std::string_view record_name(FacturapiConfigurationStatus const*) { return "FacturapiConfigurationStatus"; }
constexpr auto fields(FacturapiConfigurationStatus const*) {
  using namespace veradazud_types::record;
  using R = FacturapiConfigurationStatus;
  return field_list(field("configured", &R::configured), field("key_hint", &R::key_hint),
                    field("environment", &R::environment));
}

// The masked form of a stored key shown as `key_hint`: "***" and the key's
// last four characters; a key of fewer than 9 characters shows asterisks
// only, four when it has fewer than 5 characters, else one per character.
std::string facturapi_key_hint(std::string_view key);

struct FacturapiConnectionTest {
  bool ok = true;
  std::string environment;
  std::string organization_name;
  std::string legal_name;
  std::string timezone;
  bool is_production_ready = false;

  bool operator==(FacturapiConnectionTest const&) const = default;
};
constexpr std::string_view record_name(FacturapiConnectionTest const*) { return "FacturapiConnectionTest"; }
constexpr auto fields(FacturapiConnectionTest const*) {
  using namespace veradazud_types::record;
  using R = FacturapiConnectionTest;
  return field_list(field("ok", &R::ok), field("environment", &R::environment),
                    field("organization_name", &R::organization_name), field("legal_name", &R::legal_name),
                    field("timezone", &R::timezone), field("is_production_ready", &R::is_production_ready));
}

// Argument "customer" of "facturapi_invoice_receipt". Read only.
struct FacturapiCustomerInput {
  std::string legal_name;
  std::string tax_id;
  std::string tax_system;
  std::string zip;
  std::optional<std::string> email;
  std::optional<std::string> cfdi_use;

  bool operator==(FacturapiCustomerInput const&) const = default;
};
constexpr std::string_view record_name(FacturapiCustomerInput const*) { return "FacturapiCustomerInput"; }
constexpr auto fields(FacturapiCustomerInput const*) {
  using namespace veradazud_types::record;
  using R = FacturapiCustomerInput;
  return field_list(field("legal_name", &R::legal_name), field("tax_id", &R::tax_id),
                    field("tax_system", &R::tax_system), field("zip", &R::zip), field("email", &R::email),
                    field("cfdi_use", &R::cfdi_use));
}

struct FacturapiInvoiceResult {
  std::string invoice_id;
  std::optional<std::string> uuid;
  bool emailed = false;
  std::optional<std::string> email_error;

  bool operator==(FacturapiInvoiceResult const&) const = default;
};
constexpr std::string_view record_name(FacturapiInvoiceResult const*) { return "FacturapiInvoiceResult"; }
constexpr auto fields(FacturapiInvoiceResult const*) {
  using namespace veradazud_types::record;
  using R = FacturapiInvoiceResult;
  return field_list(field("invoice_id", &R::invoice_id), field("uuid", &R::uuid), field("emailed", &R::emailed),
                    field("email_error", &R::email_error));
}

struct FacturapiReceiptLink {
  std::string receipt_id;
  std::optional<std::string> self_invoice_url;
  std::optional<std::string> key;
  std::string status;
  std::optional<std::string> invoice_id;

  bool operator==(FacturapiReceiptLink const&) const = default;
};
constexpr std::string_view record_name(FacturapiReceiptLink const*) { return "FacturapiReceiptLink"; }
constexpr auto fields(FacturapiReceiptLink const*) {
  using namespace veradazud_types::record;
  using R = FacturapiReceiptLink;
  return field_list(field("receipt_id", &R::receipt_id), field("self_invoice_url", &R::self_invoice_url),
                    field("key", &R::key), field("status", &R::status), field("invoice_id", &R::invoice_id));
}

enum class FacturapiDocumentKind : std::uint8_t { ReceiptPdf, InvoicePdf, InvoiceXml };
constexpr std::string_view record_name(FacturapiDocumentKind const*) { return "FacturapiDocumentKind"; }
constexpr auto enum_names(FacturapiDocumentKind const*) {
  using K = FacturapiDocumentKind;
  return std::array{std::pair{K::ReceiptPdf, std::string_view{"ReceiptPdf"}},
                    std::pair{K::InvoicePdf, std::string_view{"InvoicePdf"}},
                    std::pair{K::InvoiceXml, std::string_view{"InvoiceXml"}}};
}

// Outcome texts of a day's global invoice run.
inline constexpr char FACTURAPI_GLOBAL_ISSUED[] = "issued";
inline constexpr char FACTURAPI_GLOBAL_FAILED[] = "failed";
inline constexpr char FACTURAPI_GLOBAL_NOTHING_TO_INVOICE[] = "nothing_to_invoice";

struct FacturapiGlobalInvoiceStatus {
  std::string date;
  std::string state;
  std::optional<std::string> invoice_id;
  std::optional<std::string> error;
  std::int64_t attempted_at = 0;

  bool operator==(FacturapiGlobalInvoiceStatus const&) const = default;
};
constexpr std::string_view record_name(FacturapiGlobalInvoiceStatus const*) { return "FacturapiGlobalInvoiceStatus"; }
constexpr auto fields(FacturapiGlobalInvoiceStatus const*) {
  using namespace veradazud_types::record;
  using R = FacturapiGlobalInvoiceStatus;
  return field_list(field("date", &R::date), field("state", &R::state), field("invoice_id", &R::invoice_id),
                    field("error", &R::error), field("attempted_at", &R::attempted_at));
}

}  // namespace veradazud_types::types::integrations
