#include "veradazud_types/types/general/client_hardware.hpp"

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

std::string client_hardware_json(ClientHardware const& h) { return detail::compact_json_text(h); }
std::string client_inventory_json(std::vector<ClientInventoryRow> const& rows) {
  return detail::compact_json_text(rows);
}
Result<ClientHardware> client_hardware_from_json(std::string_view text) {
  return json_text::from_text<ClientHardware>(text);
}

}  // namespace veradazud_types::types::general
