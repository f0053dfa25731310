#pragma once
// Station tiles and status-report notices on their way to the window.
//
// Every station's usage tick refreshes its tile each second, and every
// status report is shown as a "Ping" notice. One event to the window is one
// script the desktop shell runs in the page's process, so a room of a
// thousand stations cost a thousand scripts a second. The tick's tile is a
// refresh: the window needs the station's latest tile once a second, not the
// moment it was read. Those tiles wait here until the end of the second and
// go out together, the latest one per station; a tile sent after a change
// of the station (a session started, a status changed) goes out at once, and
// an older tile of the same station still waiting is dropped, so the window
// never sees a station's tile go back in time.
//
// The usage tick reads every station each second, but most stations do not
// change from one second to the next: a refresh whose content (all but the
// moment `t` of its reading) equals the refresh the window already has is
// not sent again. A tile sent at once makes the next refresh go out, so the
// refreshes take up from what the window was last shown; a page that loads
// hears every station with the next refresh; and every station's refresh
// goes out at least every TILE_RESEND_AFTER, changed or not.
//
// Order: a tile is numbered when it is read from its station's record (under
// the record's lock); of two tiles of one station the window gets the later
// reading last. Lock order: `post` before `state`; both are leaves otherwise.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/types/client_server/ui_records.hpp"

namespace veradazud_server::models::server::detail {

// The number of a tile read now; called under the station record's lock.
std::uint64_t next_tile_seq();

// The usage tick's tile of `mac`: kept as the station's latest and sent with
// the other stations' tiles at the end of the second (a flush is started on
// `ex` when none is waiting). A tile older than one already sent or kept for
// the station is dropped.
void offer_tile(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq, nlohmann::json tile,
                boost::asio::any_io_executor const& ex);

// The usage tick's reading of `mac`'s tile: offered as offer_tile when it
// differs from the refresh the window has (or that one is older than
// TILE_RESEND_AFTER), encoded only then. False when it is not sent.
bool offer_tile_if_changed(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq,
                           client_server::UiInfo tile, boost::asio::any_io_executor const& ex);

inline constexpr std::chrono::seconds TILE_RESEND_AFTER{30};

// A tile after a change of the station: emitted now. A waiting tile of the
// station read before it is dropped.
void emit_tile_now(ui_handle::UiHandle const& ui, std::string const& mac, std::uint64_t seq,
                   nlohmann::json const& tile);

// Sends every waiting tile now, in one batch per desktop shell.
void flush_tiles();

// The usage tick's refresh of the station's tile: client_callback, with the
// tile sent at the end of the second (offer_tile).
boost::asio::awaitable<void> client_callback_on_tick(ServerHandle server, std::string mac);

// The "Ping" notice of a status report ("ui-command"): handed to the window
// at once, which may show it with the next batch of events, at most a second
// later (the moment of a notice is not something the window relies on).
void ping_notice(std::optional<ui_handle::UiHandle> const& ui, UIData d);

}  // namespace veradazud_server::models::server::detail
