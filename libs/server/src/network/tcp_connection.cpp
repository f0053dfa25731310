#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/network/memory_release.hpp"
#include "veradazud_server/network/message_slot.hpp"

#include <netinet/in.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::network {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using OutQueue = sync::AsyncQueue<WireEnvelope>;

namespace {

constexpr std::string_view LOG = "tcp_connection";
constexpr std::size_t FIRST_RESERVE = 1048576;
constexpr std::size_t SCRATCH = 65536;

// The place of the message the reader on this thread is handing to its
// sink at this moment (set only for the duration of that call).
thread_local std::shared_ptr<void const>* t_handing_slot = nullptr;

}  // namespace

std::string endpoint_text(tcp::endpoint const& e) {
  auto const a = e.address();
  // Appended piece by piece: g++ 12 warns falsely on "[" + string chains.
  std::string out;
  if (a.is_v6()) out += '[';
  out += a.to_string();
  if (a.is_v6()) out += ']';
  out += ':';
  out += std::to_string(e.port());
  return out;
}

namespace {

// One of the station link's threads: an event loop of one thread.
struct LinkThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
};

// The loop of the link thread the caller runs on, null elsewhere.
thread_local asio::io_context* t_link_io = nullptr;

std::size_t link_thread_count() {
  // Every round trip to a station costs its link thread a read, a write and
  // the frames' signatures (about 50 us); a push keeps 32 round trips going
  // at once, and with a quarter of the processors the link threads, not the
  // stations, set its pace. Half of the processors, at most 8: the threads
  // sleep between frames and cost nothing when the room is quiet.
  unsigned const hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw / 2, 1, 8);
}

LinkThread* start_link_thread() {
  auto* l = new LinkThread;
  {
    // The loop's descriptors (its epoll set and wake-up) are made now: made
    // lazily they would be asked for at the first connection given to this
    // thread, perhaps while the process is out of descriptors.
    asio::steady_timer make_reactor(l->io);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Handlers run here with the same stack the runtime's workers have.
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t t;
  int const rc = pthread_create(
      &t, &attr,
      [](void* arg) -> void* {
        auto* ctx = static_cast<asio::io_context*>(arg);
        pthread_setname_np(pthread_self(), "station-link");
        t_link_io = ctx;
        for (;;) {
          try {
            ctx->run();
            return nullptr;
          } catch (std::exception const& e) {
            // A failing task is dropped; the other stations go on.
            vzlog::error(LOG, std::string("station link task failed: ") + e.what());
          } catch (...) {
            vzlog::error(LOG, "station link task failed");
          }
        }
      },
      &l->io);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("unable to start the station link thread");
  pthread_detach(t);
  return l;
}

}  // namespace

asio::any_io_executor station_link_executor() {
  // Made once and never destroyed: the threads run until the process ends,
  // and connections still alive at exit may use them to the last moment.
  static std::vector<LinkThread*> const* const links = [] {
    // The buffers of large station frames go back to the system once
    // handled, however many came before.
    keep_large_buffers_out_of_arenas();
    auto* v = new std::vector<LinkThread*>;
    for (std::size_t i = 0, n = link_thread_count(); i < n; ++i) v->push_back(start_link_thread());
    return v;
  }();
  // A task started from a link thread stays on it (a station's message is
  // handled where its connection reads); a new connection takes the next
  // thread in turn.
  if (t_link_io) return t_link_io->get_executor();
  static std::atomic<std::size_t> next{0};
  return (*links)[next.fetch_add(1, std::memory_order_relaxed) % links->size()]->io.get_executor();
}

std::uint64_t activity_clock_millis() {
  static auto const origin = std::chrono::steady_clock::now();
  auto const d = std::chrono::steady_clock::now() - origin;
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::shared_ptr<void const> take_message_slot() {
  if (!t_handing_slot) return {};
  return std::move(*t_handing_slot);
}

void configure_socket(tcp::socket& s, tcp::endpoint const& addr) {
  int const fd = s.native_handle();
  int on = 1, idle = 10, intvl = 3, cnt = 3;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt) != 0) {
    vzlog::warn(LOG, std::string("TCP keepalive yapilandirilamadi: ") + std::strerror(errno),
                {{"addr", endpoint_text(addr)}});
  }
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  if (ec) vzlog::warn(LOG, "TCP_NODELAY ayarlanamadi: " + ec.message(), {{"addr", endpoint_text(addr)}});
}

