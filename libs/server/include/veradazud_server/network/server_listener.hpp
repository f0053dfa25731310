#pragma once
// The listening side of the client link: binds the command port, runs the
// accept loop as a task of its own, wraps every accepted socket in a
// TcpConnection and hands it to the server through a bounded queue, beside
// the two queues that all connections of this listener share (events and
// close notices). Dropping the listener stops the accept loop and closes the
// three receiving ends; connections already accepted stay open.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>

#include "veradazud_server/network/tcp_connection.hpp"

namespace veradazud_server::network {

struct NewConnection {
  tcp::endpoint addr;
  std::shared_ptr<TcpConnection> connection;
};

using NewConnectionQueue = sync::AsyncQueue<NewConnection>;

inline constexpr std::size_t LISTENER_QUEUE_CAPACITY = 256;

class ServerListener {
 public:
  struct State;

  // Binds "host:port" (the first resolved address that binds) with the
  // connection key and authenticated frames required or not.
  [[nodiscard]] static Result<std::unique_ptr<ServerListener>> bind_authenticated(
      boost::asio::any_io_executor ex, std::string const& listen_addr, std::string key, bool frames_required);
  [[nodiscard]] static Result<std::unique_ptr<ServerListener>> bind_inner(boost::asio::any_io_executor ex,
                                                                          std::string const& listen_addr,
                                                                          std::optional<std::string> key,
                                                                          bool allow_plain);
  ~ServerListener();
  ServerListener(ServerListener const&) = delete;
  ServerListener& operator=(ServerListener const&) = delete;

  std::shared_ptr<NewConnectionQueue> const& new_connections() const;
  std::shared_ptr<EventQueue> const& events() const;
  std::shared_ptr<CloseQueue> const& close_notices() const;
  tcp::endpoint local_endpoint() const;
  // True once the accept loop has ended (accept error or queue closed).
  bool accept_loop_ended() const;

 private:
  explicit ServerListener(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

// True for the accept failures that pass (out of descriptors or buffers, a
// peer that aborted before it was taken): the accept loop pauses briefly and
// goes on. Other failures end the loop.
bool accept_error_is_transient(boost::system::error_code const& ec);

// Raises the process's soft open-file limit to its hard limit (once, at
// start); the soft limit now in force, or nothing when it cannot be read.
std::optional<std::uint64_t> raise_open_file_limit();

// How many accepted connections may wait unbound at once: `most`, but never
// more than half of the open-file limit in force, so that a flood of silent
// connections cannot take the descriptors the bound stations need.
std::size_t unbound_connection_cap(std::size_t most);

}  // namespace veradazud_server::network
