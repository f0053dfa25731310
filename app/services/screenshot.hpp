#pragma once
// The screenshot tools of the server PC: the capture of its screen and of
// one of its windows, the window list, the shot files (PNG pictures in the
// shots folder, swept after a day), cropping and saving copies. Errors are
// texts of a code, a colon and a detail ("GENERIC", "IO", "PERMISSION",
// "WINDOW_GONE"). The capture, list and file functions block.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.hpp"
#include "services/main_window_visibility.hpp"
#include "veradazud_capture_engine/screen.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::screenshot {

using veradazud_capture_engine::screen::RgbaImage;
using veradazud_types::Result;

struct CapturedShot {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_len = 0;
};

struct CaptureWindowInfo {
  std::uint32_t id = 0;
  std::string title;
  std::string app_name;
};

std::string err_prefixed(std::string_view code, std::string_view detail);
std::string err_generic(std::string_view detail);

// Holds the main window while it is hidden and shows it again when dropped.
class RestoreGuard {
 public:
  RestoreGuard() = default;
  explicit RestoreGuard(std::shared_ptr<MainWindowVisibility> window) : window_(std::move(window)) {}
  RestoreGuard(RestoreGuard&& o) noexcept = default;
  RestoreGuard& operator=(RestoreGuard&&) = delete;
  ~RestoreGuard();
  bool holds_window() const { return static_cast<bool>(window_); }

 private:
  std::shared_ptr<MainWindowVisibility> window_;
};
RestoreGuard hide_main_window(App& app);

// The shots folder: "local" in the screens folder.
std::filesystem::path shots_dir();

Result<RgbaImage> capture_one_frame();
// Sweeps shots older than a day, then writes the image as a new shot.
Result<CapturedShot> save_rgba_as_shot(RgbaImage const& image, std::filesystem::path const& folder = shots_dir());
std::string screenshot_default_save_dir();
Result<std::vector<CaptureWindowInfo>> list_windows();
Result<RgbaImage> capture_window_by_id(std::uint32_t id);

// A PNG or JPEG picture (told by its content) as RGBA; one of more than
// MAX_PIXELS is refused from its header, before its pixels are decoded.
// The decoder's own error texts.
Result<RgbaImage> decode_picture_bytes(std::span<std::uint8_t const> bytes);
// The same of a file, its errors as "IO:<text>".
Result<RgbaImage> decode_picture_file(std::filesystem::path const& path);
// The region, held to the picture, as a new shot ("GENERIC:emptyCropRegion").
Result<CapturedShot> crop_shot(std::filesystem::path const& path, std::uint32_t x, std::uint32_t y,
                               std::uint32_t width, std::uint32_t height,
                               std::filesystem::path const& folder = shots_dir());
// The picture file onto the desktop clipboard.
Result<void> copy_picture_to_clipboard(App& app, std::filesystem::path const& path);
// Opens the folder that holds the file ("IO:noParentDirectory" for none).
Result<void> reveal_in_folder(App& app, std::string const& path);
// Copies a shot of the shots folder to the target path; any other source is
// refused ("IO:notAShot").
Result<void> save_shot_as(std::filesystem::path const& source, std::filesystem::path const& target,
                          std::filesystem::path const& folder = shots_dir());

}  // namespace VeradAzud::screenshot
