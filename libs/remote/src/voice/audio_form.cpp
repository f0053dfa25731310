/*
 * Turns captured audio into the stored voice format, mono 16-bit samples at VOICE_RATE, and writes
 * it as a WAV file. downmix_and_resample first averages the channels and then interpolates between
 * neighbouring samples; write_wav wraps such samples in the header that wav_bytes builds. The
 * header states the same rate and sample width, so the two must change together.
 */
#include "veradazud_remote/voice/audio_form.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace veradazud_remote::voice {

using veradazud_types::in_error;

std::vector<std::int16_t> downmix_and_resample(std::span<float const> samples, std::uint16_t channels,
                                               std::uint32_t rate) {
  if (channels == 0 || rate == 0) return {};
  std::vector<float> mono;
  mono.reserve(samples.size() / channels + 1);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    // A last frame with channels missing is averaged over the samples it has: five stereo samples
    // give three mono ones, the third being the fifth sample itself.
    std::size_t const n = std::min<std::size_t>(channels, samples.size() - i);
    float sum = 0.0f;
    for (std::size_t k = 0; k < n; ++k) sum += samples[i + k];
    mono.push_back(sum / static_cast<float>(n));
  }
  std::size_t const m = mono.size();
  if (m == 0) return {};
  double const want = std::round(static_cast<double>(m) * VOICE_RATE / rate);
  std::size_t n = 0;
  if (!(want > 0)) {
    n = 0;
  } else if (want >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    n = std::numeric_limits<std::size_t>::max();
  } else {
    n = static_cast<std::size_t>(want);
  }
  // Non-empty input yields at least one sample, even where rounding gives zero.
  n = std::max<std::size_t>(n, 1);
  std::vector<std::int16_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // p is the output position measured in input samples. At 24000 Hz with three samples, i = 3
    // gives p = 1.5, midway between samples 1 and 2. i = 5 gives p = 2.5, where j and k both stop
    // at 2 and the last sample is held.
    double const p = static_cast<double>(rate) * static_cast<double>(i) / VOICE_RATE;
    auto j = static_cast<std::size_t>(std::floor(p));
    j = std::min(j, m - 1);
    std::size_t const k = std::min(j + 1, m - 1);
    auto const t = static_cast<float>(p - static_cast<double>(j));
    float v = mono[j] + (mono[k] - mono[j]) * t;
    v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    out.push_back(static_cast<std::int16_t>(v));
  }
  return out;
}

namespace {
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string wav_bytes(std::span<std::int16_t const> samples) {
  // The cap keeps 36 + data within the 32-bit size field.
  auto const data = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size() * 2, 0xFFFFFFFFu - 36));
  std::string s;
  s.reserve(WAV_HEADER_BYTES + data);
  s += "RIFF";
  // The size counts what follows it: 36 remaining header bytes plus the data. Three samples give 6
  // and 42.
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, 1);  // one channel
  put32(s, VOICE_RATE);
  put32(s, VOICE_RATE * 2);
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, data);
  for (std::size_t i = 0; i < data / 2; ++i) put16(s, static_cast<std::uint16_t>(samples[i]));
  return s;
}

veradazud_types::Result<void> write_wav(std::filesystem::path const& path, std::span<std::int16_t const> samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return {in_error, "voiceDraftCreateFailed:" + std::string(std::strerror(errno))};
  auto const bytes = wav_bytes(samples);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings buffered write errors to light before the stream is tested.
  out.flush();
  if (!out) return {in_error, "voiceDraftWriteFailed:" + std::string(std::strerror(errno))};
  return {};
}

}  // namespace veradazud_remote::voice
