/*
 * Holds the protocol pieces of a small HTTP endpoint for peers on the local network that hands out
 * an image against a one-time token. Received bytes go through head_complete and check_head, then
 * parse_request turns the head into a request or a refusal with its HTTP status. TokenStore mints
 * tokens tied to a scope and an expiry and removes them on use, while FailureThrottle counts
 * failures per address within a time window. Both guard their maps with their own mutex, and the
 * caller passes in the current time.
 */
#include "veradazud_remote/lan_link.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utf8_check.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_remote::lan_link {

namespace {
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool valid_utf8(std::span<std::uint8_t const> s) { return detail::valid_utf8(s.data(), s.size()); }
// Gathers the differences of all bytes before deciding, so the time taken does not show where the
// first mismatch lies. Different lengths do return at once.
bool bytes_equal_ct(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::uint8_t d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return d == 0;
}
}  // namespace

// Trims blanks and returns the address in one form, so that "aa-bb-cc-dd-ee-ff" and "aabbccddeeff"
// both become "AA:BB:CC:DD:EE:FF".
std::optional<std::string> validate_mac(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  // 12 is the length of bare digits, 17 that of digits with five separators. Where the separators
  // stand is not checked, only that 12 digits remain.
  if (t.size() < 12 || t.size() > 17) return std::nullopt;
  std::string digits;
  for (char c : t)
    if (c != '-' && c != ':') digits.push_back(c);
  if (digits.size() != 12) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 12; ++i) {
    if (hex_value(digits[i]) < 0) return std::nullopt;
    if (i > 0 && i % 2 == 0) out.push_back(':');
    out.push_back(static_cast<char>(digits[i] >= 'a' && digits[i] <= 'f' ? digits[i] - 32 : digits[i]));
  }
  return out;
}

