#include "veradazud_types/types/general/console.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

namespace {

template <class T>
std::string compact(T const& v) {
  auto text = jt::write_compact(jc::to_json<jc::OrderedJson>(v));
  // Only invalid UTF-8 in a text field can fail the writer; the fallback
  // replaces such bytes rather than losing the record.
  if (!text) return jc::to_json<jc::OrderedJson>(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::move(*text);
}

}  // namespace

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

std::string console_device_json(ConsoleDeviceInfo const& c) { return compact(c); }
std::string console_session_info_json(ConsoleSessionInfo const& s) { return compact(s); }

Result<ConsoleDeviceInfo> console_device_from_json(std::string_view text) {
  return jt::from_text<ConsoleDeviceInfo>(text);
}
Result<ConsoleSessionInfo> console_session_info_from_json(std::string_view text) {
  return jt::from_text<ConsoleSessionInfo>(text);
}

}  // namespace veradazud_types::types::general
