#pragma once
// The live model of one billed console station (a game console, or a table
// billed like one): its directory data, its current session with the usage
// segments, the equipment booked on it and the money run up so far. Every
// change of session state is written at once to the console's snapshot file
// (snapshot.hpp), so that a running session survives a restart.
//
// A device lives only inside the console container, which owns it and calls
// every operation with its lock held; the device itself has no lock. "Now"
// is handed in by the caller in whole UTC epoch seconds (negative counts as
// 0 where it bounds a segment), so the container's clock decides time.
//
// Money is signed 64-bit minor units and saturates; second counts saturate
// at the unsigned 32-bit limits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"
#include "veradazud_types/types/settings/pricing.hpp"

namespace veradazud_server::models::console_device {

using veradazud_types::Result;
using veradazud_types::types::general::ConsoleEquipmentState;
using veradazud_types::types::general::ConsolePricingType;
using veradazud_types::types::general::ConsoleSessionInfo;
using veradazud_types::types::general::ConsoleStatus;
using veradazud_types::types::settings::EquipmentPricingRule;

// Error codes answered to the window.
inline constexpr std::string_view EQUIPMENT_NOT_AVAILABLE = "equipmentNotAvailable";
inline constexpr std::string_view EQUIPMENT_LOCKED_ON_PREPAID = "equipmentLockedOnPrepaid";
inline constexpr std::string_view EQUIPMENT_NOT_CONFIGURED = "equipmentNotConfigured";
inline constexpr std::string_view START_TIME_SESSION_NOT_ACTIVE = "consoleStartTimeSessionNotActive";
inline constexpr std::string_view START_TIME_MEMBER_NOT_ALLOWED = "consoleStartTimeMemberNotAllowed";
inline constexpr std::string_view START_TIME_IN_FUTURE = "consoleStartTimeInFuture";
inline constexpr std::string_view START_TIME_TOO_OLD = "consoleStartTimeTooOld";
inline constexpr std::string_view CONSOLE_STATE_ERROR = "consoleStateError";
inline constexpr std::string_view START_TIME_MOVE_TOO_LARGE = "consoleStartTimeMoveTooLarge";
inline constexpr std::string_view START_TIME_AFTER_SEGMENT_END = "consoleStartTimeAfterSegmentEnd";

// How far back a walk-in session's start may be moved, in seconds.
inline constexpr std::int64_t START_TIME_WINDOW_SECONDS = 14400;

// One requested equipment count of a start: item key and count.
using EquipmentCount = std::pair<std::string, std::uint32_t>;

// A stretch of play: (start, end) in epoch seconds.
using UsageSegment = std::pair<std::int64_t, std::int64_t>;

struct ConsoleDevice {
  std::uint32_t device_id = 0;
  std::string name;
  std::optional<std::string> console_type;
  std::optional<std::string> mac_address;
  ConsolePricingType pricing_type = ConsolePricingType::Default;
  std::optional<std::string> member_id;
  std::optional<std::string> game;
  std::optional<std::string> user;
  std::uint32_t total_seconds = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t remaining_seconds = 0;
  std::uint32_t diff_remaining_seconds = 0;
  std::int64_t amount = 0;
  ConsoleStatus status = ConsoleStatus::Idle;
  bool is_prepaid = false;
  bool is_timelimited = false;
  std::int64_t price_per_hour = 0;
  std::int64_t rounding = 0;
  std::int64_t startup_fee = 0;
  std::int64_t cost = 0;
  std::int64_t open_orders_total = 0;
  bool is_table = false;
  std::optional<std::string> table_label;
  ConsoleSessionInfo session_info;
  std::string cashier_id;
  std::uint64_t created_at = 0;
  std::optional<std::int32_t> floor_id;
  std::optional<std::string> pricing_group_id;
  std::vector<ConsoleEquipmentState> equipment;
  // Money scale of the money fields; written into the snapshot, not into
  // the JSON form.
  std::uint8_t fraction_digits = 2;
  // Folder of the snapshot file; empty: the data folder's "consoles".
  std::filesystem::path snapshot_dir;

