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
// Archives and drops the station's session only while it still is an expired
// snapshot: one that ended meanwhile, or a session started since, is left as
// it is.
boost::asio::awaitable<void> discard_expired_relogin_snapshot(ServerHandle server, std::string mac,
                                                              std::string reason);

// What the station's record held when its new connection was bound.
struct StateAtBind {
  std::optional<std::string> session_id;
  bool login_armed = false;
};

// Run as a task of its own after a station's first Ping on a new connection.
// It acts only on the session the record held at the bind: one started since
// (an armed login being delivered, a cashier's start) is not a snapshot.
boost::asio::awaitable<void> decide_restore_after_connect(ServerHandle server, std::string mac,
                                                          std::optional<std::string> claimed_session_id,
                                                          std::optional<StateAtBind> at_bind = std::nullopt);

}  // namespace veradazud_server::models::server
