#include "veradazud_capture_engine/screen.hpp"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_capture_engine::screen {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
};

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

std::string x_error_text(xcb_generic_error_t* e) {
  if (!e) return "no reply";
  std::string const text = "X error " + std::to_string(e->error_code) + " (request " +
                           std::to_string(e->major_code) + ", resource " + std::to_string(e->resource_id) + ")";
  std::free(e);
  return text;
}

Result<std::unique_ptr<Conn>> connect(std::optional<std::string> const& display) {
  auto conn = std::make_unique<Conn>();
  int screen_no = 0;
  conn->c = xcb_connect(display ? display->c_str() : nullptr, &screen_no);
  if (!conn->c || xcb_connection_has_error(conn->c)) return {in_error, "cannot open the X display"};
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  for (int i = 0; it.rem && i < screen_no; ++i) xcb_screen_next(&it);
  if (!it.rem) return {in_error, "the X display has no screen"};
  conn->screen = it.data;
  return conn;
}

// Bits per pixel of the server's Z-format image of that depth.
int bits_per_pixel(xcb_connection_t* c, std::uint8_t depth) {
  auto fit = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c));
  for (; fit.rem; xcb_format_next(&fit))
    if (fit.data->depth == depth) return fit.data->bits_per_pixel;
  return 0;
}

Result<RgbaImage> grab(Conn const& x, xcb_drawable_t drawable) {
  auto geo = own(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, drawable), nullptr));
  if (!geo) return {in_error, "the window does not exist"};
  std::uint64_t const w = geo->width, h = geo->height;
  if (w == 0 || h == 0) return {in_error, "the window has no size"};
  if (w * h > MAX_PIXELS) return {in_error, "imageTooLarge:" + std::to_string(w) + "x" + std::to_string(h)};
  // Only the true-colour layouts of today's desktops: 24 or 32 bits deep,
  // 4 bytes a pixel, blue first in memory.
  if ((geo->depth != 24 && geo->depth != 32) || bits_per_pixel(x.c, geo->depth) != 32 ||
      xcb_get_setup(x.c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return {in_error, "unsupported pixel format (depth " + std::to_string(geo->depth) + ")"};
  xcb_generic_error_t* err = nullptr;
  auto img = own(xcb_get_image_reply(
      x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, geo->width, geo->height, ~0u), &err));
  if (!img) return {in_error, x_error_text(err)};
  auto const* data = xcb_get_image_data(img.get());
  auto const len = static_cast<std::size_t>(xcb_get_image_data_length(img.get()));
  if (len < w * h * 4) return {in_error, "short image from the X server"};
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.resize(w * h * 4);
  bool const has_alpha = geo->depth == 32;
  for (std::size_t i = 0; i < w * h; ++i) {
    out.pixels[i * 4 + 0] = data[i * 4 + 2];
    out.pixels[i * 4 + 1] = data[i * 4 + 1];
    out.pixels[i * 4 + 2] = data[i * 4 + 0];
    out.pixels[i * 4 + 3] = has_alpha ? data[i * 4 + 3] : 0xFF;
  }
  return out;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto r = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's bytes, nothing when unset or unreadable.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  auto r = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1 << 16), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  auto const* v = static_cast<char const*>(xcb_get_property_value(r.get()));
  auto const n = xcb_get_property_value_length(r.get());
  return std::string(v, v + n);
}

std::vector<xcb_atom_t> atoms_of(std::optional<std::string> const& raw) {
  std::vector<xcb_atom_t> out;
  if (!raw) return out;
  for (std::size_t i = 0; i + 4 <= raw->size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, raw->data() + i, 4);
    out.push_back(a);
  }
  return out;
}

}  // namespace

Result<RgbaImage> bgra_frame_to_rgba(std::int32_t width, std::int32_t height, std::span<std::uint8_t const> bytes) {
  std::uint64_t const w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
  std::uint64_t const h = height < 0 ? 0 : static_cast<std::uint64_t>(height);
  if (w * h > MAX_PIXELS) return {in_error, "imageTooLarge:" + std::to_string(w) + "x" + std::to_string(h)};
  if (w == 0 || h == 0 || bytes.size() < w * h * 4)
    return {in_error, "shortFrame:" + std::to_string(w) + "x" + std::to_string(h) + ":" + std::to_string(bytes.size())};
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.resize(w * h * 4);
  for (std::size_t i = 0; i < w * h * 4; i += 4) {
    out.pixels[i] = bytes[i + 2];
    out.pixels[i + 1] = bytes[i + 1];
    out.pixels[i + 2] = bytes[i];
    out.pixels[i + 3] = bytes[i + 3];
  }
  return out;
}

