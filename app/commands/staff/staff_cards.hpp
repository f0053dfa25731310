#pragma once
// The lock-out of staff-card sign-in: one record for every card and desk.
// The tenth failure within 600 s (one exactly 600 s old still counts) locks
// every card sign-in for 900 s. Memory only: a restart forgets it.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/staff/cashier_login.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/member_cards.hpp"

namespace VeradAzud::commands {

inline constexpr std::size_t STAFF_CARD_FAILURES_BEFORE_LOCK = 10;

// 900 when this failure started a lock, else 0.
std::int64_t record_staff_card_login_failure(LoginClock::time_point now = LoginClock::now());
// Whole seconds left (at least 1), or none.
std::optional<std::int64_t> staff_card_login_lock_remaining(LoginClock::time_point now = LoginClock::now());
void clear_staff_card_login_failures();

// Who holds the card with this normalised number: its member (read afresh)
// or its cashier. "cardNotFound", "cardNotAssigned", "cardReportedLost",
// "cardDisabled", "cardMemberMissing" (the member cannot be read),
// "cashierNotFound" (no staff id or no such cashier), or the database's text.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::member_cards::CardHolderLookup> lookup_card_holder(
    veradazud_db::Connection& c, std::string const& uid);

}  // namespace VeradAzud::commands
