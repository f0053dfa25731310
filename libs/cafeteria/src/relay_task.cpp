// The relay task: bootstrap, connect, hand every frame to the handler, keep
// the connection alive, and reconnect after a loss with a growing pause.

#include <atomic>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "veradazud_log_throttle/log_throttle.hpp"
#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::cafeteria::cloud_relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
namespace vzlog = veradazud_types::log;

namespace {

constexpr std::string_view TARGET = "cafeteria::relay";
// Makes each awaited operation return its error code in a tuple instead of throwing, so the loops
// below can branch on it.
constexpr auto TUPLE = asio::as_tuple(asio::use_awaitable);

// The throttle is static, so its count of held back messages carries on across reconnects and is
// shared by successive relays.
veradazud_log_throttle::LogThrottle& bootstrap_failed_log() {
  static veradazud_log_throttle::LogThrottle t(600000);
  return t;
}
veradazud_log_throttle::LogThrottle& relay_disconnected_log() {
  static veradazud_log_throttle::LogThrottle t(600000);
  return t;
}

struct WsAddress {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

// After a wss prefix, h:8443/a gives host h, port 8443 and target /a, while a bare h gives port
// 443 and target /. Any scheme other than wss or ws is refused.
Result<WsAddress> split_ws_url(std::string const& url) {
  WsAddress a;
  std::string_view rest = url;
  if (rest.starts_with("wss://")) {
    a.tls = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return {veradazud_types::in_error, std::string(BAD_BASE_URL)};
  }
  auto const slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  a.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto const colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    a.host = std::string(authority.substr(0, colon));
    a.port = std::string(authority.substr(colon + 1));
  } else {
    a.host = std::string(authority);
  }
  // Also covers a colon with nothing behind it, which leaves the port empty.
  if (a.port.empty()) a.port = a.tls ? "443" : "80";
  return a;
}

// Refuses control characters except tab, above all line breaks, which would end the header early.
// The bytes are read as unsigned: as signed values those from 128 up would be negative and fail
// the test against 32.
bool header_safe(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != 9) || c == 127) return false;
  return true;
}

using Incoming = asio::experimental::channel<void(boost::system::error_code, std::string)>;

// How a connection ended.
struct Ended {
  // True for an end on request, after which relay_task does not reconnect. Otherwise the error
  // text goes into the disconnected status.
  bool stopped = false;
  std::string error;
};

}  // namespace

struct RelayHandle::Shared {
  explicit Shared(asio::any_io_executor ex) : strand(asio::make_strand(ex)), wake(strand), finished(strand) {
    // Neither timer runs out by itself, so cancelling it serves as a signal. A cancel wakes only
    // waits that are already pending and leaves no trace for later ones, which is why stop and
    // done are tested before each wait.
    wake.expires_at(std::chrono::steady_clock::time_point::max());
    finished.expires_at(std::chrono::steady_clock::time_point::max());
  }
  asio::strand<asio::any_io_executor> strand;
  std::atomic<bool> stop{false};
  std::atomic<bool> aborted{false};
  bool done = false;            // on the strand
  asio::steady_timer wake;      // cancelled on a stop request
  asio::steady_timer finished;  // cancelled when the task has ended
  // Set while connecting and during the handshakes, when nothing watches the wake timer. It is
  // cleared once run_connected takes over.
  std::function<void()> cut;    // closes the socket of the attempt in progress (on the strand)
};

namespace {

// Reads frames and hands them to the connection loop until the stream ends.
template <class Ws>
asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, std::shared_ptr<Incoming> incoming) {
  for (;;) {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws->async_read(buf, TUPLE);
    (void)n;
    if (ec) {
      // A proper websocket close and a bare end of stream are folded into one code, which
      // run_connected reports as "relay closed".
      if (ec == websocket::error::closed || ec == asio::error::eof) ec = asio::error::eof;
      co_await incoming->async_send(ec, std::string(), TUPLE);
      co_return;
    }
    if (!ws->got_text()) continue;  // binary frames are not the cloud's
    // When the channel is full this send waits, so no further frame is read until the handler
    // catches up.
    co_await incoming->async_send(boost::system::error_code{}, beast::buffers_to_string(buf.data()), TUPLE);
  }
}

