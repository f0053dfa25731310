#pragma once
// Counts, per day and per station, which internet sites the stations
// contact, from the connection batches they send: the site's registrable
// domain, or the remote address when there is no usable domain and address
// counting is on. Counts gather in a process-wide buffer (at most
// MAX_PENDING_KEYS keys; new keys are refused while it is full) and `flush`
// adds them to the `site_visits` table; the start-up timers flush every 5 s
// and prune old days every 6 h.
//
// Messages of this module go to standard error ("⚠️ site stats: ") or, for
// the prune report, standard output ("🧹 site stats: ").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/access_log/records.hpp"
#include "veradazud_types/types/insight/site_stats.hpp"
#include "veradazud_types/types/site_stats/cloud_row.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::site_stats {

// Observations taken from one batch; the rest of a larger batch is not counted.
inline constexpr std::size_t MAX_BATCH_OBSERVATIONS = 5000;
inline constexpr std::size_t MAX_PENDING_KEYS = 20000;

// One connection seen by a station.
struct SiteObservation {
  std::string host;            // the domain the station reported; empty when its batch version has none
  std::string remote_address;  // as the station wrote it
  std::int64_t seen_at = 0;    // Unix seconds

  bool operator==(SiteObservation const&) const = default;
};

// The three options; all on until the first call.
void set_config(bool enabled, bool count_addresses, bool share_with_cloud);
bool is_enabled();

// One observation per entry, the first MAX_BATCH_OBSERVATIONS only, timed at
// the entry's `observed_at` when above 0, else at the batch's `generated_at`.
std::vector<SiteObservation> observations_v1(veradazud_types::types::access_log::AccessConnectionBatch const& batch);
std::vector<SiteObservation> observations_v2(veradazud_types::types::access_log::AccessConnectionBatchV2 const& batch);
std::vector<SiteObservation> observations_v3(veradazud_types::types::access_log::AccessConnectionBatchV3 const& batch);

// Adds the observations to today's pending counts of the station (MAC and
// member id trimmed; a blank MAC counts nothing). The number counted.
std::size_t record_observations(std::string_view mac, std::string_view member_id,
                                std::vector<SiteObservation> const& observations);

// Moves the pending counts into the table, one transaction per day; a day
// that cannot be stored is reported and its counts are lost. The hits stored.
std::uint64_t flush(veradazud_db::DbConn& db);

// Removes the days before today minus `retention_days` (0 counts as 30).
void prune(veradazud_db::DbConn& db, std::uint32_t retention_days);

// The day's domains that may be shared with the vendor's cloud (the 50 with
// the most hits, stations counted, no members): nothing while the statistics
// or their sharing are off, or when the table cannot be read (reported).
inline constexpr std::int64_t CLOUD_ROW_LIMIT = 50;
std::vector<veradazud_types::types::site_stats::SiteStatsCloudRow> cloud_rows(veradazud_db::DbConn& db,
                                                                           std::string_view day);

using veradazud_types::types::site_stats::SiteStatsQuery;
using veradazud_types::types::site_stats::SiteStatsSummary;
// The summary of the stored days from `date_from` to `date_to` of the query
// (already checked and scoped): totals, top domains, top addresses (only
// while counted), top stations, the daily series and the oldest stored day,
// at most `limit` rows per list. The first failed query ends the read.
[[nodiscard]] veradazud_types::Result<SiteStatsSummary> read_summary(veradazud_db::Connection& c,
                                                                    SiteStatsQuery const& q, std::int64_t limit,
                                                                    bool enabled, bool count_addresses);

// The local calendar date, "%Y-%m-%d".
std::string today();

// The registrable domain of a host name ("news.example.co.uk" gives
// "example.co.uk"), or none for a name that is not a plain DNS name.
std::optional<std::string> registrable_domain(std::string_view host);
// Whether the last two labels of a host form a suffix under which names are
// registered one level deeper ("co.uk", "com.tr", ...).
bool is_multipart_suffix(std::string_view last_two_labels);

// Runs `job` on the statistics' own worker thread, so that counting a large
// batch never holds up the task that answers a station.
void run_off_link(std::function<void()> job);

}  // namespace veradazud_server::models::site_stats
