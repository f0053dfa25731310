#include "veradazud_capture_engine/mp4mux.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include "mp4_writer.hpp"
#include "veradazud_capture_engine/annexb.hpp"
#include "veradazud_capture_engine/bitstream.hpp"

namespace veradazud_capture_engine::mp4mux {

using veradazud_types::in_error;

namespace fs = std::filesystem;

namespace {

constexpr char LOG_TARGET[] = "capture_engine::mp4mux";

std::string os_error(int err) { return std::strerror(err); }

void warn(std::string const& text) { spdlog::warn("[{}] {}", LOG_TARGET, text); }

std::uint32_t read_u32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
void write_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::string bad_size(std::uint64_t size, std::size_t at) {
  return "bad box size " + std::to_string(size) + " at " + std::to_string(at);
}

// Exactly `n` bytes at `at`, or an error (a short read is "unexpected end").
Result<void> pread_all(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    auto r = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return {in_error, os_error(errno)};
    }
    if (r == 0) return {in_error, "unexpected end of file"};
    done += static_cast<std::size_t>(r);
  }
  return {};
}

Result<void> pwrite_all(int fd, std::uint8_t const* in, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    auto r = ::pwrite(fd, in + done, n - done, static_cast<off_t>(at + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return {in_error, os_error(errno)};
    }
    done += static_cast<std::size_t>(r);
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The patch itself, on an open descriptor; errors are the bare texts.
Result<void> patch_open_file(int fd, ByteView hvcc) {
  auto const end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return {in_error, os_error(errno)};
  auto const file_len = static_cast<std::uint64_t>(end);
  if (file_len < 8) return {in_error, "no moov"};

  std::uint64_t off = 0, moov_at = 0, moov_size = 0;
  bool found = false;
  while (off + 8 <= file_len) {
    std::uint8_t head[16];
    VZ_TRY(pread_all(fd, head, 8, off));
    std::uint64_t size = read_u32(ByteView(head, 8), 0);
    if (size == 1) {
      if (off + 16 > file_len) return {in_error, "bad box size at " + std::to_string(off)};
      VZ_TRY(pread_all(fd, head + 8, 8, off + 8));
      size = (std::uint64_t{read_u32(ByteView(head, 16), 8)} << 32) | read_u32(ByteView(head, 16), 12);
    }
    if (size < 8) return {in_error, "bad box size at " + std::to_string(off)};
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      moov_at = off;
      moov_size = size;
      found = true;
      break;
    }
    off += size;
  }
  if (!found) return {in_error, "no moov"};
  if (moov_at + moov_size != file_len) return {in_error, "moov is not the last box"};
  if (moov_size > (std::uint64_t{1} << 32)) return {in_error, "box too large"};
  Bytes buf(static_cast<std::size_t>(moov_size));
  VZ_TRY(pread_all(fd, buf.data(), buf.size(), moov_at));
  if (std::memcmp(buf.data() + 4, "moov", 4) != 0) return {in_error, "not a moov"};

  struct Level {
    std::size_t offset;
    std::size_t header;
  };
  std::vector<Level> stack{{0, 8}};
  static constexpr char const* PATH[] = {"trak", "mdia", "minf", "stbl", "stsd", "hev1", "hvcC"};
  std::size_t hvcc_at = 0;
  for (char const* type : PATH) {
    if (stack.empty()) return {in_error, "parent pushed"};
    auto const parent = stack.back();
    if (parent.offset + 4 > buf.size()) return {in_error, "box header past the end"};
    auto const psize = read_u32(buf, parent.offset);
    if (psize < 8 || parent.offset + psize > buf.size()) return {in_error, bad_size(psize, parent.offset)};
    char t[5] = {type[0], type[1], type[2], type[3], 0};
    VZ_TRY_ASSIGN(child, find_child(buf, parent.offset + parent.header, parent.offset + psize, t));
    if (std::strcmp(type, "hvcC") == 0) {
      hvcc_at = child;
    } else {
      std::size_t header = std::strcmp(type, "stsd") == 0 ? 16 : std::strcmp(type, "hev1") == 0 ? 86 : 8;
      stack.push_back({child, header});
    }
  }
  VZ_TRY_ASSIGN(old_size, box_size(buf, hvcc_at));
  Bytes fresh;
  fresh.reserve(hvcc.size() + 8);
  auto const fresh_size = static_cast<std::uint64_t>(hvcc.size()) + 8;
  if (fresh_size > 0xFFFFFFFFull) return {in_error, "box too large"};
  fresh.resize(8);
  write_u32(fresh, 0, static_cast<std::uint32_t>(fresh_size));
  std::memcpy(fresh.data() + 4, "hvcC", 4);
  fresh.insert(fresh.end(), hvcc.begin(), hvcc.end());
  auto const it = buf.begin() + static_cast<std::ptrdiff_t>(hvcc_at);
  buf.erase(it, it + old_size);
  buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(hvcc_at), fresh.begin(), fresh.end());
  auto const delta = static_cast<std::int64_t>(fresh.size()) - static_cast<std::int64_t>(old_size);
  if (stack.empty()) return {in_error, "path is not empty"};
  for (auto const& level : stack) {
    auto const grown = static_cast<std::int64_t>(read_u32(buf, level.offset)) + delta;
    if (grown > 0xFFFFFFFFll || grown < 8) return {in_error, "box too large"};
    write_u32(buf, level.offset, static_cast<std::uint32_t>(grown));
  }
  std::memcpy(buf.data() + stack.back().offset + 4, "hvc1", 4);
  if (::ftruncate(fd, static_cast<off_t>(moov_at)) != 0) return {in_error, os_error(errno)};
  return pwrite_all(fd, buf.data(), buf.size(), moov_at);
}

}  // namespace

