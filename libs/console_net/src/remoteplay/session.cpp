#include "veradazud_console_net/remoteplay/session.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "text.hpp"
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_console_net::remoteplay::session {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Timed {
  std::size_t n = 0;
  boost::system::error_code ec;
  bool timed_out = false;
};

// One read (all of `buffer` when `exact`) bounded by `limit`; the timer
// cancels the socket's operations when it fires.
asio::awaitable<Timed> timed_read(Stream& stream, asio::mutable_buffer buffer, std::chrono::milliseconds limit,
                                  bool exact) {
  auto ex = co_await asio::this_coro::executor;
  Deadline deadline(ex, limit, [&stream] {
    boost::system::error_code ignored;
    stream.cancel(ignored);
  });
  Timed t;
  if (exact)
    t.n = co_await asio::async_read(stream, buffer, asio::redirect_error(asio::use_awaitable, t.ec));
  else
    t.n = co_await stream.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, t.ec));
  t.timed_out = deadline.disarm();
  co_return t;
}

asio::awaitable<Result<Bytes>> read_exact(Stream& stream, std::size_t n, std::string_view phase) {
  Bytes out(n);
  auto const t = co_await timed_read(stream, asio::buffer(out), READ_LIMIT, true);
  if (t.timed_out) co_return Result<Bytes>(boost::system::in_place_error,
                                          ConsoleNetError{error::Kind::NoReplyDuring, std::string(phase)});
  if (t.ec) co_return Result<Bytes>(boost::system::in_place_error, classify_socket(t.ec, phase));
  co_return out;
}

struct Frame {
  std::uint16_t type = 0;
  Bytes payload;
};

asio::awaitable<Result<Frame>> read_frame(Stream& stream, RemotePlayCodec& codec) {
  using R = Result<Frame>;
  auto head = co_await read_exact(stream, 8, "frame header");
  if (!head) co_return R(boost::system::in_place_error, head.error());
  auto const& h = *head;
  std::uint32_t const length = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | h[3];
  Frame f;
  f.type = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
  if (length > MAX_FRAME_PAYLOAD)
    co_return R(boost::system::in_place_error, error::malformed("frame payload of " + std::to_string(length) + " bytes"));
  if (length != 0) {
    auto body = co_await read_exact(stream, length, "frame payload");
    if (!body) co_return R(boost::system::in_place_error, body.error());
    f.payload = codec.decrypt(*body);
  }
  co_return f;
}

}  // namespace

std::string RegisteredConsole::path(std::string_view kind) const {
  if (version == RemotePlayVersion::Ps4Rp10 || version == RemotePlayVersion::Ps5Rp1)
    return std::string("/sie/") + (host_type == veradazud_types::types::general::PsHostType::Ps5 ? "ps5" : "ps4") +
           "/rp/sess/" + std::string(kind);
  return kind == "init" ? "/sce/rp/session" : "/sce/rp/session/ctrl";
}

std::optional<std::string> HttpResponse::get(std::string_view name) const {
  auto const wanted = text::ascii_lower(name);
  for (auto const& [n, v] : headers)
    if (n == wanted) return v;
  return std::nullopt;
}

std::string StandbyTimings::display() const {
  std::string out;
  std::pair<char const*, std::optional<std::chrono::nanoseconds> const*> const steps[] = {
      {"nonce", &nonce}, {"control", &control}, {"login", &login}, {"close", &close}};
  for (auto const& [name, d] : steps) {
    if (!*d) continue;
    out += out.empty() ? "" : " ";
    out += name;
    out += "=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(**d).count()) + "ms";
  }
  return out.empty() ? "none" : out;
}

ConsoleNetError classify_socket(boost::system::error_code ec, std::string_view phase) {
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
      ec == asio::error::eof)
    return {error::Kind::ConnectionClosed, std::string(phase)};
  return error::io(ec.message());
}

asio::awaitable<Result<Stream>> connect(asio::ip::address_v4 address, std::string phase, std::uint16_t port) {
  using R = Result<Stream>;
  auto ex = co_await asio::this_coro::executor;
  Stream stream(ex);
  Deadline deadline(ex, CONNECT_LIMIT, [&stream] {
    boost::system::error_code ignored;
    stream.close(ignored);
  });
  boost::system::error_code ec;
  co_await stream.async_connect(tcp::endpoint(address, port), asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.disarm()) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::NoReplyDuring, phase});
  if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
  stream.set_option(tcp::no_delay(true), ec);
  if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
  co_return std::move(stream);
}

