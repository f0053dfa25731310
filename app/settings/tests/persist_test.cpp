// The atomic settings-file write: the file is always the whole old or the
// whole new content, also when the writer dies between any two of its steps.

#include "settings/persist.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace fs = std::filesystem;
using VeradAzud::settings::persist_settings_bytes_atomically;
using VeradAzud::settings::detail::persist_bytes_with_hook;
using VeradAzud::settings::detail::PersistStep;

namespace {

std::span<char const> bytes_of(std::string const& s) { return {s.data(), s.size()}; }

std::vector<std::string> names_in(fs::path const& dir) {
  std::vector<std::string> out;
  for (auto const& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(fs::path const& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Runs `body` in a child process and returns its wait status.
template <class F>
int in_child(F&& body) {
  pid_t const pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(PersistSettings, CreatesTheFolderChainAndWritesOwnerOnlyContent) {
  vz_test::TempDir dir;
  auto const target = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(persist_settings_bytes_atomically(target, bytes_of("{\n  \"x\": 1.0\n}")));
  EXPECT_EQ(vz_test::read_file(target), "{\n  \"x\": 1.0\n}");
  EXPECT_EQ(mode_of(target), 0600u);

  // A file that was readable by others is owner-only after the next write.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(persist_settings_bytes_atomically(target, bytes_of("{}")));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(vz_test::read_file(target), "{}");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(PersistSettings, PathWithoutFolderPartTouchesNothing) {
  for (auto const& p : {fs::path(), fs::path("/")}) {
    auto r = persist_settings_bytes_atomically(p, bytes_of("{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "settingsPathInvalid");
  }
}

TEST(PersistSettings, TemporaryNamesAreFreshAndHiddenBesideTheTarget) {
  vz_test::TempDir dir;
  std::vector<std::string> seen;
  auto const record = [&](PersistStep s) {
    if (s == PersistStep::TempCreated) {
      for (auto const& n : names_in(dir.path())) {
        if (n.ends_with(".tmp")) seen.push_back(n);
      }
    }
  };
  ASSERT_TRUE(persist_bytes_with_hook(dir.path() / "settings.json", bytes_of("1"), record));
  ASSERT_TRUE(persist_bytes_with_hook(dir.path() / "settings.json", bytes_of("2"), record));
  // A name that is not UTF-8 lends "settings.json" to the temporary name.
  ASSERT_TRUE(persist_bytes_with_hook(dir.path() / std::string("s\xff.json"), bytes_of("3"), record));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0], seen[1]);
  for (auto const& n : seen) {
    EXPECT_TRUE(n.starts_with(".settings.json.")) << n;
    EXPECT_EQ(n.size(), std::string(".settings.json.").size() + 6 + 4) << n;
  }
  std::vector<std::string> expected{"s\xff.json", "settings.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

// A disk that fills up during the write (here: the file-size limit of the
// child process) leaves the old file byte for byte and no temporary file.
TEST(PersistSettings, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  vz_test::TempDir dir;
  auto const target = dir.path() / "settings.json";
  std::string const old_content = "{\"old\": true}";
  ASSERT_TRUE(persist_settings_bytes_atomically(target, bytes_of(old_content)));
  auto const report = dir.path() / "report.txt";
  int const status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string const big(100000, 'x');
    auto r = persist_settings_bytes_atomically(target, bytes_of(big));
    std::ofstream(report) << (r ? std::string("ok") : r.error());
  });
  ASSERT_TRUE(WIFEXITED(status));
  auto const error = vz_test::read_file(report);
  fs::remove(report);
  EXPECT_NE(error.find("File too large (os error 27) at path \"" + dir.path().string() + "/.settings.json."),
            std::string::npos)
      << error;
  EXPECT_EQ(vz_test::read_file(target), old_content);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// The writer killed between each pair of steps: before the rename the old
// file is there, from the rename on the new one; never a mix or an empty file.
TEST(PersistSettings, KilledBetweenAnyTwoStepsLeavesOldOrNewWhole) {
  struct Case {
    PersistStep at;
    bool expect_new;
  };
  for (auto const& c : {Case{PersistStep::TempCreated, false}, Case{PersistStep::TempWritten, false},
                        Case{PersistStep::TempSynced, false}, Case{PersistStep::Renamed, true},
                        Case{PersistStep::FileSynced, true}, Case{PersistStep::FolderSynced, true}}) {
    vz_test::TempDir dir;
    auto const target = dir.path() / "settings.json";
    std::string const old_content = "{\n  \"v\": \"old\"\n}";
    std::string const new_content = "{\n  \"v\": \"" + std::string(200000, 'n') + "\"\n}";
    ASSERT_TRUE(persist_settings_bytes_atomically(target, bytes_of(old_content)));
    int const status = in_child([&] {
      (void)persist_bytes_with_hook(target, bytes_of(new_content), [&](PersistStep s) {
        if (s == c.at) ::raise(SIGKILL);
      });
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(vz_test::read_file(target), c.expect_new ? new_content : old_content) << int(c.at);
  }
}

// The writer killed from outside at arbitrary moments while it replaces the
// file again and again: whatever moment it died, the file is one of the two
// documents.
TEST(PersistSettings, KilledAtRandomMomentsNeverLeavesAPartialFile) {
  vz_test::TempDir dir;
  auto const target = dir.path() / "settings.json";
  std::string const a = "{\"doc\": \"" + std::string(300000, 'a') + "\"}";
  std::string const b = "{\"doc\": \"" + std::string(500000, 'b') + "\"}";
  ASSERT_TRUE(persist_settings_bytes_atomically(target, bytes_of(a)));
  for (int round = 0; round < 12; ++round) {
    pid_t const pid = ::fork();
    if (pid == 0) {
      for (int i = 0;; ++i) (void)persist_settings_bytes_atomically(target, bytes_of(i % 2 ? a : b));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto const content = vz_test::read_file(target);
    EXPECT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes";
  }
}