// ---- Mp4Muxer ---------------------------------------------------------------

Mp4Muxer::Mp4Muxer(Mp4Muxer&&) noexcept = default;
Mp4Muxer& Mp4Muxer::operator=(Mp4Muxer&&) noexcept = default;
Mp4Muxer::~Mp4Muxer() = default;

Result<Mp4Muxer> Mp4Muxer::create(fs::path path, MediaConfig config, std::optional<Bytes> hvcc_override) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {in_error, "failed to create output file: " + os_error(errno)};
  Mp4Muxer m;
  m.writer_ = std::make_unique<Mp4Writer>(fd);
  Brands const brands{"mp42", 0, {"mp42", "isom"}, TIMESCALE};
  if (auto r = m.writer_->start(brands); !r) return {in_error, "mp4 write start failed: " + r.error()};
  auto track = m.writer_->add_track(TIMESCALE, "und", config);
  if (!track) return {in_error, "mp4 add track failed: " + track.error()};
  m.track_id_ = *track;
  m.path_ = std::move(path);
  m.hvcc_override_ = std::move(hvcc_override);
  return m;
}

Result<Mp4Muxer> Mp4Muxer::new_h264(fs::path path, std::uint16_t width, std::uint16_t height, Bytes sps, Bytes pps) {
  return create(std::move(path), H264Config{width, height, std::move(sps), std::move(pps)}, std::nullopt);
}

Result<void> Mp4Muxer::write_sample(ByteView bytes, bool sync, std::chrono::nanoseconds duration) {
  if (bytes.empty()) return {};
  double const secs = static_cast<double>(duration.count()) / 1e9;
  double const ticks = std::clamp(std::trunc(static_cast<double>(timescale_) * secs), 0.0, 4294967295.0);
  if (auto r = writer_->write_sample(track_id_, 0, static_cast<std::uint32_t>(ticks), 0, sync, bytes); !r)
    return {in_error, "mp4 write sample failed: " + r.error()};
  return {};
}

Result<void> Mp4Muxer::finish(Mp4Muxer muxer) {
  auto writer = std::move(muxer.writer_);
  if (auto r = writer->write_end(); !r) return {in_error, "mp4 write end failed: " + r.error()};
  if (auto r = writer->flush_and_close(); !r) return {in_error, "mp4 flush failed: " + r.error()};
  writer.reset();
  if (!muxer.hvcc_override_) return {};
  return patch_hvcc(muxer.path_, *muxer.hvcc_override_);
}

Result<std::size_t> find_child(ByteView buf, std::size_t first, std::size_t end, char const (&type)[5]) {
  std::size_t at = first;
  while (at + 8 <= end) {
    if (std::memcmp(buf.data() + at + 4, type, 4) == 0) return at;
    auto const size = read_u32(buf, at);
    if (size < 8 || at + size > buf.size()) return {in_error, bad_size(size, at)};
    at += size;
  }
  return {in_error, std::string("no ") + type + " box"};
}

Result<std::uint32_t> box_size(ByteView buf, std::size_t offset) {
  if (offset + 4 > buf.size()) return {in_error, "box header past the end"};
  auto const size = read_u32(buf, offset);
  if (size < 8 || offset + size > buf.size()) return {in_error, bad_size(size, offset)};
  return size;
}

Result<void> patch_hvcc(fs::path const& path, ByteView hvcc) {
  Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  if (f.fd < 0) return {in_error, os_error(errno)};
  if (auto r = patch_open_file(f.fd, hvcc); !r) return {in_error, "hvcC patch of " + path.string() + ": " + r.error()};
  int const fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return {in_error, "hvcC patch of " + path.string() + ": " + os_error(errno)};
  return {};
}

// ---- AnnexBMp4Recorder ------------------------------------------------------

AnnexBMp4Recorder::AnnexBMp4Recorder(fs::path base_path) : base_path_(std::move(base_path)) {}
AnnexBMp4Recorder::AnnexBMp4Recorder(AnnexBMp4Recorder&&) noexcept = default;
AnnexBMp4Recorder& AnnexBMp4Recorder::operator=(AnnexBMp4Recorder&&) noexcept = default;
AnnexBMp4Recorder::~AnnexBMp4Recorder() = default;

fs::path AnnexBMp4Recorder::part_path() const {
  if (parts_.empty()) return base_path_;
  auto const n = std::to_string(parts_.size() + 1);
  auto const stem = base_path_.stem().string();
  auto ext = base_path_.extension().string();
  auto name = ext.empty() ? stem + "_part" + n : stem + "_part" + n + ext;
  return base_path_.parent_path() / name;
}

