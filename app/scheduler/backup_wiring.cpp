#include "scheduler/backup_wiring.hpp"

#include <nlohmann/json.hpp>

#include "startup/db_recovery.hpp"
#include "veradazud_db/backup.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud {

CreateDbsOptions backup_db_options() {
  namespace bk = veradazud_db::backup;
  db_recovery::BackupOps ops;
  ops.list_backups = [](std::filesystem::path const& dir) {
    namespace jc = veradazud_types::json_codec;
    return jc::to_json<jc::OrderedJson>(bk::list_backups(dir.string(), {}));
  };
  ops.stage_restore = [](std::filesystem::path const& live, std::filesystem::path const& chosen) -> Result<void> {
    auto r = bk::stage_restore(live.string(), chosen.string());
    if (!r) return {veradazud_types::in_error, r.error()};
    return {};
  };
  db_recovery::install_backup_ops(std::move(ops));
  CreateDbsOptions options;
  options.finalize_pending_restore = [](std::string const& db_path) { return bk::finalize_pending_restore(db_path); };
  return options;
}

}  // namespace VeradAzud
