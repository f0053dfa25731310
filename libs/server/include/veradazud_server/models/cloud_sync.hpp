#pragma once
// The cafe's copies in the vendor cloud that follow a settings save: the
// public cafe profile and the cloud copy of the settings document. Each push
// sends only when its content changed since the cloud last accepted it, and
// a failed one is tried again by the next push. Without a stored cloud
// access token nothing is sent. Outcomes are logged and kept in the app
// settings rows, never raised.
//
// Include from .cpp files (Asio, JSON).

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_types/types/settings.hpp"

namespace veradazud_db {
class DbConn;
}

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

// The document as the cloud keeps it: the synced sections of `doc`, the
// portable app settings as `app_settings`, and no client admin password.
nlohmann::json sanitized_document(veradazud_types::types::settings::Settings const& doc,
                                  nlohmann::json const& portable_app_settings);
// The portable app settings rows that exist, each as a string.
nlohmann::json portable_app_settings(veradazud_db::DbConn& db);
std::string document_hash(nlohmann::json const& cloud_doc);
// Section name -> hash of that section's part of the document.
nlohmann::json section_hashes(nlohmann::json const& cloud_doc);

// Uploads the live settings' cloud copy when it changed since the last
// accepted upload, or when the last one failed, or always with `force`. A
// failure is kept as pending with its error, so the next push tries again.
boost::asio::awaitable<void> push_inner(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                        bool force = false);

}  // namespace veradazud_server::models::cloud_settings
