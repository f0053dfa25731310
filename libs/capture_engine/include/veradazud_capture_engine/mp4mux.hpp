#pragma once
// H.264 and HEVC access units of a station's remote view written to MP4
// files (one video track, millisecond ticks, the movie box after the media
// data). `Mp4Muxer` is one open file; `AnnexBMp4Recorder` is one recording,
// which waits for a keyframe with its parameter sets, starts a new part
// file ("<stem>_part<n>.<ext>") when the stream's parameter sets or codec
// change, and stops after 32 parts. Neither is shared between threads: the
// caller serialises every call, and all file work blocks the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_capture_engine::mp4mux {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<std::uint8_t const>;
using veradazud_types::Result;

struct H264Config {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Bytes sps;  // whole NAL units with their header byte
  Bytes pps;
};
struct HevcConfig {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
using MediaConfig = std::variant<H264Config, HevcConfig>;

inline constexpr std::uint32_t TRACK_ID = 1;
inline constexpr std::uint32_t TIMESCALE = 1000;
inline constexpr std::size_t WRITE_BUFFER = 8192;
inline constexpr std::size_t MAX_PARTS = 32;

class Mp4Writer;  // the box writer of one file (src/mp4_writer.hpp)

class Mp4Muxer {
 public:
  // Creates (truncating) `path` and starts the file. For HEVC the decoder
  // configuration record `hvcc_override` replaces the placeholder the writer
  // leaves, when the file is finished.
  [[nodiscard]] static Result<Mp4Muxer> create(std::filesystem::path path, MediaConfig config,
                                               std::optional<Bytes> hvcc_override = std::nullopt);
  // An H.264 muxer.
  [[nodiscard]] static Result<Mp4Muxer> new_h264(std::filesystem::path path, std::uint16_t width,
                                                 std::uint16_t height, Bytes sps, Bytes pps);

  Mp4Muxer(Mp4Muxer&&) noexcept;
  Mp4Muxer& operator=(Mp4Muxer&&) noexcept;
  ~Mp4Muxer();

  // Empty bytes are accepted and write nothing. The duration becomes whole
  // milliseconds, truncated, clamped to 0..4294967295.
  [[nodiscard]] Result<void> write_sample(ByteView bytes, bool sync, std::chrono::nanoseconds duration);
  // Writes the movie box, flushes and closes; patches the hvcC for HEVC.
  [[nodiscard]] static Result<void> finish(Mp4Muxer muxer);

  std::filesystem::path const& path() const { return path_; }

 private:
  Mp4Muxer() = default;
  std::unique_ptr<Mp4Writer> writer_;
  std::filesystem::path path_;
  std::optional<Bytes> hvcc_override_;
  std::uint32_t track_id_ = TRACK_ID;
  std::uint32_t timescale_ = TIMESCALE;
};

// Offset of the first child of `type` among the boxes in [first, end) of
// `buf`, or "no <type> box" / "bad box size <size> at <offset>".
[[nodiscard]] Result<std::size_t> find_child(ByteView buf, std::size_t first, std::size_t end, char const (&type)[5]);
// The 32-bit size of the box at `offset`, checked against the buffer.
[[nodiscard]] Result<std::uint32_t> box_size(ByteView buf, std::size_t offset);
// Replaces the hev1 entry's hvcC of the finished file at `path` by `hvcc`
// and renames the entry "hvc1". The movie box must be the file's last box.
[[nodiscard]] Result<void> patch_hvcc(std::filesystem::path const& path, ByteView hvcc);

class AnnexBMp4Recorder {
 public:
  explicit AnnexBMp4Recorder(std::filesystem::path base_path);
  AnnexBMp4Recorder(AnnexBMp4Recorder&&) noexcept;
  AnnexBMp4Recorder& operator=(AnnexBMp4Recorder&&) noexcept;
  ~AnnexBMp4Recorder();

  // One access unit at `timestamp` since the recording started; `hevc`
  // tells the codec. Errors leave the recorder usable.
  [[nodiscard]] Result<void> write_au_as(ByteView au, std::chrono::nanoseconds timestamp, bool hevc);
  // Finishes the open file; the pending sample keeps the last duration.
  [[nodiscard]] Result<void> close_file();
  // True when at least one part file was opened. Consumes the recorder.
  [[nodiscard]] static Result<bool> finish(AnnexBMp4Recorder recorder);

  std::filesystem::path const& base_path() const { return base_path_; }
  std::vector<std::filesystem::path> const& parts() const { return parts_; }
  bool stopped() const { return stopped_; }

 private:
  struct Pending {
    Bytes bytes;
    std::chrono::nanoseconds timestamp{0};
    bool sync = false;
  };
  enum class Opened : std::uint8_t { Open, Skipped };
  Result<Opened> open_part(ByteView au, bool hevc, std::vector<Bytes> sets);
  std::filesystem::path part_path() const;

  std::filesystem::path base_path_;
  std::vector<std::filesystem::path> parts_;
  std::vector<Bytes> parameter_sets_;
  std::optional<Mp4Muxer> muxer_;
  std::optional<Pending> pending_;
  std::chrono::nanoseconds last_duration_ = std::chrono::milliseconds(33);
  bool codec_hevc_ = false;
  bool stopped_ = false;
};

}  // namespace veradazud_capture_engine::mp4mux
