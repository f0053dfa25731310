#pragma once
// What the shell does for the remote view when a window closes or its page
// loads anew: the page's frame subscriptions end with its page, and closing
// a station's remote window ends that station's remote sessions (and their
// recordings) as the stop command does.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "app.hpp"

namespace VeradAzud::remote_windows {

// A page of that window starts loading (navigation or reload).
void page_load_started(std::string const& window_label);

// A window closes; `station_mac` is set for a station's remote window. The
// sessions are ended in a task on `executor`; returns at once.
void window_closed(App& app, boost::asio::any_io_executor const& executor, std::string const& window_label,
                   std::optional<std::string> const& station_mac);

}  // namespace VeradAzud::remote_windows
