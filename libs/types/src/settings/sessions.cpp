#include "veradazud_types/types/settings/sessions.hpp"

#include "section_json.hpp"

namespace veradazud_types::types::settings {

Result<void> vz_json_decode(nlohmann::json const& in, PrepaidPricingMode& out) {
  return detail::decode_unit_enum(in, out);
}

}  // namespace veradazud_types::types::settings
