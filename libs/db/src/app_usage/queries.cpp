#include "veradazud_db/app_usage/queries.hpp"

#include <string>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::app_usage::queries {

using veradazud_types::in_error;
namespace cs = veradazud_types::types::client_server;

bool is_station_program_exe(std::string_view exec) {
  auto const slash = exec.find_last_of("/\\");
  auto const name = veradazud_types::text::ascii_lower(
      veradazud_types::text::trim(slash == std::string_view::npos ? exec : exec.substr(slash + 1)));
  return name.rfind("zididurador", 0) == 0;
}

namespace {

Result<std::string> app_id(Connection& c, cs::AppUsageEntryPayload const& e) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id FROM apps WHERE app_name = ?1 AND app_exec = ?2 AND app_title = ?3"));
  st.bind_all(e.app_name, e.app_exec, e.app_title);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (has) {
    auto id = st.opt_text(0);
    if (id) return Result<std::string>(boost::system::in_place_value, std::move(*id));
  }
  std::string id = veradazud_types::new_uuid_v4();
  VZ_DB_TRY(c.exec_cached("INSERT INTO apps (id, app_name, app_exec, app_title) VALUES (?1, ?2, ?3, ?4)", id,
                          e.app_name, e.app_exec, e.app_title));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

}  // namespace

Result<std::size_t> persist_app_usage_batch(Connection& c, cs::AppUsageBatchPayload const& batch) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c));
  if (batch.kind == cs::AppUsageBatchKind::Final)
    VZ_DB_TRY(c.exec_cached("DELETE FROM app_usage WHERE session_id = ?1 AND mac_address = ?2", batch.session_id,
                            batch.mac_address));
  std::size_t stored = 0;
  for (auto const& e : batch.entries) {
    if (is_station_program_exe(e.app_exec)) continue;
    auto id = app_id(c, e);
    if (!id) return {in_error, id.error()};
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO app_usage (session_id, member_id, mac_address, app_id, run_time, used_time, start_time, "
        "end_time, is_unknown) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        batch.session_id, batch.member_id, batch.mac_address, *id, static_cast<std::int64_t>(e.run_time),
        static_cast<std::int64_t>(e.used_time), e.start_time, e.end_time, e.is_unknown ? 1 : 0));
    ++stored;
  }
  VZ_DB_TRY(tx.commit());
  return stored;
}

}  // namespace veradazud_db::app_usage::queries
