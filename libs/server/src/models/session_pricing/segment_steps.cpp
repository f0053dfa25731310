/*
 * Opens, closes and compares the pricing segments of a session, and rebuilds the stretch a station
 * spent offline. A segment stores its base price and multiplier when it opens, and its amount is
 * worked out from these when it closes. For a return from offline, reopened_segment_start finds
 * where billing resumes and backfill_slot_pieces splits the time from there by pricing slot. A
 * caller closes the open segment before opening the next.
 */
#include "veradazud_server/models/session_pricing/segment_steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/session_pricing/fixed_point.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"

namespace veradazud_server::models::session_pricing {

namespace q = veradazud_db::session_pricing::queries;

Result<void> open_next_segment(veradazud_db::Connection& c, std::string_view session_id, std::string_view mac,
                               double multiplier, std::int64_t start, std::string_view slot_id,
                               std::int64_t base_price, std::string_view reason) {
  VZ_TRY(q::insert_open_segment(c, session_id, mac, start, format_pricing_slot_id(slot_id), multiplier, base_price,
                                reason));
  return {};
}

// Prices the segment from its own stored rate, so later price changes do not touch it; the
// by-minutes choice does come from the current settings.
std::int64_t compute_open_partial(std::optional<PricingSegmentRecord> const& open, std::int64_t moment,
                                  PricingSettingsView const& s) {
  if (!open || moment <= open->segment_start) return 0;
  return calculate_segment_amount(open->base_price_snapshot, open->segment_start, moment,
                                  s.pricing.calculate_by_minutes, open->multiplier);
}

// True stands for a segment that was closed, false for none open or one that starts at or after
// the moment.
Result<bool> close_current_segment(veradazud_db::Connection& c, std::string_view session_id, std::int64_t moment,
                                   PricingSettingsView const& s, std::string_view reason) {
  VZ_TRY_ASSIGN(open, q::get_open_segment(c, session_id));
  // A segment is never closed at or before its own start.
  if (!open || moment <= open->segment_start) return false;
  std::int64_t const amount = compute_open_partial(open, moment, s);
  return q::close_open_segment(c, session_id, moment, amount, reason);
}

bool current_slot_changed(std::optional<PricingSegmentRecord> const& open, ResolvedPricingSlot const& slot,
                          std::int64_t base_price) {
  // With nothing open there is nothing to compare; the caller handles that case by opening a
  // segment.
  if (!open) return false;
  if (open->pricing_slot_id != format_pricing_slot_id(slot.id)) return true;
  double const diff = std::fabs(open->multiplier - slot.multiplier);
  if (diff > std::numeric_limits<double>::epsilon()) return true;  // NaN compares false: no change
  return open->base_price_snapshot != base_price;
}

std::int64_t reopened_segment_start(std::vector<PricingSegmentRecord> const& segments,
                                    std::optional<std::int64_t> session_start_time, std::uint32_t offline_seconds,
                                    std::int64_t moment) {
  if (offline_seconds == 0) return moment;
  std::int64_t candidate = 0;
  if (!segments.empty()) {
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (auto const& seg : segments) {
      // An open segment counts as reaching up to the moment, which leaves no gap to fill.
      latest = std::max({latest, seg.segment_end.value_or(moment), seg.segment_start});
    }
    candidate = session_start_time ? std::max(*session_start_time, latest) : latest;
  } else if (session_start_time) {
    candidate = *session_start_time;
  } else {
    return moment;
  }
  // With moment 1000, 300 offline seconds and the last segment ended at 800, back is 700 and the
  // start is 800, so no time is billed twice. With 100 offline seconds back is 900, and that wins.
  // The outer min keeps a start in the future from passing the moment.
  std::int64_t const back = detail::sat_sub64(moment, offline_seconds);
  return std::min(std::max(candidate, back), moment);
}

std::vector<std::pair<std::int64_t, ResolvedPricingSlot>> backfill_slot_pieces(PricingSettingsView const& s,
                                                                               std::int64_t from, std::int64_t to) {
  std::vector<std::pair<std::int64_t, ResolvedPricingSlot>> pieces;
  pieces.emplace_back(from, resolve_active_pricing_slot_at(s, from));
  // The first whole minute strictly after `from`, floored for moments before 1970.
  std::int64_t minute = from / 60;
  // Division truncates toward zero, so -30 / 60 is 0; the step down to -1 makes the next minute 0.
  // From 125 the next is 180, and from 120 also 180.
  if (from % 60 < 0) --minute;
  std::int64_t t = (minute >= detail::I64_MAX / 60) ? detail::I64_MAX : (minute + 1) * 60;
  // The end is included, so a slot that changes exactly at `to` yields a piece starting there.
  while (t <= to) {
    auto slot = resolve_active_pricing_slot_at(s, t);
    // Fetched anew in each round, because emplace_back may move the elements and leave the
    // reference dangling.
    auto const& last = pieces.back().second;
    if (slot.id != last.id || slot.multiplier != last.multiplier) pieces.emplace_back(t, std::move(slot));
    if (t > detail::I64_MAX - 60) break;  // saturated: no further minute
    t += 60;
  }
  return pieces;
}

}  // namespace veradazud_server::models::session_pricing
