#pragma once
// The guard of a writer into the data folders (backups, dumps, member files
// and photos): it waits until no data-folder move runs and holds the next one
// off until it goes, so that no file lands in a folder a move has already
// copied, and the folder is resolved after it is taken.
//
// Include from .cpp files only (Asio).

#include <boost/asio/awaitable.hpp>

#include "services/folders.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::folders {

inline boost::asio::awaitable<PathMigrationGuard> no_folder_move() {
  auto locking = path_migration_lock().lock();
  co_return co_await std::move(locking);
}

}  // namespace VeradAzud::folders
