// The voice engine: the stored form, decoding of files made here with
// libsndfile, and capture and playback through an ALSA configuration the
// test writes (a null device), so no sound card is needed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sndfile.h>
#include <unistd.h>

#include "veradazud_remote/voice/audio_form.hpp"
#include "veradazud_remote/voice/audio_io.hpp"
#include "veradazud_remote/voice/decode.hpp"

namespace fs = std::filesystem;
using namespace veradazud_remote::voice;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path p;
  TempDir() {
    char t[] = "/tmp/vz-voice-XXXXXX";
    p = ::mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

// ALSA reads this configuration instead of the system's: every default PCM is
// the null device.
struct NullAlsa {
  TempDir dir;
  NullAlsa() {
    auto const conf = dir.p / "asound.conf";
    std::ofstream(conf) << "pcm.!default { type null }\npcm.null { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  ~NullAlsa() { ::unsetenv("ALSA_CONFIG_PATH"); }
};

// A tone of `seconds` written by libsndfile in the given container.
void write_tone(fs::path const& p, int format, int rate, int channels, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr) << " " << p;
  auto const frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> buf(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      buf[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
  EXPECT_EQ(sf_writef_float(f, buf.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// A PCM WAV header claiming the given rate and channel count, followed by a
// second of silence.
void write_claiming_header(fs::path const& p, std::uint32_t rate, std::uint16_t channels) {
  std::string h = "RIFF";
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [&](std::uint16_t v) {
    h.push_back(static_cast<char>(v & 0xFF));
    h.push_back(static_cast<char>(v >> 8));
  };
  std::uint32_t const data = 96'000;
  put32(36 + data);
  h += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * 2u * channels);
  put16(static_cast<std::uint16_t>(2 * channels));
  put16(16);
  h += "data";
  put32(data);
  h.append(data, '\0');
  std::ofstream(p, std::ios::binary) << h;
}

}  // namespace

TEST(VoiceForm, DownmixAndResampleKeepTheLengthInTime) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t out;
  };
  Case const cases[] = {
      {std::vector<float>(48'000, 0.25f), 1, 48'000, 48'000},
      {std::vector<float>(2 * 44'100, 0.25f), 2, 44'100, 48'000},
      {std::vector<float>(8'000, 0.25f), 1, 8'000, 48'000},
      {std::vector<float>(96'000, 0.25f), 1, 96'000, 48'000},
      {std::vector<float>(3, 0.25f), 2, 48'000, 2},  // a short last group is its own mean
      {std::vector<float>(10, 0.25f), 0, 48'000, 0},
      {std::vector<float>(10, 0.25f), 1, 0, 0},
      {{}, 1, 48'000, 0},
  };
  for (auto const& c : cases) EXPECT_EQ(downmix_and_resample(c.in, c.channels, c.rate).size(), c.out);
  // Scaling and clamping.
  std::vector<float> const loud{2.0f, -2.0f, 0.5f, -1.0f};
  EXPECT_EQ(downmix_and_resample(loud, 1, 48'000), (std::vector<std::int16_t>{32767, -32767, 16383, -32767}));
  // Two channels are averaged.
  std::vector<float> const stereo{1.0f, 0.0f, -1.0f, 0.0f};
  EXPECT_EQ(downmix_and_resample(stereo, 2, 48'000), (std::vector<std::int16_t>{16383, -16383}));
}

TEST(VoiceForm, WavFilesHaveTheFortyFourByteHeader) {
  TempDir d;
  std::vector<std::int16_t> const s{1, -2, 300};
  auto const bytes = wav_bytes(s);
  ASSERT_EQ(bytes.size(), 44u + 6u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  auto const p = d.p / "x.wav";
  ASSERT_TRUE(write_wav(p, s));
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  EXPECT_EQ(info.samplerate, 48'000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<short> back(3);
  EXPECT_EQ(sf_read_short(f, back.data(), 3), 3);
  EXPECT_EQ(back, (std::vector<short>{1, -2, 300}));
  sf_close(f);
  auto const bad = write_wav(d.p / "missing" / "x.wav", s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("voiceDraftCreateFailed:", 0), 0u);
}

TEST(VoiceDecode, TheFourFormatsAreRecognisedByContent) {
  TempDir d;
  struct Case {
    char const* name;
    int format;
    int rate;
    int channels;
  };
  Case const cases[] = {
      {"tone.bin", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44'100, 2},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48'000, 1},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22'050, 1},
      {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44'100, 1},
  };
  for (auto const& c : cases) {
    auto const p = d.p / c.name;
    write_tone(p, c.format, c.rate, c.channels, 2.0);
    auto r = decode_voice_file(p, 30s);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // MP3 frames pad the start and the end a little.
    EXPECT_NEAR(static_cast<double>(r->duration_ms), 2000.0, 100.0) << c.name;
    EXPECT_EQ(r->duration_ms, r->samples.size() / 48) << c.name;
  }
}

TEST(VoiceDecode, BadFilesGiveAClearCode) {
  TempDir d;
  std::ofstream(d.p / "text.wav") << "this is not audio at all, only words\n";
  write_tone(d.p / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8'000, 1, 30.5);
  write_tone(d.p / "exact.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8'000, 1, 30.0);
  write_tone(d.p / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48'000, 1, 0.05);
  // An hour of sound, kept small by its rate and sample size.
  write_tone(d.p / "hour.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1'000, 1, 3600.0);
  write_claiming_header(d.p / "fast.wav", 4'000'000'000u, 1);
  write_claiming_header(d.p / "wide.wav", 48'000, 65'535);
  struct Case {
    char const* name;
    std::string prefix;
  };
  Case const cases[] = {
      {"text.wav", "voiceDecodeFailed:"},
      {"long.wav", "communicationVoiceDurationInvalid"},
      {"short.wav", "voiceDraftTooShort"},
      {"hour.wav", "communicationVoiceDurationInvalid"},
      {"fast.wav", "voiceDecodeFailed:"},
      {"wide.wav", "voiceDecodeFailed:"},
      {"missing.wav", "voiceOpenFailed:"},
  };
  for (auto const& c : cases) {
    auto r = decode_voice_file(d.p / c.name, 30s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error();
  }
  auto exact = decode_voice_file(d.p / "exact.wav", 30s);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->duration_ms, 30'000u);
}

TEST(VoiceDevices, RecordingFromTheNullDeviceFollowsTheTimeRecorded) {
  NullAlsa alsa;
  auto names = input_device_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "default");

  auto quick = Recording::start(std::nullopt, 30s);
  ASSERT_TRUE(quick) << quick.error();
  std::this_thread::sleep_for(50ms);
  auto too_short = (*quick)->stop();
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "voiceDraftTooShort");

  auto rec = Recording::start(std::string("a-microphone-that-is-gone"), 30s);
  ASSERT_TRUE(rec) << rec.error();
  std::this_thread::sleep_for(1s);
  auto samples = (*rec)->stop();
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_GE(samples->size(), 48'000u * 9 / 10);
  EXPECT_LE(samples->size(), 48'000u * 2);

  // The limit cuts the recording.
  auto capped = Recording::start(std::nullopt, 300ms);
  ASSERT_TRUE(capped);
  std::this_thread::sleep_for(600ms);
  auto cut = (*capped)->stop();
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_LE(cut->size(), 300u * 48);
}

TEST(VoiceDevices, PlaybackRunsForTheSoundsLengthAndStopsAtOnce) {
  NullAlsa alsa;
  auto p = Playback::start(std::vector<std::int16_t>(48'000 * 5, 1000));
  ASSERT_TRUE(p) << p.error();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE((*p)->finished());
  (*p)->stop();
  EXPECT_TRUE((*p)->finished());
  auto brief = Playback::start(std::vector<std::int16_t>(4'800, 1000));
  ASSERT_TRUE(brief);
  for (int i = 0; i < 200 && !(*brief)->finished(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE((*brief)->finished());
}