struct TcpConnection::Tx {
  OutQueue::Sender sender;
};

struct TcpConnection::Core : std::enable_shared_from_this<TcpConnection::Core> {
  Core(tcp::socket s, tcp::endpoint a)
      : socket(std::move(s)),
        addr(std::move(a)),
        body_timer(socket.get_executor()),
        reply_timer(socket.get_executor()),
        slot_timer(socket.get_executor()) {}

  tcp::socket socket;
  tcp::endpoint const addr;
  std::string const addr_str = endpoint_text(addr);
  std::shared_ptr<FrameAuth> auth;
  std::shared_ptr<OutQueue> outgoing = OutQueue::create(OUTGOING_CAPACITY);
  EventQueue::Sender events;
  CloseQueue::Sender closes;
  std::chrono::milliseconds body_timeout = BODY_READ_TIMEOUT;
  std::optional<std::uint32_t> unbound_limit;
  std::atomic<bool> bound{false};

  // A request waiting for its reply, until its deadline.
  struct Pending {
    std::shared_ptr<sync::OneShot<WireEnvelope>> slot;
    sync::Clock::time_point deadline;
  };
  mutable std::mutex pending_m;
  std::unordered_map<std::string, Pending> pending;
  // The reply deadlines share one timer per connection, armed for the
  // earliest while requests wait: a timer per request cost every round trip
  // a wake-up of another thread to cancel it. Both under pending_m.
  bool reply_timer_armed = false;
  sync::Clock::time_point reply_timer_at{};
  mutable std::mutex mac_m;
  std::optional<std::string> mac;
  std::shared_ptr<EventSink const> sink;  // under mac_m

  std::atomic<bool> shutdown{false};
  std::atomic<bool> reader_done{false};
  std::atomic<bool> writer_done{false};
  std::atomic<std::uint64_t> last_activity{activity_clock_millis()};
  std::atomic<int> live_tasks{2};
  std::atomic<bool> started{false};

  // Reader state, touched only on the strand.
  asio::steady_timer body_timer;
  bool in_body = false;
  bool body_timed_out = false;
  // Touched only on the strand.
  asio::steady_timer reply_timer;

  // Messages of this connection handed on and not yet handled to the end;
  // the reader waits (parked on slot_timer, on the strand) while there are
  // FRAMES_IN_FLIGHT of them.
  std::atomic<std::size_t> in_flight{0};
  bool reader_parked = false;
  asio::steady_timer slot_timer;

  // A message's handling ended (from any thread): a reader that waits for
  // room goes on.
  void frame_done() {
    if (in_flight.fetch_sub(1) != FRAMES_IN_FLIGHT) return;
    asio::post(socket.get_executor(), [c = shared_from_this()] {
      if (c->reader_parked) c->slot_timer.cancel();
    });
  }

  // On the strand: sets the reply timer for the earliest deadline decided.
  void set_reply_timer() {
    sync::Clock::time_point at;
    {
      std::lock_guard lk(pending_m);
      if (!reply_timer_armed) return;
      at = reply_timer_at;
    }
    reply_timer.expires_at(at);
    reply_timer.async_wait([w = weak_from_this()](boost::system::error_code e) {
      auto core = w.lock();
      if (e || !core) return;
      core->expire_replies();
    });
  }

