#pragma once
// Shared pieces of the pushes to many stations: a runner that serves a list
// with a bounded number of tasks in flight, and the per-station view that the
// target selections read.

#include <algorithm>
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
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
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

// The same, with entry i run on the loop where(i) names (the caller's when it
// names none). A push to stations runs each station's round trip on its
// connection's own loop: the request is queued, written, answered and its
// reply taken up on one thread, where a round trip from the workers woke
// the link thread to write and a worker again for the reply.
//
// The entries are grouped by loop, and the `limit` chains are shared out
// among the groups by their size. A chain starts its next entry from its own
// group, on the thread that has just taken up the reply of the one before,
// so no thread is woken to start it; only a chain whose group is done moves
// on to a group with entries left. Outcomes stay in list order: they are
// kept by entry number.
template <class T>
struct ChainedState : BoundedState<T> {
  struct Lane {
    // The loop the group's entries run on (each on its own executor, a
    // station's being its connection's strand).
    asio::execution_context* loop = nullptr;
    std::vector<std::size_t> entries;
    std::atomic<std::size_t> next{0};
  };
  // Made before any chain starts and not changed after.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<asio::any_io_executor> where;
};

template <class T>
void start_next_entry(std::shared_ptr<ChainedState<T>> s, std::size_t lane);

template <class T>
asio::awaitable<void> chained_entry(std::shared_ptr<ChainedState<T>> s, std::size_t lane, std::size_t i) {
  co_await run_entry<T>(*s, i);
  start_next_entry(std::move(s), lane);
}

template <class T>
void start_next_entry(std::shared_ptr<ChainedState<T>> s, std::size_t lane) {
  std::size_t const lanes = s->lanes.size();
  for (std::size_t k = 0; k < lanes; ++k) {
    auto const at = (lane + k) % lanes;
    auto& l = *s->lanes[at];
    if (l.next.load(std::memory_order_relaxed) >= l.entries.size()) continue;
    auto const j = l.next.fetch_add(1);
    if (j >= l.entries.size()) continue;
    auto const i = l.entries[j];
    // Started by a post: co_spawn alone runs the entry at once when the
    // caller is already on that loop, and a list of entries that end without
    // waiting (stations not connected) would then nest every next entry
    // inside the one before until the stack ran out.
    auto ex = s->where[i];
    asio::post(ex, [s = std::move(s), at, i, ex]() mutable {
      asio::co_spawn(ex, chained_entry<T>(std::move(s), at, i), asio::detached);
    });
    return;
  }
  if (s->live.fetch_sub(1) == 1) s->done->notify();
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
  s->out.results.resize(n);
  auto const home = co_await asio::this_coro::executor;
  s->where.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    asio::any_io_executor ex;
    try {
      ex = where(i);
    } catch (...) {
    }
    if (!ex) ex = home;
    auto* loop = &asio::query(ex, asio::execution::context);
    s->where.push_back(std::move(ex));
    auto it = std::find_if(s->lanes.begin(), s->lanes.end(), [&](auto const& l) { return l->loop == loop; });
    if (it == s->lanes.end()) {
      s->lanes.push_back(std::make_unique<typename ChainedState<T>::Lane>());
      s->lanes.back()->loop = loop;
      it = std::prev(s->lanes.end());
    }
    (*it)->entries.push_back(i);
  }
  std::size_t const chains = std::min(n, std::max<std::size_t>(limit, 1));
  // Each group's share of the chains, by its size (largest remainders take
  // the chains left over); a group given none is served by chains whose own
  // group is done.
  std::vector<std::size_t> share(s->lanes.size());
  std::vector<std::pair<std::size_t, std::size_t>> rest;
  std::size_t given = 0;
  for (std::size_t l = 0; l < s->lanes.size(); ++l) {
    auto const size = s->lanes[l]->entries.size();
    share[l] = chains * size / n;
    given += share[l];
    rest.emplace_back(chains * size % n, l);
  }
  std::sort(rest.begin(), rest.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
  for (std::size_t k = 0; given < chains; ++k, ++given) ++share[rest[k % rest.size()].second];
  s->live.store(chains);
  for (std::size_t l = 0; l < share.size(); ++l)
    for (std::size_t c = 0; c < share[l]; ++c) start_next_entry<T>(s, l);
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
