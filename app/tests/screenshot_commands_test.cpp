// The screenshot commands through the dispatcher against a private Xvfb: a
// shot of the screen with the main window hidden and brought back, windows
// listed and captured, crops, copies of shots only, and the shot sweep.

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include "dispatch_call.hpp"
#include "services/main_window_visibility.hpp"
#include "services/screenshot.hpp"
#include "test_support.hpp"
#include "x_server.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace fs = std::filesystem;
namespace shot = VeradAzud::screenshot;
using Json = nlohmann::json;

namespace {


// Writes each call down as text so a test can compare the exact sequence of hide and show. Hiding
// succeeds here, so the commands never meet a main window that refuses to go away.
struct MainWindow final : VeradAzud::MainWindowVisibility {
  std::vector<std::string> calls;
  veradazud_types::Result<void> hide_main() override {
    calls.push_back("hide");
    return {};
  }
  void show_and_focus_main() override { calls.push_back("show+focus"); }
};

// Keeps a picture's dimensions and byte count instead of its pixels, and the folder path as given.
// Both calls report success.
struct Desktop final : VeradAzud::DesktopHandoff {
  std::vector<std::string> calls;
  veradazud_types::Result<void> copy_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) override {
    calls.push_back("image " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(rgba.size()));
    return {};
  }
  veradazud_types::Result<void> open_folder(std::string const& path) override {
    calls.push_back("open " + path);
    return {};
  }
};

// Member order matters: the dispatcher is built from app and the executor of runtimes, so both are
// declared before it and, as C++ destroys members in reverse, outlive it. The two fakes are held
// as shared pointers so a test can still read their call lists after they are registered with the
// app.
struct Screens {
  vz_test::TempHome home;
  vz_test::XServer x{"200x100x24"};
  vz_test::TestRuntimes runtimes;
  vz_test::FakeApp app;
  VeradAzud::dispatch::Dispatcher dispatcher{app, runtimes.a.executor(), VeradAzud::dispatch::all_commands()};
  std::shared_ptr<MainWindow> main = std::make_shared<MainWindow>();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  Screens() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    ::setenv("DISPLAY", x.display().c_str(), 1);
    app.managed().manage<VeradAzud::MainWindowVisibility>(main);
    app.managed().manage<VeradAzud::DesktopHandoff>(desktop);
  }
  // DISPLAY belongs to the whole process, so it is removed here; otherwise a later test would look
  // for an X server that has gone.
  ~Screens() { ::unsetenv("DISPLAY"); }
  // Returns the answer's value for success and refusal alike, which is why refusals are compared
  // as plain strings; ok tells the two apart. If no answer arrives, the expectation fails, ok
  // becomes false and the result is a null Json.
  Json call(std::string const& name, Json args, bool* ok = nullptr) {
    auto a = vz_test::dispatch_and_wait(dispatcher, name, std::move(args));
    EXPECT_TRUE(a) << name;
    if (ok) *ok = a && a->ok;
    return a ? a->value : Json();
  }
};

}  // namespace

