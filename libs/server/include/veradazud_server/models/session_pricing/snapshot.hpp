#pragma once
// The building blocks around a running station session's price: the copy of
// what pricing needs from the station (taken under the station's lock, so
// all later work runs without it), the one writer of the station's runtime
// row, the settings copy shared by the ticks of one second, and the prepaid
// remainder of a prepaid session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_types::Result;

// Accepted usage that a reconnecting station counted while it had no link:
// the session it belongs to and the seconds not yet priced.
struct OfflineUsage {
  std::string session_id;
  std::uint32_t seconds = 0;

  bool operator==(OfflineUsage const&) const = default;
};

// A station as the pricing sees it, copied under the station's lock. The JSON
// texts are compact, keys in their records' declaration order.
struct ClientSnapshot {
  std::optional<SessionRecord> session_info;
  std::string mac_address;
  std::string running_apps_json = "[]";
  std::optional<std::string> payment_method;
  std::optional<std::string> os_json;
  std::optional<std::string> ram_json;  // "null" for a station without memory record
  std::optional<std::string> equipment_json;
  std::optional<OfflineUsage> offline_usage;
  std::int64_t equipment_charge_minor = 0;
  PaymentType payment_type = PaymentType::PrePaid;
  ClientStatus status = ClientStatus::Idle;

  bool operator==(ClientSnapshot const&) const = default;
};

// The session record's JSON with `net_amount` replaced, other keys unchanged
// and in place. Fails with the parser's message on a text that is no object.
Result<std::string> session_record_json_with_net_amount(SessionRecord const& record, std::int64_t net_amount);

// Writes the station's runtime row: the snapshot's station values, the
// session record (its JSON with `net_amount` as the record holds it), the
// computed amount, the override pair, the slot in force and the prepaid
// pricing mode ("live_schedule" or "lock_at_purchase").
[[nodiscard]] Result<void> upsert_runtime_row(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                              SessionRecord const& session, std::int64_t computed_amount,
                                              std::optional<std::int64_t> override_amount,
                                              std::optional<std::string> override_note,
                                              std::optional<std::string> active_slot_id,
                                              settings::PrepaidPricingMode mode);

// The money display fields a re-pricing puts into the station's session record.
struct DisplayFields {
  std::uint8_t fraction_digits = 0;
  std::string currency;

  bool operator==(DisplayFields const&) const = default;
};
DisplayFields display_fields_of(PricingSettingsView const& s);

// ---- the settings copy of the ticks -------------------------------------------

using SharedPricingSettings = std::shared_ptr<PricingSettingsView const>;
using MonotonicTime = std::chrono::steady_clock::time_point;

struct TickSettingsEntry {
  MonotonicTime taken;
  std::uint8_t key = 0;  // pricing.fraction_digits of the copy
  SharedPricingSettings settings;
};

// The entry's copy when it is less than one second old and was taken at the
// same fraction digits; none otherwise.
SharedPricingSettings reusable_tick_settings(std::optional<TickSettingsEntry> const& entry, MonotonicTime now,
                                             std::uint8_t key);

// The process-wide cache behind a blocking mutex, so that all stations'
// ticks of one second share one settings copy.
class TickSettingsCache {
 public:
  // The cached copy when reusable; otherwise `copy_live` makes a fresh one,
  // which is stored and returned. `copy_live` runs without the cache's lock.
  template <class CopyLive>
  SharedPricingSettings get(MonotonicTime now, std::uint8_t key, CopyLive&& copy_live) {
    {
      std::lock_guard lock(mu_);
      if (auto reused = reusable_tick_settings(entry_, now, key)) return reused;
    }
    SharedPricingSettings fresh = copy_live();
    std::lock_guard lock(mu_);
    entry_ = TickSettingsEntry{now, key, fresh};
    return fresh;
  }

 private:
  std::mutex mu_;
  std::optional<TickSettingsEntry> entry_;
};

// The one cache of the process (TICK_SETTINGS).
TickSettingsCache& tick_settings();

// ---- prepaid remainder ----------------------------------------------------------

// (remaining seconds, hourly price) of a prepaid session: remaining =
// max(total - used, 0); the price is the station's hour price when above 0,
// else the standard group's price. None when the session is not prepaid or
// no price is above 0.
std::optional<std::pair<std::uint32_t, std::int64_t>> prepaid_remainder(PaymentType payment_type,
                                                                        std::uint32_t used_seconds,
                                                                        std::uint32_t total_seconds,
                                                                        std::int64_t station_hour_price,
                                                                        PricingSettingsView const& s);

}  // namespace veradazud_server::models::session_pricing
