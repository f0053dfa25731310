#include "veradazud_types/types/session_pricing_quote.hpp"

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::general {

namespace jc = veradazud_types::json_codec;

std::string session_pricing_quote_json(SessionPricingQuote const& quote) {
  return jc::to_json<jc::Json>(quote).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pricing_timeline_json(std::vector<SessionPricingQuoteSegment> const& segments) {
  return jc::to_json<jc::OrderedJson>(segments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veradazud_types::types::general
