#pragma once
// The money of a period per client PC, per pricing group and per floor: the
// station and group usage statistics the owner compares stations with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_types::types::insight {

struct DeviceUsageRow {
  std::string mac;
  std::string display_name;
  std::string hostname;
  std::int64_t total_revenue = 0;
  std::uint32_t session_count = 0;
  std::int64_t total_duration = 0;
  std::int64_t avg_session_duration = 0;
  std::optional<std::int64_t> last_used;
  std::int64_t equipment_amount = 0;
  std::int64_t usb_copy_amount = 0;
  std::int64_t usb_copy_bytes = 0;
  std::int64_t print_amount = 0;
  std::int64_t print_pages = 0;
  std::int64_t ai_chat_amount = 0;
  std::uint32_t ai_chat_count = 0;

  bool operator==(DeviceUsageRow const&) const = default;
  friend constexpr std::string_view record_name(DeviceUsageRow const*) { return "DeviceUsageRow"; }
  friend constexpr auto fields(DeviceUsageRow const*) {
    using namespace veradazud_types::record;
    using R = DeviceUsageRow;
    return field_list(field("mac", &R::mac), field("display_name", &R::display_name), field("hostname", &R::hostname),
                      field("total_revenue", &R::total_revenue), field("session_count", &R::session_count),
                      field("total_duration", &R::total_duration),
                      field("avg_session_duration", &R::avg_session_duration), field("last_used", &R::last_used),
                      field("equipment_amount", &R::equipment_amount), field("usb_copy_amount", &R::usb_copy_amount),
                      field("usb_copy_bytes", &R::usb_copy_bytes), field("print_amount", &R::print_amount),
                      field("print_pages", &R::print_pages), field("ai_chat_amount", &R::ai_chat_amount),
                      field("ai_chat_count", &R::ai_chat_count));
  }
};

struct ComputerUsageStats {
  std::vector<DeviceUsageRow> devices;
  std::int64_t total_revenue = 0;
  std::uint32_t total_sessions = 0;
  std::int64_t total_duration = 0;
  std::vector<DailyDataPoint> daily_series;
  std::int64_t total_equipment = 0;
  std::int64_t total_usb_copy = 0;
  std::int64_t total_print = 0;
  std::int64_t total_ai_chat = 0;

  bool operator==(ComputerUsageStats const&) const = default;
  friend constexpr std::string_view record_name(ComputerUsageStats const*) { return "ComputerUsageStats"; }
  friend constexpr auto fields(ComputerUsageStats const*) {
    using namespace veradazud_types::record;
    using R = ComputerUsageStats;
    return field_list(field("devices", &R::devices), field("total_revenue", &R::total_revenue),
                      field("total_sessions", &R::total_sessions), field("total_duration", &R::total_duration),
                      field("daily_series", &R::daily_series), field("total_equipment", &R::total_equipment),
                      field("total_usb_copy", &R::total_usb_copy), field("total_print", &R::total_print),
                      field("total_ai_chat", &R::total_ai_chat));
  }
};

struct GroupUsageRow {
  std::optional<std::string> key;
  std::string name;
  std::uint32_t pc_count = 0;
  std::uint32_t session_count = 0;
  std::int64_t total_duration = 0;
  std::int64_t session_revenue = 0;
  std::int64_t order_revenue = 0;

  bool operator==(GroupUsageRow const&) const = default;
  friend constexpr std::string_view record_name(GroupUsageRow const*) { return "GroupUsageRow"; }
  friend constexpr auto fields(GroupUsageRow const*) {
    using namespace veradazud_types::record;
    using R = GroupUsageRow;
    return field_list(field("key", &R::key), field("name", &R::name), field("pc_count", &R::pc_count),
                      field("session_count", &R::session_count), field("total_duration", &R::total_duration),
                      field("session_revenue", &R::session_revenue), field("order_revenue", &R::order_revenue));
  }
};

struct GroupUsageStats {
  std::vector<GroupUsageRow> by_pricing_group;
  std::vector<GroupUsageRow> by_floor;

  bool operator==(GroupUsageStats const&) const = default;
  friend constexpr std::string_view record_name(GroupUsageStats const*) { return "GroupUsageStats"; }
  friend constexpr auto fields(GroupUsageStats const*) {
    using namespace veradazud_types::record;
    using R = GroupUsageStats;
    return field_list(field("by_pricing_group", &R::by_pricing_group), field("by_floor", &R::by_floor));
  }
};

}  // namespace veradazud_types::types::insight
