#include "veradazud_server/models/server/login/auth_lockout.hpp"

namespace veradazud_server::models::server {

bool AuthLockout::live(Clock::time_point at, Clock::time_point now) const {
  auto const age = now > at ? now - at : Clock::duration::zero();
  // Counted in whole units of the window's resolution: with the 15 s window,
  // 14.9 s is still locked and 15.0 s is not.
  return age < window_;
}

bool AuthLockout::is_auth_blocked_at(std::string const& mac, Clock::time_point now) const {
  std::lock_guard lk(m_);
  auto it = table_.find(mac);
  return it != table_.end() && live(it->second.first, now);
}

void AuthLockout::note_auth_rejected_at(std::string const& mac, boost::asio::ip::address ip, Clock::time_point now) {
  std::lock_guard lk(m_);
  std::erase_if(table_, [&](auto const& e) { return !live(e.second.first, now); });
  table_.insert_or_assign(mac, std::pair{now, std::move(ip)});
}

void AuthLockout::clear_auth_block(std::string const& mac) {
  std::lock_guard lk(m_);
  table_.erase(mac);
}

void AuthLockout::clear_auth_block_for_ip(boost::asio::ip::address const& ip) {
  std::lock_guard lk(m_);
  // Same family and same bytes: an IPv4 address and its IPv6-mapped form differ.
  std::erase_if(table_, [&](auto const& e) { return e.second.second == ip; });
}

std::size_t AuthLockout::size() const {
  std::lock_guard lk(m_);
  return table_.size();
}

AuthLockout& AUTH_BLOCKED() {
  static AuthLockout table(std::chrono::seconds(15));
  return table;
}

}  // namespace veradazud_server::models::server
