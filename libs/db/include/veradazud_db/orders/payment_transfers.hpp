#pragma once
// The journal of payment transfers: a post-paid session's bill moved onto
// another station's bill, then the source session closed for nothing. The
// two steps are two commits (the close is the ordinary stop), so the move
// writes a pending entry in its own transaction; the entry is done once the
// source's stop has committed. At start-up a pending entry whose source
// session never stopped is undone (the orders go back, the transfer order is
// cancelled), so that a transfer killed half way is either not done or done
// once; a done entry lets a repeated transfer answer as the first one did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::orders::payment_transfers {

using veradazud_types::Result;

struct PaymentTransfer {
  std::int64_t id = 0;
  std::string from_mac;
  std::string to_mac;
  std::string source_session_id;
  std::vector<std::int64_t> moved_order_ids;  // the source's orders put on the target
  std::optional<std::int64_t> transfer_order_id;
  std::int64_t amount_minor = 0;
};

// Writes the pending entry; inside the caller's transaction (the one that
// moves the orders). Its id.
[[nodiscard]] Result<std::int64_t> journal_pending(Connection& c, PaymentTransfer const& t);
// The source's stop has committed: the transfer stands.
[[nodiscard]] Result<void> mark_done(Connection& c, std::int64_t id);
// In one transaction: the moved orders still open on the target go back to
// the source, the transfer order (still open) is cancelled, and the entry is
// removed. Fails, changing nothing, when the transfer order is no longer open.
[[nodiscard]] Result<void> undo_pending(Connection& c, PaymentTransfer const& t);
// Whether the runtime session has its stop committed.
[[nodiscard]] Result<bool> source_stopped(Connection& c, std::string_view session_id);
// The pending entries, oldest first.
[[nodiscard]] Result<std::vector<PaymentTransfer>> pending(Connection& c);
// The done transfer from `from_mac` to `to_mac` (ASCII case ignored) whose
// source session is still the last one the source station had: a repeat of
// it moves nothing again.
[[nodiscard]] Result<std::optional<PaymentTransfer>> done_and_last(Connection& c, std::string_view from_mac,
                                                                  std::string_view to_mac);
// Start-up: every pending entry is settled, done when its source stopped,
// else undone. One text per entry for the operations log.
[[nodiscard]] Result<std::vector<std::string>> recover_at_startup(Connection& c);

}  // namespace veradazud_db::orders::payment_transfers
