#pragma once
// Runs blocking file, database or hashing work on a blocking pool and
// resumes the awaiting task on its own executor with the result, so that
// asynchronous worker threads are never held up by it.
//
// Not a coroutine itself, and callers build the job in a local before the
// co_await: g++ 12 destroys a lambda temporary that stands inside a co_await
// expression twice.
//
// Include from .cpp files only (Asio).

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veradazud_server::sync {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::any_io_executor pool, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<F>(std::move(f));
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [pool, job](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // The awaiting side counts as having work until the result is back,
        // so that its event loop does not run dry meanwhile.
        auto home = asio::prefer(asio::get_associated_executor(*h), asio::execution::outstanding_work.tracked);
        asio::post(pool, [h, job, home]() {
          R out = (*job)();
          asio::post(home, [h, out = std::move(out)]() mutable { (*h)(std::move(out)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace veradazud_server::sync
