#include "veradazud_remote/voice/decode.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include "veradazud_remote/voice/audio_form.hpp"

namespace veradazud_remote::voice {

using veradazud_types::in_error;

veradazud_types::Result<DecodedVoice> decode_voice_file(std::filesystem::path const& path,
                                                        std::chrono::milliseconds limit) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {in_error, "voiceOpenFailed:" + std::string(std::strerror(errno))};
  SF_INFO info{};
  // The decoder owns the descriptor from here on.
  SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, 1);
  if (!f) return {in_error, "voiceDecodeFailed:" + std::string(sf_strerror(nullptr))};
  struct Close {
    SNDFILE* f;
    ~Close() { sf_close(f); }
  } const close{f};
  int const channels = info.channels == 0 ? 1 : info.channels;
  if (channels < 0 || channels > MAX_DECODE_CHANNELS) return {in_error, "voiceDecodeFailed:too many channels"};
  if (info.samplerate <= 0 || static_cast<std::uint32_t>(info.samplerate) > MAX_DECODE_RATE)
    return {in_error, "voiceDecodeFailed:sample rate out of range"};
  auto const rate = static_cast<std::uint64_t>(info.samplerate);
  auto const limit_ms = static_cast<std::uint64_t>(limit.count() < 0 ? 0 : limit.count());
  std::uint64_t const frame_budget = limit_ms * rate / 1000 + rate;

  // Mixed to one channel as it is read, so memory follows the mono length.
  std::vector<float> mono;
  std::vector<short> chunk(4096 * static_cast<std::size_t>(channels));
  std::uint64_t frames = 0;
  for (;;) {
    sf_count_t const got = sf_readf_short(f, chunk.data(), 4096);
    if (got <= 0) break;
    frames += static_cast<std::uint64_t>(got);
    if (frames > frame_budget) return {in_error, "communicationVoiceDurationInvalid"};
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c)
        sum += static_cast<float>(chunk[static_cast<std::size_t>(i * channels + c)]) * (1.0f / 32768.0f);
      mono.push_back(sum / static_cast<float>(channels));
    }
  }
  if (sf_error(f) != SF_ERR_NO_ERROR) return {in_error, "voiceDecodeFailed:" + std::string(sf_strerror(f))};
  DecodedVoice out;
  out.samples = downmix_and_resample(mono, 1, static_cast<std::uint32_t>(rate));
  if (out.samples.size() > limit_ms * 48) return {in_error, "communicationVoiceDurationInvalid"};
  if (out.samples.size() < MIN_VOICE_SAMPLES) return {in_error, "voiceDraftTooShort"};
  out.duration_ms = static_cast<std::uint32_t>(out.samples.size() / 48);
  return out;
}

}  // namespace veradazud_remote::voice
