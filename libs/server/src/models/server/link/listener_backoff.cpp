#include "veradazud_server/models/server/link/listener_backoff.hpp"

#include <algorithm>

#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

std::chrono::seconds ListenerBackoff::next_delay_at(Clock::time_point now) {
  auto const pause = ran_long_at(now) ? std::chrono::seconds(1) : next_;
  next_ = std::min(pause * 2, std::chrono::seconds(60));
  return pause;
}

veradazud_log_throttle::LogThrottle& FILE_LISTENER_LOG() {
  static veradazud_log_throttle::LogThrottle t(600000);
  return t;
}
veradazud_log_throttle::LogThrottle& RM_TCP_LISTENER_LOG() {
  static veradazud_log_throttle::LogThrottle t(600000);
  return t;
}
veradazud_log_throttle::LogThrottle& RM_UDP_LISTENER_LOG() {
  static veradazud_log_throttle::LogThrottle t(600000);
  return t;
}

void log_listener_failure(veradazud_log_throttle::LogThrottle& throttle, std::uint16_t port, std::string_view error,
                          std::string_view message) {
  auto const held = throttle.allow();
  if (!held) return;
  veradazud_types::log::error("listener", message, {{"port", port}, {"error", error}, {"held_back", *held}});
}

}  // namespace veradazud_server::models::server
