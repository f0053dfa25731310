#pragma once
// The `remote_management` section: the operator's defaults for a remote view
// of a station. Values are kept as entered; the start of a view brings the
// offered frame rate into range itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/remote_mode.hpp"

namespace veradazud_types::types::settings {

using remote_management::RemoteMode;
using remote_management::RemoteQuality;

// The value of an absent `viewer_background`.
inline std::string default_rm_viewer_background() { return "#0B0B0F"; }

struct RemoteManagementSettings {
  RemoteMode default_mode = RemoteMode::ViewOnly;
  RemoteQuality default_quality = RemoteQuality::Auto;
  bool auto_quality = true;
  std::uint16_t max_fps = 30;
  std::uint32_t bitrate_kbps = 5000;
  bool auto_bitrate = true;
  bool auto_fps = true;
  bool show_cursor = true;
  bool cursor_highlight = true;
  std::string viewer_background = default_rm_viewer_background();
  bool use_blur_background = false;

  bool operator==(RemoteManagementSettings const&) const = default;
};

constexpr std::string_view record_name(RemoteManagementSettings const*) { return "RemoteManagementSettings"; }

constexpr auto fields(RemoteManagementSettings const*) {
  using namespace veradazud_types::record;
  using T = RemoteManagementSettings;
  return std::tuple{field("default_mode", &T::default_mode, DEFAULT_IF_MISSING),
                    field("default_quality", &T::default_quality, DEFAULT_IF_MISSING),
                    field("auto_quality", &T::auto_quality, DEFAULT_IF_MISSING),
                    field("max_fps", &T::max_fps, DEFAULT_IF_MISSING),
                    field("bitrate_kbps", &T::bitrate_kbps, DEFAULT_IF_MISSING),
                    field("auto_bitrate", &T::auto_bitrate, DEFAULT_IF_MISSING),
                    field("auto_fps", &T::auto_fps, DEFAULT_IF_MISSING),
                    field("show_cursor", &T::show_cursor, DEFAULT_IF_MISSING),
                    field("cursor_highlight", &T::cursor_highlight, DEFAULT_IF_MISSING),
                    field("viewer_background", &T::viewer_background, DEFAULT_IF_MISSING),
                    field("use_blur_background", &T::use_blur_background, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
