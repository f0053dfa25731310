#include "veradazud_db/members/member_files.hpp"

#include <limits>

#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::member_files {

namespace {

using veradazud_types::in_error;

constexpr char FILE_SELECT[] =
    "SELECT id, member_id, file_name, mime_type, size_bytes, description, sha256, storage_name, original_name, "
    "created_at, updated_at FROM member_files ";

StoredMemberFile map_member_file(Stmt const& s) {
  StoredMemberFile out;
  auto& f = out.file;
  f.id = s.text(0);
  f.member_id = s.text(1);
  f.file_name = s.text(2);
  f.mime_type = s.text(3);
  auto const size = s.int64(4);
  f.size_bytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  f.description = s.text(5);
  f.sha256 = s.text(6);
  auto const storage = s.text(7);
  auto const original = s.text(8);
  out.disk_name = original.empty() ? storage : original;
  f.created_at = s.int64(9);
  f.updated_at = s.int64(10);
  return out;
}

}  // namespace

Result<void> ensure_member_file_owner_exists(Connection& c, std::string_view member_id) {
  auto v = c.query_int64("SELECT EXISTS(SELECT 1 FROM members WHERE id = ?1)", member_id);
  if (!v) return {in_error, v.error().message};
  if (!*v || **v == 0) return {in_error, MEMBER_NOT_FOUND};
  return {};
}

Result<std::vector<MemberFile>> list_member_files(Connection& c, std::string_view member_id) {
  VZ_TRY(ensure_member_file_owner_exists(c, member_id));
  auto s = c.prepare(std::string(FILE_SELECT) + "WHERE member_id = ?1 ORDER BY created_at DESC, id DESC");
  if (!s) return {in_error, s.error().message};
  s->bind_all(member_id);
  std::vector<MemberFile> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.push_back(map_member_file(*s).file);
  }
  return out;
}

Result<StoredMemberFile> get_member_file(Connection& c, std::string_view member_id, std::string_view file_id) {
  auto s = c.prepare(std::string(FILE_SELECT) + "WHERE id = ?1 AND member_id = ?2");
  if (!s) return {in_error, s.error().message};
  s->bind_all(file_id, member_id);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return {in_error, MEMBER_FILE_NOT_FOUND};
  return map_member_file(*s);
}

Result<MemberFile> insert_member_file(Connection& c, NewMemberFile const& f) {
  VZ_TRY(ensure_member_file_owner_exists(c, f.member_id));
  if (f.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return {in_error, MEMBER_FILE_TOO_LARGE};
  }
  auto const id = veradazud_types::new_uuid_v4();
  auto r = c.exec(
      "INSERT INTO member_files (id, member_id, file_name, mime_type, size_bytes, description, sha256, storage_name, "
      "original_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, f.member_id, f.file_name, f.mime_type, static_cast<std::int64_t>(f.size_bytes), f.description, f.sha256,
      f.storage_name, f.original_name);
  if (!r) return {in_error, r.error().message};
  VZ_TRY_ASSIGN(stored, get_member_file(c, f.member_id, id));
  return std::move(stored.file);
}

Result<MemberFile> update_member_file(Connection& c, std::string_view member_id, std::string_view file_id,
                                      std::string_view file_name, std::string_view description) {
  auto r = c.exec(
      "UPDATE member_files SET file_name = ?1, description = ?2, updated_at = strftime('%s','now') "
      "WHERE id = ?3 AND member_id = ?4",
      file_name, description, file_id, member_id);
  if (!r) return {in_error, r.error().message};
  if (c.changes() == 0) return {in_error, MEMBER_FILE_NOT_FOUND};
  VZ_TRY_ASSIGN(stored, get_member_file(c, member_id, file_id));
  return std::move(stored.file);
}

Result<void> delete_member_file_record(Connection& c, std::string_view member_id, std::string_view file_id) {
  auto r = c.exec("DELETE FROM member_files WHERE id = ?1 AND member_id = ?2", file_id, member_id);
  if (!r) return {in_error, r.error().message};
  if (c.changes() == 0) return {in_error, MEMBER_FILE_NOT_FOUND};
  return {};
}

}  // namespace veradazud_db::members::member_files
