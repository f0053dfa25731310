#include "veradazud_console_net/tv/androidtv/session.hpp"

#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "text.hpp"
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_console_net::tv::androidtv {

namespace asio = boost::asio;
using asio::ip::tcp;
using error::ConsoleNetError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto OPEN_LIMIT = std::chrono::seconds(8);
constexpr auto PAIRING_REPLY_LIMIT = std::chrono::seconds(10);
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(12);

ConsoleNetError refused(std::string t) { return {error::Kind::Refused, std::move(t)}; }
ConsoleNetError no_reply() { return {error::Kind::NoReply, {}}; }
template <class T>
Result<T> fail(ConsoleNetError e) {
  return Result<T>(boost::system::in_place_error, std::move(e));
}

struct Timed {
  std::size_t n = 0;
  boost::system::error_code ec;
  bool fired = false;
};

// One operation on the TLS stream with a deadline that closes the socket.
template <class Op>
asio::awaitable<Timed> timed(TlsStream& stream, Clock::time_point deadline, Op op) {
  auto ex = co_await asio::this_coro::executor;
  auto* socket = &stream.next_layer();
  Deadline limit(ex, deadline, [socket] {
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  Timed t = co_await op();
  t.fired = limit.disarm();
  co_return t;
}

// The TLS connection with the client identity: TCP and the handshake, each
// at most 8 s.
asio::awaitable<Result<std::unique_ptr<TlsStream>>> open(std::string const& address, identity::ClientIdentity const& id,
                                                         std::uint16_t port, TlsConfig& config_out) {
  using R = Result<std::unique_ptr<TlsStream>>;
  auto config = local_television_config_with_client_auth(id.certificate_pem, id.private_key_pem);
  if (!config) co_return fail<std::unique_ptr<TlsStream>>(config.error());
  config_out = *config;
  boost::system::error_code ec;
  auto const ip = asio::ip::make_address(address, ec);
  if (ec) co_return fail<std::unique_ptr<TlsStream>>({error::Kind::InvalidAddress, address});
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<TlsStream>(ex, *config_out);
  tcp::endpoint const to(ip, port);
  auto connect_op = [&]() -> asio::awaitable<Timed> {
    Timed t;
    co_await stream->next_layer().async_connect(to, asio::redirect_error(asio::use_awaitable, t.ec));
    co_return t;
  };
  auto c = co_await timed(*stream, Clock::now() + OPEN_LIMIT, connect_op);
  if (c.fired) co_return fail<std::unique_ptr<TlsStream>>(no_reply());
  if (c.ec) co_return fail<std::unique_ptr<TlsStream>>(error::io(c.ec.message()));
  auto handshake_op = [&]() -> asio::awaitable<Timed> {
    Timed t;
    co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, t.ec));
    co_return t;
  };
  auto h = co_await timed(*stream, Clock::now() + OPEN_LIMIT, handshake_op);
  if (h.fired) co_return fail<std::unique_ptr<TlsStream>>(no_reply());
  if (h.ec) co_return fail<std::unique_ptr<TlsStream>>(refused("tls: " + h.ec.message()));
  co_return R(std::move(stream));
}

asio::awaitable<Result<void>> write_all(TlsStream& stream, proto::Bytes const& bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Result<void>(boost::system::in_place_error, refused(ec.message()));
  co_return Result<void>{};
}

enum class Step { Continue, Done };
using OnFrame = std::function<asio::awaitable<Result<Step>>(proto::Fields const&)>;

// Frames from the reader (held ones first, then reads of up to 4096 bytes)
// until `on_frame` is done; bounded by `deadline`.
asio::awaitable<Result<void>> read_frames(TlsStream& stream, proto::FrameReader& reader, Clock::time_point deadline,
                                          char const* undecodable, OnFrame const& on_frame) {
  using R = Result<void>;
  std::array<std::uint8_t, 4096> piece{};
  while (true) {
    while (true) {
      auto next = reader.next_frame();
      if (std::holds_alternative<std::monostate>(next)) break;
      if (std::holds_alternative<proto::FrameTooLarge>(next)) co_return R(boost::system::in_place_error, error::malformed("frame"));
      auto decoded = proto::decode(std::get<proto::Bytes>(next));
      if (!std::holds_alternative<proto::Fields>(decoded))
        co_return R(boost::system::in_place_error, error::malformed(undecodable));
      auto step = co_await on_frame(std::get<proto::Fields>(decoded));
      if (!step) co_return R(boost::system::in_place_error, step.error());
      if (*step == Step::Done) co_return R{};
    }
    if (Clock::now() >= deadline) co_return R(boost::system::in_place_error, no_reply());
    auto read_op = [&]() -> asio::awaitable<Timed> {
      Timed t;
      t.n = co_await stream.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, t.ec));
      co_return t;
    };
    auto r = co_await timed(stream, deadline, read_op);
    if (r.fired) co_return R(boost::system::in_place_error, no_reply());
    if (r.ec == asio::error::eof || r.ec == asio::ssl::error::stream_truncated || (!r.ec && r.n == 0))
      co_return R(boost::system::in_place_error, refused("connection closed"));
    if (r.ec) co_return R(boost::system::in_place_error, refused(r.ec.message()));
    reader.push(std::span<std::uint8_t const>(piece.data(), r.n));
  }
}

}  // namespace

