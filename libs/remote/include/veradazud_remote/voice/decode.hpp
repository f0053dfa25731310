#pragma once
// Outside audio files (WAV, FLAC, Ogg Vorbis, MP3, recognised by content)
// turned into the stored voice form. Blocking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::voice {

struct DecodedVoice {
  std::vector<std::int16_t> samples;  // 48 kHz mono
  std::uint32_t duration_ms = 0;
};

// The highest rate and channel count a file may claim; beyond them the file
// is refused before anything is read, so memory stays bounded whatever the
// header says.
inline constexpr std::uint32_t MAX_DECODE_RATE = 384'000;
inline constexpr int MAX_DECODE_CHANNELS = 64;

// "voiceOpenFailed:", "voiceDecodeFailed:" with the decoder's text,
// "communicationVoiceDurationInvalid" past the limit (reading stops a second
// after it), "voiceDraftTooShort" under a tenth of a second.
veradazud_types::Result<DecodedVoice> decode_voice_file(std::filesystem::path const& path,
                                                        std::chrono::milliseconds limit);

}  // namespace veradazud_remote::voice
