// Client installer offers: the per-station throttle, the platform of a
// station and of the catalogue, the digest and signature checks, and the
// installer fetched from a loopback release endpoint once, kept in the cache
// and offered from there, with nothing left behind by a file that fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud_double.hpp"
#include "update_signing.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/pushes/client_updates.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_update_verify/verify.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace uv = veradazud_update_verify;
using vz_cloud_double::CloudDouble;
using vz_update_signing::TestSigner;

namespace {

// Runs the coroutine to its end on an io_context of its own, so the tests can stay plain
// sequential code. An exception inside it comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

// Two waits apply together: 300 seconds since the last granted claim, and a delay since the last
// delivery that grows with the number of deliveries of the same offer. The steps run in order,
// because each one depends on what the earlier ones left in the table.
TEST(ClientUpdateThrottle, GapsAndRedeliveryDelays) {
  enum Op { Claim, Deliver };
  // Times are plain seconds handed to the _at functions, so half a day passes without waiting.
  struct Step {
    Op op;
    std::string mac;
    std::string target;
    std::uint64_t at;
    bool granted;  // claims only
  };
  // The table lasts for the process: a run of its own gets a station of its own.
  static int run = 0;
  // The result stays between 10 and 99, which keeps the last part of the address at two digits.
  // Run 1 gives 11 and run 90 gives 10; after that the numbers repeat.
  auto const n = std::to_string(10 + ++run % 90);
  std::string const m = "02:c1:00:00:00:" + n;
  std::string const same = "  02:C1:00:00:00:" + n + " ";  // one entry for both spellings
  // The turning points follow from the sums: 1300 + 300 = 1600, 1600 + 1800 = 3400 and 3400 +
  // 43200 = 46600. At 1900 the claim gap has passed but the delivery delay has not. At 46900 the
  // long delay since 3400 is over, so only the 300 seconds since the last claim count.
  std::vector<Step> const steps{
      {Claim, m, "6.0.0", 1000, true},
      {Claim, same, "6.0.0", 1299, false},   // 299 s after the last claim
      {Claim, same, "6.0.0", 1300, true},    // nothing delivered yet
      {Deliver, m, "6.0.0", 1300, false},    // 1 delivery: 300 s
      {Claim, m, "6.0.0", 1600, true},
      {Deliver, same, "6.0.0", 1600, false}, // 2 deliveries: 1800 s
      {Claim, m, "6.0.0", 1900, false},
      {Claim, m, "6.0.0", 3399, false},
      {Claim, m, "6.0.0", 3400, true},
      {Deliver, m, "6.0.0", 3400, false},
      {Deliver, m, "6.0.0", 3400, false},    // 4 deliveries: 43200 s
      {Claim, m, "6.0.0", 46599, false},
      {Claim, m, "6.0.0", 46600, true},
      {Deliver, m, "7.0.0", 46600, false},   // another target: nothing noted
      {Claim, m, "6.0.0", 46900, true},
      {Claim, m, "7.0.0", 47199, false},     // a new target still waits out the gap
      {Claim, m, "7.0.0", 47200, true},      // and starts with no deliveries
      {Deliver, m, "7.0.0", 47200, false},
      {Claim, m, "7.0.0", 47500, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto const& s = steps[i];
    // A delivery has no answer to compare, so the granted value of those steps is not looked at.
    if (s.op == Claim)
      EXPECT_EQ(srv::claim_client_update_offer_slot_at(s.mac, "5.0.0", s.target, s.at), s.granted) << "step " << i;
    else
      srv::note_client_update_offer_delivered_at(s.mac, "5.0.0", s.target, s.at);
  }
  // Another station version is another offer: its count starts again.
  EXPECT_TRUE(srv::claim_client_update_offer_slot_at(m, "5.1.0", "7.0.0", 47800));
}

TEST(ClientUpdatePlatforms, CatalogueListAndStationKey) {
  struct ListCase {
    std::optional<std::string> text;
    std::optional<std::set<std::string>> set;
  };
  // A text with no names in it gives no set at all rather than an empty one, so a caller can tell
  // "nothing stated" from a list. Names are trimmed and lowered, empty items skipped and repeats
  // merged.
  for (auto const& c : std::vector<ListCase>{
           {std::nullopt, std::nullopt},
           {"   ", std::nullopt},
           {",", std::nullopt},
           {"Windows,, LINUX ,windows", std::set<std::string>{"linux", "windows"}},
           {" Linux , MACOS ", std::set<std::string>{"linux", "macos"}},
       })
    EXPECT_EQ(srv::parse_catalog_client_platforms(c.text), c.set) << c.text.value_or("(absent)");

  struct KeyCase {
    std::string os, platform;
    std::optional<std::string> key;
  };
  // Either field can settle the key, whatever its case: "Ventura" alone says nothing, but the
  // platform "Darwin" beside it does. A Mac gets "darwin" here, whereas the catalogue list above
  // keeps "macos". An unknown system has no key.
  for (auto const& c : std::vector<KeyCase>{
           {"Microsoft WINDOWS 11 Pro", "", "windows"},
           {"", "win32", "windows"},
           {" macOS ", "", "darwin"},
           {"Ventura", "Darwin", "darwin"},
           {"Ubuntu", "linux", "linux"},
           {"Haiku", "x86_64", std::nullopt},
       }) {
    cs::OsInfo os;
    os.os = c.os;
    os.platform = c.platform;
    EXPECT_EQ(srv::client_manifest_platform_key(os), c.key) << c.os << "/" << c.platform;
  }

  struct FileCase {
    std::string key, platform, file, kind;
  };
  // The manifest key "darwin" becomes the folder name "macos". An empty or unknown key falls back
  // to linux here, unlike the station key above, which has no value for an unknown system. The
  // kind follows from the file name alone.
  for (auto const& c : std::vector<FileCase>{
           {"windows", "windows", "update-setup.exe", "installer"},
           {"darwin", "macos", "update.app.tar.gz", "update"},
           {"macos", "macos", "update.app.tar.gz", "update"},
           {"linux", "linux", "update.AppImage", "update"},
           {"", "linux", "update.AppImage", "update"},
           {"beos", "linux", "update.AppImage", "update"},
       }) {
    EXPECT_EQ(srv::installer_platform_of(c.key), c.platform) << c.key;
    EXPECT_EQ(srv::installer_file_name(c.platform), c.file);
    EXPECT_EQ(cs::artifact_kind(c.file), c.kind);
  }
}

TEST(ClientUpdateDigest, SidecarTexts) {
  std::string const hex(64, 'a');
  std::string const upper(64, 'A');
  struct Case {
    std::string text;
    std::optional<std::string> digest;
  };
  // Surrounding white space and quotes are removed and the letters lowered; what remains has to be
  // exactly 64 hex digits. The last case has the right length and fails only for its "g".
  for (auto const& c : std::vector<Case>{
           {hex, hex},
           {upper + "\n", hex},
           {"\"" + hex + "\"", hex},
           {hex + "  update-setup.exe", std::nullopt},  // a file name after it is not stripped
           {std::string(63, 'a'), std::nullopt},
           {std::string(65, 'a'), std::nullopt},
           {std::string(32, 'a') + "g" + std::string(31, 'a'), std::nullopt},
       })
    EXPECT_EQ(srv::normalize_sha256_hex(c.text), c.digest) << c.text;
}

TEST(UpdateSignature, OnlyAPreHashedSignatureOfTheKeyOverTheseBytesPasses) {
  TestSigner key;
  // The argument is the key id. This signer differs from the first in its id, while same_id shares
  // the id and differs only in the key, so a check that merely compared ids would be caught.
  TestSigner other({9, 9, 9, 9, 9, 9, 9, 9});
  TestSigner same_id;  // the same key id, another key
  std::string const bytes = "installer bytes";
  EXPECT_TRUE(uv::verify(bytes, key.sign(bytes), key.public_key()));
  struct Case {
    std::string name, bytes, signature, key, error_prefix;
  };
  // The prefix tells which stage refused: reading the public key, decoding the signature, or
  // checking it against the bytes. Each case spoils one input and keeps the others good, so the
  // stage named is the one under test.
  for (auto const& c : std::vector<Case>{
           {"tampered", bytes + "!", key.sign(bytes), key.public_key(), "update-verify: signature invalid: "},
           {"legacy kind", bytes, key.sign(bytes, true), key.public_key(), "update-verify: signature invalid: "},
           {"other key id", bytes, other.sign(bytes), key.public_key(), "update-verify: signature invalid: "},
           {"other key", bytes, same_id.sign(bytes), key.public_key(), "update-verify: signature invalid: "},
           {"no key set", bytes, key.sign(bytes), "", "update-verify: bad embedded public key: "},
           {"key not base64", bytes, key.sign(bytes), "not a key!", "update-verify: bad embedded public key: "},
           {"garbage", bytes, "hello", key.public_key(), "update-verify: cannot decode signature: "},
       }) {
    auto r = uv::verify(c.bytes, c.signature, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
  }
  // The trusted comment is signed too.
  auto sig = key.sign(bytes);
  // Ten characters replace ten, so the layout of the signature text is unchanged and only the
  // content of its trusted comment differs. The signature over the file bytes still holds; the one
  // covering the comment does not.
  sig.replace(sig.find("timestamp:"), 10, "timestamp!");
  EXPECT_FALSE(uv::verify(bytes, sig, key.public_key()));
}

// A release endpoint on loopback and a data folder of this test's own.
class InstallerOffers : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name into its argument, so the template has to be a writable array.
  // The paths are set up before paths() is read, which gives the cache folder below the new root.
  void SetUp() override {
    char tmpl[] = "/tmp/vz-updates-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    veradazud_server::models::app_paths::init(root_, {});
    cache_ = veradazud_server::models::app_paths::paths()->working_root / "updates";
  }
  // The error_code form keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Publishes `bytes` as the installer of `platform` with its sidecar and a
  // signature of `signed_bytes` (the same bytes unless told otherwise).
  void publish(std::string const& platform, std::string const& file, std::string const& bytes,
               std::optional<std::string> sidecar = std::nullopt, std::optional<std::string> sig = std::nullopt) {
    auto const path = "/client/" + platform + "/" + file;
    endpoint_.serve(path, bytes);
    endpoint_.serve(path + ".sha256", sidecar.value_or(veradazud_types::crypto::sha256_hex(bytes)));
    endpoint_.serve(path + ".sig", sig.value_or(key_.sign(bytes)));
  }
  // The outer Result tells whether the attempt itself went through, the inner optional whether
  // there is something to offer. A refused file is therefore a success without a value, and the
  // tests check both levels.
  srv::Result<std::optional<cs::ClientUpdateOffer>> offer(std::string const& platform_key,
                                                         std::string const& base_suffix = "") {
    return run(srv::prepare_client_installer_offer("6.0.0", endpoint_.url() + "/client" + base_suffix, platform_key,
                                                   key_.public_key()));
  }
  // With the error_code a cache folder that does not exist yet simply yields an empty list.
  // Directory order is unspecified, hence the sort before names are compared.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto const& e : fs::directory_iterator(cache_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(fs::path const& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_, cache_;
  TestSigner key_;
  // Paths that were not given content with serve are answered with 404, which is how a missing
  // sidecar or signature is played.
  CloudDouble endpoint_{{404}};
};

TEST_F(InstallerOffers, DownloadedOnceCheckedAndOfferedFromTheCacheAfter) {
  std::string const bytes(300000, 'w');
  auto const digest = veradazud_types::crypto::sha256_hex(bytes);
  // The sidecar is published in upper case with a line break and the signature with blanks around
  // it. The offer must carry the normal forms, which the checks on o.sha256 and o.signature show.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("windows", "update-setup.exe", bytes, upper + "\n", "  " + key_.sign(bytes) + "\n\n");

  auto first = offer("windows", "//");  // trailing slashes are dropped
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  auto const& o = **first;
  EXPECT_EQ(o.version, "6.0.0");
  EXPECT_EQ(o.asset_id, "update-setup.exe");
  EXPECT_EQ(o.bundle_filename, "update-setup.exe");
  EXPECT_EQ(o.artifact_kind, "installer");
  EXPECT_EQ(o.sha256, digest);
  EXPECT_EQ(o.file_size, bytes.size());
  EXPECT_EQ(o.signature, veradazud_types::text::trim(key_.sign(bytes)));
  EXPECT_TRUE(uv::verify(bytes, o.signature, key_.public_key()));
  EXPECT_EQ(read(cache_ / "update-setup.exe"), bytes);
  // The cache keeps the normalised digest, not the sidecar text as it was served.
  EXPECT_EQ(read(cache_ / "update-setup.exe.sha256"), digest);
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"update-setup.exe", "update-setup.exe.sha256"}));

  auto second = offer("windows");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, o);
  EXPECT_EQ(endpoint_.gets_of("/client/windows/update-setup.exe"), 1u);
  // The small sidecar is fetched for the second offer too, but the installer is not. The published
  // digest is thus compared with the cached copy, and a new release under the same file name would
  // be noticed.
  EXPECT_EQ(endpoint_.gets_of("/client/windows/update-setup.exe.sha256"), 2u);

  // A cached copy that no longer matches its digest is fetched again.
  std::ofstream(cache_ / "update-setup.exe", std::ios::binary | std::ios::trunc) << "edited";
  auto third = offer("windows");
  ASSERT_TRUE(third && *third);
  // The sidecar is unchanged, so it is the digest of the edited file that no longer fits. The
  // count goes from 1 to 2 and the good bytes replace the edited ones.
  EXPECT_EQ(endpoint_.gets_of("/client/windows/update-setup.exe"), 2u);
  EXPECT_EQ(read(cache_ / "update-setup.exe"), bytes);
}

