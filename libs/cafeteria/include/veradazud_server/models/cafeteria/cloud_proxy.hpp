#pragma once
// The cafeteria administration calls that the window makes through the
// server: confined to the ordering cloud's administration routes, carrying
// the cloud access token, and answered with the cloud's own answer. Also the
// rule that a configured cafeteria cloud address must meet, image uploads,
// and where the token comes from.
//
// The calls are blocking (libcurl): run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cafeteria::cloud_proxy {

using veradazud_types::Result;

inline constexpr std::string_view ADMIN_PREFIX = "/v1/cafeteria/admin/";
inline constexpr std::string_view PATH_MALFORMED = "path_malformed";
inline constexpr std::string_view PATH_OUT_OF_SCOPE = "path_out_of_scope";
inline constexpr std::string_view METHOD_INVALID = "method_invalid";
inline constexpr std::string_view CLOUD_UNREACHABLE = "cloudUnreachable";
inline constexpr std::string_view URL_MALFORMED = "cloud_api_url_malformed";
inline constexpr std::string_view URL_MUST_BE_HTTPS = "cloud_api_url_must_be_https";
inline constexpr std::string_view KIND_INVALID = "kind_invalid";
inline constexpr std::string_view FILE_TOO_LARGE = "file_too_large";
inline constexpr std::string_view FILE_TOO_SMALL = "file_too_small";
inline constexpr std::string_view UNSUPPORTED_MIME = "unsupported_mime";
// No cloud access token is stored: the cafe is not signed in to the cloud.
inline constexpr std::string_view TOKEN_MISSING = "cafeteriaCloudTokenMissing";
inline constexpr std::size_t MIN_UPLOAD_BYTES = 64;
inline constexpr std::size_t MAX_UPLOAD_BYTES = 8 * 1024 * 1024;

// The cloud access token of the token holder, empty when none is stored.
std::string cloud_token(veradazud_db::DbConn& db);

// The configured address (of the live settings), or the vendor's when empty.
std::string cloud_base_url();
[[nodiscard]] Result<void> validate_cloud_url(std::string_view url);
[[nodiscard]] Result<void> validate_cloud_path(std::string_view path);
// Logs the throttled warning and gives "cloudUnreachable".
std::string cloud_unreachable(std::string_view path, std::string_view error);

// The answer's text as a value: empty is null, one JSON document is that
// value, anything else a string; a status outside 200..299 is an error whose
// text is the value's compact JSON.
[[nodiscard]] Result<nlohmann::json> answer_value(long status, std::string const& body);

// One administration call to `base` (trailing "/" removed) + path; without a
// token nothing is sent ("cafeteriaCloudTokenMissing").
[[nodiscard]] Result<nlohmann::json> cloud_proxy_request(std::string_view base, std::string const& token,
                                                         std::string_view method, std::string_view path,
                                                         std::optional<nlohmann::json> const& body);

// "image/webp", "image/jpeg" or "image/png" from the first bytes.
std::optional<std::string> sniff_image(std::span<std::uint8_t const> bytes);
// Checks the kind, the size and the content, then posts the one file part
// ("cafeteriaCloudTokenMissing" without a token, nothing sent).
[[nodiscard]] Result<nlohmann::json> cloud_upload(std::string_view base, std::string const& token,
                                                  std::string_view kind, std::string const& filename,
                                                  std::span<std::uint8_t const> bytes);

}  // namespace veradazud_server::models::cafeteria::cloud_proxy
