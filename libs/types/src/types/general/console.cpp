#include "veradazud_types/types/general/console.hpp"

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace jt = veradazud_types::json_text;

Result<ConsolePricingType> pricing_type_from_column(std::string_view text) {
  if (text == "default") return ConsolePricingType::Default;
  if (text == "custom") return ConsolePricingType::Custom;
  return {in_error, INVALID_PRICING_TYPE};
}

Result<DeviceType> device_type_from_column(std::string_view text) {
  if (text == "pc") return DeviceType::PC;
  if (text == "console") return DeviceType::Console;
  return {in_error, std::string(INVALID_DEVICE_TYPE_PREFIX) + std::string(text)};
}

std::string console_device_json(ConsoleDeviceInfo const& c) { return detail::compact_json_text(c); }
std::string console_session_info_json(ConsoleSessionInfo const& s) { return detail::compact_json_text(s); }

Result<ConsoleDeviceInfo> console_device_from_json(std::string_view text) {
  return jt::from_text<ConsoleDeviceInfo>(text);
}
Result<ConsoleSessionInfo> console_session_info_from_json(std::string_view text) {
  return jt::from_text<ConsoleSessionInfo>(text);
}

}  // namespace veradazud_types::types::general
