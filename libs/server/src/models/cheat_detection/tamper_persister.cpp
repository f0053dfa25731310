// The tamper persister.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/cheat_detection/tamper_persister.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_db/cheat_detection/tamper_events.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::cheat_detection {

namespace asio = boost::asio;
namespace cd = veradazud_db::cheat_detection;
namespace client_server = veradazud_types::types::client_server;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// A value outside the listed enumerators falls through to the last return and is stored as info.
std::string severity_text(client_server::TamperSeverity s) {
  switch (s) {
    case client_server::TamperSeverity::Info:
      return "info";
    case client_server::TamperSeverity::Warn:
      return "warn";
    case client_server::TamperSeverity::Critical:
      return "critical";
  }
  return "info";
}

// Both pointers are copied out under the server lock and share ownership, so a flush can use the
// objects after that lock is released.
struct Handles {
  std::shared_ptr<state::AppState> app;
  std::shared_ptr<sync::AsyncMutex<server::TamperEventState>> events;
};

asio::awaitable<Handles> handles_of(server::ServerHandle const& server) {
  auto g = co_await server->lock();
  co_return Handles{g->app_state, g->tamper_events};
}

asio::awaitable<std::size_t> pending_count(std::shared_ptr<sync::AsyncMutex<server::TamperEventState>> const& ev) {
  auto s = co_await ev->lock();
  co_return s->pending.size();
}

// Copies up to TAMPER_BATCH records from the front and leaves the queue as it is. The lock ends
// with this coroutine, so the database write that follows works on the copy and does not block new
// events.
asio::awaitable<std::vector<server::TamperEventRecord>> oldest_pending(
    std::shared_ptr<sync::AsyncMutex<server::TamperEventState>> const& ev) {
  auto s = co_await ev->lock();
  auto const n = std::min(s->pending.size(), TAMPER_BATCH);
  co_return std::vector<server::TamperEventRecord>(s->pending.begin(),
                                                   s->pending.begin() + static_cast<std::ptrdiff_t>(n));
}

// Records are named by id and not by position, because the queue may have changed since
// oldest_pending let go of the lock.
asio::awaitable<void> mark_stored(std::shared_ptr<sync::AsyncMutex<server::TamperEventState>> const& ev,
                                  std::set<std::string> const& ids) {
  auto s = co_await ev->lock();
  s->mark_persisted(ids);
}

// Sleeps before each pass, so the first flush comes one pause after the start. A failed pass is
// printed and the loop goes on; its unmarked records are still there for the next pass.
asio::awaitable<void> persister(server::ServerHandle server, std::shared_ptr<WorkerClock> clock) {
  for (;;) {
    auto pause = clock->sleep(TAMPER_PERSIST_PAUSE);
    co_await std::move(pause);
    auto pass = flush_tamper_events(server);
    auto done = co_await std::move(pass);
    if (!done) server::print_err("[tamper] persist error: " + done.error());
  }
}

}  // namespace

// Stores the whole batch or none of it: the first failed insert rolls back the rows before it. The
// caller relies on this when it marks a batch as stored by its ids.
Result<void> persist_tamper_batch(veradazud_db::Connection& c, std::vector<server::TamperEventRecord> const& batch) {
  auto tx = veradazud_db::Transaction::begin(c, veradazud_db::TxMode::Deferred);
  if (!tx) return {in_error, "tamper batch not begun: " + veradazud_db::to_text(tx.error())};
  for (auto const& rec : batch) {
    cd::TamperEventInput in;
    in.mac_address = rec.mac;
    in.category = rec.category;
    in.severity = severity_text(rec.severity);
    in.detail = rec.detail;
    in.created_at = rec.created_at;
    if (auto r = cd::queries::insert_tamper_event(c, in); !r) {
      tx->rollback();
      return {in_error, "tamper event not stored (mac=" + rec.mac + "): " + r.error()};
    }
  }
  // A failed commit rolls back what is still open.
  if (auto r = tx->commit(); !r) return {in_error, "tamper batch not committed: " + veradazud_db::to_text(r.error())};
  return {};
}

asio::awaitable<Result<void>> flush_tamper_events(server::ServerHandle server) {
  auto get = handles_of(server);
  auto const h = co_await std::move(get);
  if (!h.app || !h.app->db) co_return Result<void>{in_error, APP_STATE_NOT_INITIALISED};
  if (!h.events) co_return Result<void>{};
  auto count = pending_count(h.events);
  auto const n = co_await std::move(count);
  // Rounds up, so a part batch gets its own turn: with a TAMPER_BATCH of 100, 250 pending records
  // give (250 + 99) / 100 = 3. The count is taken once, so events that arrive meanwhile cannot
  // keep this flush running without end.
  auto const batches = (n + TAMPER_BATCH - 1) / TAMPER_BATCH;
  for (std::size_t b = 0; b < batches; ++b) {
    auto copy = oldest_pending(h.events);
    auto const batch = co_await std::move(copy);
    // The queue can have shrunk since it was counted.
    if (batch.empty()) break;
    {
      auto conn = h.app->db->get_conn();
      // Returning here leaves this batch unmarked; batches committed earlier in the loop stay
      // stored and marked.
      if (auto r = persist_tamper_batch(*conn, batch); !r) co_return r;
    }
    std::set<std::string> ids;
    for (auto const& rec : batch) ids.insert(rec.id);
    // Marking comes after the commit. The other way round, a failed write would lose events
    // already marked as stored.
    auto mark = mark_stored(h.events, ids);
    co_await std::move(mark);
  }
  co_return Result<void>{};
}

void spawn_tamper_event_persister(server::ServerHandle server, asio::any_io_executor ex,
                                  std::shared_ptr<WorkerClock> clock) {
  if (!clock) clock = steady_worker_clock();
  asio::co_spawn(ex, persister(std::move(server), std::move(clock)), asio::detached);
}

}  // namespace veradazud_server::models::cheat_detection
