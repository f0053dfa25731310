#pragma once
// Re-pricing of one station's running session, on every tick and at every
// change of the station's state: the priced segments follow the station and
// the time-of-day tiers (closed when the slot, its multiplier or the group's
// hourly price changes and a new one opened at the same moment, closed when
// the station leaves `Online`, opened when an online session has none, with
// time the station counted offline back-dated in slot pieces), the total is
// recomputed from the segments, the amount the station shows is decided, and
// the runtime row is written. Member sessions are not priced here.
//
// The price of a running session lives in its segments and its runtime row
// (both durable, so a restart of the server continues where it stopped) and
// in the station's in-memory record, which the caller updates from the
// returned `StationPricingUpdate` under the station's lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"

namespace veradazud_server::models::session_pricing {

// Why a re-pricing runs; its text is the boundary reason of the segments it
// opens or closes.
enum class PricingSyncReason : std::uint8_t {
  Tick,
  SessionStart,
  Pause,
  Resume,
  SessionStop,
  Disconnect,
  Offline,
  ChangePcSource,
  ChangePcTarget,
};
std::string_view pricing_sync_reason_text(PricingSyncReason r);

struct SyncPricingResult {
  std::int64_t computed_total = 0;  // segments' total plus the equipment charge
  std::int64_t shown_amount = 0;    // what the station's session shows (`cost`)
  bool live_schedule = false;

  bool operator==(SyncPricingResult const&) const = default;
};

// What a run puts back into the station's record.
struct StationPricingUpdate {
  std::optional<std::int64_t> shown_cost;  // the UI's `cost`
  std::int64_t equipment_total = 0;        // the UI's `equipment_total_minor`
  std::optional<std::int64_t> net_amount;  // into the session record, when it still has one
  DisplayFields display;                   // into the session record, when it still has one
  // The offline usage this run priced: subtract it from the station's current
  // usage with `remaining_offline_usage`.
  std::optional<OfflineUsage> consumed_offline_usage;

  bool operator==(StationPricingUpdate const&) const = default;
};

struct SyncOutcome {
  SyncPricingResult result;
  std::optional<StationPricingUpdate> station;  // none: leave the station record alone

  bool operator==(SyncOutcome const&) const = default;
};

// One re-pricing of the station in `snapshot` at `now`, with the settings
// copy given, on the caller's connection (held for the whole run; the steps
// are not one transaction). A store error ends the run with its text and
// leaves the station record untouched.
[[nodiscard]] Result<SyncOutcome> sync_session_pricing_at(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                                          PricingSettingsView const& s, PricingSyncReason reason,
                                                          std::int64_t now);

// The tick re-pricings of many stations at one moment, each exactly as
// sync_session_pricing_at with the reason `tick`, sharing one database
// transaction: one commit for all instead of one per station, which is what
// the durable write of every station on every tick costs most. One result
// per snapshot, in order. Should the database abandon the transaction, the
// stations whose work it held get that error (their records are not to be
// updated) and the rest go on in a new transaction.
std::vector<Result<SyncOutcome>> sync_sessions_on_tick(veradazud_db::Connection& c,
                                                       std::span<ClientSnapshot const> snapshots,
                                                       PricingSettingsView const& s, std::int64_t now);

// The station's offline usage after a run consumed `consumed` of it: seconds
// the station added while the run went on are kept.
std::optional<OfflineUsage> remaining_offline_usage(std::optional<OfflineUsage> current,
                                                    OfflineUsage const& consumed, std::string_view session_id);

}  // namespace veradazud_server::models::session_pricing
