// One cloud link session: open the WebSocket, authenticate,
// keep the link alive with pings and heartbeats, report the PC counts, and
// hand every decoded frame to the frame handler, sending back its answer.
//
// The session runs on a strand of its own: a reader task pushes each frame
// into a small channel (so at most a few frames wait, which bounds memory),
// two ticker tasks push the heartbeat and PC-count ticks into the same
// channel, and the session serves the channel's items one at a time, in
// order. A tick that fell due while the session was busy is delivered when
// it waits again, once per missed period.

#include "veradazud_server/models/cloud_link/session.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <mutex>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/cloud_link/incoming.hpp"
#include "veradazud_server/models/cloud_link/tls_trust.hpp"
#include "veradazud_server/models/cloud_link_timer.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"

#ifndef VZ_SERVER_VERSION
#define VZ_SERVER_VERSION "0.0.0"
#endif

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace vzlog = veradazud_types::log;
namespace types = veradazud_types::types::cloud_link;
using tcp = asio::ip::tcp;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_link";

// ---- URLs ----

struct ParsedUrl {
  std::string scheme;
  std::string host;  // lower case; an IPv6 address in brackets
  std::string port;
  std::string target;
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The parts of a WebSocket URL, in the way of the WHATWG URL standard as far
// as the link needs it: surrounding blanks and control characters are
// ignored, the scheme and the host are lowered, tabs and line breaks inside
// are dropped.
Result<ParsedUrl> parse_url(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && is_c0_or_space(raw[b])) ++b;
  while (e > b && is_c0_or_space(raw[e - 1])) --e;
  std::string text;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  auto const colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {in_error, "invalid URL: relative URL without a base"};
  ParsedUrl u;
  for (std::size_t i = 0; i < colon; ++i) {
    char const c = text[i];
    bool const ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {in_error, "invalid URL: relative URL without a base"};
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  auto const end_auth = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end_auth);
  u.target = end_auth == std::string_view::npos ? "/" : std::string(rest.substr(end_auth));
  if (auto const hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target.front() != '/') u.target.insert(0, "/");
  if (auto const at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto const close = host.find(']');
    if (close == std::string_view::npos) return {in_error, "invalid URL: invalid IPv6 address"};
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return {in_error, "invalid URL: invalid port number"};
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (auto const pc = host.rfind(':'); pc != std::string_view::npos) {
    port = host.substr(pc + 1);
    host = host.substr(0, pc);
  }
  if (host.empty()) return {in_error, "invalid URL: empty host"};
  for (char c : host) u.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : u.host)
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '^' || c == '|')
      return {in_error, "invalid URL: invalid domain character"};
  if (!port.empty()) {
    if (port.size() > 5) return {in_error, "invalid URL: invalid port number"};
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return {in_error, "invalid URL: invalid port number"};
    if (std::stoul(std::string(port)) > 65535) return {in_error, "invalid URL: invalid port number"};
    u.port = std::string(port);
  }
  if (u.port.empty()) u.port = u.scheme == "wss" ? "443" : "80";
  return u;
}

// ---- the session's moving parts ----

enum class EventKind { Heartbeat, PcCount, Text, Binary, ReadFailed };
struct Event {
  EventKind kind = EventKind::Heartbeat;
  std::string data;
  boost::system::error_code ec;
};
using Channel = asio::experimental::channel<void(boost::system::error_code, Event)>;

// How many items may wait for the session: a frame being read, a few ticks.
constexpr std::size_t CHANNEL_CAPACITY = 2;

template <class Ws>
struct SessionIo {
  template <class... A>
  SessionIo(asio::any_io_executor strand, A&&... ws_args)
      : ws(std::forward<A>(ws_args)...), channel(strand, CHANNEL_CAPACITY), heartbeat(strand), pc_count(strand) {}
  Ws ws;
  Channel channel;
  LinkTimer heartbeat;
  LinkTimer pc_count;
  bool ended = false;
};

template <class Io>
void finish(Io& io) {
  io.ended = true;
  boost::system::error_code ec;
  beast::get_lowest_layer(io.ws).socket().close(ec);
  io.heartbeat.cancel();
  io.pc_count.cancel();
  io.channel.close();
}

