#pragma once
// The review of interrupted money writes: what the resolve command is told to
// do with one journal entry.

#include <array>
#include <string_view>
#include <utility>

namespace VeradAzud::commands {

inline constexpr char PENDING_WRITE_MONEY_SCALE_UNKNOWN[] = "pendingWriteMoneyScaleUnknown";

// "record" books the ledger row stored in the entry; "dismiss" drops the
// entry without booking anything. Read from the JSON text of the name, or an
// object with that name as its single key.
enum class UnresolvedWriteAction { Record, Dismiss };

constexpr auto enum_names(UnresolvedWriteAction const*) {
  return std::array{std::pair{UnresolvedWriteAction::Record, std::string_view{"record"}},
                    std::pair{UnresolvedWriteAction::Dismiss, std::string_view{"dismiss"}}};
}

}  // namespace VeradAzud::commands
