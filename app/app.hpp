#pragma once
// The desktop application as the rest of the program sees it: the UI handle's
// shell side (events, exit), the registry of shared objects by type, and the
// few window requests that start-up and the commands make. The GTK shell in
// app/shell implements it; tests use a fake.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/core/demangle.hpp>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/panic.hpp"
#include "veradazud_types/result.hpp"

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

// How a window of the server is created. `url` is a page address of the
// interface relative to its root ("settings", "/management?page=x"), or an
// external https address when `external` is set.
struct WindowSpec {
  std::string label;
  std::string url;
  bool external = false;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  // The minimise and maximise buttons of the title bar.
  bool minimizable = true;
  bool decorated = true;
  bool centered = true;
  // Shown at creation; a window created hidden is shown once its page has
  // loaded.
  bool visible = false;
  // Red, green, blue, alpha of the window and its web view.
  std::optional<std::array<std::uint8_t, 4>> background;
};

enum class WindowTheme { Dark, Light };

// A native file dialog, as the shell shows it.
enum class FileDialogKind { OpenFile, OpenFiles, OpenFolder, OpenFolders, Save };
struct FileDialogEntry {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::OpenFile;
  std::optional<std::string> title;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;
  std::vector<FileDialogEntry> filters;
};
// The chosen entries (paths as UTF-8 text, or URLs), nothing on cancel.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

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

  // ---- the windows, looked up by label; callable from any thread (the shell
  // runs each request on its event loop and waits for the outcome) ----
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool window_exists(std::string const& label) = 0;
  // Error: the shell's text (a label already open is refused).
  [[nodiscard]] virtual veradazud_types::Result<void> create_window(WindowSpec const& spec) = 0;
  [[nodiscard]] virtual veradazud_types::Result<void> show_window(std::string const& label) = 0;
  [[nodiscard]] virtual veradazud_types::Result<void> focus_window(std::string const& label) = 0;
  // Delivers an event to the one window only.
  [[nodiscard]] virtual veradazud_types::Result<void> emit_to_window(std::string const& label, std::string_view event,
                                                                     std::string json_payload) = 0;
  // The ordinary close request: the window's close rules apply.
  [[nodiscard]] virtual veradazud_types::Result<void> close_window(std::string const& label) = 0;
  virtual void set_window_theme(std::string const& label, WindowTheme theme) = 0;

  // Shows the dialog without a parent window and returns at once. `done` is
  // called exactly once, from any thread, with the answer; when the dialog
  // cannot be shown it is destroyed without being called.
  virtual void show_file_dialog(FileDialogRequest request, std::function<void(FileDialogAnswer)> done) = 0;
};

}  // namespace VeradAzud
