#pragma once
// The pause between runs of a supervised listener (file link, remote
// management) and the rate-limited report of a failed run.

#include <chrono>
#include <cstdint>
#include <string_view>

#include <veradazud_log_throttle/log_throttle.hpp>

namespace veradazud_server::models::server {

class ListenerBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  ListenerBackoff() : run_started_(Clock::now()) {}

  void mark_started() { mark_started_at(Clock::now()); }
  void mark_started_at(Clock::time_point t) { run_started_ = t; }
  // True when the current run has lasted 60 s or more.
  bool ran_long() const { return ran_long_at(Clock::now()); }
  bool ran_long_at(Clock::time_point now) const { return now - run_started_ >= std::chrono::seconds(60); }
  // The pause to wait now: 1 s after a run that lasted, else the stored pause;
  // the stored pause doubles up to 60 s.
  std::chrono::seconds next_delay() { return next_delay_at(Clock::now()); }
  std::chrono::seconds next_delay_at(Clock::time_point now);

 private:
  std::chrono::seconds next_{1};
  Clock::time_point run_started_;
};

// The throttles of the three listeners: one report per 10 minutes each.
veradazud_log_throttle::LogThrottle& FILE_LISTENER_LOG();
veradazud_log_throttle::LogThrottle& RM_TCP_LISTENER_LOG();
veradazud_log_throttle::LogThrottle& RM_UDP_LISTENER_LOG();

// Logs `message` at error level with port, error and the count held back,
// when the throttle lets it pass.
void log_listener_failure(veradazud_log_throttle::LogThrottle& throttle, std::uint16_t port, std::string_view error,
                          std::string_view message);

}  // namespace veradazud_server::models::server
