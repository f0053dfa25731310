#pragma once
// Files the manager fetches from a station arrive over the file link: each
// announced transfer has a slot (destination, station, expected size, cancel
// flag) that one connection of that station may claim. The bytes go to a
// part file beside the destination, renamed into place when complete.
// Progress and the one final event go to the window as "ui-command"
// notices ("RemoteFsChunk"), or to an in-process observer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::remote_management::remote_fs_recv {

struct ChunkNotice {
  std::string error;
  std::uint64_t received = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;
};
using Observer = std::function<void(ChunkNotice)>;

// Announces a transfer (a cancel that came first turns it into "cancelled").
// An unclaimed slot goes after `watchdog` with "clientNeverConnected".
boost::asio::awaitable<void> register_upload(server::ServerHandle server, std::string transfer_id, std::string mac,
                                             std::filesystem::path destination, std::uint64_t expected_size,
                                             std::chrono::milliseconds watchdog = std::chrono::seconds(45));
boost::asio::awaitable<void> cancel_upload(server::ServerHandle server, std::string transfer_id);
boost::asio::awaitable<void> finish_upload(std::string transfer_id);
// The station of the slot, when one is registered.
boost::asio::awaitable<std::optional<std::string>> slot_station(std::string transfer_id);

// Whether the file system holding `path`'s folder has room for `needed`
// bytes beyond its safety margin (true when it cannot be measured).
bool has_room_for(std::filesystem::path const& path, std::uint64_t needed);

void observe(std::string const& transfer_id, Observer observer);
void unobserve(std::string const& transfer_id);

// One event: to the observer of the id, else to the window.
boost::asio::awaitable<void> emit(server::ServerHandle server, std::string mac, std::string transfer_id,
                                  std::filesystem::path path, std::uint64_t received, std::uint64_t total,
                                  bool is_last, std::string_view error, bool overwrote_existing = false);

// The station's report over the client link that it could not serve the
// file: ends the transfer when `mac` is the slot's station; false when the
// report was ignored.
boost::asio::awaitable<bool> station_read_failed(server::ServerHandle server, std::string mac, std::string transfer_id,
                                                 std::string path, std::uint64_t total_size, std::string error);

}  // namespace veradazud_server::models::remote_management::remote_fs_recv
