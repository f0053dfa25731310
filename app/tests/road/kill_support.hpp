#pragma once
// Small reads and waits shared by the kill tests: one number or a column of
// texts from the database a killed child left, and waiting for the file a
// child writes when it reaches a step (or for the child to end first).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../process.hpp"
#include "road.hpp"

namespace road_kill {

inline std::int64_t one(veradazud_db::Connection& c, std::string const& sql, std::string const& arg) {
  auto r = c.query_int64(sql, arg);
  EXPECT_TRUE(r) << sql;
  return r && *r ? **r : -1;
}

inline std::vector<std::string> texts(veradazud_db::Connection& c, std::string const& sql) {
  std::vector<std::string> out;
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  if (!s) return out;
  for (;;) {
    auto step = s->step();
    if (!step || !*step) break;
    if (!s->is_null(0)) out.push_back(s->text(0));
  }
  return out;
}

inline bool wait_file(road::fs::path const& p, vz_test::Process& child, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  auto const end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (road::fs::exists(p)) return true;
    if (child.wait(0ms)) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The stations' side of a kill test: an event loop on a thread of its own.
struct StationSide {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~StationSide() {
    work.reset();
    io.stop();
    thread.join();
  }
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(io, std::move(a), boost::asio::use_future).get();
  }
};

}  // namespace road_kill
