/*
 * Decides whether a repeating log line may be written at a given clock value. Both limiters
 * compare that value with the moment their window reopens, count the refusals and hand the count
 * to the next allowed call. LogThrottle does this with two atomics, while the keyed one works on a
 * map under a mutex.
 */
#include "veradazud_log_throttle/log_throttle.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

namespace veradazud_log_throttle {

namespace {

// A sum past the largest value stays there, so a huge interval keeps a limiter closed instead of
// wrapping round to a moment already past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A seeded string hash, so that keys chosen by a peer cannot be aimed at one
// bucket.
struct SeededHash {
  std::uint64_t seed;
  std::size_t operator()(std::string const& s) const {
    return std::hash<std::string>{}(s) ^ static_cast<std::size_t>(seed * 0x9E3779B97F4A7C15ull);
  }
};

std::uint64_t random_seed() {
  std::uint64_t s = 0;
  // RAND_bytes returns 1 on success; after a failure the clock's tick count becomes the seed.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&s), sizeof s) != 1) {
    s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return s;
}

}  // namespace

std::uint64_t now_ms() {
  static auto const START = std::chrono::steady_clock::now();
  auto const d = std::chrono::steady_clock::now() - START;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::optional<std::uint64_t> LogThrottle::allow_at(std::uint64_t now) {
  auto next = next_allowed_.load(std::memory_order_acquire);
  if (now < next) {
    suppressed_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  // Threads that loaded the same `next` compete here. The swap fails for a thread whose `next` has
  // been replaced meanwhile, and its call is counted as held back below.
  if (next_allowed_.compare_exchange_strong(next, saturating_add(now, interval_ms_), std::memory_order_acq_rel)) {
    // Reading and zeroing in one step means a refusal arriving meanwhile falls into this count or
    // the next one, not between them.
    return suppressed_.exchange(0, std::memory_order_acq_rel);
  }
  suppressed_.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

void LogThrottle::reset() {
  next_allowed_.store(0, std::memory_order_release);
  suppressed_.store(0, std::memory_order_release);
}

struct KeyedLogThrottle::Table {
  std::unordered_map<std::string, Entry, SeededHash> entries;
  Table() : entries(16, SeededHash{random_seed()}) {}
};

KeyedLogThrottle::~KeyedLogThrottle() { delete table_; }

std::optional<std::uint64_t> KeyedLogThrottle::allow_at(std::string_view key, std::uint64_t now) {
  std::lock_guard lk(mu_);
  if (!table_) table_ = new Table();
  auto& m = table_->entries;
  auto it = m.find(std::string(key));
  if (it == m.end()) {
    if (m.size() >= KEYED_CAPACITY) {
      // Entries are pruned just when the table is full, and the refusal counts of the pruned keys
      // go with them.
      std::erase_if(m, [now](auto const& kv) { return kv.second.next_allowed <= now; });
      if (m.size() >= KEYED_CAPACITY) return std::uint64_t{0};
    }
    it = m.emplace(std::string(key), Entry{}).first;
  }
  auto& e = it->second;
  if (now < e.next_allowed) {
    ++e.suppressed;
    return std::nullopt;
  }
  e.next_allowed = saturating_add(now, interval_ms_);
  return std::exchange(e.suppressed, 0);
}

std::size_t KeyedLogThrottle::tracked() const {
  std::lock_guard lk(mu_);
  return table_ ? table_->entries.size() : 0;
}

}  // namespace veradazud_log_throttle
