#pragma once
// The setup step: called once by the shell, on the main thread, when its
// event loop is ready and before any window event or UI command is handled.
// It writes the pid file, starts the interrupt watcher, publishes the UI
// handle, resolves the data folders, sizes the main window, opens the
// database, registers the shared state, and then either stops (recovery mode)
// or starts the background work.

#include "veradazud_types/result.hpp"

namespace VeradAzud {

class App;
struct CreateDbsOptions;

// An error text is fatal to start-up; only the database opening gives one.
[[nodiscard]] veradazud_types::Result<void> setup(App& app);
[[nodiscard]] veradazud_types::Result<void> setup(App& app, CreateDbsOptions const& db_options);

inline constexpr char RECOVERY_MODE_WARNING[] = "startup: recovery mode active, background services not started";

}  // namespace VeradAzud