template <class Ws>
asio::awaitable<Ended> run_connected(CafeteriaRelay const& relay, RelayHandle::Shared& s, std::shared_ptr<Ws> ws,
                                     std::string const& url, RelayTimings const& t, std::chrono::seconds& backoff) {
  vzlog::info(TARGET, "connected to " + url);
  relay.emit_status("connected");
  auto const connected_at = std::chrono::steady_clock::now();
  auto incoming = std::make_shared<Incoming>(s.strand, 16);
  // Reading has its own coroutine because the loop below cancels whichever waits lose, and a
  // websocket read cancelled halfway could not be resumed. Cancelling a channel receive does the
  // stream no harm.
  asio::co_spawn(s.strand, read_frames(ws, incoming), asio::detached);
  asio::steady_timer keepalive(s.strand);
  keepalive.expires_after(t.keepalive);
  bool stable_seen = false;
  Ended out;
  for (;;) {
    // Tested on each round, since a stop requested while a frame was being handled cancelled the
    // wake timer when nobody was waiting on it.
    if (s.stop) {
      out.stopped = true;
      break;
    }
    // The first of the three to finish cancels the others, and the index tells which it was: 0 for
    // wake, 1 for keepalive, 2 for a frame or the end of the stream.
    auto which = co_await (s.wake.async_wait(TUPLE) || keepalive.async_wait(TUPLE) ||
                           incoming->async_receive(TUPLE));
    if (which.index() == 0) {
      if (s.stop) {
        out.stopped = true;
        break;
      }
      continue;
    }
    if (which.index() == 1) {
      if (std::get<0>(std::get<1>(which))) continue;  // cancelled
      auto [ec, n] = co_await ws->async_write(asio::buffer(std::string_view(R"({"type":"ping"})")), TUPLE);
      (void)n;
      if (ec) {
        out.error = "keepalive send failed";
        break;
      }
      // Only a connection that has lasted resets the pause; one that is accepted and soon dropped
      // keeps it growing. The age is tested at pings alone: with a ping every 30 s and a limit of
      // 45 s, the reset comes with the second ping.
      if (!stable_seen && std::chrono::steady_clock::now() - connected_at >= t.stable_after) {
        stable_seen = true;
        backoff = t.first_backoff;
        relay_disconnected_log().reset();
      }
      keepalive.expires_after(t.keepalive);
      continue;
    }
    auto [ec, text] = std::get<2>(which);
    if (ec == asio::experimental::error::channel_cancelled) continue;
    if (ec == asio::error::eof) {
      out.error = "relay closed";
      break;
    }
    if (ec) {
      out.error = ec.message();
      break;
    }
    if (is_keepalive_frame(text)) continue;
    // Frames are handled one at a time in the order they arrived. A stop request is noticed only
    // after the handler returns, and stop_on_strand limits how long it waits for that.
    auto handled = co_await relay.handle_frame(std::move(text));
    // A frame that fails is logged and passed over; the connection goes on.
    if (!handled) vzlog::warn(TARGET, "frame handler failed", {{"error", handled.error()}});
  }
  // Releases the reader if it is waiting to send into a full channel.
  incoming->close();
  // A requested stop ends with a websocket close. After an error the socket is closed directly,
  // which also ends the reader's pending read.
  if (out.stopped) {
    auto [ec] = co_await ws->async_close(websocket::close_code::normal, TUPLE);
    (void)ec;
  } else {
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }
  co_return out;
}

template <class Ws>
void set_headers(Ws& ws, std::string const& token) {
  // The decorator runs when the handshake request is built, so it has to be installed before
  // async_handshake. It keeps its own copy of the token.
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + token);
    req.set(beast::http::field::user_agent, std::string(USER_AGENT));
  }));
}

