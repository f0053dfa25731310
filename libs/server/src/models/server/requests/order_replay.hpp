#pragma once
// The answers of station orders already run, by station and the station's
// own order id, so that an order sent again (a lost answer, a double tap) is
// answered with the first result instead of being stored twice.
//
// A station chooses its order ids, so the memory they take is bounded: each
// station keeps its newest PER_STATION ids, all stations together TOTAL, and
// an id is forgotten TTL after its first request. Cells are kept in the order
// they were made, so expiry and eviction take the oldest without scanning.

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server::requests {

struct ReplayCell {
  std::chrono::steady_clock::time_point created;
  // Held while the first request runs: the same order sent again meanwhile
  // waits for its answer.
  sync::AsyncMutex<std::optional<ServerResponse>> answer;
};

class PlaceOrderReplay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto TTL = std::chrono::seconds(600);
  static constexpr std::size_t PER_STATION = 32;
  static constexpr std::size_t TOTAL = 16384;

  struct Slot {
    std::shared_ptr<ReplayCell> cell;
    // True when a cell had to be forgotten to make room (the station, or
    // all stations together, hold as many as they may).
    bool evicted = false;
  };

  // The cell of (mac, key), made now when there is none.
  Slot slot(std::string const& mac, std::string const& key, Clock::time_point now = Clock::now()) {
    std::lock_guard lk(m_);
    expire(now);
    if (auto it = index_.find(Key{mac, key}); it != index_.end()) return Slot{it->second->cell, false};
    bool evicted = false;
    if (auto st = by_station_.find(mac); st != by_station_.end() && st->second.size() >= PER_STATION) {
      drop(st->second.front());
      evicted = true;
    }
    if (order_.size() >= TOTAL) {
      drop(order_.begin());
      evicted = true;
    }
    auto cell = std::make_shared<ReplayCell>();
    cell->created = now;
    order_.push_back(Node{Key{mac, key}, cell});
    auto const pos = std::prev(order_.end());
    index_.emplace(pos->key, pos);
    by_station_[mac].push_back(pos);
    return Slot{std::move(cell), evicted};
  }

  std::size_t size() const {
    std::lock_guard lk(m_);
    return order_.size();
  }
  std::size_t size_of(std::string const& mac) const {
    std::lock_guard lk(m_);
    auto it = by_station_.find(mac);
    return it == by_station_.end() ? 0 : it->second.size();
  }
  void clear() {
    std::lock_guard lk(m_);
    order_.clear();
    index_.clear();
    by_station_.clear();
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Node {
    Key key;
    std::shared_ptr<ReplayCell> cell;
  };
  using Pos = std::list<Node>::iterator;

  void expire(Clock::time_point now) {
    while (!order_.empty() && now - order_.front().cell->created >= TTL) drop(order_.begin());
  }
  // A node is always the oldest of its station when it goes (expiry and
  // eviction both take the oldest), so it is at the front of its list.
  void drop(Pos pos) {
    auto st = by_station_.find(pos->key.first);
    if (st != by_station_.end()) {
      auto& q = st->second;
      if (!q.empty() && q.front() == pos) {
        q.pop_front();
      } else {
        for (auto it = q.begin(); it != q.end(); ++it)
          if (*it == pos) {
            q.erase(it);
            break;
          }
      }
      if (q.empty()) by_station_.erase(st);
    }
    index_.erase(pos->key);
    order_.erase(pos);
  }

  mutable std::mutex m_;
  std::list<Node> order_;  // oldest first
  std::map<Key, Pos> index_;
  std::unordered_map<std::string, std::deque<Pos>> by_station_;
};

// The process's one replay of station orders.
PlaceOrderReplay& place_order_replay();

}  // namespace veradazud_server::models::server::requests
