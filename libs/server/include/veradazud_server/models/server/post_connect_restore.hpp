#pragma once
// The session a reconnecting station left behind: resumed through a relogin
// when it may go on, archived and dropped when its time ran out meanwhile.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

enum class RestoreDecision { AutoRelogin, Discard };

// Reported seconds plus the running stretch of an Online snapshot, capped at
// the 32-bit maximum.
std::uint32_t snapshot_used_seconds(client_server::SessionInfo const& s, std::int64_t now);
std::optional<RestoreDecision> restore_decision(client::Client const& r, bool auto_relogin, std::int64_t now);
boost::asio::awaitable<void> discard_expired_relogin_snapshot(ServerHandle server, std::string mac,
                                                              std::string reason);
// Run as a task of its own after a station's first Ping on a new connection.
boost::asio::awaitable<void> decide_restore_after_connect(ServerHandle server, std::string mac,
                                                          std::optional<std::string> claimed_session_id);

}  // namespace veradazud_server::models::server