  // On the strand: the requests whose deadline has passed time out; the
  // timer is set again for the next deadline while requests wait.
  void expire_replies() {
    std::vector<std::shared_ptr<sync::OneShot<WireEnvelope>>> due;
    bool again = false;
    {
      std::lock_guard lk(pending_m);
      auto const now = sync::Clock::now();
      std::optional<sync::Clock::time_point> next;
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.deadline <= now) {
          due.push_back(std::move(it->second.slot));
          it = pending.erase(it);
        } else {
          if (!next || it->second.deadline < *next) next = it->second.deadline;
          ++it;
        }
      }
      reply_timer_armed = next.has_value();
      if (next) reply_timer_at = *next;
      again = reply_timer_armed;
    }
    for (auto& slot : due) slot->expire();
    if (again) set_reply_timer();
  }

  void task_ended() {
    // The last task to end closes the socket; a handle still held elsewhere
    // keeps only the bookkeeping, not the descriptor.
    if (live_tasks.fetch_sub(1) == 1) {
      boost::system::error_code ec;
      socket.close(ec);
    }
  }

  void drain_pending() {
    std::unordered_map<std::string, Pending> taken;
    {
      std::lock_guard lk(pending_m);
      taken.swap(pending);
    }
    for (auto& [id, p] : taken) p.slot->drop();
  }
};

namespace {

enum class ReadEnd : std::uint8_t { ByUs, ByPeer, IoError, Rejected, EventsClosed };

// Reads exactly `want` more bytes into `dst` from the read-ahead buffer and
// the socket. Returns an error code on failure.
struct ReadAhead {
  // Not zero-filled: a page becomes resident only when data lands in it, so a
  // station that sends small frames costs a few KiB, not 64.
  struct Scratch {
    std::unique_ptr<std::uint8_t[]> p = std::make_unique_for_overwrite<std::uint8_t[]>(SCRATCH);
    std::uint8_t* data() { return p.get(); }
    std::uint8_t* begin() { return p.get(); }
    static constexpr std::size_t size() { return SCRATCH; }
  } buf;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t available() const { return end - begin; }
};

asio::awaitable<boost::system::error_code> fill(TcpConnection::Core& c, ReadAhead& ra) {
  if (ra.begin == ra.end) ra.begin = ra.end = 0;
  if (ra.end == ra.buf.size()) {
    std::copy(ra.buf.begin() + static_cast<std::ptrdiff_t>(ra.begin), ra.buf.begin() + static_cast<std::ptrdiff_t>(ra.end),
              ra.buf.begin());
    ra.end -= ra.begin;
    ra.begin = 0;
  }
  auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(ra.buf.data() + ra.end, ra.buf.size() - ra.end),
                                                   asio::as_tuple(asio::use_awaitable));
  ra.end += n;
  if (!ec && n == 0) ec = asio::error::eof;
  co_return ec;
}

bool peer_gone(boost::system::error_code const& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_aborted;
}

// Held by the handling of a message handed on by the reader: the last holder
// to go frees the message's place.
struct InFlightSlot {
  explicit InFlightSlot(std::shared_ptr<TcpConnection::Core> const& c) : core(c) {}
  InFlightSlot(InFlightSlot const&) = delete;
  InFlightSlot& operator=(InFlightSlot const&) = delete;
  ~InFlightSlot() {
    if (auto c = core.lock()) c->frame_done();
  }
  std::weak_ptr<TcpConnection::Core> core;
};

