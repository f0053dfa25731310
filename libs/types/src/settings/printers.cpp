#include "veradazud_types/types/settings/printers.hpp"

#include "section_json.hpp"

namespace veradazud_types::types::settings {

Result<void> vz_json_decode(nlohmann::json const& in, PrinterKind& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(nlohmann::json const& in, SystemPrintFormat& out) {
  return detail::decode_unit_enum(in, out);
}
Result<void> vz_json_decode(nlohmann::json const& in, PaperWidth& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(nlohmann::json const& in, VirtualPrintApproval& out) {
  return detail::decode_unit_enum(in, out);
}

}  // namespace veradazud_types::types::settings
