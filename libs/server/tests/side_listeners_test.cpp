// The supervised side listeners on loopback: permit limits of the file and
// remote-management TCP listeners, rebinding after failures, the end on the
// restart signal (also during a pause) and the UDP pipeline that restarts
// its listener and emitter together.

#include "veradazud_server/models/server/link/side_listeners.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <thread>

#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace srv = veradazud_server::models::server;
namespace vzsync = veradazud_server::sync;
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    io.stop();
    t.join();
  }
};

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  auto const end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

std::uint16_t free_tcp_port() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// True when the server side closed the connection within `limit`.
bool closed_by_peer(tcp::socket& s, std::chrono::milliseconds limit = 2000ms) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  boost::system::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

bool port_accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Holds what the fake connection handlers were given.
struct Held {
  std::mutex m;
  std::vector<tcp::socket> sockets;
  std::vector<srv::PermitPool::Permit> permits;
  std::shared_ptr<srv::PermitPool> transfer;
  std::size_t count() {
    std::lock_guard lk(m);
    return sockets.size();
  }
  void release_one() {
    std::lock_guard lk(m);
    permits.pop_back();
    sockets.pop_back();
  }
};

asio::awaitable<veradazud_types::Result<void>> hold_file_client(std::shared_ptr<Held> held, tcp::socket s,
                                                                tcp::endpoint, srv::PermitPool::Permit p,
                                                                std::shared_ptr<srv::PermitPool> transfer) {
  std::lock_guard lk(held->m);
  held->sockets.push_back(std::move(s));
  held->permits.push_back(std::move(p));
  held->transfer = std::move(transfer);
  co_return veradazud_types::Result<void>{};
}

asio::awaitable<void> hold_rm_client(std::shared_ptr<Held> held, tcp::socket s, tcp::endpoint,
                                     srv::PermitPool::Permit p) {
  std::lock_guard lk(held->m);
  held->sockets.push_back(std::move(s));
  held->permits.push_back(std::move(p));
  co_return;
}

struct Fixture {
  IoThread io;
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<vzsync::Watch> restart = vzsync::Watch::create(0);
  std::shared_ptr<Held> held = std::make_shared<Held>();
  srv::SideListenerHandlers handlers;
  Fixture() {
    handlers.pause_unit = 20ms;
    auto h = held;
    handlers.file_client = [h](tcp::socket s, tcp::endpoint e, srv::ServerHandle, srv::PermitPool::Permit p,
                               std::shared_ptr<srv::PermitPool> t) {
      return hold_file_client(h, std::move(s), e, std::move(p), std::move(t));
    };
    handlers.rm_client = [h](tcp::socket s, tcp::endpoint e, srv::PermitPool::Permit p, srv::ServerHandle) {
      return hold_rm_client(h, std::move(s), e, std::move(p));
    };
  }
  std::unique_ptr<tcp::socket> connect(std::uint16_t port) {
    auto s = std::make_unique<tcp::socket>(client_io);
    s->connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
  }
  asio::io_context client_io;
};

std::vector<std::string>& console_lines(std::mutex*& m) {
  static std::mutex mm;
  static std::vector<std::string> lines;
  m = &mm;
  return lines;
}
bool printed(std::string_view needle) {
  std::mutex* m;
  auto& lines = console_lines(m);
  std::lock_guard lk(*m);
  for (auto const& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}
void tap_console() {
  srv::set_console_tap([](bool err, std::string const& l) {
    std::mutex* m;
    auto& lines = console_lines(m);
    std::lock_guard lk(*m);
    lines.push_back((err ? "E " : "O ") + l);
  });
}

}  // namespace

TEST(PermitPool, TakenWithoutWaitingAndGivenBackOnDrop) {
  auto pool = srv::PermitPool::create(2);
  auto a = pool->try_acquire();
  auto b = pool->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(pool->try_acquire());
  a->release();
  a->release();  // once only
  EXPECT_EQ(pool->available(), 1u);
  { auto c = pool->try_acquire(); EXPECT_TRUE(c); }
  EXPECT_EQ(pool->available(), 1u);
}

