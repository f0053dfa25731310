#include "services/screenshot.hpp"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "veradazud_capture_engine/jpeg.hpp"
#include "veradazud_remote/capture_decode.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::screenshot {

namespace fs = std::filesystem;
namespace sc = veradazud_capture_engine::screen;
using veradazud_types::in_error;

namespace {

constexpr char LOG[] = "VeradAzud::screenshot";

bool is_shot_name(std::string const& name) {
  return name.size() > 4 && name.rfind("shot-", 0) == 0 && name.size() >= 9 &&
         name.compare(name.size() - 4, 4, ".png") == 0;
}

void sweep_old_shots(fs::path const& folder) {
  std::error_code ec;
  auto const cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(86400);
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (auto const& entry : it) {
    auto const name = entry.path().filename().string();
    if (!is_shot_name(name)) continue;
    std::error_code e2;
    if (!entry.is_regular_file(e2) || e2) continue;
    auto const t = fs::last_write_time(entry.path(), e2);
    if (e2 || !(t < cutoff)) continue;
    fs::remove(entry.path(), e2);
  }
}

}  // namespace

std::string err_prefixed(std::string_view code, std::string_view detail) {
  return std::string(code) + ":" + std::string(detail);
}
std::string err_generic(std::string_view detail) { return err_prefixed("GENERIC", detail); }

RestoreGuard::~RestoreGuard() {
  if (window_) window_->show_and_focus_main();
}

RestoreGuard hide_main_window(App& app) {
  auto window = app.managed().try_get<MainWindowVisibility>();
  if (!window) return {};
  if (auto r = window->hide_main(); !r) {
    veradazud_types::log::warn(LOG, "screenshot: failed to hide main window before capture", {{"error", r.error()}});
    return {};
  }
  return RestoreGuard(std::move(window));
}

fs::path shots_dir() {
  auto const paths = veradazud_server::models::app_paths::paths();
  return paths->screens_dir / "local";
}

Result<RgbaImage> capture_one_frame() {
  auto shot = sc::capture_screen();
  if (!shot) return {in_error, err_generic("captureFrame:" + shot.error())};
  return shot;
}

Result<CapturedShot> save_rgba_as_shot(RgbaImage const& image, fs::path const& folder) {
  sweep_old_shots(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {in_error, err_prefixed("IO", ec.message())};
  auto const path = folder / ("shot-" + veradazud_types::new_uuid_v4() + ".png");
  veradazud_remote::capture_decode::RgbaImage png{image.pixels, image.width, image.height};
  if (auto r = veradazud_remote::capture_decode::save_rgba_as_png(path, png); !r)
    return {in_error, err_prefixed("IO", r.error())};
  auto const size = fs::file_size(path, ec);
  if (ec) return {in_error, err_prefixed("IO", ec.message())};
  return CapturedShot{path.string(), image.width, image.height, size};
}

std::string screenshot_default_save_dir() {
  // The desktop's pictures folder (the user-folder setting), else home.
  char const* home = std::getenv("HOME");
  fs::path const config = std::getenv("XDG_CONFIG_HOME") && *std::getenv("XDG_CONFIG_HOME")
                              ? fs::path(std::getenv("XDG_CONFIG_HOME"))
                              : (home ? fs::path(home) / ".config" : fs::path());
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      static constexpr std::string_view KEY = "XDG_PICTURES_DIR=\"";
      if (line.rfind(KEY, 0) != 0 || line.back() != '"') continue;
      std::string value = line.substr(KEY.size(), line.size() - KEY.size() - 1);
      if (value.rfind("$HOME", 0) == 0) {
        if (!home) break;
        value = std::string(home) + value.substr(5);
      }
      if (value.empty() || value.front() != '/') break;
      return (fs::path(value) / "VeradAzud").string();
    }
  }
  if (home && *home) return home;
  return ".";
}

Result<std::vector<CaptureWindowInfo>> list_windows() {
  auto all = sc::top_level_windows();
  if (!all) return {in_error, err_generic("windowList:" + all.error())};
  std::vector<CaptureWindowInfo> out;
  for (auto& w : sc::capturable_windows(std::move(*all))) out.push_back({w.id, std::move(w.title), std::move(w.app_name)});
  return out;
}

Result<RgbaImage> capture_window_by_id(std::uint32_t id) {
  auto all = sc::top_level_windows();
  if (!all) return {in_error, err_generic("windowList:" + all.error())};
  bool found = false;
  for (auto const& w : *all) found = found || w.id == id;
  if (!found) return {in_error, err_prefixed("WINDOW_GONE", std::to_string(id))};
  auto img = sc::capture_window(id);
  if (!img) return {in_error, err_generic("captureWindow:" + img.error())};
  return img;
}

