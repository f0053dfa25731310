// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/owner_summary.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/sessions/occupancy.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/cloud_link/earnings.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::owner_summary {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace txq = veradazud_db::transactions::queries;
namespace sessq = veradazud_db::sessions::queries;
namespace analytics = veradazud_server::models::analytics;
using nlohmann::json;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG_TARGET[] = "veradazud_server::models::owner_summary";
// Applies to the request of each chunk, not to a whole push, so a push of many chunks can take
// several times as long.
constexpr std::uint64_t LOOP_TIMEOUT_SECS = 20;
// Bounds only the HTTP request. How long shutdown waits is set apart from this, by the bound
// passed to push_on_shutdown.
constexpr std::uint64_t SHUTDOWN_TIMEOUT_SECS = 4;
constexpr std::chrono::seconds FULL_PUSH_INTERVAL{86'400};

// Epoch seconds of the last warning let through; 0 means none yet, which lets the first one pass.
std::atomic<std::int64_t> LAST_PUSH_WARNING_AT{0};
std::atomic<bool> LOOP_STARTED{false};

// Process-wide and never destroyed: a push left behind at exit may still be
// under way.
asio::any_io_executor worker_pool() {
  // With a single thread, jobs from the loop, the backfill and the shutdown push run one after
  // another. A job queued behind a slow request waits for it to end.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  return pool.get_executor();
}

// The slot is used up even when warnings are filtered out.
void held_back_warning(std::string const& message) {
  if (should_emit_warning()) vzlog::warn(LOG_TARGET, message);
}

// A copy of the settings one push needs, taken so that the settings lock is not held during
// database or network work.
struct PushSettings {
  std::string currency;
  std::uint8_t fraction_digits = 0;
  std::uint8_t day_start_hour = 0;
};

// The inner block ends the lock before the currency text is normalized. The hour is capped at 23
// here, so users of the copy need no check of their own.
PushSettings read_settings() {
  PushSettings out;
  std::string code;
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    code = g->pricing.currency_code;
    out.fraction_digits = g->pricing.fraction_digits;
    out.day_start_hour = std::min<std::uint8_t>(g->system.day_start_hour, 23);
  }
  out.currency = normalized_currency(code);
  return out;
}