asio::awaitable<void> reader_task(std::shared_ptr<TcpConnection::Core> c) {
  ReadAhead ra;
  ReadEnd how = ReadEnd::ByPeer;
  std::string why;
  for (;;) {
    if (c->shutdown.load()) {
      how = ReadEnd::ByUs;
      break;
    }
    // The length: no time limit.
    boost::system::error_code ec;
    while (ra.available() < 4 && !ec) ec = co_await fill(*c, ra);
    if (c->shutdown.load()) {
      how = ReadEnd::ByUs;
      break;
    }
    if (ec) {
      how = peer_gone(ec) ? ReadEnd::ByPeer : ReadEnd::IoError;
      why = ec.message();
      break;
    }
    auto const* h = ra.buf.data() + ra.begin;
    std::uint32_t const n = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
    ra.begin += 4;
    auto const max_body = c->unbound_limit && !c->bound.load() ? *c->unbound_limit : MAX_FRAME_BODY;
    if (n == 0 || n > max_body) {
      how = ReadEnd::Rejected;
      why = "Gecersiz frame boyutu: " + std::to_string(n) + " bytes (max " + std::to_string(max_body) + ")";
      break;
    }
    // The body: within the body time-out of its length having been read.
    std::vector<std::uint8_t> body;
    std::span<std::uint8_t const> view;
    if (ra.available() >= n) {
      view = std::span<std::uint8_t const>(ra.buf.data() + ra.begin, n);
    } else {
      body.reserve(std::min<std::size_t>(n, FIRST_RESERVE));
      c->in_body = true;
      c->body_timed_out = false;
      c->body_timer.expires_after(c->body_timeout);
      c->body_timer.async_wait([w = std::weak_ptr(c)](boost::system::error_code e) {
        auto core = w.lock();
        if (e || !core || !core->in_body) return;
        core->body_timed_out = true;
        boost::system::error_code ig;
        core->socket.cancel(ig);
      });
      while (!ec) {
        auto const take = std::min<std::size_t>(ra.available(), n - body.size());
        body.insert(body.end(), ra.buf.begin() + static_cast<std::ptrdiff_t>(ra.begin),
                    ra.buf.begin() + static_cast<std::ptrdiff_t>(ra.begin + take));
        ra.begin += take;
        if (body.size() == n) break;
        ec = co_await fill(*c, ra);
      }
      c->in_body = false;
      c->body_timer.cancel();
      if (c->shutdown.load()) {
        how = ReadEnd::ByUs;
        break;
      }
      if (c->body_timed_out) {
        how = ReadEnd::Rejected;
        why = "frame body okuma zaman asimi: " + std::to_string(n) + " bytes";
        break;
      }
      if (ec) {
        how = peer_gone(ec) ? ReadEnd::ByPeer : ReadEnd::IoError;
        why = ec.message();
        break;
      }
      view = body;
    }
    auto decoded = decode_frame(view, c->auth.get());
    if (body.empty()) ra.begin += n;
    // The body's own buffer goes now; the decoded copy lives on in the event
    // (its handler returns that memory when it is done).
    if (!body.empty()) {
      std::vector<std::uint8_t>().swap(body);
      release_memory_after_frame(n);
    }
    if (!decoded) {
      how = ReadEnd::Rejected;
      why = decoded.error();
      break;
    }
    c->last_activity.store(activity_clock_millis());
    WireEnvelope env = std::move(decoded).value();
    if (env.kind == WireKind::Response) {
      std::shared_ptr<sync::OneShot<WireEnvelope>> slot;
      {
        std::lock_guard lk(c->pending_m);
        if (auto it = c->pending.find(env.id); it != c->pending.end()) {
          slot = std::move(it->second.slot);
          c->pending.erase(it);
        }
      }
      if (slot) {
        slot->fulfil(std::move(env));
      } else {
        vzlog::debug(LOG, "tcp: response arrived after its caller gave up", {{"addr", c->addr_str}, {"id", env.id}});
      }
      continue;
    }
    // Only a few messages of one connection are handled at once: beyond
    // that the reader waits, and so does the station (its socket fills), so
    // a station that floods the server holds a few messages' memory, not one
    // task per message.
    while (c->in_flight.load() >= FRAMES_IN_FLIGHT && !c->shutdown.load()) {
      c->reader_parked = true;
      c->slot_timer.expires_at(asio::steady_timer::time_point::max());
      (void)co_await c->slot_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      c->reader_parked = false;
    }
    if (c->shutdown.load()) {
      how = ReadEnd::ByUs;
      break;
    }
    IncomingEvent event{std::move(env), c->addr};
    if (c->bound.load()) {
      std::shared_ptr<EventSink const> sink;
      {
        std::lock_guard lk(c->mac_m);
        sink = c->sink;
      }
      if (sink) {
        c->in_flight.fetch_add(1);
        std::shared_ptr<void const> place = std::make_shared<InFlightSlot>(c);
        t_handing_slot = &place;
        bool const taken = (*sink)(std::move(event));
        t_handing_slot = nullptr;
        if (!taken) {
          how = ReadEnd::EventsClosed;
          break;
        }
        continue;
      }
    }
    if (!co_await c->events.send(std::move(event))) {
      how = ReadEnd::EventsClosed;
      break;
    }
  }
  switch (how) {
    case ReadEnd::ByUs: vzlog::debug(LOG, "tcp: connection closed by us", {{"addr", c->addr_str}}); break;
    case ReadEnd::ByPeer: vzlog::debug(LOG, "tcp: connection closed by peer", {{"addr", c->addr_str}}); break;
    case ReadEnd::IoError: vzlog::warn(LOG, "tcp: read failed: " + why, {{"addr", c->addr_str}}); break;
    case ReadEnd::Rejected:
      vzlog::warn(LOG, "tcp: frame rejected, dropping connection: " + why, {{"addr", c->addr_str}});
      break;
    case ReadEnd::EventsClosed:
      vzlog::warn(LOG, "event_tx closed, terminating reader loop to prevent zombie connection",
                  {{"addr", c->addr_str}});
      break;
  }
  // Done first, drain second: a request registered after the drain sees the
  // flag and fails at once instead of waiting out its time-out.
  c->reader_done.store(true);
  c->drain_pending();
  std::optional<std::string> mac;
  {
    std::lock_guard lk(c->mac_m);
    mac = c->mac;
  }
  CloseNotice notice{c->addr, std::move(mac)};
  (void)co_await c->closes.send(std::move(notice));
  // The reader's hold on the queues goes with it.
  c->events = {};
  c->closes = {};
  c->task_ended();
}

