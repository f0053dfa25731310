#include "exit.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <csignal>
#include <mutex>

#include "app.hpp"
#include "console.hpp"
#include "housekeeping.hpp"
#include "ipc_breadcrumb.hpp"
#include "panic_hook.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

std::atomic<std::uint8_t> EXIT_CLEANUP_STATE{EXIT_NOT_STARTED};

namespace {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using namespace std::chrono_literals;

// The access log is part of the program; the snapshot through the station
// server object, the owner summaries and the action log are installed by
// their services.
ExitServices default_services() {
  ExitServices s;
  s.access_log_enabled = [] { return veradazud_server::models::access_log::is_enabled(); };
  s.access_log_shutdown = [] { return veradazud_server::models::access_log::shutdown(); };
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
  auto const state = app.managed().state<veradazud_server::state::AppState>();
  auto const svc = services();

  if (svc->access_log_enabled && svc->access_log_enabled() && svc->record_access_log_snapshot) {
    co_await svc->record_access_log_snapshot(*state);
  }
  if (svc->access_log_shutdown) co_await svc->access_log_shutdown();
  if (svc->push_owner_summary) {
    using namespace asio::experimental::awaitable_operators;
    auto const outcome = co_await (svc->push_owner_summary(*state) || sleep_for(5000ms));
    if (outcome.index() == 1) vzlog::debug("veradazud_server", "owner_summary: shutdown push timed out");
  }
  if (svc->log_server_stopped) co_await svc->log_server_stopped(*state);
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

void start_interrupt_task(App& app) {
  // The listener is installed before this returns, so that an interrupt
  // arriving right after start-up is not lost to the default handler.
  std::shared_ptr<asio::signal_set> signals;
  try {
    signals = std::make_shared<asio::signal_set>(runtime_b().executor(), SIGINT);
  } catch (...) {
    panic_hook::report(std::current_exception());
    return;
  }
  App* a = &app;
  spawn_reporting(runtime_b().executor(), [](App* a, std::shared_ptr<asio::signal_set> signals) -> asio::awaitable<void> {
    co_await signals->async_wait(asio::use_awaitable);
    print_out("SIGINT received, shutting down gracefully");
    co_await on_exit(*a);
    a->exit(0);
  }(a, std::move(signals)));
}

}  // namespace VeradAzud
