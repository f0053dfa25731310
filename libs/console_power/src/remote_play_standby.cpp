// The standby exchanges on the LAN.

#include "remote_play_standby.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_console_net/tv/samsung.hpp"
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_server::models::console_power::exchanges {

namespace asio = boost::asio;
namespace ses = cn::remoteplay::session;
namespace crypto = cn::remoteplay::crypto;
using cn::error::ConsoleNetError;
using cn::error::Kind;
using boost::system::in_place_error;

namespace {

constexpr auto LOGIN_LIMIT = std::chrono::seconds(20);
constexpr auto CLOSE_LIMIT = std::chrono::seconds(5);
constexpr auto LEGACY_CONNECT_LIMIT = std::chrono::seconds(8);
constexpr std::uint16_t LEGACY_PORT = 55000;

template <class T>
NetResult<T> err(Kind k, std::string text) {
  return NetResult<T>(in_place_error, ConsoleNetError{k, std::move(text)});
}

// A time limit that cancels the stream's operations when it passes.
veradazud_console_net::Deadline bound(ses::Stream& s, std::chrono::seconds limit) {
  return veradazud_console_net::Deadline(s.get_executor(), limit, [&s] {
    boost::system::error_code ignored;
    s.cancel(ignored);
  });
}

void store(std::optional<std::chrono::nanoseconds>& slot, std::chrono::steady_clock::time_point start) {
  slot = std::chrono::steady_clock::now() - start;
}

asio::awaitable<NetResult<crypto::Block16>> fetch_nonce(RegisteredConsole const& console, std::uint16_t port) {
  auto connecting = ses::connect(console.address, "nonce connect", port);
  auto stream = co_await std::move(connecting);
  if (!stream) co_return NetResult<crypto::Block16>(in_place_error, stream.error());
  auto const version = crypto::rp_version_text(console.version);
  auto writing = ses::write_get(*stream, console.path("init"), console.address,
                                {{"RP-Version", std::string(version)}, {"RP-RegistKey", console.regist_key}});
  auto written = co_await std::move(writing);
  if (!written) co_return NetResult<crypto::Block16>(in_place_error, written.error());
  auto reading = ses::read_response_headers(*stream, "nonce response");
  auto reply = co_await std::move(reading);
  boost::system::error_code ignored;
  stream->close(ignored);
  if (!reply) co_return NetResult<crypto::Block16>(in_place_error, reply.error());
  if (reply->status != 200)
    co_return NetResult<crypto::Block16>(in_place_error, ses::describe_refusal(*reply, "nonce response"));
  auto const header = reply->get("rp-nonce");
  if (!header) co_return err<crypto::Block16>(Kind::MalformedReply, "no RP-Nonce");
  auto const bytes = ses::from_base64(*header);
  if (!bytes) co_return err<crypto::Block16>(Kind::MalformedReply, "RP-Nonce is not base64");
  if (bytes->size() != 16)
    co_return err<crypto::Block16>(Kind::MalformedReply, "RP-Nonce is " + std::to_string(bytes->size()) + " bytes");
  crypto::Block16 nonce{};
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  co_return nonce;
}

}  // namespace

asio::awaitable<NetResult<void>> remote_play_standby(RegisteredConsole console,
                                                     cn::remoteplay::ProtocolValues const& values,
                                                     StandbyTimings& timings, std::uint16_t port) {
  auto t0 = std::chrono::steady_clock::now();
  auto fetching = fetch_nonce(console, port);
  auto nonce = co_await std::move(fetching);
  store(timings.nonce, t0);
  if (!nonce) co_return NetResult<void>(in_place_error, nonce.error());

  bool const ps5 = console.host_type == veradazud_types::types::general::PsHostType::Ps5;
  auto const version = static_cast<std::uint8_t>(console.version);
  crypto::RemotePlayCodec codec{crypto::generate_auth_seed(values, version, ps5, console.rp_key, *nonce),
                                crypto::transform_server_nonce(values, version, ps5, *nonce),
                                0,
                                0,
                                version,
                                &values};

  t0 = std::chrono::steady_clock::now();
  auto connecting = ses::connect(console.address, "control connect", port);
  auto stream = co_await std::move(connecting);
  if (!stream) {
    store(timings.control, t0);
    co_return NetResult<void>(in_place_error, stream.error());
  }
  auto headers = ses::control_headers(console, codec);
  if (!headers) {
    store(timings.control, t0);
    co_return NetResult<void>(in_place_error, headers.error());
  }
  auto writing = ses::write_get(*stream, console.path("ctrl"), console.address, std::move(*headers));
  auto written = co_await std::move(writing);
  if (!written) {
    store(timings.control, t0);
    co_return written;
  }
  auto reading = ses::read_response_headers(*stream, "control response");
  auto reply = co_await std::move(reading);
  store(timings.control, t0);
  if (!reply) co_return NetResult<void>(in_place_error, reply.error());
  if (reply->status != 200)
    co_return NetResult<void>(in_place_error, ses::describe_refusal(*reply, "control response"));
  if (auto consumed = ses::consume_server_type(*reply, codec); !consumed) co_return consumed;

  if (!ps5) {
    t0 = std::chrono::steady_clock::now();
    NetResult<void> logged{};
    bool timed_out = false;
    {
      auto limit = bound(*stream, LOGIN_LIMIT);
      auto logging = ses::login(*stream, codec, console.login_passcode);
      logged = co_await std::move(logging);
      timed_out = limit.disarm();
    }
    store(timings.login, t0);
    if (timed_out) co_return err<void>(Kind::NoReplyDuring, "login");
    if (!logged) co_return logged;
  }

  t0 = std::chrono::steady_clock::now();
  auto framing = ses::write_frame(*stream, ses::STANDBY, "standby");
  auto framed = co_await std::move(framing);
  if (!framed) {
    store(timings.close, t0);
    co_return framed;
  }
  NetResult<void> closed{};
  bool timed_out = false;
  {
    auto limit = bound(*stream, CLOSE_LIMIT);
    auto waiting = ses::wait_for_standby_close(*stream);
    closed = co_await std::move(waiting);
    timed_out = limit.disarm();
  }
  store(timings.close, t0);
  boost::system::error_code ignored;
  stream->close(ignored);
  if (timed_out) co_return err<void>(Kind::NoReplyDuring, "standby confirmation");
  co_return closed;
}

asio::awaitable<NetResult<void>> webos_turn_off(cn::tv::webos::WebOsClient& client) {
  nlohmann::json message = {{"id", client.next_id()}, {"payload", nlohmann::json::object()}, {"type", "request"},
                            {"uri", "ssap://system/turnOff"}};
  auto sending = client.send_raw(std::move(message));
  co_return co_await std::move(sending);
}

asio::awaitable<NetResult<void>> turn_off_legacy(std::string address) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  auto const ip = asio::ip::make_address_v4(address, ec);
  if (ec) co_return err<void>(Kind::InvalidAddress, address);
  ses::Stream stream(ex);
  bool timed_out = false;
  {
    veradazud_console_net::Deadline limit(ex, LEGACY_CONNECT_LIMIT, [&stream] {
      boost::system::error_code ignored;
      stream.close(ignored);
    });
    asio::ip::tcp::endpoint const to(ip, LEGACY_PORT);
    co_await stream.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    timed_out = limit.disarm();
  }
  if (timed_out) co_return err<void>(Kind::NoReply, "legacy connect");
  if (ec) co_return err<void>(Kind::Io, ec.message());
  auto const hello = cn::tv::samsung::legacy_handshake(address);
  co_await asio::async_write(stream, asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err<void>(Kind::Refused, ec.message());
  auto const key = cn::tv::samsung::legacy_key("KEY_POWEROFF");
  co_await asio::async_write(stream, asio::buffer(key), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err<void>(Kind::Refused, ec.message());
  stream.close(ec);
  co_return NetResult<void>{};
}

}  // namespace veradazud_server::models::console_power::exchanges