// Each decoded byte is taken as a code point from 0 to 255 and written as UTF-8, so the result is
// well-formed whatever the input. "%41" gives "A"; "%E9" is 233 and gives the two bytes C3 A9.
std::string url_decode(std::string_view t) {
  std::string out;
  auto push = [&](unsigned v) {
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else {
      out.push_back(static_cast<char>(0xC0 | (v >> 6)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // A percent sign without two hex digits behind it is no error: it falls through and is kept as
    // it stands.
    if (c == '%' && i + 2 < t.size() && hex_value(t[i + 1]) >= 0 && hex_value(t[i + 2]) >= 0) {
      push(static_cast<unsigned>(hex_value(t[i + 1]) * 16 + hex_value(t[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      push(static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool is_lan_peer(std::uint32_t ip) {
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u);
}

bool head_complete(std::span<std::uint8_t const> held) {
  static constexpr std::uint8_t end[4] = {'\r', '\n', '\r', '\n'};
  return held.size() >= 4 && std::search(held.begin(), held.end(), std::begin(end), std::end(end)) != held.end();
}

// The size limit applies while the end of the head is still outstanding; it stops a peer that
// keeps sending without ever finishing.
std::variant<std::string, HeadError> check_head(std::span<std::uint8_t const> held, bool complete) {
  if (!complete && held.size() >= HEAD_LIMIT) return HeadError{"request too large"};
  if (!valid_utf8(held)) return HeadError{"non-UTF-8 in request"};
  return std::string(held.begin(), held.end());
}

std::variant<Request, Refusal> parse_request(std::string_view head) {
  auto nl = head.find('\n');
  std::string_view line = head.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::string_view rest = line;
  // Splits at the first two spaces at most, so the third part keeps whatever follows the target. A
  // line with just a method and a target is accepted, and the version is not examined.
  while (parts.size() < 2) {
    auto sp = rest.find(' ');
    if (sp == std::string_view::npos) break;
    parts.push_back(rest.substr(0, sp));
    rest = rest.substr(sp + 1);
  }
  parts.push_back(rest);
  if (head.empty() || parts.size() < 2) return Refusal{400, "Bad Request", ""};
  if (parts[0] != "GET") return Refusal{405, "Method Not Allowed", ""};
  auto target = parts[1];
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  if (path != "/mcshot") return Refusal{404, "Not Found", ""};
  std::optional<std::string> token, mac, scope;
  // Keys are compared as sent, without decoding. When a key is repeated the last value wins, and a
  // piece without "=" is skipped, so a bare "token" still counts as missing.
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = piece.substr(0, eq);
    auto value = url_decode(piece.substr(eq + 1));
    if (key == "token")
      token = value;
    else if (key == "mac")
      mac = value;
    else if (key == "scope")
      scope = value;
  }
  if (!token) return Refusal{400, "missing token", ""};
  Request r;
  r.token = *token;
  // A mac takes precedence: when one is given, scope is not looked at, and a malformed mac is
  // refused even if the scope is valid.
  if (mac) {
    auto m = validate_mac(*mac);
    if (!m) return Refusal{400, "invalid mac", "mobile_direct: invalid mac format from {}"};
    r.target.mac = *m;
    return r;
  }
  if (!scope) return Refusal{400, "missing target", ""};
  if (*scope != "app" && *scope != "desktop") return Refusal{400, "invalid scope", "mobile_direct: invalid scope from {}"};
  r.target.scope = *scope;
  return r;
}

// Must accept exactly the length and letters that random_token produces; change the two together.
bool token_well_formed(std::string_view t) {
  return t.size() == TOKEN_LEN && std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// The text serves as both reason phrase and body, so it must not contain line breaks.
std::string error_response(std::uint16_t status, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(text);
}

// The caller has to send exactly n bytes of image after this head.
std::string image_response_head(std::size_t n) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(n) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::string random_token() {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < TOKEN_LEN) {
    std::uint8_t buf[64];
    if (!veradazud_types::network::datagram_crypto::random_bytes(buf)) continue;
    for (auto b : buf) {
      // 248 = 4 × 62: rejecting the rest keeps every letter equally likely.
      if (b < 248 && out.size() < TOKEN_LEN) out.push_back(ALPHABET[b % 62]);
    }
  }
  return out;
}

std::uint64_t epoch_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The token is drawn before the lock is taken, so waiting for random bytes does not hold up other
// callers. Expired entries are swept here, which keeps abandoned tokens from piling up.
std::pair<std::string, std::uint64_t> TokenStore::mint(std::string scope, std::uint64_t now) {
  auto expires = now + TOKEN_LIFETIME_SECS;
  auto token = random_token();
  std::lock_guard lk(m_);
  std::erase_if(tokens_, [now](auto const& kv) { return kv.second.second <= now; });
  tokens_[token] = {std::move(scope), expires};
  return {token, expires};
}

bool TokenStore::consume(std::string_view token, std::string_view scope, std::uint64_t now) {
  std::lock_guard lk(m_);
  auto match = tokens_.end();
  // Walks the whole map without leaving at a match, so the time does not depend on where the token
  // stands. Finding and erasing share one lock, so two callers cannot both use the same token. A
  // wrong scope leaves the token in place.
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
    bool key = bytes_equal_ct(it->first, token);
    bool live = it->second.second > now;
    bool same = bytes_equal_ct(it->second.first, scope);
    if (key && live && same) match = it;
  }
  if (match == tokens_.end()) return false;
  tokens_.erase(match);
  return true;
}

// Expired tokens are still counted until the next mint or their removal.
std::size_t TokenStore::size() {
  std::lock_guard lk(m_);
  return tokens_.size();
}

bool FailureThrottle::is_throttled(std::string const& ip, Instant now) {
  std::lock_guard lk(m_);
  auto it = records_.find(ip);
  return it != records_.end() && now - it->second.window_start < FAILURE_WINDOW &&
         it->second.failures >= FAILURE_THRESHOLD;
}

// The window runs from an address's first failure and later failures do not extend it. Returns
// true from failure number FAILURE_THRESHOLD onwards. Sweeping all addresses keeps the map from
// growing with those that stay away.
bool FailureThrottle::record_failure(std::string const& ip, Instant now) {
  std::lock_guard lk(m_);
  std::erase_if(records_, [now](auto const& kv) { return now - kv.second.window_start >= FAILURE_WINDOW; });
  auto [it, fresh] = records_.try_emplace(ip, IpRecord{now, 0});
  if (now - it->second.window_start < FAILURE_WINDOW)
    ++it->second.failures;
  else
    it->second = IpRecord{now, 1};
  return it->second.failures >= FAILURE_THRESHOLD;
}

void FailureThrottle::clear(std::string const& ip) {
  std::lock_guard lk(m_);
  records_.erase(ip);
}

}  // namespace veradazud_remote::lan_link