// The pending-auth and connection limits: one connection over the limit is
// closed at once; after one permit comes back the next is admitted.
TEST(SideListeners, ConnectionsBeyondThePermitsAreClosedAtOnce) {
  tap_console();
  struct Case {
    char const* name;
    bool file;
    std::size_t limit;
  };
  for (auto const& c : {Case{"file", true, srv::FILE_PENDING_AUTH_PERMITS}, Case{"rm", false, srv::RM_CONNECTION_PERMITS}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto const port = free_tcp_port();
    auto task = c.file ? srv::spawn_file_listener(f.server, f.io.io.get_executor(), f.restart, "127.0.0.1", port, f.handlers)
                       : srv::spawn_rm_tcp_listener(f.server, f.io.io.get_executor(), f.restart, "127.0.0.1", port,
                                                    f.handlers);
    ASSERT_TRUE(eventually([&] { return port_accepts(port); }));
    // The probe connection above reached the handler; let it go.
    ASSERT_TRUE(eventually([&] { return f.held->count() == 1; }));
    {
      std::lock_guard lk(f.held->m);
      f.held->permits.clear();
      f.held->sockets.clear();
    }
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (std::size_t i = 0; i < c.limit; ++i) clients.push_back(f.connect(port));
    ASSERT_TRUE(eventually([&] { return f.held->count() == c.limit; }));
    auto over = f.connect(port);
    EXPECT_TRUE(closed_by_peer(*over));
    if (!c.file) {
      EXPECT_TRUE(eventually([] { return printed("E ⚠️ RM connection limit reached, dropping 127.0.0.1:"); }));
    }
    if (c.file) {
      std::lock_guard lk(f.held->m);
      ASSERT_TRUE(f.held->transfer);
      EXPECT_EQ(f.held->transfer->available(), srv::FILE_TRANSFER_PERMITS);
    }
    f.held->release_one();
    auto next = f.connect(port);
    EXPECT_TRUE(eventually([&] { return f.held->count() == c.limit; }));
    EXPECT_FALSE(closed_by_peer(*next, 100ms));
    task->abort();
    EXPECT_TRUE(eventually([&] { return task->finished(); }));
  }
}

// A taken port is retried without end; once it is free the listener binds.
// The restart signal ends the task, also while it pauses after a failure,
// and no further bind follows.
TEST(SideListeners, RebindsAfterFailureAndEndsOnTheRestartSignal) {
  tap_console();
  Fixture f;
  asio::io_context blocker_io;
  auto blocker = std::make_unique<tcp::acceptor>(blocker_io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
  auto const port = blocker->local_endpoint().port();
  auto task = srv::spawn_file_listener(f.server, f.io.io.get_executor(), f.restart, "127.0.0.1", port, f.handlers);
  std::this_thread::sleep_for(100ms);  // a few failed runs and pauses (20, 40, 80 ms)
  EXPECT_FALSE(task->finished());
  blocker.reset();
  ASSERT_TRUE(eventually([&] { return port_accepts(port); }));

  f.restart->send(1);
  ASSERT_TRUE(eventually([&] { return task->finished(); }));
  EXPECT_TRUE(printed("O [FILE] restart signal received, stopping..."));
  EXPECT_TRUE(eventually([&] { return !port_accepts(port); }));

  // Restart during the pause: the port is taken, the task pauses, the signal
  // ends it, and after the port is freed nothing binds it again.
  blocker = std::make_unique<tcp::acceptor>(blocker_io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
  auto slow = f.handlers;
  slow.pause_unit = 10s;
  auto second = srv::spawn_rm_tcp_listener(f.server, f.io.io.get_executor(), f.restart, "127.0.0.1", port, slow);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second->finished());
  f.restart->send(2);
  ASSERT_TRUE(eventually([&] { return second->finished(); }, 2000ms));
  blocker.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(port_accepts(port));
}

TEST(SideListeners, FilePortZeroStartsNoFileListener) {
  Fixture f;
  srv::SideListenerPorts ports;
  ports.host = "127.0.0.1";
  ports.rm_port = free_tcp_port();
  auto tasks = srv::spawn_side_listeners(f.server, f.io.io.get_executor(), f.restart, ports, f.handlers);
  EXPECT_FALSE(tasks.file);
  ASSERT_TRUE(tasks.rm_tcp && tasks.rm_udp);
  EXPECT_TRUE(eventually([&] { return port_accepts(ports.rm_port); }));
  // No UDP listener is plugged in yet: the pipeline task ends at once.
  EXPECT_TRUE(eventually([&] { return tasks.rm_udp->finished(); }));
  tasks.abort_all();
  EXPECT_TRUE(eventually([&] { return tasks.rm_tcp->finished(); }));
}

namespace {

// A UDP pipeline whose listener binds the port on loopback and waits for a
// datagram; a datagram "fail" ends it with an error. The emitter ends when
// the channel ends or is interrupted, or when the test kills it.
struct Pipe {
  std::mutex m;
  int listener_runs = 0;
  int emitter_runs = 0;
  int listener_ends = 0;
  std::shared_ptr<srv::FrameChannel> last_channel;
};

asio::awaitable<veradazud_types::Result<void>> fake_udp_listener(std::shared_ptr<Pipe> p, std::uint16_t port,
                                                                 srv::FrameChannel::Sender frames) {
  auto ex = co_await asio::this_coro::executor;
  udp::socket s(ex);
  boost::system::error_code ec;
  s.open(udp::v4(), ec);
  if (!ec) s.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
  {
    std::lock_guard lk(p->m);
    ++p->listener_runs;
  }
  if (ec) co_return veradazud_types::Result<void>{veradazud_types::in_error, ec.message()};
  std::array<char, 16> buf{};
  udp::endpoint from;
  auto const n = co_await s.async_receive_from(asio::buffer(buf), from, boost::asio::redirect_error(asio::use_awaitable, ec));
  {
    std::lock_guard lk(p->m);
    ++p->listener_ends;
  }
  (void)frames;  // held for the whole run: its end ends the channel
  if (ec) co_return veradazud_types::Result<void>{veradazud_types::in_error, ec.message()};
  std::string text(buf.data(), n);
  co_return veradazud_types::Result<void>{veradazud_types::in_error, std::move(text)};
}

asio::awaitable<void> fake_emitter(std::shared_ptr<Pipe> p, std::shared_ptr<srv::FrameChannel> ch) {
  {
    std::lock_guard lk(p->m);
    ++p->emitter_runs;
    p->last_channel = ch;
  }
  // Ends when the channel ends or is interrupted (by the pipeline, or by the
  // test to make the emitter die).
  for (;;) {
    auto next = ch->receive();
    auto const r = co_await std::move(next);
    if (r.first != srv::FrameChannel::Recv::Item) co_return;
  }
}

int runs(Pipe& p, int Pipe::* field) {
  std::lock_guard lk(p.m);
  return p.*field;
}

void send_datagram(std::uint16_t port, std::string const& text) {
  asio::io_context io;
  udp::socket s(io, udp::v4());
  s.send_to(asio::buffer(text), udp::endpoint{asio::ip::make_address("127.0.0.1"), port});
}

}  // namespace

TEST(SideListeners, UdpPipelineRestartsListenerAndEmitterTogether) {
  Fixture f;
  auto pipe = std::make_shared<Pipe>();
  f.handlers.rm_udp_listener = [pipe](vzsync::Watch::Receiver, srv::ServerHandle, std::uint16_t port,
                                      srv::FrameChannel::Sender frames) {
    return fake_udp_listener(pipe, port, std::move(frames));
  };
  f.handlers.rm_frame_emitter = [pipe](srv::ServerHandle, std::shared_ptr<srv::FrameChannel> ch) {
    return fake_emitter(pipe, std::move(ch));
  };
  std::uint16_t port;
  {
    asio::io_context io;
    udp::socket s(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = s.local_endpoint().port();
  }
  auto task = srv::spawn_rm_udp_pipeline(f.server, f.io.io.get_executor(), f.restart, port, f.handlers);
  ASSERT_TRUE(eventually([&] { return runs(*pipe, &Pipe::listener_runs) == 1 && runs(*pipe, &Pipe::emitter_runs) == 1; }));
  auto first_channel = pipe->last_channel;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs(*pipe, &Pipe::emitter_runs), 1);  // a healthy run keeps going

  // The emitter dies: the unfinished listener is dropped (its socket closed)
  // and both start again with a fresh channel; the port binds again.
  {
    std::lock_guard lk(pipe->m);
    pipe->last_channel->interrupt();
  }
  ASSERT_TRUE(eventually([&] { return runs(*pipe, &Pipe::emitter_runs) == 2 && runs(*pipe, &Pipe::listener_runs) == 2; }));
  EXPECT_EQ(runs(*pipe, &Pipe::listener_ends), 1);  // the old listener was cancelled
  EXPECT_NE(pipe->last_channel, first_channel);
  EXPECT_EQ(pipe->last_channel->size(), 0u);

  // The listener fails: the emitter of that run is stopped through its
  // channel and a third run binds again.
  send_datagram(port, "fail");
  ASSERT_TRUE(eventually([&] { return runs(*pipe, &Pipe::listener_runs) == 3 && runs(*pipe, &Pipe::emitter_runs) == 3; }));
  EXPECT_FALSE(task->finished());

  f.restart->send(7);
  ASSERT_TRUE(eventually([&] { return task->finished(); }));
  EXPECT_TRUE(eventually([&] { return runs(*pipe, &Pipe::listener_ends) == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs(*pipe, &Pipe::listener_runs), 3);
}
