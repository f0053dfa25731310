#pragma once
// The owner app's screenshot link on the cafe LAN: one HTTP/1.1 GET per
// connection, "/mcshot?token=...&mac=..." (or "&scope=app|desktop" for the
// server PC), from private IPv4 peers only, with single-use 32-character
// tokens bound to one target and a lock-out after 10 refused tokens a
// minute. What needs no socket lives here.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace veradazud_remote::lan_link {

inline constexpr std::uint16_t LAN_LINK_PORT = 47654;
inline constexpr std::size_t HEAD_LIMIT = 8192;
inline constexpr std::uint64_t TOKEN_LIFETIME_SECS = 60;
inline constexpr std::size_t TOKEN_LEN = 32;
inline constexpr std::uint32_t FAILURE_THRESHOLD = 10;
inline constexpr std::chrono::seconds FAILURE_WINDOW{60};
inline constexpr std::string_view SERVER_SCOPE_PREFIX = "__server__:";

// Six upper-case hexadecimal pairs joined by ":".
std::optional<std::string> validate_mac(std::string_view text);
std::string url_decode(std::string_view text);
// 10/8, 172.16/12 and 192.168/16 only (host byte order).
bool is_lan_peer(std::uint32_t ipv4);

// The request head read so far: complete when it holds CR LF CR LF.
bool head_complete(std::span<std::uint8_t const> held);
// The head as text, or "request too large" (a full buffer without its end)
// or "non-UTF-8 in request".
struct HeadError {
  std::string error;
};
std::variant<std::string, HeadError> check_head(std::span<std::uint8_t const> held, bool complete);

struct Target {
  std::optional<std::string> mac;  // normalised
  std::string scope;               // "app" or "desktop" for the server PC
  std::string scope_text() const { return mac ? *mac : std::string(SERVER_SCOPE_PREFIX) + scope; }
  std::string log_label() const { return mac ? "mac=" + *mac : "server=" + scope; }
};
struct Refusal {
  std::uint16_t status = 400;
  std::string text;
  std::string log;  // the warning to log, empty for none
};
struct Request {
  std::string token;
  Target target;
};
// The checks of the request line and query, in order (the token's form and
// its check come after).
std::variant<Request, Refusal> parse_request(std::string_view head);
bool token_well_formed(std::string_view token);

std::string error_response(std::uint16_t status, std::string_view text);
std::string image_response_head(std::size_t length);

// Single-use tokens bound to one scope.
class TokenStore {
 public:
  // The token and its expiry (Unix seconds); expired entries go.
  std::pair<std::string, std::uint64_t> mint(std::string scope, std::uint64_t now_secs);
  // Accepts a live token for exactly this scope once (constant-time
  // comparisons over every entry).
  bool consume(std::string_view token, std::string_view scope, std::uint64_t now_secs);
  std::size_t size();

 private:
  std::mutex m_;
  std::map<std::string, std::pair<std::string, std::uint64_t>> tokens_;
};

// Refused-token counts per peer address.
class FailureThrottle {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  bool is_throttled(std::string const& ip, Instant now);
  // True when the count reached the threshold.
  bool record_failure(std::string const& ip, Instant now);
  void clear(std::string const& ip);

 private:
  struct IpRecord {
    Instant window_start;
    std::uint32_t failures = 0;
  };
  std::mutex m_;
  std::map<std::string, IpRecord> records_;
};

std::string random_token();
std::uint64_t epoch_secs();

}  // namespace veradazud_remote::lan_link
