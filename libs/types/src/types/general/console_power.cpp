#include "veradazud_types/types/general/console_power.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::general {

namespace jc = veradazud_types::json_codec;

std::optional<PsHostType> ps_host_type_from_header(std::string_view s) {
  if (text::equals_ignore_ascii_case(s, "PS4")) return PsHostType::Ps4;
  if (text::equals_ignore_ascii_case(s, "PS5")) return PsHostType::Ps5;
  return std::nullopt;
}

std::string console_power_link_json(ConsolePowerLink const& link) {
  return jc::to_json<jc::OrderedJson>(link).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string console_power_event_json(ConsolePowerEvent const& event) {
  return jc::to_json<jc::OrderedJson>(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veradazud_types::types::general
