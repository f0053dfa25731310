#include "veradazud_server/models/remote_management/captures.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "veradazud_remote/capture_decode.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::remote_management {

namespace cd = veradazud_remote::capture_decode;
namespace fs = std::filesystem;
using veradazud_types::in_error;
using veradazud_types::Result;
using Clock = std::chrono::steady_clock;

namespace {

struct Expectation {
  std::uint32_t count = 0;
  Clock::time_point at;
};
std::mutex& expectations_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::pair<std::string, CaptureKind>, Expectation>& expectations() {
  static std::map<std::pair<std::string, CaptureKind>, Expectation> e;
  return e;
}

Result<fs::path> screens_folder(ui_handle::UiHandle const* ui) {
  if (!ui) return {in_error, "App handle not found"};
  auto dir = ui->app_config_dir();
  if (!dir) return {in_error, dir.error()};
  fs::path screens = fs::path(*dir) / "screens";
  std::error_code ec;
  fs::create_directories(screens, ec);
  if (ec) return {in_error, ec.message()};
  return Result<fs::path>(boost::system::in_place_value, screens);
}

Result<fs::path> save_capture(std::span<std::uint8_t const> bytes, fs::path const& path) {
  if (cd::is_encoded_image(bytes)) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return {in_error, "cannot write " + path.string()};
    return Result<fs::path>(boost::system::in_place_value, path);
  }
  auto img = cd::decode_raw_capture_packet(bytes);
  if (!img) return {in_error, img.error()};
  auto saved = cd::save_rgba_as_png(path, *img);
  if (!saved) return {in_error, saved.error()};
  return Result<fs::path>(boost::system::in_place_value, path);
}

void notice(ui_handle::UiHandle const* ui, std::string const& hostname, std::string const& mac,
            server::UICommand cmd, std::string path) {
  std::optional<ui_handle::UiHandle> handle;
  if (ui) handle = *ui;
  server::callback(handle, server::UIData{hostname, cmd, std::nullopt, mac, std::move(path)});
}

void print_size(char const* what, std::size_t n, std::string const& suffix) {
  std::printf("📥 Received %s size: %.2f KB (~%.2f MB)%s\n", what, static_cast<double>(n) / 1024.0,
              static_cast<double>(n) / (1024.0 * 1024.0), suffix.c_str());
  std::fflush(stdout);
}

}  // namespace

void expect_capture_reply(std::string const& mac, CaptureKind kind, Clock::time_point now) {
  std::lock_guard lk(expectations_mutex());
  auto& e = expectations();
  std::erase_if(e, [now](auto const& kv) { return now - kv.second.at >= CAPTURE_EXPECTATION_LIFETIME; });
  auto& x = e[{mac, kind}];
  x.count = std::min(x.count + 1, MAX_CAPTURE_EXPECTATIONS);
  x.at = now;
}

bool take_capture_expectation(std::string const& mac, CaptureKind kind, Clock::time_point now) {
  std::lock_guard lk(expectations_mutex());
  auto& e = expectations();
  auto it = e.find({mac, kind});
  if (it == e.end()) return false;
  if (now - it->second.at >= CAPTURE_EXPECTATION_LIFETIME) {
    e.erase(it);
    return false;
  }
  if (--it->second.count == 0) e.erase(it);
  return true;
}

Result<void> handle_screenshot(std::span<std::uint8_t const> bytes, std::string const& hostname,
                               std::string const& mac, bool full, ui_handle::UiHandle const* ui) {
  std::printf("📥 Received packet size: %.2f KB (~%.2f MB)\n", static_cast<double>(bytes.size()) / 1024.0,
              static_cast<double>(bytes.size()) / (1024.0 * 1024.0));
  std::fflush(stdout);
  if (cd::is_client_error_reply(bytes)) {
    auto code = cd::client_error_code(bytes);
    veradazud_types::log::warn("remote_management", "screenshot from " + mac + " failed on the client: " + code);
    if (full) notice(ui, hostname, mac, server::UICommand::ScreenShotFailed, code);
    return {};
  }
  auto folder = screens_folder(ui);
  if (!folder) return {in_error, folder.error()};
  auto path = *folder / cd::screenshot_file_name(mac, cd::capture_extension(bytes));
  auto saved = save_capture(bytes, path);
  if (!saved) return {in_error, saved.error()};
  notice(ui, hostname, mac, full ? server::UICommand::ScreenShot : server::UICommand::ScreenShotThumbnail,
         path.string());
  return {};
}

Result<void> handle_window_capture(std::span<std::uint8_t const> bytes, std::string const& hostname,
                                   std::string const& mac, std::uint32_t pid, ui_handle::UiHandle const* ui) {
  print_size("window capture", bytes.size(), " pid=" + std::to_string(pid));
  auto folder = screens_folder(ui);
  if (!folder) return {in_error, folder.error()};
  auto path = *folder / cd::window_capture_file_name(mac, pid, cd::capture_extension(bytes));
  auto saved = save_capture(bytes, path);
  if (!saved) return {in_error, saved.error()};
  notice(ui, hostname, mac, server::UICommand::WindowCapture, path.string());
  return {};
}

}  // namespace veradazud_server::models::remote_management