std::vector<TopLevelWindow> capturable_windows(std::vector<TopLevelWindow> all) {
  std::vector<TopLevelWindow> out;
  for (auto& w : all)
    if (!w.minimized && !veradazud_types::text::trim(w.title).empty()) out.push_back(std::move(w));
  std::stable_sort(out.begin(), out.end(), [](TopLevelWindow const& a, TopLevelWindow const& b) {
    auto const an = veradazud_types::text::ascii_lower(a.app_name), bn = veradazud_types::text::ascii_lower(b.app_name);
    if (an != bn) return an < bn;
    return veradazud_types::text::ascii_lower(a.title) < veradazud_types::text::ascii_lower(b.title);
  });
  return out;
}

std::optional<std::uint32_t> own_window(std::vector<TopLevelWindow> const& all, std::uint32_t pid) {
  auto const largest = [&](auto&& belongs) {
    std::optional<std::uint32_t> best;
    std::uint64_t best_area = 0;
    for (auto const& w : all) {
      if (w.minimized || !belongs(w)) continue;
      if (!best || w.area >= best_area) best = w.id, best_area = w.area;
    }
    return best;
  };
  if (auto mine = largest([&](TopLevelWindow const& w) { return w.pid == pid; })) return mine;
  return largest([](TopLevelWindow const& w) {
    return veradazud_types::text::ascii_lower(w.app_name).find("veradazud") != std::string::npos;
  });
}

Result<RgbaImage> capture_screen(std::optional<std::string> const& display) {
  auto x = connect(display);
  if (!x) return {in_error, x.error()};
  return grab(**x, (*x)->screen->root);
}

Result<std::vector<TopLevelWindow>> top_level_windows(std::optional<std::string> const& display) {
  auto xr = connect(display);
  if (!xr) return {in_error, xr.error()};
  auto const& x = **xr;
  auto* c = x.c;
  std::vector<xcb_window_t> ids;
  auto const listed = atoms_of(property(c, x.screen->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
  if (!listed.empty()) {
    ids.assign(listed.begin(), listed.end());
  } else {
    // No window manager keeps a list: the root's own children.
    xcb_generic_error_t* err = nullptr;
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, x.screen->root), &err));
    if (!tree) return {in_error, x_error_text(err)};
    auto const* kids = xcb_query_tree_children(tree.get());
    ids.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
  }
  auto const utf8 = atom(c, "UTF8_STRING");
  auto const net_name = atom(c, "_NET_WM_NAME");
  auto const net_state = atom(c, "_NET_WM_STATE");
  auto const hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  auto const wm_state = atom(c, "WM_STATE");
  auto const net_pid = atom(c, "_NET_WM_PID");
  std::vector<TopLevelWindow> out;
  for (auto id : ids) {
    auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!attrs) continue;  // gone meanwhile
    TopLevelWindow w;
    w.id = id;
    auto title = property(c, id, net_name, utf8);
    if (!title) title = property(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    w.title = title.value_or("");
    // WM_CLASS: instance and class, each ending in a zero byte.
    if (auto cls = property(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      auto const first = cls->find('\0');
      if (first != std::string::npos && first + 1 < cls->size())
        w.app_name = cls->substr(first + 1, cls->find('\0', first + 1) - first - 1);
      else
        w.app_name = cls->substr(0, first);
    }
    auto const states = atoms_of(property(c, id, net_state, XCB_ATOM_ATOM));
    bool const iconic_state = [&] {
      auto s = property(c, id, wm_state, wm_state);
      if (!s || s->size() < 4) return false;
      std::uint32_t v;
      std::memcpy(&v, s->data(), 4);
      return v == 3;  // IconicState
    }();
    if (auto p = property(c, id, net_pid, XCB_ATOM_CARDINAL); p && p->size() >= 4) {
      std::uint32_t v;
      std::memcpy(&v, p->data(), 4);
      w.pid = v;
    }
    if (auto geo = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr)))
      w.area = std::uint64_t{geo->width} * geo->height;
    w.minimized = attrs->map_state != XCB_MAP_STATE_VIEWABLE || iconic_state ||
                  std::find(states.begin(), states.end(), hidden) != states.end();
    out.push_back(std::move(w));
  }
  return out;
}

Result<RgbaImage> capture_window(std::uint32_t id, std::optional<std::string> const& display) {
  auto x = connect(display);
  if (!x) return {in_error, x.error()};
  return grab(**x, id);
}

}  // namespace veradazud_capture_engine::screen
