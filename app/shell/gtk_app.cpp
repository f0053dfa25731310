#include "shell/gtk_app.hpp"

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <future>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "startup/console.hpp"
#include "startup/create_dbs.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/message.hpp"
#include "startup/exit.hpp"
#include "startup/panic_hook.hpp"
#include "runtime.hpp"
#include "startup/setup.hpp"
#include "shell/bridge_js.hpp"
#include "shell/scheme.hpp"
#include "services/desktop_clipboard.hpp"
#include "services/main_window_visibility.hpp"
#include "services/navigation_filters.hpp"
#include "services/remote_windows.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_types/close_on_exec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/log_install.hpp"

namespace VeradAzud::shell {

namespace {

namespace vzlog = veradazud_types::log;
using veradazud_server::models::ui_handle::UiEmitError;

constexpr char LOG_TARGET[] = "veradazud_server::shell";
constexpr char EVENT_SELFTEST[] = "vz-selftest";

// Runs `f` on the main loop: at once when called there, else at its next turn.
void on_main(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string current_uri(WebKitWebView* view) {
  char const* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void run_script(WebKitWebView* view, std::string const& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w->window), "vz-app"));
  return app->on_close_requested(*w) ? TRUE : FALSE;
}

void on_size(GtkWidget*, GdkRectangle* alloc, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w->window), "vz-app"));
  app->on_resized(*w, alloc->width, alloc->height);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w->window), "vz-app"));
  app->on_destroyed(*w);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w->window), "vz-app"));
  app->on_script_message(*w, value, reply);
  return TRUE;
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w->window), "vz-app"));
  app->on_title_changed(*w);
}

