#pragma once
// Runs blocking file, database or hashing work on the blocking pool and
// resumes the awaiting task on its own executor with the result, so that
// asynchronous worker threads are never held up by it.
//
// Include from .cpp files only (Asio).

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace VeradAzud::settings::detail {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::any_io_executor pool, F f) {
  using R = std::invoke_result_t<F>;
  co_return co_await boost::asio::co_spawn(
      pool, [f = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return f(); }, boost::asio::use_awaitable);
}

}  // namespace VeradAzud::settings::detail
