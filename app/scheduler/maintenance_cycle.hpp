#pragma once
// The scheduled upkeep cycle: the due backup and the due upkeep sequence,
// run with the trigger "auto" and no cashier, each step on the blocking pool.
//
// Include from .cpp files only (Asio).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "veradazud_db/db_conn.hpp"

namespace VeradAzud::maintenance {

inline constexpr char EVENT_CYCLE_FINISHED[] = "maintenance_scheduled_cycle_finished";

// No failure stops the cycle; each is logged. Emits the finished event.
boost::asio::awaitable<void> run_scheduled_cycle(App& app, std::shared_ptr<veradazud_db::DbConn> db, bool backup_due,
                                                 bool maintenance_due);

}  // namespace VeradAzud::maintenance
