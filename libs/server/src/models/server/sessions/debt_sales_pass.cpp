// One pass of the debt-sale booking, its database work on a blocking worker.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/debt_sales_pass.hpp"

#include <atomic>
#include <ctime>

#include <boost/asio/thread_pool.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/models/server/sessions/debt_sales.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace {

namespace vzlog = veradazud_types::log;
constexpr char LOG_TARGET[] = "debt_sales";

std::atomic<bool> DEBT_SALES_IN_FLIGHT{false};

// Clears the in-flight flag on every way out of the pass.
struct InFlight {
  ~InFlight() { DEBT_SALES_IN_FLIGHT.store(false); }
};

}  // namespace

boost::asio::awaitable<void> book_session_debt_sales(ServerHandle server) {
  if (DEBT_SALES_IN_FLIGHT.exchange(true)) co_return;
  InFlight const clear;
  std::shared_ptr<veradazud_db::DbConn> db;
  {
    auto g = co_await server->lock();
    if (g->app_state) db = g->app_state->db;
  }
  double vat_percent = 0.0;
  std::string currency;
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    auto s = live->lock();
    if (s->pricing.vat > 0) vat_percent = static_cast<double>(s->pricing.vat) / 100.0;
    currency = s->pricing.currency_symbol;
  }
  if (!db) co_return;
  // Process-wide and never destroyed: it outlives the runtimes at exit.
  static boost::asio::thread_pool& pool = *new boost::asio::thread_pool(1);
  auto job = [db, currency, vat_percent]() -> veradazud_types::Result<std::uint64_t> {
    auto conn = db->get_conn();
    return book_session_debt_sales_step(*conn, currency, vat_percent, static_cast<std::int64_t>(std::time(nullptr)),
                                        veradazud_db::members::membership_service::book_closed_session_debt_sales);
  };
  auto booked = co_await sync::run_blocking(pool.get_executor(), std::move(job));
  if (!booked) {
    vzlog::warn(LOG_TARGET, "session debt sales: " + booked.error());
  } else if (*booked > 0) {
    vzlog::info(LOG_TARGET, "session debt sales: booked " + std::to_string(*booked) + " sale(s) on account");
  }
}

}  // namespace veradazud_server::models::server