Result<AnnexBMp4Recorder::Opened> AnnexBMp4Recorder::open_part(ByteView au, bool hevc, std::vector<Bytes> sets) {
  auto path = part_path();
  std::optional<Mp4Muxer> opened;
  if (!hevc) {
    auto [sps, pps] = annexb::extract_sps_pps(au);
    if (!sps || !pps) {
      warn("recorder: IDR without SPS/PPS, skipping access unit");
      return Opened::Skipped;
    }
    auto dims = annexb::parse_sps_dimensions(*sps);
    if (!dims) return {in_error, "recorder: SPS dimensions unparseable"};
    auto w = static_cast<std::uint16_t>(std::min<std::uint32_t>(dims->first, 65535));
    auto h = static_cast<std::uint16_t>(std::min<std::uint32_t>(dims->second, 65535));
    VZ_TRY_ASSIGN(m, Mp4Muxer::new_h264(path, w, h, std::move(*sps), std::move(*pps)));
    opened.emplace(std::move(m));
  } else {
    auto [vps, sps, pps] = hevc::extract_parameter_sets(au);
    if (!vps || !sps || !pps) {
      warn("recorder: HEVC keyframe without VPS/SPS/PPS, skipping");
      return Opened::Skipped;
    }
    auto info = hevc::parse_sps(*sps);
    if (!info) return {in_error, "recorder: HEVC SPS unparseable"};
    auto hvcc = hevc::build_hvcc(*vps, *sps, *pps);
    if (!hvcc) return {in_error, "recorder: hvcC could not be built"};
    HevcConfig cfg{static_cast<std::uint16_t>(std::min<std::uint32_t>(info->width, 65535)),
                   static_cast<std::uint16_t>(std::min<std::uint32_t>(info->height, 65535))};
    VZ_TRY_ASSIGN(m, Mp4Muxer::create(path, cfg, std::move(*hvcc)));
    opened.emplace(std::move(m));
  }
  muxer_ = std::move(opened);
  codec_hevc_ = hevc;
  parameter_sets_ = std::move(sets);
  parts_.push_back(std::move(path));
  return Opened::Open;
}

Result<void> AnnexBMp4Recorder::write_au_as(ByteView au, std::chrono::nanoseconds timestamp, bool hevc) {
  if (au.empty() || stopped_) return {};
  bool const key = au.size() >= 4 && (hevc ? hevc::has_irap(au) : annexb::annexb_has_idr(au));
  if (key) {
    std::vector<Bytes> sets;
    if (!hevc) {
      auto [sps, pps] = annexb::extract_sps_pps(au);
      for (auto* s : {&sps, &pps})
        if (*s) sets.push_back(std::move(**s));
    } else {
      auto [vps, sps, pps] = hevc::extract_parameter_sets(au);
      for (auto* s : {&vps, &sps, &pps})
        if (*s) sets.push_back(std::move(**s));
    }
    if (muxer_) {
      bool const same = hevc == codec_hevc_ && sets == parameter_sets_;
      if (!same && !sets.empty()) {
        VZ_TRY(close_file());
        if (parts_.size() >= MAX_PARTS) {
          warn("recorder: " + std::to_string(MAX_PARTS) + " parts reached, stopping the recording");
          stopped_ = true;
          return {};
        }
      }
    }
    if (!muxer_) {
      VZ_TRY_ASSIGN(opened, open_part(au, hevc, std::move(sets)));
      if (opened == Opened::Skipped) return {};
    }
  }
  if (!muxer_ || hevc != codec_hevc_) return {};
  static constexpr std::uint8_t H264_LEAVE_OUT[] = {7, 8, 9};
  static constexpr std::uint8_t HEVC_LEAVE_OUT[] = {32, 33, 34, 35};
  Bytes sample = hevc ? hevc::annexb_to_length_prefixed(au, HEVC_LEAVE_OUT) : annexb::annexb_to_avcc(au, H264_LEAVE_OUT);
  if (sample.empty()) return {};
  if (pending_) {
    auto d = timestamp - pending_->timestamp;
    if (timestamp <= pending_->timestamp) d = std::chrono::milliseconds(1);
    last_duration_ = d;
    auto prev = std::move(*pending_);
    pending_.reset();
    VZ_TRY(muxer_->write_sample(prev.bytes, prev.sync, d));
  }
  pending_ = Pending{std::move(sample), timestamp, key};
  return {};
}

Result<void> AnnexBMp4Recorder::close_file() {
  if (!muxer_) return {};
  auto m = std::move(*muxer_);
  muxer_.reset();
  if (pending_) {
    auto p = std::move(*pending_);
    pending_.reset();
    VZ_TRY(m.write_sample(p.bytes, p.sync, last_duration_));
  }
  return Mp4Muxer::finish(std::move(m));
}

Result<bool> AnnexBMp4Recorder::finish(AnnexBMp4Recorder recorder) {
  if (recorder.parts_.empty()) return false;
  VZ_TRY(recorder.close_file());
  return true;
}

}  // namespace veradazud_capture_engine::mp4mux
