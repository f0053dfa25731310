#pragma once
// The desktop application as the rest of the program sees it: the UI handle's
// shell side (events, exit), the registry of shared objects by type, and the
// few window requests that start-up and the commands make. The GTK shell in
// app/shell implements it; tests use a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/core/demangle.hpp>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/panic.hpp"

namespace VeradAzud {

// Shared objects registered by type. Registering a type a second time keeps
// the first value.
class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    return items_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lk(mu_);
    auto const it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  // Fatal before the type was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    if (auto v = try_get<T>()) return v;
    veradazud_types::panic("state() called before manage() for " + boost::core::demangle(typeid(T).name()));
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

// A monitor's rectangle in logical pixels.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
  MonitorRect work_area;
  MonitorRect whole;
};

class App : public veradazud_server::models::ui_handle::DesktopApp {
 public:
  virtual ManagedState& managed() = 0;

  // Asks for the end of the application (the run handler decides, the exit
  // routine runs first). Callable from any thread.
  void exit(int code) override = 0;
  // Ends the application and starts the program anew.
  virtual void restart() = 0;

  // Un-minimises, shows and focuses the main window, when it exists.
  virtual void present_main_window() = 0;
  // The monitor of the main window, else the primary one; nothing when there
  // is no main window or no monitor.
  virtual std::optional<MonitorInfo> main_window_monitor() = 0;
  // Size, then position, in logical pixels.
  virtual void set_main_window_geometry(long x, long y, long width, long height) = 0;

  // Sends one binary message over a channel the page of `window` created.
  virtual void send_channel(std::string const& window, std::uint64_t channel_id, std::vector<std::uint8_t> bytes) = 0;

  // A listener the server registers for events from any source.
  virtual void listen(std::string event, std::function<void(std::string const& payload)> listener) = 0;
};

}  // namespace VeradAzud
