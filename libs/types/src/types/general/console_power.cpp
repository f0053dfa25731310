#include "veradazud_types/types/general/console_power.hpp"

#include "compact_json.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::general {

std::optional<PsHostType> ps_host_type_from_header(std::string_view s) {
  if (text::equals_ignore_ascii_case(s, "PS4")) return PsHostType::Ps4;
  if (text::equals_ignore_ascii_case(s, "PS5")) return PsHostType::Ps5;
  return std::nullopt;
}

std::string console_power_link_json(ConsolePowerLink const& link) { return detail::compact_json_text(link); }
std::string console_power_event_json(ConsolePowerEvent const& event) { return detail::compact_json_text(event); }

}  // namespace veradazud_types::types::general
