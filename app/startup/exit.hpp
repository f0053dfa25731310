#pragma once
// Ending the process in order. Closing the main window never ends the server
// by itself: the interface decides and asks for the exit; every exit request
// then passes through the exit routine exactly once before the process ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud {

class App;

// 0: the exit routine has not started; 1: it is running; 2: it has finished
// (or was abandoned). Only on_exit writes it.
extern std::atomic<std::uint8_t> EXIT_CLEANUP_STATE;
inline constexpr std::uint8_t EXIT_NOT_STARTED = 0;
inline constexpr std::uint8_t EXIT_RUNNING = 1;
inline constexpr std::uint8_t EXIT_FINISHED = 2;

// The shell's own restart; never held back.
inline constexpr int RESTART_EXIT_CODE = 2147483647;

inline constexpr char EVENT_WINDOW_RESIZED[] = "window-resized";
inline constexpr char EVENT_APP_CLOSE_REQUESTED[] = "app-close-requested";

// The steps of the exit routine that belong to other services. The access
// log's switch and close and the "serverStopped" line are there from the
// start; each step that is not installed is skipped.
struct ExitServices {
  std::function<bool()> access_log_enabled;
  std::function<boost::asio::awaitable<void>(veradazud_server::state::AppState const&)> record_access_log_snapshot;
  std::function<boost::asio::awaitable<void>()> access_log_shutdown;
  // Limited to 5 s by the routine.
  std::function<boost::asio::awaitable<void>(veradazud_server::state::AppState const&)> push_owner_summary;
  // Copies the station server object's text under its lock and writes the
  // action "serverStopped" of category "server".
  std::function<boost::asio::awaitable<void>(veradazud_server::state::AppState const&)> log_server_stopped;
};
void install_exit_services(ExitServices services);
ExitServices current_exit_services();

// The exit routine; safe to call from several tasks at once: one caller runs
// it, the others wait (10 ms steps) until it has finished. Before the shared
// state exists (an interrupt during start-up) it runs the steps that need
// none. Its last step closes the database file, after the last write.
boost::asio::awaitable<void> on_exit(App& app);

// Half a second from now (so that the window gets its answer first) runs the
// exit routine and starts the program anew; returns at once.
void restart_soon(App& app);

// The run handler's part for an exit request, on the main thread: prints
// "Exit requested"; true when the exit may proceed now (the restart code, or
// the routine has finished); otherwise starts a task on the shell's runtime
// that runs on_exit and asks for the exit again with the same code.
bool on_exit_requested(App& app, int code);
// The run handler's part for the final exit event: breadcrumbs marked clean,
// then the pid file deleted.
void on_final_exit();

// The interrupt watcher (on the start-up runtime), installed once by the
// start-up routine: SIGINT, and SIGTERM alike (a system shutdown, a logout, a
// service manager), prints "SIGINT received, shutting down gracefully" (or
// "SIGTERM received, ..."), runs on_exit and asks for exit code 0. A signal
// that comes before the application is registered ends the process at once
// with status 0 (breadcrumbs marked clean, no pid file left); a later signal
// while the exit is under way is only noted.
void watch_interrupts();
// Hands the application to the interrupt watcher (installing the watcher when
// the start-up routine did not).
void start_interrupt_task(App& app);

// An interrupt that arrives while the setup step is still running ends the
// start-up: the setup step stops at its next step, and the pauses of the
// database opening end early.
bool startup_interrupted();
// Sleeps for `d`, or less when an interrupt arrives; true when it did.
bool sleep_unless_interrupted(std::chrono::milliseconds d);
// Registers the shared state unless an interrupt came first (false then):
// the interrupt either sees the state and the exit routine uses it, or the
// setup step stops before making it.
bool manage_state_unless_interrupted(App& app, std::shared_ptr<veradazud_server::state::AppState> state);

inline constexpr char SERVER_STOPPED_ACTION[] = "serverStopped";
inline constexpr char SERVER_CATEGORY[] = "server";

}  // namespace VeradAzud
