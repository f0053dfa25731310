#pragma once
// The server PC's microphone and speakers through ALSA: a recording runs on
// its own thread ("veradazud-voice-capture") until it is stopped or its
// limit runs out; a playback runs on its own thread and can be stopped at
// once. Both use the device's own rate and channel count and convert to or
// from the stored voice form.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::voice {

// The capture devices ALSA names ("default" first).
std::vector<std::string> input_device_names();

class Recording {
 public:
  // Opens the named device (the default one without a name, or when the
  // named one is gone) and starts capturing; answers once the stream runs
  // or has failed ("voiceInputDeviceMissing", "voiceInputConfigFailed:",
  // "voiceInputFormatUnsupported", "voiceInputStreamFailed:",
  // "voiceInputStartFailed:").
  static veradazud_types::Result<std::unique_ptr<Recording>> start(std::optional<std::string> device,
                                                                   std::chrono::milliseconds limit);
  ~Recording();
  Recording(Recording const&) = delete;
  Recording& operator=(Recording const&) = delete;

  // Ends the capture and gives the samples in the stored form, at most the
  // limit long; a stream error of the capture is the failure
  // ("voiceCaptureFailed:"), under a tenth of a second "voiceDraftTooShort".
  veradazud_types::Result<std::vector<std::int16_t>> stop();

  struct State;

 private:
  explicit Recording(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

class Playback {
 public:
  // Plays 48 kHz mono samples on the default output ("voiceOutputFailed:").
  static veradazud_types::Result<std::unique_ptr<Playback>> start(std::vector<std::int16_t> samples);
  ~Playback();  // stops
  Playback(Playback const&) = delete;
  Playback& operator=(Playback const&) = delete;
  // Ends the playback at once; waits for its thread.
  void stop();
  bool finished() const;

  struct State;

 private:
  explicit Playback(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace veradazud_remote::voice
