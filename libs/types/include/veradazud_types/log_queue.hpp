#pragma once
// The lossy hand-off between the threads that log and the one thread that
// writes: a sink that copies each line into a bounded queue and returns at
// once, and a writer thread that passes the queued lines on to the real
// sinks in order.
//
// The bound is a number of lines, not memory set aside: the queue grows as
// lines arrive and gives the memory back as they are written, so an idle
// server pays for the few lines it holds, not for the bound. When the queue
// is full a new line is dropped and counted; the lines already queued are
// kept, and the caller never waits on the disk.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

namespace veradazud_types::log {

class QueueSink final : public spdlog::sinks::sink {
 public:
  // With `start_writer` false no thread runs until start() (tests fill the
  // queue first to see the bound).
  QueueSink(std::vector<spdlog::sink_ptr> sinks, std::size_t capacity, bool start_writer = true);
  ~QueueSink() override;
  QueueSink(QueueSink const&) = delete;
  QueueSink& operator=(QueueSink const&) = delete;

  void log(spdlog::details::log_msg const& msg) override;
  // Waits (at most one second) until the lines queued so far are written,
  // then flushes the sinks.
  void flush() override;
  void set_pattern(std::string const&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void start();
  // Writes what is queued and ends the writer thread; lines logged later are
  // dropped.
  void stop();

  std::size_t capacity() const { return capacity_; }
  std::size_t queued() const;
  std::uint64_t dropped() const;

 private:
  void run();

  std::vector<spdlog::sink_ptr> sinks_;
  std::size_t const capacity_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<spdlog::details::log_msg_buffer> lines_;
  std::uint64_t dropped_ = 0;
  std::uint64_t taken_ = 0;    // lines handed to the writer so far
  std::uint64_t written_ = 0;  // lines the writer has finished
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread writer_;
};

}  // namespace veradazud_types::log
