#pragma once
// Running a command line on a station and its result.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct RunShellCommandData {
  std::string id;
  std::string command;
  std::uint32_t timeout_secs = 0;

  bool operator==(RunShellCommandData const&) const = default;
  friend constexpr std::string_view record_name(RunShellCommandData const*) { return "RunShellCommandData"; }
  friend constexpr auto fields(RunShellCommandData const*) {
    using namespace veradazud_types::record;
    using R = RunShellCommandData;
    return field_list(field("id", &R::id),
                      field("command", &R::command),
                      field("timeout_secs", &R::timeout_secs));
  }
};

struct ShellCommandResultData {
  std::string id;
  std::int32_t exit_code = 0;
  std::string stdout;
  std::string stderr;
  bool timed_out = false;
  std::string error;

  bool operator==(ShellCommandResultData const&) const = default;
  friend constexpr std::string_view record_name(ShellCommandResultData const*) { return "ShellCommandResultData"; }
  friend constexpr auto fields(ShellCommandResultData const*) {
    using namespace veradazud_types::record;
    using R = ShellCommandResultData;
    return field_list(field("id", &R::id),
                      field("exit_code", &R::exit_code),
                      field("stdout", &R::stdout),
                      field("stderr", &R::stderr),
                      field("timed_out", &R::timed_out),
                      field("error", &R::error));
  }
};

struct RemoteShellRequest {
  std::string command;
  std::uint32_t timeout_secs = 0;

  bool operator==(RemoteShellRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteShellRequest const*) { return "RemoteShellRequest"; }
  friend constexpr auto fields(RemoteShellRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteShellRequest;
    return field_list(field("command", &R::command),
                      field("timeout_secs", &R::timeout_secs));
  }
};

struct ShellOutputData {
  std::string stdout;
  std::string stderr;
  std::int32_t exit_code = 0;
  bool truncated = false;

  bool operator==(ShellOutputData const&) const = default;
  friend constexpr std::string_view record_name(ShellOutputData const*) { return "ShellOutputData"; }
  friend constexpr auto fields(ShellOutputData const*) {
    using namespace veradazud_types::record;
    using R = ShellOutputData;
    return field_list(field("stdout", &R::stdout),
                      field("stderr", &R::stderr),
                      field("exit_code", &R::exit_code),
                      field("truncated", &R::truncated));
  }
};

}  // namespace veradazud_types::types::client_server
