#pragma once
// Pairing through the vendor cloud, for client PCs that the LAN responder
// cannot reach by broadcast: the server files the sealed configuration under
// a hash of the code for 30 minutes, and withdraws it when pairing stops or a
// new code replaces it. Without a stored cloud access token nothing is sent.
//
// Also the cloud API base address rule shared with the QR link code sync.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/network/pairing.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
class Connection;
}  // namespace veradazud_db

namespace veradazud_server::models::pairing_cloud {

inline constexpr char PUBLISH_PATH[] = "/v1/cloud/pairing";
inline constexpr char WITHDRAW_PATH[] = "/v1/cloud/pairing/";
inline constexpr std::uint32_t TTL_SECONDS = 1800;
inline constexpr int MAX_PUBLISH_ATTEMPTS = 8;
inline constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);
// Where the cloud live link's address and the access token are kept. The
// token is read and written only through its holder (cloud_credential.hpp),
// which keeps it sealed.
inline constexpr char CLOUD_URL_KEY[] = "cloud.url";
inline constexpr char CLOUD_TOKEN_KEY[] = "cloud.access_token";
inline constexpr char DEFAULT_API_BASE[] = "https://api.veradazud.com";

enum class PublishOutcome { Published, Collision, NotPublished };

// The base address from the "cloud.url" setting text (none: the vendor's).
// Plain http is kept only for a loopback host written exactly as
// "localhost", an address of 127.0.0.0/8 or "[::1]", without a user part;
// every other address goes over https.
std::string api_base_of(std::optional<std::string> const& cloud_url);
std::string api_base(veradazud_db::Connection& c);
std::string to_hex(std::span<std::uint8_t const> bytes);

// One HTTP call (blocking, on the blocking pool): the status and the reply's
// body (up to MAX_REPLY_BYTES; a longer reply is a transport error), or the
// transport error's text.
inline constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
struct HttpAnswer {
  std::optional<long> status;
  std::string body;
  std::string error;
  // The HTTP client could not be made: nothing was sent.
  bool client_failed = false;
  // A form part's content type could not be set: nothing was sent.
  bool form_failed = false;
};
HttpAnswer http_call(std::string const& method, std::string const& url, std::string const& bearer,
                     std::optional<std::string> const& json_body, std::chrono::seconds timeout);
// The same with a body of any bytes, its content type and further headers
// (name, value). Control characters are dropped from header values, so a
// value taken from a peer can never start a header of its own.
HttpAnswer http_call_bytes(std::string const& method, std::string const& url, std::string const& bearer,
                           std::string const& content_type,
                           std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body,
                           std::chrono::seconds timeout);

// One field of a multipart/form-data body: a text, or a file when it has a
// file name (and then usually a content type).
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};
// The same call with a multipart form as its body, the parts in the given
// order; a reply longer than `max_reply` is a transport error.
HttpAnswer http_call_form(std::string const& method, std::string const& url, std::string const& bearer,
                          std::vector<FormPart> const& form, std::chrono::seconds timeout,
                          std::size_t max_reply = MAX_REPLY_BYTES);

boost::asio::awaitable<PublishOutcome> publish(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                               std::string code, veradazud_types::network::pairing::PairingPayload payload,
                                               std::uint32_t ttl_seconds);
boost::asio::awaitable<void> withdraw(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                      std::string code);

}  // namespace veradazud_server::models::pairing_cloud
