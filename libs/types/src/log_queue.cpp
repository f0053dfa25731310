#include "veradazud_types/log_queue.hpp"

#include <chrono>

namespace veradazud_types::log {

namespace {

// Lines taken from the queue per turn of the writer: the lock is held only
// to move them, never while a sink writes.
constexpr std::size_t BATCH = 256;

}  // namespace

QueueSink::QueueSink(std::vector<spdlog::sink_ptr> sinks, std::size_t capacity, bool start_writer)
    : sinks_(std::move(sinks)), capacity_(capacity) {
  if (start_writer) start();
}

QueueSink::~QueueSink() { stop(); }

void QueueSink::start() {
  std::lock_guard lk(mu_);
  if (writer_.joinable() || stopping_) return;
  writer_ = std::thread([this] { run(); });
}

void QueueSink::log(spdlog::details::log_msg const& msg) {
  {
    std::lock_guard lk(mu_);
    if (stopping_ || lines_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    lines_.emplace_back(msg);
  }
  wake_.notify_one();
}

void QueueSink::run() {
  std::deque<spdlog::details::log_msg_buffer> batch;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      wake_.wait(lk, [this] { return stopping_ || !lines_.empty(); });
      if (lines_.empty()) return;  // stopping, and everything is written
      auto const n = std::min(BATCH, lines_.size());
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(lines_.front()));
        lines_.pop_front();
      }
      taken_ += n;
    }
    for (auto const& line : batch) {
      for (auto const& s : sinks_) {
        if (!s->should_log(line.level)) continue;
        try {
          s->log(line);
        } catch (...) {
          // A sink that fails loses the line; the writer goes on.
        }
      }
    }
    auto const n = batch.size();
    batch.clear();
    {
      std::lock_guard lk(mu_);
      written_ += n;
    }
    drained_.notify_all();
  }
}

void QueueSink::flush() {
  {
    std::unique_lock lk(mu_);
    auto const target = taken_ + lines_.size();
    if (writer_.joinable()) {
      drained_.wait_for(lk, std::chrono::seconds(1), [&] { return written_ >= target; });
    }
  }
  for (auto const& s : sinks_) {
    try {
      s->flush();
    } catch (...) {
    }
  }
}

void QueueSink::stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
  for (auto const& s : sinks_) {
    try {
      s->flush();
    } catch (...) {
    }
  }
}

std::size_t QueueSink::queued() const {
  std::lock_guard lk(mu_);
  return lines_.size();
}

std::uint64_t QueueSink::dropped() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

}  // namespace veradazud_types::log
