#include "services/windows.hpp"

#include <nlohmann/json.hpp>

#include <thread>

#include "startup/console.hpp"
#include "shell/shell.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::windows {

namespace {

namespace vzlog = veradazud_types::log;
using veradazud_types::Result;

constexpr std::array<std::uint8_t, 4> PANEL_GREY = {244, 244, 245, 255};
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(500);

std::string trimmed(std::string_view s) { return std::string(veradazud_types::text::trim(s)); }

bool blank(std::string_view s) { return veradazud_types::text::trim(s).empty(); }

void pause(Sleep const& sleep, std::chrono::milliseconds d) {
  if (sleep) sleep(d);
  else std::this_thread::sleep_for(d);
}

// Focus, then show; the first error of either.
Result<void> focus_then_show(App& app, std::string const& label) {
  auto const focused = app.focus_window(label);
  auto const shown = app.show_window(label);
  if (!focused) return focused;
  return shown;
}

void show_then_focus(App& app, std::string const& label) {
  (void)app.show_window(label);
  (void)app.focus_window(label);
}

std::uint64_t now_millis() {
  auto const since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

WindowSpec base(std::string label, std::string url, int w, int h) {
  WindowSpec s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.width = w;
  s.height = h;
  return s;
}

}  // namespace

// ---- labels, addresses and titles ----

std::string label_mac(std::string_view mac) {
  std::string out(mac);
  for (auto& c : out)
    if (c == ':') c = '_';
  return out;
}

std::string screenshot_label(std::string_view mac) { return "screenshot_" + label_mac(mac); }
std::string remote_explorer_label(std::string_view mac) { return "remote_explorer_" + label_mac(mac); }
std::string remote_label(std::string_view mac) { return "remote_" + label_mac(mac); }

std::string urlencode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool const unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

bool gallery_items_allowed(std::string_view items) {
  static constexpr std::string_view EXTRA = "%-_.!~*'()";
  for (unsigned char c : items) {
    bool const alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && EXTRA.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

std::string screenshot_address(std::string_view mac, std::string_view img, std::optional<std::string> const& name) {
  std::string a = "screenshot?mac=" + std::string(mac);
  if (!img.empty()) a += "&img=" + std::string(img);
  if (name && !name->empty()) a += "&name=" + urlencode(*name);
  return a;
}

std::string remote_explorer_title(std::string_view title, std::string_view name) {
  std::string t = trimmed(title);
  if (t.empty()) t = "Remote Explorer";
  auto const n = trimmed(name);
  if (!n.empty()) t += " - " + n;
  return t;
}

std::string remote_explorer_address(std::string_view mac, std::string_view name, std::string_view ip) {
  std::string a = "remote-explorer?mac=" + urlencode(mac);
  if (!name.empty()) a += "&name=" + urlencode(name);
  if (!ip.empty()) a += "&ip=" + urlencode(ip);
  return a;
}

std::string remote_address(std::string_view mac, std::optional<std::string> const& display_name) {
  std::string const shown = display_name && !blank(*display_name) ? *display_name : std::string(mac);
  return "/remote?mac=" + urlencode(mac) + "&displayName=" + urlencode(shown);
}

WindowSpec settings_spec() {
  auto s = base(SETTINGS_LABEL, "settings", 800, 800);
  s.resizable = false;
  s.minimizable = false;
  return s;
}

WindowSpec management_spec(std::string const& page) {
  // The page goes into the address as the window sent it.
  auto s = base(page, "/management?page=" + page, 1024, 1024);
  s.minimizable = false;
  s.background = PANEL_GREY;
  return s;
}

WindowSpec reporting_spec() { return base(REPORTING_LABEL, "reporting", 1024, 768); }

WindowSpec search_spec() {
  auto s = base(SEARCH_LABEL, SEARCH_PAGE_URL, 1280, 800);
  s.external = true;
  s.title = "MSN";
  s.resizable = false;
  s.decorated = false;
  s.centered = false;
  s.visible = true;
  return s;
}

WindowSpec screenshot_spec(std::string_view mac, std::string address) {
  auto s = base(screenshot_label(mac), std::move(address), 980, 680);
  s.min_size = {{640, 420}};
  s.background = PANEL_GREY;
  return s;
}

WindowSpec gallery_spec(std::string_view items) {
  auto s = base(GALLERY_LABEL, "screenshot-gallery?items=" + std::string(items), 1280, 820);
  s.min_size = {{720, 480}};
  s.background = PANEL_GREY;
  return s;
}

WindowSpec remote_explorer_spec(std::string_view mac, std::string title, std::string address) {
  auto s = base(remote_explorer_label(mac), std::move(address), 1040, 720);
  s.title = std::move(title);
  s.min_size = {{720, 480}};
  s.background = PANEL_GREY;
  return s;
}

WindowSpec remote_spec(std::string_view mac, std::string address) {
  return base(remote_label(mac), std::move(address), 1280, 820);
}

// ---- operations ----

Result<void> build_window_retry(App& app, WindowSpec const& spec, Sleep const& sleep) {
  auto first = app.create_window(spec);
  if (first) return first;
  vzlog::warn(LOG_TARGET, "window creation failed, retrying once", {{"error", first.error()}});
  pause(sleep, RETRY_PAUSE);
  auto second = app.create_window(spec);
  if (second) return second;
  vzlog::error(LOG_TARGET, "window creation failed after retry",
               {{"error", second.error()}, {"first_error", first.error()}});
  return second;
}

namespace {

void open_or_bring_forward(App& app, WindowSpec const& spec, Sleep const& sleep) {
  if (app.window_exists(spec.label)) {
    (void)focus_then_show(app, spec.label);
    return;
  }
  if (auto r = build_window_retry(app, spec, sleep)) {
    print_out("#3 - Pencere Başarıyla Oluşturuldu!");
  } else {
    print_err("Pencere oluşturulamadı: " + r.error());
  }
}

}  // namespace

void open_settings_window(App& app, Sleep const& sleep) { open_or_bring_forward(app, settings_spec(), sleep); }

void open_management_window(App& app, std::string const& page, Sleep const& sleep) {
  open_or_bring_forward(app, management_spec(page), sleep);
}

Result<void> open_reporting_window(App& app, Sleep const& sleep) {
  if (app.window_exists(REPORTING_LABEL)) return focus_then_show(app, REPORTING_LABEL);
  return build_window_retry(app, reporting_spec(), sleep);
}

Result<void> open_embedded_msn(App& app) {
  // Built once, without looking for an open one: a second request while it
  // is open fails with the shell's duplicate-label error.
  return app.create_window(search_spec());
}

void open_screenshot_window(App& app, std::string const& mac, std::optional<std::string> const& img,
                            std::optional<std::string> const& name, bool open_if_missing, Sleep const& sleep) {
  auto const label = screenshot_label(mac);
  std::string const image = img.value_or("");
  if (app.window_exists(label)) {
    if (!image.empty()) {
      std::string const payload = "{\"path\":" + json_text(image) + ",\"ts\":" + std::to_string(now_millis()) + "}";
      (void)app.emit_to_window(label, EVENT_SCREENSHOT_REFRESH, payload);
    }
    if (open_if_missing) show_then_focus(app, label);
    return;
  }
  if (!open_if_missing) return;
  if (auto r = build_window_retry(app, screenshot_spec(mac, screenshot_address(mac, image, name)), sleep); !r) {
    print_err("open_screenshot_window build error: " + r.error());
  }
}

void open_screenshot_gallery_window(App& app, std::string const& items, Sleep const& sleep) {
  if (!gallery_items_allowed(items)) {
    print_err("open_screenshot_gallery_window: rejected items");
    return;
  }
  if (app.window_exists(GALLERY_LABEL)) {
    (void)app.emit_to_window(GALLERY_LABEL, EVENT_GALLERY_RESET, "{\"items\":" + json_text(items) + "}");
    show_then_focus(app, GALLERY_LABEL);
    return;
  }
  if (auto r = build_window_retry(app, gallery_spec(items), sleep); !r) {
    print_err("open_screenshot_gallery_window build error: " + r.error());
  }
}

void open_remote_explorer_window(App& app, std::string const& mac, std::string const& name, std::string const& ip,
                                 std::string const& title, Sleep const& sleep) {
  auto const label = remote_explorer_label(mac);
  if (app.window_exists(label)) {
    show_then_focus(app, label);
    return;
  }
  auto spec = remote_explorer_spec(mac, remote_explorer_title(title, name), remote_explorer_address(mac, name, ip));
  if (auto r = build_window_retry(app, spec, sleep); !r) {
    print_err("open_remote_explorer_window build error: " + r.error());
  }
}

Result<void> open_remote_window_with_label(App& app, std::string const& mac,
                                           std::optional<std::string> const& display_name, Sleep const& sleep) {
  auto const label = remote_label(mac);
  if (app.window_exists(label)) return focus_then_show(app, label);
  return build_window_retry(app, remote_spec(mac, remote_address(mac, display_name)), sleep);
}

bool set_window_glass(App& app, std::string const& window_label, bool enabled, bool dark) {
  // This shell draws no window effects; what is left of the request is the
  // main window's colour theme.
  if (window_label == shell::MAIN_LABEL && enabled) {
    app.set_window_theme(window_label, dark ? WindowTheme::Dark : WindowTheme::Light);
  }
  return false;
}

void close_auxiliary_windows(App& app) {
  for (auto const& label : app.window_labels()) {
    if (label == shell::MAIN_LABEL) continue;
    (void)app.close_window(label);
  }
}

}  // namespace VeradAzud::windows
