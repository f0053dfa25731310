#pragma once
// The link's in-memory status: connected or not, since when,
// the reason of the last loss, the next attempt, and the handle of the
// running station server. One record per process, shared behind an
// asynchronous mutex by the link task, the frame handler and the cloud's UI
// commands; the mutex is held only for field copies.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/cloud/backup_payment.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_link {

struct CloudLinkState {
  bool connected = false;
  std::optional<std::int64_t> connected_at;
  std::optional<std::int64_t> next_reconnect_at;
  std::optional<std::string> last_error;
  std::optional<server::ServerHandle> server;
};
using SharedLinkState = std::shared_ptr<sync::AsyncMutex<CloudLinkState>>;

SharedLinkState new_link_state();

// The fields the window shows, copied under the lock.
boost::asio::awaitable<veradazud_types::types::cloud_link::CloudConnectionStatus> get_connection_status_snapshot(
    SharedLinkState state);

// The loss of a connection: in memory (connected_at stays), then the stored
// row (connected_at empty, disconnected now). A database failure is logged.
boost::asio::awaitable<void> mark_disconnected(SharedLinkState state, std::shared_ptr<veradazud_db::DbConn> db,
                                               std::optional<std::int64_t> next_reconnect_at,
                                               std::optional<std::string> reason);
// The cloud's confirmation: connected since now, no error, no next attempt,
// in memory and in the stored row. A database failure is logged.
boost::asio::awaitable<void> mark_connected(std::shared_ptr<veradazud_db::DbConn> db, SharedLinkState state);

// The station server of the current session, copied under the lock.
boost::asio::awaitable<std::optional<server::ServerHandle>> link_server(SharedLinkState state);

}  // namespace veradazud_server::models::cloud_link
