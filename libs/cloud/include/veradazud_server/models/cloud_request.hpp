#pragma once
// One authenticated JSON request to the vendor cloud: the stored cloud access
// token as the bearer, the cloud API base address followed by the path, a
// 20-second limit. The reply comes back as a JSON value, or as a short error
// code. Each cloud service logs its failures under its own prefix.
//
// Include from .cpp files (Asio, JSON).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_request {

// No cloud access token is stored: nothing was sent.
inline constexpr std::string_view CLOUD_TOKEN_MISSING = "cloudTokenMissing";
inline constexpr std::string_view HTTP_CLIENT_BUILD_FAILED = "httpClientBuildFailed";
inline constexpr std::string_view CLOUD_UNREACHABLE = "cloudUnreachable";
inline constexpr std::string_view BAD_RESPONSE = "badResponse";
inline constexpr std::string_view HTTP_STATUS_PREFIX = "httpStatus:";
inline constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(20);

// `prefix` names the service in the warnings ("tournament_cloud" gives
// "tournament_cloud: request failed"). The blocking HTTP call runs on
// `blocking`. Errors: the codes above, or a refused reply's `detail` text.
// 204, and a 2xx reply with an empty body, give JSON null. `timeout` is
// for a caller that cannot wait the usual limit.
boost::asio::awaitable<veradazud_types::Result<nlohmann::json>> request(
    veradazud_db::DbConn& db, boost::asio::any_io_executor blocking, std::string_view prefix, std::string method,
    std::string path, std::optional<nlohmann::json> body, std::chrono::seconds timeout = REQUEST_TIMEOUT);

// A request whose body is not JSON (an upload): the same bearer and base
// address, the caller's content type, headers and time limit.
struct BytesRequest {
  std::string method = "POST";
  std::string path;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::seconds timeout = REQUEST_TIMEOUT;
};
// Errors: CLOUD_TOKEN_MISSING, HTTP_CLIENT_BUILD_FAILED, the transport
// error's own text, or "httpError:" and the status of a reply outside 2xx.
inline constexpr std::string_view HTTP_ERROR_PREFIX = "httpError:";
boost::asio::awaitable<veradazud_types::Result<void>> send_bytes(veradazud_db::DbConn& db,
                                                                 boost::asio::any_io_executor blocking,
                                                                 std::string_view prefix, BytesRequest request);

// A multipart form upload: the same bearer and base address. The reply
// comes back whatever its status, with the transport's own failures in the
// answer's fields; the only error is CLOUD_TOKEN_MISSING (nothing sent).
struct FormRequest {
  std::string method = "POST";
  std::string path;
  std::vector<cloud_http::FormPart> parts;
  std::chrono::seconds timeout = REQUEST_TIMEOUT;
};
boost::asio::awaitable<veradazud_types::Result<cloud_http::HttpAnswer>> send_form(
    veradazud_db::DbConn& db, boost::asio::any_io_executor blocking, FormRequest request);

// A refused reply's non-empty "detail" text when its body is a JSON object
// that has one, else `fallback`.
std::string error_detail(std::string const& body, std::string fallback);

// gzip (RFC 1952) at level 6; the error text when zlib fails.
veradazud_types::Result<std::string> gzip(std::string_view in);

}  // namespace veradazud_server::models::cloud_request
