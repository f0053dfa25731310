#include "veradazud_server/models/server/virtual_print/job_store.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace vq = veradazud_db::print_jobs::queries;
namespace vpr = veradazud_virtual_print;
namespace core = veradazud_types::virtual_print_core;
namespace vzlog = veradazud_types::log;

vq::VirtualPrintRecord record_from_durable(vpr::DurableJob const& job) {
  vq::VirtualPrintRecord r;
  auto const& c = job.charge;
  r.billing_id = c.billing_id;
  r.mac = c.mac;
  r.job_id = job.job_id;
  r.stage = std::string(vpr::stage_text(job.stage));
  if (!c.printer_job.empty()) r.printer_job = c.printer_job;
  r.document = c.document;
  r.color = c.color;
  r.pages = static_cast<std::int64_t>(
      std::min<std::uint64_t>(c.pages, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  r.amount = c.amount;
  r.currency = c.currency;
  if (auto const* s = std::get_if<core::SessionTarget>(&c.target)) {
    r.session_id = s->session_id;
    r.member_id = s->member_id;
  } else {
    r.member_id = std::get<core::MemberTarget>(c.target).member_id;
  }
  return r;
}

std::optional<vpr::DurableJob> durable_from_record(vq::VirtualPrintRecord const& r) {
  auto stage = vpr::stage_from_text(r.stage);
  if (!stage) return std::nullopt;
  vpr::DurableJob job;
  job.job_id = r.job_id;
  job.stage = *stage;
  auto& c = job.charge;
  c.billing_id = r.billing_id;
  c.mac = r.mac;
  c.document = r.document;
  c.currency = r.currency;
  c.printer_job = r.printer_job.value_or("");
  c.pages = r.pages > 0 ? static_cast<std::uint64_t>(r.pages) : 0;
  c.amount = r.amount;
  c.color = r.color;
  if (r.session_id) {
    c.target = core::SessionTarget{*r.session_id, r.member_id};
  } else {
    c.target = core::MemberTarget{r.member_id};
  }
  return job;
}

veradazud_types::Result<void> save_job_row(veradazud_db::DbConn& db, vpr::DurableJob const& job) {
  auto conn = db.get_conn();
  return vq::save_virtual_print(*conn, record_from_durable(job));
}

std::optional<vpr::DurableJob> load_job_row(veradazud_db::DbConn& db, std::string const& billing_id) {
  auto conn = db.get_conn();
  auto row = vq::get_virtual_print(*conn, billing_id);
  if (!row) {
    // A row that exists but cannot be read must not look like no row at
    // all: the spool then treats the job as of unknown outcome.
    vzlog::warn("virtual_print", "virtual_print: job record not read", {{"billing_id", billing_id}, {"error", row.error()}});
    vpr::DurableJob placeholder;
    placeholder.charge.billing_id = billing_id;
    placeholder.stage = vpr::DurableStage::Uncertain;
    return placeholder;
  }
  if (!*row) return std::nullopt;
  return durable_from_record(**row);
}

namespace {

std::vector<vpr::DurableJob> converted(veradazud_types::Result<std::vector<vq::VirtualPrintRecord>> const& rows) {
  std::vector<vpr::DurableJob> out;
  if (!rows) return out;
  for (auto const& r : *rows)
    if (auto job = durable_from_record(r)) out.push_back(std::move(*job));
  return out;
}

}  // namespace

std::vector<vpr::DurableJob> unbilled_job_rows(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  (void)vq::prune_virtual_prints(*conn, FINISHED_ROW_KEEP_SECS);
  return converted(vq::unbilled_virtual_prints(*conn, JOB_LIST_LIMIT));
}

std::vector<vpr::DurableJob> submitted_job_rows(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  return converted(vq::submitted_virtual_prints(*conn, JOB_LIST_LIMIT));
}

}  // namespace veradazud_server::models::server::virtual_print
