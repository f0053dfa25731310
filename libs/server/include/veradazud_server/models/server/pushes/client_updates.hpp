#pragma once
// Offers of a newer client program to stations that run an older one: the
// per-station throttle, the platform of a station, the installer fetched once
// from the release endpoint, checked against its SHA-256 sidecar and its
// signature and kept in the "updates" cache folder, and the offer task the
// status report starts. A file that fails a check is removed, never offered.
// Include from .cpp files (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"

namespace veradazud_server::models::server {

// ---- throttle ----
struct ClientUpdateOfferState {
  std::string target;
  std::string client_version;
  std::uint64_t last_offered_at = 0;
  std::uint64_t last_delivered_at = 0;
  std::uint32_t delivered_count = 0;
};
inline constexpr std::uint64_t CLIENT_UPDATE_OFFER_MIN_GAP_SECS = 300;

// True when an offer may be prepared for the station now; a grant is recorded.
bool claim_client_update_offer_slot(std::string_view mac, std::string_view client_version, std::string_view target);
// The same at a given time (seconds since the Unix epoch).
bool claim_client_update_offer_slot_at(std::string_view mac, std::string_view client_version, std::string_view target,
                                       std::uint64_t now);
void note_client_update_offer_delivered(std::string_view mac, std::string_view client_version, std::string_view target);
void note_client_update_offer_delivered_at(std::string_view mac, std::string_view client_version,
                                           std::string_view target, std::uint64_t now);

// ---- platforms and files ----
// The comma-separated platform list, trimmed and lower-cased; none when
// absent, blank or without any item.
std::optional<std::set<std::string>> parse_catalog_client_platforms(std::optional<std::string> const& text);
// "windows", "darwin" or "linux" from the station's reported OS texts; none
// when they name none of them.
std::optional<std::string> client_manifest_platform_key(client::Client const& station);
std::optional<std::string> client_manifest_platform_key(veradazud_types::types::client_server::OsInfo const& os);
// The release endpoint's name of the platform: "windows", "macos" or "linux".
std::string installer_platform_of(std::string_view platform_key);
// The installer's file name (and asset id) of a release-endpoint platform.
std::string installer_file_name(std::string_view installer_platform);
// 64 lower-case hex digits out of a digest text (non-hex characters at both
// ends are stripped); none otherwise.
std::optional<std::string> normalize_sha256_hex(std::string_view text);

// ---- the offer ----
// Each request may take this long, from connecting to the last byte.
inline constexpr std::uint64_t INSTALLER_REQUEST_TIMEOUT_SECS = 600;
// An installer larger than this is refused while it downloads.
inline constexpr std::uint64_t INSTALLER_MAX_BYTES = 1024ull * 1024 * 1024;

// The offer for the installer of `target_version` and the station platform:
// its sidecar digest and signature are fetched each time, the installer only
// when the cache has no copy with that digest; every copy (fresh or cached)
// must match the digest and the signature made with `public_key_b64`. None
// after a refusal (logged); an error when the cache folder cannot be used.
boost::asio::awaitable<veradazud_types::Result<std::optional<veradazud_types::types::client_server::ClientUpdateOffer>>>
prepare_client_installer_offer(std::string target_version, std::string client_base_url, std::string platform_key,
                               std::string public_key_b64);

// The update offer task of a status report: reads the catalogue settings,
// and offers the station the newer client when it is older, the throttle
// grants it and its platform is listed.
boost::asio::awaitable<veradazud_types::Result<void>> maybe_push_client_update_from_ping(
    ServerHandle server, std::shared_ptr<veradazud_db::DbConn> db, std::string mac, std::string current_version,
    std::string platform_key);
// The debug line of a status report that may lead to an offer.
void log_client_update_candidate(std::string_view mac, std::string_view version, std::string_view key,
                                 veradazud_types::types::client_server::ClientStatus status, bool session_active);
// Starts it detached on `ex`; an error is logged.
void spawn_client_update_offer(boost::asio::any_io_executor ex, ServerHandle server,
                               std::shared_ptr<veradazud_db::DbConn> db, std::string mac, std::string current_version,
                               std::string platform_key);

}  // namespace veradazud_server::models::server
