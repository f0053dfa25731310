#pragma once
// The customers' AI chat usage: one row per chat request, charged at most
// once, and the station's open chat order whose line grows with every
// charged message.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::ai_chat::queries {

using veradazud_types::Result;

// The note that marks a station's chat order.
inline constexpr char CHAT_ORDER_NOTE[] = "ai_chat";

// Records the request as "recorded". True when it was new, or when its
// earlier charge had failed (the row is then re-armed with the new amounts
// and its first created_at); false when it is recorded or charged already,
// and nothing of this call is stored.
[[nodiscard]] Result<bool> insert_if_new(Connection& c, std::string_view request_id, std::string_view mac,
                                         std::optional<std::string_view> member_id, std::int64_t tokens_in,
                                         std::int64_t tokens_out, bool estimated, std::int64_t cost_minor,
                                         std::int64_t charged_minor);

// Requests of the station created at or after `since`, of any status.
[[nodiscard]] Result<std::int64_t> message_count_since(Connection& c, std::string_view mac, std::int64_t since);

[[nodiscard]] Result<void> mark_charged(Connection& c, std::string_view request_id, std::optional<std::int64_t> order_id,
                                        std::optional<std::int64_t> tx_id);
[[nodiscard]] Result<void> mark_failed(Connection& c, std::string_view request_id);

// The station's newest open chat order outside any guest tab that has a line:
// (order id, line id).
[[nodiscard]] Result<std::optional<std::pair<std::int64_t, std::int64_t>>> find_open_chat_order(Connection& c,
                                                                                               std::string_view mac);

// Adds the amount to the line's unit price and total and sets the order's
// total to the sum of its lines, both or neither.
[[nodiscard]] Result<void> bump_chat_order_amount(Connection& c, std::int64_t order_id, std::int64_t line_id,
                                                  std::int64_t amount_minor);

[[nodiscard]] Result<void> stamp_chat_order_delivered(Connection& c, std::int64_t order_id);

}  // namespace veradazud_db::ai_chat::queries
