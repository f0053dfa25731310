#pragma once
// The one form every voice file of the system has: a RIFF WAV file of one
// channel, 48 000 samples per second, signed 16-bit little-endian PCM, with
// a 44-byte header. Durations in milliseconds are sample counts / 48.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::voice {

inline constexpr std::uint32_t VOICE_RATE = 48'000;
inline constexpr std::size_t WAV_HEADER_BYTES = 44;
// Under a tenth of a second is no message.
inline constexpr std::size_t MIN_VOICE_SAMPLES = 4'800;

// Interleaved float samples of `channels` channels at `rate` per second,
// averaged to one channel, resampled linearly to 48 kHz and turned into
// 16-bit samples (clamped). Empty for 0 channels, 0 rate or no samples.
std::vector<std::int16_t> downmix_and_resample(std::span<float const> samples, std::uint16_t channels,
                                               std::uint32_t rate);

// The complete file: header and samples.
std::string wav_bytes(std::span<std::int16_t const> samples);

// Writes the file, replacing an existing one ("voiceDraftCreateFailed:",
// "voiceDraftWriteFailed:" and the system's text on failure). Voice files in
// shared folders go through the caller's own exclusive creation instead.
veradazud_types::Result<void> write_wav(std::filesystem::path const& path, std::span<std::int16_t const> samples);

}  // namespace veradazud_remote::voice
