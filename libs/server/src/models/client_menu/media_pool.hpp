#pragma once
// The blocking pool of the client menu's file, image and HTTP work: a few
// threads of its own, so that a slow site or a large picture never holds up
// the asynchronous workers or other blocking work. A job that throws ends
// as the area's join-failure text and what it threw.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::client_menu::detail {

boost::asio::thread_pool& media_pool();

template <class F>
struct GuardedJob {
  F f;
  char const* join_failed;
  std::invoke_result_t<F&> operator()() {
    try {
      return f();
    } catch (std::exception const& e) {
      return {veradazud_types::in_error, std::string(join_failed) + e.what()};
    } catch (...) {
      return {veradazud_types::in_error, std::string(join_failed) + "unknown failure"};
    }
  }
};

// Runs f (which returns a Result) on the pool. Build f in a local first.
template <class F>
auto on_media_pool(F f, char const* join_failed) {
  return sync::run_blocking(media_pool().get_executor(), GuardedJob<F>{std::move(f), join_failed});
}

}  // namespace veradazud_server::models::client_menu::detail
