#pragma once
// Pictures of the server PC's own screen through the X server the desktop
// runs on (xcb): the whole screen, the list of top-level windows and one
// window by its id. Every picture comes back as packed RGBA. Errors are the
// window system's own texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_capture_engine::screen {

// Width × height pixels, rows from the top, 4 bytes each: red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// No picture of more pixels is made or decoded (the memory it would take).
inline constexpr std::uint64_t MAX_PIXELS = 50'000'000;

struct TopLevelWindow {
  std::uint32_t id = 0;
  std::string title;
  std::string app_name;
  bool minimized = false;
  std::optional<std::uint32_t> pid;  // the owning process, when the window tells it
  std::uint64_t area = 0;            // width × height; 0 when unreadable
};

// A packed BGRA frame (row stride width × 4) as RGBA; negative sizes count as
// 0. Errors: "shortFrame:<w>x<h>:<bytes>", "imageTooLarge:<w>x<h>".
veradazud_types::Result<RgbaImage> bgra_frame_to_rgba(std::int32_t width, std::int32_t height,
                                                      std::span<std::uint8_t const> bytes);

// The windows the picker offers: not minimized, with a title that is not
// blank; sorted by lower-cased application name, then lower-cased title
// (stable).
std::vector<TopLevelWindow> capturable_windows(std::vector<TopLevelWindow> all);

// The server's own window for a picture of it: of the windows that are not
// minimized, those of process `pid`, else those whose application name in
// lower case holds "veradazud"; the largest of them, the last listed among
// equals. Nothing when there is none.
std::optional<std::uint32_t> own_window(std::vector<TopLevelWindow> const& all, std::uint32_t pid);

// `display` names the X display; none takes the session's ($DISPLAY).
veradazud_types::Result<RgbaImage> capture_screen(std::optional<std::string> const& display = std::nullopt);
// The window manager's client list when it keeps one, else the mapped and
// unmapped children of the root window.
veradazud_types::Result<std::vector<TopLevelWindow>> top_level_windows(
    std::optional<std::string> const& display = std::nullopt);
veradazud_types::Result<RgbaImage> capture_window(std::uint32_t id,
                                                  std::optional<std::string> const& display = std::nullopt);

}  // namespace veradazud_capture_engine::screen
