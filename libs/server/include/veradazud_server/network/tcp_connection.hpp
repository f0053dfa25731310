#pragma once
// The server's end of one client link connection: one accepted TCP socket to
// one client PC, owned by a reader task and a writer task that run on the
// connection's own strand. The rest of the server queues envelopes (`write`),
// sends requests and waits for their replies (`send`), closes the connection
// and binds the station's MAC to it. Every envelope that arrives and is not a
// reply goes to the server's event queue; the end of the reader goes to the
// close-notice queue.
//
// Lifetime: the connection is shared (std::shared_ptr). When the last handle
// goes without close(), the writer ends (nothing can be queued any more) and
// the reader runs on until the peer ends the stream, then posts its close
// notice as usual.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/network/frame.hpp"

namespace veradazud_server::sync {
template <class T>
class AsyncQueue;
}

namespace veradazud_server::network {

using tcp = boost::asio::ip::tcp;

// A station's envelope that is not a reply, with the peer it came from.
struct IncomingEvent {
  WireEnvelope envelope;
  tcp::endpoint addr;
};

// The end of a connection: its peer and the MAC bound to it at that moment.
struct CloseNotice {
  tcp::endpoint addr;
  std::optional<std::string> mac;
};

using EventQueue = sync::AsyncQueue<IncomingEvent>;
using CloseQueue = sync::AsyncQueue<CloseNotice>;

// Takes a bound connection's messages straight from its reader, on the
// reader's thread, instead of through the event queue: false when it no
// longer takes any (the reader then ends as when the event queue is gone).
// It must only start the message's handling, never wait for it.
using EventSink = std::function<bool(IncomingEvent&&)>;

// Failure texts of write and send.
inline constexpr std::string_view ERR_WRITER_CLOSED = "client_writer_closed";
inline constexpr std::string_view ERR_DISCONNECTED = "client_disconnected";
inline constexpr std::string_view ERR_RESPONSE_TIMEOUT = "client_response_timeout";

inline constexpr std::size_t OUTGOING_CAPACITY = 256;
inline constexpr std::uint32_t MAX_FRAME_BODY = 67108864;
inline constexpr auto REPLY_TIMEOUT = std::chrono::seconds(10);
inline constexpr auto BODY_READ_TIMEOUT = std::chrono::seconds(60);
// Largest frame body the server reads from a connection that is not yet
// bound to a station: a first message never needs more, and a peer that has
// not shown the connection key cannot make the server buffer 64 MiB.
inline constexpr std::uint32_t UNBOUND_FRAME_LIMIT = 1048576;
// After the last handle of a connection is gone and its writer has ended, the
// peer has this long to close its side before the server closes it.
inline constexpr auto ORPHAN_LINGER = std::chrono::seconds(5);

// Whole milliseconds since a process-wide origin fixed at the first read;
// monotonic.
std::uint64_t activity_clock_millis();

// The station link's own threads: a few event loops of one thread each
// (half of the processors, at most 8), started on first use and kept for
// the life of the process, that carry the accepted station connections
// (their reads and writes) and the handling of a bound station's status
// reports. Each connection stays on the thread it was given. A report is
// read, handled and answered there without waking a worker of the shared
// runtime; all other station messages are handed to that runtime. Called on
// a link thread this answers that thread's loop, elsewhere the next thread
// in turn.
boost::asio::any_io_executor station_link_executor();

// Keep-alive (idle 10 s, interval 3 s, 3 probes) and TCP_NODELAY; a failure is
// logged and the connection goes on.
void configure_socket(tcp::socket& s, tcp::endpoint const& addr);

// "1.2.3.4:5" or "[::1]:5", as logs and events show a peer.
std::string endpoint_text(tcp::endpoint const& e);

class TcpConnection {
 public:
  struct Core;

  // Plain frames only.
  static std::shared_ptr<TcpConnection> create(tcp::socket socket, tcp::endpoint addr,
                                               std::shared_ptr<EventQueue> events,
                                               std::shared_ptr<CloseQueue> closes, bool start_tasks = true);
  // Server-side authenticated frames under `key`; `allow_plain` lets plain
  // frames pass until authentication is switched on.
  static std::shared_ptr<TcpConnection> create_authenticated(tcp::socket socket, tcp::endpoint addr,
                                                             std::shared_ptr<EventQueue> events,
                                                             std::shared_ptr<CloseQueue> closes,
                                                             std::string key, bool allow_plain,
                                                             bool start_tasks = true);
  // The general form (the body-read time-out is injectable for tests).
  static std::shared_ptr<TcpConnection> create_inner(tcp::socket socket, tcp::endpoint addr,
                                                     std::shared_ptr<EventQueue> events,
                                                     std::shared_ptr<CloseQueue> closes,
                                                     std::shared_ptr<FrameAuth> auth,
                                                     std::chrono::milliseconds body_timeout = BODY_READ_TIMEOUT,
                                                     std::optional<std::uint32_t> unbound_frame_limit = std::nullopt,
                                                     bool start_tasks = true);
  // Starts the reader and writer of a connection created with start_tasks
  // false; the listener starts them only once the server holds the
  // connection, so a first message can never overtake its connection.
  void start();
  ~TcpConnection();
  TcpConnection(TcpConnection const&) = delete;
  TcpConnection& operator=(TcpConnection const&) = delete;

  tcp::endpoint const& addr() const;
  // The loop the connection's reader and writer run on.
  boost::asio::any_io_executor executor() const;

  // Queues the envelope (waits while 256 are queued); no reply is awaited.
  boost::asio::awaitable<Result<void>> write(WireEnvelope e);
  // A request and its reply, within 10 s of having been queued.
  boost::asio::awaitable<Result<WireEnvelope>> send(WireEnvelope e);
  boost::asio::awaitable<Result<WireEnvelope>> send_with_timeout(WireEnvelope e, std::chrono::milliseconds timeout);

  // Ends both tasks at their next wait. Never fails, may be repeated.
  void close();
  // True once the writer has ended; write and send then fail at once.
  bool is_closed() const;
  // True once the reader has ended.
  bool reader_done() const;
  // Switches on authenticated frames (no effect without frame authentication).
  void enable_authenticated_frames();
  bool authenticated_frames_enabled() const;

  std::optional<std::string> mac() const;
  void set_mac(std::string mac);
  // From the moment the connection is bound to a station, its messages go
  // to `sink` rather than to the event queue (replies still resolve their
  // requests first); before that they go to the queue as always.
  void set_event_sink(std::shared_ptr<EventSink const> sink);

  std::uint64_t last_activity_ms() const;
  // Requests still waiting for their reply (tests and diagnostics).
  std::size_t pending_requests() const;

 private:
  struct Tx;
  TcpConnection(std::shared_ptr<Core> core, std::unique_ptr<Tx> tx);
  std::shared_ptr<Core> core_;
  // The sending end of the outgoing queue: only handles hold it, so the
  // writer sees the end when the last handle goes.
  std::unique_ptr<Tx> tx_;
};

}  // namespace veradazud_server::network
