#pragma once
// Where a member's attached files lie and how they get there: the member's
// files folder under the members folder, the names on disk, and the copy
// that hashes the bytes while it writes them. Blocking; callers run it on the
// blocking pool. Failures are short codes; the file-system error behind one
// goes to the log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace VeradAzud::commands {

inline constexpr char MEMBER_FILE_DIRECTORY_CREATE_FAILED[] = "memberFileDirectoryCreateFailed";
inline constexpr char MEMBER_FILE_SOURCE_NAME_INVALID[] = "memberFileSourceNameInvalid";
inline constexpr char MEMBER_FILE_SOURCE_OPEN_FAILED[] = "memberFileSourceOpenFailed";
inline constexpr char MEMBER_FILE_SOURCE_NOT_FOUND[] = "memberFileSourceNotFound";
inline constexpr char MEMBER_FILE_SOURCE_NOT_A_FILE[] = "memberFileSourceNotAFile";
inline constexpr char MEMBER_FILE_ALREADY_EXISTS[] = "memberFileAlreadyExists";
inline constexpr char MEMBER_FILE_COPY_FAILED[] = "memberFileCopyFailed";
inline constexpr char MEMBER_FILE_TOO_LARGE_CODE[] = "memberFileTooLarge";

// members folder / checked member id / "files"; "invalidAssetId" for an id
// that cannot name a folder. Nothing is created.
[[nodiscard]] veradazud_types::Result<std::filesystem::path> member_files_path(std::string_view member_id);
// Creates the folder and its missing parents.
[[nodiscard]] veradazud_types::Result<void> ensure_member_files_dir(std::filesystem::path const& dir);
// 32 random hexadecimal digits, then "." and the lower-cased extension of
// the source when it is 1 to 16 ASCII letters or digits.
std::string member_file_storage_name(std::filesystem::path const& source);
// The last component of the source path, checked as a disk name.
[[nodiscard]] veradazud_types::Result<std::string> member_file_original_name(std::filesystem::path const& source);
// Refuses empty, ".", "..", and names with '/' or '\'.
[[nodiscard]] veradazud_types::Result<std::string> validate_member_file_disk_name(std::string_view name);

struct CopiedMemberFile {
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};
// Copies the source to a new file at the target (never over an existing one)
// and hashes the bytes on the way; a failed copy leaves no target behind.
[[nodiscard]] veradazud_types::Result<CopiedMemberFile> copy_member_file_and_hash(
    std::filesystem::path const& source, std::filesystem::path const& target);

// The media type of the path's extension (letter case ignored);
// "application/octet-stream" for one not in the table or none.
std::string member_file_mime_type(std::filesystem::path const& source);

}  // namespace VeradAzud::commands
