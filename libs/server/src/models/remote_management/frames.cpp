#include "veradazud_server/models/remote_management/frames.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

namespace veradazud_server::models::remote_management {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WITHHOLD_DELTAS_AT = 8;
constexpr std::uint32_t WITHHOLD_KEYFRAMES_AT = 10;
constexpr std::size_t WAITING_LIMIT = 8;
constexpr auto RECENT_ACK = std::chrono::seconds(2);

struct FrameSubscriber {
  std::string window_label;
  std::string mac;
  std::vector<std::uint64_t> waiting_sessions;
  Clock::time_point last_progress;
  std::optional<Clock::time_point> last_ack;
  std::shared_ptr<FrameSink> sink;
  std::uint64_t id = 0;
  std::uint32_t next_seq = 0;
  std::uint32_t acked_seq = 0;
  std::uint32_t backoff = 0;
  bool behind = false;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<FrameSubscriber>& registry() {
  static std::vector<FrameSubscriber> r;
  return r;
}
std::atomic<std::uint64_t> NEXT_FRAME_SUBSCRIBER{1};

// The held time in clock ticks; the lowest value means "not held".
constexpr Clock::rep NOT_HELD = std::numeric_limits<Clock::rep>::min();
std::atomic<Clock::rep> held_flow_time{NOT_HELD};

std::chrono::seconds behind_after(std::uint32_t backoff) {
  static constexpr int waits[] = {2, 4, 8, 16, 32};
  return std::chrono::seconds(waits[std::min<std::uint32_t>(backoff, 4)]);
}

void add_waiting(FrameSubscriber& s, std::uint64_t session) {
  if (std::find(s.waiting_sessions.begin(), s.waiting_sessions.end(), session) != s.waiting_sessions.end()) return;
  if (s.waiting_sessions.size() >= WAITING_LIMIT) s.waiting_sessions.erase(s.waiting_sessions.begin());
  s.waiting_sessions.push_back(session);
}

// Whether S gets the frame; updates S and the flags.
bool decide(FrameSubscriber& s, AssembledFrame const& f, Clock::time_point now, DeliveryFlags& flags) {
  flags.has_subscriber = true;
  std::uint32_t out = s.next_seq - s.acked_seq;
  if (out >= WITHHOLD_DELTAS_AT && !s.behind && now - s.last_progress >= behind_after(s.backoff)) {
    s.behind = true;
    s.last_progress = now;
    if (s.backoff != UINT32_MAX) ++s.backoff;
  }
  bool const was_behind = s.behind;
  auto wit = std::find(s.waiting_sessions.begin(), s.waiting_sessions.end(), f.session_id);
  bool const waiting = wit != s.waiting_sessions.end();
  bool deliver = false;
  if (f.is_keyframe) {
    s.behind = false;
    if (out < WITHHOLD_KEYFRAMES_AT || was_behind) {
      if (waiting) s.waiting_sessions.erase(wit);
      deliver = true;
    } else {
      add_waiting(s, f.session_id);
    }
  } else if (!waiting && out < WITHHOLD_DELTAS_AT) {
    deliver = true;
  } else if (!waiting) {
    add_waiting(s, f.session_id);
  }
  if (deliver) {
    if (s.next_seq == s.acked_seq) s.last_progress = now;
    ++s.next_seq;
    flags.delivered = true;
    return true;
  }
  if (s.last_ack && (s.next_seq == s.acked_seq || (out <= 9 && now - *s.last_ack < RECENT_ACK)))
    flags.wants_keyframe = true;
  else if (s.behind)
    flags.wants_keyframe = true;
  return false;
}

}  // namespace

Clock::time_point flow_clock_now() {
  auto const held = held_flow_time.load(std::memory_order_acquire);
  return held == NOT_HELD ? Clock::now() : Clock::time_point(Clock::duration(held));
}

void hold_flow_clock(std::optional<Clock::time_point> at) {
  held_flow_time.store(at ? at->time_since_epoch().count() : NOT_HELD, std::memory_order_release);
}

std::uint64_t subscribe_frames(std::string window_label, std::string mac, FrameSink sink) {
  auto id = NEXT_FRAME_SUBSCRIBER.fetch_add(1);
  std::lock_guard lk(registry_mutex());
  FrameSubscriber s;
  s.window_label = std::move(window_label);
  s.mac = std::move(mac);
  s.last_progress = flow_clock_now();
  s.sink = std::make_shared<FrameSink>(std::move(sink));
  s.id = id;
  registry().push_back(std::move(s));
  return id;
}

void ack_frames(std::string const& window_label, std::uint64_t id, std::uint32_t seq) {
  std::lock_guard lk(registry_mutex());
  for (auto& s : registry()) {
    if (s.id != id || s.window_label != window_label) continue;
    std::uint32_t step = seq - s.acked_seq;
    if (seq != s.acked_seq && step <= s.next_seq - s.acked_seq) {
      auto now = flow_clock_now();
      s.acked_seq = seq;
      s.behind = false;
      s.last_progress = now;
      s.last_ack = now;
      s.backoff = 0;
    }
    return;
  }
}

void unsubscribe_frames(std::uint64_t id) {
  std::lock_guard lk(registry_mutex());
  std::erase_if(registry(), [id](auto const& s) { return s.id == id; });
}

void unsubscribe_frames_of(std::string const& window_label) {
  std::lock_guard lk(registry_mutex());
  std::erase_if(registry(), [&](auto const& s) { return s.window_label == window_label; });
}

DeliveryFlags deliver_frame(AssembledFrame const& frame) {
  DeliveryFlags flags;
  struct Target {
    std::uint64_t id;
    std::uint32_t seq;
    std::shared_ptr<FrameSink> sink;
  };
  std::vector<Target> targets;
  auto const now = flow_clock_now();
  {
    std::lock_guard lk(registry_mutex());
    for (auto& s : registry()) {
      if (s.mac != frame.mac) continue;
      auto seq = s.next_seq;
      if (decide(s, frame, now, flags)) targets.push_back({s.id, seq, s.sink});
    }
  }
  if (targets.empty()) return flags;
  auto packet = frame.to_packet();
  std::vector<std::uint64_t> failed;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    for (int b = 0; b < 4; ++b) packet[b] = static_cast<std::uint8_t>(targets[i].seq >> (8 * b));
    bool ok = i + 1 < targets.size() ? (*targets[i].sink)(packet) : (*targets[i].sink)(std::move(packet));
    if (!ok) failed.push_back(targets[i].id);
  }
  if (!failed.empty()) {
    std::lock_guard lk(registry_mutex());
    std::erase_if(registry(), [&](auto const& s) {
      return std::find(failed.begin(), failed.end(), s.id) != failed.end();
    });
  }
  return flags;
}

}  // namespace veradazud_server::models::remote_management
