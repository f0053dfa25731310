#pragma once
// The wrong-key lockout: a station (by the MAC text it sent, exactly) that
// presented a wrong connection key is locked out for 15 s. Attempts inside
// the lockout are dropped without an answer and do not extend it; a correct
// key lifts it at once.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace veradazud_server::models::server {

class AuthLockout {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AuthLockout(std::chrono::milliseconds window = std::chrono::seconds(15)) : window_(window) {}

  bool is_auth_blocked(std::string const& mac) const { return is_auth_blocked_at(mac, Clock::now()); }
  bool is_auth_blocked_at(std::string const& mac, Clock::time_point now) const;
  void note_auth_rejected(std::string const& mac, boost::asio::ip::address ip) {
    note_auth_rejected_at(mac, std::move(ip), Clock::now());
  }
  void note_auth_rejected_at(std::string const& mac, boost::asio::ip::address ip, Clock::time_point now);
  void clear_auth_block(std::string const& mac);
  void clear_auth_block_for_ip(boost::asio::ip::address const& ip);
  std::size_t size() const;

 private:
  bool live(Clock::time_point at, Clock::time_point now) const;
  std::chrono::milliseconds const window_;
  mutable std::mutex m_;
  std::unordered_map<std::string, std::pair<Clock::time_point, boost::asio::ip::address>> table_;
};

// The process-wide table (15 s).
AuthLockout& AUTH_BLOCKED();

}  // namespace veradazud_server::models::server
