// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "services/remote_windows.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::remote_windows {

namespace asio = boost::asio;
namespace rmm = veradazud_server::models::remote_management;

void page_load_started(std::string const& window_label) { rmm::unsubscribe_frames_of(window_label); }

void window_closed(App& app, asio::any_io_executor const& executor, std::string const& window_label,
                   std::optional<std::string> const& station_mac) {
  // The window's channels go with it.
  rmm::unsubscribe_frames_of(window_label);
  if (!station_mac) return;
  veradazud_types::log::info("veradazud_server::shell", "remote view window closed", {{"mac", *station_mac}});
  auto state = app.managed().try_get<veradazud_server::state::AppState>();
  if (!state) return;
  asio::co_spawn(executor, rmm::stop_remote_sessions_for_mac(state->server, *station_mac), asio::detached);
}

}  // namespace VeradAzud::remote_windows
