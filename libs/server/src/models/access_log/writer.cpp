// The writer task: drains the queue in batches into one blocking job at a
// time, which appends them to the day files with the task's DayWriter.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "entry_queue.hpp"
#include "state.hpp"
#include "veradazud_server/models/access_log_async.hpp"

namespace veradazud_server::models::access_log {

namespace asio = boost::asio;

namespace detail {

EntryQueue::EntryQueue(asio::any_io_executor ex) : wake_(std::move(ex), 1) {}

bool EntryQueue::push(Entry entry) {
  {
    std::lock_guard const lock(lock_);
    if (closed_) return false;
    items_.push_back(std::move(entry));
  }
  // A full channel already holds a wake-up; one is enough.
  (void)wake_.try_send(boost::system::error_code{});
  return true;
}

void EntryQueue::close() {
  {
    std::lock_guard const lock(lock_);
    closed_ = true;
  }
  (void)wake_.try_send(boost::system::error_code{});
}

asio::awaitable<std::vector<Entry>> EntryQueue::pop_batch(std::size_t max) {
  for (;;) {
    {
      std::lock_guard const lock(lock_);
      if (!items_.empty()) {
        std::size_t const n = std::min(max, items_.size());
        std::vector<Entry> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.begin() + n));
        items_.erase(items_.begin(), items_.begin() + n);
        co_return out;
      }
      if (closed_) co_return std::vector<Entry>{};
    }
    co_await wake_.async_receive(asio::use_awaitable);
  }
}

DoneSignal::DoneSignal(asio::any_io_executor ex) : channel_(std::move(ex), 1) {}

void DoneSignal::fire() { (void)channel_.try_send(boost::system::error_code{}); }

asio::awaitable<void> DoneSignal::wait() { co_await channel_.async_receive(asio::use_awaitable); }

}  // namespace detail

namespace {

namespace core_store = veradazud_access_log_core::store;
using detail::DoneSignal;
using detail::EntryQueue;

void print_error(char const* prefix, std::string const& text) {
  std::string line = prefix;
  line.append(text).push_back('\n');
  std::fputs(line.c_str(), stderr);
}

struct JobOutput {
  core_store::DayWriter writer;
  core_store::IoResult<void> status;
};

// The blocking job: follows a moved folder, then appends the batch.
asio::awaitable<JobOutput> write_job(core_store::DayWriter writer, std::vector<Entry> batch) {
  writer.set_dir(log_dir());
  auto status = writer.write(batch);
  co_return JobOutput{std::move(writer), std::move(status)};
}

asio::awaitable<void> seal_job(std::uint32_t retention_days) {
  seal_pending_and_prune(retention_days);
  co_return;
}

asio::awaitable<void> writer_task(std::shared_ptr<EntryQueue> queue, std::shared_ptr<DoneSignal> done,
                                  asio::any_io_executor blocking) {
  detail::FireOnExit const fire_on_exit(std::move(done));
  core_store::DayWriter writer;
  for (;;) {
    std::vector<Entry> batch = co_await queue->pop_batch(WRITE_BATCH_MAX);
    if (batch.empty()) break;
    try {
      auto out = co_await asio::co_spawn(blocking, write_job(std::move(writer), std::move(batch)), asio::use_awaitable);
      writer = std::move(out.writer);
      if (!out.status) print_error("[access-log] write failed: ", out.status.error().text);
    } catch (std::exception const& e) {
      // The job itself failed: its writer, open file and day are gone; a
      // fresh writer picks up with the next batch.
      print_error("[access-log] writer task failed: ", e.what());
      writer = core_store::DayWriter();
    }
  }
  writer.close();
}

}  // namespace

void init(asio::any_io_executor tasks, asio::any_io_executor blocking) {
  auto& s = detail::state();
  auto queue = std::make_shared<EntryQueue>(tasks);
  auto done = std::make_shared<DoneSignal>(tasks);
  std::shared_ptr<EntryQueue> previous;
  {
    std::unique_lock const lock(s.sender_lock);
    previous = std::exchange(s.sender, queue);
  }
  {
    std::unique_lock const lock(s.done_lock);
    s.done = done;
  }
  if (previous) previous->close();
  asio::co_spawn(tasks, writer_task(std::move(queue), std::move(done), std::move(blocking)), asio::detached);
}

asio::awaitable<void> shutdown() {
  auto& s = detail::state();
  std::shared_ptr<EntryQueue> queue;
  {
    std::unique_lock const lock(s.sender_lock);
    queue = std::exchange(s.sender, nullptr);
  }
  if (queue) queue->close();
  std::shared_ptr<DoneSignal> done;
  {
    std::unique_lock const lock(s.done_lock);
    done = std::exchange(s.done, nullptr);
  }
  if (done) co_await done->wait();
}

void apply_settings(veradazud_types::types::settings::AccessLogSettings const& settings) {
  set_config(settings.enabled, settings.log_connections && settings.log_domains,
             settings.log_connections && settings.log_processes, settings.public_ip);
}

asio::awaitable<void> scheduled_pass(veradazud_types::types::settings::AccessLogSettings settings,
                                     asio::any_io_executor blocking) {
  apply_settings(settings);
  if (!settings.enabled) co_return;
  try {
    co_await asio::co_spawn(blocking, seal_job(settings.retention_days), asio::use_awaitable);
  } catch (std::exception const& e) {
    print_error("[access-log] seal pass failed: ", e.what());
  }
}

}  // namespace veradazud_server::models::access_log