// Checks the shape only: three ASCII letters of either case. "USD" passes, "US" and an empty code
// do not, and a made-up "XQZ" passes too.
bool iso_currency(std::string_view c) {
  return c.size() == 3 &&
         std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

// Beast answers "<unknown-status>" for codes it does not know; these are shown as the bare number,
// while 404 becomes "404 Not Found".
std::string status_text(long code) {
  auto const reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  std::string out = std::to_string(code);
  if (!reason.empty() && reason != "<unknown-status>") out += " " + std::string(reason);
  return out;
}

struct Figures {
  std::vector<DaySummary> days;
  std::uint32_t total_pcs = 0;
  std::uint64_t member_count = 0;
};

// The day figures, one date per hold of the lock, and the two counts.
Result<Figures> compute_chunk(veradazud_db::DbConn& db, std::vector<Date> const& chunk, std::uint8_t h,
                              std::int64_t now) {
  Figures out;
  for (auto const& d : chunk) {
    // Taken inside the loop so that the connection is given back after each date and other
    // database users get a turn during a long chunk.
    auto conn = db.get_conn();
    auto one = compute_day_summaries(*conn, {d}, h, now);
    if (!one) return {in_error, one.error()};
    for (auto& s : *one) out.days.push_back(std::move(s));
  }
  // Removing duplicates with unique needs equal dates side by side. As the sort is stable, the
  // entry computed first is the one kept.
  std::stable_sort(out.days.begin(), out.days.end(),
                   [](DaySummary const& a, DaySummary const& b) { return a.business_date < b.business_date; });
  out.days.erase(std::unique(out.days.begin(), out.days.end(),
                             [](DaySummary const& a, DaySummary const& b) { return a.business_date == b.business_date; }),
                 out.days.end());
  // The counts are read under a further hold, after the days, so they can be slightly newer than
  // the day figures. Either count failing discards the whole chunk.
  auto conn = db.get_conn();
  auto pcs = veradazud_db::clients::queries::count_clients(*conn);
  if (!pcs) return {in_error, pcs.error()};
  auto members = veradazud_db::members::queries::count_members(*conn, {});
  if (!members) return {in_error, members.error()};
  out.total_pcs = *pcs;
  out.member_count = *members;
  return out;
}

// One chunk, on the worker pool.
PushOutcome push_dates(veradazud_db::DbConn& db, std::uint64_t timeout_secs, std::vector<Date> const& chunk) {
  if (chunk.empty()) return PushOutcome::Skipped;
  auto const base = cloud_link::cloud_http_base();
  if (!base) return PushOutcome::Skipped;
  auto const token = cloud_credential::cloud_access_token(db);
  if (!token || token->empty()) return PushOutcome::Skipped;
  // Read again for each chunk, so a settings change during a long push takes effect from the next
  // chunk.
  auto const s = read_settings();
  if (!iso_currency(s.currency)) {
    vzlog::debug(LOG_TARGET, "owner_summary: no ISO currency code set, skipping push");
    return PushOutcome::Skipped;
  }
  // Every body states the current business date and its start, even when the chunk holds only
  // older days.
  auto const today = txq::current_business_date(s.day_start_hour);
  auto const day = cloud_link::business_day_range(today, s.day_start_hour);
  if (!day) {
    held_back_warning("owner_summary: business day start: " + day.error());
    return PushOutcome::Failed;
  }
  // Fixed before the computation, so the moment that cuts off the session figures is the same one
  // sent as captured_at.
  auto const captured_at = now_epoch();
  // Two kinds of failure are kept apart: an empty optional means an exception was thrown and
  // already logged, while a Result holding an error is logged by the code below. Without the catch
  // blocks an exception here would leave push_dates instead of becoming Failed, and the loop could
  // not back off.
  auto guarded = [&]() -> std::optional<Result<Figures>> {
    try {
      return compute_chunk(db, chunk, s.day_start_hour, captured_at);
    } catch (std::exception const& e) {
      held_back_warning(std::string("owner_summary: compute task failed: ") + e.what());
    } catch (...) {
      held_back_warning("owner_summary: compute task failed: unknown error");
    }
    return std::nullopt;
  };
  auto const computed = guarded();
  if (!computed) return PushOutcome::Failed;
  auto const& figures = *computed;
  if (!figures) {
    held_back_warning("owner_summary: compute failed: " + figures.error());
    return PushOutcome::Failed;
  }
  auto const body = build_body(s.currency, s.fraction_digits, captured_at, analytics::date_text(today), day->first,
                               figures->total_pcs, figures->member_count, figures->days);
  // Capped before the cast, since a huge unsigned value would not fit the signed seconds count.
  // The callers' 20 and 4 pass unchanged.
  auto const timeout = std::chrono::seconds(
      std::min<std::uint64_t>(timeout_secs, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
  auto const answer =
      cloud_http::http_call("POST", *base + OWNER_SUMMARY_PATH, *token, std::optional<std::string>(body.dump()), timeout);
  if (answer.client_failed) {
    held_back_warning("owner_summary: build client failed: " + answer.error);
    return PushOutcome::Failed;
  }
  if (!answer.status) {
    held_back_warning("owner_summary: " + answer.error);
    return PushOutcome::Failed;
  }
  auto const code = *answer.status;
  if (code >= 200 && code <= 299) {
    vzlog::debug(LOG_TARGET, "owner_summary: pushed " + std::to_string(figures->days.size()) + " day(s)");
    return PushOutcome::Pushed;
  }
  // These two are logged at debug level and leave the warning slot free for other problems. They
  // still count as Failed, so the loop backs off.
  if (code == 401 || code == 404) {
    vzlog::debug(LOG_TARGET, "owner_summary: HTTP " + status_text(code) + " (will retry)");
    return PushOutcome::Failed;
  }
  held_back_warning("owner_summary: HTTP " + status_text(code));
  return PushOutcome::Failed;
}

// Waits on a timer bound to the coroutine's own executor, so no thread is blocked meanwhile. A
// cancelled wait ends with an exception, which passes on to the awaiting coroutine.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

// Lists the given number of days ending with end itself, oldest first, and cuts the list into runs
// of at most CHUNK_DAYS. With end on the 10th and days 3, i runs 3, 2, 1 and gives the 8th, 9th
// and 10th. Zero days gives no chunks, which push_last_days reports as Skipped.
std::vector<std::vector<Date>> chunk_dates(Date end, std::uint32_t days) {
  std::vector<Date> all;
  all.reserve(days);
  for (std::uint32_t i = days; i > 0; --i) {
    // The cast to a signed type must come before the minus, or the unsigned offset would wrap
    // around. Dates that add_days cannot form are left out.
    if (auto d = analytics::add_days(end, -static_cast<std::int64_t>(i - 1))) all.push_back(*d);
  }
  std::vector<std::vector<Date>> out;
  for (std::size_t at = 0; at < all.size(); at += CHUNK_DAYS)
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                     all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + CHUNK_DAYS, all.size())));
  return out;
}

