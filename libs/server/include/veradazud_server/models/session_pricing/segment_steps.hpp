#pragma once
// The steps that keep a running session's priced segments: opening one,
// closing the open one with its amount, the amount of the open one so far,
// the test whether the slot or price has moved away from the open one, and
// where (and in which slot pieces) a segment starts that covers time a
// station counted offline.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_db::session_pricing::queries::PricingSegmentRecord;
using veradazud_types::Result;

// The boundary reason of segments opened or closed because the slot, its
// multiplier or the hourly price changed.
inline constexpr std::string_view PRICING_SLOT_CHANGE = "pricing_slot_change";

// Inserts an open segment (a blank slot id is stored as "base").
[[nodiscard]] Result<void> open_next_segment(veradazud_db::Connection& c, std::string_view session_id,
                                             std::string_view mac, double multiplier, std::int64_t start,
                                             std::string_view slot_id, std::int64_t base_price,
                                             std::string_view reason);
// Closes the open segment at `moment` with its amount and the reason; false
// when there is none, or when the moment is not after its start.
[[nodiscard]] Result<bool> close_current_segment(veradazud_db::Connection& c, std::string_view session_id,
                                                 std::int64_t moment, PricingSettingsView const& s,
                                                 std::string_view reason);
// The open segment's amount from its start up to `moment`, at least 0.
std::int64_t compute_open_partial(std::optional<PricingSegmentRecord> const& open, std::int64_t moment,
                                  PricingSettingsView const& s);
// True when an open segment no longer matches the slot or the base price.
bool current_slot_changed(std::optional<PricingSegmentRecord> const& open, ResolvedPricingSlot const& slot,
                          std::int64_t base_price);
// Where a new segment starts that covers `offline_seconds` before `moment`,
// never before the session's last priced moment (or its start), never after
// `moment`.
std::int64_t reopened_segment_start(std::vector<PricingSegmentRecord> const& segments,
                                    std::optional<std::int64_t> session_start_time, std::uint32_t offline_seconds,
                                    std::int64_t moment);
// [from, to] cut into pieces of one slot: the first at `from`, the next at
// each whole minute where the slot or its multiplier changes.
std::vector<std::pair<std::int64_t, ResolvedPricingSlot>> backfill_slot_pieces(PricingSettingsView const& s,
                                                                               std::int64_t from, std::int64_t to);

}  // namespace veradazud_server::models::session_pricing