// Runs `f` on the main loop and waits for its value (at once when called on
// the main thread). The main thread never waits for a worker, so this cannot
// deadlock.
template <class F>
auto on_main_wait(F f) -> decltype(f()) {
  using R = decltype(f());
  std::promise<R> done;
  auto result = done.get_future();
  on_main([&] {
    if constexpr (std::is_void_v<R>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return result.get();
}


// The desktop clipboard through GTK, on the main loop. GTK cannot tell a
// clipboard held by another program from an empty one, so reads never
// answer "clipboardBusy"; an unanswered read counts as nothing copied.
class GtkDesktopClipboard final : public DesktopClipboard {
 public:
  using R = veradazud_types::Result<void>;

  veradazud_types::Result<LocalClipboard> read() override {
    return on_main_wait([]() -> veradazud_types::Result<LocalClipboard> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      LocalClipboard out;
      if (auto files = uris(cb); !files.empty()) {
        out.content = LocalClipboard::Files{std::move(files)};
        return out;
      }
      std::string text;
      if (gchar* t = gtk_clipboard_wait_for_text(cb)) {
        text = t;
        g_free(t);
      }
      if (text.empty()) {
        if (GdkPixbuf* pb = gtk_clipboard_wait_for_image(cb)) {
          LocalClipboard::Image img = rgba_of(pb);
          g_object_unref(pb);
          if (img.width > 0 && img.height > 0) {
            out.content = std::move(img);
            return out;
          }
        }
      }
      if (GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("text/html"))) {
        auto const* bytes = gtk_selection_data_get_data(d);
        auto const n = gtk_selection_data_get_length(d);
        std::string html = bytes && n > 0 ? std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(n))
                                          : std::string();
        gtk_selection_data_free(d);
        if (!html.empty()) {
          out.content = LocalClipboard::Html{std::move(html), text};
          return out;
        }
      }
      if (!text.empty())
        out.content = LocalClipboard::Text{std::move(text)};
      return out;
    });
  }
  veradazud_types::Result<std::vector<std::filesystem::path>> file_list() override {
    return on_main_wait([]() -> veradazud_types::Result<std::vector<std::filesystem::path>> {
      return uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    });
  }
  R write_text(std::string text) override {
    return on_main_wait([&]() -> R {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
      return {};
    });
  }
  R write_html(std::string html, std::string text) override {
    auto* held = new Held{{std::move(html), std::move(text)}, false};
    return offer(held, held->parts[1].empty() ? std::vector<char const*>{"text/html"}
                                              : std::vector<char const*>{"text/html", "UTF8_STRING", "text/plain"});
  }
  R write_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) override {
    return on_main_wait([&]() -> R {
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                               static_cast<int>(height), static_cast<int>(width) * 4, nullptr, nullptr);
      if (!pb) return {veradazud_types::in_error, ERR_CLIPBOARD_WRITE_FAILED};
      GdkPixbuf* owned = gdk_pixbuf_copy(pb);
      g_object_unref(pb);
      if (!owned) return {veradazud_types::in_error, ERR_CLIPBOARD_WRITE_FAILED};
      gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), owned);
      g_object_unref(owned);
      return {};
    });
  }
  R write_files(std::vector<std::filesystem::path> paths) override {
    std::string list, gnome = "copy";
    for (auto const& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (!uri) return {veradazud_types::in_error, ERR_CLIPBOARD_WRITE_FAILED};
      list += std::string(uri) + "\r\n";
      gnome += "\n" + std::string(uri);
      g_free(uri);
    }
    return offer(new Held{{std::move(list), std::move(gnome)}, true},
                 {"text/uri-list", "x-special/gnome-copied-files"});
  }

 private:
  // What the clipboard serves until another owner takes it: for HTML the
  // fragment and its text, for files the two list forms.
  struct Held {
    std::string parts[2];
    bool files = false;
  };
  static std::vector<std::filesystem::path> uris(GtkClipboard* cb) {
    std::vector<std::filesystem::path> out;
    if (gchar** list = gtk_clipboard_wait_for_uris(cb)) {
      for (gchar** u = list; *u; ++u)
        if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
          out.emplace_back(f);
          g_free(f);
        }
      g_strfreev(list);
    }
    return out;
  }
  static LocalClipboard::Image rgba_of(GdkPixbuf* pb) {
    LocalClipboard::Image img;
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    if (!with_alpha) return img;
    auto const w = gdk_pixbuf_get_width(with_alpha), h = gdk_pixbuf_get_height(with_alpha);
    auto const stride = gdk_pixbuf_get_rowstride(with_alpha);
    auto const* px = gdk_pixbuf_read_pixels(with_alpha);
    if (w > 0 && h > 0 && px) {
      img.width = static_cast<std::uint32_t>(w);
      img.height = static_cast<std::uint32_t>(h);
      img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
      for (int row = 0; row < h; ++row)
        std::memcpy(img.rgba.data() + static_cast<std::size_t>(row) * w * 4, px + static_cast<std::size_t>(row) * stride,
                    static_cast<std::size_t>(w) * 4);
    }
    g_object_unref(with_alpha);
    return img;
  }
  static void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* held = static_cast<Held*>(user);
    if (!held->files && info > 0) {
      gtk_selection_data_set_text(data, held->parts[1].data(), static_cast<gint>(held->parts[1].size()));
      return;
    }
    auto const& part = held->parts[held->files ? info : 0];
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<guchar const*>(part.data()), static_cast<gint>(part.size()));
  }
  static void release(GtkClipboard*, gpointer user) { delete static_cast<Held*>(user); }
  static R offer(Held* held, std::vector<char const*> const& names) {
    return on_main_wait([&]() -> R {
      std::vector<GtkTargetEntry> targets;
      for (std::size_t i = 0; i < names.size(); ++i)
        targets.push_back(GtkTargetEntry{const_cast<gchar*>(names[i]), 0, static_cast<guint>(i)});
      if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                       static_cast<guint>(targets.size()), serve, release, held)) {
        delete held;
        return {veradazud_types::in_error, ERR_CLIPBOARD_WRITE_FAILED};
      }
      return {};
    });
  }
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkApp::WindowEntry*>(data);
  // A page that loads anew has dropped the channels its frames went to.
  if (event == WEBKIT_LOAD_STARTED) remote_windows::page_load_started(w->label);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The stations' tiles are sent when they change; a page that has just
  // loaded hears every station with the next refresh.
  if (!w->external) veradazud_server::models::server::window_page_loaded();
  if (!w->show_when_loaded || !w->window) return;
  w->show_when_loaded = false;
  gtk_widget_show_all(w->window);
}

