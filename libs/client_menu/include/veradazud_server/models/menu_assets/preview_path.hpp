#pragma once
// Where the window finds a stored menu picture to show it.

#include <filesystem>
#include <string_view>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_assets {

// The stored file of a (sanitised) asset id in the menu asset folder. A file
// still in the older folder "client_menu_assets" of the data folder is moved
// over first. Only a regular file is answered ("menuAssetSourceNotFound"
// otherwise); folder and move failures are the I/O error's text.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> menu_asset_preview_path(std::string_view asset_id);

}  // namespace veradazud_server::models::menu_assets
