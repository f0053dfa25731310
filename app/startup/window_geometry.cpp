/*
 * Scales the reference size by one factor for both sides, which keeps its proportions, then
 * centres the rounded result.
 */
#include "startup/window_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace VeradAzud {

WindowGeometry main_window_geometry(MonitorInfo const& monitor) {
  constexpr double REF_W = 1920.0, REF_H = 1080.0;
  auto const& area = (monitor.work_area.width < 1.0 || monitor.work_area.height < 1.0) ? monitor.whole : monitor.work_area;
  // A 1366 x 728 area gives min(0.711, 0.674, 1) = 0.674, so the window is 1294 x 728, 36 from the
  // left edge.
  double const k = std::min({area.width / REF_W, area.height / REF_H, 1.0});
  WindowGeometry g;
  g.width = std::lround(REF_W * k);
  g.height = std::lround(REF_H * k);
  g.x = std::lround(area.x) + std::lround(std::max(0.0, (area.width - static_cast<double>(g.width)) * 0.5));
  g.y = std::lround(area.y) + std::lround(std::max(0.0, (area.height - static_cast<double>(g.height)) * 0.5));
  return g;
}

}  // namespace VeradAzud