asio::awaitable<Result<void>> write_get(Stream& stream, std::string path, asio::ip::address_v4 address,
                                        std::vector<std::pair<std::string, std::string>> extra) {
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: " + address.to_string() + ":" +
                     std::to_string(CONTROL_PORT) +
                     "\r\nUser-Agent: remoteplay Windows\r\nConnection: keep-alive\r\nContent-Length: 0\r\n";
  for (auto const& [name, value] : extra) head += name + ": " + value + "\r\n";
  head += "\r\n";
  boost::system::error_code ec;
  auto const n = co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Result<void>(boost::system::in_place_error, error::io(ec.message()));
  if (n == 0) co_return Result<void>(boost::system::in_place_error, error::io("write zero"));
  co_return Result<void>{};
}

Result<HttpResponse> parse_response_head(std::string_view head_bytes) {
  auto const head = text::lossy_utf8({reinterpret_cast<std::uint8_t const*>(head_bytes.data()), head_bytes.size()});
  std::vector<std::string_view> lines;
  std::string_view rest = head;
  while (!rest.empty()) {
    auto const e = rest.find('\n');
    auto line = rest.substr(0, e);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);
  }
  if (lines.empty()) return error::malformed("empty response");
  auto const first = lines[0];
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < first.size();) {
    auto const b = first.find_first_not_of(" \t", i);
    if (b == std::string_view::npos) break;
    auto const e = first.find_first_of(" \t", b);
    words.push_back(first.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    i = e == std::string_view::npos ? first.size() : e;
  }
  HttpResponse r;
  bool ok = words.size() >= 2;
  if (ok) {
    auto const w = words[1];
    auto const [end, ec] = std::from_chars(w.data(), w.data() + w.size(), r.status);
    ok = ec == std::errc{} && end == w.data() + w.size();
  }
  if (!ok) return error::malformed("bad status: " + std::string(first));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto const colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(text::ascii_lower(text::trim(lines[i].substr(0, colon))),
                           std::string(text::trim(lines[i].substr(colon + 1))));
  }
  return r;
}

asio::awaitable<Result<HttpResponse>> read_response_headers(Stream& stream, std::string phase) {
  using R = Result<HttpResponse>;
  std::string head;
  while (true) {
    char c = 0;
    auto const t = co_await timed_read(stream, asio::buffer(&c, 1), READ_LIMIT, false);
    if (t.timed_out) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::NoReplyDuring, phase});
    if (t.ec == asio::error::eof || (!t.ec && t.n == 0))
      co_return R(boost::system::in_place_error,
                  ConsoleNetError{error::Kind::ConnectionClosed, "closed during response headers"});
    if (t.ec) co_return R(boost::system::in_place_error, classify_socket(t.ec, "response headers"));
    head += c;
    if (head.ends_with("\r\n\r\n")) break;
    if (head.size() > MAX_HEAD) co_return R(boost::system::in_place_error, error::malformed("headers too long"));
  }
  co_return parse_response_head(head);
}

std::optional<Bytes> from_hex(std::string_view text) { return text::from_hex(text); }

std::string base64(std::span<std::uint8_t const> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  auto const n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const c = text[i];
    bool const alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    bool const pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3);
  auto const n = EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with("=")) padding = 1;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> control_headers(RegisteredConsole const& console,
                                                                         RemotePlayCodec& codec) {
  auto const key = from_hex(console.regist_key);
  if (!key) return error::malformed("regist key is not hex");
  if (key->size() > 16) return error::malformed("regist key too long");
  Bytes auth(16, 0);
  std::copy(key->begin(), key->end(), auth.begin());
  Bytes did(32, 0);
  if (auto const id = from_hex(codec.values->client_device_id))
    std::copy_n(id->begin(), std::min<std::size_t>(id->size(), 32), did.begin());
  std::string_view const os = "Win10.0.0";
  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("RP-Version", std::string(crypto::rp_version_text(console.version)));
  h.emplace_back("RP-Auth", base64(codec.encrypt(auth)));
  h.emplace_back("RP-Did", base64(codec.encrypt(did)));
  h.emplace_back("RP-OSType", base64(codec.encrypt({reinterpret_cast<std::uint8_t const*>(os.data()), os.size()})));
  h.emplace_back("RP-ControllerType", "3");
  h.emplace_back("RP-ClientType", "11");
  h.emplace_back("RP-ConPath", "1");
  if (console.version == RemotePlayVersion::Ps4Rp10 || console.version == RemotePlayVersion::Ps5Rp1) {
    Bytes const bitrate(4, 0);
    Bytes const streaming{1, 0, 0, 0};
    h.emplace_back("RP-StartBitrate", base64(codec.encrypt(bitrate)));
    h.emplace_back("RP-StreamingType", base64(codec.encrypt(streaming)));
  }
  return h;
}

