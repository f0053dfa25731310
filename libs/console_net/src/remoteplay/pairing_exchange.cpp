#include "veradazud_console_net/remoteplay/pairing_exchange.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/udp_wait.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_console_net::remoteplay::registration {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;

namespace {

constexpr std::string_view LOG = "veradazud_console_net::remoteplay";
constexpr auto SEARCH_WAIT = std::chrono::seconds(10);
constexpr auto SEARCH_PAUSE = std::chrono::milliseconds(100);
constexpr long REQUEST_LIMIT_SECS = 20;
// A registration record is a few hundred bytes; more is not a console.
constexpr std::size_t MAX_BODY = 65536;

struct Reply {
  long status = 0;
  std::string reason;
  std::string body;
  std::string error;
  bool no_response = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > MAX_BODY) return 0;
  body->append(data, size * n);
  return size * n;
}

bool printable(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::size_t collect_reason(char* data, std::size_t size, std::size_t n, void* out) {
  std::string_view line(data, size * n);
  auto const colon = line.find(':');
  if (colon != std::string_view::npos && text::ascii_lower(text::trim(line.substr(0, colon))) == "rp-application-reason") {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    *static_cast<std::string*>(out) = printable(value) ? std::string(value) : std::string();
  }
  return size * n;
}

Reply post_blocking(std::string const& url, std::string const& rp_version, std::vector<std::uint8_t> const& body) {
  Reply r;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) {
    r.error = "http client could not be built";
    return r;
  }
  auto* c = h.get();
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  std::string const version_header = "RP-Version: " + rp_version;
  for (char const* line : {"User-Agent: remoteplay Windows", version_header.c_str(), "Expect:"})
    headers.reset(curl_slist_append(headers.release(), line));
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, REQUEST_LIMIT_SECS);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<char const*>(body.data()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &collect_reason);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.reason);
  auto const rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  if (rc != CURLE_OK) {
    // No status at all: the console never answered. A status with a failed
    // body read is the console's answer gone wrong.
    r.no_response = r.status == 0;
    r.error = curl_easy_strerror(rc);
  }
  return r;
}

}  // namespace

ConsoleNetError registration_refusal(std::string_view reason) {
  if (reason.empty() || reason == "80108b09") return {error::Kind::PairingRejected, {}};
  if (reason == "80108b02") return {error::Kind::Refused, "invalid account"};
  if (reason == "80108b10") return {error::Kind::Refused, "remote play already in use"};
  if (reason == "80108b11") return {error::Kind::Refused, "protocol version mismatch"};
  return {error::Kind::Refused, std::string(reason)};
}

asio::awaitable<Result<void>> pre_registration_search(asio::ip::address_v4 address, bool ps5, RegistrationPorts ports) {
  auto ex = co_await asio::this_coro::executor;
  auto bound = bind_probe_socket(ex, ports.search_local);
  if (!bound) co_return bound.error();
  auto socket = std::move(*bound);
  std::string const datagram = ps5 ? "SRC3" : "SRC2";
  boost::system::error_code ec;
  socket.send_to(asio::buffer(datagram), {address, ports.search}, 0, ec);
  if (ec) {
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return error::io(ec.message());
  }
  std::array<std::uint8_t, 64> buffer{};
  std::string receive_error;
  auto receiving = udp_wait::receive_until(socket, buffer, udp_wait::Clock::now() + SEARCH_WAIT, &receive_error);
  auto got = co_await std::move(receiving);
  std::string_view const expected = ps5 ? "RES3" : "RES2";
  if (!got && !receive_error.empty()) {
    vzlog::debug(LOG, "pre-registration probe failed to read", {{"err", receive_error}});
  } else if (!got) {
    vzlog::debug(LOG, "no reply to the pre-registration probe", {});
  } else if (got->size < 4 || std::string_view(reinterpret_cast<char const*>(buffer.data()), 4) != expected) {
    vzlog::debug(LOG, "unexpected reply to the pre-registration probe", {});
  }
  asio::steady_timer pause(ex, SEARCH_PAUSE);
  co_await pause.async_wait(asio::use_awaitable);
  socket.close(ec);
  co_return Result<void>{};
}

asio::awaitable<Result<RegistrationResult>> register_client(ProtocolValues const& values, asio::ip::address_v4 address,
                                                            crypto::RemotePlayVersion version, bool ps5,
                                                            std::uint32_t pin, std::string account_id,
                                                            asio::any_io_executor blocking, RegistrationPorts ports) {
  crypto::Block16 nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    co_return ConsoleNetError{error::Kind::Refused, "no random nonce"};
  auto const v = static_cast<std::uint8_t>(version);
  auto const body = build_registration_body(values, v, ps5, pin, account_id, nonce);
  std::string const url =
      "http://" + address.to_string() + ":" + std::to_string(ports.http) + registration_path(v, ps5);
  std::string const rp_version(crypto::rp_version_text(version));
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(blocking, asio::use_awaitable);
  auto reply = post_blocking(url, rp_version, body);
  co_await asio::post(home, asio::use_awaitable);
  if (reply.no_response) co_return ConsoleNetError{error::Kind::NoReply, {}};
  if (reply.status < 200 || reply.status > 299) co_return registration_refusal(reply.reason);
  if (!reply.error.empty()) co_return ConsoleNetError{error::Kind::Refused, reply.error};
  auto const key = registration_key(values, v, ps5, pin);
  auto const iv = crypto::generate_iv(values, v, nonce, 0);
  auto const plain = crypto::aes_cfb(
      key, iv, {reinterpret_cast<std::uint8_t const*>(reply.body.data()), reply.body.size()}, false);
  auto record = parse_registration_record(text::lossy_utf8(plain));
  // A wrong PIN opens the answer into noise.
  if (!record) co_return ConsoleNetError{error::Kind::PairingRejected, {}};
  auto credential = credential_from_regist_key(record->regist_key);
  if (!credential) co_return credential.error();
  co_return RegistrationResult{record->regist_key, *credential, record->nickname, record->mac_address,
                               record->rp_key};
}

}  // namespace veradazud_console_net::remoteplay::registration
