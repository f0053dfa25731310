#pragma once
// Asset ids sent by the interface name files in the program's own folders:
// only a plain file name of safe characters is accepted, so that no id can
// climb out of its folder or name a device.

#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace VeradAzud::commands {

inline constexpr char INVALID_ASSET_ID[] = "invalidAssetId";

// The id trimmed of white space; "invalidAssetId" when it is empty, holds
// '/', '\' or "..", or any character other than ASCII letters, digits, '.',
// '_' and '-'.
[[nodiscard]] veradazud_types::Result<std::string> sanitize_asset_id(std::string_view id);

}  // namespace VeradAzud::commands
