#pragma once
// The cloud work among the background tasks: the member snapshot sync, which
// first waits a bounded time for the cloud credential, then starts the owner
// summaries' loop and sends the linked members' changed snapshots once a
// minute, and the cloud backup shortly after start when the owner asked for
// one.
//
// Include from .cpp files only (Asio).

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "scheduler/background.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace VeradAzud::cloud_tasks {

inline constexpr background::Seconds CREDENTIAL_WAIT_LIMIT{60};

// Until the cloud credential is ready, at most CREDENTIAL_WAIT_LIMIT on
// `clock`; the outcome is not examined.
boost::asio::awaitable<void> wait_for_cloud_credential(background::Clock& clock);

// Before the member sync's first pass: the credential wait, then the owner
// summaries' loop spawned on `ex`, once in the process however often this
// runs.
boost::asio::awaitable<void> member_sync_start(background::Clock& clock, std::shared_ptr<veradazud_db::DbConn> db,
                                               boost::asio::any_io_executor ex);

// One pass of the member snapshot sync (blocking work on `blocking`).
boost::asio::awaitable<veradazud_types::Result<void>> member_sync_pass(std::shared_ptr<veradazud_db::DbConn> db,
                                                                      boost::asio::any_io_executor blocking);

// The app setting "cloud.backup.on_start" reads true (absent or unreadable: false).
bool cloud_backup_on_start_enabled(veradazud_db::DbConn& db);
// One cloud backup, its outcome logged ("cloud backup on start: completed"
// with `ts`, or the warning "cloud backup on start: failed" with `error`).
boost::asio::awaitable<veradazud_types::Result<void>> cloud_backup_on_start(std::shared_ptr<veradazud_db::DbConn> db,
                                                                           boost::asio::any_io_executor blocking);

}  // namespace VeradAzud::cloud_tasks
