#pragma once
// The command tables of this area, one per file: members: accounts, cards, files and photos, history, profile, walk-in signups.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Member accounts: the list and its counts, create, edit, delete, rename,
// password reset and the bulk import.
std::span<dispatch::CommandRow const> member_commands();
// Member cards: the list and counts, a member's cards, the holder of a card,
// stock, assignment, release, status, label and deletion.
std::span<dispatch::CommandRow const> member_card_commands();
// Member files: the documents attached to a member, copied into the
// member's folder with their digest.
std::span<dispatch::CommandRow const> member_file_commands();
// Member photos: pictures registered as small WebP files, set and cleared.
std::span<dispatch::CommandRow const> member_photo_commands();
// Member profile: social profile and links, the mobile-app bar and link, and
// the administrator's anti-cheat record.
std::span<dispatch::CommandRow const> member_profile_commands();
// Walk-in signups waiting for a cashier: list, approve, reject.
std::span<dispatch::CommandRow const> walkin_signup_request_commands();
// A member's money history and billed sessions, and the member debt ledger.
std::span<dispatch::CommandRow const> member_history_commands();

}  // namespace VeradAzud::commands
