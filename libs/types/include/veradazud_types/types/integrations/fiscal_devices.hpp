#pragma once
// The cafe's fiscal devices and card terminals (one per counter), the
// credentials of the Odeal card POS and of the Checkbox cash register as the
// settings window sends them, and what the window is shown of them (hints
// only, never a credential). The provider catalogue is in pos_provider.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::integrations {

// Brand texts of a device (written in lower case; the provider choice and the
// save rules compare them without regard to ASCII case).
inline constexpr char BRAND_CHECKBOX[] = "checkbox";
inline constexpr char BRAND_ERPNET_FP[] = "erpnet_fp";
inline constexpr char BRAND_FACTURAPI[] = "facturapi";
inline constexpr char BRAND_ODEAL[] = "odeal";

inline constexpr char ODEAL_ENV_PROD[] = "prod";
inline constexpr char ODEAL_ENV_STAGE[] = "stage";

// Errors of the device list's save rules.
inline constexpr char FISCAL_MULTIPLE_ACTIVE_PROVIDERS[] = "fiscalMultipleActiveProviders";
inline constexpr char ODEAL_ONLY_ONE_ACTIVE_DEVICE[] = "odealOnlyOneActiveDevice";
inline constexpr char ODEAL_EXTERNAL_DEVICE_KEY_REQUIRED[] = "odealExternalDeviceKeyRequired";
inline constexpr char ODEAL_ENVIRONMENT_INVALID[] = "odealEnvironmentInvalid";
inline constexpr char ODEAL_CUSTOMER_LOCATION_REQUIRED[] = "odealCustomerLocationRequired";
inline constexpr char ODEAL_PAYMENT_TIMEOUT_INVALID[] = "odealPaymentTimeoutInvalid";
// Errors of the credential inputs.
inline constexpr char ODEAL_CREDENTIALS_REQUIRED[] = "odealCredentialsRequired";
inline constexpr char CHECKBOX_LICENSE_REQUIRED[] = "checkboxLicenseRequired";
inline constexpr char CHECKBOX_CASHIER_AMBIGUOUS[] = "checkboxCashierAmbiguous";
inline constexpr char CHECKBOX_CASHIER_REQUIRED[] = "checkboxCashierRequired";

// The environment of a device whose key is missing: "stage".
std::string default_odeal_environment();

// One configured fiscal device or card terminal.
struct FiscalDeviceConfig {
  std::string id;
  std::string name;
  std::string brand;
  bool active = false;
  std::string tax_no;
  std::string serial;
  std::string main_desk_ip;
  std::string device_ip;
  std::string main_desk_mac;
  std::optional<std::uint16_t> port;
  std::int64_t timeout_sec = 30;
  std::string device_model;
  std::string integration_name;
  std::int64_t payment_timeout_sec = 120;
  std::string external_device_key;
  std::string pax_id;
  std::string environment = ODEAL_ENV_STAGE;
  std::string customer_city;
  std::string customer_town;
  std::int64_t vat_session = 1;
  std::int64_t vat_order = 1;
  std::int64_t vat_printer = 1;
  std::int64_t vat_usb = 1;
  std::string line_name_member;
  std::string line_name_session;

  bool operator==(FiscalDeviceConfig const&) const = default;
};
constexpr std::string_view record_name(FiscalDeviceConfig const*) { return "FiscalDeviceConfig"; }
constexpr auto fields(FiscalDeviceConfig const*) {
  using namespace veradazud_types::record;
  using R = FiscalDeviceConfig;
  return std::tuple{field("id", &R::id), field("name", &R::name), field("brand", &R::brand),
                    field("active", &R::active), field("tax_no", &R::tax_no), field("serial", &R::serial),
                    field("main_desk_ip", &R::main_desk_ip), field("device_ip", &R::device_ip),
                    field("main_desk_mac", &R::main_desk_mac), field("port", &R::port),
                    field("timeout_sec", &R::timeout_sec), field("device_model", &R::device_model),
                    field("integration_name", &R::integration_name),
                    field("payment_timeout_sec", &R::payment_timeout_sec),
                    field("external_device_key", &R::external_device_key, DEFAULT_IF_MISSING),
                    field("pax_id", &R::pax_id, DEFAULT_IF_MISSING),
                    field("environment", &R::environment, DEFAULT_IF_MISSING),
                    field("customer_city", &R::customer_city, DEFAULT_IF_MISSING),
                    field("customer_town", &R::customer_town, DEFAULT_IF_MISSING),
                    field("vat_session", &R::vat_session), field("vat_order", &R::vat_order),
                    field("vat_printer", &R::vat_printer), field("vat_usb", &R::vat_usb),
                    field("line_name_member", &R::line_name_member, DEFAULT_IF_MISSING),
                    field("line_name_session", &R::line_name_session, DEFAULT_IF_MISSING)};
}

// Whether a brand is one of the four provider brands, ignoring ASCII case
// (no trimming, no other spelling).
bool is_provider_brand(std::string_view brand);

// The active provider's device: the first device, in list order, that is
// active and has a provider brand; none when there is no such device.
FiscalDeviceConfig const* active_provider_device(std::span<FiscalDeviceConfig const> devices);