  // An empty device: Idle, Default pricing, no session, scale 2.
  static ConsoleDevice make_new() { return ConsoleDevice{}; }

  bool start(std::uint32_t limit_seconds, bool prepaid, std::int64_t prepaid_amount,
             std::optional<std::string> member_id_in, std::optional<std::string> user_name,
             std::vector<EquipmentCount> const& counts, std::int64_t now);
  bool stop(std::int64_t now);
  bool resume(std::int64_t now);
  void update_session(std::int64_t now);
  // True when the time limit was reached at this call.
  bool update_timer_internal(bool force_stop, std::int64_t now);
  void reset_usage_state();
  Result<void> set_equipment_count(std::string_view item_key, std::uint32_t count, std::int64_t now);
  void sync_equipment_rules(std::vector<EquipmentPricingRule> const& rules);
  // The previous start, or the error text.
  Result<std::int64_t> set_session_start_time(std::int64_t new_start, std::int64_t now);
  std::vector<UsageSegment> usage_segments_at(std::int64_t at) const;
  std::optional<std::string> member_session_id() const;
  ConsoleEquipmentState const* equipment_state(std::string_view item_key) const;
  std::int64_t equipment_charge_minor() const;
  std::int64_t flat_equipment_charge_minor() const;
  std::int64_t effective_price_per_hour() const;
  std::uint32_t controller_count_for_archive() const;
  bool freeze_member_for_archive(std::int64_t now);

  // First segment's start, 0 without segments.
  std::int64_t session_start() const;
  bool has_member() const;

  // Snapshot file of the device (snapshot.hpp).
  std::filesystem::path snapshot_path() const;
  Result<void> save_session();
  Result<std::optional<ConsoleSessionInfo>> load_session(std::uint8_t target_scale, bool change_in_progress,
                                                         std::uint8_t source_scale) const;
  Result<void> delete_session() const;

  // The JSON form sent to the window (keys in field order).
  std::string json_text() const;
};

// Equipment charge of one state for `seconds` of play.
std::int64_t equipment_state_charge(ConsoleEquipmentState const& s, std::uint32_t seconds);

constexpr std::string_view record_name(ConsoleDevice const*) { return "ConsoleDevice"; }
constexpr auto fields(ConsoleDevice const*) {
  using veradazud_types::record::field;
  using D = ConsoleDevice;
  return std::tuple{field("device_id", &D::device_id),
                    field("name", &D::name),
                    field("console_type", &D::console_type),
                    field("mac_address", &D::mac_address),
                    field("pricing_type", &D::pricing_type),
                    field("member_id", &D::member_id),
                    field("game", &D::game),
                    field("user", &D::user),
                    field("total_seconds", &D::total_seconds),
                    field("used_seconds", &D::used_seconds),
                    field("remaining_seconds", &D::remaining_seconds),
                    field("diff_remaining_seconds", &D::diff_remaining_seconds),
                    field("amount", &D::amount),
                    field("status", &D::status),
                    field("is_prepaid", &D::is_prepaid),
                    field("is_timelimited", &D::is_timelimited),
                    field("price_per_hour", &D::price_per_hour),
                    field("rounding", &D::rounding),
                    field("startup_fee", &D::startup_fee),
                    field("cost", &D::cost),
                    field("open_orders_total", &D::open_orders_total),
                    field("is_table", &D::is_table),
                    field("table_label", &D::table_label),
                    field("session_info", &D::session_info),
                    field("cashier_id", &D::cashier_id),
                    field("created_at", &D::created_at),
                    field("floor_id", &D::floor_id),
                    field("pricing_group_id", &D::pricing_group_id),
                    field("equipment", &D::equipment)};
}

}  // namespace veradazud_server::models::console_device
