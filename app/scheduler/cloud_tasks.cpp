// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "scheduler/cloud_tasks.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_backup.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/owner_summary.hpp"

namespace VeradAzud::cloud_tasks {

namespace asio = boost::asio;

asio::awaitable<void> wait_for_cloud_credential(background::Clock& clock) {
  namespace credential = veradazud_server::models::cloud_credential;
  for (auto waited = background::Seconds(0); waited < CREDENTIAL_WAIT_LIMIT && !credential::is_ready();
       waited += background::Seconds(1)) {
    auto tick = clock.sleep(background::Seconds(1));
    co_await std::move(tick);
  }
}

asio::awaitable<void> member_sync_start(background::Clock& clock, std::shared_ptr<veradazud_db::DbConn> db,
                                        asio::any_io_executor ex) {
  auto wait = wait_for_cloud_credential(clock);
  co_await std::move(wait);
  veradazud_server::models::owner_summary::start_owner_summary_loop(std::move(ex), std::move(db));
}

asio::awaitable<veradazud_types::Result<void>> member_sync_pass(std::shared_ptr<veradazud_db::DbConn> db,
                                                               asio::any_io_executor blocking) {
  auto push = veradazud_server::models::cloud_sync::push_member_snapshots(std::move(db), std::move(blocking));
  co_await std::move(push);
  co_return veradazud_types::Result<void>{};
}

bool cloud_backup_on_start_enabled(veradazud_db::DbConn& db) {
  auto c = db.get_conn();
  auto v = veradazud_db::app_settings::get_bool(*c, veradazud_server::models::cloud_sync::BACKUP_ON_START_KEY);
  return v && *v;
}

asio::awaitable<veradazud_types::Result<void>> cloud_backup_on_start(std::shared_ptr<veradazud_db::DbConn> db,
                                                                    asio::any_io_executor blocking) {
  namespace vzlog = veradazud_types::log;
  auto backup = veradazud_server::models::cloud_sync::trigger_cloud_backup(std::move(db), std::move(blocking));
  auto done = co_await std::move(backup);
  if (done) vzlog::info("veradazud_server", "cloud backup on start: completed", {{"ts", *done}});
  else vzlog::warn("veradazud_server", "cloud backup on start: failed", {{"error", done.error()}});
  co_return veradazud_types::Result<void>{};
}

}  // namespace VeradAzud::cloud_tasks
