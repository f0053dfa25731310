// Seals, the chain that links them, compression, retention and the
// read-side operations of the access-log folder.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>
#include <map>
#include <vector>

#include "store_support.hpp"
#include "test_support.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace {

using namespace veradazud_access_log_core::store;
using veradazud_access_log_core::line::Entry;
using namespace access_log_test;

// Computes the digest directly with OpenSSL, so the expected values do not come from the store's
// own hashing.
std::string sha256_hex(std::string const& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
  std::string out;
  // Room for two hex digits and the terminating NUL. The zero padding keeps small bytes two digits
  // wide, which makes a SHA-256 digest always 64 characters.
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

std::string zstd_pack(std::string const& text) {
  // ZSTD_compressBound gives the largest size the output can need; the string is then cut to the
  // size really written.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// Walks the seals oldest first and names the first day whose seal does not
// link to the seal before it (by date and digest) or whose content no longer
// matches its own digest; empty when the whole chain holds.
std::string first_broken_link(fs::path const& dir) {
  // Both start empty because the first seal of a chain has empty values for its predecessor.
  std::string prev_date;
  std::string prev_sha;
  for (auto const& day : all_days(dir)) {
    auto const seal = read_seal(dir, day);
    // A day without a readable seal neither breaks the chain nor becomes a predecessor, so open
    // days may lie between sealed ones.
    if (seal.empty()) continue;
    if (seal.at("previous_date") != prev_date || seal.at("previous_sha256") != prev_sha) return day;
    // The link is checked before the content, so a day with a good link but changed text is named
    // itself, not the day after it.
    if (!day_info(dir, day).verified) return day;
    prev_date = day;
    prev_sha = seal.at("sha256");
  }
  return {};
}

class SealTest : public ::testing::Test {
 protected:
  ScopedTz tz_{"UTC"};
  TempDir tmp_;
  fs::path const& dir() const { return tmp_.path(); }

  // Writes `lines` lines into the plain file of today plus `offset`.
  std::string make_day(int offset, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += entry_on(offset, "PC-" + std::to_string(i), i).to_line() + "\n";
    write_file(plain_path(dir(), day_key(offset)), text);
    return text;
  }
};

TEST_F(SealTest, SealTextAndTheFirstLinkOfTheChain) {
  auto const first_text = make_day(-3, 2);
  auto const second_text = make_day(-2, 3);
  // The older day has to be sealed first, because a seal takes its link from the seals already in
  // the folder.
  ASSERT_TRUE(seal_day(dir(), day_key(-3), nullptr));
  ASSERT_TRUE(seal_day(dir(), day_key(-2), nullptr));

  auto const first = read_file(seal_path(dir(), day_key(-3)));
  auto const lines = split_lines(first);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "date=" + day_key(-3));
  EXPECT_EQ(lines[1], "file=access-" + day_key(-3) + ".log");
  // The digest and size describe the plain text, not the compressed file, so a seal stays valid
  // when its day is compressed.
  EXPECT_EQ(lines[2], "sha256=" + sha256_hex(first_text));
  // The first seal still writes both predecessor items, with empty values, so a seal has the same
  // nine lines wherever it stands in the chain.
  EXPECT_EQ(lines[3], "previous_sha256=");
  EXPECT_EQ(lines[4], "size=" + std::to_string(first_text.size()));
  EXPECT_EQ(lines[5], "lines=2");
  // Only the key is compared, since the value depends on when the test runs.
  EXPECT_EQ(lines[6].rfind("sealed_at=", 0), 0u);
  EXPECT_EQ(lines[7], "algorithm=SHA-256");
  EXPECT_EQ(lines[8], "previous_date=");
  EXPECT_EQ(first.back(), '\n');

  auto const second = read_seal(dir(), day_key(-2));
  EXPECT_EQ(second.at("previous_date"), day_key(-3));
  EXPECT_EQ(second.at("previous_sha256"), sha256_hex(first_text));
  EXPECT_EQ(second.at("sha256"), sha256_hex(second_text));

  // Sealed days are compressed as one standard zstd frame of the plain text.
  EXPECT_FALSE(fs::exists(plain_path(dir(), day_key(-3))));
  EXPECT_EQ(zstd_file_text(compressed_path(dir(), day_key(-3))), first_text);
  // Neither the compressed file nor the seal may leave its temporary name behind after a success.
  EXPECT_FALSE(fs::exists(compressed_path(dir(), day_key(-3)).string() + ".tmp"));
  EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(-3)).string() + ".tmp"));
}