template <class Io>
asio::awaitable<void> reader(std::shared_ptr<Io> io) {
  for (;;) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    auto read = io->ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(read);
    if (io->ended) co_return;
    Event ev;
    if (ec) {
      ev.kind = EventKind::ReadFailed;
      ev.ec = ec;
    } else {
      ev.kind = io->ws.got_text() ? EventKind::Text : EventKind::Binary;
      ev.data = beast::buffers_to_string(buf.data());
    }
    boost::system::error_code send_ec;
    auto send = io->channel.async_send(boost::system::error_code{}, std::move(ev),
                                       asio::redirect_error(asio::use_awaitable, send_ec));
    co_await std::move(send);
    if (send_ec || ec || io->ended) co_return;
  }
}

template <class Io>
asio::awaitable<void> ticker(std::shared_ptr<Io> io, LinkTimer Io::*timer, LinkClock::time_point start,
                             LinkClock::duration period, EventKind kind) {
  // The first tick is the immediate one at `start`, consumed there.
  auto next = start + period;
  for (;;) {
    (io.get()->*timer).expires_at(next);
    boost::system::error_code ec;
    auto wait = (io.get()->*timer).async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (ec || io->ended) co_return;
    Event ev;
    ev.kind = kind;
    boost::system::error_code send_ec;
    auto send = io->channel.async_send(boost::system::error_code{}, std::move(ev),
                                       asio::redirect_error(asio::use_awaitable, send_ec));
    co_await std::move(send);
    if (send_ec || io->ended) co_return;
    next += period;
  }
}

template <class Io>
asio::awaitable<boost::system::error_code> send_text(Io& io, std::string const& text) {
  boost::system::error_code ec;
  io.ws.text(true);
  auto write = io.ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(write);
  co_return ec;
}

nlohmann::json counts_object(PcCounts const& c) {
  nlohmann::json o = nlohmann::json::object();
  if (c.active) o["active_pcs"] = *c.active;
  o["total_pcs"] = c.total;
  return o;
}

Result<std::string> heartbeat_frame(nlohmann::json stats) {
  types::server_to_cloud::Heartbeat hb;
  hb.stats_snapshot.value = std::move(stats);
  return types::encode_frame(types::ServerToCloud{std::move(hb)});
}

struct SessionArgs {
  std::string url;
  std::string token;
  std::string cafe_id;
  ParsedUrl parsed;
  std::shared_ptr<veradazud_db::DbConn> db;
  SharedLinkState state;
  CloudLiveness liveness;
  SessionEnv env;
};

asio::awaitable<void> fill_exe_digest() {
  if (exe_sha256_if_known()) co_return;
  if (auto pool = link_blocking_executor()) {
    auto job = [] { return exe_sha256(); };
    (void)co_await sync::run_blocking(*pool, std::move(job));
  } else {
    (void)exe_sha256();
  }
}

