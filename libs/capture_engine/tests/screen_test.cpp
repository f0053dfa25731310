// The server PC's screen through a private Xvfb: the whole screen, the window
// list with its filter and order, one window by id; and the frame conversion.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "veradazud_capture_engine/screen.hpp"

extern char** environ;

namespace sc = veradazud_capture_engine::screen;

namespace {

// A private X server on a display it picks itself.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                     "320x200x24"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    bool const spawned = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (!spawned) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  std::string const& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Windows of one test client, kept while it is connected.
struct Client {
  xcb_connection_t* c;
  xcb_screen_t* screen;
  explicit Client(std::string const& display) : c(xcb_connect(display.c_str(), nullptr)) {
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  ~Client() { xcb_disconnect(c); }
  xcb_window_t window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t colour,
                      std::string const& title, std::string const& cls, bool map) {
    auto const id = xcb_generate_id(c);
    std::uint32_t const values[] = {colour, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(cls.size()), cls.data());
    if (map) xcb_map_window(c, id);
    xcb_aux_sync();
    return id;
  }
  void set_pid(xcb_window_t id, std::uint32_t pid) {
    auto const name = std::string("_NET_WM_PID");
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                    nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, r->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(r);
    xcb_aux_sync();
  }
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

std::vector<std::uint8_t> pixel(sc::RgbaImage const& img, std::uint32_t x, std::uint32_t y) {
  auto const at = (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {img.pixels.begin() + static_cast<long>(at), img.pixels.begin() + static_cast<long>(at) + 4};
}

}  // namespace

TEST(ServerScreen, TheScreenItsWindowsAndOneWindowAreCapturedAsRgba) {
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  Client client(x.display());
  auto const red = client.window(10, 10, 40, 30, 0xFF0000, "Beta", std::string("b\0Zeta\0", 7), true);
  client.window(100, 10, 20, 20, 0x00FF00, "alpha", std::string("a\0zeta\0", 7), true);
  client.window(150, 10, 20, 20, 0x0000FF, "   ", std::string("c\0Blank\0", 8), true);
  client.window(200, 10, 20, 20, 0x0000FF, "hidden", std::string("d\0Aaa\0", 6), false);
  client.window(250, 10, 20, 20, 0x0000FF, "nameless", "", true);
  client.set_pid(red, 4242);

  auto shot = sc::capture_screen(x.display());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 320u);
  EXPECT_EQ(shot->height, 200u);
  EXPECT_EQ(pixel(*shot, 15, 15), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*shot, 105, 15), (std::vector<std::uint8_t>{0, 255, 0, 255}));

  auto all = sc::top_level_windows(x.display());
  ASSERT_TRUE(all) << all.error();
  auto const listed = sc::capturable_windows(*all);
  std::vector<std::string> titles;
  for (auto const& w : listed) titles.push_back(w.title + "/" + w.app_name);
  // No application name sorts first; then by name and title, case aside.
  EXPECT_EQ(titles, (std::vector<std::string>{"nameless/", "alpha/zeta", "Beta/Zeta"}));
  for (auto const& w : *all) {
    if (w.id != red) continue;
    EXPECT_EQ(w.pid, 4242u);
    EXPECT_EQ(w.area, 40u * 30u);
  }
  EXPECT_EQ(sc::own_window(*all, 4242), red);

  auto win = sc::capture_window(red, x.display());
  ASSERT_TRUE(win) << win.error();
  EXPECT_EQ(win->width, 40u);
  EXPECT_EQ(win->height, 30u);
  EXPECT_EQ(pixel(*win, 39, 29), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_FALSE(sc::capture_window(0x7FFFFF, x.display()));
  EXPECT_FALSE(sc::capture_screen(std::string(":9999")));
}

TEST(ServerScreen, FramesAreConvertedFromTheirFirstBytesOrRefused) {
  std::vector<std::uint8_t> const bgra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  auto img = sc::bgra_frame_to_rgba(2, 1, bgra);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  struct Case {
    std::int32_t w, h;
    std::string error;
  };
  for (auto const& c : {Case{3, 1, "shortFrame:3x1:10"}, Case{-2, 1, "shortFrame:0x1:10"},
                        Case{50000, 50000, "imageTooLarge:50000x50000"}}) {
    auto r = sc::bgra_frame_to_rgba(c.w, c.h, bgra);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ServerScreen, TheServersOwnWindowIsItsLargestVisibleOne) {
  auto const win = [](std::uint32_t id, std::optional<std::uint32_t> pid, std::string app, std::uint64_t area,
                      bool minimized = false) {
    sc::TopLevelWindow w;
    w.id = id;
    w.pid = pid;
    w.app_name = std::move(app);
    w.area = area;
    w.minimized = minimized;
    return w;
  };
  struct Case {
    char const* what;
    std::vector<sc::TopLevelWindow> all;
    std::optional<std::uint32_t> expected;
  };
  for (auto const& c : std::vector<Case>{
           {"largest of the process", {win(1, 7, "", 100), win(2, 7, "", 900), win(3, 8, "VeradAzud", 5000)}, 2},
           {"last among equals", {win(1, 7, "", 100), win(2, 7, "", 100)}, 2},
           {"minimized left out", {win(1, 7, "", 100), win(2, 7, "", 900, true)}, 1},
           {"by name when the process has none visible",
            {win(1, 7, "", 900, true), win(2, 8, "veradazud-server", 10), win(3, std::nullopt, "VeradAzud", 20)},
            3},
           {"none", {win(1, 8, "notes", 100), win(2, 7, "VeradAzud", 100, true)}, std::nullopt},
       })
    EXPECT_EQ(sc::own_window(c.all, 7), c.expected) << c.what;
}