// One attempt: bootstrap, connect, serve frames until the end.
asio::awaitable<Ended> one_connection(CafeteriaRelay const& relay, RelayHandle::Shared& s, RelayTimings const& t,
                                      std::chrono::seconds& backoff) {
  if (auto b = co_await relay.sync_bootstrap(); b) {
    bootstrap_failed_log().reset();
  } else if (auto held = bootstrap_failed_log().allow()) {
    vzlog::warn(TARGET, "bootstrap failed, proceeding anyway", {{"error", b.error()}, {"held_back", *held}});
  }
  // During the bootstrap there is no socket to cut, so an abort that came in meanwhile is caught
  // here, before a connection is opened.
  if (s.aborted) co_return Ended{true, {}};
  auto url = relay.ws_url();
  if (!url) co_return Ended{false, url.error()};
  if (!header_safe(relay.token)) co_return Ended{false, "cloud access token is not a valid header value"};
  auto addr = split_ws_url(*url);
  if (!addr) co_return Ended{false, addr.error()};

  tcp::resolver resolver(s.strand);
  auto [rec, found] = co_await resolver.async_resolve(addr->host, addr->port, TUPLE);
  if (rec) co_return Ended{false, rec.message()};
  if (found.empty()) co_return Ended{false, "could not resolve to any address"};

  if (!addr->tls) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(s.strand);
    // The weak pointer lets a failed attempt free its stream although this function stays in the
    // shared state; called later, it then does nothing.
    s.cut = [w = std::weak_ptr(ws)] {
      if (auto p = w.lock()) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*p).socket().close(ignored);
      }
    };
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(found, TUPLE);
    (void)ep;
    if (cec) co_return Ended{false, cec.message()};
    // A deadline at this level would also end a healthy connection that is merely quiet.
    beast::get_lowest_layer(*ws).expires_never();
    set_headers(*ws, relay.token);
    auto [hec] = co_await ws->async_handshake(addr->host + ":" + addr->port, addr->target, TUPLE);
    if (hec) co_return Ended{false, hec.message()};
    s.cut = nullptr;
    co_return co_await run_connected(relay, s, ws, *url, t, backoff);
  }

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(asio::ssl::verify_peer);
  using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto ws = std::make_shared<TlsWs>(s.strand, *ctx);
  s.cut = [w = std::weak_ptr(ws)] {
    if (auto p = w.lock()) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*p).socket().close(ignored);
    }
  };
  auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(found, TUPLE);
  (void)ep;
  if (cec) co_return Ended{false, cec.message()};
  // Names the host in the TLS greeting, so a server with several certificates can choose the right
  // one. Like the callback below, it must be set before the handshake.
  SSL_set_tlsext_host_name(ws->next_layer().native_handle(), addr->host.c_str());
  // verify_peer checks the certificate chain; this adds the check that the certificate was issued
  // for the host being called.
  ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(addr->host));
  auto [tec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, TUPLE);
  if (tec) co_return Ended{false, tec.message()};
  beast::get_lowest_layer(*ws).expires_never();
  set_headers(*ws, relay.token);
  auto [hec] = co_await ws->async_handshake(addr->host, addr->target, TUPLE);
  if (hec) co_return Ended{false, hec.message()};
  s.cut = nullptr;
  // The context must outlive the stream.
  auto ended = co_await run_connected(relay, s, ws, *url, t, backoff);
  ws.reset();
  co_return ended;
}

