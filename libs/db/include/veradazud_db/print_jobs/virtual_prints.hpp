#pragma once
// The durable record of virtual print jobs, one row per billing id, so that
// after a restart the printing service knows which jobs went to the printer
// and which were printed but not yet billed. Any stage may be saved over a
// row that is not "billed"; a billed row never changes again. Every call
// runs under the caller's database lock; errors are the database's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::print_jobs::queries {

inline constexpr char STAGE_SUBMITTED[] = "submitted";
inline constexpr char STAGE_PRINTED[] = "printed";
inline constexpr char STAGE_BILLED[] = "billed";
inline constexpr char STAGE_FAILED[] = "failed";
inline constexpr char STAGE_UNCERTAIN[] = "uncertain";

struct VirtualPrintRecord {
  std::string billing_id;
  std::string mac;
  std::string job_id;
  std::string stage;
  std::optional<std::string> printer_job;
  std::string document;
  bool color = false;
  std::int64_t pages = 0;
  std::int64_t amount = 0;
  std::string currency;
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  bool operator==(VirtualPrintRecord const&) const = default;
};

[[nodiscard]] Result<std::optional<VirtualPrintRecord>> get_virtual_print(Connection& c, std::string_view billing_id);
// Inserts a new billing id, or takes the new values over a row that is not
// billed; `mac` and `job_id` keep their first values and an absent
// `printer_job` keeps the stored one.
[[nodiscard]] Result<void> save_virtual_print(Connection& c, VirtualPrintRecord const& rec);
// Deletes finished rows (billed, failed, uncertain) last saved more than
// `age_secs` ago; answers how many.
[[nodiscard]] Result<std::int64_t> prune_virtual_prints(Connection& c, std::int64_t age_secs);
// The oldest saves of that stage first, at most `limit`.
[[nodiscard]] Result<std::vector<VirtualPrintRecord>> virtual_prints_in_stage(Connection& c, std::string_view stage,
                                                                              std::int64_t limit);
[[nodiscard]] Result<std::vector<VirtualPrintRecord>> unbilled_virtual_prints(Connection& c, std::int64_t limit);
[[nodiscard]] Result<std::vector<VirtualPrintRecord>> submitted_virtual_prints(Connection& c, std::int64_t limit);
// Maps a row of the columns billing_id, mac, job_id, stage, printer_job,
// document, color, pages, amount, currency, session_id, member_id.
[[nodiscard]] Result<VirtualPrintRecord> virtual_print_row(Stmt const& s);

}  // namespace veradazud_db::print_jobs::queries
