/*
 * Takes a background picture or video from a path on this machine into the "background" assets
 * folder. One opened handle gives both the first size check and the bytes, while the extension
 * alone picks type and limit. Videos are copied in blocks under a random name; pictures are read
 * whole, re-encoded as WebP and named after the SHA-256 of the result, so the same picture
 * converted twice lands on the same file.
 */
#include "veradazud_server/models/menu_assets/background_assets.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "veradazud_server/models/menu_assets/image_webp.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::menu_assets {

namespace {

namespace fs = std::filesystem;
using veradazud_types::in_error;
using veradazud_types::Result;

// Copies what is left of the source into `out`, refusing at max_bytes + 1.
Result<void> copy_bounded(int in, int out, std::uint64_t max_bytes) {
  std::array<std::uint8_t, 1 << 16> buf{};
  std::uint64_t total = 0;
  while (true) {
    auto const n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {in_error, std::strerror(errno)};
    }
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    // Tested before the block is written, so the output never gets more than max_bytes even when
    // the source grew after it was opened.
    if (total > max_bytes) return {in_error, BACKGROUND_ASSET_TOO_LARGE};
    std::size_t done = 0;
    // write may take fewer bytes than it was given; the rest is offered again from where it
    // stopped.
    while (done < static_cast<std::size_t>(n)) {
      auto const w = ::write(out, buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return {in_error, std::strerror(errno)};
      }
      done += static_cast<std::size_t>(w);
    }
  }
}

Result<ClientBackgroundAssetRegistration> registered(std::string id, std::string_view mime, std::string checksum,
                                                     std::uint64_t size, fs::path const& at) {
  ClientBackgroundAssetRegistration r;
  r.asset_id = std::move(id);
  r.mime = std::string(mime);
  r.checksum = std::move(checksum);
  r.size = size;
  r.local_path = path_text(at);
  return r;
}

}  // namespace

Result<fs::path> background_assets_dir() { return assets_subdir("background"); }

// The match is exact, so the caller passes the extension already lower-cased, as source_extension
// returns it.
std::optional<BackgroundType> background_type(std::string_view extension) {
  struct Row {
    std::string_view ext;
    BackgroundType type;
  };
  static constexpr Row ROWS[] = {
      {"png", {"image/png", false, BACKGROUND_IMAGE_MAX_BYTES}},   {"jpg", {"image/jpeg", false, BACKGROUND_IMAGE_MAX_BYTES}},
      {"jpeg", {"image/jpeg", false, BACKGROUND_IMAGE_MAX_BYTES}}, {"bmp", {"image/bmp", false, BACKGROUND_IMAGE_MAX_BYTES}},
      {"gif", {"image/gif", false, BACKGROUND_IMAGE_MAX_BYTES}},   {"webp", {"image/webp", false, BACKGROUND_IMAGE_MAX_BYTES}},
      {"mp4", {"video/mp4", true, BACKGROUND_VIDEO_MAX_BYTES}},    {"webm", {"video/webm", true, BACKGROUND_VIDEO_MAX_BYTES}},
  };
  for (auto const& r : ROWS)
    if (r.ext == extension) return r.type;
  return std::nullopt;
}

Result<ClientBackgroundAssetRegistration> store_client_background_asset(fs::path const& source) {
  auto file = open_regular_file(source);
  if (!file) {
    if (file.error().kind == OpenFailure::NotARegularFile) return {in_error, BACKGROUND_ASSET_SOURCE_NOT_FOUND};
    return {in_error, file.error().text};
  }
  auto const ext = source_extension(source);
  if (!ext) return {in_error, BACKGROUND_ASSET_EXTENSION_REQUIRED};
  auto const type = background_type(*ext);
  if (!type) return {in_error, BACKGROUND_ASSET_TYPE_NOT_SUPPORTED};
  // An early refusal on the size seen at opening; the copy and the read below apply the limit
  // again to the bytes really read.
  if (file->size > type->max_bytes) return {in_error, BACKGROUND_ASSET_TOO_LARGE};
  auto dir = background_assets_dir();
  if (!dir) return {in_error, dir.error()};

  if (type->video) {
    // The UUID without its dashes is 32 hex digits. It serves as file name and as checksum, so a
    // video's checksum says nothing about its content, and storing one video twice makes two
    // files.
    auto const hex = [] {
      std::string u = veradazud_types::new_uuid_v4();
      std::erase(u, '-');
      return u;
    }();
    auto id = hex + "." + *ext;
    auto const target = *dir / id;
    std::uint64_t const max_bytes = type->max_bytes;
    int const in = file->fd;
    auto copied = write_file_once_from(target, [in, max_bytes](int out) { return copy_bounded(in, out, max_bytes); });
    if (!copied) return {in_error, copied.error()};
    std::error_code ec;
    // Measured on the stored copy, as the source may have changed length since it was opened; the
    // opening size stands in when that fails.
    auto const size = fs::file_size(target, ec);
    return registered(std::move(id), type->mime, hex, ec ? file->size : size, target);
  }

  auto bytes = read_opened_file(*file, type->max_bytes);
  if (!bytes) return {in_error, bytes.error()};
  if (!*bytes) return {in_error, BACKGROUND_ASSET_TOO_LARGE};
  auto webp = convert_image_to_webp_bounded(**bytes, MENU_ASSET_BOX_WIDTH, MENU_ASSET_BOX_HEIGHT, MENU_ASSET_WEBP_QUALITY);
  // The converter's own text is dropped here for one fixed code.
  if (!webp) return {in_error, BACKGROUND_ASSET_IMAGE_CONVERT_FAILED};
  auto checksum = sha256_hex(*webp);
  auto id = checksum + ".webp";
  auto const target = *dir / id;
  // A file already standing under this name counts as success and is left untouched.
  auto written = write_file_once(target, *webp);
  if (!written) return {in_error, written.error()};
  return registered(std::move(id), "image/webp", std::move(checksum), webp->size(), target);
}

}  // namespace veradazud_server::models::menu_assets
