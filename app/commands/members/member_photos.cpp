// UI commands of member photos: a picture from the window becomes a small
// WebP file in the members folder named by its checksum, a member is pointed
// at it or cleared, and a file no member uses any more is removed. The
// database keeps only the reference, so no backup carries a member's face.

// g++ 12 reports Asio's coroutine frame recycler as mismatched new/delete
// (a false positive; see till.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>

#include "commands/answers.hpp"
#include "commands/menu/asset_ids.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "veradazud_server/models/menu_assets/image_webp.hpp"
#include "commands/members/member_photos.hpp"
#include "commands/members/member_text.hpp"
#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/state.hpp"
#include "services/folder_move_guard.hpp"

namespace VeradAzud::commands {

using namespace veradazud_server::models::menu_assets;

namespace fs = std::filesystem;
namespace sp = veradazud_db::members::social_profile;
using veradazud_types::in_error;

// Resolves the members folder anew on each call and creates it when missing, so callers can join a
// file name straight away and no path is cached here.
Result<fs::path> member_photos_dir() {
  auto const paths = veradazud_server::models::app_paths::paths();
  if (!paths) return {in_error, "data folders are not resolved"};
  auto dir = paths->members_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Makes sure that what exists is a folder. If is_directory answers false without an error, the
  // path is something else and not_a_directory is set. If the check itself fails, it fills ec, the
  // last test is false and that original error is kept.
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return {in_error, ec.message()};
  return Result<fs::path>(boost::system::in_place_value, std::move(dir));
}

// Removes a photo file once no member refers to it. The name is the checksum of the content, so
// two members with the same picture share one file and the whole list of references has to be
// searched. Call it after the member's reference has been changed, or the old reference still
// counts. It reports nothing: a failure leaves an unused file behind but does not fail the
// command.
void prune_member_photo_file(veradazud_db::Connection& c, std::string_view asset_id) {
  auto const refs = sp::member_photo_refs(c);
  // If the references cannot be read, the file is kept, since it may still be in use.
  if (!refs) return;
  for (auto const& [member, id] : *refs) {
    if (id == asset_id) return;
  }
  auto const clean = sanitize_asset_id(asset_id);
  if (!clean) return;
  auto const dir = member_photos_dir();
  if (!dir) return;
  std::error_code ec;
  auto const target = *dir / *clean;
  // symlink_status looks at the entry itself, so a link or a folder of that name is left alone. A
  // missing file is not a regular file either, and nothing happens.
  if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
}

// Converts first and hashes afterwards, so the checksum describes the stored WebP bytes and not
// the uploaded picture. The name depends only on those bytes: the same converted picture leads to
// the same path again. Blocking, which is why the command runs it through StorePhotoJob.
Result<MemberPhoto> store_member_photo(std::span<std::uint8_t const> bytes) {
  auto webp = convert_image_to_webp_bounded(bytes, MEMBER_PHOTO_BOX, MEMBER_PHOTO_BOX, MEMBER_PHOTO_WEBP_QUALITY);
  if (!webp) return {in_error, MEMBER_PHOTO_CONVERT_FAILED};
  MemberPhoto photo;
  photo.checksum = sha256_hex(*webp);
  photo.asset_id = photo.checksum + ".webp";
  auto dir = member_photos_dir();
  if (!dir) return {in_error, dir.error()};
  auto written = write_file_once(*dir / photo.asset_id, *webp);
  if (!written) return {in_error, written.error()};
  return photo;
}

namespace {

namespace asio = boost::asio;
using namespace dispatch;

constexpr char MEMBER_PHOTO_TOO_LARGE[] = "memberPhotoTooLarge";
constexpr char MEMBER_PHOTO_INVALID_TYPE[] = "memberPhotoInvalidType";
constexpr char MEMBER_PHOTO_TASK_JOIN_FAILED[] = "memberPhotoTaskJoinFailed:";
constexpr char MEMBER_PHOTO_SOURCE_NOT_FOUND[] = "memberPhotoSourceNotFound";
// The media type handed back whatever the upload was, because the stored file has been converted.
constexpr char WEBP_MIME[] = "image/webp";

// Owns the picture's bytes while the conversion runs on the pool; store_member_photo sees them
// only as a span.
struct StorePhotoJob {
  std::vector<std::uint8_t> bytes;
  Result<MemberPhoto> operator()() const { return store_member_photo(bytes); }
};

// Stores the picture but ties it to no member. The UI gets asset id, media type and checksum back
// and hands them to set_member_photo, so choosing a photo takes two calls.
asio::awaitable<Result<Json>> register_member_photo_bytes(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string file_name, std::optional<std::string> mime,
                                                          std::vector<std::uint8_t> bytes) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  // Tested before the conversion, so an oversized upload costs no decoding.
  if (bytes.size() > MEMBER_PHOTO_MAX_BYTES) co_return Result<Json>{in_error, MEMBER_PHOTO_TOO_LARGE};
  auto ext = file_name_extension(file_name);
  // An extension that is not clean text is dropped, not refused; the type is then judged by the
  // sent media type alone.
  if (ext && !member_text::is_clean_text(*ext)) ext.reset();
  // The views point into mime and ext, which live in this coroutine and so outlast the call.
  auto const type = canonical_menu_asset_type(mime ? std::optional<std::string_view>(*mime) : std::nullopt,
                                              ext ? std::optional<std::string_view>(*ext) : std::nullopt);
  if (!type || !is_raster_image_asset(type->first, type->second)) {
    co_return Result<Json>{in_error, MEMBER_PHOTO_INVALID_TYPE};
  }
  StorePhotoJob job{std::move(bytes)};
  auto ran = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!ran) co_return Result<Json>{in_error, std::string(MEMBER_PHOTO_TASK_JOIN_FAILED) + ran.error()};
  if (!*ran) co_return Result<Json>{in_error, ran->error()};
  auto const& photo = **ran;
  // The order is fixed: asset id, media type, checksum, the same order in which set_member_photo
  // takes them after the member id.
  co_return Result<Json>(boost::system::in_place_value, Json::array({photo.asset_id, WEBP_MIME, photo.checksum}));
}

