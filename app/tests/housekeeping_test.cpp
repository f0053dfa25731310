/*
 * Runs the pid file functions and the clearing of the screens folder on real files below a
 * temporary home that each test makes for itself. The pid tests write, replace and delete one
 * path, and show that a link or another user's file there makes the write fail and survives the
 * delete. The folder test shows which paths count as success: a missing folder does, a plain file
 * does not.
 */
#include "startup/housekeeping.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"

using namespace VeradAzud;
namespace fs = std::filesystem;

TEST(PidFile, WrittenPrivatelyAndRemoved) {
  vz_test::TempHome h;
  auto const p = pid_file_path();
  EXPECT_EQ(p, h.root() / "tmp" / "veradazud.pid");
  ASSERT_TRUE(write_pid_file());
  EXPECT_EQ(vz_test::read_file(p), std::to_string(::getpid()));
  struct stat st;
  // lstat looks at the path itself, so a link left there would not pass for a private file.
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A stale file of this user (left by a crash) is replaced.
  vz_test::write_file(p, "99999");
  ASSERT_TRUE(write_pid_file());
  EXPECT_EQ(vz_test::read_file(p), std::to_string(::getpid()));
  delete_pid_file();
  EXPECT_FALSE(fs::exists(p));
  delete_pid_file();  // nothing there: no failure
}

TEST(PidFile, NeverFollowsALink) {
  vz_test::TempHome h;
  auto const target = h.root() / "victim";
  vz_test::write_file(target, "keep me");
  fs::create_symlink(target, pid_file_path());
  EXPECT_FALSE(write_pid_file());
  EXPECT_EQ(vz_test::read_file(target), "keep me");
  delete_pid_file();
  EXPECT_TRUE(fs::is_symlink(pid_file_path()));
  EXPECT_TRUE(fs::exists(target));
}

TEST(PidFile, AnotherUsersFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  vz_test::TempHome h;
  vz_test::write_file(pid_file_path(), "4242");
  // The skip above leaves root here, so any id other than 0 makes the file foreign.
  ASSERT_EQ(::chown(pid_file_path().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(write_pid_file());
  EXPECT_EQ(vz_test::read_file(pid_file_path()), "4242");
  delete_pid_file();
  EXPECT_TRUE(fs::exists(pid_file_path()));
}

TEST(ScreensFolder, EmptiedOfFilesAndFolders) {
  vz_test::TempHome h;
  auto const dir = h.root() / "screens";
  vz_test::write_file(dir / "a.png", "x");
  vz_test::write_file(dir / "sub" / "b.png", "y");
  fs::create_symlink(h.root() / "tmp", dir / "link");
  ASSERT_TRUE(clear_screens_dir(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(fs::exists(h.root() / "tmp"));  // a link is removed, not followed
  EXPECT_TRUE(clear_screens_dir(h.root() / "missing"));
  vz_test::write_file(h.root() / "file-not-dir", "z");
  EXPECT_FALSE(clear_screens_dir(h.root() / "file-not-dir"));
}
