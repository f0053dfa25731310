#include "veradazud_remote/clipboard_plan.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace cp = veradazud_remote::clipboard_plan;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    auto tmpl = (fs::temp_directory_path() / "clip-plan-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path file(fs::path const& rel, std::size_t size) const {
    auto p = path / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
};

}  // namespace

TEST(ClipboardNames, SanitizeAndDeviceNames) {
  std::pair<char const*, char const*> const cases[] = {
      {"a:b?.txt", "a_b_.txt"}, {"name. . ", "name"}, {"...", "_"},         {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},        {"aux", "_aux"},      {"trailing. ", "trailing"}, {"x\x01y", "x_y"},
      {"caf\xc3\xa9", "caf\xc3\xa9"}, {"\xc2\x85", "_"}, {"COM0", "COM0"},  {"a|b\"c", "a_b_c"},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(cp::sanitize_component(in), out) << in;
  for (auto const* dev : {"nul.tar.gz", "Lpt3 .log", "prn"}) EXPECT_TRUE(cp::is_windows_device_name(dev)) << dev;
  for (auto const* not_dev : {"COM0", "COM10", "CONSOLE"}) EXPECT_FALSE(cp::is_windows_device_name(not_dev)) << not_dev;
}

TEST(ClipboardNames, UniqueWithoutRegardToCase) {
  std::set<std::string> seen;
  EXPECT_EQ(cp::unique_name("Report.PDF", seen), "Report.PDF");
  EXPECT_EQ(cp::unique_name("report.pdf", seen), "report (2).pdf");
  EXPECT_EQ(cp::unique_name("REPORT.pdf", seen), "REPORT (3).pdf");
  EXPECT_EQ(cp::unique_name(".profile", seen), ".profile");
  EXPECT_EQ(cp::unique_name(".profile", seen), ".profile (2)");
  EXPECT_EQ(cp::unique_name("a.tar.gz", seen), "a.tar.gz");
  EXPECT_EQ(cp::unique_name("a.tar.gz", seen), "a.tar (2).gz");
  EXPECT_EQ(cp::unique_name("\xc3\x89t\xc3\xa9", seen), "\xc3\x89t\xc3\xa9");  // Été
  EXPECT_EQ(cp::unique_name("\xc3\xa9t\xc3\xa9", seen), "\xc3\xa9t\xc3\xa9 (2)");
}

TEST(ClipboardPaths, JoinsAndComponents) {
  EXPECT_EQ(cp::last_component("C:\\a\\b\\"), "b");
  EXPECT_EQ(cp::last_component("//"), "");
  EXPECT_EQ(cp::parent_rel("a/b/c"), "a/b");
  EXPECT_EQ(cp::parent_rel("a"), "");
  EXPECT_EQ(cp::join_station_path("C:\\Staging\\", "a/b"), "C:\\Staging\\a\\b");
  EXPECT_EQ(cp::join_station_path("/home/u/", "x/y"), "/home/u/x/y");
  EXPECT_EQ(cp::join_station_path("/home/u/", ""), "/home/u/");

  fs::path const base = "/srv/in";
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += (i ? "/p" : "p");
  for (std::string const& bad : std::vector<std::string>{"", "docs/./x", "a//b", "c:/x", "../up", "a/..", "x\x1fy", "a/\xc2\x9f", deep})
    EXPECT_EQ(cp::safe_join(base, bad).error(), "invalidPath") << bad;
  EXPECT_EQ(cp::safe_join(base, "a\\b").value(), base / "a" / "b");
  EXPECT_EQ(cp::safe_join(base, "x/aux.txt").value(), base / "x" / "_aux.txt");
  EXPECT_TRUE(cp::safe_join(base, deep.substr(2)));  // 64 parts
}

TEST(ClipboardPlan, WalksFilesAndFoldersInNameOrder) {
  TempDir d;
  auto a = d.file("one/a.txt", 3);
  auto b = d.file("two/A.TXT", 4);
  d.file("Docs/z.bin", 5);
  d.file("Docs/b/c.txt", 0);
  d.file("Docs/aux", 1);
  fs::create_directories(d.path / "Empty");
  fs::create_symlink(a, d.path / "link");
  auto plan = cp::build_upload_plan({a, b, d.path / "Docs", d.path / "Empty", d.path / "link", d.path / "missing"});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->names, (std::vector<std::string>{"a.txt", "A (2).TXT", "Docs", "Empty"}));
  std::vector<std::string> rels;
  for (auto const& f : plan->files) rels.push_back(f.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"a.txt", "A (2).TXT", "Docs/_aux", "Docs/z.bin"}));
  EXPECT_EQ(plan->empty_files, (std::vector<std::string>{"Docs/b/c.txt"}));
  EXPECT_EQ(plan->dirs, (std::vector<std::string>{"Docs", "Docs/b", "Empty"}));
  EXPECT_EQ(plan->total_bytes, 13u);
  EXPECT_EQ(plan->skipped_links, 1u);
  EXPECT_TRUE(plan->has_folders);

  EXPECT_EQ(cp::build_upload_plan({d.path / "link"}).error(), "nothingToTransfer");
}

