#pragma once
// Member photos on disk: small WebP pictures directly in the members folder,
// named by the SHA-256 of their bytes so that one picture is kept once, and
// removed when the last member holding one lets it go. Blocking file work.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::commands {

inline constexpr char MEMBER_PHOTO_CONVERT_FAILED[] = "memberPhotoConvertFailed";
inline constexpr std::uint64_t MEMBER_PHOTO_MAX_BYTES = 20'971'520;
inline constexpr std::uint32_t MEMBER_PHOTO_BOX = 800;
inline constexpr float MEMBER_PHOTO_WEBP_QUALITY = 82.0F;

// The members folder, created with its parents; the I/O error's text.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> member_photos_dir();

struct MemberPhoto {
  std::string asset_id;  // checksum + ".webp"
  std::string checksum;  // 64 lower-case hexadecimal digits
};
// Converts the picture (800 × 800 box, quality 82) and writes it unless its
// name is already there; "memberPhotoConvertFailed" for no picture.
[[nodiscard]] veradazud_types::Result<MemberPhoto> store_member_photo(std::span<std::uint8_t const> bytes);

// Removes the asset's file from the members folder when no member refers
// to it; silent, and deletes nothing when the references cannot be read.
// Called with the connection held that just changed the reference.
void prune_member_photo_file(veradazud_db::Connection& c, std::string_view asset_id);

}  // namespace VeradAzud::commands
