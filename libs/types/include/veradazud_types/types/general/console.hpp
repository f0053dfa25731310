#pragma once
// A game console station and its billed session as the window and the
// console model see them: the stored console row (`ConsoleDeviceInfo`), the
// snapshot of its running session (`ConsoleSessionInfo` with its periods of
// play, `Session`), its state, where its hourly price comes from, and which
// kind of station a statistics row speaks of.
//
// JSON: every key is written in field order, an absent optional as null.
// Reading refuses a missing required key, a repeated key (when read from
// text), a wrong type or a value outside its width, and also accepts the
// array of the field values in order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"
#include "veradazud_types/types/general/member.hpp"

namespace veradazud_types::types::general {

// The state of a console station; it lives only in the console model.
enum class ConsoleStatus { Idle, Online, Paused, Unpaid, Maintenance };
constexpr auto enum_names(ConsoleStatus const*) {
  using S = ConsoleStatus;
  return std::array{std::pair{S::Idle, std::string_view{"Idle"}}, std::pair{S::Online, std::string_view{"Online"}},
                    std::pair{S::Paused, std::string_view{"Paused"}}, std::pair{S::Unpaid, std::string_view{"Unpaid"}},
                    std::pair{S::Maintenance, std::string_view{"Maintenance"}}};
}
constexpr std::string_view record_name(ConsoleStatus const*) { return "ConsoleStatus"; }

// Where a console's hourly price comes from: the pricing settings of its
// pricing group (Default) or its own `price` (Custom).
enum class ConsolePricingType { Default, Custom };
constexpr auto enum_names(ConsolePricingType const*) {
  return std::array{std::pair{ConsolePricingType::Default, std::string_view{"Default"}},
                    std::pair{ConsolePricingType::Custom, std::string_view{"Custom"}}};
}
constexpr std::string_view record_name(ConsolePricingType const*) { return "ConsolePricingType"; }

inline constexpr char INVALID_PRICING_TYPE[] = "Invalid pricing_type value";

// The column text: "default" or "custom".
constexpr std::string_view pricing_type_column_text(ConsolePricingType t) {
  return t == ConsolePricingType::Custom ? "custom" : "default";
}
// Exactly "default" or "custom"; any other text "Invalid pricing_type value".
[[nodiscard]] Result<ConsolePricingType> pricing_type_from_column(std::string_view text);

// Which kind of station a statistics row speaks of. Written to JSON as "PC"
// and "Console", stored as "pc" and "console".
enum class DeviceType { PC, Console };
constexpr auto enum_names(DeviceType const*) {
  return std::array{std::pair{DeviceType::PC, std::string_view{"PC"}},
                    std::pair{DeviceType::Console, std::string_view{"Console"}}};
}
constexpr std::string_view record_name(DeviceType const*) { return "DeviceType"; }

inline constexpr char INVALID_DEVICE_TYPE_PREFIX[] = "Invalid DeviceType value: ";
// Exactly "pc" or "console"; any other text "Invalid DeviceType value: " and the text.
[[nodiscard]] Result<DeviceType> device_type_from_column(std::string_view text);

// One period during which a console ran in its session; the last one of a
// running console counts up to the present.
struct Session {
  std::uint64_t start_time = 0;
  std::uint64_t check_point = 0;

  bool operator==(Session const&) const = default;
  friend constexpr std::string_view record_name(Session const*) { return "Session"; }
  friend constexpr auto fields(Session const*) {
    using namespace veradazud_types::record;
    return field_list(field("start_time", &Session::start_time), field("check_point", &Session::check_point));
  }
};

// One row of the console registry. A table seat (`is_table`) is a bill-only
// cafe table: it bills no time whatever its pricing says.
struct ConsoleDeviceInfo {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> created_at;
  std::string name;
  std::string console_type;
  std::optional<std::string> mac_address;
  ConsolePricingType pricing_type = ConsolePricingType::Default;
  std::int64_t price = 0;
  std::optional<std::string> cashier_id;
  std::optional<std::int32_t> floor_id;
  bool is_table = false;
  std::optional<std::string> table_label;
  std::optional<std::string> pricing_group_id;

  bool operator==(ConsoleDeviceInfo const&) const = default;
  friend constexpr std::string_view record_name(ConsoleDeviceInfo const*) { return "ConsoleDeviceInfo"; }
  friend constexpr auto fields(ConsoleDeviceInfo const*) {
    using namespace veradazud_types::record;
    using R = ConsoleDeviceInfo;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("name", &R::name),
                      field("console_type", &R::console_type), field("mac_address", &R::mac_address),
                      field("pricing_type", &R::pricing_type), field("price", &R::price),
                      field("cashier_id", &R::cashier_id), field("floor_id", &R::floor_id),
                      field("is_table", &R::is_table, DEFAULT_IF_MISSING), field("table_label", &R::table_label),
                      field("pricing_group_id", &R::pricing_group_id));
  }
};

// The snapshot of one console's current session. An empty record stands for
// a console without a session.
struct ConsoleSessionInfo {
  std::uint32_t device_id = 0;
  std::uint32_t remaining_seconds = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t total_seconds = 0;
  ConsoleStatus status = ConsoleStatus::Idle;
  std::optional<Member> member;
  std::optional<std::string> member_id;
  std::optional<std::string> member_username;
  bool time_limited = false;
  bool prepaid = false;
  std::optional<std::vector<ConsoleEquipmentState>> equipment;
  ConsolePricingType pricing_type = ConsolePricingType::Default;
  std::int64_t cost = 0;
  std::string device_name;
  std::string mac_address;
  std::vector<Session> sessions;

  bool operator==(ConsoleSessionInfo const&) const = default;
  friend constexpr std::string_view record_name(ConsoleSessionInfo const*) { return "ConsoleSessionInfo"; }
  friend constexpr auto fields(ConsoleSessionInfo const*) {
    using namespace veradazud_types::record;
    using R = ConsoleSessionInfo;
    return field_list(field("device_id", &R::device_id), field("remaining_seconds", &R::remaining_seconds),
                      field("used_seconds", &R::used_seconds), field("total_seconds", &R::total_seconds),
                      field("status", &R::status), field("member", &R::member), field("member_id", &R::member_id),
                      field("member_username", &R::member_username), field("time_limited", &R::time_limited),
                      field("prepaid", &R::prepaid), field("equipment", &R::equipment),
                      field("pricing_type", &R::pricing_type), field("cost", &R::cost),
                      field("device_name", &R::device_name), field("mac_address", &R::mac_address),
                      field("sessions", &R::sessions));
  }
};

// Compact JSON text of the records, keys in field order.
std::string console_device_json(ConsoleDeviceInfo const& c);
std::string console_session_info_json(ConsoleSessionInfo const& s);
// Reading from JSON text (the window's argument, the console's snapshot line).
[[nodiscard]] Result<ConsoleDeviceInfo> console_device_from_json(std::string_view text);
[[nodiscard]] Result<ConsoleSessionInfo> console_session_info_from_json(std::string_view text);

}  // namespace veradazud_types::types::general