Result<void> consume_server_type(HttpResponse const& response, RemotePlayCodec& codec) {
  auto const value = response.get("rp-server-type");
  if (!value) return error::malformed("no RP-Server-Type");
  auto const bytes = from_base64(*value);
  if (!bytes) return error::malformed("RP-Server-Type is not base64");
  if (bytes->empty()) return error::malformed("RP-Server-Type is empty");
  (void)codec.decrypt(*bytes);
  return {};
}

ConsoleNetError describe_refusal(HttpResponse const& response, std::string_view phase) {
  auto const reason = response.get("rp-application-reason").value_or("");
  auto const base = std::string(phase) + ": http " + std::to_string(response.status);
  if (reason.empty()) return {error::Kind::Refused, base + ", no reason given"};
  auto const r = text::ascii_lower(reason);
  if (r == "80108b09") return {error::Kind::PairingRejected, {}};
  if (r == "80108b10") return {error::Kind::Busy, std::string(phase)};
  char const* description = r == "80108b02"   ? "invalid account"
                            : r == "80108b11" ? "protocol version mismatch"
                            : r == "80108b15" ? "remote play crashed on console"
                                              : nullptr;
  if (description) return {error::Kind::Refused, base + ", reason " + reason + " (" + description + ")"};
  return {error::Kind::Refused, base + ", reason " + reason};
}

Bytes build_frame(std::uint16_t type, std::span<std::uint8_t const> payload) {
  auto const n = static_cast<std::uint32_t>(payload.size());
  Bytes f{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 0};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

asio::awaitable<Result<void>> send_frame(Stream& stream, Bytes frame, std::string phase) {
  boost::system::error_code ec;
  auto const n = co_await asio::async_write(stream, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && n == 0) ec = asio::error::broken_pipe;
  if (ec) co_return Result<void>(boost::system::in_place_error, classify_socket(ec, phase));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> write_frame(Stream& stream, std::uint16_t type, std::string phase) {
  auto frame = build_frame(type);
  co_return co_await send_frame(stream, std::move(frame), std::move(phase));
}

asio::awaitable<Result<void>> login(Stream& stream, RemotePlayCodec& codec, std::optional<std::string> passcode) {
  using R = Result<void>;
  std::string login_phase = "login";
  auto sent = co_await write_frame(stream, LOGIN, login_phase);
  if (!sent) co_return sent;
  bool passcode_sent = false;
  while (true) {
    auto frame = co_await read_frame(stream, codec);
    if (!frame) co_return R(boost::system::in_place_error, frame.error());
    switch (frame->type) {
      case HEARTBEAT_REQUEST: {
        std::string phase = "heartbeat reply";
        auto r = co_await write_frame(stream, HEARTBEAT_ANSWER, phase);
        if (!r) co_return r;
        break;
      }
      case PASSCODE_REQUEST: {
        if (passcode_sent) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::PasscodeRejected, "login"});
        if (!passcode) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::PasscodeRequired, "login"});
        auto const sealed = codec.encrypt({reinterpret_cast<std::uint8_t const*>(passcode->data()), passcode->size()});
        auto f = build_frame(PASSCODE_ANSWER, sealed);
        std::string phase = "passcode";
        auto r = co_await send_frame(stream, std::move(f), phase);
        if (!r) co_return r;
        passcode_sent = true;
        break;
      }
      case LOGIN: {
        auto const result = frame->payload.empty() ? 0 : frame->payload[0];
        if (result == 0) co_return R{};
        if (result == 1 && passcode_sent)
          co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::PasscodeRejected, "login"});
        co_return R(boost::system::in_place_error,
                    ConsoleNetError{error::Kind::Refused, "login: rejected with status " + std::to_string(result)});
      }
      default: break;
    }
  }
}

asio::awaitable<Result<void>> wait_for_standby_close(Stream& stream) {
  std::array<std::uint8_t, 64> buffer{};
  while (true) {
    boost::system::error_code ec;
    auto const n = co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // An orderly close reads as end of stream.
    if (ec == asio::error::eof || (!ec && n == 0)) co_return Result<void>{};
    if (ec) co_return Result<void>(boost::system::in_place_error, classify_socket(ec, "standby confirmation"));
  }
}

}  // namespace veradazud_console_net::remoteplay::session
