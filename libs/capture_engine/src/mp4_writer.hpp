#pragma once
// The box writer behind Mp4Muxer: ftyp first, then one media data box
// (64-bit size form, patched at the end) holding the samples as they come
// through an 8 KiB buffer, then the movie box built from the sample tables.
// All samples of the one track sit in one chunk, so the tables are a size,
// a duration run and a sync flag per sample.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "veradazud_capture_engine/mp4mux.hpp"

namespace veradazud_capture_engine::mp4mux {

struct Brands {
  char major[5];
  std::uint32_t minor_version;
  std::vector<std::string> compatible;
  std::uint32_t timescale;
};

class Mp4Writer {
 public:
  // Takes an open, empty file descriptor.
  explicit Mp4Writer(int fd);
  ~Mp4Writer();
  Mp4Writer(Mp4Writer const&) = delete;
  Mp4Writer& operator=(Mp4Writer const&) = delete;

  [[nodiscard]] Result<void> start(Brands const& brands);
  // The first track gets id 1; only one track is kept.
  [[nodiscard]] Result<std::uint32_t> add_track(std::uint32_t timescale, std::string const& language,
                                                MediaConfig const& config);
  [[nodiscard]] Result<void> write_sample(std::uint32_t track_id, std::uint64_t start_time, std::uint32_t duration,
                                          std::int32_t composition_offset, bool sync, ByteView bytes);
  // Patches the media data size and appends the movie box.
  [[nodiscard]] Result<void> write_end();
  // Writes what the buffer holds and closes the file.
  [[nodiscard]] Result<void> flush_and_close();

 private:
  Result<void> put(ByteView bytes);
  Result<void> drain();

  int fd_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t written_ = 0;  // bytes of the file so far, buffered ones included
  std::uint64_t mdat_offset_ = 0;
  std::uint32_t movie_timescale_ = 1000;
  std::uint32_t media_timescale_ = 1000;
  std::string language_ = "und";
  MediaConfig config_;
  bool has_track_ = false;
  bool started_ = false;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> durations_;  // (count, ticks) runs
  std::vector<std::uint32_t> sync_samples_;                         // 1-based
  std::uint64_t total_ticks_ = 0;
};

}  // namespace veradazud_capture_engine::mp4mux
