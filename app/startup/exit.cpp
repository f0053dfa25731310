#include "startup/exit.hpp"
#include "veradazud_server/models/server/requests/station_logs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "app.hpp"
#include "startup/console.hpp"
#include "startup/housekeeping.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "startup/panic_hook.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/owner_summary.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

std::atomic<std::uint8_t> EXIT_CLEANUP_STATE{EXIT_NOT_STARTED};

namespace {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using namespace std::chrono_literals;

// The line of the signed-in cashier's stop: the cashier id is copied under
// the station server's lock, which is released before the line is written.
asio::awaitable<void> log_server_stopped(veradazud_server::state::AppState const& state) {
  if (!state.server) co_return;
  std::optional<std::string> cashier_id;
  {
    auto g = co_await state.server->lock();
    if (auto c = g->get_cashier()) cashier_id = c->id;
  }
  auto line = veradazud_server::models::server::log_action(state.server, SERVER_CATEGORY, SERVER_STOPPED_ACTION,
                                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                           std::move(cashier_id));
  co_await std::move(line);
}

// The access log, its closing snapshot through the station server object,
// the owner summaries' last push and the action log.
ExitServices default_services() {
  ExitServices s;
  s.access_log_enabled = [] { return veradazud_server::models::access_log::is_enabled(); };
  s.access_log_shutdown = [] { return veradazud_server::models::access_log::shutdown(); };
  s.log_server_stopped = log_server_stopped;
  // The last 2 business days; the push is left behind when the routine's
  // 5 s are up (its wait gives way at once), and ends within its time-out.
  s.push_owner_summary = [](veradazud_server::state::AppState const& state) -> asio::awaitable<void> {
    if (!state.db) co_return;
    auto push = veradazud_server::models::owner_summary::push_on_shutdown(state.db);
    co_await std::move(push);
  };
  // The closing lines of every connected station and its running session.
  s.record_access_log_snapshot = [](veradazud_server::state::AppState const& state) -> asio::awaitable<void> {
    if (!state.server) co_return;
    auto snap = veradazud_server::models::server::record_access_log_snapshot(state.server, false);
    co_await std::move(snap);
  };
  return s;
}

std::mutex g_services_mu;
std::shared_ptr<ExitServices const> g_services = std::make_shared<ExitServices const>(default_services());

std::shared_ptr<ExitServices const> services() {
  std::lock_guard lk(g_services_mu);
  return g_services;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Sets the state to "finished" however the routine ends, so that waiting
// callers and exit requests are released also when it is abandoned.
struct FinishGuard {
  ~FinishGuard() { EXIT_CLEANUP_STATE.store(EXIT_FINISHED); }
};

void spawn_reporting(asio::any_io_executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (e) panic_hook::report(e);
  });
}

}  // namespace

void install_exit_services(ExitServices s) {
  std::lock_guard lk(g_services_mu);
  g_services = std::make_shared<ExitServices const>(std::move(s));
}

ExitServices current_exit_services() { return *services(); }

asio::awaitable<void> on_exit(App& app) {
  std::uint8_t expected = EXIT_NOT_STARTED;
  if (!EXIT_CLEANUP_STATE.compare_exchange_strong(expected, EXIT_RUNNING)) {
    if (expected == EXIT_FINISHED) co_return;
    while (EXIT_CLEANUP_STATE.load() == EXIT_RUNNING) co_await sleep_for(10ms);
    co_return;
  }
  FinishGuard finish;
  // Missing only when an interrupt ended the start-up before the state was
  // assembled: the steps that need it have nothing to do then.
  auto const state = app.managed().try_get<veradazud_server::state::AppState>();
  if (!state) vzlog::info("veradazud_server", "exit during start-up: no application state yet");
  auto const svc = services();

  if (state && svc->access_log_enabled && svc->access_log_enabled() && svc->record_access_log_snapshot) {
    co_await svc->record_access_log_snapshot(*state);
  }
  if (svc->access_log_shutdown) co_await svc->access_log_shutdown();
  if (state && svc->push_owner_summary) {
    using namespace asio::experimental::awaitable_operators;
    auto const outcome = co_await (svc->push_owner_summary(*state) || sleep_for(5000ms));
    if (outcome.index() == 1) vzlog::debug("veradazud_server", "owner_summary: shutdown push timed out");
  }
  if (state && svc->log_server_stopped) co_await svc->log_server_stopped(*state);
  // After the last write: the file alone then holds everything (a copy of it
  // is a whole backup), and nothing written later is lost in silence.
  if (state && state->db) state->db->close_file();
}

