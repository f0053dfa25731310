#pragma once
// USB copies that stations report, one row per transfer id of the station, so
// that a report that arrives twice is charged once; the same three states as
// the print jobs ("recorded", "charged", "failed") and the same progress of a
// charge made in several steps, so an interrupted charge resumes without
// charging twice. Every call runs under the caller's database lock; errors
// are the database's text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/print_jobs/queries.hpp"

namespace veradazud_db::usb_transfers::queries {

inline constexpr char STATUS_RECORDED[] = "recorded";
inline constexpr char STATUS_CHARGED[] = "charged";
inline constexpr char STATUS_FAILED[] = "failed";

// True when the copy is new (or was failed and is reset to "recorded" with
// the new values) and must be charged; false when it is known already.
[[nodiscard]] Result<bool> insert_if_new(Connection& c, std::string_view transfer_id, std::string_view mac,
                                         std::optional<std::string_view> member_id, std::string_view label,
                                         std::int64_t bytes, std::int64_t cost_minor);
// Marks a "recorded" copy charged; any other state or an unknown key is left
// as it is and is no error.
[[nodiscard]] Result<void> mark_charged(Connection& c, std::string_view transfer_id,
                                        std::optional<std::int64_t> order_id, std::optional<std::int64_t> tx_id);
// Marks a "recorded" copy failed; a charged copy stays charged.
[[nodiscard]] Result<void> mark_failed(Connection& c, std::string_view transfer_id);

// Records the copy when new and tells how its charge stands (the claims of
// the print jobs).
using TransferClaim = print_jobs::queries::PrintJobClaim;
[[nodiscard]] Result<TransferClaim> claim_for_billing(Connection& c, std::string_view transfer_id,
                                                      std::string_view mac,
                                                      std::optional<std::string_view> member_id,
                                                      std::string_view label, std::int64_t bytes,
                                                      std::int64_t cost_minor);
// Stores the progress of a recorded copy's charge; an absent transaction id
// keeps the stored one. A copy that is not "recorded" is not touched.
[[nodiscard]] Result<void> record_billing_progress(Connection& c, std::string_view transfer_id,
                                                   std::int64_t covered_minor, std::optional<std::int64_t> tx_id,
                                                   bool prepaid_done);

// Journals a prepaid take before the time is taken: `covered_minor` already
// counts it and the copy reads as pending until `record_billing_progress`
// stores the outcome. A copy that is not "recorded" is not touched.
[[nodiscard]] Result<void> journal_prepaid_take(Connection& c, std::string_view transfer_id,
                                                std::int64_t covered_minor);

}  // namespace veradazud_db::usb_transfers::queries
