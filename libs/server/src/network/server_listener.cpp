/*
 * Listens on the command port and turns each accepted socket into a TcpConnection, handed to the
 * server through a queue. One coroutine on a strand does the accepting; it shares its state with
 * the listener object through a shared_ptr, so it can outlive the listener. Passing errors slow
 * the loop down, others end it. Destroying the listener sets a stop flag, closes the acceptor on
 * its strand and closes the receiving ends of the queues. Two helpers at the end deal with the
 * process's limit on open files.
 */
#include "veradazud_server/network/server_listener.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <veradazud_log_throttle/log_throttle.hpp>

#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::network {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

// Kept alive by the listener, the accept loop and the close posted from the destructor, whichever
// lasts longest. The strand is declared before the acceptor because the acceptor is built from it.
struct ServerListener::State {
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<NewConnectionQueue> new_connections = NewConnectionQueue::create(LISTENER_QUEUE_CAPACITY);
  std::shared_ptr<EventQueue> events = EventQueue::create(LISTENER_QUEUE_CAPACITY);
  std::shared_ptr<CloseQueue> close_notices = CloseQueue::create(LISTENER_QUEUE_CAPACITY);
  // Without a key, connections are created without frame authentication and allow_plain is not
  // looked at.
  std::optional<std::string> key;
  bool allow_plain = true;
  // Atomic because the destructor sets it from its own thread while the loop reads it on the
  // strand.
  std::atomic<bool> stopped{false};
  std::atomic<bool> loop_ended{false};
};

namespace {

// One line per kind of accept failure per minute, however long the storm.
veradazud_log_throttle::KeyedLogThrottle& ACCEPT_ERROR_LOG() {
  // The window is in milliseconds: 60000 is the one minute named above.
  static veradazud_log_throttle::KeyedLogThrottle t(60000);
  return t;
}

// The first pause after an accept failure, and the longest: short enough that
// the port accepts again well within a second of descriptors coming free.
constexpr std::chrono::milliseconds ACCEPT_PAUSE_FIRST{10};
constexpr std::chrono::milliseconds ACCEPT_PAUSE_MOST{200};

asio::awaitable<void> accept_loop(std::shared_ptr<ServerListener::State> s, NewConnectionQueue::Sender out) {
  asio::steady_timer pause_timer(s->strand);
  auto pause = ACCEPT_PAUSE_FIRST;
  for (;;) {
    // Every connection lives on one of the station link's threads, taken in
    // turn.
    auto [ec, socket] =
        co_await s->acceptor.async_accept(asio::make_strand(station_link_executor()), asio::as_tuple(asio::use_awaitable));
    // Tested before the error, so an accept cancelled by the destructor ends the loop quietly and
    // is not logged as a failure.
    if (s->stopped.load()) break;
    if (ec) {
      if (!accept_error_is_transient(ec)) {
        vzlog::error("server_listener", "accept loop ended: the command port no longer accepts stations",
                     {{"error", ec.message()}});
        break;
      }
      // Out of descriptors or buffers, or a peer that left before we took
      // it: the port stays open. The connection waits in the backlog while
      // we pause, so the loop neither spins nor gives up.
      if (auto held = ACCEPT_ERROR_LOG().allow(ec.message())) {
        vzlog::warn("server_listener", "accept failed, retrying after a short pause",
                    {{"error", ec.message()}, {"held_back", *held}});
      }
      // Only that one peer is lost and nothing has run short, so the next accept needs no pause.
      if (ec == asio::error::connection_aborted) continue;
      pause_timer.expires_after(pause);
      auto [te] = co_await pause_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)te;
      if (s->stopped.load()) break;
      // Failures in a row wait 10, 20, 40, 80, 160 and then 200 ms each time, until an accept
      // succeeds and resets the pause.
      pause = std::min(pause * 2, ACCEPT_PAUSE_MOST);
      continue;
    }
    pause = ACCEPT_PAUSE_FIRST;
    // Keeps the descriptor from being inherited by a program this process starts, which would hold
    // the connection open after it is closed here.
    veradazud_types::mark_accepted_close_on_exec(socket);
    boost::system::error_code pe;
    auto peer = socket.remote_endpoint(pe);
    if (pe) continue;  // the peer left between accept and now
    // The last argument, false, creates the connection without its reader and writer; start()
    // below sets them going.
    std::shared_ptr<TcpConnection> conn =
        s->key ? TcpConnection::create_authenticated(std::move(socket), peer, s->events, s->close_notices, *s->key,
                                                     s->allow_plain, false)
               : TcpConnection::create(std::move(socket), peer, s->events, s->close_notices, false);
    NewConnection nc{peer, conn};
    // A false result means the receiving end is closed, so nobody would take this connection or
    // any later one.
    if (!co_await out.send(std::move(nc))) {
      vzlog::debug("server_listener", "accept loop: listener replaced, stopping");
      break;
    }
    // Its reader starts only now: the connection is queued ahead of any
    // message it will read, so the server always knows it first.
    conn->start();
  }
  boost::system::error_code ig;
  // Reached on every way out of the loop, so the port is closed before accept_loop_ended can
  // return true.
  s->acceptor.close(ig);
  s->loop_ended.store(true);
}

}  // namespace

