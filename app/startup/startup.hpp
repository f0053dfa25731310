#pragma once
// The start-up routine before the window exists: logging, the single-instance
// guard, the breadcrumbs, the start-up record, the fatal-error hook and the
// check for a graphical session.

#include <memory>
#include <optional>

#include "startup/single_instance.hpp"

namespace VeradAzud {

// DISPLAY, then WAYLAND_DISPLAY: set and not empty.
bool has_graphical_session();

inline constexpr char NO_DISPLAY_LOG[] =
    "no display server found (neither DISPLAY nor WAYLAND_DISPLAY is set); VeradAzud Server needs a graphical "
    "session. Start it from a desktop session or set DISPLAY.";
inline constexpr char NO_DISPLAY_STDERR[] =
    "VeradAzud Server: no display server found (DISPLAY and WAYLAND_DISPLAY are unset). Start it from a graphical "
    "session.";

// Runs the steps in order. Returns the exit status when the process has to
// end here (1 without a graphical session, with the breadcrumbs marked clean;
// 0 after handing over to a running instance); otherwise nothing, with the
// instance guard in `guard` (empty when the guard is unavailable).
std::optional<int> start_up(std::unique_ptr<SingleInstance>& guard);

}  // namespace VeradAzud
