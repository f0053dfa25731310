#include "veradazud_types/types/settings/member_cards.hpp"

#include "section_json.hpp"

namespace veradazud_types::types::settings {

Result<void> vz_json_decode(nlohmann::json const& in, MemberCardMode& out) { return detail::decode_unit_enum(in, out); }

}  // namespace veradazud_types::types::settings