TEST_F(SealTest, ChainVerifiesAndChangesAreDetected) {
  // The days get different lengths, from ten lines at -6 down to five at -1, and a retention of 30
  // keeps them all.
  for (int d = -6; d <= -1; ++d) make_day(d, 4 - d);
  seal_pending_and_prune(dir(), 30, nullptr);
  ASSERT_EQ(first_broken_link(dir()), "");
  for (int d = -6; d <= -1; ++d) {
    auto const info = day_info(dir(), day_key(d));
    EXPECT_TRUE(info.exists && info.compressed && info.verified && !info.tampered) << d;
  }

  // One changed byte in the text of a compressed day.
  {
    auto const path = compressed_path(dir(), day_key(-5));
    auto text = *zstd_file_text(path);
    // Picks a letter that differs from whatever stands there, so the text changes but its length
    // does not.
    text[10] = text[10] == 'x' ? 'y' : 'x';
    // Packed again as a valid frame, so the file still decodes and only the digest can reveal the
    // change.
    write_file(path, zstd_pack(text));
    auto const info = day_info(dir(), day_key(-5));
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.tampered);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(info.current_hash, sha256_hex(text));
    EXPECT_EQ(first_broken_link(dir()), day_key(-5));
  }
  // A compressed file that no longer decodes cannot give back the sealed text.
  {
    auto const path = compressed_path(dir(), day_key(-4));
    auto packed = read_file(path);
    write_file(path, packed.substr(0, packed.size() / 2));
    auto const info = day_info(dir(), day_key(-4));
    // The file is still on disk, but exists is false because its text cannot be recovered. With a
    // seal present that counts as tampered, and the sealed digest is still reported.
    EXPECT_FALSE(info.exists);
    EXPECT_TRUE(info.tampered);
    EXPECT_FALSE(info.verified);
    EXPECT_EQ(info.sealed_hash, read_seal(dir(), day_key(-4)).at("sha256"));
  }
  // A plain file put back beside a seal is the one read.
  {
    write_file(plain_path(dir(), day_key(-3)), "forged\n");
    auto const info = day_info(dir(), day_key(-3));
    EXPECT_TRUE(info.exists);
    // The compressed file of this day is still there; the plain one takes precedence, so its text
    // is what gets compared with the seal.
    EXPECT_FALSE(info.compressed);
    EXPECT_TRUE(info.tampered);
  }
}

TEST_F(SealTest, RemovedAndReorderedDaysBreakTheChain) {
  for (int d = -4; d <= -1; ++d) make_day(d, 2);
  seal_pending_and_prune(dir(), 30, nullptr);
  ASSERT_EQ(first_broken_link(dir()), "");

  TempDir other;
  // Copied while the chain is whole, so the removal and the swap below each start from an
  // undamaged folder.
  fs::copy(dir(), other.path(), fs::copy_options::recursive);
  // A sealed day removed from the middle: its successor names it.
  for (auto const& p : {compressed_path(dir(), day_key(-3)), seal_path(dir(), day_key(-3))}) fs::remove(p);
  // Nothing is left of day -3, so the walk arrives at -2 remembering -4, while the seal of -2
  // still names -3.
  EXPECT_EQ(first_broken_link(dir()), day_key(-2));

  // Two days' seals swapped: each names the wrong digest and predecessor.
  fs::rename(seal_path(other.path(), day_key(-3)), other.path() / "swap");
  // The first seal was moved to a spare name because a rename onto an existing file would replace
  // it.
  fs::rename(seal_path(other.path(), day_key(-2)), seal_path(other.path(), day_key(-3)));
  fs::rename(other.path() / "swap", seal_path(other.path(), day_key(-2)));
  // Day -3 now carries the seal that names -3 as its own predecessor, where the walk expects -4.
  EXPECT_EQ(first_broken_link(other.path()), day_key(-3));
  EXPECT_TRUE(day_info(other.path(), day_key(-3)).tampered);
  EXPECT_TRUE(day_info(other.path(), day_key(-2)).tampered);
}

