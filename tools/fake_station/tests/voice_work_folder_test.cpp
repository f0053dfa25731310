// The private voice work folder, its start-up sweep, and the whole-call
// refusals of a voice send.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/communication/voice_files.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace voice = veradazud_server::models::communication::voice;
using namespace std::chrono_literals;

// TMPDIR pointing at a fresh folder for one test.
struct OwnTmp {
  fs::path root;
  std::optional<std::string> saved;
  OwnTmp() {
    if (char const* t = std::getenv("TMPDIR")) saved = t;
    char tmpl[] = "/tmp/vz-voice-tmp-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("TMPDIR", root.c_str(), 1);
  }
  ~OwnTmp() {
    if (saved)
      ::setenv("TMPDIR", saved->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void touch(fs::path const& p, std::chrono::seconds age) {
  std::ofstream(p) << "x";
  auto const t = fs::file_time_type::clock::now() - age;
  fs::last_write_time(p, t);
}

}  // namespace

TEST(VoiceWorkFolder, IsPrivateAndRefusesLinksAndStrangers) {
  OwnTmp tmp;
  auto const dir = tmp.root / "veradazud-voice-server";
  // Created private; a folder left open to everyone is closed again.
  auto made = voice::ensure_voice_work_folder();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(voice::ensure_voice_work_folder());
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // Its files: created exclusively, 0600, never through a link.
  auto const f = dir / "a.wav";
  ASSERT_TRUE(voice::write_private_file(f, "RIFF"));
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(voice::write_private_file(f, "again")) << "an existing file is not overwritten";
  auto const victim = tmp.root / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "b.wav");
  EXPECT_FALSE(voice::write_private_file(dir / "b.wav", "RIFF"));
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");

  // A link or another user's folder in its place is refused.
  fs::remove_all(dir);
  auto const elsewhere = tmp.root / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir);
  auto linked = voice::ensure_voice_work_folder();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().rfind("voiceTempDirFailed:", 0), 0u) << linked.error();
  fs::remove(dir);
  if (::geteuid() == 0) {
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto foreign = voice::ensure_voice_work_folder();
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "voiceTempDirFailed:owned by another user");
  }
}

TEST(VoiceWorkFolder, TheSweepTakesOnlyOldWavFilesAndFollowsNoLink) {
  OwnTmp tmp;
  auto made = voice::ensure_voice_work_folder();
  ASSERT_TRUE(made);
  auto const& dir = *made;
  touch(dir / "old.wav", 3600s);
  touch(dir / "young.wav", 3590s);
  touch(dir / "OLD.WAV", 7200s);
  touch(dir / "old.wav.part", 7200s);
  fs::create_directory(dir / "folder.wav");
  fs::last_write_time(dir / "folder.wav", fs::file_time_type::clock::now() - 7200s);
  auto const outside = tmp.root / "outside";
  fs::create_directory(outside);
  touch(outside / "precious.wav", 7200s);
  fs::create_symlink(outside / "precious.wav", dir / "link.wav");
  auto const n = voice::cleanup_stale_voice_files(dir, std::chrono::system_clock::now() + 5s);
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(fs::exists(dir / "old.wav"));
  EXPECT_TRUE(fs::exists(dir / "young.wav"));
  EXPECT_TRUE(fs::exists(dir / "OLD.WAV"));
  EXPECT_TRUE(fs::exists(dir / "old.wav.part"));
  EXPECT_TRUE(fs::exists(dir / "folder.wav"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_TRUE(fs::exists(outside / "precious.wav"));
  // A work folder that is a link is not entered at all.
  auto const linked = tmp.root / "linked";
  fs::create_directory_symlink(outside, linked);
  EXPECT_EQ(voice::cleanup_stale_voice_files(linked), 0u);
  EXPECT_TRUE(fs::exists(outside / "precious.wav"));
  EXPECT_EQ(voice::cleanup_stale_voice_files(tmp.root / "missing"), 0u);
}

TEST(VoiceFanout, AWholeSendIsRefusedForItsFileOrItsLength) {
  OwnTmp tmp;
  auto& live = veradazud_types::types::settings::global_settings();
  auto const saved = live->lock()->communication;
  live->lock()->communication.voice_max_seconds = 30;
  e2e::Harness h;
  auto file_of = [&](std::string const& name, std::size_t bytes) {
    auto const p = tmp.root / name;
    std::ofstream(p, std::ios::binary) << std::string(bytes, '\x01');
    return p;
  };
  struct Case {
    fs::path file;
    std::uint32_t ms;
    std::string answer;
  };
  Case const cases[] = {
      {file_of("big.wav", 16'777'217), 1000, "communicationVoiceFileInvalid"},
      {file_of("empty.wav", 0), 1000, "communicationVoiceFileInvalid"},
      {file_of("ok.wav", 1000), 30'001, "communicationVoiceDurationInvalid"},
      {file_of("ok2.wav", 1000), 0, "communicationVoiceDurationInvalid"},
      {tmp.root / "missing.wav", 1000, "voiceOpenFailed:"},
  };
  for (auto const& c : cases) {
    std::vector<std::string> macs{"02:c7:00:00:00:01"};
    auto r = h.run(voice::offer_voice_message(h.server, macs, c.file, c.ms));
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().rfind(c.answer, 0), 0u) << r.error();
  }
  // The largest file passes; an unknown station fails on its own line.
  std::vector<std::string> macs{"02:c7:00:00:00:01"};
  auto r = h.run(voice::offer_voice_message(h.server, macs, file_of("max.wav", 16'777'216), 30'000));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (voice::VoiceFanoutResult{"02:c7:00:00:00:01", std::nullopt, "failed", "clientNotConnected"}));
  live->lock()->communication = saved;
}
