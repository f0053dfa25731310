// The process-wide claim sets of the session lifecycle.

#include "veradazud_server/models/server/session_guards.hpp"

#include <mutex>
#include <set>

namespace veradazud_server::models::server {

namespace {

// A set of MAC texts behind a blocking mutex, made on first use. A holder
// that throws while the lock is held cannot leave the set unusable: the
// lock_guard releases it, and the set itself is changed by one call only.
struct ClaimSet {
  std::mutex mu;
  std::set<std::string, std::less<>> macs;

  bool insert(std::string_view mac) {
    std::lock_guard lock(mu);
    return macs.emplace(mac).second;
  }
  void erase(std::string_view mac) {
    std::lock_guard lock(mu);
    if (auto it = macs.find(mac); it != macs.end()) macs.erase(it);
  }
  bool contains(std::string_view mac) {
    std::lock_guard lock(mu);
    return macs.find(mac) != macs.end();
  }
};

ClaimSet& session_start_in_flight() {
  static ClaimSet set;  // SESSION_START_IN_FLIGHT
  return set;
}

ClaimSet& reduce_time_in_flight() {
  static ClaimSet set;  // REDUCE_TIME_IN_FLIGHT
  return set;
}

}  // namespace

std::optional<SessionStartGuard> SessionStartGuard::acquire(std::string_view mac) {
  if (!session_start_in_flight().insert(mac)) return std::nullopt;
  return SessionStartGuard(std::string(mac));
}

bool SessionStartGuard::held(std::string_view mac) { return session_start_in_flight().contains(mac); }

SessionStartGuard::~SessionStartGuard() {
  if (owns_) session_start_in_flight().erase(mac_);
}

std::optional<ReduceTimeGuard> ReduceTimeGuard::acquire(std::string_view mac) {
  if (!reduce_time_in_flight().insert(mac)) return std::nullopt;
  return ReduceTimeGuard(std::string(mac));
}

bool ReduceTimeGuard::held(std::string_view mac) { return reduce_time_in_flight().contains(mac); }

ReduceTimeGuard::~ReduceTimeGuard() {
  if (owns_) reduce_time_in_flight().erase(mac_);
}

}  // namespace veradazud_server::models::server
