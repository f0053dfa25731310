// The file listener and the remote-management TCP listener: one supervised
// task each around a bind-and-accept run. A run ends on the restart signal
// (without error) or on a bind or accept error; the task then reports the
// failure through its throttle and binds again after the back-off pause.

#include "veradazud_server/models/server/link/side_listeners.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/server/link/side_listeners_internal.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/listener_backoff.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
namespace asio = boost::asio;
using asio::ip::tcp;
using veradazud_types::in_error;

std::shared_ptr<PermitPool> PermitPool::create(std::size_t permits) { return std::make_shared<PermitPool>(permits); }

std::optional<PermitPool::Permit> PermitPool::try_acquire() {
  auto n = free_.load();
  while (n > 0)
    if (free_.compare_exchange_weak(n, n - 1)) return Permit(shared_from_this());
  return std::nullopt;
}

namespace side_detail {

std::string endpoint_text(tcp::endpoint const& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

Result<std::shared_ptr<tcp::acceptor>> bind_tcp(asio::any_io_executor ex, std::string const& host, std::uint16_t port) {
  boost::system::error_code ec;
  auto const address = asio::ip::make_address(host, ec);
  if (ec) return {in_error, "invalid address " + host + ": " + ec.message()};
  auto acc = std::make_shared<tcp::acceptor>(ex);
  tcp::endpoint const ep(address, port);
  veradazud_types::open_close_on_exec(*acc, ep.protocol(), ec);
  if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return {in_error, ec.message()};
  return acc;
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acc, std::shared_ptr<RunOutcome> outcome,
                                  std::shared_ptr<sync::Signal> bell, OnAccept on_accept) {
  for (;;) {
    boost::system::error_code ec;
    auto sock = co_await acc->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      outcome->error = ec.message();
      break;
    }
    veradazud_types::mark_accepted_close_on_exec(sock);
    boost::system::error_code pe;
    auto const peer = sock.remote_endpoint(pe);
    on_accept(std::move(sock), peer);
  }
  outcome->done.store(true);
  bell->notify();
}

asio::awaitable<void> pause_or_end(TaskEnd const& end, std::chrono::milliseconds pause) {
  auto const until = sync::Clock::now() + pause;
  while (sync::Clock::now() < until && !end.now()) co_await end.bell()->wait(until);
}

asio::awaitable<void> supervise(TaskEnd end, SupervisedListener listener, std::chrono::milliseconds pause_unit) {
  ListenerBackoff backoff;
  for (;;) {
    backoff.mark_started();
    auto run = listener.run();
    auto const result = co_await std::move(run);
    if (end.now()) {
      end.rx->borrow_and_mark_seen();
      co_return;
    }
    if (backoff.ran_long()) listener.throttle->reset();
    if (!result) {
      log_listener_failure(*listener.throttle, listener.port, result.error(), listener.failure_text);
    } else {
      vzlog::warn(LOG, listener.exit_text, {{"port", listener.port}});
    }
    auto const pause = backoff.next_delay().count() * pause_unit;
    auto wait = pause_or_end(end, pause);
    co_await std::move(wait);
    if (end.now()) {
      end.rx->borrow_and_mark_seen();
      co_return;
    }
  }
}

asio::awaitable<Result<void>> accept_run(TaskEnd end, std::shared_ptr<tcp::acceptor> acc, OnAccept on_accept,
                                         std::string restart_line, std::string accept_error_prefix) {
  auto ex = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<RunOutcome>();
  asio::co_spawn(ex, accept_loop(acc, outcome, end.bell(), std::move(on_accept)), asio::detached);
  while (!outcome->done.load() && !end.now()) co_await end.bell()->wait();
  if (end.now()) {
    print_out(restart_line);
    boost::system::error_code ec;
    acc->close(ec);
    co_return Result<void>{};
  }
  co_return Result<void>{in_error, accept_error_prefix + outcome->error};
}

}  // namespace side_detail