asio::awaitable<void> writer_task(std::shared_ptr<TcpConnection::Core> c) {
  std::array<std::uint8_t, 4> head{};
  {
    // Only the writer's own attempt below is affected: the reads and the
    // asynchronous writes never block either way.
    boost::system::error_code ig;
    c->socket.non_blocking(true, ig);
  }
  for (;;) {
    if (c->shutdown.load()) break;
    auto [r, item] = co_await c->outgoing->receive();
    if (r == OutQueue::Recv::Interrupted) continue;
    if (r == OutQueue::Recv::Ended) {
      // Nobody can write to this connection any more: give the peer a moment
      // to close its side after our end of stream, then close ours.
      auto linger = std::make_shared<asio::steady_timer>(c->socket.get_executor(), ORPHAN_LINGER);
      linger->async_wait([linger, c](boost::system::error_code e) {
        if (e || c->reader_done.load()) return;
        c->shutdown.store(true);
        boost::system::error_code ig;
        if (c->socket.is_open()) c->socket.cancel(ig);
      });
      break;
    }
    std::string const id = item->id;
    Bytes body;
    try {
      body = encode_frame_body(*item, c->auth.get());
    } catch (std::exception const& e) {
      vzlog::warn(LOG, std::string("tcp: write failed, dropping connection: ") + e.what(), {{"id", id}});
      break;
    }
    auto const n = static_cast<std::uint32_t>(body.size());
    head = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    // Length and body leave in one gather write: the peer reads the same
    // bytes as from two writes, with one system call instead of two.
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
    // Tried at once first: a small reply fits the socket's send buffer, and
    // then no completion has to pass through the scheduler (and wake another
    // worker). What does not fit goes by the asynchronous write.
    boost::system::error_code ec;
    std::size_t const sent = c->socket.write_some(bufs, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (!ec && sent < head.size() + body.size()) {
      if (sent < head.size()) {
        bufs[0] = asio::buffer(head) + sent;
      } else {
        bufs[0] = asio::const_buffer();
        bufs[1] = asio::buffer(body) + (sent - head.size());
      }
      auto [wec, written] = co_await asio::async_write(c->socket, bufs, asio::as_tuple(asio::use_awaitable));
      (void)written;
      ec = wec;
    }
    if (ec) {
      vzlog::warn(LOG, "tcp: write failed, dropping connection: " + ec.message(), {{"id", id}});
      break;
    }
  }
  c->writer_done.store(true);
  c->outgoing->close_receiver();
  boost::system::error_code ig;
  c->socket.shutdown(tcp::socket::shutdown_send, ig);
  c->task_ended();
}

}  // namespace