// The relay and the state are held by value, since the task is detached and can outlive both the
// caller of spawn and the handle. The pause is passed down by reference so that run_connected can
// reset it.
asio::awaitable<void> relay_task(CafeteriaRelay relay, std::shared_ptr<RelayHandle::Shared> s, RelayTimings t) {
  auto backoff = t.first_backoff;
  for (;;) {
    if (s->stop) break;
    relay.emit_status("connecting");
    auto ended = co_await one_connection(relay, *s, t, backoff);
    if (s->aborted) break;  // cut off: nothing more is reported
    if (ended.stopped) {
      relay.emit_status("idle");
      break;
    }
    // Only the log line is throttled; the status below is sent for each loss.
    if (auto held = relay_disconnected_log().allow())
      vzlog::warn(TARGET, "relay disconnected, retrying", {{"error", ended.error}, {"held_back", *held}});
    relay.emit_status("disconnected", ended.error, static_cast<std::uint64_t>(backoff.count()));
    if (!s->stop) {
      asio::steady_timer pause(s->strand);
      // The scale changes the real wait only; the status above reports the unscaled seconds.
      pause.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(backoff * t.wait_scale));
      // A stop request ends the pause early.
      co_await (pause.async_wait(TUPLE) || s->wake.async_wait(TUPLE));
    }
    if (s->stop) {
      if (!s->aborted) relay.emit_status("idle");
      break;
    }
    // Doubled after the pause, so the first retry waits the initial time. Starting at 1 s with a
    // limit of 30 s, the pauses are 1, 2, 4, 8, 16 and then 30 s.
    backoff = std::min(backoff * 2, t.max_backoff);
  }
  // Set before the cancel, so that a stop arriving later sees the flag instead of waiting for a
  // signal already given.
  s->done = true;
  s->finished.cancel();
}

}  // namespace

RelayHandle::RelayHandle(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
RelayHandle::RelayHandle(RelayHandle&&) noexcept = default;
RelayHandle& RelayHandle::operator=(RelayHandle&&) noexcept = default;
// A destructor cannot await the end of the task, so it only posts the stop request. The lambda's
// copy of the pointer keeps the state alive until it has run. Handles that were moved from or shut
// down hold nothing and post nothing.
RelayHandle::~RelayHandle() {
  if (!s_) return;
  auto s = s_;
  asio::post(s->strand, [s] {
    s->stop = true;
    s->wake.cancel();
  });
}

namespace {

// The stop and the bounded wait for the task, on the relay's strand like the
// task itself.
asio::awaitable<void> stop_on_strand(std::shared_ptr<RelayHandle::Shared> s) {
  auto const stop_wait = std::chrono::seconds(5);
  s->stop = true;
  s->wake.cancel();
  if (!s->done) {
    asio::steady_timer limit(s->strand);
    limit.expires_after(stop_wait);
    // Returns at whichever comes first, the task's end or the limit; the done flag then tells
    // which it was.
    co_await (limit.async_wait(TUPLE) || s->finished.async_wait(TUPLE));
  }
  if (!s->done) {
    // The flag makes relay_task leave without a further status, and the cut fails a connect or
    // handshake in progress. The task is not awaited again, so it may still be winding down when
    // this returns.
    s->aborted = true;
    if (s->cut) s->cut();
    vzlog::warn(TARGET, "relay task did not stop within " + std::to_string(stop_wait.count()) + "s, aborting it");
  }
}

}  // namespace

asio::awaitable<void> RelayHandle::shutdown() {
  // Emptying the handle first makes a second shutdown return at once and leaves the destructor
  // nothing to do.
  auto s = std::move(s_);
  if (!s) co_return;
  // Copied beforehand because the call below moves s, and the order in which its arguments are
  // evaluated is not fixed.
  auto const strand = s->strand;
  auto stopping = asio::co_spawn(strand, stop_on_strand(std::move(s)), asio::use_awaitable);
  co_await std::move(stopping);
}

// The task and the returned handle share the state, so either may go first.
RelayHandle spawn(CafeteriaRelay relay, asio::any_io_executor ex, RelayTimings timings) {
  auto s = std::make_shared<RelayHandle::Shared>(ex);
  asio::co_spawn(s->strand, relay_task(std::move(relay), s, timings), asio::detached);
  return RelayHandle(std::move(s));
}

}  // namespace veradazud_server::models::cafeteria::cloud_relay
