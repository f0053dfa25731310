#include "veradazud_db/print_jobs/virtual_prints.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

// The column list of every read, in the order of VirtualPrintRecord.
#define VZ_VIRTUAL_PRINT_COLUMNS \
  "SELECT billing_id, mac, job_id, stage, printer_job, document, color, pages, amount, currency, session_id, " \
  "member_id FROM virtual_print_jobs "

namespace veradazud_db::print_jobs::queries {

Result<VirtualPrintRecord> virtual_print_row(Stmt const& s) {
  VirtualPrintRecord r;
  VZ_READ_INTO(r.billing_id, rows::text(s, 0));
  VZ_READ_INTO(r.mac, rows::text(s, 1));
  VZ_READ_INTO(r.job_id, rows::text(s, 2));
  VZ_READ_INTO(r.stage, rows::text(s, 3));
  VZ_READ_INTO(r.printer_job, rows::opt_text(s, 4));
  VZ_READ_INTO(r.document, rows::text(s, 5));
  VZ_TRY_ASSIGN(color, rows::int64(s, 6));
  r.color = color != 0;
  VZ_READ_INTO(r.pages, rows::int64(s, 7));
  VZ_READ_INTO(r.amount, rows::int64(s, 8));
  VZ_READ_INTO(r.currency, rows::text(s, 9));
  VZ_READ_INTO(r.session_id, rows::opt_text(s, 10));
  VZ_READ_INTO(r.member_id, rows::opt_text(s, 11));
  return r;
}

Result<std::optional<VirtualPrintRecord>> get_virtual_print(Connection& c, std::string_view billing_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(VZ_VIRTUAL_PRINT_COLUMNS "WHERE billing_id = ?1"));
  st.bind(1, billing_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<VirtualPrintRecord>{};
  VZ_TRY_ASSIGN(rec, virtual_print_row(st));
  return std::optional<VirtualPrintRecord>{std::move(rec)};
}

Result<void> save_virtual_print(Connection& c, VirtualPrintRecord const& r) {
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO virtual_print_jobs (billing_id, mac, job_id, stage, printer_job, document, color, pages, amount, "
      "currency, session_id, member_id, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "strftime('%s','now')) ON CONFLICT(billing_id) DO UPDATE SET stage = excluded.stage, "
      "printer_job = COALESCE(excluded.printer_job, printer_job), document = excluded.document, "
      "color = excluded.color, pages = excluded.pages, amount = excluded.amount, currency = excluded.currency, "
      "session_id = excluded.session_id, member_id = excluded.member_id, updated_at = excluded.updated_at "
      "WHERE virtual_print_jobs.stage <> 'billed'",
      r.billing_id, r.mac, r.job_id, r.stage, r.printer_job, r.document, r.color, r.pages, r.amount, r.currency,
      r.session_id, r.member_id));
  return {};
}

Result<std::int64_t> prune_virtual_prints(Connection& c, std::int64_t age_secs) {
  VZ_DB_TRY(c.exec_cached(
      "DELETE FROM virtual_print_jobs WHERE stage IN ('billed','failed','uncertain') "
      "AND updated_at < strftime('%s','now') - ?1",
      age_secs));
  return c.changes();
}

Result<std::vector<VirtualPrintRecord>> virtual_prints_in_stage(Connection& c, std::string_view stage,
                                                                std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(VZ_VIRTUAL_PRINT_COLUMNS "WHERE stage = ?1 ORDER BY updated_at LIMIT ?2"));
  st.bind_all(stage, limit);
  std::vector<VirtualPrintRecord> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(rec, virtual_print_row(st));
    out.push_back(std::move(rec));
  }
  return out;
}

Result<std::vector<VirtualPrintRecord>> unbilled_virtual_prints(Connection& c, std::int64_t limit) {
  return virtual_prints_in_stage(c, STAGE_PRINTED, limit);
}

Result<std::vector<VirtualPrintRecord>> submitted_virtual_prints(Connection& c, std::int64_t limit) {
  return virtual_prints_in_stage(c, STAGE_SUBMITTED, limit);
}

#undef VZ_VIRTUAL_PRINT_COLUMNS

}  // namespace veradazud_db::print_jobs::queries
