// The installation key file: made whole or not at all, never replaced, and
// refused when it is not 32 bytes; sealing with the nonce kept apart.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "veradazud_types/crypto_detached.hpp"
#include "veradazud_types/install_key.hpp"

namespace {

namespace fs = std::filesystem;
namespace ik = veradazud_types::install_key;
namespace crypto = veradazud_types::crypto;

// Gives a test its own empty directory and removes it when the test's scope ends, including when
// an ASSERT returns early.
struct Folder {
  fs::path root;
  Folder() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vz-install-key-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Folder() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // matters inside a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The conf folder is not made here, so a fresh Folder also tests that load_or_create makes it.
  fs::path key_file() const { return root / "conf" / ik::FILE_NAME; }
};

void write_bytes(fs::path const& p, std::string const& bytes) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and the
  // file closed before the caller opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(InstallKey, FreshFolderGetsAWholeOwnerOnlyFileThatLaterStartsRead) {
  Folder f;
  auto const made = ik::load_or_create(f.root / "conf");
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(fs::file_size(f.key_file()), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(f.key_file().c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.root / "conf"), fs::directory_iterator{}), 1);
  auto const again = ik::load_or_create(f.root / "conf");
  ASSERT_TRUE(again) << again.error();
  // Equal keys show that the second call read the file instead of making a new key.
  EXPECT_EQ(*again, *made);
}

TEST(InstallKey, LeftoverOfACrashedCreationDoesNotBlockTheNextStart) {
  Folder f;
  // What a crash after the temporary file was made but before it got the
  // key file's name leaves behind: a short temporary file.
  write_bytes(f.root / "conf" / (std::string(ik::FILE_NAME) + ".a1b2c3"), "short");
  auto const made = ik::load_or_create(f.root / "conf");
  ASSERT_TRUE(made) << made.error();
  // The leftover holds five bytes, so a size of 32 shows that it was not taken over as the key.
  EXPECT_EQ(fs::file_size(f.key_file()), 32u);
}

TEST(InstallKey, ExistingFilesAreReadOrRefusedButNeverReplaced) {
  struct Case {
    char const* name;
    std::string bytes;
    bool accepted;
  };
  // 31 and 33 lie on either side of the one accepted size. An empty file counts as corrupt, not as
  // missing, so it is not filled with a new key.
  std::vector<Case> const cases{
      {"32 bytes", std::string(32, '\x07'), true},
      {"31 bytes", std::string(31, '\x07'), false},
      {"33 bytes", std::string(33, '\x07'), false},
      {"empty", std::string(), false},
  };
  for (auto const& c : cases) {
    // A new folder for each row keeps one row's file from being found by the next.
    Folder f;
    write_bytes(f.key_file(), c.bytes);
    auto const got = ik::load_or_create(f.root / "conf");
    if (c.accepted) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), ik::ERR_KEY_FILE_CORRUPT) << c.name;
    }
    std::ifstream in(f.key_file(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string const kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, c.bytes) << c.name << ": the file must stay as it was";
  }
}

TEST(InstallKey, FolderThatCannotBeMadeIsReported) {
  Folder f;
  // A regular file where a parent folder is needed makes creation fail whatever rights the test
  // runs with.
  write_bytes(f.root / "plain-file", "x");
  auto const got = ik::load_or_create(f.root / "plain-file" / "conf");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(ik::ERR_MKDIR)) << got.error();
}

TEST(InstallKey, DetachedSealingKeepsTheNonceApart) {
  crypto::InstallationKey key{};
  key.fill(3);
  // Same key and same text twice: the nonces and ciphertexts must differ, yet both must open.
  auto const a = crypto::seal_detached(key, "hunter2");
  auto const b = crypto::seal_detached(key, "hunter2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->nonce.size(), 12u);
  // Seven bytes of text plus a 16-byte authentication tag; an empty text therefore seals to 16
  // bytes.
  EXPECT_EQ(a->ciphertext.size(), 7u + 16u);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(crypto::open_detached(key, a->ciphertext, a->nonce).value(), "hunter2");
  EXPECT_EQ(crypto::open_detached(key, b->ciphertext, b->nonce).value(), "hunter2");

  auto const empty = crypto::seal_detached(key, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  EXPECT_EQ(crypto::open_detached(key, empty->ciphertext, empty->nonce).value(), "");

  auto flipped = a->ciphertext;
  flipped[0] ^= 1;
  auto const short_nonce = std::vector<std::uint8_t>(a->nonce.begin(), a->nonce.end() - 1);
  auto other = key;
  other[0] ^= 1;
  struct Case {
    char const* name;
    veradazud_types::Result<std::string> got;
    char const* error;
  };
  // A nonce of the wrong length has its own error. A changed ciphertext, key or nonce gives one
  // shared error, so a caller cannot learn which of the three was wrong.
  std::vector<Case> const cases{
      {"11-byte nonce", crypto::open_detached(key, a->ciphertext, short_nonce), crypto::INVALID_NONCE},
      {"flipped bit", crypto::open_detached(key, flipped, a->nonce), crypto::DECRYPT_FAILED},
      {"other key", crypto::open_detached(other, a->ciphertext, a->nonce), crypto::DECRYPT_FAILED},
      {"nonce of another value", crypto::open_detached(key, a->ciphertext, b->nonce), crypto::DECRYPT_FAILED},
  };
  for (auto const& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error(), c.error) << c.name;
  }
}

}  // namespace