proto::Bytes encoding() { return proto::Writer{}.varint(1, 3).varint(2, 6).data(); }

proto::Bytes envelope(std::uint32_t field, proto::Writer payload) {
  return proto::Writer{}.varint(1, 2).varint(2, 200).message(field, std::move(payload)).frame();
}

std::optional<proto::Bytes> decode_hex(std::string_view text) { return text::from_hex(text); }

Result<std::array<std::uint8_t, 32>> pairing_secret(identity::PublicNumbers const& client,
                                                    identity::PublicNumbers const& server, std::string_view code) {
  auto const rejected = fail<std::array<std::uint8_t, 32>>({error::Kind::PairingRejected, {}});
  auto const t = text::trim(code);
  if (t.size() != 6) return rejected;
  auto const bytes = decode_hex(t);
  if (!bytes) return rejected;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (auto const* part : {&client.modulus, &client.exponent, &server.modulus, &server.exponent})
    SHA256_Update(&ctx, part->data(), part->size());
  SHA256_Update(&ctx, bytes->data() + 1, 2);
  std::array<std::uint8_t, 32> digest{};
  SHA256_Final(digest.data(), &ctx);
  if (digest[0] != (*bytes)[0]) return rejected;
  return digest;
}

proto::Bytes pairing_request() { return envelope(10, proto::Writer{}.string(1, "atvremote").string(2, "VeradAzud")); }

proto::Bytes key_press(std::int64_t key_code) {
  return proto::Writer{}.message(10, proto::Writer{}.varint(1, static_cast<std::uint64_t>(key_code)).varint(2, 3)).frame();
}

struct PairingSession::Impl {
  TlsConfig config;
  std::unique_ptr<TlsStream> stream;
  proto::FrameReader reader;
  identity::ClientIdentity identity;
  identity::PublicNumbers client_numbers, server_numbers;

  asio::awaitable<Result<void>> exchange(proto::Bytes const& message, std::uint32_t expected) {
    auto written = co_await write_all(*stream, message);
    if (!written) co_return written;
    OnFrame answer = [expected](proto::Fields const& f) -> asio::awaitable<Result<Step>> {
      if (f.varint(2) != 200u) co_return fail<Step>({error::Kind::PairingRejected, {}});
      co_return f.has(expected) ? Step::Done : Step::Continue;
    };
    co_return co_await read_frames(*stream, reader, Clock::now() + PAIRING_REPLY_LIMIT, "pairing", answer);
  }
};

PairingSession::PairingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PairingSession::PairingSession(PairingSession&&) noexcept = default;
PairingSession& PairingSession::operator=(PairingSession&&) noexcept = default;
PairingSession::~PairingSession() = default;
identity::ClientIdentity const& PairingSession::client_identity() const { return impl_->identity; }

