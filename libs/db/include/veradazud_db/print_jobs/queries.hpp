#pragma once
// Print jobs that stations report, one row per job id of the station, so that
// a report that arrives twice is charged once. A row is "recorded" until its
// charge is made ("charged") or fails ("failed"); a failed job reported again
// starts over as "recorded". The row also keeps the progress of a charge made
// in several steps, so an interrupted charge resumes without charging twice.
// Every call runs under the caller's database lock; errors are the
// database's text.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::print_jobs::queries {

inline constexpr char STATUS_RECORDED[] = "recorded";
inline constexpr char STATUS_CHARGED[] = "charged";
inline constexpr char STATUS_FAILED[] = "failed";

// `prepaid_done` of a job (and of a USB copy): 0 not started, 1 done, 2
// journalled and not yet confirmed.
inline constexpr std::int64_t PREPAID_PENDING = 2;

// The job has just been recorded (new, or reset from failed): charge it from the start.
struct Fresh {
  bool operator==(Fresh const&) const = default;
};
// Recorded, its charge not finished: go on from the stored progress.
struct Resume {
  std::optional<std::int64_t> tx_id;
  std::int64_t covered_minor = 0;
  bool prepaid_done = false;
  // The prepaid take was journalled (its amount is in `covered_minor`) but
  // its outcome never recorded: the station may have taken the time.
  bool prepaid_pending = false;
  bool operator==(Resume const&) const = default;
};
// Charged already: nothing is to be charged.
struct AlreadyCharged {
  bool operator==(AlreadyCharged const&) const = default;
};
using PrintJobClaim = std::variant<Fresh, Resume, AlreadyCharged>;

// True when the job is new (or was failed and is reset to "recorded" with the
// new values) and must be charged; false when it is known already.
[[nodiscard]] Result<bool> insert_if_new(Connection& c, std::string_view job_id, std::string_view mac,
                                         std::optional<std::string_view> member_id, std::string_view document,
                                         std::int64_t color_pages, std::int64_t bw_pages, std::int64_t cost_minor);
// Marks a "recorded" job charged with its order and ledger row. A job in
// another state, or an unknown key, is left as it is and is no error.
[[nodiscard]] Result<void> mark_charged(Connection& c, std::string_view job_id, std::optional<std::int64_t> order_id,
                                        std::optional<std::int64_t> tx_id);
// Marks a "recorded" job failed, so its next report charges it again. A
// charged job is never marked failed: that would bill it a second time.
[[nodiscard]] Result<void> mark_failed(Connection& c, std::string_view job_id);
// Records the job when new and tells how its charge stands.
[[nodiscard]] Result<PrintJobClaim> claim_for_billing(Connection& c, std::string_view job_id, std::string_view mac,
                                                      std::optional<std::string_view> member_id,
                                                      std::string_view document, std::int64_t color_pages,
                                                      std::int64_t bw_pages, std::int64_t cost_minor);
// Stores the progress of a recorded job's charge; an absent transaction id
// keeps the stored one. A job that is not "recorded" is not touched.
[[nodiscard]] Result<void> record_billing_progress(Connection& c, std::string_view job_id,
                                                   std::int64_t covered_minor, std::optional<std::int64_t> tx_id,
                                                   bool prepaid_done);
// Journals a prepaid take before the time is taken: `covered_minor` already
// counts it and the row reads as pending until `record_billing_progress`
// stores the outcome. A job that is not "recorded" is not touched.
[[nodiscard]] Result<void> journal_prepaid_take(Connection& c, std::string_view job_id, std::int64_t covered_minor);

// Whether a row of exactly this job id belongs to that station: a report
// stored before report rows were keyed by their station as well.
[[nodiscard]] Result<bool> stored_for_station(Connection& c, std::string_view job_id, std::string_view mac);

}  // namespace veradazud_db::print_jobs::queries
