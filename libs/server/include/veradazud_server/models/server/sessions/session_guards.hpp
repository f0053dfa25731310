#pragma once
// The per-station claims of the session lifecycle.
//
// SessionStartGuard: one session start (or administrator stop) per station at
// a time; a second is refused at once ("sessionStartInProgress").
// ReduceTimeGuard: one operation that changes a station's session time or
// prepaid money at a time ("reduceTimeInProgress"). Both are process-wide
// sets of MAC texts (compared byte for byte, no trimming or case folding)
// behind a blocking mutex held for one insert or one removal; a guard owns
// its MAC and removes it when it ends, on every way out of its holder. A
// guard can be moved to another owner, which then releases it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veradazud_server::models::server {

inline constexpr std::string_view SESSION_START_IN_PROGRESS = "sessionStartInProgress";
inline constexpr std::string_view REDUCE_TIME_IN_PROGRESS = "reduceTimeInProgress";

class SessionStartGuard {
 public:
  // A guard for the MAC, or none while another guard holds the same text.
  [[nodiscard]] static std::optional<SessionStartGuard> acquire(std::string_view mac);
  // Whether a start or stop holds the MAC now.
  static bool held(std::string_view mac);

  SessionStartGuard(SessionStartGuard&& o) noexcept : mac_(std::move(o.mac_)), owns_(std::exchange(o.owns_, false)) {}
  SessionStartGuard& operator=(SessionStartGuard&&) = delete;
  SessionStartGuard(SessionStartGuard const&) = delete;
  ~SessionStartGuard();
  std::string const& mac() const { return mac_; }

 private:
  explicit SessionStartGuard(std::string mac) : mac_(std::move(mac)) {}
  std::string mac_;
  bool owns_ = true;
};

class ReduceTimeGuard {
 public:
  // Claims the station at once, or none when it is claimed; never waits.
  // (ReduceTimeGuard::acquire_within, which retries, is in reduce_time_wait.hpp.)
  [[nodiscard]] static std::optional<ReduceTimeGuard> acquire(std::string_view mac);
  // The same for a holder that keeps the claim for a moment only and never
  // waits for a station under it (the usage tick, the pricing pass): a time
  // change can wait such a claim out instead of being refused.
  [[nodiscard]] static std::optional<ReduceTimeGuard> acquire_momentary(std::string_view mac);
  static bool held(std::string_view mac);
  enum class Holder { None, Momentary, Change };
  static Holder holder(std::string_view mac);
  // A momentary claim whose holder goes on to change the station's session
  // (the tick's stop of an expired session) holds it as any change does.
  void make_lasting();

  ReduceTimeGuard(ReduceTimeGuard&& o) noexcept : mac_(std::move(o.mac_)), owns_(std::exchange(o.owns_, false)) {}
  ReduceTimeGuard& operator=(ReduceTimeGuard&&) = delete;
  ReduceTimeGuard(ReduceTimeGuard const&) = delete;
  ~ReduceTimeGuard();
  std::string const& mac() const { return mac_; }

 private:
  explicit ReduceTimeGuard(std::string mac) : mac_(std::move(mac)) {}
  std::string mac_;
  bool owns_ = true;
};

}  // namespace veradazud_server::models::server