// The part of the session after the connection is open, the same for plain
// and TLS connections.
template <class Io>
asio::awaitable<SessionEnd> drive(std::shared_ptr<Io> io, SessionArgs& a) {
  auto& ws = io->ws;
  auto const& t = a.env.timings;
  auto const liveness = a.liveness;
  ws.read_message_max(MAX_INCOMING_BYTES);
  ws.control_callback([liveness](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) liveness.confirm_frame();
  });

  // 5: Authenticate, the only place the token travels.
  std::string auth_text;
  {
    types::server_to_cloud::Authenticate auth;
    auth.license_token = types::SecretToken(a.token);
    auth.cafe_id = a.cafe_id;
    auth.timestamp = veradazud_db::cloud::queries::now_epoch();
    auth.nonce = generate_nonce();
    auto encoded = types::encode_frame(types::ServerToCloud{std::move(auth)});
    if (!encoded) co_return SessionEnd{false, "auth serialize failed: " + encoded.error()};
    auth_text = std::move(*encoded);
  }
  if (auto ec = co_await send_text(*io, auth_text); ec) co_return SessionEnd{false, "auth send failed: " + ec.message()};
  auth_text.assign(auth_text.size(), '\0');
  vzlog::debug(LOG, "cloud_link: auth sent, waiting for ConfigPush to confirm", {{"url", a.url}});

  // 7, 8, 11: the two timers run from the moment Authenticate went out;
  // their ticks wait in the channel while the digest is computed (9).
  auto const auth_sent = LinkClock::now();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, ticker(io, &Io::heartbeat, auth_sent, t.heartbeat_period, EventKind::Heartbeat), asio::detached);
  asio::co_spawn(ex, ticker(io, &Io::pc_count, auth_sent, t.pc_count_period, EventKind::PcCount), asio::detached);
  co_await fill_exe_digest();
  bool first_heartbeat_built = false;
  std::optional<PcCounts> last_counts;
  asio::co_spawn(ex, reader(io), asio::detached);

  for (;;) {
    boost::system::error_code ec;
    auto receive = io->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    Event ev = co_await std::move(receive);
    if (ec) co_return SessionEnd{false, "WS read error: " + ec.message()};
    switch (ev.kind) {
      case EventKind::Heartbeat: {
        if (liveness.is_authenticated()) {
          if (!liveness.is_recent(t.silence_window)) {
            vzlog::warn(LOG, "cloud_link: three heartbeat windows elapsed without a cloud frame");
            co_return SessionEnd{false, "cloud_heartbeat_timeout"};
          }
        } else if (LinkClock::now() - auth_sent > t.confirm_window) {
          vzlog::warn(LOG, "cloud_link: ConfigPush authentication confirmation timed out");
          co_return SessionEnd{false, "cloud_auth_timeout"};
        }
        boost::system::error_code ping_ec;
        auto ping = ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ping_ec));
        co_await std::move(ping);
        if (ping_ec) {
          vzlog::warn(LOG, "cloud_link: ping send failed", {{"error", ping_ec.message()}});
          co_return SessionEnd{false, "ping send failed: " + ping_ec.message()};
        }
        nlohmann::json stats = nlohmann::json::object();
        if (!first_heartbeat_built) {
          first_heartbeat_built = true;
          if (auto digest = exe_sha256_if_known()) {
            stats["exe_sha256"] = *digest;
            stats["exe_version"] = std::string(server_version());
            stats["exe_platform"] = "linux";
          }
        }
        auto counts = co_await pc_counts(a.state, a.db);
        last_counts = counts;
        auto const count_members = counts_object(counts);
        for (auto it = count_members.begin(); it != count_members.end(); ++it) stats[it.key()] = it.value();
        auto frame = heartbeat_frame(std::move(stats));
        if (!frame) {
          vzlog::error(LOG, "cloud_link: heartbeat serialize failed", {{"error", frame.error()}});
          break;
        }
        if (auto send_ec = co_await send_text(*io, *frame); send_ec) {
          vzlog::warn(LOG, "cloud_link: heartbeat send failed", {{"error", send_ec.message()}});
          co_return SessionEnd{false, "heartbeat send failed: " + send_ec.message()};
        }
        break;
      }
      case EventKind::PcCount: {
        if (!liveness.is_authenticated()) break;
        auto counts = co_await pc_counts(a.state, a.db);
        if (last_counts && *last_counts == counts) break;
        auto frame = heartbeat_frame(counts_object(counts));
        if (!frame) {
          vzlog::error(LOG, "cloud_link: pc-count serialize failed", {{"error", frame.error()}});
          break;
        }
        if (auto send_ec = co_await send_text(*io, *frame); send_ec) {
          vzlog::warn(LOG, "cloud_link: pc-count push failed", {{"error", send_ec.message()}});
          co_return SessionEnd{false, "pc-count push failed: " + send_ec.message()};
        }
        last_counts = counts;
        break;
      }
      case EventKind::Binary:
        break;
      case EventKind::Text: {
        if (ev.data.size() > MAX_INCOMING_BYTES) {
          vzlog::warn(LOG, "cloud_link: incoming message too large, discarding",
                      {{"len", ev.data.size()}, {"max", MAX_INCOMING_BYTES}});
          break;
        }
        auto decoded = types::decode_frame(ev.data);
        if (!decoded) {
          vzlog::warn(LOG, "cloud_link: failed to parse incoming message", {{"error", decoded.error()}});
          break;
        }
        liveness.confirm_frame();
        auto handle = handle_incoming(std::move(*decoded), a.db, a.state, liveness);
        auto reply = co_await std::move(handle);
        if (reply && !reply->empty()) {
          if (auto send_ec = co_await send_text(*io, *reply); send_ec) {
            vzlog::warn(LOG, "cloud_link: ack send failed", {{"error", send_ec.message()}});
            co_return SessionEnd{false, "ack send failed: " + send_ec.message()};
          }
        }
        break;
      }
      case EventKind::ReadFailed: {
        auto const e = ev.ec;
        if (e == websocket::error::closed) {
          auto const& why = ws.reason();
          if (why.code == websocket::close_code::none) co_return SessionEnd{false, "cloud server sent close frame (no code)"};
          std::string const reason(why.reason.data(), why.reason.size());
          vzlog::warn(LOG, "cloud_link: server sent close frame", {{"code", static_cast<int>(why.code)}, {"reason", reason}});
          auto [text, permanent] = classify_close_frame(static_cast<std::uint16_t>(why.code), reason);
          co_return SessionEnd{permanent, std::move(text)};
        }
        if (e == asio::error::eof || e == beast::http::error::end_of_stream)
          co_return SessionEnd{false, "cloud connection closed by server (stream ended)"};
        co_return SessionEnd{false, "WS read error: " + e.message()};
      }
    }
  }
}