TEST_F(SealTest, RetentionRemovesOldDaysAndTheChainRestartsAfterThem) {
  for (int d : {-40, -31, -30, -29, -1, 0, 1}) make_day(d, 1);
  seal_pending_and_prune(dir(), 30, nullptr);
  // With a retention of 30 the day exactly 30 days back is kept and the one 31 days back goes.
  EXPECT_EQ(all_days(dir()), (std::vector{day_key(-30), day_key(-29), day_key(-1), day_key(0), day_key(1)}));
  // The first seal after every earlier one was pruned starts the chain anew.
  EXPECT_EQ(read_seal(dir(), day_key(-30)).at("previous_date"), "");
  EXPECT_EQ(read_seal(dir(), day_key(-29)).at("previous_date"), day_key(-30));
  EXPECT_EQ(first_broken_link(dir()), "");
  // Days from today on are never touched.
  for (int d : {0, 1}) {
    EXPECT_TRUE(fs::exists(plain_path(dir(), day_key(d))));
    EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(d))));
  }
  // A later pass links a newly sealed day to the latest seal still present.
  make_day(-20, 1);
  // The link goes to the latest seal older than the day itself. Yesterday is already sealed but is
  // newer than -20, so -29 is chosen.
  seal_pending_and_prune(dir(), 30, nullptr);
  EXPECT_EQ(read_seal(dir(), day_key(-20)).at("previous_date"), day_key(-29));
}

TEST_F(SealTest, RetentionBounds) {
  // A retention beyond the calendar removes nothing.
  make_day(-400, 1);
  // This is more than eleven million years of days, so the cut-off date cannot be represented and
  // has to mean that nothing is old enough.
  seal_pending_and_prune(dir(), std::numeric_limits<std::uint32_t>::max(), nullptr);
  EXPECT_TRUE(day_info(dir(), day_key(-400)).verified);
  // Retention 0 behaves as 1: yesterday stays.
  for (int d : {-3, -2, -1}) make_day(d, 1);
  seal_pending_and_prune(dir(), 0, nullptr);
  // The day at -400, sealed by the pass above, is pruned here too: age alone decides, not whether
  // a day is sealed.
  EXPECT_EQ(all_days(dir()), std::vector{day_key(-1)});
  EXPECT_TRUE(day_info(dir(), day_key(-1)).verified);
}

TEST_F(SealTest, FailedCompressionKeepsTheSealAndIsRetried) {
  auto const text = make_day(-1, 3);
  auto const tmp = compressed_path(dir(), day_key(-1)).string() + ".tmp";
  // A directory takes the temporary name, so compression fails after the seal has been written.
  // That leaves a sealed day whose text is still a plain file.
  fs::create_directory(tmp);  // the temporary file cannot be created
  EXPECT_FALSE(seal_day(dir(), day_key(-1), nullptr));
  EXPECT_TRUE(fs::exists(seal_path(dir(), day_key(-1))));
  auto info = day_info(dir(), day_key(-1));
  EXPECT_TRUE(info.verified);
  EXPECT_FALSE(info.compressed);

  // A late line must not reach a sealed day even before it is compressed.
  DayWriter w(dir());
  // The write succeeds because the line goes to another day; adding it to yesterday's plain file
  // would break the digest.
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "late")}));
  EXPECT_TRUE(day_info(dir(), day_key(-1)).verified);

  fs::remove(tmp);
  // The pass must also pick up days that have a seal but are not yet compressed. The unpacked text
  // equals the original three lines, without the late one.
  seal_pending_and_prune(dir(), 30, nullptr);
  info = day_info(dir(), day_key(-1));
  EXPECT_TRUE(info.verified);
  EXPECT_TRUE(info.compressed);
  EXPECT_EQ(zstd_file_text(compressed_path(dir(), day_key(-1))), text);
}

