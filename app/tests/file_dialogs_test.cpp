// The file-dialog commands: which dialog they ask for, where it starts, the
// file types it offers and how its answer comes back.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "services/platform.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
using VeradAzud::FileDialogKind;
using VeradAzud::FileDialogRequest;

namespace {

// Answers every dialog with `answer`.
void answer_with(vz_test::FakeApp& app, VeradAzud::FileDialogAnswer answer) {
  // The callback holds its own copy of the answer because it runs after this helper has returned.
  // It calls done before returning, so a test needs no window or event loop.
  app.answer_dialog = [answer](FileDialogRequest const&, std::function<void(VeradAzud::FileDialogAnswer)> done) {
    done(answer);
  };
}

}  // namespace

// Only the exports folder and old.csv are created here. The cases with export.csv, sub and
// /nowhere-vz therefore show what the path text alone gives.
TEST(FileDialogs, WhereTheDialogStarts) {
  vz_test::TempHome home;
  auto const dir = home.root() / "exports";
  std::filesystem::create_directories(dir);
  vz_test::write_file(dir / "old.csv", "x");
  std::string const d = dir.string();

  // An empty optional means the field must stay unset. For a folder /tmp/h/exports, the input
  // /tmp/h/exports//./export.csv must give the folder /tmp/h/exports and the name export.csv.
  struct Case {
    std::string given;
    std::optional<std::string> folder, name;
  } const cases[] = {
      {d, d, std::nullopt},                              // an existing folder
      {d + "/old.csv", d, "old.csv"},                    // an existing file
      {d + "/export.csv", d, "export.csv"},              // a new file in an existing folder
      {"/" + d.substr(1) + "//./export.csv", d, "export.csv"},  // repeated separators and "."
      {"report.csv", std::nullopt, "report.csv"},        // a bare file name
      {"/", "/", std::nullopt},                          // the root
      {d + "/sub/..", d + "/sub/..", std::nullopt},      // ".." is not resolved
      {"/nowhere-vz/export.csv", "/nowhere-vz", "export.csv"},
  };
  for (auto const& c : cases) {
    // A fresh request for each case keeps a field set by an earlier case from hiding one that was
    // left unset.
    FileDialogRequest r;
    VeradAzud::platform::apply_default_path(r, c.given);
    EXPECT_EQ(r.start_folder, c.folder) << c.given;
    EXPECT_EQ(r.file_name, c.name) << c.given;
  }
}

TEST(FileDialogs, TheKindOfDialogAndItsAnswer) {
  MoneyApp m;
  // Every kind gets the same answer, so the results show only its shape: an array for the open
  // dialogs, even for a single choice, and a plain string for saving. The kinds are checked on the
  // recorded requests.
  answer_with(m.app, std::vector<std::string>{"/srv/a.csv"});
  EXPECT_EQ(m.call("pick_open_paths"), Json::array({"/srv/a.csv"}));
  EXPECT_EQ(m.call("pick_open_paths", {{"directory", true}}), Json::array({"/srv/a.csv"}));
  EXPECT_EQ(m.call("pick_open_paths", {{"multiple", true}, {"directory", false}}), Json::array({"/srv/a.csv"}));
  EXPECT_EQ(m.call("pick_open_paths", {{"multiple", true}, {"directory", true}, {"title", "Pick"}}),
            Json::array({"/srv/a.csv"}));
  EXPECT_EQ(m.call("pick_save_path", {{"defaultPath", "report.csv"}}), "/srv/a.csv");
  // Requests are recorded in call order, and the indexes 0 to 4 below need all five.
  ASSERT_EQ(m.app.dialogs.size(), 5u);
  EXPECT_EQ(m.app.dialogs[0].kind, FileDialogKind::OpenFile);
  EXPECT_EQ(m.app.dialogs[1].kind, FileDialogKind::OpenFolder);
  EXPECT_EQ(m.app.dialogs[2].kind, FileDialogKind::OpenFiles);
  EXPECT_EQ(m.app.dialogs[3].kind, FileDialogKind::OpenFolders);
  EXPECT_EQ(m.app.dialogs[3].title, "Pick");
  EXPECT_EQ(m.app.dialogs[4].kind, FileDialogKind::Save);
  EXPECT_EQ(m.app.dialogs[4].file_name, "report.csv");
  EXPECT_FALSE(m.app.dialogs[4].start_folder);

  // Cancelling is no failure; a dialog that could not be shown is.
  answer_with(m.app, std::nullopt);
  EXPECT_EQ(m.call("pick_open_paths"), Json());
  EXPECT_EQ(m.call("pick_save_path"), Json());
  m.app.answer_dialog = nullptr;
  // Starting from true, the check below passes only if the call reports the failure.
  bool ok = true;
  EXPECT_EQ(m.call("pick_open_paths", Json::object(), &ok), "dialog closed unexpectedly");
  EXPECT_FALSE(ok);
}

TEST(FileDialogs, FileTypesAsObjectsOrPairs) {
  MoneyApp m;
  answer_with(m.app, std::nullopt);
  // The first two entries are one filter written as an object and as a pair, and both must read
  // the same with the case of XLSX kept. The third shows that an empty extension list is accepted.
  Json const filters = Json::array({{{"name", "Tables"}, {"extensions", {"csv", "XLSX"}}},
                                    Json::array({"Tables", Json::array({"csv", "XLSX"})}),
                                    {{"name", "Any"}, {"extensions", Json::array()}}});
  EXPECT_EQ(m.call("pick_save_path", {{"filters", filters}}), Json());
  ASSERT_EQ(m.app.dialogs.size(), 1u);
  auto const& got = m.app.dialogs[0].filters;
  ASSERT_EQ(got.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(got[i].name, "Tables");
    EXPECT_EQ(got[i].extensions, (std::vector<std::string>{"csv", "XLSX"}));
  }
  EXPECT_TRUE(got[2].extensions.empty());

  // A malformed entry fails the command before any dialog is shown.
  for (Json const& bad : {Json::array({{{"name", "Tables"}}}), Json::array({Json::array({"Tables"})}),
                          Json::array({{{"name", 5}, {"extensions", Json::array()}}})}) {
    bool ok = true;
    auto const answer = m.call("pick_open_paths", {{"filters", bad}}, &ok);
    EXPECT_FALSE(ok) << bad.dump();
    // Only the first bad entry is an object without the key, so only its error must name the
    // missing field.
    if (bad[0].is_object() && !bad[0].contains("extensions")) {
      EXPECT_NE(answer.dump().find("extensions"), std::string::npos) << answer.dump();
    }
  }
  // The one request is from the save call above; the three failed calls added none.
  EXPECT_EQ(m.app.dialogs.size(), 1u);
}
