#pragma once
// The data folders that hold logs and downloaded or per-owner files and that
// the cashier can open or move. The window names one by its JSON form; it is
// only ever read, never written back.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::app_paths {

enum class LogFolderTarget : std::uint8_t { AccessLogs, AppLogs, Downloads, ProfileLayers };
constexpr auto enum_names(LogFolderTarget const*) {
  return std::array{std::pair{LogFolderTarget::AccessLogs, std::string_view{"accessLogs"}},
                    std::pair{LogFolderTarget::AppLogs, std::string_view{"appLogs"}},
                    std::pair{LogFolderTarget::Downloads, std::string_view{"downloads"}},
                    std::pair{LogFolderTarget::ProfileLayers, std::string_view{"profileLayers"}}};
}

// Reads a target: its JSON form as a string, or an object of exactly one
// member whose key is the form and whose value is null.
[[nodiscard]] Result<LogFolderTarget> log_folder_target_from_json(nlohmann::json const& value);

}  // namespace veradazud_types::types::app_paths
