#pragma once
// The handle of a running local API server. It owns the sending side of the
// server's shutdown signal: destroying the handle sets the signal and wakes
// every task waiting on it.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace veradazud_local_api {

class ShutdownSignal {
 public:
  void set();
  bool is_set() const;
  // Blocks until the signal is set.
  void wait() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

class ApiHandle {
 public:
  explicit ApiHandle(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  ApiHandle(ApiHandle&&) noexcept = default;
  ApiHandle& operator=(ApiHandle&& o) noexcept;
  ApiHandle(ApiHandle const&) = delete;
  ApiHandle& operator=(ApiHandle const&) = delete;
  ~ApiHandle();

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

}  // namespace veradazud_local_api
