#pragma once
// USB copies that stations report, one row per transfer id of the station, so
// that a report that arrives twice is charged once; the same three states as
// the print jobs ("recorded", "charged", "failed"). Every call runs under the
// caller's database lock; errors are the database's text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::usb_transfers::queries {

inline constexpr char STATUS_RECORDED[] = "recorded";
inline constexpr char STATUS_CHARGED[] = "charged";
inline constexpr char STATUS_FAILED[] = "failed";

// True when the copy is new (or was failed and is reset to "recorded" with
// the new values) and must be charged; false when it is known already.
[[nodiscard]] Result<bool> insert_if_new(Connection& c, std::string_view transfer_id, std::string_view mac,
                                         std::optional<std::string_view> member_id, std::string_view label,
                                         std::int64_t bytes, std::int64_t cost_minor);
// Marks a "recorded" copy charged; any other state or an unknown key is left
// as it is and is no error.
[[nodiscard]] Result<void> mark_charged(Connection& c, std::string_view transfer_id,
                                        std::optional<std::int64_t> order_id, std::optional<std::int64_t> tx_id);
// Marks a "recorded" copy failed; a charged copy stays charged.
[[nodiscard]] Result<void> mark_failed(Connection& c, std::string_view transfer_id);

}  // namespace veradazud_db::usb_transfers::queries
