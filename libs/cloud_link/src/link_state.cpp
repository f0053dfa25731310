// The link's in-memory status and its stored mirror (mark_disconnected,
// mark_connected).

#include "veradazud_server/models/cloud_link/link_state.hpp"

#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace cloud_q = veradazud_db::cloud::queries;

namespace {
constexpr char LOG[] = "veradazud_server::models::cloud_link";
}

SharedLinkState new_link_state() { return std::make_shared<sync::AsyncMutex<CloudLinkState>>(); }

asio::awaitable<veradazud_types::types::cloud_link::CloudConnectionStatus> get_connection_status_snapshot(
    SharedLinkState state) {
  // All four fields are copied under one lock, so the caller can't see connected from one change
  // beside last_error from another.
  veradazud_types::types::cloud_link::CloudConnectionStatus out;
  {
    auto g = co_await state->lock();
    out.connected = g->connected;
    out.connected_at = g->connected_at;
    out.last_error = g->last_error;
    out.next_reconnect_at = g->next_reconnect_at;
  }
  co_return out;
}

// Updates memory first and lets go of the async lock before the database call, so readers of the
// state don't wait for the write. connected_at stays as it was in memory. A failed write is logged
// and does not undo the in-memory change.
asio::awaitable<void> mark_disconnected(SharedLinkState state, std::shared_ptr<veradazud_db::DbConn> db,
                                        std::optional<std::int64_t> next_reconnect_at,
                                        std::optional<std::string> reason) {
  {
    auto g = co_await state->lock();
    g->connected = false;
    g->last_error = reason;
    g->next_reconnect_at = next_reconnect_at;
  }
  auto conn = db->get_conn();
  std::optional<std::string_view> error_text;
  // This view points into reason, which lives in the coroutine frame until the end. That is why
  // reason is copied into the state above and not moved.
  if (reason) error_text = *reason;
  if (auto r = cloud_q::upsert_connection_status(*conn, false, std::nullopt, cloud_q::now_epoch(), next_reconnect_at,
                                                 error_text);
      !r)
    vzlog::error(LOG, "cloud_link: failed to persist disconnected state", {{"error", r.error()}});
}

asio::awaitable<void> mark_connected(std::shared_ptr<veradazud_db::DbConn> db, SharedLinkState state) {
  // Read once, so the in-memory time and the stored one are equal even if the lock takes a while.
  auto const now = cloud_q::now_epoch();
  {
    auto g = co_await state->lock();
    g->connected = true;
    g->connected_at = now;
    g->last_error.reset();
    g->next_reconnect_at.reset();
  }
  auto conn = db->get_conn();
  if (auto r = cloud_q::upsert_connection_status(*conn, true, now, std::nullopt, std::nullopt, std::nullopt); !r)
    vzlog::error(LOG, "cloud_link: failed to persist connected state", {{"error", r.error()}});
}

asio::awaitable<std::optional<server::ServerHandle>> link_server(SharedLinkState state) {
  auto g = co_await state->lock();
  // The handle is copied out while the lock is held; a later change to the state does not reach
  // the caller's copy.
  co_return g->server;
}

}  // namespace veradazud_server::models::cloud_link