template <class Io>
asio::awaitable<SessionEnd> drive_and_finish(std::shared_ptr<Io> io, SessionArgs& a) {
  auto run = drive(io, a);
  SessionEnd end = co_await std::move(run);
  finish(*io);
  co_return end;
}

websocket::stream_base::timeout handshake_timeouts(std::chrono::seconds limit) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limit;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

// The WebSocket upgrade over a connected stream (plain or TLS), then the
// session itself.
template <class Io>
asio::awaitable<SessionEnd> upgrade_and_drive(std::shared_ptr<Io> io, std::string const& host_header, SessionArgs& a) {
  boost::system::error_code ec;
  io->ws.set_option(handshake_timeouts(a.env.timings.connect_timeout));
  auto handshake = io->ws.async_handshake(host_header, a.parsed.target, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(handshake);
  if (ec) {
    finish(*io);
    co_return SessionEnd{false, "WS connect failed: " + ec.message()};
  }
  auto run = drive_and_finish(io, a);
  co_return co_await std::move(run);
}

asio::awaitable<SessionEnd> session_body(SessionArgs a) {
  auto ex = co_await asio::this_coro::executor;
  auto const& p = a.parsed;
  auto const limit = a.env.timings.connect_timeout;
  tcp::resolver resolver(ex);
  boost::system::error_code ec;
  std::string host = p.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  auto resolve = resolver.async_resolve(host, p.port, asio::redirect_error(asio::use_awaitable, ec));
  auto endpoints = co_await std::move(resolve);
  if (ec) co_return SessionEnd{false, "WS connect failed: " + ec.message()};
  std::string const host_header = p.host + ":" + p.port;

  if (p.scheme == "ws") {
    using Ws = websocket::stream<beast::tcp_stream>;
    auto io = std::make_shared<SessionIo<Ws>>(ex, ex);
    beast::get_lowest_layer(io->ws).expires_after(limit);
    auto connect = beast::get_lowest_layer(io->ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(connect);
    if (ec) co_return SessionEnd{false, "WS connect failed: " + ec.message()};
    beast::get_lowest_layer(io->ws).expires_never();
    auto run = upgrade_and_drive(io, host_header, a);
    co_return co_await std::move(run);
  }

  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto tls = tls_context_for(*a.db);
  auto io = std::make_shared<SessionIo<Ws>>(ex, ex, *tls);
  if (!SSL_set_tlsext_host_name(io->ws.next_layer().native_handle(), host.c_str()))
    co_return SessionEnd{false, "WS connect failed: TLS server name could not be set"};
  io->ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
  beast::get_lowest_layer(io->ws).expires_after(limit);
  auto connect = beast::get_lowest_layer(io->ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(connect);
  if (ec) co_return SessionEnd{false, "WS connect failed: " + ec.message()};
  auto tls_handshake =
      io->ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(tls_handshake);
  if (ec) {
    finish(*io);
    co_return SessionEnd{false, "WS connect failed: " + ec.message()};
  }
  beast::get_lowest_layer(io->ws).expires_never();
  auto run = upgrade_and_drive(io, host_header, a);
  co_return co_await std::move(run);
}

struct BlockingSlot {
  std::mutex mu;
  std::optional<asio::any_io_executor> ex;
};
BlockingSlot& blocking_slot() {
  static BlockingSlot& s = *new BlockingSlot;
  return s;
}

struct DigestCache {
  std::mutex mu;
  bool computed = false;
  std::optional<std::string> value;
};
DigestCache& digest_cache() {
  static DigestCache& c = *new DigestCache;
  return c;
}

}  // namespace

void set_link_blocking_executor(asio::any_io_executor ex) {
  auto& s = blocking_slot();
  std::lock_guard lk(s.mu);
  s.ex = std::move(ex);
}

std::optional<asio::any_io_executor> link_blocking_executor() {
  auto& s = blocking_slot();
  std::lock_guard lk(s.mu);
  return s.ex;
}

std::pair<std::string, bool> classify_close_frame(std::uint16_t code, std::string_view reason) {
  if (code == 4003) return {"account_suspended (4003): " + std::string(reason), true};
  if (code == 4001) return {"auth_refresh_required (4001): " + std::string(reason), false};
  return {"server closed connection (code=" + std::to_string(code) + "): " + std::string(reason), false};
}

Result<void> validate_wss_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return {in_error, parsed.error()};
  if (parsed->scheme == "wss") return {};
  if (parsed->scheme == "ws") {
    auto const& h = parsed->host;
    if (h == "localhost" || h == "127.0.0.1" || h == "[::1]") {
      vzlog::warn(LOG, "cloud_link: using plain ws:// — this is ONLY acceptable for local integration tests",
                  {{"host", h}});
      return {};
    }
    return {in_error, "cloud URL scheme must be 'wss', got 'ws' for host '" + h +
                          "'. Plain WebSocket connections are not permitted outside localhost."};
  }
  return {in_error, "cloud URL has unsupported scheme '" + parsed->scheme + "', expected 'wss'"};
}

std::string generate_nonce() {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  auto pick = [](unsigned i) { return ALPHABET[i >= 62 ? i - 62 : i]; };
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out += pick(b % 64);
    out += pick(b / 4);
  }
  return out;
}

