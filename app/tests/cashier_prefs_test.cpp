// The signed-in cashier's own look of the window through the dispatcher: the
// files under "cashiers", the checks of the single-field commands, atomic
// replacement, overlapping commands and removal with the account.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "services/cashier_prefs.hpp"
#include "money_app_support.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace rt = veradazud_types::types::general::cashier_role_type;

namespace {

// The application with its data folder set up, plus direct access to the preference files, so
// tests can compare what a command answers with what is on disk. Each cashier has one file, named
// after the account id.
class PrefsApp : public MoneyApp {
 public:
  PrefsApp() { veradazud_server::models::app_paths::init(home.install_root(), {}); }
  fs::path folder() const { return veradazud_server::models::app_paths::paths()->settings_dir / "cashiers"; }
  fs::path file_of(std::string const& id) const { return folder() / (id + ".json"); }
  // Binary mode keeps the bytes exact. A file that does not exist reads as an empty text.
  std::string read(fs::path const& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(fs::path const& p, std::string const& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next command reads it.
    std::ofstream(p, std::ios::binary) << text;
  }
  // The answer's value on success, or the error text.
  Json answer(std::string const& name, Json args = Json::object()) {
    bool ok = false;
    auto v = call(name, std::move(args), &ok);
    // Errors are wrapped in an object, so a refusal cannot pass for a successful answer of the
    // same text. The error() helper below builds the same shape.
    return ok ? v : Json{{"error", v}};
  }
};

Json error(char const* code) { return Json{{"error", code}}; }

// What a load answers when nothing is stored: all fields present and null. Tests set just the
// fields they expect; a field added to the preferences has to be added here too, or the
// comparisons fail.
Json all_null() {
  Json j = Json::object();
  for (auto const* k : {"theme", "expanded_sidebar", "scale_factor", "monitoring_view", "client_card_gap",
                        "client_card_scale", "client_order_mode", "classic_icon_style", "console_view",
                        "console_icon_style", "client_filter", "classic_layout", "classic_layout_locked",
                        "wifi_devices_view", "wifi_device_card_scale", "home_layout"}) {
    j[k] = nullptr;
  }
  return j;
}

TEST(CashierPreferences, LoadWithoutFileIsAllNullAndCreatesNothing) {
  PrefsApp m;
  m.sign_in(m.add_cashier("ana", rt::Default{}));
  EXPECT_EQ(m.answer("load_cashier_preferences"), all_null());
  // A load must not even create the folder.
  EXPECT_FALSE(fs::exists(m.folder()));
}

// The full save and the layout command share one file, and only the layout command may change the
// layout. The test therefore alternates between them and compares the complete result each time.
TEST(CashierPreferences, SaveKeepsTheStoredHomeLayoutAndWritesIndentedJson) {
  PrefsApp m;
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(ana);
  // No layout stored yet: the one sent is dropped.
  EXPECT_EQ(m.answer("save_cashier_preferences", {{"preferences", {{"theme", "Dark"}, {"home_layout", "{}"}}}}),
            Json());
  auto expected = all_null();
  expected["theme"] = "Dark";
  EXPECT_EQ(m.answer("load_cashier_preferences"), expected);
  auto const text = m.read(m.file_of(ana));
  // The first 20 characters are the brace, the line break and the theme line with its comma, which
  // pins the two-space indent and theme as the first field.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"theme\": \"Dark\",");
  EXPECT_EQ(text.back(), '}');

  // Uneven spaces and "b" before "a" are deliberate: parsing the layout and writing it out again
  // would change them.
  std::string const layout = "{ \"b\": 1,  \"a\": [ 2 ] }";
  EXPECT_EQ(m.answer("set_cashier_home_layout", {{"layout", layout}}), Json());
  // Saved again in array form: the stored layout survives, the other fields are replaced.
  EXPECT_EQ(m.answer("save_cashier_preferences", {{"preferences", Json::array({nullptr, true})}}), Json());
  // In array form the values go by position: null is the theme and true is expanded_sidebar. The
  // positions left out become null, so the "Dark" saved earlier is gone.
  expected = all_null();
  expected["expanded_sidebar"] = true;
  expected["home_layout"] = layout;  // byte for byte
  EXPECT_EQ(m.answer("load_cashier_preferences"), expected);
  // Nothing but the cashier's file in the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(m.folder()), fs::directory_iterator()), 1);
}

// Runs the same table twice, first with nobody signed in and then with a cashier. A bad value
// gives its own error both times; a good one gets as far as cashierRequired in the first round and
// is stored in the second.
TEST(CashierPreferences, SingleFieldChecksComeBeforeTheCashier) {
  PrefsApp m;
  // With the two braces the text is exactly 65536 bytes long, the longest layout accepted; the
  // case with one more space has 65537 and is refused.
  std::string const exact(65536 - 2, ' ');
  struct Case {
    char const* command;
    Json args;
    Json signed_out;  // the answer with nobody signed in
    Json signed_in;
  };
  Json const required = error("cashierRequired");
  // A layout must parse and be an object, so "[]", "5" and "null" fail as well as the broken "{".
  // The scale includes both of its ends, 50 and 300. Views are matched exactly: neither the
  // capital letter nor the leading space is forgiven.
  Case const cases[] = {
      {"set_cashier_home_layout", {{"layout", "{}"}}, required, Json()},
      {"set_cashier_home_layout", {{"layout", "{" + exact + "}"}}, required, Json()},
      {"set_cashier_home_layout", {{"layout", "{" + exact + " }"}}, error("cashierPreferencesHomeLayoutInvalid"),
       error("cashierPreferencesHomeLayoutInvalid")},
      {"set_cashier_home_layout", {{"layout", "[]"}}, error("cashierPreferencesHomeLayoutInvalid"),
       error("cashierPreferencesHomeLayoutInvalid")},
      {"set_cashier_home_layout", {{"layout", "5"}}, error("cashierPreferencesHomeLayoutInvalid"),
       error("cashierPreferencesHomeLayoutInvalid")},
      {"set_cashier_home_layout", {{"layout", "null"}}, error("cashierPreferencesHomeLayoutInvalid"),
       error("cashierPreferencesHomeLayoutInvalid")},
      {"set_cashier_home_layout", {{"layout", "{"}}, error("cashierPreferencesHomeLayoutInvalid"),
       error("cashierPreferencesHomeLayoutInvalid")},
      {"set_cashier_wifi_device_card_scale", {{"scale", 50}}, required, Json()},
      {"set_cashier_wifi_device_card_scale", {{"scale", 300}}, required, Json()},
      {"set_cashier_wifi_device_card_scale", {{"scale", 49}}, error("cashierPreferencesWifiDeviceCardScaleInvalid"),
       error("cashierPreferencesWifiDeviceCardScaleInvalid")},
      {"set_cashier_wifi_device_card_scale", {{"scale", 301}}, error("cashierPreferencesWifiDeviceCardScaleInvalid"),
       error("cashierPreferencesWifiDeviceCardScaleInvalid")},
      {"set_cashier_wifi_device_card_scale", {{"scale", 0}}, error("cashierPreferencesWifiDeviceCardScaleInvalid"),
       error("cashierPreferencesWifiDeviceCardScaleInvalid")},
      {"set_cashier_wifi_devices_view", {{"view", "list"}}, required, Json()},
      {"set_cashier_wifi_devices_view", {{"view", "List"}}, error("cashierPreferencesWifiDevicesViewInvalid"),
       error("cashierPreferencesWifiDevicesViewInvalid")},
      {"set_cashier_wifi_devices_view", {{"view", "grid"}}, error("cashierPreferencesWifiDevicesViewInvalid"),
       error("cashierPreferencesWifiDevicesViewInvalid")},
      {"set_cashier_wifi_devices_view", {{"view", " list"}}, error("cashierPreferencesWifiDevicesViewInvalid"),
       error("cashierPreferencesWifiDevicesViewInvalid")},
  };
  for (auto const& c : cases) EXPECT_EQ(m.answer(c.command, c.args), c.signed_out) << c.command;
  EXPECT_EQ(m.answer("load_cashier_preferences"), required);
  auto const id = m.add_cashier("ana", rt::Default{});
  m.sign_in(id);
  for (auto const& c : cases) EXPECT_EQ(m.answer(c.command, c.args), c.signed_in) << c.command;

  // Mistyped arguments are the dispatcher's argument errors: nothing is written.
  auto const before = m.read(m.file_of(id));
  // These values do not fit their argument types: 65536 is one more than 16 bits hold, 256 one
  // more than 8 bits, and the others have the wrong kind. A scale of 301 differs: it can be read
  // and is then refused by the range check.
  for (auto const& [cmd, args] : std::vector<std::pair<char const*, Json>>{
           {"set_cashier_wifi_device_card_scale", {{"scale", 65536}}},
           {"set_cashier_wifi_device_card_scale", {{"scale", 100.5}}},
           {"set_cashier_wifi_devices_view", {{"view", 3}}},
           {"set_cashier_home_layout", {{"layout", Json::object()}}},
           {"save_cashier_preferences", {{"preferences", {{"client_card_gap", 256}}}}},
           {"save_cashier_preferences", {{"preferences", "Dark"}}}}) {
    bool ok = true;
    m.call(cmd, args, &ok);
    EXPECT_FALSE(ok) << cmd << " " << args;
  }
  EXPECT_EQ(m.read(m.file_of(id)), before);
}

TEST(CashierPreferences, BrokenFileReadsAsDefaultAndASetRewritesIt) {
  PrefsApp m;
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(ana);
  // One text is cut off, one is not valid UTF-8 and one repeats a key. The last would get through
  // a lenient JSON parser, but it counts as broken here, so its "Dark" is not used.
  for (std::string const broken : {"{\"theme\":\"Dark\"", "\xff\xfe", "{\"theme\":\"Dark\",\"theme\":\"Dark\"}"}) {
    m.write(m.file_of(ana), broken);
    EXPECT_EQ(m.answer("load_cashier_preferences"), all_null());
    EXPECT_EQ(m.read(m.file_of(ana)), broken);  // untouched by a load
  }
  // The set starts from the defaults, not from what could be saved of the broken text, so the view
  // is the only field set afterwards.
  EXPECT_EQ(m.answer("set_cashier_wifi_devices_view", {{"view", "icon"}}), Json());
  auto expected = all_null();
  expected["wifi_devices_view"] = "icon";
  EXPECT_EQ(m.answer("load_cashier_preferences"), expected);
}

TEST(CashierPreferences, TwoCashiersSeeOnlyTheirOwnFiles) {
  PrefsApp m;
  auto const ana = m.add_cashier("ana", rt::Default{});
  auto const bo = m.add_cashier("bo", rt::Admin{});
  m.sign_in(ana);
  EXPECT_EQ(m.answer("save_cashier_preferences", {{"preferences", {{"theme", "Light"}}}}), Json());
  m.sign_in(bo);
  // Loaded after the other cashier has saved, so all nulls here means that nothing is carried over
  // from her file.
  EXPECT_EQ(m.answer("load_cashier_preferences"), all_null());
  EXPECT_EQ(m.answer("set_cashier_wifi_device_card_scale", {{"scale", 120}}), Json());
  auto bo_expected = all_null();
  bo_expected["wifi_device_card_scale"] = 120;
  EXPECT_EQ(m.answer("load_cashier_preferences"), bo_expected);
  // Back to the first cashier, to see that the other one's save did not change her file either.
  m.sign_in(ana);
  auto ana_expected = all_null();
  ana_expected["theme"] = "Light";
  EXPECT_EQ(m.answer("load_cashier_preferences"), ana_expected);
  EXPECT_TRUE(fs::exists(m.file_of(ana)));
  EXPECT_TRUE(fs::exists(m.file_of(bo)));
}

// Every set reads the file, changes one field and writes the whole file back. Two of them
// interleaving on one cashier would let the later write drop the field that the earlier one had
// just stored.
TEST(CashierPreferences, OverlappingSetsKeepBothChanges) {
  PrefsApp m;
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(ana);
  // Many single-field commands on different fields in flight at once: with
  // one command per cashier at a time, none of the changes is lost.
  std::vector<std::future<vz_test::CommandAnswer>> answers;
  // Each promise sits behind its own pointer, because the replies keep references to them. Growing
  // the vector moves the pointers but not the promises.
  std::vector<std::unique_ptr<std::promise<vz_test::CommandAnswer>>> promises;
  auto send = [&](std::string name, Json args) {
    auto& p = *promises.emplace_back(std::make_unique<std::promise<vz_test::CommandAnswer>>());
    answers.push_back(p.get_future());
    VeradAzud::dispatch::UiCommandCall c;
    c.name = name;
    c.body = std::move(args);
    c.reply = VeradAzud::dispatch::Reply(name, [&p](bool success, std::string text) {
      p.set_value({success, Json::parse(text)});
    });
    EXPECT_TRUE(m.dispatcher.dispatch(c));
  };
  // Sixty commands on three fields. Each field gets the same value in every round, so the final
  // file does not depend on the order in which they run.
  for (int i = 0; i < 20; ++i) {
    send("set_cashier_wifi_devices_view", {{"view", "card"}});
    send("set_cashier_wifi_device_card_scale", {{"scale", 77}});
    send("set_cashier_home_layout", {{"layout", "{\"n\":1}"}});
  }
  // Waiting for every answer also keeps the promises alive until the last reply has used them.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  auto expected = all_null();
  expected["wifi_devices_view"] = "card";
  expected["wifi_device_card_scale"] = 77;
  expected["home_layout"] = "{\"n\":1}";
  EXPECT_EQ(m.answer("load_cashier_preferences"), expected);
}

TEST(CashierPreferences, PathsAndRemovalWithTheAccount) {
  PrefsApp m;
  namespace cp = VeradAzud::cashier_prefs;
  // The id becomes a file name, so an empty one, dots, separators, spaces and non-ASCII letters
  // are all refused. The id accepted below consists of letters, digits, a hyphen and an
  // underscore.
  for (auto const* bad : {"", ".", "..", "a/b", "a b", "caf\xc3\xa9", "../x"}) {
    auto const r = cp::preferences_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "cashierPreferencesIdInvalid");
  }
  EXPECT_EQ(*cp::preferences_path("Ab-9_z"), m.folder() / "Ab-9_z.json");

