// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/recording.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "models/remote_management/recording_pool.hpp"
#include "veradazud_capture_engine/mp4mux.hpp"
#include "veradazud_remote/capture_decode.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

namespace veradazud_server::models::remote_management {

namespace fs = std::filesystem;
namespace mx = veradazud_capture_engine::mp4mux;
using veradazud_types::in_error;
using veradazud_types::Result;
using Clock = std::chrono::steady_clock;

namespace {

struct SessionRecorder {
  mx::AnnexBMp4Recorder recorder;
  Clock::time_point started;
};

// A recording's own lock; `poisoned` marks a holder that left by exception.
struct RecorderSlot {
  std::mutex mu;
  std::optional<SessionRecorder> rec;
  bool poisoned = false;
};
using Handle = std::shared_ptr<RecorderSlot>;

struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint64_t, Handle> map;
  bool poisoned = false;
};

Registry& recorders() {
  static Registry& r = *new Registry;
  return r;
}

// The session's handle, or null (also when the registry is poisoned).
Handle handle_of(std::uint64_t session_id) {
  auto& r = recorders();
  std::lock_guard lk(r.mu);
  if (r.poisoned) return nullptr;
  auto it = r.map.find(session_id);
  return it == r.map.end() ? nullptr : it->second;
}

}  // namespace

fs::path recording_file_path(fs::path const& folder, std::string const& label, std::uint64_t session_id) {
  auto part = veradazud_remote::capture_decode::sanitize_filename(label);
  if (part.empty()) part = "unknown";
  auto const base = "record-" + part + "-" + std::to_string(session_id);
  auto path = folder / (base + ".mp4");
  std::error_code ec;
  for (std::uint64_t n = 1; fs::exists(fs::symlink_status(path, ec)); ++n)
    path = folder / (base + "_" + std::to_string(n) + ".mp4");
  return path;
}

Result<void> start_recording(std::uint64_t session_id, std::string const& label) {
  auto& r = recorders();
  std::lock_guard lk(r.mu);
  if (r.poisoned) return {in_error, ERR_RECORDERS_POISONED};
  if (r.map.contains(session_id)) return {};
  auto const paths = app_paths::paths();
  if (!paths) return {in_error, "Failed to create recordings dir: the data folders are not resolved"};
  auto const folder = paths->recordings_dir;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return {in_error, "Failed to create recordings dir: " + ec.message()};
  }
  auto path = recording_file_path(folder, label, session_id);
  try {
    auto slot = std::make_shared<RecorderSlot>();
    slot->rec.emplace(SessionRecorder{mx::AnnexBMp4Recorder(path), Clock::now()});
    r.map.emplace(session_id, std::move(slot));
  } catch (...) {
    r.poisoned = true;
    throw;
  }
  std::cout << "[rm] recording started session=" << session_id << " path=" << path.string() << std::endl;
  return {};
}

void write_recording_frame(std::uint64_t session_id, std::span<std::uint8_t const> frame, bool hevc) {
  auto h = handle_of(session_id);
  if (!h) return;
  std::lock_guard lk(h->mu);
  if (h->poisoned || !h->rec) return;
  auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - h->rec->started);
  Result<void> written;
  try {
    written = h->rec->recorder.write_au_as(frame, elapsed, hevc);
  } catch (...) {
    h->poisoned = true;
    throw;
  }
  if (!written)
    std::cerr << "[rm] recording write failed session=" << session_id << ": " << written.error() << std::endl;
}

Result<void> stop_recording(std::uint64_t session_id) {
  auto& r = recorders();
  Handle h;
  {
    std::lock_guard lk(r.mu);
    if (r.poisoned) return {in_error, ERR_RECORDERS_POISONED};
    auto it = r.map.find(session_id);
    if (it == r.map.end()) return {};
    h = it->second;
  }
  std::optional<SessionRecorder> taken;
  {
    std::lock_guard lk(h->mu);
    if (!h->poisoned) taken = std::move(h->rec);
    h->rec.reset();
  }
  std::optional<Result<bool>> finished;
  fs::path path;
  if (taken) {
    path = taken->recorder.base_path();
    finished = mx::AnnexBMp4Recorder::finish(std::move(taken->recorder));
  }
  {
    std::lock_guard lk(r.mu);
    auto it = r.map.find(session_id);
    if (it != r.map.end() && it->second == h) r.map.erase(it);
  }
  if (finished) {
    if (!*finished)
      std::cerr << "[rm] recording finalize failed session=" << session_id << " path=" << path.string() << ": "
                << finished->error() << std::endl;
    else if (**finished)
      std::cout << "[rm] recording stopped session=" << session_id << " path=" << path.string() << std::endl;
    else
      std::cout << "[rm] recording stopped session=" << session_id << " (no frames received, no file written)"
                << std::endl;
  }
  return {};
}

boost::asio::thread_pool& recording_pool() {
  // One thread: the emitter waits for each write, and stops queue behind it.
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(1);
  return p;
}

boost::asio::awaitable<void> stop_recordings(std::vector<std::uint64_t> session_ids) {
  for (auto id : session_ids) {
    if (!is_recording(id)) continue;
    auto job = [id] {
      auto stopped = stop_recording(id);
      if (!stopped) std::cerr << "[rm] recording stop failed session=" << id << ": " << stopped.error() << std::endl;
      return true;
    };
    auto stop = sync::run_blocking(recording_pool().get_executor(), std::move(job));
    (void)co_await std::move(stop);
  }
}

bool is_recording(std::uint64_t session_id) { return handle_of(session_id) != nullptr; }

std::size_t active_recording_count() {
  auto& r = recorders();
  std::lock_guard lk(r.mu);
  return r.poisoned ? 0 : r.map.size();
}

}  // namespace veradazud_server::models::remote_management