LinkClock::duration reconnect_delay() {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> jitter(0, 499);
  return std::chrono::milliseconds(15000 + jitter(gen));
}

Result<std::string> compute_exe_sha256() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  if (!in) return {in_error, "cannot open the running executable"};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {in_error, "sha256 unavailable"};
  }
  std::vector<char> chunk(65536);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto const got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx, chunk.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) {
    EVP_MD_CTX_free(ctx);
    return {in_error, "read error on the running executable"};
  }
  std::array<unsigned char, 32> md{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md.data(), &len);
  EVP_MD_CTX_free(ctx);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return Result<std::string>(boost::system::in_place_value, std::move(out));
}

std::optional<std::string> exe_sha256() {
  auto& c = digest_cache();
  std::lock_guard lk(c.mu);
  if (!c.computed) {
    c.computed = true;
    auto r = compute_exe_sha256();
    if (r)
      c.value = *r;
    else
      vzlog::warn(LOG, "cloud_link: failed to compute exe sha256 for heartbeat", {{"error", r.error()}});
  }
  return c.value;
}

std::optional<std::string> exe_sha256_if_known() {
  auto& c = digest_cache();
  std::lock_guard lk(c.mu);
  return c.value;
}

std::string_view server_version() { return VZ_SERVER_VERSION; }

asio::awaitable<PcCounts> pc_counts(SharedLinkState state, std::shared_ptr<veradazud_db::DbConn> db) {
  PcCounts out;
  auto server = co_await link_server(state);
  if (server && *server) {
    auto list = co_await server::get_online_clients_shared(*server);
    std::uint32_t active = 0;
    for (auto const& handle : list) {
      auto g = co_await handle->lock();
      if (g->status == client::ClientStatus::Online) ++active;
    }
    out.active = active;
  }
  {
    auto conn = db->get_conn();
    auto total = veradazud_db::clients::queries::count_clients(*conn);
    out.total = total ? *total : 0;
  }
  co_return out;
}

asio::awaitable<SessionEnd> run_session(std::string url, std::string token, std::string cafe_id,
                                        std::optional<server::ServerHandle> server,
                                        std::shared_ptr<veradazud_db::DbConn> db, SharedLinkState state,
                                        CloudLiveness liveness, SessionEnv env) {
  {
    auto g = co_await state->lock();
    g->server = server;
  }
  if (auto ok = validate_wss_url(url); !ok) co_return SessionEnd{true, "url_scheme_rejected: " + ok.error()};
  auto parsed = parse_url(url);
  SessionArgs a{std::move(url), std::move(token), std::move(cafe_id), std::move(*parsed), std::move(db),
                std::move(state), std::move(liveness), std::move(env)};
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto body = asio::co_spawn(strand, session_body(std::move(a)), asio::use_awaitable);
  co_return co_await std::move(body);
}

}  // namespace veradazud_server::models::cloud_link
