#pragma once
// Runs a blocking job (a key derivation, an interface listing) on a pool and
// resumes the awaiting task on its own executor with the result. Callers
// build the job in a local before the co_await (g++ 12 destroys a lambda
// temporary inside a co_await expression twice).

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

namespace veradazud_server::models::pairing::detail {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::any_io_executor pool, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<F>(std::move(f));
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [pool, job](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto home = asio::prefer(asio::get_associated_executor(*h), asio::execution::outstanding_work.tracked);
        asio::post(pool, [h, job, home]() {
          R out = (*job)();
          asio::post(home, [h, out = std::move(out)]() mutable { (*h)(std::move(out)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace veradazud_server::models::pairing::detail