namespace {

using side_detail::TaskEnd;

// ---- file listener -------------------------------------------------------------------

asio::awaitable<void> file_connection_task(tcp::socket sock, tcp::endpoint peer, ServerHandle server,
                                           PermitPool::Permit permit, std::shared_ptr<PermitPool> transfer,
                                           SideListenerHandlers handlers) {
  if (!handlers.file_client) {
    vzlog::debug(side_detail::LOG, "file link: no file link server yet; closing connection",
                 {{"peer", side_detail::endpoint_text(peer)}});
    co_return;
  }
  auto serve = handlers.file_client(std::move(sock), peer, std::move(server), std::move(permit), std::move(transfer));
  auto const r = co_await std::move(serve);
  if (!r) print_err("[FILE] error from " + side_detail::endpoint_text(peer) + ": " + r.error());
}

struct FileAccept {
  asio::any_io_executor ex;
  ServerHandle server;
  std::shared_ptr<PermitPool> pending;
  std::shared_ptr<PermitPool> transfer;
  SideListenerHandlers handlers;

  void operator()(tcp::socket sock, tcp::endpoint peer) const {
    auto permit = pending->try_acquire();
    if (!permit) {
      vzlog::warn(side_detail::LOG, "file listener: pending-auth limit reached, rejecting connection",
                  {{"peer", side_detail::endpoint_text(peer)}});
      boost::system::error_code ec;
      sock.close(ec);
      return;
    }
    asio::co_spawn(ex, file_connection_task(std::move(sock), peer, server, std::move(*permit), transfer, handlers),
                   asio::detached);
  }
};

asio::awaitable<Result<void>> start_file_listener(TaskEnd end, ServerHandle server, std::string host,
                                                  std::uint16_t port, SideListenerHandlers handlers) {
  auto ex = co_await asio::this_coro::executor;
  auto acc = side_detail::bind_tcp(ex, host, port);
  if (!acc) co_return Result<void>{in_error, acc.error()};
  auto const address = host + ":" + std::to_string(port);
  vzlog::debug(side_detail::LOG, "file transfer: listening on " + address);
  vzlog::info("listener", "listener bound", {{"port", port}, {"kind", "file"}});
  FileAccept on{ex, server, PermitPool::create(FILE_PENDING_AUTH_PERMITS), PermitPool::create(FILE_TRANSFER_PERMITS),
                std::move(handlers)};
  auto run = side_detail::accept_run(end, *acc, std::move(on), "[FILE] restart signal received, stopping...",
                                     "file listener accept error: ");
  co_return co_await std::move(run);
}

// ---- remote-management TCP listener ----------------------------------------------------

asio::awaitable<void> rm_connection_task(tcp::socket sock, tcp::endpoint peer, PermitPool::Permit permit,
                                         ServerHandle server, SideListenerHandlers handlers) {
  if (!handlers.rm_client) {
    vzlog::debug(side_detail::LOG, "remote management: no handshake handler yet; closing connection",
                 {{"peer", side_detail::endpoint_text(peer)}});
    co_return;
  }
  auto serve = handlers.rm_client(std::move(sock), peer, std::move(permit), std::move(server));
  co_await std::move(serve);
}

struct RmAccept {
  asio::any_io_executor ex;
  ServerHandle server;
  std::shared_ptr<PermitPool> pool;
  SideListenerHandlers handlers;

  void operator()(tcp::socket sock, tcp::endpoint peer) const {
    auto permit = pool->try_acquire();
    if (!permit) {
      print_err("⚠️ RM connection limit reached, dropping " + side_detail::endpoint_text(peer));
      boost::system::error_code ec;
      sock.close(ec);
      return;
    }
    print_out("✅ RM connection from " + side_detail::endpoint_text(peer));
    asio::co_spawn(ex, rm_connection_task(std::move(sock), peer, std::move(*permit), server, handlers),
                   asio::detached);
  }
};

asio::awaitable<Result<void>> start_rm_listener(TaskEnd end, ServerHandle server, std::string host,
                                                std::uint16_t port, SideListenerHandlers handlers) {
  auto ex = co_await asio::this_coro::executor;
  auto acc = side_detail::bind_tcp(ex, host, port);
  if (!acc) co_return Result<void>{in_error, acc.error()};
  auto const address = host + ":" + std::to_string(port);
  vzlog::debug(side_detail::LOG, "RM TCP listener started", {{"address", address}});
  vzlog::info("listener", "listener bound", {{"port", port}, {"kind", "rm_tcp"}});
  RmAccept on{ex, server, PermitPool::create(RM_CONNECTION_PERMITS), std::move(handlers)};
  auto run = side_detail::accept_run(end, *acc, std::move(on), "🔁 RM listener restart received, stopping...",
                                     "RM accept error: ");
  co_return co_await std::move(run);
}

asio::awaitable<void> run_supervised(TaskEnd end, side_detail::SupervisedListener l, std::chrono::milliseconds unit) {
  auto task = side_detail::supervise(end, std::move(l), unit);
  co_await std::move(task);
  end.task->mark_finished();
}

}  // namespace

