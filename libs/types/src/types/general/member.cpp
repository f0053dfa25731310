#include "veradazud_types/types/general/member.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::general {

std::string default_member_gender() { return std::string(DEFAULT_MEMBER_GENDER); }

MemberPricingMode member_pricing_mode_from_stored(std::optional<std::string_view> stored) {
  if (!stored) return MemberPricingMode::Member;
  auto const t = text::trim(*stored);
  if (t == "standard") return MemberPricingMode::Standard;
  if (t == "free") return MemberPricingMode::Free;
  if (t == "custom") return MemberPricingMode::Custom;
  return MemberPricingMode::Member;
}

std::string member_to_json_text(Member const& m) {
  // Invalid UTF-8 is replaced rather than refused: writing cannot fail.
  return json_codec::to_json<json_codec::OrderedJson>(m).dump(-1, ' ', false, json_codec::OrderedJson::error_handler_t::replace);
}

Result<Member> member_from_json_text(std::string_view text) {
  return json_text::record_from_json_text<Member>(text);
}

}  // namespace veradazud_types::types::general
