#pragma once
// The cafe's copies in the vendor cloud.
//
// Mirroring linked members to the vendor's cloud: every member who holds a
// cloud link token is sent as a member snapshot (wallet, level, recent
// sessions, purchases, orders, spending, loyalty events, application usage,
// the station in use) to "/v1/members/sync", in pages of at most 500, and
// only when the snapshot changed since the cloud last accepted it.
//
// Include from .cpp files only (Asio, JSON).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_sync {

inline constexpr char CLOUD_URL_ENV[] = "VERADAZUD_CLOUD_URL";
inline constexpr char DEFAULT_CLOUD_LINK_URL[] = "wss://api.veradazud.com/cloud/ws";
inline constexpr char MEMBER_SYNC_PATH[] = "/v1/members/sync";
inline constexpr std::size_t MEMBER_PAGE_SIZE = 500;
inline constexpr auto MEMBER_SYNC_TIMEOUT = std::chrono::seconds(30);

// The cloud's HTTP base (scheme and authority) from VERADAZUD_CLOUD_URL or
// the built-in live-link address; none when the variable holds only blanks.
using cloud_link::cloud_http_base;

struct MemberSnapshotSettings {
  std::string currency_symbol;  // trimmed; "---" when blank
  std::uint8_t fraction_digits = 2;
  std::uint8_t day_start_hour = 0;  // at most 23
};
// From the live settings, copied under their lock.
MemberSnapshotSettings member_snapshot_settings();

struct MemberAppUsageContext {
  std::string business_date;  // "%Y-%m-%d"
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;  // inclusive
};
// The 30 business days ending with the current one; none when a date step fails.
std::optional<MemberAppUsageContext> member_app_usage_context(std::uint32_t day_start_hour);

// Blocking; takes the database lock for the whole build. None when the
// membership summary, the session history or the purchase ledger cannot be read.
std::optional<nlohmann::json> build_member_snapshot(veradazud_db::DbConn& db, std::string const& member_id,
                                                    std::string const& currency, std::uint8_t fraction_digits,
                                                    std::uint8_t day_start_hour,
                                                    std::optional<std::string> const& business_date,
                                                    std::optional<std::pair<std::int64_t, std::int64_t>> window);
nlohmann::json member_app_usage_periods(std::string const& business_date, nlohmann::json const& daily_rows);

nlohmann::json member_sync_entry(std::string const& local_member_id, std::string const& link_token,
                                 std::string const& display_name, std::string const& username, bool mobile_blocked,
                                 nlohmann::json snapshot);
// SipHash-1-3 (both keys zero) of the compact JSON, its length first.
std::uint64_t member_snapshot_hash(nlohmann::json const& snapshot);
// The published SipHash with keys k0, k1 and c compression and d
// finalisation rounds, over `bytes`.
std::uint64_t sip_hash(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds, std::string_view bytes);

// Member id → hash of the last snapshot the cloud accepted (memory only).
struct SnapshotHashes {
  std::mutex mu;
  std::unordered_map<std::string, std::uint64_t> map;
};
SnapshotHashes& member_snapshot_hashes();

struct PageResult {
  std::vector<nlohmann::json> entries;
  std::vector<std::pair<std::string, std::uint64_t>> hashes;
};
// Blocking. The page's changed members as sync entries with their hashes;
// none when the members cannot be listed.
std::optional<PageResult> collect_member_page(veradazud_db::DbConn& db, std::vector<std::string> const& ids,
                                              std::unordered_map<std::string, std::string> const& tokens,
                                              MemberSnapshotSettings const& settings,
                                              std::optional<MemberAppUsageContext> const& usage);