// Pages of the interface never navigate away from its own scheme; an
// external page must not reach the bridge. The web-search window alone shows
// external https pages (it has no bridge), and so does the PlayStation
// Network sign-in window, whose filter catches the sign-in's redirect.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  std::string const uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  auto const* w = static_cast<GtkApp::WindowEntry const*>(data);
  // An external window with a filter of its own (the sign-in window) hands
  // each address to it first: what it blocks is never loaded.
  if (w && w->external) {
    if (auto const filter = windows::navigation_filter(w->label); filter && !filter(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  bool const allowed = w && w->external ? uri.rfind("https://", 0) == 0 : is_app_uri(uri);
  if (allowed || uri == "about:blank") {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  vzlog::warn(LOG_TARGET, "navigation outside the interface refused", {{"uri", uri}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

std::shared_ptr<DesktopClipboard> gtk_desktop_clipboard() { return std::make_shared<GtkDesktopClipboard>(); }

GtkApp::GtkApp(ShellContext context, int argc, char** argv) : context_(std::move(context)), argc_(argc), argv_(argv) {}

GtkApp::~GtkApp() = default;

GtkApp::WindowEntry* GtkApp::find(std::string const& label) {
  for (auto& w : windows_)
    if (w->label == label && w->window) return w.get();
  return nullptr;
}

void GtkApp::build() {
  web_context_ = webkit_web_context_new();
  register_scheme(web_context_);
  for (auto const& spec : context_.windows) create_window(spec);
  dispatcher_ = std::make_unique<dispatch::Dispatcher>(*this, runtime_a().executor(), dispatch::all_commands());
  // The screenshot tools hide the main window for a capture of the screen.
  class MainVisibility final : public MainWindowVisibility {
   public:
    explicit MainVisibility(GtkApp& app) : app_(app) {}
    veradazud_types::Result<void> hide_main() override { return app_.hide_window(MAIN_LABEL); }
    void show_and_focus_main() override {
      (void)app_.show_window(MAIN_LABEL);
      (void)app_.focus_window(MAIN_LABEL);
    }

   private:
    GtkApp& app_;
  };
  managed_.manage<MainWindowVisibility>(std::make_shared<MainVisibility>(*this));
  class Handoff final : public DesktopHandoff {
   public:
    veradazud_types::Result<void> copy_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height) override {
      auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(rgba));
      return on_main_wait([&]() -> veradazud_types::Result<void> {
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                 static_cast<int>(height), static_cast<int>(width) * 4, nullptr,
                                                 nullptr);
        if (!pb) return {veradazud_types::in_error, "cannot make a picture of that size"};
        // The clipboard keeps the picture it is given: one that owns its pixels.
        GdkPixbuf* owned = gdk_pixbuf_copy(pb);
        g_object_unref(pb);
        if (!owned) return {veradazud_types::in_error, "out of memory for the picture"};
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), owned);
        g_object_unref(owned);
        return {};
      });
    }
    veradazud_types::Result<void> open_folder(std::string const& path) override {
      return on_main_wait([&]() -> veradazud_types::Result<void> {
        GError* err = nullptr;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
        if (uri) {
          g_app_info_launch_default_for_uri(uri, nullptr, &err);
          g_free(uri);
        }
        if (!err) return {};
        std::string const text = err->message;
        g_error_free(err);
        return {veradazud_types::in_error, text};
      });
    }
  };
  managed_.manage<DesktopHandoff>(std::make_shared<Handoff>());
  managed_.manage<DesktopClipboard>(gtk_desktop_clipboard());
}

GtkApp::WindowEntry& GtkApp::add_window(std::string const& label, std::string const& url, bool external) {
  auto entry = std::make_unique<WindowEntry>();
  entry->label = label;
  entry->url = url;
  entry->external = external;
  entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(entry->window), "vz-app", this);

  entry->content = webkit_user_content_manager_new();
  if (!external) {
    webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, "vz", nullptr);
    g_signal_connect(entry->content, "script-message-with-reply-received::vz", G_CALLBACK(on_message), entry.get());
    std::string const allow = std::string(SCHEME) + "://*/*";
    char const* allow_list[] = {allow.c_str(), nullptr};
    auto* script = webkit_user_script_new(BRIDGE_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(entry->content, script);
    webkit_user_script_unref(script);
  }

  // The view spawns its helper processes with every inheritable descriptor.
  veradazud_types::mark_open_descriptors_close_on_exec();
  entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", entry->content, nullptr));
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_policy), entry.get());
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  if (context_.selftest) g_signal_connect(entry->view, "notify::title", G_CALLBACK(on_title), entry.get());
  gtk_container_add(GTK_CONTAINER(entry->window), GTK_WIDGET(entry->view));

  g_signal_connect(entry->window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(entry->window, "size-allocate", G_CALLBACK(on_size), entry.get());
  g_signal_connect(entry->window, "destroy", G_CALLBACK(on_destroy), entry.get());
  windows_.push_back(std::move(entry));
  return *windows_.back();
}

