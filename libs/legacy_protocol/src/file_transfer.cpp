// The file listener of older stations: accept loop, connection tasks and the
// file-name rule. A connection that sends nothing for the idle time-out is
// closed by a watchdog on its strand, and the number of open connections is
// capped, so peers cannot pile up sockets and buffers.

#include "veradazud_legacy_protocol/file_transfer.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "listener_support.hpp"
#include "veradazud_legacy_protocol/shortstr.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_legacy_protocol::file_transfer {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::tcp;

namespace {
constexpr std::string_view LOG = "legacy_protocol::file_transfer";
constexpr std::size_t SKIP_CHUNK = 8192;
constexpr std::size_t MAX_NAME = 64;
}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string out;
  for (char const ch : name) {
    if (out.size() >= MAX_NAME) break;
    bool const alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (alnum || ch == '-' || ch == '_') {
      out.push_back(ch);
    } else if (ch == '.' && !out.empty() && out.back() != '.') {
      out.push_back(ch);
    }
  }
  if (out.empty() || out == "." || out == "..") return "legacy-file";
  return out;
}

namespace detail {

struct Shared {
  std::shared_ptr<LegacyFileHandler> handler;
  wire::CodePage cp = wire::CodePage::Windows1254;
  std::uint32_t max_file_size = 0;
  std::size_t max_connections = 512;
  std::chrono::milliseconds idle_timeout{60'000};
  std::atomic<std::size_t> active{0};
};

struct Listener {
  explicit Listener(support::Strand s) : stop(s), acceptor(s) {}
  support::StopState stop;
  tcp::acceptor acceptor;
  std::shared_ptr<Shared> shared;
  SocketAddressV4 local;
  std::weak_ptr<Listener> self;

  void request_stop() {
    asio::post(stop.strand, [this, keep = self.lock()] {
      stop.stopping = true;
      boost::system::error_code ec;
      acceptor.close(ec);
    });
  }
};

}  // namespace detail

namespace {

using Clock = asio::steady_timer::clock_type;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer watchdog;
  Clock::time_point deadline;
  bool finished = false;
};

// Closes the connection once nothing has arrived for the idle time.
asio::awaitable<void> idle_watch(std::shared_ptr<Connection> c) {
  while (!c->finished) {
    c->watchdog.expires_at(c->deadline);
    boost::system::error_code ec;
    co_await c->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (c->finished) break;
    if (Clock::now() >= c->deadline) {
      c->socket.cancel(ec);
      c->socket.shutdown(tcp::socket::shutdown_both, ec);
      break;
    }
  }
}

enum class Read : std::uint8_t { Full, Ended };

// Fills `out`; any end of the stream, read error or idle close gives Ended.
asio::awaitable<Read> read_exact(std::shared_ptr<Connection> const& c, std::span<std::uint8_t> out,
                                 std::chrono::milliseconds idle) {
  std::size_t got = 0;
  while (got < out.size()) {
    boost::system::error_code ec;
    std::size_t const n = co_await c->socket.async_read_some(asio::buffer(out.data() + got, out.size() - got),
                                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) co_return Read::Ended;
    got += n;
    c->deadline = Clock::now() + idle;
  }
  co_return Read::Full;
}

asio::awaitable<void> handle_file_conn(std::shared_ptr<Connection> c, std::shared_ptr<detail::Shared> s) {
  boost::system::error_code pe;
  auto const peer = support::to_address(c->socket.remote_endpoint(pe));
  c->deadline = Clock::now() + s->idle_timeout;
  asio::co_spawn(c->socket.get_executor(), idle_watch(c), asio::detached);

  std::array<std::uint8_t, HEADER_SIZE> header{};
  std::vector<std::uint8_t> skip;
  for (;;) {
    if (co_await read_exact(c, header, s->idle_timeout) != Read::Full) break;
    auto const decoded = shortstr::decode(std::span<std::uint8_t const>(header).first(31), 30, s->cp);
    std::uint32_t const size = static_cast<std::uint32_t>(header[31]) | (static_cast<std::uint32_t>(header[32]) << 8) |
                               (static_cast<std::uint32_t>(header[33]) << 16) |
                               (static_cast<std::uint32_t>(header[34]) << 24);
    std::string const received = decoded ? *decoded : std::string{};
    std::string name = sanitize_filename(received);
    if (size == 0) {
      vzlog::warn(LOG, "zero-size legacy file; closing connection", {{"peer", peer.to_string()}});
      break;
    }
    if (size > s->max_file_size) {
      vzlog::warn(LOG, "skipping oversize legacy file",
                  {{"name", received}, {"size", size}, {"limit", s->max_file_size}});
      skip.resize(SKIP_CHUNK);
      std::uint64_t left = size;
      bool ended = false;
      while (left > 0 && !ended) {
        auto const chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, SKIP_CHUNK));
        ended = co_await read_exact(c, std::span(skip).first(chunk), s->idle_timeout) != Read::Full;
        left -= chunk;
      }
      if (ended) break;
      continue;
    }
    std::vector<std::uint8_t> bytes(size);
    if (co_await read_exact(c, bytes, s->idle_timeout) != Read::Full) break;  // a cut file is dropped
    auto call = s->handler->on_file(peer, std::move(name), std::move(bytes));
    co_await std::move(call);
    c->deadline = Clock::now() + s->idle_timeout;
  }
  c->finished = true;
  c->watchdog.cancel();
  boost::system::error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  s->active.fetch_sub(1);
}

