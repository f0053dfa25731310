// The server's other windows: their labels, addresses and titles, bringing an
// open window forward, the one retry of a failed creation, and closing them
// all but the main one.

#include <gtest/gtest.h>

#include <thread>

#include "money_app_support.hpp"
#include "shell/shell.hpp"
#include "services/windows.hpp"

namespace w = VeradAzud::windows;
using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;

namespace {

// No real pause in tests; the pauses asked for are recorded.
struct Pauses {
  std::vector<std::chrono::milliseconds> asked;
  w::Sleep sleep() {
    return [this](std::chrono::milliseconds d) { asked.push_back(d); };
  }
};

std::vector<std::string> calls(vz_test::FakeApp& app) {
  std::lock_guard lk(app.mu);
  return app.window_calls;
}

// Waits until the fake application has seen `n` window requests.
bool wait_calls(vz_test::FakeApp& app, std::size_t n) {
  for (int i = 0; i < 300; ++i) {
    if (calls(app).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t lines_with(std::string const& text) {
  std::size_t n = 0;
  for (auto const& l : vz_test::log_capture().lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace

TEST(Windows, LabelsAddressesAndTitles) {
  EXPECT_EQ(w::screenshot_label("AA:BB:CC:DD:EE:FF"), "screenshot_AA_BB_CC_DD_EE_FF");
  EXPECT_EQ(w::remote_explorer_label("AA:BB:CC:DD:EE:FF"), "remote_explorer_AA_BB_CC_DD_EE_FF");
  EXPECT_EQ(w::remote_label("AA:BB:CC:DD:EE:FF"), "remote_AA_BB_CC_DD_EE_FF");
  EXPECT_EQ(VeradAzud::shell::remote_window_mac(w::remote_label("AA:BB:CC:DD:EE:FF")), "AA:BB:CC:DD:EE:FF");

  struct Case {
    std::string in, out;
  } const encoded[] = {{"Zoë PC", "Zo%C3%AB%20PC"}, {"a+b", "a%2Bb"}, {"-._~Az09", "-._~Az09"}, {"a/b:c", "a%2Fb%3Ac"}};
  for (auto const& c : encoded) EXPECT_EQ(w::urlencode(c.in), c.out) << c.in;

  EXPECT_EQ(w::screenshot_address("AA:BB", "", std::nullopt), "screenshot?mac=AA:BB");
  EXPECT_EQ(w::screenshot_address("AA:BB", "shots/1.webp", std::string("Zoë PC")),
            "screenshot?mac=AA:BB&img=shots/1.webp&name=Zo%C3%AB%20PC");

  EXPECT_EQ(w::remote_explorer_title("  ", "PC-7"), "Remote Explorer - PC-7");
  EXPECT_EQ(w::remote_explorer_title(" Files ", "   "), "Files");
  EXPECT_EQ(w::remote_explorer_address("AA:BB", "   ", ""), "remote-explorer?mac=AA%3ABB&name=%20%20%20");
  EXPECT_EQ(w::remote_explorer_address("AA:BB", "", "10.0.0.5"), "remote-explorer?mac=AA%3ABB&ip=10.0.0.5");

  EXPECT_EQ(w::remote_address("AA:BB", std::string("   ")), "/remote?mac=AA%3ABB&displayName=AA%3ABB");
  EXPECT_EQ(w::remote_address("AA:BB", std::string("Desk 1")), "/remote?mac=AA%3ABB&displayName=Desk%201");

  EXPECT_TRUE(w::gallery_items_allowed("a%2Cb"));
  EXPECT_TRUE(w::gallery_items_allowed("x-_.!~*'()9"));
  EXPECT_FALSE(w::gallery_items_allowed("a,b"));
  EXPECT_FALSE(w::gallery_items_allowed("a b"));

  auto const management = w::management_spec("members list");
  EXPECT_EQ(management.label, "members list");
  EXPECT_EQ(management.url, "/management?page=members list");
  EXPECT_TRUE(w::search_spec().external);
  EXPECT_TRUE(w::search_spec().visible);
  EXPECT_FALSE(w::settings_spec().visible);
}

TEST(Windows, PageRoutesAreServedTheIndexPage) {
  struct Case {
    char const* path;
    bool route;
  } const cases[] = {{"settings", true},   {"screenshot-gallery", true}, {"management", true},
                     {"index.html", false}, {"assets/app.js", false},     {"v1.2/page", true}};
  for (auto const& c : cases) EXPECT_EQ(VeradAzud::shell::is_page_route(c.path), c.route) << c.path;
}

TEST(Windows, AFailedCreationIsTriedOnceMoreAfterHalfASecond) {
  vz_test::log_capture();
  vz_test::FakeApp app;
  Pauses pauses;
  auto const warnings = lines_with("window creation failed, retrying once");
  auto const errors = lines_with("window creation failed after retry");

  app.fail_creates = 1;
  EXPECT_TRUE(w::open_reporting_window(app, pauses.sleep()));
  EXPECT_EQ(calls(app), (std::vector<std::string>{"create reporting", "create reporting"}));
  EXPECT_EQ(pauses.asked, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  EXPECT_TRUE(vz_test::log_capture().wait_for("window creation failed, retrying once"));
  EXPECT_EQ(lines_with("window creation failed, retrying once"), warnings + 1);
  EXPECT_EQ(lines_with("window creation failed after retry"), errors);

  // Both attempts fail: the second failure is returned, never a third try.
  vz_test::FakeApp failing;
  failing.fail_creates = 5;
  auto const r = w::open_remote_window_with_label(failing, "AA:BB", std::nullopt, pauses.sleep());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "creation failure 2");
  EXPECT_EQ(calls(failing).size(), 2u);
  EXPECT_TRUE(vz_test::log_capture().wait_for("first_error"));
  EXPECT_EQ(lines_with("window creation failed after retry"), errors + 1);
}

TEST(Windows, AnOpenWindowIsBroughtForwardNotOpenedTwice) {
  vz_test::FakeApp app;
  Pauses pauses;
  ASSERT_TRUE(w::open_reporting_window(app, pauses.sleep()));
  ASSERT_TRUE(w::open_reporting_window(app, pauses.sleep()));
  EXPECT_EQ(calls(app), (std::vector<std::string>{"create reporting", "focus reporting", "show reporting"}));

  w::open_settings_window(app, pauses.sleep());
  w::open_settings_window(app, pauses.sleep());
  w::open_remote_explorer_window(app, "AA:BB", "PC-7", "", "", pauses.sleep());
  w::open_remote_explorer_window(app, "AA:BB", "PC-7", "", "", pauses.sleep());
  auto const all = calls(app);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            (std::vector<std::string>{"create settings", "focus settings", "show settings",
                                      "create remote_explorer_AA_BB", "show remote_explorer_AA_BB",
                                      "focus remote_explorer_AA_BB"}));
  EXPECT_EQ(app.windows.at("remote_explorer_AA_BB").title, "Remote Explorer - PC-7");

  // The web-search window is never looked up: a second request fails.
  ASSERT_TRUE(w::open_embedded_msn(app));
  auto const again = w::open_embedded_msn(app);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already exists"), std::string::npos);
  EXPECT_TRUE(pauses.asked.empty());
}

TEST(Windows, ScreenshotRequests) {
  Pauses pauses;
  std::string const label = "screenshot_AA_BB";
  {
    // Open window, no image, not asked to open: nothing at all.
    vz_test::FakeApp app;
    app.windows[label] = {};
    w::open_screenshot_window(app, "AA:BB", std::string(""), std::nullopt, false, pauses.sleep());
    EXPECT_TRUE(calls(app).empty());
  }
  {
    // Open window with a new image: refreshed, then shown and focused.
    vz_test::FakeApp app;
    app.windows[label] = {};
    w::open_screenshot_window(app, "AA:BB", std::string("shots/2.webp"), std::nullopt, true, pauses.sleep());
    EXPECT_EQ(calls(app), (std::vector<std::string>{"emit " + label, "show " + label, "focus " + label}));
    ASSERT_EQ(app.window_events.size(), 1u);
    EXPECT_EQ(app.window_events[0].name, label + " screenshot-refresh");
    auto const payload = Json::parse(app.window_events[0].payload);
    EXPECT_EQ(payload["path"], "shots/2.webp");
    EXPECT_GT(payload["ts"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(payload.begin().key(), "path");
  }
  {
    // Closed window, not asked to open: nothing is created.
    vz_test::FakeApp app;
    w::open_screenshot_window(app, "AA:BB", std::string("x.webp"), std::nullopt, false, pauses.sleep());
    EXPECT_TRUE(calls(app).empty());
  }
  {
    vz_test::FakeApp app;
    w::open_screenshot_window(app, "AA:BB", std::string("x.webp"), std::string("Zoë PC"), true, pauses.sleep());
    ASSERT_TRUE(app.windows.contains(label));
    EXPECT_EQ(app.windows.at(label).url, "screenshot?mac=AA:BB&img=x.webp&name=Zo%C3%AB%20PC");
    EXPECT_EQ(app.windows.at(label).min_size, (std::pair<int, int>{640, 420}));
  }
}

TEST(Windows, GalleryItemsOutsideTheAllowedSetTouchNoWindow) {
  vz_test::FakeApp app;
  Pauses pauses;
  w::open_screenshot_gallery_window(app, "a,b", pauses.sleep());
  EXPECT_TRUE(calls(app).empty());
  w::open_screenshot_gallery_window(app, "a%2Cb", pauses.sleep());
  ASSERT_TRUE(app.windows.contains("screenshot_gallery"));
  EXPECT_EQ(app.windows.at("screenshot_gallery").url, "screenshot-gallery?items=a%2Cb");
  w::open_screenshot_gallery_window(app, "c", pauses.sleep());
  ASSERT_EQ(app.window_events.size(), 1u);
  EXPECT_EQ(Json::parse(app.window_events[0].payload), Json({{"items", "c"}}));
}

TEST(Windows, CommandsOpenWindowsAndOnlyTheMainWindowTakesATheme) {
  MoneyApp m;
  // No openIfMissing: a closed screenshot window is created.
  EXPECT_EQ(m.call("open_screenshot_window", {{"mac", "AA:BB"}}), Json());
  ASSERT_TRUE(wait_calls(m.app, 1));
  EXPECT_EQ(calls(m.app)[0], "create screenshot_AA_BB");

  bool ok = true;
  m.call("open_management_window", {{"page", "stock"}}, &ok);
  EXPECT_FALSE(ok) << "the title is a required argument";
  EXPECT_EQ(m.call("open_management_window", {{"page", "stock"}, {"title", "Stock"}}), Json());
  ASSERT_TRUE(wait_calls(m.app, 2));
  EXPECT_EQ(m.app.windows.at("stock").url, "/management?page=stock");

  auto glass = vz_test::dispatch_and_wait(m.dispatcher, "set_window_glass", {{"enabled", true}, {"dark", true}},
                                          "settings");
  ASSERT_TRUE(glass && glass->ok);
  EXPECT_EQ(glass->value, false);
  EXPECT_EQ(calls(m.app).size(), 2u);
  glass = vz_test::dispatch_and_wait(m.dispatcher, "set_window_glass", {{"enabled", true}, {"dark", true}}, "main");
  ASSERT_TRUE(glass && glass->ok);
  EXPECT_EQ(glass->value, false);
  EXPECT_EQ(calls(m.app).back(), "dark main");

  // The remote explorer asks for the sign-in area's explorer right first.
  auto const plain = m.add_cashier("plain", rt::Default{});
  m.sign_in(plain);
  EXPECT_EQ(m.call("open_remote_explorer_window", {{"mac", "AA:BB"}, {"name", "PC"}, {"ip", ""}, {"title", ""}}),
            "cashierPermissionDenied");
  auto const admin = m.add_cashier("boss", rt::Admin{});
  m.sign_in(admin);
  EXPECT_EQ(m.call("open_remote_explorer_window", {{"mac", "AA:BB"}, {"name", "PC"}, {"ip", ""}, {"title", ""}}),
            Json());
  ASSERT_TRUE(wait_calls(m.app, 4));
  EXPECT_TRUE(m.app.windows.contains("remote_explorer_AA_BB"));
}

TEST(Windows, SignOutAndExitCloseEveryWindowButTheMainOne) {
  MoneyApp m;
  for (auto const* label : {"main", "settings", "remote_AA_BB", "screenshot_gallery"}) m.app.windows[label] = {};
  EXPECT_EQ(m.call("cashier_logout"), Json());
  EXPECT_EQ(m.app.window_labels(), std::vector<std::string>{"main"});
  auto const closes = calls(m.app);
  EXPECT_EQ(closes.size(), 3u);
  for (auto const& c : closes) EXPECT_EQ(c.rfind("close ", 0), 0u) << c;

  m.app.windows["reporting"] = {};
  EXPECT_EQ(m.call("exit_app"), Json());
  EXPECT_EQ(m.app.window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(m.app.exits, std::vector<int>{0});
}
