#pragma once
// The link task: started once at start-up, it
// resolves the link's URL, reads the cloud access token and the cafe id
// before every attempt, runs one session after another and waits after each
// loss: 15.000 to 15.499 s after a transient end, 900 s after a permanent
// one. A change of the liveness record's generation (reconnect_now) cuts any
// wait short. While the cloud-link switch is off, no connection is made.
//
// Include from .cpp files only (Asio).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/cloud_link/session.hpp"

namespace veradazud_server::models::cloud_link {

// The reason recorded while no cloud access token is stored, and while the
// cloud-link switch is off.
inline constexpr std::string_view NO_TOKEN_REASON = "cloudAccessTokenMissing";
inline constexpr std::string_view SWITCHED_OFF_REASON = "cloudLinkSwitchedOff";

struct LinkOptions {
  SessionEnv session;
  // The wait after a transient end (tests may record it); reconnect_delay
  // when unset.
  std::function<LinkClock::duration()> delay;
};

struct LinkHandles {
  std::shared_ptr<veradazud_db::DbConn> db;
  SharedLinkState state;
  std::optional<server::ServerHandle> server;
  // True when the link is to connect; none: always.
  std::shared_ptr<std::atomic<bool>> link_switch;
  CloudLiveness liveness;
};

// Spawns the link task on `ex` and returns at once.
void start_cloud_link(LinkHandles handles, boost::asio::any_io_executor ex, LinkOptions options = {});
// The task itself (returns only when no URL is configured).
boost::asio::awaitable<void> link_loop(LinkHandles handles, LinkOptions options);

}  // namespace veradazud_server::models::cloud_link
