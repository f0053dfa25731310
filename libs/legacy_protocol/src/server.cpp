// The TCP listener of older stations: accept loop, connection tasks with
// their writer tasks, and the shared table of registered connections.
//
// Every object of a connection lives on that connection's strand; the table
// and the outgoing queue have their own small locks because the application
// queues records from any task.

#include "veradazud_legacy_protocol/server.hpp"

#include <deque>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "listener_support.hpp"
#include "veradazud_legacy_protocol/bridge.hpp"
#include "veradazud_legacy_protocol/mapping.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_legacy_protocol::server {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::tcp;
using error::LegacyProtocolError;

namespace {
constexpr std::string_view LOG = "legacy_protocol::server";
constexpr std::size_t QUEUE_CAPACITY = 32;
}  // namespace

namespace detail {

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s, wire::CodePage page)
      : socket(std::move(s)), cp(page), wake(socket.get_executor()), writer_bell(socket.get_executor()),
        deadline(socket.get_executor()) {}

  tcp::socket socket;
  wire::CodePage cp;

  // The outgoing queue; `queue()` of the table pushes from any thread.
  std::mutex mutex;
  std::deque<wire::ClientData> queue;
  bool queue_closed = false;

  // Strand-only state.
  asio::steady_timer wake;         // the writer waits on it for records
  bool writer_done = false;
  asio::steady_timer writer_bell;  // the teardown waits on it for the writer
  asio::steady_timer deadline;     // the login deadline
  bool login_seen = false;  // the deadline no longer applies
  bool kicked = false;
  bool timed_out = false;
  bool finished = false;

  ConnectionTable::Queued push(wire::ClientData record) {
    {
      std::lock_guard lock(mutex);
      if (queue_closed) return ConnectionTable::Queued::Closed;
      if (queue.size() >= QUEUE_CAPACITY) return ConnectionTable::Queued::QueueFull;
      queue.push_back(std::move(record));
    }
    asio::post(socket.get_executor(), [self = shared_from_this()] { self->wake.cancel(); });
    return ConnectionTable::Queued::Yes;
  }

  // Ends the connection's loop without an error: a newer connection of the
  // same MAC took its place.
  void kick() {
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      self->kicked = true;
      boost::system::error_code ec;
      self->socket.cancel(ec);
    });
  }
};

struct Shared {
  std::shared_ptr<LegacyEventHandler> handler;
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<std::atomic<std::size_t>> active;
  std::string key;
  wire::CodePage cp = wire::CodePage::Windows1254;
  wire::Variant variant = wire::Variant::Standard;
  std::uint8_t fraction_digits = 2;
  std::chrono::milliseconds login_timeout{30'000};
  std::size_t max_connections = 512;
};

struct Listener {
  Listener(support::Strand s, std::shared_ptr<Shared> sh) : stop(s), acceptor(s), shared(std::move(sh)) {}
  support::StopState stop;
  tcp::acceptor acceptor;
  std::shared_ptr<Shared> shared;
  SocketAddressV4 local;

  void request_stop() {
    asio::post(stop.strand, [this, keep = keep_alive()] {
      stop.stopping = true;
      boost::system::error_code ec;
      acceptor.close(ec);
    });
  }
  std::shared_ptr<void> keep_alive();
  std::weak_ptr<Listener> self;
};

std::shared_ptr<void> Listener::keep_alive() { return self.lock(); }

struct TableAccess {
  // Registers `c` under `mac`; returns the connection it replaced, if any.
  static std::shared_ptr<Connection> put(ConnectionTable& t, std::string const& mac, std::shared_ptr<Connection> c) {
    std::lock_guard lock(t.mutex_);
    auto& slot = t.entries_[mac];
    auto replaced = std::move(slot);
    slot = std::move(c);
    return replaced;
  }
  // Removes the entry of `mac` when it is `c`'s own.
  static bool remove_own(ConnectionTable& t, std::string const& mac, std::shared_ptr<Connection> const& c) {
    std::lock_guard lock(t.mutex_);
    auto const it = t.entries_.find(mac);
    if (it == t.entries_.end() || it->second != c) return false;
    t.entries_.erase(it);
    return true;
  }
};

}  // namespace detail

// ---- connection table -------------------------------------------------------------

ConnectionTable::Queued ConnectionTable::queue(std::string_view mac, wire::ClientData record) {
  std::shared_ptr<detail::Connection> c;
  {
    std::lock_guard lock(mutex_);
    auto const it = entries_.find(std::string(mac));
    if (it == entries_.end()) return Queued::NotConnected;
    c = it->second;
  }
  return c->push(std::move(record));
}

