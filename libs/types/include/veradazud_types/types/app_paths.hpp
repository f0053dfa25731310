#pragma once
// Which relocatable data folder other than the working root a folder command
// acts on.

#include <array>
#include <string_view>
#include <utility>

namespace veradazud_types::types::app_paths {

enum class LogFolderTarget { AccessLogs, AppLogs, Downloads, ProfileLayers };

constexpr auto enum_names(LogFolderTarget const*) {
  return std::array{
      std::pair{LogFolderTarget::AccessLogs, std::string_view{"accessLogs"}},
      std::pair{LogFolderTarget::AppLogs, std::string_view{"appLogs"}},
      std::pair{LogFolderTarget::Downloads, std::string_view{"downloads"}},
      std::pair{LogFolderTarget::ProfileLayers, std::string_view{"profileLayers"}},
  };
}

}  // namespace veradazud_types::types::app_paths