TEST_F(SealTest, SignerBlockFollowsTheSealedItems) {
  struct FakeSigner : SealSigner {
    std::string algorithm() const override { return "Ed25519"; }
    std::string public_key() const override { return "PUBKEY"; }
    // The signature is a digest of the bytes it was given, so the test can work out which part of
    // the seal was signed.
    std::string sign(std::string_view bytes) const override { return "sig:" + sha256_hex(std::string(bytes)); }
  };
  make_day(-1, 1);
  ASSERT_TRUE(seal_day(dir(), day_key(-1), std::make_shared<FakeSigner>()));
  auto const text = read_file(seal_path(dir(), day_key(-1)));
  auto const block = text.find("signature_algorithm=");
  ASSERT_NE(block, std::string::npos);
  EXPECT_EQ(text.substr(block), "signature_algorithm=Ed25519\npublic_key=PUBKEY\nsignature=sig:" +
                                    sha256_hex(text.substr(0, block)) + "\n");
  auto const info = day_info(dir(), day_key(-1));
  // The trailing underscore is there because signed is a C++ keyword.
  EXPECT_TRUE(info.signed_);
  EXPECT_TRUE(info.verified);
}

TEST_F(SealTest, ReadSealTableOfCases) {
  struct Case {
    char const* what;
    std::string text;
    std::map<std::string, std::string> items;
  } const cases[] = {
      {"spaces around the equals sign", " date = 2026-03-05 \n", {{"date", "2026-03-05"}}},
      {"line without an equals sign is skipped", "garbage\nsize=5\n", {{"size", "5"}}},
      {"a value may hold an equals sign", "signature=ab==\n", {{"signature", "ab=="}}},
      {"carriage return before the line feed", "sha256=abc\r\nlines=2\r\n", {{"sha256", "abc"}, {"lines", "2"}}},
      {"a later line replaces the value", "date=1\ndate=2\n", {{"date", "2"}}},
      {"last line without a line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"not UTF-8: unreadable", "a=\xFF\n", {}},
      {"empty key and value", "=\n", {{"", ""}}},
  };
  for (auto const& c : cases) {
    write_file(seal_path(dir(), "2026-03-05"), c.text);
    EXPECT_EQ(read_seal(dir(), "2026-03-05"), c.items) << c.what;
  }
  // A missing seal reads as an empty map, the same as an unreadable one.
  EXPECT_TRUE(read_seal(dir(), "1999-01-01").empty());
}

TEST_F(SealTest, DayListsAndDayStates) {
  make_day(-3, 1);
  make_day(-2, 2);
  make_day(-1, 1);
  ASSERT_TRUE(seal_day(dir(), day_key(-3), nullptr));
  fs::remove(compressed_path(dir(), day_key(-3)));  // only the seal is left
  // All of these must be ignored: an impossible month, no date at all, a foreign prefix, temporary
  // names and a month without padding.
  for (auto const* name : {"access-2026-13-01.log", "access-notadate.log", "other-2026-03-05.log",
                           "access-2026-03-05.log.zst.tmp", "access-2026-03-05.sha256.tmp", "access-2026-3-05.log"})
    write_file(dir() / name, "x");

  EXPECT_EQ(all_days(dir()), (std::vector{day_key(-3), day_key(-2), day_key(-1)}));
  // Unlike all_days, this lists newest first, stops at the limit and leaves out the day that has
  // only a seal.
  EXPECT_EQ(available_days(dir(), 10), (std::vector{day_key(-1), day_key(-2)}));
  EXPECT_EQ(available_days(dir(), 1), std::vector{day_key(-1)});
  EXPECT_TRUE(all_days(dir() / "missing").empty());

  auto const seal_only = day_info(dir(), day_key(-3));
  EXPECT_FALSE(seal_only.exists);
  // A seal whose file is gone is not called tampered, unlike a file that is present but no longer
  // decodes.
  EXPECT_FALSE(seal_only.tampered);
  EXPECT_EQ(seal_only.file_name, "access-" + day_key(-3) + ".log");

  auto const open_day_info = day_info(dir(), day_key(-2));
  EXPECT_TRUE(open_day_info.exists);
  EXPECT_EQ(open_day_info.line_count, 2u);
  EXPECT_EQ(open_day_info.disk_bytes, open_day_info.size_bytes);
  EXPECT_FALSE(open_day_info.verified);
  EXPECT_FALSE(open_day_info.tampered);
  EXPECT_EQ(open_day_info.sealed_at, 0);
  EXPECT_EQ(open_day_info.file_path, plain_path(dir(), day_key(-2)).string());

  auto const missing = day_info(dir(), "2001-01-01");
  // Everything not set here must keep its default. Even for an unknown day the name and path are
  // those of the plain file.
  DayInfo expected;
  expected.date = "2001-01-01";
  expected.file_name = "access-2001-01-01.log";
  expected.file_path = plain_path(dir(), "2001-01-01").string();
  EXPECT_EQ(missing, expected);

  ASSERT_TRUE(seal_day(dir(), day_key(-2), nullptr));
  auto const sealed = day_info(dir(), day_key(-2));
  EXPECT_TRUE(sealed.compressed);
  EXPECT_EQ(sealed.file_name, "access-" + day_key(-2) + ".log.zst");
  EXPECT_EQ(sealed.disk_bytes, fs::file_size(compressed_path(dir(), day_key(-2))));
  EXPECT_EQ(sealed.size_bytes, open_day_info.size_bytes);
  // Only the seal of day -3 is left, and that is enough to link to: the chain needs the digest,
  // not the text.
  EXPECT_EQ(sealed.previous_hash, read_seal(dir(), day_key(-3)).at("sha256"));
  EXPECT_GT(sealed.sealed_at, 0);
}

TEST_F(SealTest, ExportWritesThePlainTextAndTheSealBesideIt) {
  auto const text = make_day(-1, 5);
  ASSERT_TRUE(seal_day(dir(), day_key(-1), nullptr));
  TempDir out;
  auto const dest = out.path() / "day.txt";
  ASSERT_TRUE(export_day(dir(), day_key(-1), dest));
  EXPECT_EQ(read_file(dest), text);
  // The seal copy takes the destination's name with its extension replaced, so day.txt gets
  // day.sha256 beside it.
  EXPECT_EQ(read_file(out.path() / "day.sha256"), read_file(seal_path(dir(), day_key(-1))));
  EXPECT_EQ(sha256_hex(read_file(dest)), read_seal(dir(), day_key(-1)).at("sha256"));

  // A destination already named .sha256 keeps the exported text.
  ASSERT_TRUE(export_day(dir(), day_key(-1), out.path() / "x.sha256"));
  // Here the seal copy would have the same name as the export and overwrite it, so the text wins.
  EXPECT_EQ(read_file(out.path() / "x.sha256"), text);

  auto const missing = export_day(dir(), "2001-01-01", out.path() / "none.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, DAY_MISSING);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  // A failed export must not leave an empty destination file behind.
  EXPECT_FALSE(fs::exists(out.path() / "none.txt"));

  // An unsealed day exports without a seal copy.
  make_day(0, 1);
  ASSERT_TRUE(export_day(dir(), day_key(0), out.path() / "today.log"));
  EXPECT_FALSE(fs::exists(out.path() / "today.sha256"));
}

TEST_F(SealTest, HashStreamsLargeDaysAcrossChunks) {
  // At least 300 KiB of text, so that digest and line count have to carry over from one read to
  // the next, including lines cut between two reads.
  std::string text;
  while (text.size() < 300 * 1024) text += entry_on(-1, "PC-" + std::to_string(text.size())).to_line() + "\n";
  write_file(plain_path(dir(), day_key(-1)), text);
  auto const plain = hash_day(dir(), day_key(-1));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->sha256_hex, sha256_hex(text));
  EXPECT_EQ(plain->bytes, text.size());
  EXPECT_EQ(plain->lines, split_lines(text).size());
  // Compressed without a seal, which shows that hash_day unpacks the file by itself and gives the
  // same digest and line count as for the plain text.
  ASSERT_TRUE(compress_day(dir(), day_key(-1)));
  auto const packed = hash_day(dir(), day_key(-1));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->sha256_hex, plain->sha256_hex);
  EXPECT_EQ(packed->lines, plain->lines);
}

}  // namespace
