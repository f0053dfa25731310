/*
 * Turns an asset id into the path of its picture, bringing the file over from an older folder the
 * first time it is asked for. The current folder is checked first, so a file already there wins
 * over an older one.
 */
#include "veradazud_server/models/menu_assets/preview_path.hpp"

#include <system_error>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/menu_assets/menu_assets.hpp"

namespace veradazud_server::models::menu_assets {

namespace fs = std::filesystem;
using veradazud_types::in_error;

namespace {

bool exists_at(fs::path const& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

veradazud_types::Result<fs::path> menu_asset_preview_path(std::string_view asset_id) {
  auto dir = menu_assets_dir();
  if (!dir) return {in_error, dir.error()};
  auto const target = *dir / std::string(asset_id);
  auto const paths = app_paths::paths();
  if (paths && !exists_at(target)) {
    auto const older = paths->working_root / "client_menu_assets" / std::string(asset_id);
    if (exists_at(older)) {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return {in_error, ec.message()};
      fs::rename(older, target, ec);
      // A rename fails across file systems, so the file is copied instead, without replacing a
      // target that has appeared meanwhile. Failing to remove the old file is ignored, since the
      // new one is found first next time.
      if (ec) {
        ec.clear();
        fs::copy_file(older, target, fs::copy_options::none, ec);
        if (ec) return {in_error, ec.message()};
        std::error_code ignored;
        fs::remove(older, ignored);
      }
    }
  }
  // A folder or device under an id (".", say) is no picture to show.
  std::error_code ec;
  // The status does not follow links, so a symlink is refused too.
  if (!fs::is_regular_file(fs::symlink_status(target, ec)) || ec) return {in_error, MENU_ASSET_SOURCE_NOT_FOUND};
  return veradazud_types::Result<fs::path>(boost::system::in_place_value, target);
}

}  // namespace veradazud_server::models::menu_assets
