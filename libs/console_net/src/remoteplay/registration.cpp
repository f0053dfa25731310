#include "veradazud_console_net/remoteplay/registration.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_console_net::remoteplay::registration {

namespace asio = boost::asio;

namespace {

template <class T>
std::optional<T> read_unsigned(std::string_view s, int base) {
  s = text::trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || end != s.data() + s.size() || s.front() == '-') return std::nullopt;
  return v;
}

// One HTTP exchange on a prepared handle: the status and the body, or the
// client's error text.
struct Answer {
  long status = 0;
  std::string body;
  std::string error;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  // The sign-in answers are small; a runaway body is cut off.
  if (body->size() + size * n > (1u << 20)) return 0;
  body->append(data, size * n);
  return size * n;
}

Answer perform(CURL* h) {
  Answer a;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  auto const rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    a.error = curl_easy_strerror(rc);
    return a;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

std::string form_escape(CURL* h, std::string const& s) {
  char* e = curl_easy_escape(h, s.c_str(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

Result<std::string> fetch_blocking(PsnEndpoints const& ep, std::string const& code) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return ConsoleNetError{error::Kind::Refused, "http client could not be built"};
  auto* c = h.get();
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(c, CURLOPT_USERNAME, ep.client_id.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, ep.client_secret.c_str());
  std::string const form = "code=" + form_escape(c, code) + "&grant_type=authorization_code&redirect_uri=" +
                           form_escape(c, ep.redirect_uri);
  curl_easy_setopt(c, CURLOPT_URL, ep.token_url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
  auto const token = perform(c);
  if (!token.error.empty()) return ConsoleNetError{error::Kind::Refused, token.error};
  if (token.status < 200 || token.status > 299) return ConsoleNetError{error::Kind::PairingRejected, {}};
  auto const access = extract_json_string(token.body, "access_token");
  if (!access) return error::malformed("no access_token");
  std::string const info_url = ep.token_url + "/" + *access;
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_URL, info_url.c_str());
  auto const info = perform(c);
  if (!info.error.empty()) return ConsoleNetError{error::Kind::Refused, info.error};
  auto const user = extract_json_string(info.body, "user_id");
  if (!user) return error::malformed("no user_id");
  return encode_account_id(*user);
}

}  // namespace

std::string authorization_url(PsnEndpoints const& e) {
  return e.authorize_url + "?service_entity=urn:service-entity:psn&response_type=code&client_id=" + e.client_id +
         "&redirect_uri=" + e.redirect_uri +
         "&scope=psn:clientapp&request_locale=en_US&ui=pr&service_logo=ps&layout_type=popup&smcid=remoteplay&prompt="
         "always&PlatformPrivacyWs1=minimal";
}

Result<asio::ip::udp::socket> bind_probe_socket(asio::any_io_executor ex, std::uint16_t port) {
  asio::ip::udp::socket s(ex);
  boost::system::error_code ec;
  veradazud_types::open_close_on_exec(s, asio::ip::udp::v4(), ec);
  if (!ec) s.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) {
    int const on = 1;
    if (::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec = boost::system::error_code(errno, boost::system::system_category());
  }
  if (!ec) s.non_blocking(true, ec);
  if (!ec) s.bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) {
    boost::system::error_code ignored;
    s.close(ignored);
    return error::io(ec.message());
  }
  return s;
}

std::string registration_path(std::uint8_t version, bool ps5) {
  if (version < 2) return "/sce/rp/regist";
  return std::string("/sie/") + (ps5 ? "ps5" : "ps4") + "/rp/sess/rgst";
}

crypto::Block16 registration_key(ProtocolValues const& values, std::uint8_t version, bool ps5, std::uint32_t pin) {
  crypto::Padding block;
  block.fill(0x41);
  return crypto::registration_seed(values, version, ps5, pin, block);
}

std::vector<std::uint8_t> build_registration_body(ProtocolValues const& values, std::uint8_t version, bool ps5,
                                                  std::uint32_t pin, std::string_view account_id,
                                                  crypto::Block16 const& nonce) {
  crypto::Padding block;
  block.fill(0x41);
  auto const key = crypto::registration_seed(values, version, ps5, pin, block);
  crypto::sign_padding(values, version, ps5, nonce, block);
  std::string const request = "Client-Type: " + (version < 2 ? std::string("Windows") : values.client_type) +
                              "\r\nNp-AccountId: " + std::string(account_id) + "\r\n";
  auto const iv = crypto::generate_iv(values, version, nonce, 0);
  auto const sealed = crypto::aes_cfb(
      key, iv, {reinterpret_cast<std::uint8_t const*>(request.data()), request.size()}, true);
  std::vector<std::uint8_t> body(block.begin(), block.end());
  body.insert(body.end(), sealed.begin(), sealed.end());
  return body;
}

std::optional<RegistrationRecord> parse_registration_record(std::string_view text_in) {
  RegistrationRecord r;
  bool have_key = false, have_rp = false;
  std::string_view rest = text_in;
  // Lines end in CR LF; a bare LF ends one too (the CR, if any, is trimmed
  // with the value), so a record written with either reads the same.
  while (true) {
    auto const e = rest.find('\n');
    auto const line = rest.substr(0, e);
    auto const colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto const key = text::trim(line.substr(0, colon));
      auto const value = text::trim(line.substr(colon + 1));
      if (key == "PS4-RegistKey" || key == "PS5-RegistKey") {
        r.regist_key = std::string(value);
        have_key = true;
      } else if (key == "RP-Key") {
        auto const bytes = session::from_hex(value);
        if (!bytes) return std::nullopt;
        if (bytes->size() == 16) {
          std::copy(bytes->begin(), bytes->end(), r.rp_key.begin());
          have_rp = true;
        }
      } else if (key == "PS4-Nickname" || key == "PS5-Nickname") {
        r.nickname = std::string(value);
      } else if (key == "PS4-Mac" || key == "PS5-Mac") {
        r.mac_address = std::string(value);
      }
    }
    if (e == std::string_view::npos) break;
    rest = rest.substr(e + 1);
  }
  if (!have_key || !have_rp) return std::nullopt;
  return r;
}