ListenerTaskHandle spawn_file_listener(ServerHandle server, asio::any_io_executor ex,
                                       std::shared_ptr<sync::Watch> const& restart, std::string host,
                                       std::uint16_t port, SideListenerHandlers handlers) {
  FILE_LISTENER_LOG().reset();
  auto task = std::make_shared<ListenerTask>();
  TaskEnd const end{std::make_shared<sync::Watch::Receiver>(restart->subscribe(task->bell())), task};
  auto const unit = handlers.pause_unit;
  side_detail::SupervisedListener l;
  l.port = port;
  l.throttle = &FILE_LISTENER_LOG();
  l.failure_text = "file listener failed; restarting";
  l.exit_text = "file listener exited unexpectedly; restarting";
  l.run = [end, server, host, port, handlers]() { return start_file_listener(end, server, host, port, handlers); };
  asio::co_spawn(ex, run_supervised(end, std::move(l), unit), asio::detached);
  return task;
}

ListenerTaskHandle spawn_rm_tcp_listener(ServerHandle server, asio::any_io_executor ex,
                                         std::shared_ptr<sync::Watch> const& restart, std::string host,
                                         std::uint16_t port, SideListenerHandlers handlers) {
  RM_TCP_LISTENER_LOG().reset();
  auto task = std::make_shared<ListenerTask>();
  TaskEnd const end{std::make_shared<sync::Watch::Receiver>(restart->subscribe(task->bell())), task};
  auto const unit = handlers.pause_unit;
  side_detail::SupervisedListener l;
  l.port = port;
  l.throttle = &RM_TCP_LISTENER_LOG();
  l.failure_text = "RM TCP listener failed; restarting";
  l.exit_text = "RM TCP listener exited unexpectedly; restarting";
  l.run = [end, server, host, port, handlers]() { return start_rm_listener(end, server, host, port, handlers); };
  asio::co_spawn(ex, run_supervised(end, std::move(l), unit), asio::detached);
  return task;
}

SideListenerTasks spawn_side_listeners(ServerHandle server, asio::any_io_executor ex,
                                       std::shared_ptr<sync::Watch> const& restart, SideListenerPorts ports,
                                       SideListenerHandlers handlers) {
  SideListenerTasks t;
  t.rm_tcp = spawn_rm_tcp_listener(server, ex, restart, ports.host, ports.rm_port, handlers);
  t.rm_udp = spawn_rm_udp_pipeline(server, ex, restart, ports.udp_port, handlers);
  if (ports.file_port != 0) t.file = spawn_file_listener(server, ex, restart, ports.host, ports.file_port, handlers);
  return t;
}

asio::awaitable<SideListenerTasks> start_side_listeners(ServerHandle server, asio::any_io_executor ex,
                                                        veradazud_types::types::settings::NetworkSettings const& network) {
  std::shared_ptr<SideListenerHandlers const> handlers;
  std::shared_ptr<sync::Watch> restart;
  SideListenerPorts ports;
  ports.file_port = network.file_port;
  ports.rm_port = network.rm_port;
  ports.udp_port = network.udp_port;
  {
    auto g = co_await server->lock();
    handlers = g->side_listener_handlers;
    restart = g->restart_signal;
    ports.host = g->listen_host;
  }
  if (!handlers || !restart) co_return SideListenerTasks{};
  co_return spawn_side_listeners(server, ex, restart, std::move(ports), *handlers);
}

}  // namespace veradazud_server::models::server
