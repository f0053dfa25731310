#include "veradazud_types/log.hpp"
#include "veradazud_types/log_install.hpp"
#include "veradazud_types/log_queue.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>

namespace veradazud_types::log {

namespace {

struct Installed {
  std::mutex mu;
  bool done = false;
  // What every logger writes to: the queue, or the sinks themselves when
  // there is no queue.
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<QueueSink> queue;
  spdlog::level::level_enum level = spdlog::level::info;
};

Installed& state() {
  static Installed s;
  return s;
}

// The level every logger was given at install (every target logger shares
// it), or -1 before install. Read on every line without the state's lock.
std::atomic<int> installed_level{-1};

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

bool needs_quotes(std::string const& v) {
  if (v.empty()) return true;
  for (char c : v)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"') return true;
  return false;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  if (!s.done) return nullptr;
  std::string name(target);
  if (auto l = spdlog::get(name)) return l;
  auto l = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
  l->set_level(s.level);
  spdlog::register_logger(l);
  return l;
}

}  // namespace

std::string with_fields(std::string_view message, Fields fields) {
  std::string out(message);
  for (auto const& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    if (needs_quotes(f.value)) {
      out += '"';
      for (char c : f.value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += f.value;
    }
  }
  return out;
}

bool enabled(Level level) {
  auto const want = to_spd(level);
  int const installed = installed_level.load(std::memory_order_acquire);
  if (installed >= 0) return want >= static_cast<spdlog::level::level_enum>(installed);
  // Before install: whatever the library's default logger passes.
  auto* const d = spdlog::default_logger_raw();
  return d == nullptr || d->should_log(want);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  // A line below the level is dropped before its fields are formatted and
  // before the logger's lock: the station link logs a debug line for every
  // round trip.
  if (!enabled(level)) return;
  auto const text = with_fields(message, fields);
  if (auto l = logger_for(target)) {
    l->log(to_spd(level), text);
    return;
  }
  // Before start-up has installed the logger: the library's default logger,
  // with the target in front.
  spdlog::log(to_spd(level), "{}: {}", target, text);
}

bool install(std::vector<spdlog::sink_ptr> sinks, std::size_t queue_lines, spdlog::level::level_enum level) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  if (s.done) return false;
  if (queue_lines > 0) {
    s.queue = std::make_shared<QueueSink>(std::move(sinks), queue_lines);
    s.sinks = {s.queue};
  } else {
    s.sinks = std::move(sinks);
  }
  s.level = level;
  auto def = std::make_shared<spdlog::logger>("", s.sinks.begin(), s.sinks.end());
  def->set_level(level);
  spdlog::set_default_logger(def);
  s.done = true;
  installed_level.store(static_cast<int>(level), std::memory_order_release);
  return true;
}

void shutdown() {
  std::shared_ptr<QueueSink> queue;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    queue = std::move(s.queue);
    s.sinks.clear();
  }
  // Every line queued so far is written before the writer ends.
  if (queue) queue->stop();
  spdlog::shutdown();
}

std::uint64_t dropped_lines() {
  auto& s = state();
  std::lock_guard lk(s.mu);
  return s.queue ? s.queue->dropped() : 0;
}

bool installed() {
  auto& s = state();
  std::lock_guard lk(s.mu);
  return s.done;
}

}  // namespace veradazud_types::log