TEST(ClipboardPlan, DepthAndEntryLimits) {
  TempDir d;
  fs::path p = d.path / "top";
  for (int level = 2; level <= 64; ++level) p /= "d";
  fs::create_directories(p);
  EXPECT_TRUE(cp::build_upload_plan({d.path / "top"}));
  fs::create_directories(p / "d");
  EXPECT_EQ(cp::build_upload_plan({d.path / "top"}).error(), "pathTooDeep");

  TempDir many;
  fs::create_directories(many.path / "m");
  for (int i = 0; i < 19'999; ++i) std::ofstream(many.path / "m" / std::to_string(i));
  EXPECT_TRUE(cp::build_upload_plan({many.path / "m"}));  // 20,000 entries with the folder
  std::ofstream(many.path / "m" / "one-more");
  EXPECT_EQ(cp::build_upload_plan({many.path / "m"}).error(), "tooManyFiles");
}

TEST(ClipboardDownload, TopLevelNamesAndSizes) {
  std::vector<cp::StationEntry> entries = {
      {"C:\\u\\notes.txt", "notes.txt", 10},
      {"D:\\notes.txt", "notes.txt", 20},
      {"C:\\Docs\\x.txt", "Docs\\x.txt", 1},
      {"E:\\Docs\\y.txt", "Docs/y.txt", 2},
  };
  cp::assign_top_level_names({"C:\\u\\notes.txt", "D:\\notes.txt", "C:\\Docs\\", "E:\\Docs"}, entries);
  EXPECT_EQ(entries[0].rel, "notes.txt");
  EXPECT_EQ(entries[1].rel, "notes (2).txt");
  EXPECT_EQ(entries[2].rel, "Docs\\x.txt");
  EXPECT_EQ(entries[3].rel, "Docs (2)/y.txt");
  EXPECT_EQ(cp::top_level_names(entries), (std::vector<std::string>{"notes.txt", "notes (2).txt", "Docs", "Docs (2)"}));

  std::vector<cp::StationEntry> sized = {{"a", "a", 10'485'760 + 100}, {"b", "b", 0}};
  EXPECT_EQ(cp::check_declared_sizes(sized, 100).value(), 10'485'860u);
  sized[1].size = 1;
  EXPECT_EQ(cp::check_declared_sizes(sized, 100).error(), "sizeMismatch");
  std::vector<cp::StationEntry> big = {{"a", "a", 220'000'000}};
  EXPECT_TRUE(cp::check_declared_sizes(big, 200'000'000));  // a tenth of 200 MB
  big[0].size = 220'000'001;
  EXPECT_FALSE(cp::check_declared_sizes(big, 200'000'000));
}

TEST(ClipboardDownload, EmptyFilesAreCreatedWithTheirFolders) {
  TempDir d;
  auto const p = d.path / "a" / "b" / "e.txt";
  ASSERT_TRUE(cp::create_empty_file(p));
  EXPECT_TRUE(fs::is_regular_file(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_FALSE(cp::create_empty_file(p / "under-a-file"));
}
