#pragma once
// The update catalogue: one GET of the cloud API's
// "/v1/updates/catalog?channel=stable", whose target version and download
// folders are kept in the app settings "update.target_version",
// "update.client_base_url", "update.server_base_url",
// "update.client_platforms" and "update.server_package_ok"; and the pass of
// the server's update orchestration that follows a resolved catalogue
// (shared with the periodic check through two process-wide flags).
//
// Include from .cpp files only (Asio).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_link {

inline constexpr char UPDATE_TARGET_VERSION_KEY[] = "update.target_version";
inline constexpr char UPDATE_CLIENT_BASE_URL_KEY[] = "update.client_base_url";
inline constexpr char UPDATE_SERVER_BASE_URL_KEY[] = "update.server_base_url";
inline constexpr char UPDATE_CLIENT_PLATFORMS_KEY[] = "update.client_platforms";
inline constexpr char UPDATE_SERVER_PACKAGE_OK_KEY[] = "update.server_package_ok";
inline constexpr char EVENT_SERVER_UPDATE_AVAILABLE[] = "updates://server-available";

struct CatalogArtifact {
  std::string version;
  std::string url;
};
struct UpdateCatalog {
  // Platform key to artifact, keys in ascending byte order; a repeated key
  // keeps its last value.
  std::vector<std::pair<std::string, CatalogArtifact>> client;
  std::vector<std::pair<std::string, CatalogArtifact>> server;
};
// The body of the catalogue: unknown keys skipped, a key of the catalogue or
// of an artifact given twice refused, "version" and "url" required.
[[nodiscard]] veradazud_types::Result<UpdateCatalog> decode_update_catalog(std::string_view body);

// True when a target was resolved and its keys were written.
boost::asio::awaitable<bool> fetch_update_catalog_target(std::shared_ptr<veradazud_db::DbConn> db);

// "update.server_package_ok": false only when it holds exactly "0".
bool server_package_published(veradazud_db::DbConn& db);

enum class ServerUpdateAction { None, Update, Skip };
ServerUpdateAction decide_server_update_action(std::string_view current, std::optional<std::string_view> target);

// One pass of the update orchestration: tells the window once per process
// run ("updates://server-available") when a newer server package is
// published. `ui` none: the process-wide handle.
boost::asio::awaitable<void> run_update_orchestration(std::shared_ptr<veradazud_db::DbConn> db,
                                                      std::optional<ui_handle::UiHandle> ui = std::nullopt);

// Tests only: the prompt may be given again.
void reset_server_update_notified_for_tests();

}  // namespace veradazud_server::models::cloud_link