// Identifies what a backfill was sent with, such as "USD:2". Changing either the currency or the
// digits gives another marker, and so makes run_backfill_once send everything again.
std::string backfill_marker(std::string_view currency, std::uint8_t fraction_digits) {
  return std::string(currency) + ":" + std::to_string(fraction_digits);
}

// A system clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_epoch() {
  auto const s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

// Lets through one warning per WARNING_INTERVAL across the process, and takes the slot in the same
// call, so call it only when about to warn. If the clock is set back, the elapsed time turns
// negative and warnings stay held until the clock catches up.
bool should_emit_warning() {
  auto const now = now_epoch();
  auto last = LAST_PUSH_WARNING_AT.load();
  // Saturating: a stored time in the future never overflows the difference.
  auto const elapsed = (last > 0 && now < std::numeric_limits<std::int64_t>::min() + last) ? 0 : now - last;
  if (elapsed < WARNING_INTERVAL.count()) return false;
  // If two threads get this far together, only the one whose exchange succeeds may warn; the other
  // sees a changed value and gets false.
  return LAST_PUSH_WARNING_AT.compare_exchange_strong(last, now);
}

// Only a to z are changed, by arithmetic and not by locale, so "usd" becomes "USD" under any
// system language. Other characters are kept and left for iso_currency to reject.
std::string normalized_currency(std::string_view code) {
  auto out = std::string(veradazud_types::text::trim(code));
  for (auto& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Gives one summary per distinct date, in ascending order, whatever the order of the input. The
// first failing date ends the call with its error, and the summaries already built are dropped.
Result<std::vector<DaySummary>> compute_day_summaries(veradazud_db::Connection& c, std::vector<Date> const& dates,
                                                     std::uint8_t day_start_hour, std::int64_t now) {
  auto const h = std::min<std::uint8_t>(day_start_hour, 23);
  auto sorted = dates;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<DaySummary> out;
  out.reserve(sorted.size());
  for (auto const& d : sorted) {
    auto const range = cloud_link::business_day_range(d, h);
    if (!range) return {in_error, range.error()};
    auto const figures = cloud_link::compute_earnings_figures(c, range->first, range->second, h);
    if (!figures) return {in_error, figures.error()};
    DaySummary s;
    s.business_date = analytics::date_text(d);
    // The session report stops at now for a business day still under way, while the earnings query
    // above gets the full day range.
    auto const report = sessq::get_completed_pc_session_report(c, range->first, std::min(range->second, now), h);
    if (!report) return {in_error, report.error()};
    // The report lists starts by date; only the entry for this date is used. With no such entry
    // session_count keeps its default.
    for (auto const& [date, count] : report->daily_starts)
      if (date == s.business_date) s.session_count = count;
    std::int64_t busy = 0;
    for (auto const seconds : report->busy_seconds_by_hour) {
      // Checked before adding, because signed overflow is undefined; the sum stops at the maximum
      // instead.
      if (seconds > 0 && busy > std::numeric_limits<std::int64_t>::max() - seconds)
        busy = std::numeric_limits<std::int64_t>::max();
      else
        busy += seconds;
    }
    // Whole minutes, rounded down: 119 seconds give 1. A zero or negative sum gives 0.
    s.occupied_minutes = busy < 1 ? 0 : busy / 60;
    s.total_minor = figures->total;
    s.sessions_minor = figures->sessions;
    s.orders_minor = figures->orders;
    s.topups_minor = figures->topups;
    s.refunds_minor = figures->refunds;
    s.expenses_minor = figures->expenses;
    out.push_back(std::move(s));
  }
  return out;
}

json summary_json(DaySummary const& d) {
  return json{{"business_date", d.business_date}, {"expenses_minor", d.expenses_minor},
              {"occupied_minutes", d.occupied_minutes}, {"orders_minor", d.orders_minor},
              {"refunds_minor", d.refunds_minor}, {"session_count", d.session_count},
              {"sessions_minor", d.sessions_minor}, {"topups_minor", d.topups_minor},
              {"total_minor", d.total_minor}};
}

json build_body(std::string const& currency, std::uint8_t fraction_digits, std::int64_t captured_at,
                std::string const& current_business_date, std::int64_t current_business_day_start,
                std::uint32_t total_pcs, std::uint64_t member_count, std::vector<DaySummary> const& days) {
  // Starts as an explicit array, so that no days are sent as [] and not as null.
  json list = json::array();
  for (auto const& d : days) list.push_back(summary_json(d));
  // nlohmann::json keeps object keys sorted, as the cloud expects.
  return json{{"captured_at", captured_at},
              {"currency", currency},
              {"current_business_date", current_business_date},
              {"current_business_day_start", current_business_day_start},
              {"days", std::move(list)},
              {"fraction_digits", fraction_digits},
              {"member_count", member_count},
              {"total_pcs", total_pcs}};
}

// Sends the chunks in turn, oldest dates first, and stops at the first one that is not Pushed,
// returning its outcome. Earlier chunks stay sent and nothing records the position, so the next
// call starts again from the oldest date. Pushed therefore means that all chunks went through.
asio::awaitable<PushOutcome> push_last_days(std::shared_ptr<veradazud_db::DbConn> db, std::uint64_t timeout_secs,
                                            std::uint32_t days) {
  std::uint8_t h = 0;
  {
    // The block ends the lock before the first co_await; a mutex held across a suspension could be
    // released on another thread.
    auto g = veradazud_types::types::settings::global_settings()->lock();
    h = std::min<std::uint8_t>(g->system.day_start_hour, 23);
  }
  auto const chunks = chunk_dates(txq::current_business_date(h), days);
  if (chunks.empty()) co_return PushOutcome::Skipped;
  for (auto const& chunk : chunks) {
    // Captures copies, including the shared pointer, so the job does not depend on this
    // coroutine's frame while it sits on the worker thread.
    auto job = [db, timeout_secs, chunk] { return push_dates(*db, timeout_secs, chunk); };
    auto const outcome = co_await veradazud_server::sync::run_blocking(worker_pool(), std::move(job));
    if (outcome != PushOutcome::Pushed) co_return outcome;
  }
  co_return PushOutcome::Pushed;
}

// Sends 366 days once per currency and digits pair. The marker is stored only after the whole push
// succeeded, so an interrupted backfill is repeated from its first date. It is built before the
// push: if the settings change meanwhile, the old marker is stored, differs at the next check and
// causes another run.
asio::awaitable<void> run_backfill_once(std::shared_ptr<veradazud_db::DbConn> db) {
  auto const s = read_settings();
  auto const marker = backfill_marker(s.currency, s.fraction_digits);
  auto read_job = [db] {
    auto conn = db->get_conn();
    auto v = veradazud_db::app_settings::get(*conn, BACKFILL_KEY);
    // A failed read and a missing value both give an empty optional, which equals no marker, so
    // the backfill runs in either case.
    return v && *v ? std::optional<std::string>(**v) : std::nullopt;
  };
  auto const stored = co_await veradazud_server::sync::run_blocking(worker_pool(), std::move(read_job));
  if (stored == marker) co_return;
  auto push = push_last_days(db, LOOP_TIMEOUT_SECS, 366);
  if (co_await std::move(push) != PushOutcome::Pushed) co_return;
  auto write_job = [db, marker] {
    auto conn = db->get_conn();
    auto w = veradazud_db::app_settings::set(*conn, BACKFILL_KEY, marker);
    // An empty string stands for success in the check below, so an error without a message needs a
    // text of its own.
    return w ? std::string() : (w.error().message.empty() ? std::string("write failed") : w.error().message);
  };
  auto const error = co_await veradazud_server::sync::run_blocking(worker_pool(), std::move(write_job));
  if (error.empty())
    vzlog::info(LOG_TARGET, "owner_summary: 366-day backfill complete");
  else
    vzlog::warn(LOG_TARGET, "owner_summary: could not persist backfill marker: " + error);
}

// Sends today and yesterday, waiting no longer than about the given bound. When time runs out the
// push is not cancelled; only the waiting ends.
asio::awaitable<void> push_on_shutdown(std::shared_ptr<veradazud_db::DbConn> db, std::chrono::milliseconds bound) {
  auto const ex = co_await asio::this_coro::executor;
  // Shared, because the completion handler may set it after this coroutine has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The push runs on as a task of its own, so that the wait below can end
  // (or be cancelled) while a request or the database work is under way.
  auto push = push_last_days(std::move(db), SHUTDOWN_TIMEOUT_SECS, 2);
  // The handler ignores both the exception and the outcome: a failed push must also end the wait.
  asio::co_spawn(ex, std::move(push), [done](std::exception_ptr, PushOutcome) { done->store(true); });
  auto const until = std::chrono::steady_clock::now() + bound;
  constexpr auto STEP = std::chrono::milliseconds(10);
  while (!done->load()) {
    auto const left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      vzlog::debug(LOG_TARGET, "owner_summary: shutdown push timed out");
      co_return;
    }
    // The last sleep is shortened to the time left, so a bound of 25 ms is waited out as roughly
    // 10, 10 and 5.
    co_await sleep_for(std::min<std::chrono::steady_clock::duration>(left, STEP));
  }
}

// Doubles the pause with each failure in a row, up to 12 ticks: 1, 2, 4, 8, then 12 from the fifth
// on, where the shift gives 16.
std::uint32_t backoff_ticks(std::uint32_t failures) {
  if (failures == 0) return 0;
  // Keeps the shift below the width of the 64-bit value; shifting by 64 or more is undefined.
  if (failures > 32) return 12;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{1} << (failures - 1), 12));
}

