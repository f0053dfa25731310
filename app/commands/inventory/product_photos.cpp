// UI commands of product photos: a picture registered from the window's
// bytes or from a file on this PC is turned into a bounded WebP image in the
// menu asset folder; a product is then pointed at it, or cleared. Registering
// touches no row and attaching touches no file.

// g++ 12 reports Asio's coroutine frame recycler as mismatched new/delete
// (a false positive; see till.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>

#include "commands/answers.hpp"
#include "commands/menu/asset_ids.hpp"
#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

using namespace veradazud_server::models::menu_assets;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace pq = veradazud_db::products::queries;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;

constexpr char PRODUCT_PHOTO_TOO_LARGE[] = "productPhotoTooLarge";
constexpr char PRODUCT_PHOTO_INVALID_TYPE[] = "productPhotoInvalidType";
constexpr char PRODUCT_PHOTO_SOURCE_NOT_FOUND[] = "productPhotoSourceNotFound";
constexpr char PRODUCT_PHOTO_TASK_JOIN_FAILED[] = "productPhotoTaskJoinFailed:";

// The largest picture taken as a product photo.
constexpr std::uint64_t PRODUCT_PHOTO_MAX_BYTES = 2'097'152;

using Type = std::pair<std::string_view, std::string_view>;

// The canonical raster type, or "productPhotoInvalidType" (SVG and icons are
// menu assets but no photos).
Result<Type> photo_type(std::optional<std::string_view> mime, std::optional<std::string_view> extension) {
  auto const type = canonical_menu_asset_type(mime, extension);
  if (!type || !is_raster_image_asset(type->first, type->second)) return {in_error, PRODUCT_PHOTO_INVALID_TYPE};
  return *type;
}

Json registration_answer(ClientMenuAssetRegistration const& r) { return Json::array({r.asset_id, r.mime, r.checksum}); }

// A cashier who may create or change products may manage their photos.
asio::awaitable<Result<void>> require_product_photo_write_access(AppState const& state) {
  auto resolve = resolve_cashier_access_context(state);
  auto ctx = co_await std::move(resolve);
  if (!ctx) co_return Result<void>{in_error, ctx.error()};
  if (access_context_has_permission(*ctx, PermissionArea::Payment, PAYMENT_CHANGE) ||
      access_context_has_permission(*ctx, PermissionArea::Payment, PAYMENT_CREATE)) {
    co_return Result<void>{};
  }
  co_return Result<void>{in_error, CASHIER_PERMISSION_DENIED};
}

struct StoreBytesJob {
  std::vector<std::uint8_t> bytes;
  std::string mime;
  std::string extension;
  Result<ClientMenuAssetRegistration> operator()() const {
    return store_menu_asset_bytes(bytes, mime, extension, bytes.size());
  }
};

// Opens the file once and reads through that handle, so the checks hold for
// the bytes read: a file that grows past the limit after its size was seen
// is refused at limit + 1 bytes, and a FIFO or folder is never read.
struct StorePathJob {
  std::string path;
  Result<ClientMenuAssetRegistration> operator()() const {
    auto file = open_regular_file(path);
    if (!file) {
      if (file.error().kind == OpenFailure::NotARegularFile) return {in_error, PRODUCT_PHOTO_SOURCE_NOT_FOUND};
      return {in_error, file.error().text};
    }
    if (file->size > PRODUCT_PHOTO_MAX_BYTES) return {in_error, PRODUCT_PHOTO_TOO_LARGE};
    auto const ext = file_name_extension(path);
    auto type = photo_type(std::nullopt, ext ? std::optional<std::string_view>(*ext) : std::nullopt);
    if (!type) return {in_error, type.error()};
    auto bytes = read_opened_file(*file, PRODUCT_PHOTO_MAX_BYTES);
    if (!bytes) return {in_error, bytes.error()};
    if (!*bytes) return {in_error, PRODUCT_PHOTO_TOO_LARGE};
    auto const& content = **bytes;
    return store_menu_asset_bytes(content, type->first, type->second, content.size());
  }
};

Result<Json> registered(Result<Result<ClientMenuAssetRegistration>> const& ran) {
  if (!ran) return {in_error, std::string(PRODUCT_PHOTO_TASK_JOIN_FAILED) + ran.error()};
  if (!*ran) return {in_error, ran->error()};
  return Result<Json>(boost::system::in_place_value, registration_answer(**ran));
}

asio::awaitable<Result<Json>> register_product_photo_bytes(Ctx&, std::shared_ptr<AppState> state,
                                                           std::string file_name, std::optional<std::string> mime,
                                                           std::vector<std::uint8_t> bytes) {
  auto check = require_product_photo_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  if (bytes.size() > PRODUCT_PHOTO_MAX_BYTES) co_return Result<Json>{in_error, PRODUCT_PHOTO_TOO_LARGE};
  auto const ext = file_name_extension(file_name);
  auto type = photo_type(mime ? std::optional<std::string_view>(*mime) : std::nullopt,
                         ext ? std::optional<std::string_view>(*ext) : std::nullopt);
  if (!type) co_return Result<Json>{in_error, type.error()};
  StoreBytesJob job{std::move(bytes), std::string(type->first), std::string(type->second)};
  auto ran = co_await spawn_blocking(runtime_a(), std::move(job));
  co_return registered(ran);
}

asio::awaitable<Result<Json>> register_product_photo_from_path(Ctx&, std::shared_ptr<AppState> state,
                                                               std::string src_path) {
  auto check = require_product_photo_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  StorePathJob job{std::move(src_path)};
  auto ran = co_await spawn_blocking(runtime_a(), std::move(job));
  co_return registered(ran);
}

asio::awaitable<Result<Json>> get_product_photos(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::get_product_photos(*conn));
}

asio::awaitable<Result<Json>> set_product_photo(Ctx&, std::shared_ptr<AppState> state, std::uint32_t product_id,
                                                std::string asset_id, std::string mime, std::string checksum) {
  auto check = require_product_photo_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto id = sanitize_asset_id(asset_id);
  if (!id) co_return Result<Json>{in_error, id.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::set_product_photo(*conn, product_id, std::move(*id), std::move(mime), std::move(checksum)));
}

asio::awaitable<Result<Json>> clear_product_photo(Ctx&, std::shared_ptr<AppState> state, std::uint32_t product_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(pq::clear_product_photo(*conn, product_id));
}

}  // namespace

std::span<CommandRow const> product_photo_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_product_photos>("get_product_photos", STATE),
      async_row<set_product_photo>("set_product_photo", STATE, arg<std::uint32_t>("productId"),
                                   arg<std::string>("assetId"), arg<std::string>("mime"), arg<std::string>("checksum")),
      async_row<clear_product_photo>("clear_product_photo", STATE, arg<std::uint32_t>("productId")),
      async_row<register_product_photo_bytes>("register_product_photo_bytes", STATE, arg<std::string>("fileName"),
                                              opt<std::string>("mime"), arg<std::vector<std::uint8_t>>("bytes")),
      async_row<register_product_photo_from_path>("register_product_photo_from_path", STATE,
                                                  arg<std::string>("srcPath")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
