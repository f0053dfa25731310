#pragma once
// The station server's side listeners, started with every bind of the
// command port and ended by the restart signal:
//
//   file listener        TCP network.file_port: the file link of the stations
//                         (menu and voice assets, uploads, profile layers);
//   RM TCP listener      TCP network.rm_port: the remote-management handshake;
//   RM UDP pipeline      UDP network.udp_port: the remote-management datagram
//                         listener and the frame emitter that feeds the window.
//
// Each is one supervised task: a run binds and serves until it fails, then
// the task reports the failure (rate-limited) and binds again after a growing
// pause. Connection handling itself belongs to the file link server and to
// remote management; they are plugged in through `SideListenerHandlers`.
//
// Include from .cpp files (Asio).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/settings/network.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::remote_management {
// One reassembled video frame of a remote view; opaque to the listeners.
struct AssembledFrame;
}  // namespace veradazud_server::models::remote_management

namespace veradazud_server::models::server {

using veradazud_types::Result;

// A counting pool whose permits are taken without waiting: a failed attempt
// is a refusal, never a queue. A permit goes back when its holder drops it;
// permits keep their pool alive.
class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<PermitPool> pool) : pool_(std::move(pool)) {}
    Permit(Permit&& o) noexcept : pool_(std::move(o.pool_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
      }
      return *this;
    }
    Permit(Permit const&) = delete;
    Permit& operator=(Permit const&) = delete;
    ~Permit() { release(); }
    // Gives the permit back now (once).
    void release() {
      if (pool_) std::exchange(pool_, nullptr)->give_back();
    }
    bool held() const { return static_cast<bool>(pool_); }

   private:
    std::shared_ptr<PermitPool> pool_;
  };

  static std::shared_ptr<PermitPool> create(std::size_t permits);
  explicit PermitPool(std::size_t permits) : free_(permits) {}
  std::optional<Permit> try_acquire();
  std::size_t available() const { return free_.load(); }

 private:
  void give_back() { free_.fetch_add(1); }
  std::atomic<std::size_t> free_;
};

inline constexpr std::size_t FILE_PENDING_AUTH_PERMITS = 256;
inline constexpr std::size_t FILE_TRANSFER_PERMITS = 32;
inline constexpr std::size_t RM_CONNECTION_PERMITS = 32;
inline constexpr std::size_t RM_FRAME_CHANNEL_CAPACITY = 64;

using AssembledFramePtr = std::shared_ptr<remote_management::AssembledFrame>;
using FrameChannel = sync::AsyncQueue<AssembledFramePtr>;

// What serves the connections and datagrams the listeners take in. An unset
// connection handler closes every admitted connection (logged at debug
// level); an unset UDP listener or emitter leaves the UDP port unserved.
struct SideListenerHandlers {
  // The file link server: serves one connection. It holds the pending-auth
  // permit until the connection's credential is accepted and shares the
  // transfer pool with the other connections of the run. An error is
  // printed as "[FILE] error from {peer}: {error}".
  std::function<boost::asio::awaitable<Result<void>>(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint,
                                                     ServerHandle, PermitPool::Permit, std::shared_ptr<PermitPool>)>
      file_client;
  // The remote-management handshake and session of one connection; the
  // permit returns to the pool when it ends.
  std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint,
                                             PermitPool::Permit, ServerHandle)>
      rm_client;
  // The remote-management UDP listener: binds the port and puts frames into
  // the channel; ends without error on the restart signal or when the
  // channel's receiver is gone, with an error when its socket cannot be set
  // up. It is cancelled (Asio terminal cancellation) when the pipeline drops it.
  std::function<boost::asio::awaitable<Result<void>>(sync::Watch::Receiver, ServerHandle, std::uint16_t,
                                                     FrameChannel::Sender)>
      rm_udp_listener;
  // The frame emitter: takes frames from the channel to the window. It must
  // end when receive() answers Ended or Interrupted (the pipeline interrupts
  // the channel to stop it) and is also cancelled.
  std::function<boost::asio::awaitable<void>(ServerHandle, std::shared_ptr<FrameChannel>)> rm_frame_emitter;
  // One second of the back-off pauses (shortened by tests).
  std::chrono::milliseconds pause_unit{1000};
};

// The handle of one supervised listener task, as the start keeps it in its
// task slot: whether the task has ended, and its abort (which ends it as the
// restart signal does, at its next wake-up).
class ListenerTask {
 public:
  ListenerTask() : bell_(sync::Signal::create()) {}
  void abort() {
    aborted_.store(true);
    bell_->notify();
  }
  bool aborted() const { return aborted_.load(); }
  bool finished() const { return finished_.load(); }
  void mark_finished() { finished_.store(true); }
  std::shared_ptr<sync::Signal> const& bell() const { return bell_; }

 private:
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
  std::shared_ptr<sync::Signal> bell_;
};
using ListenerTaskHandle = std::shared_ptr<ListenerTask>;

// Each spawns one supervised task on `ex` with a new receiver of `restart`
// and the port then configured, after resetting the task's failure
// throttle. The task ends on its own when `restart` sends a new value or
// closes. `host` is the host part of the bind address ("0.0.0.0"; tests
// bind loopback); the UDP listener chooses its own.
ListenerTaskHandle spawn_file_listener(ServerHandle server, boost::asio::any_io_executor ex,
                                       std::shared_ptr<sync::Watch> const& restart, std::string host,
                                       std::uint16_t port, SideListenerHandlers handlers);
ListenerTaskHandle spawn_rm_tcp_listener(ServerHandle server, boost::asio::any_io_executor ex,
                                         std::shared_ptr<sync::Watch> const& restart, std::string host,
                                         std::uint16_t port, SideListenerHandlers handlers);
ListenerTaskHandle spawn_rm_udp_pipeline(ServerHandle server, boost::asio::any_io_executor ex,
                                         std::shared_ptr<sync::Watch> const& restart, std::uint16_t port,
                                         SideListenerHandlers handlers);

// The three tasks of one cycle of the start, spawned in the start's order:
// the RM TCP listener, the RM UDP pipeline, and the file listener only when
// its port is not 0.
struct SideListenerTasks {
  ListenerTaskHandle rm_tcp;
  ListenerTaskHandle rm_udp;
  ListenerTaskHandle file;
  void abort_all() {
    for (auto const* t : {&rm_tcp, &rm_udp, &file})
      if (*t) (*t)->abort();
  }
};
struct SideListenerPorts {
  std::uint16_t file_port = 0;
  std::uint16_t rm_port = 0;
  std::uint16_t udp_port = 0;
  std::string host = "0.0.0.0";
};
SideListenerTasks spawn_side_listeners(ServerHandle server, boost::asio::any_io_executor ex,
                                       std::shared_ptr<sync::Watch> const& restart, SideListenerPorts ports,
                                       SideListenerHandlers handlers);

// The start's hook after each bind of the command port: spawns the tasks
// with the server's handlers, bind host and the given ports; none when the
// server has no handlers yet.
boost::asio::awaitable<SideListenerTasks> start_side_listeners(
    ServerHandle server, boost::asio::any_io_executor ex,
    veradazud_types::types::settings::NetworkSettings const& network);

}  // namespace veradazud_server::models::server
