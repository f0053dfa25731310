#include "veradazud_server/network/server_listener.hpp"

#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::network {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

struct ServerListener::State {
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<NewConnectionQueue> new_connections = NewConnectionQueue::create(LISTENER_QUEUE_CAPACITY);
  std::shared_ptr<EventQueue> events = EventQueue::create(LISTENER_QUEUE_CAPACITY);
  std::shared_ptr<CloseQueue> close_notices = CloseQueue::create(LISTENER_QUEUE_CAPACITY);
  std::optional<std::string> key;
  bool allow_plain = true;
  std::atomic<bool> stopped{false};
  std::atomic<bool> loop_ended{false};
};

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<ServerListener::State> s, NewConnectionQueue::Sender out) {
  auto const base = s->strand.get_inner_executor();
  for (;;) {
    auto [ec, socket] = co_await s->acceptor.async_accept(asio::make_strand(base), asio::as_tuple(asio::use_awaitable));
    if (s->stopped.load()) break;
    if (ec) {
      std::fprintf(stderr, "accept_loop hata: %s\n", ec.message().c_str());
      break;
    }
    boost::system::error_code pe;
    auto peer = socket.remote_endpoint(pe);
    if (pe) continue;  // the peer left between accept and now
    std::shared_ptr<TcpConnection> conn =
        s->key ? TcpConnection::create_authenticated(std::move(socket), peer, s->events, s->close_notices, *s->key,
                                                     s->allow_plain, false)
               : TcpConnection::create(std::move(socket), peer, s->events, s->close_notices, false);
    NewConnection nc{peer, conn};
    if (!co_await out.send(std::move(nc))) {
      vzlog::debug("server_listener", "accept loop: listener replaced, stopping");
      break;
    }
    // Its reader starts only now: the connection is queued ahead of any
    // message it will read, so the server always knows it first.
    conn->start();
  }
  boost::system::error_code ig;
  s->acceptor.close(ig);
  s->loop_ended.store(true);
}

}  // namespace

Result<std::unique_ptr<ServerListener>> ServerListener::bind_authenticated(asio::any_io_executor ex,
                                                                          std::string const& listen_addr,
                                                                          std::string key, bool frames_required) {
  return bind_inner(std::move(ex), listen_addr, std::move(key), !frames_required);
}

Result<std::unique_ptr<ServerListener>> ServerListener::bind_inner(asio::any_io_executor ex,
                                                                  std::string const& listen_addr,
                                                                  std::optional<std::string> key, bool allow_plain) {
  auto const colon = listen_addr.rfind(':');
  if (colon == std::string::npos) return {in_error, "invalid socket address"};
  auto host = listen_addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto const port = listen_addr.substr(colon + 1);
  boost::system::error_code ec;
  tcp::resolver resolver(ex);
  auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return {in_error, ec.message()};
  if (results.empty()) return {in_error, "could not resolve to any address"};
  auto s = std::make_shared<State>(ex);
  std::string last_error = "could not resolve to any address";
  bool bound = false;
  for (auto const& r : results) {
    boost::system::error_code e;
    tcp::acceptor a(s->strand);
    a.open(r.endpoint().protocol(), e);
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
  s->key = std::move(key);
  s->allow_plain = allow_plain;
  asio::co_spawn(s->strand, accept_loop(s, s->new_connections->sender()), asio::detached);
  return std::unique_ptr<ServerListener>(new ServerListener(std::move(s)));
}

ServerListener::ServerListener(std::shared_ptr<State> s) : s_(std::move(s)) {}

ServerListener::~ServerListener() {
  auto s = s_;
  s->stopped.store(true);
  asio::post(s->strand, [s] {
    boost::system::error_code ig;
    s->acceptor.cancel(ig);
    s->acceptor.close(ig);
  });
  s->new_connections->close_receiver();
  s->events->close_receiver();
  s->close_notices->close_receiver();
}

std::shared_ptr<NewConnectionQueue> const& ServerListener::new_connections() const { return s_->new_connections; }
std::shared_ptr<EventQueue> const& ServerListener::events() const { return s_->events; }
std::shared_ptr<CloseQueue> const& ServerListener::close_notices() const { return s_->close_notices; }
tcp::endpoint ServerListener::local_endpoint() const {
  boost::system::error_code ec;
  return s_->acceptor.local_endpoint(ec);
}
bool ServerListener::accept_loop_ended() const { return s_->loop_ended.load(); }

}  // namespace veradazud_server::network
