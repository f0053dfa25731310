#pragma once
// What the console money steps share: the console's session as read under
// the container lock, the checks of amounts from the window, the rows built
// from the window's drafts, and the end of a settled session (the power
// control told, the live session stopped, a table seat's label cleared).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_server/models/console_device/console_device.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::console_commands::detail {

using veradazud_types::Result;

// The console's values kept for the rest of a stop or a cancel.
struct ConsoleSnapshot {
  std::string name;
  std::vector<console_device::UsageSegment> usage_segments;
  std::optional<std::string> member_id;
  std::optional<std::string> member_session_id;
  std::int64_t price_per_hour = 0;
  std::int64_t cost = 0;
  std::int64_t session_start = 0;
  std::int64_t now = 0;
  std::int64_t equipment_charge_minor = 0;
  std::uint32_t device_id = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t controller_count = 0;
  bool is_prepaid = false;
  bool is_table = false;
};

// One console's money steps take turns: a stop, a cancel, a part payment,
// added time or a start holds the console's turn from reading its session to
// the end of its own booking, so that a second one sent at the same time
// reads what the first left (a stopped session is no longer there to settle
// again; a part payment is never taken while a stop reads the total).
using ConsoleTurn = veradazud_server::sync::AsyncMutex<std::monostate>::Guard;
boost::asio::awaitable<ConsoleTurn> take_console_turn(std::string name);

// Whether the console holds a billed session (running, paused or unpaid).
bool has_session(console_device::ConsoleDevice const& d);

// The console of that name and whether it has a session, read under the
// container lock; none without a container or such a console.
boost::asio::awaitable<std::optional<console_device::ConsoleDevice>> read_console(
    std::shared_ptr<veradazud_server::state::AppState> const& state, std::string name);
// The snapshot of a console at the container's now.
ConsoleSnapshot snapshot_of(console_device::ConsoleDevice const& d, std::int64_t now);
// The container's clock (the system clock without a container).
boost::asio::awaitable<std::int64_t> container_now(std::shared_ptr<veradazud_server::state::AppState> const& state);

// An amount from the window above 10,000,000,000, read unsigned (so any
// negative one too).
bool amount_out_of_range(std::optional<std::int64_t> v);

// The member link a settlement closes: by member session, else by the
// console's name for a member; none for a walk-in.
veradazud_db::settlement::queries::MemberLinkClose member_close_of(ConsoleSnapshot const& s);
// The archive's part of a settlement input, from the snapshot.
veradazud_db::settlement::queries::ConsoleSettlementInput settlement_base(ConsoleSnapshot const& s,
                                                                        std::optional<std::string> cashier_id);

// The fiscal refusal of a basket that a provider must settle, checked before
// anything is booked: "cardTerminalUnsupported" for a card basket,
// "fiscalProviderUnsupported:<provider>" for one the provider settles later;
// nothing when the basket needs neither.
Result<void> refuse_provider_basket(veradazud_server::state::AppState const& state,
                                    std::vector<veradazud_types::types::general::Transaction> const& basket);

// After a committed settlement or cancel: the power control told that the
// bill is closed, the live session stopped and a table seat's label cleared
// (a failure there is only logged). True when a live session was stopped.
boost::asio::awaitable<bool> end_live_session(std::shared_ptr<veradazud_server::state::AppState> state,
                                              ConsoleSnapshot const& snap);

}  // namespace veradazud_server::models::console_commands::detail