void GtkApp::create_window(ShellContext::Window const& spec) {
  auto& w = add_window(spec.label, spec.url, false);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
}

veradazud_types::Result<void> GtkApp::create_window_here(WindowSpec const& spec) {
  if (find(spec.label)) return {veradazud_types::in_error, "a window with the label `" + spec.label + "` already exists"};
  if (spec.label.empty()) return {veradazud_types::in_error, "a window needs a label"};
  if (quitting_) return {veradazud_types::in_error, "the application is closing"};
  std::string url = spec.url;
  if (!spec.external) {
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = std::string(SCHEME) + "://app/" + url;
  }
  auto& w = add_window(spec.label, url, spec.external);
  auto* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_size) gtk_widget_set_size_request(w.window, spec.min_size->first, spec.min_size->second);
  gtk_window_set_resizable(win, spec.resizable ? TRUE : FALSE);
  // Without minimise and maximise buttons: a dialog's title bar.
  if (!spec.minimizable) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_decorated(win, spec.decorated ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec.background) {
    auto const& c = *spec.background;
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(w.view, &rgba);
    auto* css = gtk_css_provider_new();
    std::string const rule = "window { background-color: rgba(" + std::to_string(c[0]) + "," + std::to_string(c[1]) +
                             "," + std::to_string(c[2]) + "," + std::to_string(c[3] / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  w.show_when_loaded = !spec.visible;
  webkit_web_view_load_uri(w.view, w.url.c_str());
  if (spec.visible) gtk_widget_show_all(w.window);
  return {};
}

int GtkApp::run(int single_instance_fd) {
  if (single_instance_fd >= 0) {
    g_unix_fd_add(
        single_instance_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<GtkApp*>(data)->serve_single_instance();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  return exit_code_;
}

void GtkApp::on_ready() {
  veradazud_types::Result<void> r;
  try {
    r = setup(*this);
  } catch (...) {
    panic_hook::report(std::current_exception());
    panic_hook::end_process(101);
  }
  if (!r && r.error().rfind(ERR_DATA_ROOT_UNUSABLE, 0) == 0) {
    // Not a fault of the program: the data folder's own line said what to
    // do. The start leaves nothing behind.
    on_final_exit();
    panic_hook::end_process(1);
  }
  if (!r) {
    panic_hook::report(r.error(), "setup");
    panic_hook::end_process(101);
  }
  // An interrupt ended the start-up: its exit request follows; no window.
  if (startup_interrupted()) return;
  for (auto& w : windows_) {
    webkit_web_view_load_uri(w->view, w->url.c_str());
    gtk_widget_show_all(w->window);
  }
}

void GtkApp::serve_single_instance() {
  if (single_instance_serve_ && single_instance_serve_()) {
    present_main_window();
    vzlog::info(LOG_TARGET, "second launch: main window brought forward");
  }
}

// ---- events ------------------------------------------------------------------------

veradazud_types::Result<void, UiEmitError> GtkApp::emit_event(std::string_view name, std::string json_payload) {
  std::string n(name);
  if (!valid_event_name(n)) {
    return UiEmitError{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + n};
  }
  on_main([this, n = std::move(n), p = std::move(json_payload)] { deliver_event(n, p); });
  return {};
}

veradazud_types::Result<void, UiEmitError> GtkApp::emit_events(std::vector<std::pair<std::string, std::string>> events) {
  veradazud_types::Result<void, UiEmitError> first{};
  std::vector<std::pair<std::string, std::string>> batch = take_late();
  batch.reserve(batch.size() + events.size());
  for (auto& e : events) {
    if (!valid_event_name(e.first)) {
      if (first) {
        first = UiEmitError{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + e.first};
      }
      continue;
    }
    batch.push_back(std::move(e));
  }
  if (!batch.empty()) on_main([this, b = std::move(batch)] { deliver_events(b); });
  return first;
}

veradazud_types::Result<void, UiEmitError> GtkApp::emit_event_late(std::string_view name, std::string json_payload) {
  std::string n(name);
  if (!valid_event_name(n)) {
    return UiEmitError{"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + n};
  }
  bool arm = false;
  {
    std::lock_guard lk(late_mu_);
    late_.emplace_back(std::move(n), std::move(json_payload));
    arm = !late_timer_armed_;
    late_timer_armed_ = true;
  }
  if (arm) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1000,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkApp*>(data);
          std::vector<std::pair<std::string, std::string>> late;
          {
            // A notice that comes after this arms the next timer.
            std::lock_guard lk(self->late_mu_);
            late.swap(self->late_);
            self->late_timer_armed_ = false;
          }
          if (!late.empty()) self->deliver_events(late);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> GtkApp::take_late() {
  std::lock_guard lk(late_mu_);
  std::vector<std::pair<std::string, std::string>> out;
  out.swap(late_);
  return out;
}

void GtkApp::deliver_event(std::string const& name, std::string const& payload) {
  std::string const script = event_script(name, payload);
  for (auto& w : windows_) {
    if (w->window && is_app_uri(current_uri(w->view))) run_script(w->view, script);
  }
  std::vector<std::function<void(std::string const&)>> matching;
  {
    std::lock_guard lk(listeners_mu_);
    auto const [b, e] = listeners_.equal_range(name);
    for (auto it = b; it != e; ++it) matching.push_back(it->second);
  }
  for (auto const& l : matching) l(payload);
}

// One script per page for the whole batch: each evaluation is a message to
// the page's process and a script compiled there, which a crowd of station
// tiles would otherwise pay one by one.
void GtkApp::deliver_events(std::vector<std::pair<std::string, std::string>> const& events) {
  std::size_t size = 0;
  for (auto const& [name, payload] : events) size += name.size() + payload.size() + 64;
  std::string script;
  script.reserve(size);
  for (auto const& [name, payload] : events) append_event_script(script, name, payload);
  for (auto& w : windows_) {
    if (w->window && is_app_uri(current_uri(w->view))) run_script(w->view, script);
  }
  for (auto const& [name, payload] : events) {
    std::vector<std::function<void(std::string const&)>> matching;
    {
      std::lock_guard lk(listeners_mu_);
      auto const [b, e] = listeners_.equal_range(name);
      for (auto it = b; it != e; ++it) matching.push_back(it->second);
    }
    for (auto const& l : matching) l(payload);
  }
}

void GtkApp::listen(std::string event, std::function<void(std::string const&)> listener) {
  std::lock_guard lk(listeners_mu_);
  listeners_.emplace(std::move(event), std::move(listener));
}

void GtkApp::send_channel(std::string const& window, std::uint64_t channel_id, std::vector<std::uint8_t> bytes) {
  on_main([this, window, channel_id, bytes = std::move(bytes)] {
    auto* w = find(window);
    if (!w || !is_app_uri(current_uri(w->view))) return;
    gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
    run_script(w->view, "window.__VZ_BRIDGE__&&window.__VZ_BRIDGE__.deliver(" + std::to_string(channel_id) + ",\"" +
                            b64 + "\");");
    g_free(b64);
  });
}

// ---- window events -------------------------------------------------------------

bool GtkApp::on_close_requested(WindowEntry& w) {
  if (w.label == MAIN_LABEL) {
    (void)emit_event(EVENT_APP_CLOSE_REQUESTED, "null");
    return true;  // vetoed: the interface decides
  }
  remote_windows::window_closed(*this, runtime_a().executor(), w.label, remote_window_mac(w.label));
  return false;
}

void GtkApp::on_resized(WindowEntry& w, int width, int height) {
  if (width == w.last_width && height == w.last_height) return;
  w.last_width = width;
  w.last_height = height;
  (void)emit_event(EVENT_WINDOW_RESIZED, "null");
}

void GtkApp::on_destroyed(WindowEntry& w) {
  print_out("Destroying app");
  w.window = nullptr;
  // An external window's filter ends with it: a later window of the same
  // label installs its own before it is built.
  if (w.external) windows::clear_navigation_filter(w.label);
}

// ---- the other windows ----------------------------------------------------------

std::vector<std::string> GtkApp::window_labels() {
  return on_main_wait([this] {
    std::vector<std::string> out;
    for (auto const& w : windows_)
      if (w->window) out.push_back(w->label);
    return out;
  });
}

bool GtkApp::window_exists(std::string const& label) {
  return on_main_wait([&] { return find(label) != nullptr; });
}

veradazud_types::Result<void> GtkApp::create_window(WindowSpec const& spec) {
  return on_main_wait([&] { return create_window_here(spec); });
}

namespace {
veradazud_types::Result<void> no_window(std::string const& label) {
  return {veradazud_types::in_error, "window not found: " + label};
}
}  // namespace

veradazud_types::Result<void> GtkApp::show_window(std::string const& label) {
  return on_main_wait([&]() -> veradazud_types::Result<void> {
    auto* w = find(label);
    if (!w) return no_window(label);
    w->show_when_loaded = false;
    gtk_widget_show_all(w->window);
    return {};
  });
}

veradazud_types::Result<void> GtkApp::hide_window(std::string const& label) {
  return on_main_wait([&]() -> veradazud_types::Result<void> {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_hide(w->window);
    return {};
  });
}

veradazud_types::Result<void> GtkApp::focus_window(std::string const& label) {
  return on_main_wait([&]() -> veradazud_types::Result<void> {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  });
}

veradazud_types::Result<void> GtkApp::emit_to_window(std::string const& label, std::string_view event,
                                                     std::string json_payload) {
  std::string name(event);
  if (!valid_event_name(name)) return {veradazud_types::in_error, "invalid event name: " + name};
  return on_main_wait([&]() -> veradazud_types::Result<void> {
    auto* w = find(label);
    if (!w) return no_window(label);
    if (is_app_uri(current_uri(w->view))) {
      run_script(w->view, "window.__VZ_BRIDGE__&&window.__VZ_BRIDGE__.emit(" + nlohmann::json(name).dump() + "," +
                              json_payload + ");");
    }
    return {};
  });
}

veradazud_types::Result<void> GtkApp::close_window(std::string const& label) {
  return on_main_wait([&]() -> veradazud_types::Result<void> {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
  });
}

void GtkApp::set_window_theme(std::string const&, WindowTheme theme) {
  on_main_wait([theme] {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 theme == WindowTheme::Dark ? TRUE : FALSE, nullptr);
  });
}

// ---- file dialogs -----------------------------------------------------------------

namespace {

struct DialogJob {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(FileDialogAnswer)> done;
};

// A chosen entry as text: its local path (invalid UTF-8 replaced), or its URL
// when it has no local path.
std::vector<std::string> chosen_entries(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    auto* file = G_FILE(it->data);
    if (char* local = g_file_get_path(file)) {
      out.push_back(veradazud_db::maintenance::lossy_utf8(local));
      g_free(local);
    } else if (char* uri = g_file_get_uri(file)) {
      out.push_back(uri);
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_entries(GTK_FILE_CHOOSER(native));
  g_object_unref(job->dialog);
  auto done = std::move(job->done);
  done(std::move(answer));
}

}  // namespace

void GtkApp::show_file_dialog(FileDialogRequest request, std::function<void(FileDialogAnswer)> done) {
  on_main([request = std::move(request), done = std::move(done)]() mutable {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    char const* accept = "_Open";
    switch (request.kind) {
      case FileDialogKind::OpenFile:
      case FileDialogKind::OpenFiles: break;
      case FileDialogKind::OpenFolder:
      case FileDialogKind::OpenFolders: action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER; break;
      case FileDialogKind::Save:
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
        break;
    }
    auto* dialog = gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr, nullptr, action,
                                               accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::OpenFiles ||
                                                      request.kind == FileDialogKind::OpenFolders);
    if (request.kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    if (request.file_name) {
      if (request.kind == FileDialogKind::Save) {
        gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
      } else {
        std::string const full = request.start_folder ? *request.start_folder + "/" + *request.file_name : *request.file_name;
        gtk_file_chooser_set_filename(chooser, full.c_str());
      }
    }
    for (auto const& f : request.filters) {
      auto* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (auto const& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    auto* job = new DialogJob{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// ---- exit ------------------------------------------------------------------------

void GtkApp::exit(int code) {
  on_main([this, code] { on_exit_request(code); });
}

void GtkApp::restart() { exit(RESTART_EXIT_CODE); }

void GtkApp::on_exit_request(int code) {
  if (quitting_) return;
  if (!on_exit_requested(*this, code)) return;
  on_final_exit();
  exit_code_ = code;
  quitting_ = true;
  gtk_main_quit();
}

veradazud_types::Result<std::string> GtkApp::app_config_dir() {
  return {boost::system::in_place_value,
          (veradazud_server::models::app_paths::user_config_dir() / "com.veradazud").string()};
}

// ---- main window -------------------------------------------------------------------

void GtkApp::present_main_window() {
  on_main([this] {
    auto* w = find(MAIN_LABEL);
    if (!w) return;
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

std::optional<MonitorInfo> GtkApp::main_window_monitor() {
  auto* w = find(MAIN_LABEL);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  gtk_widget_realize(w->window);
  GdkMonitor* monitor = nullptr;
  if (auto* gw = gtk_widget_get_window(w->window)) monitor = gdk_display_get_monitor_at_window(display, gw);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area, whole;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_monitor_get_geometry(monitor, &whole);
  MonitorInfo info;
  info.work_area = {double(area.x), double(area.y), double(area.width), double(area.height)};
  info.whole = {double(whole.x), double(whole.y), double(whole.width), double(whole.height)};
  return info;
}

void GtkApp::set_main_window_geometry(long x, long y, long width, long height) {
  auto* w = find(MAIN_LABEL);
  if (!w) return;
  gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(width), static_cast<int>(height));
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(x), static_cast<int>(y));
}

// ---- the command bridge ----------------------------------------------------------------

void GtkApp::on_script_message(WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  auto const answer_now = [&](bool ok, std::string const& json_text) {
    std::string env = std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + json_text + "}";
    JSCValue* v = jsc_value_new_string(js, env.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  if (!is_app_uri(current_uri(w.view))) {
    answer_now(false, nlohmann::json("the command bridge serves only the interface's own pages").dump());
    return;
  }
  nlohmann::json msg;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    auto parsed = dispatch::parse_message(text ? text : "");
    g_free(text);
    if (!parsed) {
      answer_now(false, nlohmann::json(parsed.error()).dump());
      return;
    }
    msg = std::move(*parsed);
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    answer_now(false, nlohmann::json("malformed command message").dump());
    return;
  }
  auto const name = msg["cmd"].get<std::string>();
  // Calls of the shell's own plug-ins never reach the dispatcher; this shell
  // has none.
  if (name.rfind("plugin:", 0) == 0) {
    answer_now(false, nlohmann::json(dispatch::command_not_found(name)).dump());
    return;
  }
  dispatch::UiCommandCall call;
  call.name = name;
  call.window = w.label;
  if (auto raw = msg.find("raw"); raw != msg.end() && raw->is_array()) {
    dispatch::RawBody bytes;
    for (auto const& b : *raw) bytes.push_back(static_cast<std::uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0));
    call.body = std::move(bytes);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    call.body = *args;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  call.reply = dispatch::Reply(call.name, [reply, js](bool ok, std::string text) {
    on_main([reply, js, ok, text = std::move(text)] {
      std::string env = std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + text + "}";
      JSCValue* v = jsc_value_new_string(js, env.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  if (!dispatcher_->dispatch(call)) {
    call.reply.err(nlohmann::json(dispatch::command_not_found(call.name)));
  }
}

// ---- self-test driver ---------------------------------------------------------------

void GtkApp::on_title_changed(WindowEntry& w) {
  char const* t = webkit_web_view_get_title(w.view);
  std::string const title = t ? t : "";
  static constexpr std::string_view PREFIX = "SELFTEST:";
  if (title.rfind(PREFIX, 0) != 0) return;
  auto const colon = title.find(':', PREFIX.size());
  if (colon == std::string::npos) return;
  std::string const report = title.substr(colon + 1);
  print_out("selftest: " + report);
  if (report == "ready" && !selftest_event_sent_) {
    selftest_event_sent_ = true;
    if (auto const* ui = veradazud_server::models::types::GLOBAL_APP_HANDLE.get()) {
      (void)ui->emit_json(EVENT_SELFTEST, nlohmann::json{{"n", 1}});
    }
  } else if (report.rfind("event ", 0) == 0 && !selftest_close_sent_) {
    selftest_close_sent_ = true;
    if (auto* main = find(MAIN_LABEL)) gtk_window_close(GTK_WINDOW(main->window));
  }
}

// ---- process -------------------------------------------------------------------------

ShellContext build_context() {
  ShellContext c;
  c.windows.push_back({MAIN_LABEL, "VeradAzud Server", 1280, 800, MAIN_URL});
  char const* st = std::getenv(SELFTEST_ENV);
  c.selftest = st && std::string(st) == "1";
  return c;
}

int run_shell(ShellContext context, std::unique_ptr<SingleInstance> guard, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    panic_hook::report("cannot open the display", "gtk_init");
    return 101;
  }
  // The application lives until the process ends; handles refer to it.
  auto* app = new GtkApp(std::move(context), argc, argv);
  app->build();
  int fd = -1;
  if (guard) {
    fd = guard->listen_fd();
    SingleInstance* g = guard.get();
    app->single_instance_serve_ = [g] { return g->serve_one(); };
  }
  int const code = app->run(fd);
  if (code == RESTART_EXIT_CODE) {
    guard.reset();  // the new process takes the lock over
    veradazud_types::log::shutdown();
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
    print_err("restart failed: " + std::string(std::strerror(errno)));
    return 1;
  }
  return code;
}

}  // namespace VeradAzud::shell
