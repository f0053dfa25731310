#pragma once
// Prepaid time consumed by other things than play (orders and prints paid
// from the time, a time reduction without refund) is written to the
// session's start settlement. When that write fails the session is listed
// as having unrecorded consumption: no prepaid refund is priced for it until
// its stop has committed and forgets it. The list lives in memory only.
//
// Also the first-load milestone of running sessions at start-up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_server::models::server {

// Writes the consumption against the session (seconds and money may be
// negative to give consumption back; counters never go below 0) and sets the
// runtime session's total to the allowance. Nothing happens without a
// session id or with a blank one. A failed write prints "⚠️ prepaid time
// consumption not persisted mac=..." and lists the session.
void record_prepaid_consumption(veradazud_db::Connection& c, std::string_view mac,
                                std::optional<std::string> const& session_id, std::uint32_t allowance_seconds,
                                std::int64_t seconds, std::int64_t money_minor);
// A time reduction without refund: the free seconds go first and are gone,
// the paid rest counts as consumed (it keeps its money). Same failure
// handling as above.
void record_prepaid_reduction(veradazud_db::Connection& c, std::string_view mac,
                              std::optional<std::string> const& session_id, std::uint32_t allowance_seconds,
                              std::uint32_t seconds);
// Time added without money to a prepaid session: free seconds, never
// refunded. Same failure handling as above (a refund priced without them
// could pay the free time back).
void record_prepaid_free_time(veradazud_db::Connection& c, std::string_view mac,
                              std::optional<std::string> const& session_id, std::uint32_t seconds);
// Removes the trimmed id from the list (the stop calls it after its commit).
void forget_unrecorded_consumption(std::string_view session_id);
// Whether the trimmed id is listed.
bool has_unrecorded_consumption(std::string_view session_id);

// The first load of running sessions at start-up has begun.
void mark_session_load_started();
// True after the load began and before mark_sessions_loaded_at was called.
bool first_session_load_in_progress();

}  // namespace veradazud_server::models::server
