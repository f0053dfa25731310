/*
 * Records from and plays to ALSA devices, each on a thread of its own. A recording opens and
 * configures a device, gathers float samples in a shared state, and on stop joins the thread and
 * converts them to the stored voice form. Playback feeds finished samples to the default device at
 * roughly real-time pace. In both, the handle and its thread share one state object, and the
 * thread owns the device and closes it when it ends, so the handle must join it before letting go.
 */
#include "veradazud_remote/voice/audio_io.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include <alsa/asoundlib.h>
#include <pthread.h>

#include "veradazud_remote/voice/audio_form.hpp"

namespace veradazud_remote::voice {

using veradazud_types::in_error;
using Clock = std::chrono::steady_clock;

namespace {

std::string alsa_text(int err) { return snd_strerror(err); }

// Closes the device on every way out, early error returns included. Keep it behind a unique_ptr,
// since a copy would close the same handle twice.
struct Pcm {
  snd_pcm_t* p = nullptr;
  ~Pcm() {
    if (p) snd_pcm_close(p);
  }
};

enum class SampleKind { S16, U16, F32 };

struct Config {
  unsigned channels = 1;
  unsigned rate = VOICE_RATE;
  SampleKind kind = SampleKind::S16;
};

// The device's configuration nearest to the stored form: its own rate and
// channel count when it cannot do 48 kHz mono, and one of the three sample
// formats the conversion knows.
veradazud_types::Result<Config> configure(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  // This memory is on the stack and ends with the function, so hw must not be handed out.
  snd_pcm_hw_params_alloca(&hw);
  if (int e = snd_pcm_hw_params_any(pcm, hw); e < 0) return {in_error, "voiceInputConfigFailed:" + alsa_text(e)};
  // Each setting narrows what the device may still choose, so access and format come before
  // channels and rate. Nothing reaches the device until snd_pcm_hw_params at the end.
  if (int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0)
    return {in_error, "voiceInputConfigFailed:" + alsa_text(e)};
  Config c;
  if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0) {
    c.kind = SampleKind::S16;
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  } else if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0) {
    c.kind = SampleKind::F32;
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  } else if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_U16_LE) == 0) {
    c.kind = SampleKind::U16;
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_U16_LE);
  } else {
    return {in_error, "voiceInputFormatUnsupported"};
  }
  // The call overwrites c.channels with what the device offers, as the next one does with c.rate.
  // The conversion later relies on these real values, not on the ones asked for.
  if (int e = snd_pcm_hw_params_set_channels_near(pcm, hw, &c.channels); e < 0)
    return {in_error, "voiceInputConfigFailed:" + alsa_text(e)};
  int dir = 0;
  if (int e = snd_pcm_hw_params_set_rate_near(pcm, hw, &c.rate, &dir); e < 0)
    return {in_error, "voiceInputConfigFailed:" + alsa_text(e)};
  if (c.channels == 0 || c.rate == 0) return {in_error, "voiceInputConfigFailed:no channels"};
  if (int e = snd_pcm_hw_params(pcm, hw); e < 0) return {in_error, "voiceInputStreamFailed:" + alsa_text(e)};
  return c;
}

}  // namespace

