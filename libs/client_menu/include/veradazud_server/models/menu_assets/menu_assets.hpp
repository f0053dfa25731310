#pragma once
// The menu asset folder and its store: what kind of picture a file is,
// raster pictures turned into bounded WebP images, each stored file named
// after the SHA-256 of its bytes so that the same content is kept once.
// Blocking file and image work; callers run it on the blocking pool. Product
// and member photos, data imports and the client menu share it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_assets {

inline constexpr char MENU_ASSET_TYPE_NOT_SUPPORTED[] = "menuAssetTypeNotSupported";
inline constexpr char MENU_ASSET_TOO_LARGE[] = "menuAssetTooLarge";
inline constexpr char MENU_ASSET_IMAGE_CONVERT_FAILED[] = "menuAssetImageConvertFailed";
inline constexpr char MENU_ASSET_SOURCE_NOT_FOUND[] = "menuAssetSourceNotFound";
inline constexpr char MENU_ASSET_EXTENSION_REQUIRED[] = "menuAssetExtensionRequired";

// The largest asset accepted (by its declared size).
inline constexpr std::uint64_t MENU_ASSET_MAX_BYTES = 20'971'520;
// The box and quality of converted menu pictures.
inline constexpr std::uint32_t MENU_ASSET_BOX_WIDTH = 1920;
inline constexpr std::uint32_t MENU_ASSET_BOX_HEIGHT = 1080;
inline constexpr float MENU_ASSET_WEBP_QUALITY = 65.0F;

// What a stored asset is, as the window gets it: {"assetId", "mime",
// "checksum", "size", "localPath"} in that order.
struct ClientMenuAssetRegistration {
  std::string asset_id;  // the stored file's name
  std::string mime;
  std::string checksum;  // SHA-256 of the stored bytes, 64 lower-case hex digits
  std::uint64_t size = 0;  // bytes stored
  std::string local_path;  // full path, invalid UTF-8 replaced
};
constexpr std::string_view record_name(ClientMenuAssetRegistration const*) { return "ClientMenuAssetRegistration"; }
constexpr auto fields(ClientMenuAssetRegistration const*) {
  using veradazud_types::record::field;
  using R = ClientMenuAssetRegistration;
  return std::tuple{field("assetId", &R::asset_id), field("mime", &R::mime), field("checksum", &R::checksum),
                    field("size", &R::size), field("localPath", &R::local_path)};
}

// The folder "menu" of the data folder's "assets", created with its parents
// on every call (the data folder can move while the server runs); the I/O
// error's text when it cannot be.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> menu_assets_dir();
// The folder of that name in the data folder's "assets", made the same way.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> assets_subdir(std::string_view name);

// (canonical MIME type, canonical extension) from a MIME type (trimmed,
// lower-cased, matched by its beginning) or else an extension (trimmed,
// lower-cased, whole); none when neither names a known type.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> canonical_menu_asset_type(
    std::optional<std::string_view> mime, std::optional<std::string_view> extension);

// PNG, JPEG, WebP, BMP or GIF by canonical MIME type or extension.
[[nodiscard]] bool is_raster_image_asset(std::string_view mime, std::string_view extension);

// Stores the bytes in the menu asset folder: the content's own signature
// decides the type when it has one, raster pictures become WebP within
// 1920 × 1080 at quality 65, and a file already under the content's name is
// left as it is. A new file is written under a temporary name and linked
// into place, so no partly written file ever stands under an asset's name.
[[nodiscard]] veradazud_types::Result<ClientMenuAssetRegistration> store_menu_asset_bytes(
    std::span<std::uint8_t const> bytes, std::optional<std::string_view> mime,
    std::optional<std::string_view> extension, std::uint64_t declared_size);

// A file of this PC stored as a menu asset: a regular file only
// ("menuAssetSourceNotFound": missing, a folder, a FIFO...), named with an
// extension ("menuAssetExtensionRequired"), read through one handle and never
// more than 20 MiB + 1 bytes of it ("menuAssetTooLarge"; a file of no known
// type is still "menuAssetTypeNotSupported"). The content decides the type
// when it is PNG, JPEG, GIF, WebP or BMP, else the extension.
[[nodiscard]] veradazud_types::Result<ClientMenuAssetRegistration> store_menu_asset_file(
    std::filesystem::path const& source);

// 64 lower-case hexadecimal digits of the bytes' SHA-256.
[[nodiscard]] std::string sha256_hex(std::span<std::uint8_t const> bytes);

// Writes the bytes under the target name unless a file of that name exists:
// through a fresh temporary file beside it that is then linked to the name,
// so the name holds the whole file or nothing and is never replaced.
[[nodiscard]] veradazud_types::Result<void> write_file_once(std::filesystem::path const& target,
                                                            std::span<std::uint8_t const> bytes);
// The same with the content written by `fill` into the temporary file's
// descriptor; its error is returned and the temporary file removed.
[[nodiscard]] veradazud_types::Result<void> write_file_once_from(
    std::filesystem::path const& target, std::function<veradazud_types::Result<void>(int fd)> const& fill);

// A regular file opened for a bounded read. The size is the one seen when it
// was opened; read_opened_file reads at most max_bytes + 1 bytes, so a file
// that grew past the limit since is caught without reading it all.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
  OpenedFile() = default;
  OpenedFile(OpenedFile&& o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();
};
enum class OpenFailure : std::uint8_t { NotARegularFile, Io };
struct OpenError {
  OpenFailure kind = OpenFailure::Io;
  std::string text;
};
// Follows links; a path that is missing, unreadable or no regular file (a
// folder, a FIFO, a device) is NotARegularFile. Never blocks on a FIFO.
[[nodiscard]] veradazud_types::Result<OpenedFile, OpenError> open_regular_file(std::filesystem::path const& path);
// The whole file, or none when it holds more than max_bytes; the I/O error's
// text when reading fails.
[[nodiscard]] veradazud_types::Result<std::optional<std::vector<std::uint8_t>>> read_opened_file(
    OpenedFile& file, std::uint64_t max_bytes);

// The extension of a file name: the text after the last dot of its last
// component, ASCII-lower-cased; none without a dot or when the only dot
// leads the name (a trailing dot gives the empty text).
[[nodiscard]] std::optional<std::string> file_name_extension(std::string_view file_name);
// The same for a source file that must name its type: none also when the
// extension is no valid UTF-8.
[[nodiscard]] std::optional<std::string> source_extension(std::filesystem::path const& source);
// The path as text, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(std::filesystem::path const& path);

}  // namespace veradazud_server::models::menu_assets
