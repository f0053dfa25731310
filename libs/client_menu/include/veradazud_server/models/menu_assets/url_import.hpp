#pragma once
// A menu picture fetched from a web address that staff name (also the
// favicons of link entries): an http or https URL only, one GET within 20
// seconds with redirects followed, a 2xx answer only, and never more than
// 20 MiB + 1 bytes of its body read, whether or not the answer stated its
// length. The bytes go to the menu asset store with the answer's MIME type
// and the extension of the URL's path. Blocking; callers run it on the
// blocking pool.

#include <chrono>
#include <string_view>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_assets {

inline constexpr char MENU_ASSET_URL_INVALID[] = "menuAssetUrlInvalid";
inline constexpr char MENU_ASSET_HTTP_CLIENT_FAILED[] = "menuAssetHttpClientFailed:";
inline constexpr char MENU_ASSET_FETCH_FAILED[] = "menuAssetFetchFailed:";
inline constexpr char MENU_ASSET_FETCH_STATUS[] = "menuAssetFetchStatus";
inline constexpr char MENU_ASSET_FETCH_READ_FAILED[] = "menuAssetFetchReadFailed:";
inline constexpr std::chrono::seconds MENU_ASSET_FETCH_TIMEOUT{20};

// "menuAssetUrlInvalid" for what is no http or https URL (blanks around it
// are dropped; the scheme is read without regard to case); the store's
// errors otherwise. A non-2xx answer is logged as a warning with its status.
[[nodiscard]] veradazud_types::Result<ClientMenuAssetRegistration> fetch_client_menu_asset_from_url(
    std::string_view url);

// The MIME type of a Content-Type value: the part before the first ";",
// trimmed; none when the value holds anything but visible ASCII, blanks and
// tabs.
[[nodiscard]] std::optional<std::string> content_type_mime(std::string_view value);

}  // namespace veradazud_server::models::menu_assets
