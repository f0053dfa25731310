#pragma once
// The durable rows of virtual print jobs that reached the print service, as
// the spool sees them: saved by billing id (a billed row never changes
// again), loaded, and listed for the restart sweep. Each call holds the
// database lock for its statements only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/print_jobs/virtual_prints.hpp"
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_server::models::server::virtual_print {

// Finished rows older than this are pruned before the unbilled ones are listed.
inline constexpr std::int64_t FINISHED_ROW_KEEP_SECS = 172'800;
inline constexpr std::int64_t JOB_LIST_LIMIT = 32;

veradazud_db::print_jobs::queries::VirtualPrintRecord record_from_durable(veradazud_virtual_print::DurableJob const& job);
// Nothing for a row whose stage is none of the five.
std::optional<veradazud_virtual_print::DurableJob> durable_from_record(
    veradazud_db::print_jobs::queries::VirtualPrintRecord const& rec);

veradazud_types::Result<void> save_job_row(veradazud_db::DbConn& db, veradazud_virtual_print::DurableJob const& job);
std::optional<veradazud_virtual_print::DurableJob> load_job_row(veradazud_db::DbConn& db, std::string const& billing_id);
std::vector<veradazud_virtual_print::DurableJob> unbilled_job_rows(veradazud_db::DbConn& db);
std::vector<veradazud_virtual_print::DurableJob> submitted_job_rows(veradazud_db::DbConn& db);

}  // namespace veradazud_server::models::server::virtual_print