TEST(ScreenshotCommands, ShotsOfTheScreenAndItsWindowsAreCroppedAndCopied) {
  Screens s;
  ASSERT_FALSE(s.x.display().empty()) << "Xvfb did not start";
  // A window of another program on the screen.
  auto* c = xcb_connect(s.x.display().c_str(), nullptr);
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto const win = xcb_generate_id(c);
  // The values must follow the order of the mask bits, background pixel first, then
  // override-redirect. 0x0000FF is pure blue on this 24-bit screen, and override-redirect keeps
  // any window manager from moving or framing the window.
  std::uint32_t const values[] = {0x0000FF, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 5, 5, 30, 20, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  std::string const title = "Notes";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_map_window(c, win);
  // The X server handles one client's requests in order, so a reply to this query proves that the
  // window has been created, titled and mapped. xcb allocates the reply with malloc and leaves
  // freeing it to the caller.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  // The whole screen, the main window hidden for it and back afterwards.
  auto const old = shot::shots_dir() / "shot-old.png";
  fs::create_directories(old.parent_path());
  std::ofstream(old) << "x";
  // 86,401 seconds is 24 × 3,600 plus one, just past a day, so the next shot should remove the
  // file.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::seconds(86401));
  bool ok = false;
  auto const full = s.call("screenshot_capture_fullscreen", {{"hideWindow", true}}, &ok);
  ASSERT_TRUE(ok) << full;
  // Comparing the whole list also proves that each call came once and that hiding came first.
  EXPECT_EQ(s.main->calls, (std::vector<std::string>{"hide", "show+focus"}));
  EXPECT_EQ(full["width"], 200);
  EXPECT_EQ(full["height"], 100);
  EXPECT_EQ(full["byteLen"], fs::file_size(full["path"].get<std::string>()));
  EXPECT_FALSE(fs::exists(old));  // swept: older than a day

  auto const listed = s.call("screenshot_list_windows", Json::object());
  // An assertion rather than an expectation, because the next line indexes the list.
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["title"], "Notes");
  auto const one = s.call("screenshot_capture_window", {{"windowId", win}}, &ok);
  ASSERT_TRUE(ok) << one;
  EXPECT_EQ(one["width"], 30);
  auto const blue = shot::decode_picture_file(one["path"].get<std::string>());
  ASSERT_TRUE(blue);
  // The first four bytes are the top left pixel in RGBA order: 0x0000FF becomes 0, 0, 255, and
  // alpha is 255 although the 24-bit screen has none.
  EXPECT_EQ(std::vector<std::uint8_t>(blue->pixels.begin(), blue->pixels.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(s.call("screenshot_capture_window", {{"windowId", 123456}}), "WINDOW_GONE:123456");
  xcb_disconnect(c);

  // Crops are held to the picture.
  std::string const path = full["path"];
  // x = 500 lies beyond the 200-pixel width, yet the crop succeeds with a single column; the
  // height of 5 fits and is kept.
  auto const crop = s.call("screenshot_crop", {{"path", path}, {"x", 500}, {"y", 0}, {"width", 10}, {"height", 5}});
  EXPECT_EQ(crop["width"], 1);
  EXPECT_EQ(crop["height"], 5);
  // An empty size is refused, unlike a position outside the picture.
  EXPECT_EQ(s.call("screenshot_crop", {{"path", path}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 5}}),
            "GENERIC:emptyCropRegion");
  auto const not_png = s.home.root() / "notes.txt";
  std::ofstream(not_png) << "plain text";
  auto const refused = s.call("screenshot_crop", {{"path", not_png.string()}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
  // rfind with position 0 tests for a prefix, so the rest of the message may vary.
  EXPECT_EQ(refused.get<std::string>().rfind("IO:", 0), 0u) << refused;

  // A copy of a shot lands, into a new folder; any other file is refused.
  auto const target = s.home.root() / "saved" / "a.png";
  EXPECT_TRUE(s.call("screenshot_save_as", {{"sourcePath", path}, {"targetPath", target.string()}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_EQ(fs::file_size(target), fs::file_size(path));
  // The source exists and is readable, so the refusal comes from its not being a shot. The check
  // below makes sure that no target file was left behind.
  EXPECT_EQ(s.call("screenshot_save_as", {{"sourcePath", not_png.string()}, {"targetPath", (s.home.root() / "b").string()}}),
            "IO:notAShot");
  EXPECT_FALSE(fs::exists(s.home.root() / "b"));

  // The desktop gets the picture and the shot's folder.
  EXPECT_TRUE(s.call("screenshot_copy_to_clipboard", {{"path", crop["path"]}}).is_null());
  EXPECT_TRUE(s.call("screenshot_reveal_in_folder", {{"path", path}}).is_null());
  EXPECT_EQ(s.call("screenshot_reveal_in_folder", {{"path", ""}}), "IO:noParentDirectory");
  // The crop is 1 × 5 pixels of 4 bytes, hence 20. The refused empty path added no entry.
  EXPECT_EQ(s.desktop->calls,
            (std::vector<std::string>{"image 1x5 20", "open " + fs::path(path).parent_path().string()}));

  EXPECT_EQ(s.call("screenshot_start_region", Json::object()), "GENERIC:regionSelectionUnavailable");
  EXPECT_EQ(s.call("screenshot_capture_window_interactive", Json::object()), "GENERIC:nativeWindowPickerUnavailable");
  EXPECT_EQ(s.call("screenshot_default_save_dir", Json::object()), (s.home.root() / "home").string());
}

// The window must be picked by process id: a foreign window is on the screen throughout, and the
// two differ in size and colour, so the shot shows which one was taken.
TEST(ScreenshotCommands, TheServersOwnWindowBecomesAShot) {
  Screens s;
  ASSERT_FALSE(s.x.display().empty()) << "Xvfb did not start";
  auto* c = xcb_connect(s.x.display().c_str(), nullptr);
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto const window = [&](std::int16_t x, std::uint16_t w, std::uint16_t h, std::uint32_t colour) {
    auto const id = xcb_generate_id(c);
    std::uint32_t const values[] = {colour, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, 5, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    // Waits for the server to catch up, so the window is already mapped when the caller runs a
    // command.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return id;
  };
  // Another program's window only: this process has none to show.
  window(5, 50, 50, 0xFF0000);
  EXPECT_EQ(s.call("screenshot_capture_app_window", Json::object()), "WINDOW_GONE:server window not found");

  // The server's window tells its process id, as toolkits do.
  auto const own = window(80, 40, 20, 0x00FF00);
  std::string const pid_atom = "_NET_WM_PID";
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(pid_atom.size()), pid_atom.data()), nullptr);
  std::uint32_t const pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::free(atom);
  // The process id must have reached the server before the command, which uses another connection,
  // looks for it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  bool ok = false;
  auto const shot_of_app = s.call("screenshot_capture_app_window", Json::object(), &ok);
  ASSERT_TRUE(ok) << shot_of_app;
  EXPECT_EQ(shot_of_app["width"], 40);
  EXPECT_EQ(shot_of_app["height"], 20);
  std::string const path = shot_of_app["path"];
  EXPECT_EQ(fs::path(path).parent_path(), shot::shots_dir());
  EXPECT_EQ(shot_of_app["byteLen"], fs::file_size(path));
  // A PNG shot of the window's pixels (they went through a JPEG).
  auto const green = shot::decode_picture_file(path);
  ASSERT_TRUE(green) << green.error();
  // Row 10, column 20 of a 40-pixel-wide picture: (10 × 40 + 20) × 4 = byte 1,680, the middle of
  // the window. JPEG is lossy, so the colours get a tolerance of 8, while alpha must be exact.
  auto const* p = green->pixels.data() + (10 * 40 + 20) * 4;
  EXPECT_LE(p[0], 8);
  EXPECT_GE(p[1], 247);
  EXPECT_LE(p[2], 8);
  EXPECT_EQ(p[3], 255);
  xcb_disconnect(c);

  // No X display to list windows from.
  ::setenv("DISPLAY", ":9999", 1);
  auto const refused = s.call("screenshot_capture_app_window", Json::object());
  // A failed window listing is reported differently from a listing without a match, which gives
  // WINDOW_GONE.
  EXPECT_EQ(refused.get<std::string>().rfind("GENERIC:captureSelfApp:window list: ", 0), 0u) << refused;
}

// 0x1F41 × 0x186A is 8001 × 6250, or 50,006,250 pixels, about 200 MB as RGBA. The file stops after
// its header chunk, so the expected error can only come from the claimed size.
TEST(ScreenshotCommands, APictureClaimingTooManyPixelsIsRefusedFromItsHeader) {
  vz_test::TempHome home;
  // A PNG signature and an IHDR of 8001 × 6250, without pixel data.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                   0, 0, 0x1F, 0x41, 0, 0, 0x18, 0x6A, 8, 6, 0, 0, 0};
  // PNG's CRC-32 covers the chunk type and data but not the length, so it starts at byte 12, after
  // the 8-byte signature and 4-byte length. It has to be right, or a decoder could reject the
  // header for its checksum instead of its size.
  auto const crc = [&] {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < png.size(); ++i) {
      c ^= png[i];
      // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied just for a 1 shifted out, without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  }();
  // PNG stores the checksum with its highest byte first.
  for (int sh = 24; sh >= 0; sh -= 8) png.push_back(static_cast<std::uint8_t>(crc >> sh));
  auto const file = home.root() / "big.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is decoded.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), static_cast<long>(png.size()));
  auto r = shot::decode_picture_file(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "IO:imageTooLarge:8001x6250");
}