// The flag changes sense here: frames_required becomes allow_plain = false further down.
Result<std::unique_ptr<ServerListener>> ServerListener::bind_authenticated(asio::any_io_executor ex,
                                                                          std::string const& listen_addr,
                                                                          std::string key, bool frames_required) {
  return bind_inner(std::move(ex), listen_addr, std::move(key), !frames_required);
}

Result<std::unique_ptr<ServerListener>> ServerListener::bind_inner(asio::any_io_executor ex,
                                                                  std::string const& listen_addr,
                                                                  std::optional<std::string> key, bool allow_plain) {
  // The last colon is the one before the port, also for IPv6: "[::1]:9000" splits into "[::1]" and
  // "9000", and the brackets are then removed for the resolver.
  auto const colon = listen_addr.rfind(':');
  if (colon == std::string::npos) return {in_error, "invalid socket address"};
  auto host = listen_addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto const port = listen_addr.substr(colon + 1);
  boost::system::error_code ec;
  tcp::resolver resolver(ex);
  // Blocks the calling thread until the name is resolved. numeric_service makes a service name in
  // place of a port number an error.
  auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return {in_error, ec.message()};
  if (results.empty()) return {in_error, "could not resolve to any address"};
  auto s = std::make_shared<State>(ex);
  std::string last_error = "could not resolve to any address";
  bool bound = false;
  for (auto const& r : results) {
    boost::system::error_code e;
    // A new acceptor for each address: one that fails halfway closes itself at the end of the pass
    // and leaves nothing behind in s.
    tcp::acceptor a(s->strand);
    // Each later step runs only if the ones before it succeeded, so e holds the first failure. The
    // address reuse option has to be set before bind to have an effect.
    veradazud_types::open_close_on_exec(a, r.endpoint().protocol(), e);
    if (!e) a.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) a.bind(r.endpoint(), e);
    if (!e) a.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      last_error = e.message();
      continue;
    }
    s->acceptor = std::move(a);
    bound = true;
    break;
  }
  if (!bound) return {in_error, last_error};
  // Key and allow_plain are set before the loop is spawned, because it reads them without a lock.
  s->key = std::move(key);
  s->allow_plain = allow_plain;
  asio::co_spawn(s->strand, accept_loop(s, s->new_connections->sender()), asio::detached);
  return std::unique_ptr<ServerListener>(new ServerListener(std::move(s)));
}

ServerListener::ServerListener(std::shared_ptr<State> s) : s_(std::move(s)) {}

// Does not wait for the loop to end. The acceptor is not made for use from several threads, so it
// is closed by a task on its strand; that task's copy of s keeps the state alive until it has run.
ServerListener::~ServerListener() {
  auto s = s_;
  s->stopped.store(true);
  asio::post(s->strand, [s] {
    boost::system::error_code ig;
    s->acceptor.cancel(ig);
    s->acceptor.close(ig);
  });
  // A send the loop tries after this returns false, which ends the loop even if a connection had
  // just been accepted.
  s->new_connections->close_receiver();
  s->events->close_receiver();
  s->close_notices->close_receiver();
}

std::shared_ptr<NewConnectionQueue> const& ServerListener::new_connections() const { return s_->new_connections; }
std::shared_ptr<EventQueue> const& ServerListener::events() const { return s_->events; }
std::shared_ptr<CloseQueue> const& ServerListener::close_notices() const { return s_->close_notices; }
// Tells the port the system chose when binding to port 0. If the acceptor is already closed, the
// error is dropped and an empty endpoint comes back.
tcp::endpoint ServerListener::local_endpoint() const {
  boost::system::error_code ec;
  return s_->acceptor.local_endpoint(ec);
}
// True after a stop as well as after a fatal error; the result alone does not say which.
bool ServerListener::accept_loop_ended() const { return s_->loop_ended.load(); }

// True for errors that concern one peer or may pass by themselves. The category is tested first
// because the same number in another category means a different error.
bool accept_error_is_transient(boost::system::error_code const& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

// Raises the soft limit to the hard one, which needs no privilege: 1024 of 4096 becomes 4096.
// Returns the limit then in force, the largest 64-bit number if there is none, or nothing if it
// could not be read.
std::optional<std::uint64_t> raise_open_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  if (r.rlim_cur < r.rlim_max) {
    rlimit want = r;
    want.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) {
      // Updated only on success, so after a refusal the old soft limit is what gets logged and
      // returned.
      r = want;
    } else {
      vzlog::warn("server_listener", "could not raise the open-file limit; staying with the current one",
                  {{"soft", static_cast<std::uint64_t>(r.rlim_cur)}, {"hard", static_cast<std::uint64_t>(r.rlim_max)}});
    }
  }
  if (r.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r.rlim_cur);
}

// With most = 256, a limit of 1024 gives min(512, 256) = 256 and a limit of 100 gives 50. The
// lower bound of 1 still lets one connection in when the limit is tiny; most must be at least 1,
// or the clamp has no valid range.
std::size_t unbound_connection_cap(std::size_t most) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return most;
  // Half the descriptors at most wait unbound: the other half stays for the
  // bound stations, the database, the side listeners and the logs.
  auto const half = static_cast<std::size_t>(r.rlim_cur / 2);
  return std::clamp<std::size_t>(half, 1, most);
}

}  // namespace veradazud_server::network