// Points the member at a stored photo and then tidies up the one it replaces. The new reference is
// written before the pruning, so setting the same photo again keeps the file: the prune finds the
// member's own reference to it.
asio::awaitable<Result<Json>> set_member_photo(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                               std::string asset_id, std::string mime, std::string checksum) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  // The cleaned id, not the text from the UI, is what reaches the database and later becomes a
  // file name.
  auto id = sanitize_asset_id(asset_id);
  if (!id) co_return Result<Json>{in_error, id.error()};
  auto conn = state->db->get_conn();
  auto previous = sp::set_member_photo(*conn, member_id, *id, mime, checksum);
  if (!previous) co_return Result<Json>{in_error, previous.error()};
  // The first star opens the result and tests whether there was an earlier photo; the second reads
  // its id. Without an earlier photo there is nothing to prune.
  if (*previous) prune_member_photo_file(*conn, **previous);
  co_return Result<Json>(boost::system::in_place_value, Json(true));
}

// Takes the reference away and then prunes the file. If another member has the same picture, the
// file stays for that member.
asio::awaitable<Result<Json>> clear_member_photo(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  auto conn = state->db->get_conn();
  auto previous = sp::clear_member_photo(*conn, member_id);
  if (!previous) co_return Result<Json>{in_error, previous.error()};
  if (*previous) prune_member_photo_file(*conn, **previous);
  co_return Result<Json>(boost::system::in_place_value, Json(true));
}

Result<Json> get_member_photo_preview_path(Ctx&, std::string asset_id) {
  auto id = sanitize_asset_id(asset_id);
  if (!id) return {in_error, id.error()};
  auto dir = member_photos_dir();
  if (!dir) return {in_error, dir.error()};
  auto const target = *dir / *id;
  std::error_code ec;
  // Looks at the entry itself without following a link; a failed lookup and a missing file give
  // the same answer.
  auto const st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) return {in_error, MEMBER_PHOTO_SOURCE_NOT_FOUND};
  // Answers the path, not the picture. A path may hold bytes that are not UTF-8, which JSON text
  // cannot carry, so it is converted first.
  return Result<Json>(boost::system::in_place_value, Json(veradazud_db::maintenance::lossy_utf8(target.string())));
}

}  // namespace

// The preview path is a sync_row without STATE because its function takes no state and awaits
// nothing; the others are coroutines. The static array keeps the returned span valid.
std::span<CommandRow const> member_photo_commands() {
  static CommandRow const ROWS[] = {
      async_row<register_member_photo_bytes>("register_member_photo_bytes", STATE, arg<std::string>("fileName"),
                                             opt<std::string>("mime"), arg<std::vector<std::uint8_t>>("bytes")),
      async_row<set_member_photo>("set_member_photo", STATE, arg<std::string>("memberId"), arg<std::string>("assetId"),
                                  arg<std::string>("mime"), arg<std::string>("checksum")),
      async_row<clear_member_photo>("clear_member_photo", STATE, arg<std::string>("memberId")),
      sync_row<get_member_photo_preview_path>("get_member_photo_preview_path", arg<std::string>("assetId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
