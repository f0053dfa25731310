#pragma once
// Pairing through the vendor cloud, for client PCs that the LAN responder
// cannot reach by broadcast: the server files the sealed configuration under
// a hash of the code for 30 minutes, and withdraws it when pairing stops or a
// new code replaces it. Without a stored cloud access token nothing is sent.
//
// The cloud API base address rule and the HTTP call, shared with the other
// cloud requests, are in cloud_http.hpp.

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

#include "veradazud_server/models/cloud_http.hpp"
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
// Where the access token is kept. It is read and written only through its
// holder (cloud_credential.hpp), which keeps it sealed.
inline constexpr char CLOUD_TOKEN_KEY[] = "cloud.access_token";

// The base address and the HTTP call live below the station server
// (cloud_http.hpp); the names stay reachable from here.
using cloud_http::api_base;
using cloud_http::api_base_of;
using cloud_http::CLOUD_URL_KEY;
using cloud_http::DEFAULT_API_BASE;
using cloud_http::FormPart;
using cloud_http::http_call;
using cloud_http::http_call_bytes;
using cloud_http::http_call_form;
using cloud_http::HttpAnswer;
using cloud_http::MAX_REPLY_BYTES;

enum class PublishOutcome { Published, Collision, NotPublished };

std::string to_hex(std::span<std::uint8_t const> bytes);

boost::asio::awaitable<PublishOutcome> publish(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                               std::string code, veradazud_types::network::pairing::PairingPayload payload,
                                               std::uint32_t ttl_seconds);
boost::asio::awaitable<void> withdraw(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                      std::string code);

}  // namespace veradazud_server::models::pairing_cloud