Result<RgbaImage> decode_picture_bytes(std::span<std::uint8_t const> bytes) {
  if (veradazud_capture_engine::jpeg::looks_like_jpeg(bytes)) return veradazud_capture_engine::jpeg::decode_to_rgba(bytes);
  // The header's size decides before any pixel is decoded: IHDR is the
  // first chunk, width and height big-endian at offsets 16 and 20.
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 24 && std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) {
    auto const be32 = [&](std::size_t at) {
      return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
             std::uint32_t{bytes[at + 3]};
    };
    std::uint64_t const w = be32(16), h = be32(20);
    if (w * h > sc::MAX_PIXELS) return {in_error, "imageTooLarge:" + std::to_string(w) + "x" + std::to_string(h)};
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
    return {in_error, img.message[0] ? img.message : "not a PNG picture"};
  if (static_cast<std::uint64_t>(img.width) * img.height > sc::MAX_PIXELS) {
    png_image_free(&img);
    return {in_error, "imageTooLarge:" + std::to_string(img.width) + "x" + std::to_string(img.height)};
  }
  img.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string const msg = img.message;
    png_image_free(&img);
    return {in_error, msg};
  }
  return out;
}

Result<RgbaImage> decode_picture_file(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {in_error, err_prefixed("IO", "cannot open " + path.string())};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = decode_picture_bytes(bytes);
  if (!img) return {in_error, err_prefixed("IO", img.error())};
  return img;
}

Result<CapturedShot> crop_shot(fs::path const& path, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, fs::path const& folder) {
  auto src = decode_picture_file(path);
  if (!src) return {in_error, src.error()};
  std::uint32_t const W = src->width, H = src->height;
  std::uint32_t const left = W == 0 ? 0 : std::min(x, W - 1);
  std::uint32_t const top = H == 0 ? 0 : std::min(y, H - 1);
  std::uint32_t const rw = std::min(width, W - left);
  std::uint32_t const rh = std::min(height, H - top);
  if (rw == 0 || rh == 0) return {in_error, err_generic("emptyCropRegion")};
  RgbaImage out;
  out.width = rw;
  out.height = rh;
  out.pixels.resize(static_cast<std::size_t>(rw) * rh * 4);
  for (std::uint32_t row = 0; row < rh; ++row) {
    auto const* from = src->pixels.data() + ((static_cast<std::size_t>(top) + row) * W + left) * 4;
    std::copy(from, from + static_cast<std::size_t>(rw) * 4, out.pixels.data() + static_cast<std::size_t>(row) * rw * 4);
  }
  return save_rgba_as_shot(out, folder);
}

Result<void> copy_picture_to_clipboard(App& app, fs::path const& path) {
  auto img = decode_picture_file(path);
  if (!img) return {in_error, img.error()};
  auto desktop = app.managed().try_get<DesktopHandoff>();
  if (!desktop) return {in_error, err_generic("no desktop clipboard")};
  if (auto r = desktop->copy_image(std::move(img->pixels), img->width, img->height); !r)
    return {in_error, err_generic(r.error())};
  return {};
}

Result<void> reveal_in_folder(App& app, std::string const& path) {
  auto const parent = fs::path(path).parent_path();
  if (path.empty() || parent.empty() || fs::path(path) == fs::path(path).root_path())
    return {in_error, err_prefixed("IO", "noParentDirectory")};
  auto desktop = app.managed().try_get<DesktopHandoff>();
  if (!desktop) return {in_error, err_generic("no desktop folder opener")};
  if (auto r = desktop->open_folder(parent.string()); !r) return {in_error, err_generic(r.error())};
  return {};
}

Result<void> save_shot_as(fs::path const& source, fs::path const& target, fs::path const& folder) {
  // Only the tool's own shots leave through here: the command must not copy
  // any file of the server PC wherever the page asks.
  std::error_code ec, ec_root, ec_kind;
  auto const real = fs::canonical(source, ec);
  auto const real_root = fs::canonical(folder, ec_root);
  if (ec || ec_root || real.parent_path() != real_root || !is_shot_name(real.filename().string()) ||
      !fs::is_regular_file(real, ec_kind))
    return {in_error, err_prefixed("IO", "notAShot")};
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return {in_error, err_prefixed("IO", ec.message())};
  }
  fs::copy_file(real, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return {in_error, err_prefixed("IO", ec.message())};
  return {};
}

}  // namespace VeradAzud::screenshot