TEST_F(InstallerOffers, AFileThatFailsACheckIsNeitherOfferedNorKept) {
  std::string const bytes = "the real macOS bundle";
  TestSigner stranger({7, 7, 7, 7, 7, 7, 7, 7});
  struct Case {
    std::string name;
    std::optional<std::string> sidecar, sig;
    // True where the fault shows only once the bytes are there, such as a digest or signature of
    // something else. False where the sidecar or signature is unusable by itself, so fetching the
    // large file would be pointless.
    bool downloads;
  };
  for (auto const& c : std::vector<Case>{
           {"checksum of other bytes", veradazud_types::crypto::sha256_hex("other"), std::nullopt, true},
           {"signed by another key", std::nullopt, stranger.sign(bytes), true},
           {"signature of other bytes", std::nullopt, key_.sign("other"), true},
           {"signature of the legacy kind", std::nullopt, key_.sign(bytes, true), true},
           {"sidecar with a file name", veradazud_types::crypto::sha256_hex(bytes) + "  update.app.tar.gz", std::nullopt, false},
           {"blank signature", std::nullopt, " \n\t ", false},
       }) {
    // A new endpoint starts its request counts at zero, so the count below belongs to this case
    // alone. The cache folder is shared by the cases, which is why it has to be empty after each.
    CloudDouble endpoint({404});
    auto const path = std::string("/client/macos/update.app.tar.gz");
    endpoint.serve(path, bytes);
    endpoint.serve(path + ".sha256", c.sidecar.value_or(veradazud_types::crypto::sha256_hex(bytes)));
    endpoint.serve(path + ".sig", c.sig.value_or(key_.sign(bytes)));
    auto r = run(srv::prepare_client_installer_offer("6.0.0", endpoint.url() + "/client/", "darwin", key_.public_key()));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(*r) << c.name;
    EXPECT_EQ(endpoint.gets_of(path), c.downloads ? 1u : 0u) << c.name;
    EXPECT_TRUE(cache_files().empty()) << c.name << ": " << testing::PrintToString(cache_files());
  }
  // A missing sidecar or signature refuses before the download.
  CloudDouble bare({404});
  bare.serve("/client/linux/update.AppImage", bytes);
  auto r = run(srv::prepare_client_installer_offer("6.0.0", bare.url() + "/client", "linux", key_.public_key()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // The installer itself is available here; only its two companions are missing, and that is
  // enough to stop before asking for it.
  EXPECT_EQ(bare.gets_of("/client/linux/update.AppImage"), 0u);
}

TEST_F(InstallerOffers, ACachedCopyWhoseSignatureNoLongerHoldsIsDropped) {
  std::string const bytes = "linux build";
  publish("linux", "update.AppImage", bytes);
  auto good = offer("linux");
  ASSERT_TRUE(good && *good);
  ASSERT_EQ(cache_files().size(), 2u);
  TestSigner stranger({7, 7, 7, 7, 7, 7, 7, 7});
  // Only the signature changes; the bytes and their digest still match the cached copy. The
  // refusal that follows shows that a cached file is verified against the current signature and
  // not just by its digest.
  endpoint_.serve("/client/linux/update.AppImage.sig", stranger.sign(bytes));
  auto bad = offer("linux");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
  // The installer and its stored digest both go, so a later offer cannot start from a copy that
  // was refused.
  EXPECT_TRUE(cache_files().empty());
  // Still the one download of the good offer: the refusal does not fetch the file again.
  EXPECT_EQ(endpoint_.gets_of("/client/linux/update.AppImage"), 1u);
}

}  // namespace
