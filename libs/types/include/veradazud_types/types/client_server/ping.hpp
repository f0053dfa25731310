#pragma once
// The periodic report of a station (message `Ping`): its clock, idle time,
// system, memory, network counters, screen, session, running applications
// and processor load. It has no trailing fields: a report cut short fails.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct PingInfo {
  std::uint64_t t = 0;
  std::uint64_t system_idle = 0;
  OsInfo os;
  RamInfo ram;
  NetworkInfo network;
  ScreenSize screen_size;
  SessionInfo session_info;
  std::vector<RunningAppState> running_apps;
  float cpu_usage = 0;

  bool operator==(PingInfo const&) const = default;
  friend constexpr std::string_view record_name(PingInfo const*) { return "PingInfo"; }
  friend constexpr auto fields(PingInfo const*) {
    using namespace veradazud_types::record;
    using R = PingInfo;
    return field_list(field("t", &R::t),
                      field("system_idle", &R::system_idle),
                      field("os", &R::os),
                      field("ram", &R::ram),
                      field("network", &R::network),
                      field("screen_size", &R::screen_size),
                      field("session_info", &R::session_info),
                      field("running_apps", &R::running_apps),
                      field("cpu_usage", &R::cpu_usage));
  }
};

}  // namespace veradazud_types::types::client_server
