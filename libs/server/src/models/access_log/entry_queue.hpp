#pragma once
// The unbounded queue between the recording calls and the writer task, and
// the one-shot signal with which the writer reports that it has stopped.
//
// Entries live in a locked deque; a channel of capacity one only wakes the
// writer. The channel is never closed: closing a Boost 1.81 channel can drop
// what it buffers, so the end of the stream is the queue's own flag, seen by
// the writer once the deque is empty.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "veradazud_access_log_core/line.hpp"

namespace veradazud_server::models::access_log::detail {

using veradazud_access_log_core::line::Entry;

class EntryQueue {
 public:
  explicit EntryQueue(boost::asio::any_io_executor ex);

  // False when the queue is closed; the entry is then dropped.
  bool push(Entry entry);
  // Entries already queued are still handed out; nothing new is taken.
  void close();
  // Waits for at least one entry and takes it with the entries already
  // queued behind it, at most `max` in all. Empty once the queue is closed
  // and drained.
  boost::asio::awaitable<std::vector<Entry>> pop_batch(std::size_t max);

 private:
  std::mutex lock_;
  std::deque<Entry> items_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

class DoneSignal {
 public:
  explicit DoneSignal(boost::asio::any_io_executor ex);
  void fire();
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// Fires the signal when the writer task ends, also when its frame is
// destroyed without reaching its end.
class FireOnExit {
 public:
  explicit FireOnExit(std::shared_ptr<DoneSignal> signal) : signal_(std::move(signal)) {}
  FireOnExit(FireOnExit const&) = delete;
  FireOnExit& operator=(FireOnExit const&) = delete;
  ~FireOnExit() {
    if (signal_) signal_->fire();
  }

 private:
  std::shared_ptr<DoneSignal> signal_;
};

}  // namespace veradazud_server::models::access_log::detail