asio::awaitable<Result<PairingSession>> PairingSession::begin(std::string address, identity::ClientIdentity id,
                                                              std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  auto stream = co_await open(address, id, port, impl->config);
  if (!stream) co_return fail<PairingSession>(stream.error());
  impl->stream = std::move(*stream);
  X509* presented = SSL_get0_peer_certificate(impl->stream->native_handle());
  if (!presented) co_return fail<PairingSession>(error::malformed("set presented no certificate"));
  unsigned char* der = nullptr;
  int const len = i2d_X509(presented, &der);
  proto::Bytes der_bytes(der, der + std::max(len, 0));
  OPENSSL_free(der);
  auto server = identity::public_numbers_from_der(der_bytes);
  if (!server) co_return fail<PairingSession>(server.error());
  auto client = identity::public_numbers_from_pem(id.certificate_pem);
  if (!client) co_return fail<PairingSession>(client.error());
  impl->server_numbers = std::move(*server);
  impl->client_numbers = std::move(*client);
  impl->identity = std::move(id);
  proto::Bytes const steps[] = {
      pairing_request(),
      envelope(20, proto::Writer{}.repeated_message(1, {encoding()}).varint(3, 1)),
      envelope(30, proto::Writer{}.bytes(1, encoding()).varint(2, 1)),
  };
  std::uint32_t const expected[] = {11, 20, 31};
  for (int i = 0; i < 3; ++i) {
    auto r = co_await impl->exchange(steps[i], expected[i]);
    if (!r) co_return fail<PairingSession>(r.error());
  }
  co_return PairingSession(std::move(impl));
}

asio::awaitable<Result<void>> PairingSession::finish(std::string code) {
  auto const secret = pairing_secret(impl_->client_numbers, impl_->server_numbers, code);
  if (!secret) co_return Result<void>(boost::system::in_place_error, secret.error());
  auto const message = envelope(40, proto::Writer{}.bytes(1, *secret));
  co_return co_await impl_->exchange(message, 41);
}

struct RemoteSession::Impl {
  TlsConfig config;
  std::unique_ptr<TlsStream> stream;
  proto::FrameReader reader;
  bool started = false;
};

RemoteSession::RemoteSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RemoteSession::RemoteSession(RemoteSession&&) noexcept = default;
RemoteSession& RemoteSession::operator=(RemoteSession&&) noexcept = default;
RemoteSession::~RemoteSession() = default;
bool RemoteSession::started() const { return impl_->started; }

asio::awaitable<Result<RemoteSession>> RemoteSession::connect(std::string address, identity::ClientIdentity const& id,
                                                              std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  auto stream = co_await open(address, id, port, impl->config);
  if (!stream) co_return fail<RemoteSession>(stream.error());
  impl->stream = std::move(*stream);
  auto* self = impl.get();
  OnFrame handshake = [self](proto::Fields const& f) -> asio::awaitable<Result<Step>> {
    proto::Bytes answer;
    if (auto const configuration = f.message(1)) {
      auto const mask = configuration->varint(1);
      auto device = proto::Writer{}.varint(3, 1).string(4, "1").string(5, "veradazud").string(6, "1.0.0");
      answer = proto::Writer{}
                   .message(1, proto::Writer{}.varint(1, mask ? (*mask & 0x23) : 0x23).message(2, std::move(device)))
                   .frame();
    } else if (f.has(2)) {
      answer = proto::Writer{}.message(2, proto::Writer{}.varint(1, 35)).frame();
    } else if (auto const ping = f.message(8)) {
      answer = proto::Writer{}.message(9, proto::Writer{}.varint(1, ping->varint(1).value_or(0))).frame();
    } else if (auto const start = f.message(40)) {
      self->started = start->varint(1) != 0u;
      co_return Step::Done;
    } else {
      co_return Step::Continue;
    }
    auto sent = co_await write_all(*self->stream, answer);
    if (!sent) co_return fail<Step>(sent.error());
    co_return Step::Continue;
  };
  auto done = co_await read_frames(*impl->stream, impl->reader, Clock::now() + HANDSHAKE_LIMIT, "remote message", handshake);
  if (!done) co_return fail<RemoteSession>(done.error());
  co_return RemoteSession(std::move(impl));
}

asio::awaitable<Result<void>> RemoteSession::send(proto::Writer message) {
  auto const bytes = std::move(message).frame();
  co_return co_await write_all(*impl_->stream, bytes);
}

asio::awaitable<Result<void>> RemoteSession::send_key(std::int64_t key_code) {
  auto const bytes = key_press(key_code);
  co_return co_await write_all(*impl_->stream, bytes);
}

}  // namespace veradazud_console_net::tv::androidtv