namespace {

boost::asio::awaitable<void> restart_later(App* app) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(500));
  co_await t.async_wait(boost::asio::use_awaitable);
  co_await on_exit(*app);
  app->restart();
}

}  // namespace

void restart_soon(App& app) {
  boost::asio::co_spawn(runtime_a().executor(), restart_later(&app), [](std::exception_ptr e) {
    if (e) panic_hook::report(e);
  });
}

bool on_exit_requested(App& app, int code) {
  print_out("Exit requested");
  if (code == RESTART_EXIT_CODE || EXIT_CLEANUP_STATE.load() == EXIT_FINISHED) return true;
  App* a = &app;
  spawn_reporting(runtime_a().executor(), [](App* a, int code) -> asio::awaitable<void> {
    co_await on_exit(*a);
    a->exit(code);
  }(a, code));
  return false;
}

void on_final_exit() {
  ipc_breadcrumb::mark_clean();
  delete_pid_file();
}

namespace {

// The process-wide interrupt state. Leaked on purpose: the watcher's signal
// set lives on the start-up runtime, which outlives every destructor.
struct Interrupts {
  std::mutex mu;
  std::condition_variable cv;
  bool interrupted = false;        // guarded by mu
  bool watching = false;           // guarded by mu
  std::atomic<App*> app{nullptr};
  std::atomic<bool> exit_taken{false};
};

Interrupts& interrupts() {
  static Interrupts& i = *new Interrupts();
  return i;
}

char const* signal_line(int sig) {
  return sig == SIGTERM ? "SIGTERM received, shutting down gracefully" : "SIGINT received, shutting down gracefully";
}

asio::awaitable<void> interrupt_loop(std::shared_ptr<asio::signal_set> signals) {
  auto& st = interrupts();
  for (;;) {
    int const sig = co_await signals->async_wait(asio::use_awaitable);
    if (st.exit_taken.exchange(true)) {
      vzlog::info("veradazud_server", "signal received while the exit is already under way", {{"signal", sig}});
      continue;
    }
    print_out(signal_line(sig));
    App* a = nullptr;
    {
      std::lock_guard lk(st.mu);
      st.interrupted = true;
      a = st.app.load();
    }
    st.cv.notify_all();
    if (!a) {
      // Nothing has started that the exit routine would end.
      vzlog::info("veradazud_server", "interrupted before the application started; ending");
      on_final_exit();
      panic_hook::end_process(0);
    }
    co_await on_exit(*a);
    a->exit(0);
  }
}

}  // namespace

void watch_interrupts() {
  auto& st = interrupts();
  {
    std::lock_guard lk(st.mu);
    if (st.watching) return;
    st.watching = true;
  }
  // The listener is installed before this returns, so that an interrupt
  // arriving right after is not lost to the default handler.
  std::shared_ptr<asio::signal_set> signals;
  try {
    signals = std::make_shared<asio::signal_set>(runtime_b().executor(), SIGINT, SIGTERM);
  } catch (...) {
    panic_hook::report(std::current_exception());
    return;
  }
  spawn_reporting(runtime_b().executor(), interrupt_loop(std::move(signals)));
}

void start_interrupt_task(App& app) {
  interrupts().app.store(&app);
  watch_interrupts();
}

bool startup_interrupted() {
  auto& st = interrupts();
  std::lock_guard lk(st.mu);
  return st.interrupted;
}

bool sleep_unless_interrupted(std::chrono::milliseconds d) {
  auto& st = interrupts();
  std::unique_lock lk(st.mu);
  return st.cv.wait_for(lk, d, [&] { return st.interrupted; });
}

bool manage_state_unless_interrupted(App& app, std::shared_ptr<veradazud_server::state::AppState> state) {
  auto& st = interrupts();
  std::lock_guard lk(st.mu);
  if (st.interrupted) return false;
  app.managed().manage(std::move(state));
  return true;
}

}  // namespace VeradAzud
