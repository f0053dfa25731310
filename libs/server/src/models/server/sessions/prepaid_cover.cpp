// Charges covered from a prepaid session's remaining time.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/prepaid_cover.hpp"

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace {

using u128 = unsigned __int128;
using CoverLock = sync::AsyncMutex<int>;

// PREPAID_COVER_LOCKS: one lock per station ever covered, for the life of
// the process (never destroyed: it holds asynchronous mutexes).
std::shared_ptr<CoverLock> cover_lock(std::string const& mac) {
  static std::mutex& mu = *new std::mutex;
  static auto& locks = *new std::map<std::string, std::shared_ptr<CoverLock>>;
  std::lock_guard lk(mu);
  auto& slot = locks[mac];
  if (!slot) slot = std::make_shared<CoverLock>(0);
  return slot;
}

bool same_session(client::Client const& r, std::string const& session_id) {
  return r.session && r.session->session_id && *r.session->session_id == session_id;
}

}  // namespace

boost::asio::awaitable<std::int64_t> cover_from_prepaid_time(ServerHandle server, std::string mac,
                                                             std::int64_t amount_minor,
                                                             std::optional<std::string> session_id) {
  PrepaidJournal none;
  auto cover = cover_from_prepaid_time_journalled(std::move(server), std::move(mac), amount_minor,
                                                  std::move(session_id), std::move(none));
  co_return co_await std::move(cover);
}

boost::asio::awaitable<std::int64_t> cover_from_prepaid_time_journalled(ServerHandle server, std::string mac,
                                                                        std::int64_t amount_minor,
                                                                        std::optional<std::string> session_id,
                                                                        PrepaidJournal journal) {
  if (!session_id || amount_minor <= 0) co_return 0;
  auto const lock = cover_lock(mac);
  auto held = co_await lock->lock();
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return 0;
  std::int64_t rate = 0;
  std::uint32_t remaining = 0;
  {
    auto r = co_await (*rec)->lock();
    if (!same_session(*r, *session_id) || r->payment_type != client_server::PaymentType::PrePaid) co_return 0;
    rate = r->hour_price;
    remaining = r->get_remaining_seconds();
  }
  if (rate <= 0) {
    auto settings = co_await pricing_settings_now(server);
    rate = session_pricing::current_base_price(*settings, std::nullopt);
  }
  if (rate <= 0) co_return 0;
  std::uint64_t const spare = remaining > 0 ? remaining - 1 : 0;
  u128 const cap128 = static_cast<u128>(spare) * static_cast<u128>(rate) / 3600;
  std::int64_t const cap = cap128 > static_cast<u128>(std::numeric_limits<std::int64_t>::max())
                               ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(cap128);
  std::int64_t const covered = std::min(amount_minor, cap);
  if (covered <= 0) co_return 0;
  u128 const secs128 = (static_cast<u128>(covered) * 3600 + static_cast<u128>(rate) - 1) / static_cast<u128>(rate);
  auto const seconds = static_cast<std::uint32_t>(
      std::min<u128>(secs128, static_cast<u128>(std::numeric_limits<std::uint32_t>::max())));

  auto claim = ReduceTimeGuard::acquire(mac);
  if (!claim) {
    std::fprintf(stderr, "[ai_chat] prepaid deduction skipped on %s: a time change is in flight\n", mac.c_str());
    co_return 0;
  }
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return 0;
  std::string version;
  {
    auto r = co_await (*rec)->lock();
    if (!same_session(*r, *session_id)) {
      std::fprintf(stderr, "[ai_chat] session changed before prepaid deduction on %s\n", mac.c_str());
      co_return 0;
    }
    if (r->payment_type != client_server::PaymentType::PrePaid || seconds >= r->get_remaining_seconds()) {
      std::fprintf(stderr, "[ai_chat] prepaid deduction no longer fits on %s\n", mac.c_str());
      co_return 0;
    }
    version = r->version;
  }
  if (journal && !journal(covered)) co_return 0;
  std::int64_t const delta = -static_cast<std::int64_t>(seconds);
  Command cmd = client_supports_session_time_adjust(version)
                    ? Command{client_server::command::AdjustTimeSecondsInSession{delta, *session_id}}
                    : Command{client_server::command::AdjustTimeSeconds{delta}};
  auto send = send_command(server, mac, std::move(cmd));
  auto sent = co_await std::move(send);
  if (!sent || !std::holds_alternative<client_server::ResponseStatus::Ok>(sent->status.value)) {
    std::fprintf(stderr, "[ai_chat] prepaid time push failed for %s\n", mac.c_str());
    co_return 0;
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) {
    std::fprintf(stderr, "[ai_chat] session changed during prepaid deduction on %s\n", mac.c_str());
    co_return 0;
  }
  auto r = co_await (*rec)->lock();
  if (!same_session(*r, *session_id)) {
    std::fprintf(stderr, "[ai_chat] session changed during prepaid deduction on %s\n", mac.c_str());
    co_return 0;
  }
  std::uint32_t const old_total = r->total_seconds;
  r->total_seconds = old_total > seconds ? old_total - seconds : 0;
  r->time_limited = old_total > seconds;
  r->session->total_seconds = r->total_seconds;
  if (app && app->db) {
    auto conn = app->db->get_conn();
    record_prepaid_consumption(*conn, mac, session_id, r->total_seconds, seconds, covered);
  }
  co_return covered;
}

}  // namespace veradazud_server::models::server
