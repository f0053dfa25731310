#pragma once
// Files that stations fetch by an asset id (a checksum with an extension, or
// a file name): checking the id, finding the file under the data folder for
// each kind of asset, moving files left in the folders of older versions, and
// the media type of a name. Plus the small normalisations the station
// message handling applies to menu applications. Pure functions apart from
// the folder moves; the data folder is read on every call, so a move of it
// takes effect at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/menu_apps.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"

namespace veradazud_server::models::server {

namespace fs = std::filesystem;
using veradazud_types::Result;

inline constexpr char ERR_INVALID_ASSET_ID[] = "invalidAssetId";
inline constexpr char ERR_ASSET_NOT_FOUND[] = "assetNotFound";

// The id trimmed of white space, or none when it is empty, holds "/", "\" or
// "..", or any character but ASCII letters, digits, "-", "." and "_".
std::optional<std::string> sanitize_asset_id(std::string_view id);

// D/"assets"/kind/id, moving the file over from D/older/id on first use.
// Errors: "assetMigrationFailed:{}".
Result<fs::path> resolve_asset_path(fs::path const& data_dir, std::string_view kind, std::string_view older,
                                    std::string const& id);
// Each checks the id first ("invalidAssetId"). The push and update folders
// are created on every call ("pushDirCreateFailed:{}", "updateDirCreateFailed:{}").
Result<fs::path> menu_asset_path(std::string_view id);
Result<fs::path> background_asset_path(std::string_view id);
Result<fs::path> push_asset_path(std::string_view id);
Result<fs::path> update_asset_path(std::string_view id);

// Whether a resolved asset path names a regular file that can be served: a
// folder (the id ".") or anything else is not found.
bool is_servable_asset(fs::path const& p);

std::string detect_background_mime(std::string_view name);
std::string detect_menu_asset_mime(std::string_view name);
// The MIME type of an update package by its ending.
std::string detect_update_mime(std::string_view id);
// Percent-encoding of every byte but ASCII letters, digits, "-", ".", "_", "~".
std::string encode_uri_component(std::string_view text);

// ---- menu application normalisation ----
std::string menu_app_path_for_platform(veradazud_types::types::client_menu::MenuApp const& app,
                                       std::string_view platform);
std::string basename_from_any_path(std::string_view path);
// "steam", "epic", "gog" or "none".
std::string normalize_store_platform(std::string_view store_platform);
std::string normalize_store_app_id(std::string_view store_key, std::optional<std::string> const& store_app_id);
std::optional<std::string> normalize_menu_launch_uri(std::optional<std::string> const& launch_uri);
std::optional<std::string> default_launch_uri_for_store(std::string_view store_key, std::string_view app_id);
veradazud_types::types::client_server::AppInfo running_app_to_app_info(
    veradazud_types::types::client_server::RunningAppState const& app);

}  // namespace veradazud_server::models::server
