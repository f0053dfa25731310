#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_types::types::settings {

LiveSettings::Guard LiveSettings::lock() { return Guard(std::unique_lock(mutex_), &value_); }

std::optional<LiveSettings::Guard> LiveSettings::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(std::move(lock), &value_);
}

Settings LiveSettings::snapshot() {
  std::lock_guard lock(mutex_);
  return value_;
}

void LiveSettings::replace(Settings next) {
  {
    std::lock_guard lock(mutex_);
    std::swap(value_, next);
  }
  // `next` (the old document) is released here, outside the lock.
}

std::shared_ptr<LiveSettings> const& global_settings() {
  static std::shared_ptr<LiveSettings> const handle = std::make_shared<LiveSettings>();
  return handle;
}

}  // namespace veradazud_types::types::settings
