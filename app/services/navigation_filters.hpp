#pragma once
// Navigation filters of external windows, by window label. A window that
// shows an outside page (the PlayStation Network sign-in) has no command
// bridge; what it may open, and what it hands back to the server, is
// decided by its filter alone. The shell asks the filter of an external
// window first for every address it is about to open; false blocks it.

#include <functional>
#include <string>

namespace VeradAzud::windows {

using NavigationFilter = std::function<bool(std::string const& address)>;

// Installed before the window is built; replaces an earlier one.
void set_navigation_filter(std::string const& label, NavigationFilter filter);
// Removed by the shell when the window of the label is gone, so that a
// closed window's filter (and what it holds) does not outlive it.
void clear_navigation_filter(std::string const& label);
// The filter of the label, or an empty function.
NavigationFilter navigation_filter(std::string const& label);

}  // namespace VeradAzud::windows
