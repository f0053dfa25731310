#pragma once
// State kept beside a station server object rather than in its widely
// included header: one T per live server object, made on first use. The weak
// handle tells a reused address from the object that made the entry, and
// entries of servers that are gone are dropped when the next one is made.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

template <class T>
std::shared_ptr<T> side_table_of(ServerHandle const& server) {
  struct Registry {
    std::mutex m;
    std::map<void const*, std::pair<std::weak_ptr<void>, std::shared_ptr<T>>> map;
  };
  // Never destroyed: tasks may still ask for it during exit.
  static Registry& r = *new Registry;
  std::lock_guard lk(r.m);
  void const* key = server.get();
  auto it = r.map.find(key);
  if (it != r.map.end()) {
    if (auto alive = it->second.first.lock(); alive && alive.get() == key) return it->second.second;
    r.map.erase(it);
  }
  std::erase_if(r.map, [](auto const& e) { return e.second.first.expired(); });
  auto st = std::make_shared<T>();
  r.map.emplace(key, std::pair{std::weak_ptr<void>(server), st});
  return st;
}

}  // namespace veradazud_server::models::server
