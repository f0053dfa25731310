// The spool folder made ready when the station server starts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "veradazud_server/models/server/virtual_print/service.hpp"

namespace fs = std::filesystem;
namespace vps = veradazud_server::models::server::virtual_print;

// Runs the spool folder preparation on a real temporary folder and checks that old content is
// gone, that the mode is tightened to 0700 and that a missing folder is made anew.
TEST(VirtualPrintService, SpoolFolderIsOwnerOnlyAndEmptiedAtStart) {
  // A writable array, since mkdtemp overwrites the X characters in place.
  char tmpl[] = "/tmp/vz-spool-start-XXXXXX";
  fs::path const base = ::mkdtemp(tmpl);
  auto const dir = base / "vprint-spool";
  fs::create_directories(dir / "old-dir" / "inner");
  for (auto name : {"a.pdf", "b.pdf", "c.pdf"}) std::ofstream(dir / name) << "x";
  ::chmod(dir.c_str(), 0755);
  auto removed = vps::prepare_spool_folder(dir);
  ASSERT_TRUE(removed) << removed.error();
  // Top-level entries are counted: three files and old-dir make 4, and the nested inner adds
  // nothing.
  EXPECT_EQ(*removed, 4u);
  EXPECT_TRUE(fs::is_empty(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A missing folder is created.
  fs::remove_all(dir);
  EXPECT_EQ(vps::prepare_spool_folder(dir).value(), 0u);
  EXPECT_TRUE(fs::is_directory(dir));
  fs::remove_all(base);
}
