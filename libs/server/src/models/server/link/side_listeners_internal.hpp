#pragma once
// Shared pieces of the supervised side listeners.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server/link/side_listeners.hpp"
#include <veradazud_log_throttle/log_throttle.hpp>

namespace veradazud_server::models::server::side_detail {

inline constexpr std::string_view LOG = "server";

// When a task is to end: a new restart value, a closed restart channel, or
// an abort of its handle. Every wait of the task wakes on `bell`.
struct TaskEnd {
  std::shared_ptr<sync::Watch::Receiver> rx;
  ListenerTaskHandle task;
  bool now() const { return rx->has_changed() || task->aborted(); }
  std::shared_ptr<sync::Signal> const& bell() const { return task->bell(); }
};

// How an accept loop ended.
struct RunOutcome {
  std::atomic<bool> done{false};
  std::string error;  // written before `done`
};

using OnAccept = std::function<void(boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint)>;

struct SupervisedListener {
  std::uint16_t port = 0;
  veradazud_log_throttle::LogThrottle* throttle = nullptr;
  std::string failure_text;
  std::string exit_text;
  std::function<boost::asio::awaitable<Result<void>>()> run;
};

std::string endpoint_text(boost::asio::ip::tcp::endpoint const& e);
// Waits `pause`, or less when the task is to end.
boost::asio::awaitable<void> pause_or_end(TaskEnd const& end, std::chrono::milliseconds pause);
// The supervision loop around repeated runs.
boost::asio::awaitable<void> supervise(TaskEnd end, SupervisedListener listener, std::chrono::milliseconds pause_unit);

}  // namespace veradazud_server::models::server::side_detail