// One pass: every linked member's changed snapshot to the cloud, in pages.
// Nothing is sent without a base address or a stored access token. The
// count of entries the cloud accepted.
boost::asio::awaitable<std::size_t> push_member_snapshots(std::shared_ptr<veradazud_db::DbConn> db,
                                                          boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::cloud_sync

// The cafe's copies in the vendor cloud that follow a settings save: the
// public cafe profile and the cloud copy of the settings document. Each push
// sends only when its content changed since the cloud last accepted it, and
// a failed one is tried again by the next push. Without a stored cloud
// access token nothing is sent. Outcomes are logged and kept in the app
// settings rows, never raised.
namespace veradazud_server::models::cafe_profile_sync {

inline constexpr char PROFILE_PATH[] = "/v1/cloud/cafe-profile";
inline constexpr char PROFILE_HASH_KEY[] = "cloud.cafe_profile_hash";

// The profile as the cloud receives it, compact, keys in their fixed order.
std::string body_text(veradazud_types::types::settings::Settings const& doc, std::string const& timezone);
// The operating system's time-zone name ("Europe/Istanbul"); empty when unknown.
std::string system_timezone();

// Pushes the live settings' profile when it differs from the last accepted
// one. The HTTP call runs on `blocking`.
boost::asio::awaitable<void> push_now(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::cafe_profile_sync

namespace veradazud_server::models::cloud_settings {

inline constexpr char SETTINGS_PATH[] = "/cloud/settings";
inline constexpr char PENDING_KEY[] = "cloud.settings.pending";
inline constexpr char DOC_HASH_KEY[] = "cloud.settings.doc_hash";
inline constexpr char SECTION_HASHES_KEY[] = "cloud.settings.section_hashes";
inline constexpr char LAST_ERROR_KEY[] = "cloud.settings.last_error";
inline constexpr char LAST_SYNC_KEY[] = "cloud.settings.last_sync_ts";

inline constexpr auto UPLOAD_TIMEOUT = std::chrono::seconds(20);
inline constexpr std::int64_t REJECTION_BACKOFF_SECS = 3600;
inline constexpr char SNAPSHOT_FILE_NAME[] = "settings.json.gz";

// The document as the cloud keeps it: the synced sections of `doc`, the
// portable app settings as `app_settings`, no client admin password, and the
// last known gateway configuration as `gateway` when there is one.
nlohmann::json sanitized_document(veradazud_types::types::settings::Settings const& doc,
                                  nlohmann::json const& portable_app_settings,
                                  std::optional<nlohmann::json> const& gateway = std::nullopt);
// The portable app settings rows that exist, each as a string.
nlohmann::json portable_app_settings(veradazud_db::DbConn& db);
std::string document_hash(nlohmann::json const& cloud_doc);
// Section name -> hash of that section's part of the document.
nlohmann::json section_hashes(nlohmann::json const& cloud_doc);
// SHA-256 of the stored access token in hex; empty without one.
std::string token_hash(veradazud_db::DbConn& db);

// The gateway's current configuration as the gateway link last read it
// (memory only, never its password); none until then.
void set_gateway_snapshot(std::optional<nlohmann::json> snapshot);
std::optional<nlohmann::json> gateway_snapshot();

// An upload the cloud refused with 401 or 403: the same document with the
// same token is not offered again before `until` (epoch seconds).
struct Rejection {
  std::string doc_hash;
  std::string token_hash;
  std::int64_t until = 0;
};
bool in_rejection_backoff(std::optional<Rejection> const& record, std::string const& doc_hash,
                          std::string const& token_hash, std::int64_t now, bool force);
// Forgets a refusal, so the next push tries at once.
void clear_rejection();

// Uploads the live settings' cloud copy, gzipped in a multipart form, when
// it changed since the last accepted upload, or when the last one failed,
// or always with `force`. A failure is kept as pending with its error, so
// the next push tries again; after a 401 or 403 an unforced push of the
// same document with the same token waits an hour. `clock` gives epoch
// seconds (none: the system clock).
boost::asio::awaitable<void> push_inner(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                        bool force = false, std::function<std::int64_t()> clock = {});

}  // namespace veradazud_server::models::cloud_settings
