#pragma once
// The access log's process-wide state, shared by its source files.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace veradazud_server::models::access_log::detail {

class EntryQueue;
class DoneSignal;

struct State {
  std::atomic<bool> enabled{false};
  std::atomic<bool> log_domains{false};
  std::atomic<bool> log_processes{false};

  std::shared_mutex public_ip_lock;
  std::string public_ip;

  // Where record() puts entries; none when no writer runs. record() pushes
  // under the read lock, so once init() or shutdown() hold the write lock no
  // push into the queue they replace is still under way.
  std::shared_mutex sender_lock;
  std::shared_ptr<EntryQueue> sender;

  // Fired by the writer task when it has written everything and stopped.
  std::shared_mutex done_lock;
  std::shared_ptr<DoneSignal> done;

  std::mutex dir_source_lock;
  std::function<std::filesystem::path()> dir_source;
};

State& state();

}  // namespace veradazud_server::models::access_log::detail
