#pragma once
// When the handshake warns that a station presented a wrong connection key:
// once per claimed MAC per minute. Anyone can claim any MAC without a key, so
// the table is bounded: it keeps at most CAPACITY MACs, each only for the
// minute in which it matters, in the order they were warned, so that expiry
// takes the oldest without a scan. When a flood of MACs fills it, the warnings
// for further MACs are held to one a minute, and the next line written says
// how many were held back.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace veradazud_server::models::server::detail {

class AuthWarnTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto WINDOW = std::chrono::seconds(60);
  static constexpr std::size_t CAPACITY = 1024;

  // Present (the number of warnings held back by a flood since the last one
  // written) when the rejection of `mac` at `now` is to be warned.
  std::optional<std::uint64_t> should_warn(std::string const& mac, Clock::time_point now = Clock::now()) {
    std::lock_guard lk(m_);
    while (!order_.empty() && now - order_.front().second >= WINDOW) {
      auto it = last_.find(order_.front().first);
      if (it != last_.end() && it->second == order_.front().second) last_.erase(it);
      order_.pop_front();
    }
    if (auto it = last_.find(mac); it != last_.end()) {
      // Warned within the last 59 whole seconds: quiet.
      if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() <= 59) return std::nullopt;
    }
    if (last_.size() >= CAPACITY) {
      // A flood: every MAC in the table was warned within the minute.
      if (flood_open_ && now - flood_since_ < WINDOW) {
        ++flood_held_;
        return std::nullopt;
      }
      flood_open_ = true;
      flood_since_ = now;
      auto held = std::exchange(flood_held_, 0);
      return held;
    }
    last_[mac] = now;
    order_.emplace_back(mac, now);
    // The first line after a flood says how many it held back.
    return std::exchange(flood_held_, 0);
  }

  std::size_t size() const {
    std::lock_guard lk(m_);
    return last_.size();
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::string, Clock::time_point> last_;
  std::deque<std::pair<std::string, Clock::time_point>> order_;  // oldest first
  bool flood_open_ = false;
  Clock::time_point flood_since_{};
  std::uint64_t flood_held_ = 0;
};

}  // namespace veradazud_server::models::server::detail
