#pragma once
// The documents attached to a member: one row per file with its title,
// description, media type, size and SHA-256 digest, and the name under which
// the member commands keep its contents in the member's folder. Every
// operation is scoped by the member id, so another member's file id is never
// found.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::members::member_files {

inline constexpr char MEMBER_NOT_FOUND[] = "memberNotFound";
inline constexpr char MEMBER_FILE_NOT_FOUND[] = "memberFileNotFound";
inline constexpr char MEMBER_FILE_TOO_LARGE[] = "memberFileTooLarge";

// A file as the window gets it; the disk and storage names stay inside.
struct MemberFile {
  std::string id;
  std::string member_id;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::string description;
  std::string sha256;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(MemberFile const&) const = default;
};
constexpr std::string_view record_name(MemberFile const*) { return "MemberFile"; }
constexpr auto fields(MemberFile const*) {
  using veradazud_types::record::field;
  using R = MemberFile;
  return std::tuple{field("id", &R::id),
                    field("member_id", &R::member_id),
                    field("file_name", &R::file_name),
                    field("mime_type", &R::mime_type),
                    field("size_bytes", &R::size_bytes),
                    field("description", &R::description),
                    field("sha256", &R::sha256),
                    field("created_at", &R::created_at),
                    field("updated_at", &R::updated_at)};
}

// A file with the name of its contents in the member's files folder: the
// original name, or the storage name for rows written before the original
// name was kept.
struct StoredMemberFile {
  MemberFile file;
  std::string disk_name;
};

struct NewMemberFile {
  std::string member_id;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::string description;
  std::string sha256;
  std::string storage_name;
  std::string original_name;
};

// "memberNotFound" when no member has the id.
[[nodiscard]] Result<void> ensure_member_file_owner_exists(Connection& c, std::string_view member_id);
// Newest first (then highest id); "memberNotFound" for an unknown member.
[[nodiscard]] Result<std::vector<MemberFile>> list_member_files(Connection& c, std::string_view member_id);
// "memberFileNotFound" unless the file is the member's.
[[nodiscard]] Result<StoredMemberFile> get_member_file(Connection& c, std::string_view member_id,
                                                       std::string_view file_id);
// Checks the member, refuses a size beyond the signed 64-bit range, gives the
// row a new UUID and reads it back.
[[nodiscard]] Result<MemberFile> insert_member_file(Connection& c, NewMemberFile const& f);
// New title and description, `updated_at` renewed.
[[nodiscard]] Result<MemberFile> update_member_file(Connection& c, std::string_view member_id,
                                                    std::string_view file_id, std::string_view file_name,
                                                    std::string_view description);
[[nodiscard]] Result<void> delete_member_file_record(Connection& c, std::string_view member_id,
                                                     std::string_view file_id);

}  // namespace veradazud_db::members::member_files