TcpConnection::TcpConnection(std::shared_ptr<Core> core, std::unique_ptr<Tx> tx)
    : core_(std::move(core)), tx_(std::move(tx)) {}

TcpConnection::~TcpConnection() = default;

std::shared_ptr<TcpConnection> TcpConnection::create(tcp::socket socket, tcp::endpoint addr,
                                                     std::shared_ptr<EventQueue> events,
                                                     std::shared_ptr<CloseQueue> closes, bool start_tasks) {
  return create_inner(std::move(socket), std::move(addr), std::move(events), std::move(closes), nullptr,
                      BODY_READ_TIMEOUT, UNBOUND_FRAME_LIMIT, start_tasks);
}

std::shared_ptr<TcpConnection> TcpConnection::create_authenticated(tcp::socket socket, tcp::endpoint addr,
                                                                   std::shared_ptr<EventQueue> events,
                                                                   std::shared_ptr<CloseQueue> closes,
                                                                   std::string key, bool allow_plain,
                                                                   bool start_tasks) {
  auto auth = std::make_shared<FrameAuth>(std::move(key), false, allow_plain, DIRECTION_TO_STATION, DIRECTION_TO_SERVER);
  return create_inner(std::move(socket), std::move(addr), std::move(events), std::move(closes), std::move(auth),
                      BODY_READ_TIMEOUT, UNBOUND_FRAME_LIMIT, start_tasks);
}

std::shared_ptr<TcpConnection> TcpConnection::create_inner(tcp::socket socket, tcp::endpoint addr,
                                                           std::shared_ptr<EventQueue> events,
                                                           std::shared_ptr<CloseQueue> closes,
                                                           std::shared_ptr<FrameAuth> auth,
                                                           std::chrono::milliseconds body_timeout,
                                                           std::optional<std::uint32_t> unbound_frame_limit,
                                                           bool start_tasks) {
  configure_socket(socket, addr);
  auto core = std::make_shared<Core>(std::move(socket), std::move(addr));
  core->auth = std::move(auth);
  core->events = events->sender();
  core->closes = closes->sender();
  core->body_timeout = body_timeout;
  core->unbound_limit = unbound_frame_limit;
  auto tx = std::make_unique<Tx>(Tx{core->outgoing->sender()});
  auto conn = std::shared_ptr<TcpConnection>(new TcpConnection(std::move(core), std::move(tx)));
  if (start_tasks) conn->start();
  return conn;
}

void TcpConnection::start() {
  if (core_->started.exchange(true)) return;
  auto ex = core_->socket.get_executor();
  asio::co_spawn(ex, reader_task(core_), asio::detached);
  asio::co_spawn(ex, writer_task(core_), asio::detached);
}

tcp::endpoint const& TcpConnection::addr() const { return core_->addr; }
asio::any_io_executor TcpConnection::executor() const { return core_->socket.get_executor(); }

asio::awaitable<Result<void>> TcpConnection::write(WireEnvelope e) {
  // (No co_await inside || or ?: — g++ 12 miscompiles it.)
  if (core_->writer_done.load()) co_return Result<void>{in_error, std::string(ERR_WRITER_CLOSED)};
  bool const queued = co_await tx_->sender.send(std::move(e));
  if (!queued) co_return Result<void>{in_error, std::string(ERR_WRITER_CLOSED)};
  co_return Result<void>{};
}

asio::awaitable<Result<WireEnvelope>> TcpConnection::send(WireEnvelope e) {
  co_return co_await send_with_timeout(std::move(e), REPLY_TIMEOUT);
}