std::vector<std::string> input_device_names() {
  std::vector<std::string> names{"default"};
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints) return names;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // ALSA leaves IOID unset for devices that work in both directions, so a missing value counts
    // as input.
    bool const input = !io || std::string_view(io) == "Input";
    if (name && input && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    // Both strings were allocated by ALSA for the caller, and free accepts null.
    free(name);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

// ---- recording ----

struct Recording::State {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::vector<float> samples;
  std::optional<std::string> error;
  Config config;
  std::chrono::milliseconds limit{0};
  std::thread thread;
};

namespace {

void capture_loop(std::shared_ptr<Recording::State> s, std::unique_ptr<Pcm> pcm) {
  pthread_setname_np(pthread_self(), "veradazud-voice");
  auto const& c = s->config;
  auto const started = Clock::now();
  auto const deadline = started + s->limit;
  // A frame holds one sample for each channel: stereo float takes 4 * 2 = 8 bytes, so the buffer
  // for 1024 frames is 8192 bytes.
  std::size_t const frame_bytes = (c.kind == SampleKind::F32 ? 4 : 2) * c.channels;
  std::vector<unsigned char> buf(1024 * frame_bytes);
  // Counts frames, not single samples, to match allowed below.
  std::uint64_t kept = 0;
  for (;;) {
    {
      std::lock_guard lk(s->m);
      if (s->stop) break;
    }
    auto const now = Clock::now();
    if (now >= deadline) break;
    // A device never gives more than real time; one that does (a file or a
    // null device) is held to it, so memory follows the time recorded.
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    auto const allowed = static_cast<std::uint64_t>(elapsed) * c.rate / 1000;
    if (kept >= allowed) {
      std::unique_lock lk(s->m);
      // Waits on the condition rather than sleeping, so a stop request ends the pause at once.
      s->cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return s->stop; });
      continue;
    }
    // The wait is limited to 20 ms so that the stop flag and the deadline are looked at regularly
    // even when no sound arrives. A negative result is an error such as an overrun, after which
    // the stream must be prepared again.
    if (snd_pcm_wait(pcm->p, 20) < 0) snd_pcm_prepare(pcm->p);
    auto const want = static_cast<snd_pcm_uframes_t>(std::min<std::uint64_t>(1024, allowed - kept));
    snd_pcm_sframes_t got = snd_pcm_readi(pcm->p, buf.data(), want);
    if (got == -EAGAIN) continue;
    // Recovery returns 0 when it succeeds, so the rest of this round adds no frames. An error that
    // it cannot handle comes back negative and ends the recording.
    if (got < 0) got = snd_pcm_recover(pcm->p, static_cast<int>(got), 1);
    if (got < 0) {
      std::lock_guard lk(s->m);
      s->error = "voiceCaptureFailed:" + alsa_text(static_cast<int>(got));
      break;
    }
    kept += static_cast<std::uint64_t>(got);
    // Taken after the blocking read, so that stop can set its flag while the device is being
    // waited for.
    std::lock_guard lk(s->m);
    std::size_t const n = static_cast<std::size_t>(got) * c.channels;
    for (std::size_t i = 0; i < n; ++i) {
      float v = 0;
      if (c.kind == SampleKind::F32) {
        std::memcpy(&v, buf.data() + i * 4, 4);
      } else {
        // All 16-bit samples are copied as raw bits and then read by kind. Signed 0x8000 is -32768
        // and gives -1.0; unsigned 0x8000 is the midpoint and gives 0.
        std::uint16_t raw = 0;
        std::memcpy(&raw, buf.data() + i * 2, 2);
        v = c.kind == SampleKind::S16 ? static_cast<float>(static_cast<std::int16_t>(raw)) / 32768.0f
                                      : (static_cast<float>(raw) - 32768.0f) / 32768.0f;
      }
      s->samples.push_back(v);
    }
  }
  snd_pcm_drop(pcm->p);
}

}  // namespace

Recording::Recording(std::shared_ptr<State> s) : s_(std::move(s)) {}

// A joinable std::thread ends the program when it is destroyed, so a recording dropped without
// stop is halted and joined here. Its samples are discarded.
Recording::~Recording() {
  if (s_ && s_->thread.joinable()) {
    {
      std::lock_guard lk(s_->m);
      s_->stop = true;
    }
    s_->cv.notify_all();
    s_->thread.join();
  }
}

// Device setup runs on the calling thread, so its errors are returned directly; later capture
// errors surface in stop. An absent or empty device name means the default one.
veradazud_types::Result<std::unique_ptr<Recording>> Recording::start(std::optional<std::string> device,
                                                                     std::chrono::milliseconds limit) {
  auto pcm = std::make_unique<Pcm>();
  std::string name = device && !device->empty() ? *device : "default";
  int e = snd_pcm_open(&pcm->p, name.c_str(), SND_PCM_STREAM_CAPTURE, 0);
  if (e < 0 && name != "default") {
    // The picked microphone is gone: record from the default one.
    pcm->p = nullptr;
    e = snd_pcm_open(&pcm->p, "default", SND_PCM_STREAM_CAPTURE, 0);
  }
  if (e < 0) {
    pcm->p = nullptr;
    return {in_error, "voiceInputDeviceMissing"};
  }
  auto config = configure(pcm->p);
  if (!config) return {in_error, config.error()};
  if (int s = snd_pcm_prepare(pcm->p); s < 0) return {in_error, "voiceInputStartFailed:" + alsa_text(s)};
  if (int s = snd_pcm_start(pcm->p); s < 0) return {in_error, "voiceInputStartFailed:" + alsa_text(s)};
  auto state = std::make_shared<State>();
  state->config = *config;
  state->limit = limit;
  // The device moves into the thread, so from here on nothing else may use it.
  state->thread = std::thread(capture_loop, state, std::move(pcm));
  return std::unique_ptr<Recording>(new Recording(std::move(state)));
}

