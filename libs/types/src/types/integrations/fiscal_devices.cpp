// Fiscal devices: the provider choice over the device list, the rules a list
// must meet to be saved, and the credential inputs as they are stored.
#include "veradazud_types/types/integrations/fiscal_devices.hpp"

#include <algorithm>

#include "credential_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::integrations {

namespace detail {

std::string without_input_values(std::string message) {
  for (std::string_view const lead : {std::string_view{"invalid type: "}, std::string_view{"invalid value: "}}) {
    if (message.rfind(lead, 0) != 0) continue;
    auto const end = message.find(", expected", lead.size());
    if (end == std::string::npos) return std::string(lead) + "value";
    std::string found = message.substr(lead.size(), end - lead.size());
    auto const quote = found.find_first_of("`\"");
    if (quote != std::string::npos) {
      found.resize(quote);
      while (!found.empty() && found.back() == ' ') found.pop_back();
    }
    return std::string(lead) + found + message.substr(end);
  }
  return message;
}

}  // namespace detail

namespace {

bool brand_is(std::string_view brand, std::string_view key) { return text::equals_ignore_ascii_case(brand, key); }

}  // namespace

std::string default_odeal_environment() { return ODEAL_ENV_STAGE; }

bool is_provider_brand(std::string_view brand) {
  return brand_is(brand, BRAND_CHECKBOX) || brand_is(brand, BRAND_ERPNET_FP) || brand_is(brand, BRAND_FACTURAPI) ||
         brand_is(brand, BRAND_ODEAL);
}

FiscalDeviceConfig const* active_provider_device(std::span<FiscalDeviceConfig const> devices) {
  for (auto const& d : devices)
    if (d.active && is_provider_brand(d.brand)) return &d;
  return nullptr;
}

Result<void> validate_fiscal_devices(std::span<FiscalDeviceConfig const> devices) {
  std::size_t providers = 0;
  bool all_odeal = true;
  for (auto const& d : devices) {
    if (!d.active || !is_provider_brand(d.brand)) continue;
    ++providers;
    all_odeal = all_odeal && brand_is(d.brand, BRAND_ODEAL);
  }
  if (providers > 1) {
    return {in_error, std::string(all_odeal ? ODEAL_ONLY_ONE_ACTIVE_DEVICE : FISCAL_MULTIPLE_ACTIVE_PROVIDERS)};
  }
  for (auto const& d : devices) {
    if (!d.active || !brand_is(d.brand, BRAND_ODEAL)) continue;
    if (text::trim(d.external_device_key).empty()) return {in_error, std::string(ODEAL_EXTERNAL_DEVICE_KEY_REQUIRED)};
    if (d.environment != ODEAL_ENV_PROD && d.environment != ODEAL_ENV_STAGE) {
      return {in_error, std::string(ODEAL_ENVIRONMENT_INVALID)};
    }
    if (text::trim(d.customer_city).empty() || text::trim(d.customer_town).empty()) {
      return {in_error, std::string(ODEAL_CUSTOMER_LOCATION_REQUIRED)};
    }
    if (d.payment_timeout_sec < 10 || d.payment_timeout_sec > 600) {
      return {in_error, std::string(ODEAL_PAYMENT_TIMEOUT_INVALID)};
    }
  }
  return {};
}

Result<void> vz_json_decode(nlohmann::json const& in, OdealConfigurationInput& out) {
  return detail::decode_credentials(in, out);
}

Result<void> vz_json_decode(nlohmann::json const& in, CheckboxConfigurationInput& out) {
  return detail::decode_credentials(in, out);
}

Result<OdealConfigurationInput> normalized_odeal_input(OdealConfigurationInput const& in) {
  OdealConfigurationInput out;
  out.merchant_key = std::string(text::trim(in.merchant_key));
  out.secret_key = std::string(text::trim(in.secret_key));
  if (out.merchant_key.empty() || out.secret_key.empty()) return {in_error, std::string(ODEAL_CREDENTIALS_REQUIRED)};
  out.environment = in.environment == ODEAL_ENV_PROD ? ODEAL_ENV_PROD : ODEAL_ENV_STAGE;
  return out;
}

Result<CheckboxConfigurationInput> normalized_checkbox_input(CheckboxConfigurationInput const& in) {
  CheckboxConfigurationInput out{std::string(text::trim(in.license_key)), std::string(text::trim(in.cashier_login)),
                                 std::string(text::trim(in.cashier_password)), std::string(text::trim(in.cashier_pin))};
  if (out.license_key.empty()) return {in_error, std::string(CHECKBOX_LICENSE_REQUIRED)};
  if (!out.cashier_pin.empty()) {
    if (!out.cashier_login.empty() || !out.cashier_password.empty()) {
      return {in_error, std::string(CHECKBOX_CASHIER_AMBIGUOUS)};
    }
    return out;
  }
  if (out.cashier_login.empty() || out.cashier_password.empty()) {
    return {in_error, std::string(CHECKBOX_CASHIER_REQUIRED)};
  }
  return out;
}

}  // namespace veradazud_types::types::integrations
