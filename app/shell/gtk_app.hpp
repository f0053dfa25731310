#pragma once
// The GTK implementation of App (shell-internal; includes GTK and WebKit).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "shell/shell.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"

namespace VeradAzud::dispatch {
class Dispatcher;
}

namespace VeradAzud {
class DesktopClipboard;
}

namespace VeradAzud::shell {

// The desktop clipboard through GTK; its calls run on the main loop (at once
// when made there) and wait for it.
std::shared_ptr<DesktopClipboard> gtk_desktop_clipboard();

class GtkApp final : public App, public veradazud_server::models::ui_handle::BatchingDesktop {
 public:
  GtkApp(ShellContext context, int argc, char** argv);
  ~GtkApp() override;

  // App
  ManagedState& managed() override { return managed_; }
  veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError> emit_event(
      std::string_view name, std::string json_payload) override;
  // BatchingDesktop
  veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError> emit_events(
      std::vector<std::pair<std::string, std::string>> events) override;
  veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError> emit_event_late(
      std::string_view name, std::string json_payload) override;
  void exit(int code) override;
  veradazud_types::Result<std::string> app_config_dir() override;
  void restart() override;
  void present_main_window() override;
  std::optional<MonitorInfo> main_window_monitor() override;
  void set_main_window_geometry(long x, long y, long width, long height) override;
  void send_channel(std::string const& window, std::uint64_t channel_id, std::vector<std::uint8_t> bytes) override;
  void listen(std::string event, std::function<void(std::string const& payload)> listener) override;
  std::vector<std::string> window_labels() override;
  bool window_exists(std::string const& label) override;
  veradazud_types::Result<void> create_window(WindowSpec const& spec) override;
  veradazud_types::Result<void> show_window(std::string const& label) override;
  veradazud_types::Result<void> focus_window(std::string const& label) override;
  // Hides a window without closing it (the screenshot tools' main window).
  veradazud_types::Result<void> hide_window(std::string const& label);
  veradazud_types::Result<void> emit_to_window(std::string const& label, std::string_view event,
                                               std::string json_payload) override;
  veradazud_types::Result<void> close_window(std::string const& label) override;
  void set_window_theme(std::string const& label, WindowTheme theme) override;
  void show_file_dialog(FileDialogRequest request, std::function<void(FileDialogAnswer)> done) override;

  // Builds the windows of the context (not shown yet) and the dispatcher.
  void build();
  // The web context every window's view shares (its network settings).
  WebKitWebContext* web_context() const { return web_context_; }
  // Runs the event loop; the exit status when it ends.
  int run(int single_instance_fd);

  struct WindowEntry {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string url;
    // The web-search window shows an external site: it may navigate outside
    // the interface and never reaches the command bridge.
    bool external = false;
    // Created hidden: shown once its page has loaded.
    bool show_when_loaded = false;
    int last_width = 0;
    int last_height = 0;
  };

  // Shell-internal callbacks.
  void on_ready();
  bool on_close_requested(WindowEntry& w);
  void on_resized(WindowEntry& w, int width, int height);
  void on_destroyed(WindowEntry& w);
  void on_script_message(WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_title_changed(WindowEntry& w);
  void on_exit_request(int code);
  void serve_single_instance();

 private:
  void create_window(ShellContext::Window const& spec);
  WindowEntry& add_window(std::string const& label, std::string const& url, bool external);
  veradazud_types::Result<void> create_window_here(WindowSpec const& spec);
  void deliver_event(std::string const& name, std::string const& payload);
  void deliver_events(std::vector<std::pair<std::string, std::string>> const& events);
  // The held-back notices, taken out (any thread).
  std::vector<std::pair<std::string, std::string>> take_late();
  WindowEntry* find(std::string const& label);

  ShellContext context_;
  int argc_;
  char** argv_;
  ManagedState managed_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WindowEntry>> windows_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
  std::mutex listeners_mu_;
  std::multimap<std::string, std::function<void(std::string const&)>> listeners_;
  // Notices that may reach the pages up to a second late: they go with the
  // next batch of events, or when their second is over.
  std::mutex late_mu_;
  std::vector<std::pair<std::string, std::string>> late_;
  bool late_timer_armed_ = false;
  std::function<bool()> single_instance_serve_;
  int exit_code_ = 0;
  bool quitting_ = false;
  bool selftest_event_sent_ = false;
  bool selftest_close_sent_ = false;
  friend int run_shell(ShellContext, std::unique_ptr<SingleInstance>, int, char**);
};

}  // namespace VeradAzud::shell