bool ConnectionTable::contains(std::string_view mac) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(std::string(mac));
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---- connection task --------------------------------------------------------------

namespace {

using detail::Connection;
using detail::Shared;

asio::awaitable<void> writer_task(std::shared_ptr<Connection> c) {
  for (;;) {
    std::optional<wire::ClientData> next;
    bool closed = false;
    {
      std::lock_guard lock(c->mutex);
      if (!c->queue.empty()) {
        next = std::move(c->queue.front());
        c->queue.pop_front();
      }
      closed = c->queue_closed;
    }
    if (!next) {
      if (closed) break;
      c->wake.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto bytes = next->encode(c->cp);
    if (!bytes) {
      vzlog::warn(LOG, "legacy encode failed; dropping frame", {{"error", bytes.error().display()}});
      continue;
    }
    boost::system::error_code ec;
    co_await asio::async_write(c->socket, asio::buffer(*bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      vzlog::debug(LOG, "legacy write_all failed", {{"error", ec.message()}});
      std::lock_guard lock(c->mutex);
      c->queue_closed = true;
      c->queue.clear();
      break;
    }
  }
  c->writer_done = true;
  c->writer_bell.cancel();
}

// A station that never sends its login request would hold a connection slot
// for ever; the client link gives the same 30 s.
asio::awaitable<void> login_deadline(std::shared_ptr<Connection> c, std::chrono::milliseconds timeout) {
  c->deadline.expires_after(timeout);
  boost::system::error_code ec;
  co_await c->deadline.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec || c->login_seen || c->finished) co_return;
  c->timed_out = true;
  c->socket.cancel(ec);
}

asio::awaitable<void> handle_connection(std::shared_ptr<Connection> c, std::shared_ptr<Shared> s) {
  boost::system::error_code pe;
  auto const peer = support::to_address(c->socket.remote_endpoint(pe));
  std::string const peer_ip = peer.ip.to_string();
  asio::co_spawn(c->socket.get_executor(), writer_task(c), asio::detached);
  asio::co_spawn(c->socket.get_executor(), login_deadline(c, s->login_timeout), asio::detached);

  std::optional<std::string> mac;  // registered MAC
  std::optional<LegacyProtocolError> failure;
  std::vector<std::uint8_t> frame(wire::frame_size(s->variant));
  for (;;) {
    if (c->kicked) break;
    if (c->timed_out) {
      failure = LegacyProtocolError::string_decode("no login request within " +
                                                   std::to_string(s->login_timeout.count()) + " ms");
      break;
    }
    boost::system::error_code ec;
    co_await asio::async_read(c->socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    if (c->kicked) break;
    if (c->timed_out) continue;  // reported at the top
    if (ec) {
      failure = LegacyProtocolError::io(ec.message());
      break;
    }
    auto record = wire::ClientData::decode_with_variant(frame, c->cp, s->variant);
    if (!record) continue;  // frames have a fixed size: the stream stays in step
    if (!s->key.empty() && record->key != s->key) {
      failure = LegacyProtocolError::string_decode("key mismatch");
      break;
    }
    if (!mac) {
      if (record->command.byte != mapping::LOGIN_REQUEST) {
        failure = LegacyProtocolError::string_decode("pre-auth frame rejected");
        break;
      }
      if (record->info.mac.empty()) {
        failure = LegacyProtocolError::string_decode("LoginRequest missing MAC");
        break;
      }
      // The login request came in time; however long the handler takes to
      // decide, the deadline must not cut a station it may have accepted.
      c->login_seen = true;
      c->deadline.cancel();
      LegacyClientInfo info{record->info.mac, record->info.host, record->info.user, record->info.version, peer};
      auto ask = s->handler->on_connect(std::move(info));
      bool const accepted = co_await std::move(ask);
      if (!accepted) {
        failure = LegacyProtocolError::string_decode("station refused by the handler");
        break;
      }
      auto replaced = detail::TableAccess::put(*s->table, record->info.mac, c);
      if (replaced) {
        vzlog::warn(LOG, "legacy client reconnected before prior teardown; replacing sender",
                    {{"mac", record->info.mac}});
        replaced->kick();
      }
      mac = record->info.mac;
    }
    // Every record of the connection speaks for the station it registered
    // as, whatever MAC a later record names.
    auto incoming = bridge::to_new(*record, s->fraction_digits);
    if (auto* command = std::get_if<bridge::Command>(&incoming)) {
      auto call = s->handler->on_command(*mac, std::move(*command));
      co_await std::move(call);
    } else if (auto const* unsupported = std::get_if<bridge::Unsupported>(&incoming)) {
      auto call = s->handler->on_unsupported(*mac, unsupported->byte);
      co_await std::move(call);
    } else {
      auto call = s->handler->on_ping(support::ping_of(*record, *mac, peer_ip));
      co_await std::move(call);
    }
  }

  c->finished = true;
  c->deadline.cancel();
  if (mac) {
    if (detail::TableAccess::remove_own(*s->table, *mac, c)) {
      auto call = s->handler->on_disconnect(*mac);
      co_await std::move(call);
    } else {
      vzlog::debug(LOG, "legacy teardown skipped on_disconnect: sender was replaced by a newer connection",
                   {{"mac", *mac}});
    }
  }
  {
    std::lock_guard lock(c->mutex);
    c->queue_closed = true;
  }
  c->wake.cancel();
  co_await support::wait_until(c->writer_done, c->writer_bell);
  if (failure)
    vzlog::debug(LOG, "legacy connection closed with error", {{"error", failure->display()}, {"peer", peer.to_string()}});
  boost::system::error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
  c->socket.close(ec);
  s->active->fetch_sub(1);
}

asio::awaitable<void> accept_loop(std::shared_ptr<detail::Listener> l) {
  auto const& s = l->shared;
  auto const ex = l->stop.strand.get_inner_executor();
  for (;;) {
    boost::system::error_code ec;
    auto sock = co_await l->acceptor.async_accept(asio::make_strand(ex), asio::redirect_error(asio::use_awaitable, ec));
    if (l->stop.stopping) break;
    if (ec) {
      vzlog::error(LOG, "accept() failed", {{"error", ec.message()}});
      asio::steady_timer pause(l->stop.strand, std::chrono::milliseconds(250));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    veradazud_types::mark_accepted_close_on_exec(sock);
    if (s->active->load() >= s->max_connections) {
      sock.close(ec);
      continue;
    }
    s->active->fetch_add(1);
    auto c = std::make_shared<Connection>(std::move(sock), s->cp);
    asio::co_spawn(c->socket.get_executor(), handle_connection(c, s), asio::detached);
  }
  vzlog::info(LOG, "legacy TCP listener shutting down");
  l->stop.mark_ended();
}

asio::awaitable<void> await_end(std::shared_ptr<detail::Listener> l) {
  co_await support::wait_until(l->stop.ended, l->stop.done);
}

}  // namespace

// ---- handle and start -------------------------------------------------------------

LegacyServerHandle::LegacyServerHandle(std::shared_ptr<detail::Listener> l)
    : connections(l->shared->table), active(l->shared->active), listener_(std::move(l)) {}
LegacyServerHandle::LegacyServerHandle(LegacyServerHandle&&) noexcept = default;
LegacyServerHandle& LegacyServerHandle::operator=(LegacyServerHandle&& o) noexcept {
  if (this != &o) {
    if (listener_) listener_->request_stop();
    connections = std::move(o.connections);
    active = std::move(o.active);
    listener_ = std::move(o.listener_);
  }
  return *this;
}
LegacyServerHandle::~LegacyServerHandle() {
  if (listener_) listener_->request_stop();
}

SocketAddressV4 LegacyServerHandle::local_address() const { return listener_ ? listener_->local : SocketAddressV4{}; }

asio::awaitable<void> LegacyServerHandle::shutdown() {
  if (!listener_) co_return;
  auto l = std::move(listener_);
  l->request_stop();
  auto wait = asio::co_spawn(l->stop.strand, await_end(l), asio::use_awaitable);
  co_await std::move(wait);
}

LegacyResult<LegacyServerHandle> LegacyServer::start(asio::any_io_executor ex, LegacyServerConfig config,
                                                     std::shared_ptr<LegacyEventHandler> handler) {
  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->table = std::make_shared<ConnectionTable>();
  shared->active = std::make_shared<std::atomic<std::size_t>>(0);
  shared->key = config.key;
  shared->cp = config.resolved_encoding();
  shared->variant = config.variant;
  shared->fraction_digits = config.fraction_digits;
  shared->login_timeout = config.login_timeout;
  shared->max_connections = config.max_connections;

  auto l = std::make_shared<detail::Listener>(asio::make_strand(ex), shared);
  l->self = l;
  if (auto bound = support::bind_listen(l->acceptor, config.bind); !bound) return bound.error();
  boost::system::error_code ec;
  l->local = support::to_address(l->acceptor.local_endpoint(ec));
  vzlog::info(LOG, "legacy TCP listener bound", {{"addr", l->local.to_string()}});
  asio::co_spawn(l->stop.strand, accept_loop(l), asio::detached);
  return LegacyServerHandle(std::move(l));
}

}  // namespace veradazud_legacy_protocol::server
