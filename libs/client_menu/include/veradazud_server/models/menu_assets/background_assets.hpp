#pragma once
// The background pictures and videos of the client menu and the idle
// screen's media, in the folder "background" of the data folder's "assets".
// The type comes from the source's extension alone: pictures become WebP
// within 1920 × 1080 at quality 65, named after the SHA-256 of the WebP
// bytes (the same picture is kept once); videos are copied file to file
// under a fresh random name each time. Every new file is written under a
// temporary name and put into place whole, so no cut file ever stands under
// an asset's name. Blocking; callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_assets {

inline constexpr char BACKGROUND_ASSET_SOURCE_NOT_FOUND[] = "backgroundAssetSourceNotFound";
inline constexpr char BACKGROUND_ASSET_EXTENSION_REQUIRED[] = "backgroundAssetExtensionRequired";
inline constexpr char BACKGROUND_ASSET_TYPE_NOT_SUPPORTED[] = "backgroundAssetTypeNotSupported";
inline constexpr char BACKGROUND_ASSET_TOO_LARGE[] = "backgroundAssetTooLarge";
inline constexpr char BACKGROUND_ASSET_IMAGE_CONVERT_FAILED[] = "backgroundAssetImageConvertFailed";

inline constexpr std::uint64_t BACKGROUND_IMAGE_MAX_BYTES = 20'971'520;
inline constexpr std::uint64_t BACKGROUND_VIDEO_MAX_BYTES = 157'286'400;

// The same five fields and JSON form as a menu asset's. For a video the
// checksum is the random id's 32 hexadecimal digits, not a digest.
using ClientBackgroundAssetRegistration = ClientMenuAssetRegistration;

// The folder, created with its parents on every call; the I/O error's text.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> background_assets_dir();

struct BackgroundType {
  std::string_view mime;
  bool video = false;
  std::uint64_t max_bytes = 0;
};
// By a lower-cased extension: png, jpg, jpeg, bmp, gif, webp, mp4, webm.
[[nodiscard]] std::optional<BackgroundType> background_type(std::string_view extension);

// Stores a file of this PC: a regular file only ("backgroundAssetSourceNotFound"),
// with an extension ("backgroundAssetExtensionRequired") of the table
// ("backgroundAssetTypeNotSupported"), within its kind's limit by its size and
// by what is read, never more than the limit + 1 bytes ("backgroundAssetTooLarge");
// a picture that cannot be converted is "backgroundAssetImageConvertFailed".
[[nodiscard]] veradazud_types::Result<ClientBackgroundAssetRegistration> store_client_background_asset(
    std::filesystem::path const& source);

}  // namespace veradazud_server::models::menu_assets
