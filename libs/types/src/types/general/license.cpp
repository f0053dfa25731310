#include "veradazud_types/types/general/license.hpp"

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general {

namespace jt = veradazud_types::json_text;

std::string license_json(License const& l) { return detail::compact_json_text(l); }
std::string licenses_json(std::vector<License> const& list) { return detail::compact_json_text(list); }
Result<License> license_from_json(std::string_view text) { return jt::from_text<License>(text); }

}  // namespace veradazud_types::types::general
