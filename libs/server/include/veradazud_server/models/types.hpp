#pragma once
// The process-wide once-set slot of the UI handle, for code that has no other
// way to reach the window. The setup step fills it once, before any
// background service starts; it is never changed or emptied afterwards.

#include <atomic>
#include <optional>

#include "veradazud_server/models/ui_handle.hpp"

namespace veradazud_server::models::types {

class AppHandleSlot {
 public:
  // Fatal "GLOBAL_APP_HANDLE already set" on a second call.
  void set(ui_handle::UiHandle handle);
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // The handle, or nothing before set().
  ui_handle::UiHandle const* get() const { return is_set() ? &*handle_ : nullptr; }

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> set_{false};
  std::optional<ui_handle::UiHandle> handle_;
};

extern AppHandleSlot GLOBAL_APP_HANDLE;

}  // namespace veradazud_server::models::types
