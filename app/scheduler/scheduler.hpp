#pragma once
// The maintenance scheduler: a background loop that runs one tick every five
// minutes. A tick decides from the maintenance settings and the last runs
// kept in app_settings whether the scheduled backup and the scheduled upkeep
// are due, and runs the scheduled cycle when either is.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "scheduler/background.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::scheduler {

inline constexpr char RECOVERY_WARNING[] = "scheduler: database recovery mode active, maintenance cycle disabled";
inline constexpr char TICK_FAILED[] = "scheduler tick failed";
inline constexpr background::Seconds FIRST_TICK_DELAY{90};
inline constexpr background::Seconds TICK_PERIOD{300};

// What one tick found due (and ran).
struct TickOutcome {
  bool backup_due = false;
  bool maintenance_due = false;
};

// One tick judged at `now_unix` (local calendar time of those seconds). Fails
// only when the blocking configuration load itself failed.
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<TickOutcome>> tick(
    App& app, std::shared_ptr<veradazud_db::DbConn> db, std::int64_t now_unix);

// The loop as a background task: it ends at once with its warning in
// recovery mode; otherwise it waits 90 s, then ticks (at the wall-clock time
// of the tick) and waits 300 s after each tick, for ever.
background::Task task(App& app, std::shared_ptr<veradazud_db::DbConn> db);

}  // namespace VeradAzud::scheduler
