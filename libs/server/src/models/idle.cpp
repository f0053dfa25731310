/*
 * Asks the desktop how long the user has been idle and gives the answer in seconds. os_idle_ms
 * picks the source by session type: an idle monitor on D-Bus for Wayland, the X screen saver
 * extension otherwise. Both report milliseconds, which get_os_idle_s converts. The calls block and
 * keep no state here between them; failures come back as error text.
 */
#include "veradazud_server/models/idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace veradazud_server::models::idle {

namespace {

using veradazud_types::in_error;

// Opens a display connection for each query. The guards are destroyed in reverse order, so the
// info block is freed before the display closes.
Result<std::uint64_t> x11_idle_ms() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {in_error, "cannot open X display"};
  std::unique_ptr<Display, int (*)(Display*)> guard(dpy, XCloseDisplay);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
    return {in_error, "X screen saver extension not available"};
  }
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return {in_error, "cannot allocate screen saver info"};
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info_guard(info, XFree);
  if (!XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) return {in_error, "screen saver query failed"};
  return static_cast<std::uint64_t>(info->idle);
}

// Takes over the error and frees it, so `err` must not be used afterwards. A null error is allowed
// and gives a general text.
std::string take_error(GError* err) {
  std::string s = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return s;
}

// The desktop's idle monitor on the session bus: find a bus name that offers
// one, then ask it for the idle time in milliseconds.
Result<std::uint64_t> wayland_idle_ms() {
  GError* err = nullptr;
  // GLib shares one session bus connection within the process; the guard drops just the reference
  // taken here.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return {in_error, take_error(err)};
  std::unique_ptr<GDBusConnection, void (*)(gpointer)> bus_guard(bus, g_object_unref);

  // The same `err` can serve each call because GLib wants it null on entry, and every failure
  // returns at once. The timeout is 5000 ms, so the two calls can block for about ten seconds
  // together.
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!names) return {in_error, take_error(err)};
  std::string service;
  {
    GVariantIter* it = nullptr;
    g_variant_get(names, "(as)", &it);
    gchar* name = nullptr;
    while (g_variant_iter_loop(it, "s", &name)) {
      if (std::string_view(name).find("IdleMonitor") != std::string_view::npos) {
        service = name;
        break;
      }
    }
    g_variant_iter_free(it);
    g_variant_unref(names);
  }
  if (service.empty()) return {in_error, "No IdleMonitor service found"};
  // The object path follows from the bus name: "org.gnome.Mutter.IdleMonitor" becomes
  // "/org/gnome/Mutter/IdleMonitor/Core". The bus name also serves as the interface name.
  std::string path = "/" + service;
  for (auto& c : path)
    if (c == '.') c = '/';
  path += "/Core";
  GVariant* r = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), service.c_str(), "GetIdletime",
                                            nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            &err);
  if (!r) return {in_error, take_error(err)};
  // The "(t)" format writes a 64-bit unsigned value, so the variable must have exactly that width.
  guint64 ms = 0;
  g_variant_get(r, "(t)", &ms);
  g_variant_unref(r);
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

// An unset variable or any value other than "wayland" leads to X11.
Result<std::uint64_t> os_idle_ms() {
  char const* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return wayland_idle_ms();
  return x11_idle_ms();
}

Result<std::uint64_t> get_os_idle_s() {
  auto r = os_idle_ms();
  if (!r) return {in_error, r.error()};
  return whole_seconds(*r);
}

}  // namespace veradazud_server::models::idle
