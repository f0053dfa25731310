#pragma once
// The priced quote of a session as the interface receives it, and the priced
// stretches it is made of. A list of stretches is also what the start and
// stop settlements keep as their computed timeline.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/settings/sessions.hpp"

namespace veradazud_types::types::general {

struct SessionPricingQuoteSegment {
  std::string slot_id;  // tier key or "base"
  std::int64_t segment_start = 0;
  std::int64_t segment_end = 0;
  double multiplier = 1.0;
  std::int64_t base_price_snapshot = 0;  // minor units per hour, equipment add included
  std::int64_t calculated_amount = 0;    // the stretch's own amount

  bool operator==(SessionPricingQuoteSegment const&) const = default;
};
constexpr std::string_view record_name(SessionPricingQuoteSegment const*) { return "SessionPricingQuoteSegment"; }
constexpr auto fields(SessionPricingQuoteSegment const*) {
  using record::field;
  using S = SessionPricingQuoteSegment;
  return std::tuple{field("slot_id", &S::slot_id),
                    field("segment_start", &S::segment_start),
                    field("segment_end", &S::segment_end),
                    field("multiplier", &S::multiplier),
                    field("base_price_snapshot", &S::base_price_snapshot),
                    field("calculated_amount", &S::calculated_amount)};
}

struct SessionPricingQuote {
  std::string currency;
  std::vector<SessionPricingQuoteSegment> segments;
  std::int64_t computed_amount = 0;  // after the start-up fee minimum and the rounding step
  settings::PrepaidPricingMode mode = settings::PrepaidPricingMode::LockAtPurchase;
  std::uint8_t fraction_digits = 0;

  bool operator==(SessionPricingQuote const&) const = default;
};
constexpr std::string_view record_name(SessionPricingQuote const*) { return "SessionPricingQuote"; }
constexpr auto fields(SessionPricingQuote const*) {
  using record::field;
  using Q = SessionPricingQuote;
  return std::tuple{field("currency", &Q::currency),
                    field("segments", &Q::segments),
                    field("computed_amount", &Q::computed_amount),
                    field("mode", &Q::mode),
                    field("fraction_digits", &Q::fraction_digits)};
}

// The quote as the interface receives it: compact, every object's keys in
// ascending order (computed_amount, currency, fraction_digits, mode, segments).
std::string session_pricing_quote_json(SessionPricingQuote const& quote);

// A timeline as the settlements store it: a compact array of stretches, each
// with its keys in declaration order. A non-finite multiplier is written as null.
std::string pricing_timeline_json(std::vector<SessionPricingQuoteSegment> const& segments);

}  // namespace veradazud_types::types::general