Result<std::string> credential_from_regist_key(std::string_view regist_key) {
  auto const bytes = session::from_hex(regist_key);
  if (!bytes) return error::malformed("regist key is not hex");
  std::string const decoded(bytes->begin(), bytes->end());
  if (text::lossy_utf8(*bytes) != decoded) return error::malformed("regist key is not text");
  auto const number = read_unsigned<std::uint64_t>(decoded, 16);
  if (!number) return error::malformed("regist key is not a hex number");
  return std::to_string(*number);
}

Result<std::string> encode_account_id(std::string_view user_id) {
  auto const number = read_unsigned<std::uint64_t>(user_id, 10);
  if (!number) return error::malformed("account id is not numeric");
  std::array<std::uint8_t, 8> le{};
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(*number >> (8 * i));
  return session::base64(le);
}

std::optional<std::string> extract_json_string(std::string_view json, std::string_view key) {
  auto const quoted = "\"" + std::string(key) + "\"";
  auto at = json.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  at = json.find(':', at + quoted.size());
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\r' || json[at] == '\n')) ++at;
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  auto const end = json.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(json.substr(at + 1, end - at - 1));
}

std::optional<std::string> extract_authorization_code(std::string_view pasted) {
  auto const t = text::trim(pasted);
  if (t.empty()) return std::nullopt;
  if (t.find("://") == std::string_view::npos && t.find('?') == std::string_view::npos) return std::string(t);
  auto const q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto rest = t.substr(q + 1);
  while (true) {
    auto const amp = rest.find('&');
    auto const piece = rest.substr(0, amp);
    auto const eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "code") return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

asio::awaitable<Result<std::string>> fetch_account_id(PsnEndpoints endpoints, std::string code,
                                                      asio::any_io_executor blocking) {
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(blocking, asio::use_awaitable);
  auto r = fetch_blocking(endpoints, code);
  co_await asio::post(home, asio::use_awaitable);
  co_return r;
}

}  // namespace veradazud_console_net::remoteplay::registration
