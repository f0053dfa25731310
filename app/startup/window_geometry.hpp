#pragma once
// Size and place of the main window at start-up: the 1920 x 1080 reference
// scaled down (never up) to the monitor's work area, centred in it.

#include "app.hpp"

namespace VeradAzud {

struct WindowGeometry {
  long x = 0, y = 0, width = 0, height = 0;
  bool operator==(WindowGeometry const&) const = default;
};

// The work area, or the whole monitor when the work area is narrower or lower
// than one logical pixel. Rounding is to the nearest, halves away from zero.
WindowGeometry main_window_geometry(MonitorInfo const& monitor);

}  // namespace VeradAzud
