#pragma once
// The owner's day summaries in the vendor cloud: each business day condensed
// into takings by kind, refunds, expenses, completed PC sessions and occupied
// station minutes, and the summaries of recent days pushed to the cloud,
// where the owner reads them. The cloud keeps nothing about what it already
// has, so every push sends whole days again.
//
// A background loop pushes the last 3 days every 300 s, the last 35 at most
// once a day and, once per currency and money scale, the last 366; the exit
// routine makes one last push of the last 2 days. Nothing is sent without a
// stored cloud access token.
//
// Include from .cpp files only (Asio, JSON).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::owner_summary {

using Date = std::chrono::year_month_day;

inline constexpr char OWNER_SUMMARY_PATH[] = "/v1/cloud/owner-summary";
inline constexpr char BACKFILL_KEY[] = "owner_summary.backfill_366_done";
inline constexpr std::uint32_t CHUNK_DAYS = 40;
inline constexpr std::chrono::seconds TICK{300};
inline constexpr std::chrono::seconds WARNING_INTERVAL{300};
inline constexpr std::chrono::milliseconds SHUTDOWN_BOUND{5000};

// One business day; amounts in minor units of the cafe currency.
struct DaySummary {
  std::string business_date;  // "%Y-%m-%d"
  std::int64_t total_minor = 0;
  std::int64_t sessions_minor = 0;
  std::int64_t orders_minor = 0;
  std::int64_t topups_minor = 0;
  std::int64_t refunds_minor = 0;
  std::int64_t expenses_minor = 0;
  std::int64_t session_count = 0;
  std::int64_t occupied_minutes = 0;
  bool operator==(DaySummary const&) const = default;
};

// Pushed: every request answered 2xx; Skipped: nothing to send, no cloud
// address or token, or no ISO currency; Failed: an error or a refusal.
enum class PushOutcome { Pushed, Skipped, Failed };

// The dates end − (days − 1) … end ascending (a date off the calendar left
// out), in chunks of CHUNK_DAYS; the last one may be shorter.
std::vector<std::vector<Date>> chunk_dates(Date end, std::uint32_t days);
// "EUR:2".
std::string backfill_marker(std::string_view currency, std::uint8_t fraction_digits);
// At most one warning of all pushes per WARNING_INTERVAL; the first always.
bool should_emit_warning();
// Unix seconds; 0 before 1970.
std::int64_t now_epoch();
// Trimmed and upper-cased.
std::string normalized_currency(std::string_view code);

// One summary per distinct date, ascending; a day's occupancy is counted up
// to `now` only. On the caller's locked connection.
[[nodiscard]] veradazud_types::Result<std::vector<DaySummary>> compute_day_summaries(veradazud_db::Connection& c,
                                                                                    std::vector<Date> const& dates,
                                                                                    std::uint8_t day_start_hour,
                                                                                    std::int64_t now);
nlohmann::json summary_json(DaySummary const& d);
// The request body; its keys sorted.
nlohmann::json build_body(std::string const& currency, std::uint8_t fraction_digits, std::int64_t captured_at,
                          std::string const& current_business_date, std::int64_t current_business_day_start,
                          std::uint32_t total_pcs, std::uint64_t member_count, std::vector<DaySummary> const& days);

// The last `days` business days up to today, oldest chunk first; the first
// chunk not pushed ends the run with its outcome. Database work and the
// request run on a worker pool of the module's own.
boost::asio::awaitable<PushOutcome> push_last_days(std::shared_ptr<veradazud_db::DbConn> db,
                                                   std::uint64_t timeout_secs, std::uint32_t days);
// The 366-day push, unless the marker of the current currency and money
// scale is stored; the marker is written only when every chunk was pushed.
boost::asio::awaitable<void> run_backfill_once(std::shared_ptr<veradazud_db::DbConn> db);
// The last 2 days with a 4 s request time-out, waited for at most `bound`:
// then the push is left where it stands (it ends on its own, within its
// time-out) and the wait can always be cancelled.
boost::asio::awaitable<void> push_on_shutdown(std::shared_ptr<veradazud_db::DbConn> db,
                                              std::chrono::milliseconds bound = SHUTDOWN_BOUND);

// The consecutive-failure back-off: the number of ticks to let pass.
std::uint32_t backoff_ticks(std::uint32_t failures);
// The loop's time: the monotonic clock and a wait on it (a steady timer).
// A test runs the loop on a clock of its own and so sees days of ticks
// without waiting for them.
struct LoopClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
};
LoopClock steady_loop_clock();
// Never ends: the pushes every `tick`, the first at once.
boost::asio::awaitable<void> run_owner_summary_loop(std::shared_ptr<veradazud_db::DbConn> db,
                                                    std::chrono::steady_clock::duration tick = TICK,
                                                    LoopClock clock = steady_loop_clock());
// Spawns the loop on `ex` the first time it is called in the process; false
// (and nothing started) on every later call.
bool start_owner_summary_loop(boost::asio::any_io_executor ex, std::shared_ptr<veradazud_db::DbConn> db);

}  // namespace veradazud_server::models::owner_summary