// The rules a device list must meet to be saved: at most one active device of
// a provider brand ("odealOnlyOneActiveDevice" when all of them are Odeal,
// else "fiscalMultipleActiveProviders"), then for each active Odeal device
// in list order a device key, a known environment, a city and town, and a
// payment timeout of 10 to 600 seconds. Brands compare as the provider
// choice compares them, so a device that would drive the provider is checked.
[[nodiscard]] Result<void> validate_fiscal_devices(std::span<FiscalDeviceConfig const> devices);

// The Odeal merchant credentials (argument "input").
struct OdealConfigurationInput {
  std::string merchant_key;
  std::string secret_key;
  std::string environment;

  bool operator==(OdealConfigurationInput const&) const = default;
};
constexpr std::string_view record_name(OdealConfigurationInput const*) { return "OdealConfigurationInput"; }
constexpr auto fields(OdealConfigurationInput const*) {
  using namespace veradazud_types::record;
  using R = OdealConfigurationInput;
  return field_list(field("merchant_key", &R::merchant_key, DEBUG_SECRET),
                    field("secret_key", &R::secret_key, DEBUG_SECRET), field("environment", &R::environment));
}
Result<void> vz_json_decode(nlohmann::json const& in, OdealConfigurationInput& out);

// The input as it is stored: both keys trimmed ("odealCredentialsRequired"
// when either is then empty), an environment other than exactly "prod"
// stored as "stage".
[[nodiscard]] Result<OdealConfigurationInput> normalized_odeal_input(OdealConfigurationInput const& in);

// The Checkbox licence key and cashier sign-in (argument "input"); a sign-in
// way that is not used comes as empty texts.
struct CheckboxConfigurationInput {
  std::string license_key;
  std::string cashier_login;
  std::string cashier_password;
  std::string cashier_pin;

  bool operator==(CheckboxConfigurationInput const&) const = default;
};
constexpr std::string_view record_name(CheckboxConfigurationInput const*) { return "CheckboxConfigurationInput"; }
constexpr auto fields(CheckboxConfigurationInput const*) {
  using namespace veradazud_types::record;
  using R = CheckboxConfigurationInput;
  return field_list(field("license_key", &R::license_key, DEBUG_SECRET),
                    field("cashier_login", &R::cashier_login, DEBUG_SECRET),
                    field("cashier_password", &R::cashier_password, DEBUG_SECRET),
                    field("cashier_pin", &R::cashier_pin, DEBUG_SECRET));
}
Result<void> vz_json_decode(nlohmann::json const& in, CheckboxConfigurationInput& out);

// The input trimmed and checked in order: a licence key
// ("checkboxLicenseRequired"), a PIN alone ("checkboxCashierAmbiguous" with
// a login or password too) or else login and password
// ("checkboxCashierRequired").
[[nodiscard]] Result<CheckboxConfigurationInput> normalized_checkbox_input(CheckboxConfigurationInput const& in);

struct OdealConfigurationStatus {
  bool configured = false;
  std::string environment = ODEAL_ENV_STAGE;
  std::optional<std::string> merchant_hint;
  std::optional<std::string> secret_hint;
  bool cash_receipt_supported = true;

  bool operator==(OdealConfigurationStatus const&) const = default;
};
constexpr std::string_view record_name(OdealConfigurationStatus const*) { return "OdealConfigurationStatus"; }
constexpr auto fields(OdealConfigurationStatus const*) {
  using namespace veradazud_types::record;
  using R = OdealConfigurationStatus;
  return field_list(field("configured", &R::configured), field("environment", &R::environment),
                    field("merchant_hint", &R::merchant_hint), field("secret_hint", &R::secret_hint),
                    field("cash_receipt_supported", &R::cash_receipt_supported));
}

struct CheckboxConfigurationStatus {
  bool configured = false;
  std::optional<std::string> license_hint;
  std::optional<std::string> cashier_hint;
  bool uses_pin = false;

  bool operator==(CheckboxConfigurationStatus const&) const = default;
};
constexpr std::string_view record_name(CheckboxConfigurationStatus const*) { return "CheckboxConfigurationStatus"; }
constexpr auto fields(CheckboxConfigurationStatus const*) {
  using namespace veradazud_types::record;
  using R = CheckboxConfigurationStatus;
  return field_list(field("configured", &R::configured), field("license_hint", &R::license_hint),
                    field("cashier_hint", &R::cashier_hint), field("uses_pin", &R::uses_pin));
}

// The outcome of a test of the stored Odeal credentials. Written only.
struct OdealConnectionTest {
  bool ok = true;
  std::string environment;
  bool api_verified = true;
  bool terminal_verified = false;
  std::int64_t unit_count = 0;

  bool operator==(OdealConnectionTest const&) const = default;
};
constexpr std::string_view record_name(OdealConnectionTest const*) { return "OdealConnectionTest"; }
constexpr auto fields(OdealConnectionTest const*) {
  using namespace veradazud_types::record;
  using R = OdealConnectionTest;
  return field_list(field("ok", &R::ok), field("environment", &R::environment), field("api_verified", &R::api_verified),
                    field("terminal_verified", &R::terminal_verified), field("unit_count", &R::unit_count));
}

}  // namespace veradazud_types::types::integrations
