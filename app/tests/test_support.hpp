#pragma once
// Shared pieces of the application's tests: a private home per test, a fake
// application, running coroutines, and capturing log lines.

#include <spdlog/async.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <set>

#include "app.hpp"
#include "runtime.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/log_install.hpp"

namespace vz_test {

namespace fs = std::filesystem;

inline void write_file(fs::path const& p, std::string const& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// HOME, XDG_* and TMPDIR in a fresh folder. With `pin_install_root` the
// install default root is the legacy folder under the test's config home
// (a pointer file there makes it so), never /var/lib.
class TempHome {
 public:
  explicit TempHome(bool pin_install_root = true) {
    char tmpl[] = "/tmp/vz-app-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (auto const* sub : {"home/.config", "home/.cache", "home/.local/share", "tmp", "run"}) {
      fs::create_directories(root_ / sub);
    }
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "home/.config");
    set("XDG_CACHE_HOME", root_ / "home/.cache");
    set("XDG_DATA_HOME", root_ / "home/.local/share");
    set("TMPDIR", root_ / "tmp");
    set("XDG_RUNTIME_DIR", root_ / "run");
    if (pin_install_root) write_file(install_root() / "locations.json", "{}");
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path const& root() const { return root_; }
  fs::path install_root() const { return root_ / "home/.config/com.veradazud"; }
  // The environment of a program started in this home.
  std::map<std::string, std::string> program_env() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "home/.config").string()},
            {"XDG_CACHE_HOME", (root_ / "home/.cache").string()},
            {"XDG_DATA_HOME", (root_ / "home/.local/share").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"TMPDIR", (root_ / "tmp").string()},
            {"NO_COLOR", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

 private:
  static void set(char const* k, fs::path const& v) { ::setenv(k, v.c_str(), 1); }
  fs::path root_;
};

// An App without a display: events and exits are recorded.
class FakeApp : public VeradAzud::App {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  VeradAzud::ManagedState& managed() override { return managed_; }
  veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError> emit_event(std::string_view name,
                                                                                           std::string payload) override {
    std::lock_guard lk(mu);
    events.push_back({std::string(name), std::move(payload)});
    return {};
  }
  void exit(int code) override {
    std::lock_guard lk(mu);
    exits.push_back(code);
  }
  veradazud_types::Result<std::string> app_config_dir() override {
    return {boost::system::in_place_value, "/fake/config"};
  }
  void restart() override {
    std::lock_guard lk(mu);
    ++restarts;
  }
  void present_main_window() override {}
  std::optional<VeradAzud::MonitorInfo> main_window_monitor() override { return monitor; }
  void set_main_window_geometry(long x, long y, long w, long h) override {
    std::lock_guard lk(mu);
    geometry = {x, y, w, h};
  }
  void send_channel(std::string const&, std::uint64_t id, std::vector<std::uint8_t> bytes) override {
    std::lock_guard lk(mu);
    channel_messages.emplace_back(id, std::move(bytes));
  }
  void listen(std::string, std::function<void(std::string const&)>) override {}

  // Windows: created specs by label; each request is recorded as
  // "<op> <label>" in window_calls. `fail_creates` failures come first.
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto const& [label, _] : windows) out.push_back(label);
    return out;
  }
  bool window_exists(std::string const& label) override {
    std::lock_guard lk(mu);
    return windows.contains(label);
  }
  veradazud_types::Result<void> create_window(VeradAzud::WindowSpec const& spec) override {
    std::lock_guard lk(mu);
    window_calls.push_back("create " + spec.label);
    if (fail_creates > 0) {
      --fail_creates;
      return {veradazud_types::in_error, "creation failure " + std::to_string(++creation_failures)};
    }
    if (windows.contains(spec.label)) {
      return {veradazud_types::in_error, "a window with the label `" + spec.label + "` already exists"};
    }
    windows.emplace(spec.label, spec);
    return {};
  }
  veradazud_types::Result<void> show_window(std::string const& label) override { return window_op("show", label); }
  veradazud_types::Result<void> focus_window(std::string const& label) override { return window_op("focus", label); }
  veradazud_types::Result<void> emit_to_window(std::string const& label, std::string_view event,
                                               std::string payload) override {
    std::lock_guard lk(mu);
    window_calls.push_back("emit " + label);
    window_events.push_back({label + " " + std::string(event), std::move(payload)});
    return {};
  }
  veradazud_types::Result<void> close_window(std::string const& label) override {
    std::lock_guard lk(mu);
    window_calls.push_back("close " + label);
    windows.erase(label);
    return {};
  }
  void set_window_theme(std::string const& label, VeradAzud::WindowTheme theme) override {
    std::lock_guard lk(mu);
    window_calls.push_back(std::string(theme == VeradAzud::WindowTheme::Dark ? "dark " : "light ") + label);
  }

  // File dialogs: each request is kept; `answer_dialog` answers it (left
  // empty, the dialog is dropped unanswered, as a shell that cannot show it).
  void show_file_dialog(VeradAzud::FileDialogRequest request,
                        std::function<void(VeradAzud::FileDialogAnswer)> done) override {
    std::function<void(VeradAzud::FileDialogRequest const&, std::function<void(VeradAzud::FileDialogAnswer)>)> h;
    {
      std::lock_guard lk(mu);
      dialogs.push_back(request);
      h = answer_dialog;
    }
    if (h) h(request, std::move(done));
  }

  std::mutex mu;
  std::vector<VeradAzud::FileDialogRequest> dialogs;
  std::function<void(VeradAzud::FileDialogRequest const&, std::function<void(VeradAzud::FileDialogAnswer)>)>
      answer_dialog;
  std::vector<Event> events;
  std::vector<int> exits;
  int restarts = 0;
  std::optional<VeradAzud::MonitorInfo> monitor;
  std::vector<long> geometry;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> channel_messages;
  std::map<std::string, VeradAzud::WindowSpec> windows;
  std::vector<std::string> window_calls;
  std::vector<Event> window_events;
  int fail_creates = 0;
  int creation_failures = 0;

 private:
  veradazud_types::Result<void> window_op(char const* op, std::string const& label) {
    std::lock_guard lk(mu);
    window_calls.push_back(std::string(op) + " " + label);
    if (!windows.contains(label)) return {veradazud_types::in_error, "window not found: " + label};
    return {};
  }

  VeradAzud::ManagedState managed_;
};

// Both runtimes of the process, small, for the test's lifetime.
struct TestRuntimes {
  VeradAzud::Runtime a{"test-a", 2, 2};
  VeradAzud::Runtime b{"test-b", 2, 2};
  TestRuntimes() { VeradAzud::set_runtimes(&a, &b); }
};

template <class T>
T run_on(VeradAzud::Runtime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

// Log lines written through veradazud_types::log (one capture per process,
// installed at first use; see log_capture()).
class LogCapture {
 public:
  // No queue: a line is in the capture once the call that wrote it has
  // returned, so a test may read it right after the action it checks.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %n: %v");
    veradazud_types::log::install({sink_}, 0, spdlog::level::trace);
  }
  // Waits up to two seconds for a line containing `text`.
  bool wait_for(std::string const& text) const {
    for (int i = 0; i < 200; ++i) {
      for (auto const& l : sink_->last_formatted())
        if (l.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The names of the tables a database holds.
inline std::set<std::string> table_names(veradazud_db::Connection& c) {
  std::set<std::string> out;
  auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!s) return out;
  while (true) {
    auto row = s->step();
    if (!row || !*row) break;
    out.insert(s->text(0));
  }
  return out;
}

inline LogCapture& log_capture() {
  static LogCapture c;
  return c;
}

}  // namespace vz_test