veradazud_types::Result<std::vector<std::int16_t>> Recording::stop() {
  {
    std::lock_guard lk(s_->m);
    s_->stop = true;
  }
  s_->cv.notify_all();
  // Joining comes before the samples are read, so the last chunk is complete. The joinable test
  // lets stop be called again.
  if (s_->thread.joinable()) s_->thread.join();
  std::lock_guard lk(s_->m);
  if (s_->error) return {in_error, *s_->error};
  auto out = downmix_and_resample(s_->samples, static_cast<std::uint16_t>(s_->config.channels), s_->config.rate);
  // 48 samples make up one millisecond at 48 kHz, so a limit of 1000 ms allows 48000 samples.
  // Rounding and late reads may overshoot it slightly.
  auto const cap = static_cast<std::size_t>(s_->limit.count()) * 48;
  if (out.size() > cap) out.resize(cap);
  if (out.size() < MIN_VOICE_SAMPLES) return {in_error, "voiceDraftTooShort"};
  return out;
}

// ---- playback ----

struct Playback::State {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;
};

Playback::Playback(std::shared_ptr<State> s) : s_(std::move(s)) {}
Playback::~Playback() { stop(); }

// Can be called repeatedly, and the destructor does so as well. It blocks until the thread has
// ended.
void Playback::stop() {
  if (!s_) return;
  s_->stop = true;
  if (s_->thread.joinable()) s_->thread.join();
}

bool Playback::finished() const { return !s_ || s_->done; }

veradazud_types::Result<std::unique_ptr<Playback>> Playback::start(std::vector<std::int16_t> samples) {
  auto pcm = std::make_unique<Pcm>();
  if (int e = snd_pcm_open(&pcm->p, "default", SND_PCM_STREAM_PLAYBACK, 0); e < 0) {
    pcm->p = nullptr;
    return {in_error, "voiceOutputFailed:" + alsa_text(e)};
  }
  if (int e = snd_pcm_set_params(pcm->p, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, VOICE_RATE, 1,
                                 200'000);
      e < 0)
    return {in_error, "voiceOutputFailed:" + alsa_text(e)};
  auto state = std::make_shared<State>();
  state->thread = std::thread([state, pcm = std::move(pcm), samples = std::move(samples)] {
    pthread_setname_np(pthread_self(), "veradazud-voice");
    std::size_t at = 0;
    auto const started = Clock::now();
    while (at < samples.size() && !state->stop) {
      // Never ahead of real time by more than the device's buffer, so a
      // device that takes everything at once still plays for the sound's
      // length and can be stopped meanwhile.
      auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      // The 200 matches the latency of 200,000 microseconds requested above. At the start 200 * 48
      // = 9600 samples are allowed, so five writes of 2048 go out in full; at 10240 the loop
      // pauses until about 14 ms have passed.
      if (at > static_cast<std::size_t>(elapsed + 200) * 48) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      auto const n = static_cast<snd_pcm_uframes_t>(std::min<std::size_t>(2048, samples.size() - at));
      snd_pcm_sframes_t w = snd_pcm_writei(pcm->p, samples.data() + at, n);
      // A successful recovery returns 0, so at does not move and the same chunk is written again.
      if (w < 0) w = snd_pcm_recover(pcm->p, static_cast<int>(w), 1);
      if (w < 0) break;
      // Advances by what the device took, which may be less than n.
      at += static_cast<std::size_t>(w);
    }
    // A stop discards what is still queued, whereas a normal end waits until the queue has been
    // heard. Therefore done is set after the sound has finished, not after the last write.
    if (state->stop)
      snd_pcm_drop(pcm->p);
    else
      snd_pcm_drain(pcm->p);
    state->done = true;
  });
  return std::unique_ptr<Playback>(new Playback(std::move(state)));
}

}  // namespace veradazud_remote::voice