asio::awaitable<Result<WireEnvelope>> TcpConnection::send_with_timeout(WireEnvelope e,
                                                                      std::chrono::milliseconds timeout) {
  using R = Result<WireEnvelope>;
  if (core_->writer_done.load()) co_return R{in_error, std::string(ERR_WRITER_CLOSED)};
  auto slot = sync::OneShot<WireEnvelope>::create();
  std::string const id = e.id;
  std::shared_ptr<sync::OneShot<WireEnvelope>> replaced;
  {
    // Registered before it is queued (its reply may come at once); its time
    // starts once it is queued.
    std::lock_guard lk(core_->pending_m);
    auto& entry = core_->pending[id];
    replaced = std::exchange(entry.slot, slot);
    entry.deadline = sync::Clock::time_point::max();
  }
  if (replaced) replaced->drop();
  if (core_->reader_done.load()) {
    // Nobody is left to read a reply.
    std::lock_guard lk(core_->pending_m);
    if (auto it = core_->pending.find(id); it != core_->pending.end() && it->second.slot == slot)
      core_->pending.erase(it);
    co_return R{in_error, std::string(ERR_DISCONNECTED)};
  }
  bool const queued = co_await tx_->sender.send(std::move(e));
  if (!queued) co_return R{in_error, std::string(ERR_WRITER_CLOSED)};
  {
    auto const deadline = sync::Clock::now() + timeout;
    bool set_timer = false;
    {
      std::lock_guard lk(core_->pending_m);
      if (auto it = core_->pending.find(id); it != core_->pending.end() && it->second.slot == slot) {
        it->second.deadline = deadline;
        if (!core_->reply_timer_armed || deadline < core_->reply_timer_at) {
          core_->reply_timer_armed = true;
          core_->reply_timer_at = deadline;
          set_timer = true;
        }
      }
    }
    if (set_timer) asio::post(core_->socket.get_executor(), [c = core_] { c->set_reply_timer(); });
  }
  auto [outcome, value] = co_await slot->wait();
  using O = sync::OneShot<WireEnvelope>::Outcome;
  if (outcome == O::Value) co_return R{std::move(*value)};
  if (outcome == O::Dropped) co_return R{in_error, std::string(ERR_DISCONNECTED)};
  {
    std::lock_guard lk(core_->pending_m);
    // Only our own entry: a newer request under the same id keeps its slot.
    if (auto it = core_->pending.find(id); it != core_->pending.end() && it->second.slot == slot)
      core_->pending.erase(it);
  }
  co_return R{in_error, std::string(ERR_RESPONSE_TIMEOUT)};
}

void TcpConnection::close() {
  auto c = core_;
  c->shutdown.store(true);
  asio::post(c->socket.get_executor(), [c] {
    boost::system::error_code ig;
    if (c->socket.is_open()) c->socket.cancel(ig);
    // A reader waiting for room among its messages in flight ends too.
    c->slot_timer.cancel();
  });
  c->outgoing->interrupt();
  // A reader that has already ended has posted its own close notice; a
  // second notice for the same connection is not posted.
}

bool TcpConnection::is_closed() const { return core_->writer_done.load(); }
bool TcpConnection::reader_done() const { return core_->reader_done.load(); }

void TcpConnection::enable_authenticated_frames() {
  if (core_->auth) core_->auth->enable();
}
bool TcpConnection::authenticated_frames_enabled() const { return core_->auth && core_->auth->enabled(); }

std::optional<std::string> TcpConnection::mac() const {
  std::lock_guard lk(core_->mac_m);
  return core_->mac;
}
void TcpConnection::set_mac(std::string mac) {
  std::lock_guard lk(core_->mac_m);
  core_->mac = std::move(mac);
  core_->bound.store(true);
}

void TcpConnection::set_event_sink(std::shared_ptr<EventSink const> sink) {
  std::lock_guard lk(core_->mac_m);
  core_->sink = std::move(sink);
}

std::uint64_t TcpConnection::last_activity_ms() const { return core_->last_activity.load(); }

std::size_t TcpConnection::pending_requests() const {
  std::lock_guard lk(core_->pending_m);
  return core_->pending.size();
}

}  // namespace veradazud_server::network
