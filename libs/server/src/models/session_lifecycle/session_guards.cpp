// The process-wide claim sets of the session lifecycle.

#include "veradazud_server/models/server/sessions/session_guards.hpp"

#include <map>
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

// The time claims, each noted with whether its holder keeps it for a moment
// only (the usage tick, the pricing pass).
struct TimeClaims {
  std::mutex mu;
  std::map<std::string, bool, std::less<>> macs;

  bool insert(std::string_view mac, bool momentary) {
    std::lock_guard lock(mu);
    return macs.emplace(std::string(mac), momentary).second;
  }
  void erase(std::string_view mac) {
    std::lock_guard lock(mu);
    if (auto it = macs.find(mac); it != macs.end()) macs.erase(it);
  }
  void make_lasting(std::string_view mac) {
    std::lock_guard lock(mu);
    if (auto it = macs.find(mac); it != macs.end()) it->second = false;
  }
  ReduceTimeGuard::Holder holder(std::string_view mac) {
    std::lock_guard lock(mu);
    auto it = macs.find(mac);
    if (it == macs.end()) return ReduceTimeGuard::Holder::None;
    return it->second ? ReduceTimeGuard::Holder::Momentary : ReduceTimeGuard::Holder::Change;
  }
};

TimeClaims& reduce_time_in_flight() {
  static TimeClaims set;  // REDUCE_TIME_IN_FLIGHT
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
  if (!reduce_time_in_flight().insert(mac, false)) return std::nullopt;
  return ReduceTimeGuard(std::string(mac));
}

std::optional<ReduceTimeGuard> ReduceTimeGuard::acquire_momentary(std::string_view mac) {
  if (!reduce_time_in_flight().insert(mac, true)) return std::nullopt;
  return ReduceTimeGuard(std::string(mac));
}

bool ReduceTimeGuard::held(std::string_view mac) { return holder(mac) != Holder::None; }

void ReduceTimeGuard::make_lasting() {
  if (owns_) reduce_time_in_flight().make_lasting(mac_);
}

ReduceTimeGuard::Holder ReduceTimeGuard::holder(std::string_view mac) { return reduce_time_in_flight().holder(mac); }

ReduceTimeGuard::~ReduceTimeGuard() {
  if (owns_) reduce_time_in_flight().erase(mac_);
}

}  // namespace veradazud_server::models::server
