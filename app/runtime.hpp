#pragma once
// The two asynchronous runtimes: each an io_context run by one worker thread
// per processor, every worker with an 8 MiB stack, plus a pool for blocking
// file and database work. Runtime A carries the shell's tasks (asynchronous UI
// commands, the tasks of the window and run handlers); runtime B carries the
// tasks that start-up spawns. GTK owns the main thread.
//
// Include from .cpp files only (Asio).

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_types/result.hpp"

namespace VeradAzud {

inline constexpr std::size_t WORKER_STACK_BYTES = 8u * 1024u * 1024u;

// Starts `f` on a new thread with an 8 MiB stack. False when the thread could
// not be created.
bool spawn_big_stack_thread(std::function<void()> f, std::thread::native_handle_type* out = nullptr);
// Runs `f` on such a thread and waits for it. False when it could not start.
bool run_on_big_stack_thread(std::function<void()> f);

class Runtime {
 public:
  // `workers` 0: one per processor.
  explicit Runtime(std::string name, unsigned workers = 0, unsigned blocking_workers = 8);
  ~Runtime();
  Runtime(Runtime const&) = delete;
  Runtime& operator=(Runtime const&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& blocking() { return blocking_io_; }
  std::string const& name() const { return name_; }
  // Stops both pools and joins their threads (tests; the process never does).
  void shutdown();

 private:
  void start(boost::asio::io_context& io, unsigned count);

  std::string name_;
  boost::asio::io_context io_;
  boost::asio::io_context blocking_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> blocking_guard_;
  std::vector<std::thread::native_handle_type> threads_;
};

// The runtimes of the process, set once by the process entry (or a test).
void set_runtimes(Runtime* shell_runtime, Runtime* startup_runtime);
Runtime& runtime_a();
Runtime& runtime_b();

// Runs `f` on the runtime's blocking pool and resumes the caller on its own
// executor with f's value, or with "task panicked: ..." when f threw (the
// failure is also reported through the fatal-error hook).
// Build the job in a local first: g++ 12 destroys a lambda temporary that
// stands inside a co_await expression twice.
template <class F>
auto spawn_blocking(Runtime& rt, F f)
    -> boost::asio::awaitable<veradazud_types::Result<std::conditional_t<
        std::is_void_v<std::invoke_result_t<F>>, void, std::invoke_result_t<F>>>>;

namespace detail {
void report_blocking_failure(std::exception_ptr e);
std::string failure_text(std::exception_ptr e);
}  // namespace detail

template <class F>
auto spawn_blocking(Runtime& rt, F f)
    -> boost::asio::awaitable<veradazud_types::Result<std::conditional_t<
        std::is_void_v<std::invoke_result_t<F>>, void, std::invoke_result_t<F>>>> {
  // Not a coroutine itself: the job goes straight into the initiation (g++ 12
  // destroys by-value coroutine parameters captured this way twice).
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Out = veradazud_types::Result<std::conditional_t<std::is_void_v<R>, void, R>>;
  auto job = std::make_shared<F>(std::move(f));
  return asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(
      [&rt, job](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(rt.blocking(), [h, job]() {
          Out out{veradazud_types::in_error, "task never ran"};
          try {
            if constexpr (std::is_void_v<R>) {
              (*job)();
              out = Out{};
            } else {
              out = Out{boost::system::in_place_value, (*job)()};
            }
          } catch (...) {
            auto const e = std::current_exception();
            detail::report_blocking_failure(e);
            out = Out{veradazud_types::in_error, "task panicked: " + detail::failure_text(e)};
          }
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, out = std::move(out)]() mutable { (*h)(std::move(out)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace VeradAzud