// Both functions must run on the same time line, since the loop sleeps for differences between
// now() values. Passing another LoopClock lets the loop run on a different time source.
LoopClock steady_loop_clock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) { return sleep_for(d); }};
}

// Each tick pushes three days. Once that succeeds, a 35-day push follows if one is due, and then
// the backfill check. Failed sets a number of ticks to sit out; Skipped changes no counter, so a
// push that is not set up is simply tried again at the next tick.
asio::awaitable<void> run_owner_summary_loop(std::shared_ptr<veradazud_db::DbConn> db,
                                             std::chrono::steady_clock::duration tick, LoopClock clock) {
  using steady = std::chrono::steady_clock;
  std::uint32_t failures = 0;
  std::uint32_t skip_ticks = 0;
  std::optional<steady::time_point> last_full_push;
  auto back_off = [&] {
    // Stops at the maximum, as wrapping to 0 would end the back-off.
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
    skip_ticks = backoff_ticks(failures);
  };
  // The first deadline is already due, so the first push starts without a sleep.
  auto deadline = clock.now();
  for (;;) {
    if (auto const left = deadline - clock.now(); left > steady::duration::zero()) co_await clock.sleep(left);
    // A late tick is not caught up: the next one comes a whole tick after it.
    auto const fired = clock.now();
    // Up to one second late, the next deadline is counted from the planned time, so small delays
    // do not add up. With a tick of 300 s and a deadline at 1000, firing at 1000.4 gives 1300, but
    // firing at 1005 gives 1305.
    deadline = fired - deadline > std::chrono::seconds(1) ? fired + tick : deadline + tick;
    if (skip_ticks > 0) {
      --skip_ticks;
      continue;
    }
    auto recent = push_last_days(db, LOOP_TIMEOUT_SECS, 3);
    auto const outcome = co_await std::move(recent);
    if (outcome == PushOutcome::Failed) {
      back_off();
      continue;
    }
    if (outcome == PushOutcome::Skipped) continue;
    failures = 0;
    // Empty at start, so the first successful short push is followed by a full one. The time is
    // stored only on Pushed; after any other outcome the full push stays due.
    if (!last_full_push || clock.now() - *last_full_push >= FULL_PUSH_INTERVAL) {
      auto full = push_last_days(db, LOOP_TIMEOUT_SECS, 35);
      auto const full_outcome = co_await std::move(full);
      if (full_outcome == PushOutcome::Failed) {
        back_off();
        continue;
      }
      if (full_outcome == PushOutcome::Pushed) last_full_push = clock.now();
    }
    // Its outcome does not touch the failure count. Once the marker matches, this costs one
    // settings read per tick.
    auto backfill = run_backfill_once(db);
    co_await std::move(backfill);
  }
}

bool start_owner_summary_loop(asio::any_io_executor ex, std::shared_ptr<veradazud_db::DbConn> db) {
  bool expected = false;
  // The exchange lets only one caller in the process start the loop. The flag is not cleared when
  // the loop ends, so later calls still return false.
  if (!LOOP_STARTED.compare_exchange_strong(expected, true)) return false;
  auto loop = run_owner_summary_loop(std::move(db));
  // The loop has no normal exit, so this handler reports the exception that ended it.
  asio::co_spawn(ex, std::move(loop), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (std::exception const& x) {
      vzlog::warn(LOG_TARGET, std::string("owner_summary: loop ended: ") + x.what());
    } catch (...) {
      vzlog::warn(LOG_TARGET, "owner_summary: loop ended");
    }
  });
  return true;
}

}  // namespace veradazud_server::models::owner_summary
