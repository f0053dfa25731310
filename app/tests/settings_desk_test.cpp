// The settings screen's commands that reach past the settings document:
// which links may leave the program and how they are handed on, the font
// list, the system printers and the pricing plans' order and removal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "money_app_support.hpp"
#include "services/platform.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace pf = VeradAzud::platform;
namespace pr = veradazud_server::models::cafeteria::printer;

namespace {

// Runs each link through check_external_url, where a null error means it passes and otherwise the
// refusal must match word for word. The rows show that the scheme is compared without regard to
// case and that leading white space is ignored. The refusal quotes the scheme in lower case with
// quotes, backslashes and tabs escaped, so "FiLe:x" is reported as "file". Text without a colon
// counts as having an empty scheme.
TEST(ExternalLinks, OnlyWebAndMailSchemesPass) {
  struct Case {
    char const* url;
    char const* error;  // nullptr: passes
  };
  Case const cases[] = {
      {"https://example.test/a?b=c", nullptr},
      {"HTTPS://EXAMPLE.TEST", nullptr},
      {"  http://example.test", nullptr},
      {"mailto:owner@example.test", nullptr},
      {"https:", nullptr},
      {"\xC2\xA0http:x", nullptr},  // Unicode white space is trimmed too
      {"file:///etc/passwd", R"(refusing to open a "file" URL)"},
      {"ftp://example.test", R"(refusing to open a "ftp" URL)"},
      {"data:text/html,x", R"(refusing to open a "data" URL)"},
      {"example.test/no-colon", R"(refusing to open a "" URL)"},
      {"   :x", R"(refusing to open a "" URL)"},
      {"FiLe:x", R"(refusing to open a "file" URL)"},
      {"a\"b\\c\td:x", R"(refusing to open a "a\"b\\c\td" URL)"},
      {"/usr/bin/xterm", R"(refusing to open a "" URL)"},
  };
  for (auto const& c : cases) {
    auto const r = pf::check_external_url(c.url);
    if (!c.error) {
      EXPECT_TRUE(r) << c.url << ": " << (r ? "" : r.error());
    } else {
      // Stops the test when a link is wrongly accepted, because the next line reads an error that
      // only a refusal carries.
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    }
  }
}

// The desktop opener replaced by a script that records its arguments, one a line.
class FakeOpener {
 public:
  // Remembers the old PATH, then puts the script's folder in front of it, so a search for xdg-open
  // finds the script before a real opener. PATH has to be set beforehand, since a std::string
  // cannot be built from null.
  explicit FakeOpener(fs::path const& dir) : log_(dir / "opened.txt"), saved_path_(std::getenv("PATH")) {
    fs::create_directories(dir / "bin");
    auto const script = dir / "bin" / "xdg-open";
    // Writes the argument count and then one argument a line, so a single argument "u" gives
    // "1\nu\n". The text goes to a .tmp file that is renamed when complete, so recorded() cannot
    // read a half-written log. The log path stands in single quotes and must not contain one.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log_.string() << ".tmp'\nmv '"
                          << log_.string() << ".tmp' '" << log_.string() << "'\n";
    // Without the execute bit the script would not be run as a command.
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  // Two openers alive at once must end in reverse order, because the later one saved a PATH that
  // already holds the earlier one's folder. Local variables do this by themselves.
  ~FakeOpener() { ::setenv("PATH", saved_path_.c_str(), 1); }
  // The recorded lines, waiting up to five seconds for the script to run.
  std::string recorded() const {
    for (int i = 0; i < 500 && !fs::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log_);
    // If the script never ran, the stream is not open and the result is an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Looks once without waiting, so a caller expecting false must first leave time for a late
  // script.
  bool ran() const { return fs::exists(log_); }

 private:
  fs::path log_;
  std::string saved_path_;
};

TEST(ExternalLinks, TheLinkIsHandedOnAsOneArgumentWithoutAShell) {
  MoneyApp m;
  FakeOpener opener(m.home.root() / "opener");
  auto const marker = m.home.root() / "pwned";
  // The link mixes leading blanks, capitals and shell syntax. A shell would run the touch and
  // create the marker file, or split the text at the semicolon, pipe and ampersand.
  std::string const url = "  HTTPS://x.test/?q=$(touch " + marker.string() + ");a b|c&d";
  EXPECT_EQ(m.call("open_external", {{"url", url}}), Json());
  // The leading "1" is the argument count. The link follows unchanged, blanks and capitals
  // included, so trimming serves the scheme check and not what is handed on.
  EXPECT_EQ(opener.recorded(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(marker));

  // A second opener with its own folder and log is needed, as the first one's log already exists
  // and would make ran() true.
  FakeOpener refused(m.home.root() / "opener2");
  bool ok = true;
  EXPECT_EQ(m.call("open_external", {{"url", "file:///etc/passwd"}}, &ok), R"(refusing to open a "file" URL)");
  EXPECT_FALSE(ok);
  // The opener runs on its own time, so a script started by mistake gets 200 ms to leave its
  // record before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(refused.ran());
  m.call("open_external", {{"url", 5}}, &ok);
  EXPECT_FALSE(ok);
}

TEST(OpenFolders, TheFolderIsCreatedAndHandedToTheOpener) {
  MoneyApp m;
  // The paths must point into the temporary home before access_logs_dir is read from them.
  veradazud_server::models::app_paths::init(m.home.install_root(), {});
  FakeOpener opener(m.home.root() / "opener");
  auto const appdata = veradazud_server::models::app_paths::paths()->access_logs_dir;
  // Had the folder been there already, finding it after the call would prove nothing.
  ASSERT_FALSE(fs::exists(appdata));
  EXPECT_EQ(m.call("open_log_folder", {{"targetKind", "accessLogs"}}), Json());
  EXPECT_TRUE(fs::is_directory(appdata));
  EXPECT_EQ(opener.recorded(), "1\n" + appdata.string() + "\n");
  bool ok = true;
  m.call("open_log_folder", {{"targetKind", "nowhere"}}, &ok);
  EXPECT_FALSE(ok);
}

TEST(Fonts, BuiltInFamiliesComeFirstUnlessInstalledUnderTheirName) {
  std::vector<std::string> const nine = {"Inter", "Roboto", "Poppins", "Noto Sans", "DM Sans",
                                         "Jost",  "Montserrat", "Onest", "Raleway"};
  EXPECT_EQ(pf::font_list({}), nine);
  // An installed Roboto leaves the built-in group and appears among the installed fonts instead.
  // Those are sorted with capitals before small letters and exact duplicates dropped, so five
  // installed entries become four and follow the eight remaining built-in names.
  auto const with_roboto = pf::font_list({"roboto", "Roboto", "DejaVu Sans", "Roboto", "Arial"});
  EXPECT_EQ(with_roboto, (std::vector<std::string>{"Inter", "Poppins", "Noto Sans", "DM Sans", "Jost", "Montserrat",
                                                   "Onest", "Raleway", "Arial", "DejaVu Sans", "Roboto", "roboto"}));
  // A font configuration that knows no font: the nine alone.
  vz_test::TempHome home;
  // The configuration names a cache folder but no font folder, so fontconfig has nothing to list,
  // whatever the machine has installed.
  auto const conf = home.root() / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << (home.root() / "fc-cache").string()
                      << "</cachedir></fontconfig>\n";
  ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  EXPECT_EQ(pf::get_fonts(), nine);
  ::unsetenv("FONTCONFIG_FILE");
}

TEST(SystemPrinters, AdministratorsOnlyAndAMissingPrintServiceIsNamed) {
  MoneyApp m;
  bool ok = true;
  EXPECT_EQ(m.call("list_system_printers", Json::object(), &ok), "cashierRequired");
  m.sign_in(m.add_cashier("ana", rt::Default{}));
  EXPECT_EQ(m.call("list_system_printers"), "adminRequired");
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  auto const listed = m.call("list_system_printers", Json::object(), &ok);
  // The outcome depends on the machine running the test. Only a missing print service together
  // with an empty printer list gives the error; otherwise the answer is an array, which may be
  // empty.
  if (!pr::cups_available_linux() && pr::list_system_printers().empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(listed, "cups_not_installed");
  } else {
    EXPECT_TRUE(ok);
    EXPECT_TRUE(listed.is_array());
  }
}

TEST(PricingPlans, OrderAndRemoval) {
  MoneyApp m;
  {
    auto c = m.state->db->get_conn();
    // The live plans share sort_order 7, so a changed position stands out. The value 1 in
    // updated_at marks a row that no command has touched.
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO pricing_plans (id, name, duration_minutes, price_minor, sort_order, updated_at) VALUES "
        "('a', 'Alpha', 60, 500, 7, 1), ('b', 'Beta', 120, 900, 7, 1), ('c', 'Gamma', 30, 300, 7, 1), "
        "('gone', 'Old', 10, 100, 9, 1);"
        "UPDATE pricing_plans SET deleted = 1 WHERE id = 'gone';"));
  }
  // Reads each plan as "id:sort_order" in id order, removed plans included, so the comparison does
  // not depend on the positions under test.
  auto order = [&] {
    auto c = m.state->db->get_conn();
    auto s = c->prepare("SELECT id || ':' || sort_order FROM pricing_plans ORDER BY id");
    std::vector<std::string> out;
    while (*s->step()) out.push_back(s->text(0));
    return out;
  };
  // Refused before anything changes.
  EXPECT_EQ(m.call("reorder_pricing_plans", {{"ids", {"c", "b", "a"}}}), "cashierRequired");
  m.sign_in(m.add_cashier("ana", rt::Default{}));
  EXPECT_EQ(m.call("reorder_pricing_plans", {{"ids", {"c", "b", "a"}}}), "adminRequired");
  EXPECT_EQ(m.call("delete_pricing_plan", {{"id", "a"}}), "adminRequired");
  bool ok = true;
  m.call("reorder_pricing_plans", {{"ids", "a"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(order(), (std::vector<std::string>{"a:7", "b:7", "c:7", "gone:9"}));

  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  struct Case {
    Json ids;
    std::vector<std::string> expected;
  };
  // The cases run in turn on the same rows, each starting from the previous result. A plan gets
  // its index in the list: {"c", "b"} gives c 0 and b 1. In the last case a is listed at 0 and 2
  // and ends at 2, the removed and unknown ids change nothing, and c keeps its earlier 0.
  Case const cases[] = {
      {Json::array(), {"a:7", "b:7", "c:7", "gone:9"}},
      {{"c", "b"}, {"a:7", "b:1", "c:0", "gone:9"}},  // a keeps its place
      {{"a", "b", "a", "gone", "nobody"}, {"a:2", "b:1", "c:0", "gone:9"}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(m.call("reorder_pricing_plans", {{"ids", c.ids}}), Json()) << c.ids;
    EXPECT_EQ(order(), c.expected) << c.ids;
  }
  // Reordering must not even refresh the timestamp of a removed plan.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM pricing_plans WHERE id = 'gone' AND updated_at = 1"), 1);

  // The answer is the number of rows affected, so an unknown id gives 0 and not an error.
  EXPECT_EQ(m.call("delete_pricing_plan", {{"id", "b"}}), 1);
  EXPECT_EQ(m.call("delete_pricing_plan", {{"id", "b"}}), 1);  // again: refreshed, still one row
  EXPECT_EQ(m.call("delete_pricing_plan", {{"id", "nobody"}}), 0);
  // Removal keeps the row: it is marked deleted, made inactive and given a new timestamp.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM pricing_plans WHERE id = 'b' AND deleted = 1 AND active = 0 "
                    "AND updated_at > 1"),
            1);
  // Plan b is removed by now, so the call succeeds but b stays at 1 instead of moving to 0.
  EXPECT_EQ(m.call("reorder_pricing_plans", {{"ids", {"b"}}}), Json());
  EXPECT_EQ(order(), (std::vector<std::string>{"a:2", "b:1", "c:0", "gone:9"}));
}

}  // namespace