asio::awaitable<void> accept_loop(std::shared_ptr<detail::Listener> l) {
  auto const& s = l->shared;
  auto const ex = l->stop.strand.get_inner_executor();
  for (;;) {
    boost::system::error_code ec;
    auto sock = co_await l->acceptor.async_accept(asio::make_strand(ex), asio::redirect_error(asio::use_awaitable, ec));
    if (l->stop.stopping) break;
    if (ec) {
      vzlog::error(LOG, "file listener accept() failed", {{"error", ec.message()}});
      asio::steady_timer pause(l->stop.strand, std::chrono::milliseconds(250));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    veradazud_types::mark_accepted_close_on_exec(sock);
    if (s->active.load() >= s->max_connections) {
      sock.close(ec);
      continue;
    }
    s->active.fetch_add(1);
    auto c = std::make_shared<Connection>(std::move(sock));
    asio::co_spawn(c->socket.get_executor(), handle_file_conn(c, s), asio::detached);
  }
  vzlog::info(LOG, "legacy file listener shutting down");
  l->stop.mark_ended();
}

asio::awaitable<void> await_end(std::shared_ptr<detail::Listener> l) {
  co_await support::wait_until(l->stop.ended, l->stop.done);
}

}  // namespace

LegacyFileHandle::LegacyFileHandle(LegacyFileHandle&&) noexcept = default;
LegacyFileHandle& LegacyFileHandle::operator=(LegacyFileHandle&& o) noexcept {
  if (this != &o) {
    if (listener_) listener_->request_stop();
    listener_ = std::move(o.listener_);
  }
  return *this;
}
LegacyFileHandle::~LegacyFileHandle() {
  if (listener_) listener_->request_stop();
}

SocketAddressV4 LegacyFileHandle::local_address() const { return listener_ ? listener_->local : SocketAddressV4{}; }

asio::awaitable<void> LegacyFileHandle::shutdown() {
  if (!listener_) co_return;
  auto l = std::move(listener_);
  l->request_stop();
  auto wait = asio::co_spawn(l->stop.strand, await_end(l), asio::use_awaitable);
  co_await std::move(wait);
}

LegacyResult<LegacyFileHandle> start(asio::any_io_executor ex, LegacyFileConfig config,
                                     std::shared_ptr<LegacyFileHandler> handler) {
  auto l = std::make_shared<detail::Listener>(asio::make_strand(ex));
  l->self = l;
  l->shared = std::make_shared<detail::Shared>();
  l->shared->handler = std::move(handler);
  l->shared->cp = config.resolved_encoding();
  l->shared->max_file_size = config.max_file_size;
  l->shared->max_connections = config.max_connections;
  l->shared->idle_timeout = config.idle_timeout;
  if (auto bound = support::bind_listen(l->acceptor, config.bind); !bound) return bound.error();
  boost::system::error_code ec;
  l->local = support::to_address(l->acceptor.local_endpoint(ec));
  vzlog::info(LOG, "legacy file listener bound", {{"addr", l->local.to_string()}});
  asio::co_spawn(l->stop.strand, accept_loop(l), asio::detached);
  LegacyFileHandle h;
  h.listener_ = std::move(l);
  return h;
}

}  // namespace veradazud_legacy_protocol::file_transfer
