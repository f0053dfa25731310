#pragma once
// Shared pieces of the pushes to many stations: a runner that serves a list
// with a bounded number of tasks in flight, and the per-station view that the
// target selections read.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/signal.hpp"

namespace veradazud_server::models::server::detail {

namespace asio = boost::asio;

template <class T>
struct BoundedRun {
  // One slot per list entry; empty where the entry's task failed abnormally.
  std::vector<std::optional<T>> results;
  // The failure texts of the tasks that failed abnormally.
  std::vector<std::string> panics;
};

template <class T>
struct BoundedState {
  std::size_t n = 0;
  std::function<asio::awaitable<T>(std::size_t)> fn;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> live{0};
  std::shared_ptr<sync::Signal> done = sync::Signal::create();
  std::mutex m;
  BoundedRun<T> out;
};

// Runs entry i, keeping its result, or its failure text when it failed
// abnormally.
template <class T>
asio::awaitable<void> run_entry(BoundedState<T>& s, std::size_t i) {
  std::optional<std::string> failure;
  try {
    auto job = s.fn(i);
    T v = co_await std::move(job);
    s.out.results[i] = std::move(v);
  } catch (std::exception const& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown panic";
  }
  if (failure) {
    std::lock_guard lk(s.m);
    s.out.panics.push_back(std::move(*failure));
  }
}

template <class T>
asio::awaitable<void> bounded_worker(std::shared_ptr<BoundedState<T>> s) {
  for (;;) {
    auto const i = s->next.fetch_add(1);
    if (i >= s->n) break;
    co_await run_entry<T>(*s, i);
  }
  if (s->live.fetch_sub(1) == 1) s->done->notify();
}

// Runs fn(0) ... fn(n-1) with at most `limit` of them in flight, and returns
// once all have ended. The workers are detached: they finish their list even
// when the caller stops waiting.
template <class T>
asio::awaitable<BoundedRun<T>> run_bounded(std::size_t n, std::size_t limit,
                                           std::function<asio::awaitable<T>(std::size_t)> fn) {
  BoundedRun<T> empty;
  if (n == 0) co_return empty;
  auto s = std::make_shared<BoundedState<T>>();
  s->n = n;
  s->fn = std::move(fn);
  s->out.results.resize(n);
  std::size_t const workers = std::min(n, std::max<std::size_t>(limit, 1));
  s->live.store(workers);
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t w = 0; w < workers; ++w) asio::co_spawn(ex, bounded_worker<T>(s), asio::detached);
  (void)co_await s->done->wait();
  std::lock_guard lk(s->m);
  co_return std::move(s->out);
}

// The same, with entry i started on the loop where(i) names (the caller's
// when it names none), and the next entry started from the end of the one
// before. A push to stations runs each station's round trip on its
// connection's own loop: the request is queued, written, answered and its
// reply taken up on one thread, where a round trip from the workers woke
// the link thread to write and a worker again for the reply.
template <class T>
struct ChainedState : BoundedState<T> {
  std::function<asio::any_io_executor(std::size_t)> where;
  asio::any_io_executor home;
};

template <class T>
void start_next_entry(std::shared_ptr<ChainedState<T>> s);

template <class T>
asio::awaitable<void> chained_entry(std::shared_ptr<ChainedState<T>> s, std::size_t i) {
  co_await run_entry<T>(*s, i);
  start_next_entry(std::move(s));
}

template <class T>
void start_next_entry(std::shared_ptr<ChainedState<T>> s) {
  auto const i = s->next.fetch_add(1);
  if (i >= s->n) {
    if (s->live.fetch_sub(1) == 1) s->done->notify();
    return;
  }
  asio::any_io_executor ex;
  try {
    ex = s->where(i);
  } catch (...) {
  }
  if (!ex) ex = s->home;
  // Started by a post: co_spawn alone runs the entry at once when the caller
  // is already on that loop, and a list of entries that end without waiting
  // (stations not connected) would then nest every next entry inside the one
  // before until the stack ran out.
  asio::post(ex, [s = std::move(s), i, ex]() mutable {
    asio::co_spawn(ex, chained_entry<T>(std::move(s), i), asio::detached);
  });
}

template <class T>
asio::awaitable<BoundedRun<T>> run_bounded_where(std::size_t n, std::size_t limit,
                                                 std::function<asio::awaitable<T>(std::size_t)> fn,
                                                 std::function<asio::any_io_executor(std::size_t)> where) {
  BoundedRun<T> empty;
  if (n == 0) co_return empty;
  auto s = std::make_shared<ChainedState<T>>();
  s->n = n;
  s->fn = std::move(fn);
  s->where = std::move(where);
  s->home = co_await asio::this_coro::executor;
  s->out.results.resize(n);
  std::size_t const chains = std::min(n, std::max<std::size_t>(limit, 1));
  s->live.store(chains);
  for (std::size_t c = 0; c < chains; ++c) start_next_entry<T>(s);
  (void)co_await s->done->wait();
  std::lock_guard lk(s->m);
  co_return std::move(s->out);
}

// One command for many stations, encoded once, with the protocol password
// read once: each station's envelope only adds its own id and address.
struct SharedCommand {
  std::string label;
  std::shared_ptr<network::Bytes const> bytes;
  std::string password;
};
asio::awaitable<SharedCommand> share_command(ServerHandle server, Command const& cmd);
// send_command's round trip with the shared encoding (the same answers and
// failure texts).
asio::awaitable<Result<ServerResponse>> send_shared_command(ServerHandle server, std::string mac,
                                                            std::shared_ptr<SharedCommand const> cmd);

// What a target selection reads of one station, each record locked alone.
struct StationView {
  std::string mac;
  bool connected = false;
  std::string version;
  client::ClientStatus status = client::ClientStatus::None;
};
asio::awaitable<std::vector<StationView>> station_views(ServerHandle server);

}  // namespace veradazud_server::models::server::detail
