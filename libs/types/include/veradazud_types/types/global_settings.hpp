#pragma once
// The live copy of the settings document: one process-wide Settings value
// behind one lock, created with the default document on first use. Readers
// lock it briefly and copy what they need; the settings service replaces the
// whole value under the same lock, so a reader sees the old or the new
// document and never a mix.
//
// The lock is a blocking std::mutex for now: a holder must not wait on
// anything while it holds it (copy out, release, then work). When the
// asynchronous mutex of the runtime exists, lock() becomes its awaitable
// form; try_lock() and the copy-out helpers keep their meaning.

#include <memory>
#include <mutex>
#include <optional>

#include "veradazud_types/types/settings.hpp"

namespace veradazud_types::types::settings {

class LiveSettings {
 public:
  // Exclusive access to the guarded document until the guard ends.
  class Guard {
   public:
    Settings& operator*() const { return *value_; }
    Settings* operator->() const { return value_; }

   private:
    friend class LiveSettings;
    Guard(std::unique_lock<std::mutex> lock, Settings* value) : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    Settings* value_;
  };

  LiveSettings() = default;
  explicit LiveSettings(Settings initial) : value_(std::move(initial)) {}

  [[nodiscard]] Guard lock();
  // Access at once, or none when another holder has the lock (never waits).
  [[nodiscard]] std::optional<Guard> try_lock();
  // A copy of the whole document, taken under the lock.
  [[nodiscard]] Settings snapshot();
  // Puts `next` in place of the guarded document.
  void replace(Settings next);

 private:
  std::mutex mutex_;
  Settings value_;
};

// The process-wide live copy (GLOBAL_SETTINGS). The handle is created once,
// on first use and exactly once under concurrent first use, and never changes.
std::shared_ptr<LiveSettings> const& global_settings();

}  // namespace veradazud_types::types::settings
