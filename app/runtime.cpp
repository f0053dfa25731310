#include "runtime.hpp"

#include <pthread.h>

#include <stdexcept>

#include "startup/panic_hook.hpp"

namespace VeradAzud {

namespace {

void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
  (*f)();
  return nullptr;
}

Runtime* g_a = nullptr;
Runtime* g_b = nullptr;

}  // namespace

bool spawn_big_stack_thread(std::function<void()> f, std::thread::native_handle_type* out) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  auto* heap = new std::function<void()>(std::move(f));
  pthread_t t;
  int const rc = pthread_create(&t, &attr, thread_entry, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return false;
  }
  if (out) *out = t;
  else pthread_detach(t);
  return true;
}

bool run_on_big_stack_thread(std::function<void()> f) {
  std::thread::native_handle_type t;
  if (!spawn_big_stack_thread(std::move(f), &t)) return false;
  pthread_join(t, nullptr);
  return true;
}

Runtime::Runtime(std::string name, unsigned workers, unsigned blocking_workers)
    : name_(std::move(name)),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_guard_(boost::asio::make_work_guard(blocking_io_)) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  start(io_, workers);
  start(blocking_io_, std::max(1u, blocking_workers));
}

void Runtime::start(boost::asio::io_context& io, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    std::thread::native_handle_type t;
    bool const ok = spawn_big_stack_thread(
        [&io] {
          // A task that fails with an exception is reported and dropped; the
          // worker goes on with the other tasks.
          while (true) {
            try {
              io.run();
              return;
            } catch (...) {
              panic_hook::report(std::current_exception());
            }
          }
        },
        &t);
    if (!ok) throw std::runtime_error("unable to create thread with 8MiB stack");
    threads_.push_back(t);
  }
}

void Runtime::shutdown() {
  guard_.reset();
  blocking_guard_.reset();
  io_.stop();
  blocking_io_.stop();
  for (auto t : threads_) pthread_join(t, nullptr);
  threads_.clear();
}

Runtime::~Runtime() { shutdown(); }

void set_runtimes(Runtime* shell_runtime, Runtime* startup_runtime) {
  g_a = shell_runtime;
  g_b = startup_runtime;
}

Runtime& runtime_a() { return *g_a; }
Runtime& runtime_b() { return *g_b; }

namespace detail {
void report_blocking_failure(std::exception_ptr e) { panic_hook::report(e); }
std::string failure_text(std::exception_ptr e) { return panic_hook::payload_text(e); }
}  // namespace detail

}  // namespace VeradAzud