  auto const admin = m.add_cashier("boss", rt::Admin{});
  auto const ana = m.add_cashier("ana", rt::Default{});
  auto const bo = m.add_cashier("bo", rt::Default{});
  m.sign_in(ana);
  EXPECT_EQ(m.answer("set_cashier_wifi_devices_view", {{"view", "list"}}), Json());
  // Deleting accounts is done as the administrator; the preference file above had to be written
  // while its owner was signed in.
  m.sign_in(admin);
  EXPECT_EQ(m.answer("delete_cashier", {{"id", ana}}), true);
  EXPECT_FALSE(fs::exists(m.file_of(ana)));
  EXPECT_EQ(m.answer("delete_cashier", {{"id", bo}}), true);  // no file: nothing to do
  EXPECT_FALSE(fs::exists(m.file_of(bo)));

  // A file whose account has no row (the database went back to an older
  // backup, say) goes with a delete that changes nothing.
  m.write(m.file_of("gone-1"), "{}");
  // The answer is false because no account was deleted, yet the file must be gone: its removal
  // does not depend on a row having been found.
  EXPECT_EQ(m.answer("delete_cashier", {{"id", "gone-1"}}), false);
  EXPECT_FALSE(fs::exists(m.file_of("gone-1")));
}

}  // namespace
