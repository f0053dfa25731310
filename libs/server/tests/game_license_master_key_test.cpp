// The master key of lent game accounts: loaded or made once per process on
// the one installation key file, and sealing as (ciphertext, nonce).
// The key slot is process-wide and set once, so every case that needs it
// unloaded runs in a child process started afresh for it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_types/install_key.hpp"

namespace {

namespace fs = std::filesystem;
namespace mk = veradazud_server::models::game_license::master_key;
using veradazud_types::Result;

struct Folder {
  fs::path root;
  Folder() {
    char tmpl[] = "/tmp/vz-master-key-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  mk::ConfigDirResolver resolver() const {
    auto dir = root / "config";
    return [dir] { return Result<fs::path>(boost::system::in_place_value, dir); };
  }
  fs::path key_file() const { return root / "config" / veradazud_types::install_key::FILE_NAME; }
};

// A check of a child process: prints the first miss and stops the scenario.
#define CHILD_CHECK(cond)                                        \
  do {                                                           \
    if (!(cond)) {                                               \
      std::fprintf(stderr, "check failed: %s\n", #cond);         \
      return false;                                              \
    }                                                            \
  } while (0)

// Runs the scenario in this (child) process and ends it: 0 when every check
// held. The child's folder goes with it, as no destructor runs after exit.
template <class F>
[[noreturn]] void child(Folder const& f, F scenario) {
  bool const ok = scenario();
  std::error_code ec;
  fs::remove_all(f.root, ec);
  std::exit(ok ? 0 : 1);
}

bool fresh_start_then_second_start(Folder const& f) {
  CHILD_CHECK(!mk::encrypt("x"));
  CHILD_CHECK(mk::encrypt("x").error() == mk::NOT_INITIALIZED);
  CHILD_CHECK(mk::decrypt({}, {}).error() == mk::NOT_INITIALIZED);
  auto const r = mk::init(f.resolver());
  CHILD_CHECK(r);
  CHILD_CHECK(fs::file_size(f.key_file()) == 32u);
  struct stat st {};
  CHILD_CHECK(::stat(f.key_file().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
  auto const sealed = mk::encrypt("p@ss");
  CHILD_CHECK(sealed && sealed->nonce.size() == 12u && sealed->ciphertext.size() == 4u + 16u);
  CHILD_CHECK(mk::decrypt(sealed->ciphertext, sealed->nonce).value() == "p@ss");
  // A second call leaves the file alone, even when it is gone.
  fs::remove(f.key_file());
  CHILD_CHECK(mk::init(f.resolver()));
  CHILD_CHECK(!fs::exists(f.key_file()));
  return true;
}

bool wrong_size_file(Folder const& f, std::size_t size) {
  fs::create_directories(f.key_file().parent_path());
  std::ofstream(f.key_file(), std::ios::binary) << std::string(size, 'k');
  auto const r = mk::init(f.resolver());
  CHILD_CHECK(!r && r.error() == mk::FILE_CORRUPT);
  CHILD_CHECK(fs::file_size(f.key_file()) == size);
  CHILD_CHECK(mk::encrypt("x").error() == mk::NOT_INITIALIZED);
  return true;
}

bool unknown_config_folder() {
  auto const r = mk::init([] { return Result<fs::path>{veradazud_types::in_error, "no home"}; });
  CHILD_CHECK(!r && r.error() == "config_dir: no home");
  CHILD_CHECK(mk::encrypt("x").error() == mk::NOT_INITIALIZED);
  return true;
}

TEST(GameLicenseMasterKey, FreshStartMakesTheKeyAndLaterCallsKeepIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Folder const f;
  EXPECT_EXIT(child(f, [&] { return fresh_start_then_second_start(f); }), ::testing::ExitedWithCode(0), "");
}

TEST(GameLicenseMasterKey, KeyFileOfTheWrongSizeLeavesTheKeyUnloaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t const size : {31u, 33u}) {
    Folder const f;
    EXPECT_EXIT(child(f, [&] { return wrong_size_file(f, size); }), ::testing::ExitedWithCode(0), "") << size;
  }
  Folder const f;
  EXPECT_EXIT(child(f, [] { return unknown_config_folder(); }), ::testing::ExitedWithCode(0), "");
}

TEST(GameLicenseMasterKey, SealsWithAFreshNonceAndRefusesBadNonces) {
  Folder const f{};
  ASSERT_TRUE(mk::init(f.resolver()));
  auto const a = mk::encrypt("same");
  auto const b = mk::encrypt("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(mk::decrypt(a->ciphertext, a->nonce).value(), "same");
  EXPECT_EQ(mk::decrypt(b->ciphertext, b->nonce).value(), "same");
  auto const empty = mk::encrypt("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  EXPECT_EQ(mk::decrypt(empty->ciphertext, empty->nonce).value(), "");

  std::vector<std::uint8_t> const eleven(a->nonce.begin(), a->nonce.begin() + 11);
  EXPECT_EQ(mk::decrypt(a->ciphertext, eleven).error(), mk::INVALID_NONCE);
  auto flipped = a->ciphertext;
  flipped.back() ^= 0x40;
  EXPECT_EQ(mk::decrypt(flipped, a->nonce).error(), mk::DECRYPT_FAILED);
}

}  // namespace
