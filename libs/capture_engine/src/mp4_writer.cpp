/*
 * Writes an MP4 file with a single video track to a file descriptor, media data first and index
 * last. start() writes the file type and an open-ended media box, add_track() only stores the
 * configuration, and write_sample() appends bytes while noting size, duration and sync flag in
 * memory. write_end() patches the media box's size and writes the index from those notes, and
 * flush_and_close() must follow to push out the buffer. The calls need this order, and all
 * appended bytes pass through put(), whose written_ count serves as the file position.
 */
#include "mp4_writer.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace veradazud_capture_engine::mp4mux {

using veradazud_types::in_error;

namespace {

std::string os_error(int err) { return std::strerror(err); }

// A growing box tree in memory: open() returns the box start, close()
// writes its size.
struct BoxBuf {
  Bytes b;
  void u8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(v >> s);
  }
  void u64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint32_t>(v >> s));
  }
  void fourcc(char const* t) { b.insert(b.end(), t, t + 4); }
  void bytes(ByteView v) { b.insert(b.end(), v.begin(), v.end()); }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  // Leaves four zero bytes for the size, which close() fills in once the content is known.
  std::size_t open(char const* type) {
    auto at = b.size();
    u32(0);
    fourcc(type);
    return at;
  }
  std::size_t open_full(char const* type, std::uint8_t version, std::uint32_t flags) {
    auto at = open(type);
    u32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
    return at;
  }
  // The size counts everything from the box's start to the current end, header included. A box
  // must therefore be closed before its next sibling is opened, and children before their parent.
  void close(std::size_t at) {
    auto n = static_cast<std::uint32_t>(b.size() - at);
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  }
};

constexpr std::uint32_t MATRIX[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Version 1 boxes hold 64-bit times, version 0 boxes 32-bit ones. The flag must match the version
// given to open_full(). Creation and modification times stay 0.
void time_fields(BoxBuf& o, bool v1, std::uint32_t timescale, std::uint64_t duration) {
  if (v1) {
    o.u64(0);
    o.u64(0);
    o.u32(timescale);
    o.u64(duration);
  } else {
    o.u32(0);
    o.u32(0);
    o.u32(timescale);
    o.u32(static_cast<std::uint32_t>(duration));
  }
}

// Packs three lower-case letters into five bits each, with a = 1. "und" is 21, 14, 4 and gives
// 0x55C4. Missing letters count as 'u'.
std::uint16_t packed_language(std::string const& lang) {
  std::uint16_t v = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = i < lang.size() ? lang[i] : 'u';
    v = static_cast<std::uint16_t>((v << 5) | ((c - 0x60) & 0x1F));
  }
  return v;
}

// The 78 bytes that avc1 and hev1 entries have in common; the codec's own configuration box
// follows them.
void visual_entry_head(BoxBuf& o, std::uint16_t width, std::uint16_t height) {
  o.zeros(6);
  o.u16(1);  // data reference index
  o.u16(0);
  o.u16(0);
  o.zeros(12);
  o.u16(width);
  o.u16(height);
  // Horizontal and vertical resolution, 72 dpi as 16.16 fixed point.
  o.u32(0x00480000);
  o.u32(0x00480000);
  o.u32(0);
  o.u16(1);  // frame count
  o.zeros(32);
  o.u16(0x0018);
  o.u16(0xFFFF);
}

}  // namespace

Mp4Writer::Mp4Writer(int fd) : fd_(fd) { buf_.reserve(WRITE_BUFFER); }

// Closes the descriptor the writer owns but does not write out buf_; that takes flush_and_close().
Mp4Writer::~Mp4Writer() {
  if (fd_ >= 0) ::close(fd_);
}

// write() may take only part of the data, so the loop goes on from done. After an error the
// buffered bytes are discarded.
Result<void> Mp4Writer::drain() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    auto n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = os_error(errno);
      buf_.clear();
      return {in_error, err};
    }
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
  return {};
}

Result<void> Mp4Writer::put(ByteView bytes) {
  if (fd_ < 0) return {in_error, "file is closed"};
  // As a buffered writer does: what does not fit goes straight to the file
  // once the buffer is written, instead of in buffer-sized pieces.
  if (buf_.size() + bytes.size() > WRITE_BUFFER && bytes.size() >= WRITE_BUFFER) {
    // The older buffered bytes must reach the file first to keep the order.
    VZ_TRY(drain());
    while (!bytes.empty()) {
      auto n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {in_error, os_error(errno)};
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  while (!bytes.empty()) {
    auto room = WRITE_BUFFER - buf_.size();
    auto take = std::min(room, bytes.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    // Counts bytes when they are accepted, not when they reach the disk, so written_ includes what
    // is still buffered.
    written_ += take;
    if (buf_.size() == WRITE_BUFFER) VZ_TRY(drain());
  }
  return {};
}

Result<void> Mp4Writer::start(Brands const& brands) {
  if (started_) return {in_error, "file already started"};
  BoxBuf o;
  auto ftyp = o.open("ftyp");
  o.fourcc(brands.major);
  o.u32(brands.minor_version);
  for (auto const& c : brands.compatible) {
    if (c.size() != 4) return {in_error, "brand must have four letters"};
    o.fourcc(c.c_str());
  }
  o.close(ftyp);
  // Equals the box's position in the file because the file type box is the first thing written.
  mdat_offset_ = o.b.size();
  o.u32(1);  // the 64-bit size follows, patched at the end
  o.fourcc("mdat");
  o.u64(0);
  movie_timescale_ = brands.timescale;
  started_ = true;
  return put(o.b);
}

Result<std::uint32_t> Mp4Writer::add_track(std::uint32_t timescale, std::string const& language,
                                           MediaConfig const& config) {
  if (!started_) return {in_error, "file not started"};
  if (has_track_) return {in_error, "only one track is supported"};
  if (timescale == 0) return {in_error, "timescale must not be 0"};
  if (auto const* h = std::get_if<H264Config>(&config)) {
    // write_end() copies bytes 1 to 3 of the SPS into avcC and stores both lengths in 16 bits.
    if (h->sps.size() < 4 || h->pps.empty()) return {in_error, "avc configuration needs an SPS and a PPS"};
    if (h->sps.size() > 0xFFFF || h->pps.size() > 0xFFFF) return {in_error, "parameter set too long"};
  }
  media_timescale_ = timescale;
  language_ = language;
  config_ = config;
  has_track_ = true;
  return TRACK_ID;
}

Result<void> Mp4Writer::write_sample(std::uint32_t track_id, std::uint64_t start_time, std::uint32_t duration,
                                     std::int32_t composition_offset, bool sync, ByteView bytes) {
  if (!has_track_ || track_id != TRACK_ID) return {in_error, "no such track"};
  // Times are not stored per sample: each sample starts where the one before ends, so only
  // durations count.
  if (start_time != 0 || composition_offset != 0) return {in_error, "only contiguous samples are supported"};
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {in_error, "sample too large"};
  VZ_TRY(put(bytes));
  sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
  // Equal neighbouring durations are run-length coded: 40, 40, 50 becomes (2, 40), (1, 50).
  if (!durations_.empty() && durations_.back().second == duration)
    ++durations_.back().first;
  else
    durations_.emplace_back(1, duration);
  // Sample numbers start at 1, and the size was already added above, so the list's length is this
  // sample's number.
  if (sync) sync_samples_.push_back(static_cast<std::uint32_t>(sizes_.size()));
  total_ticks_ += duration;
  return {};
}

Result<void> Mp4Writer::write_end() {
  if (!started_ || !has_track_) return {in_error, "no track"};
  // The size placeholder may still be in the buffer, and it must be in the file before pwrite()
  // overwrites it. pwrite() leaves the file position alone, so the index is appended after the
  // media data.
  VZ_TRY(drain());
  // The media data box's size, in its 64-bit field.
  std::uint64_t const mdat_size = written_ - mdat_offset_;
  std::uint8_t size_bytes[8];
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<std::uint8_t>(mdat_size >> (56 - 8 * i));
  if (::pwrite(fd_, size_bytes, 8, static_cast<off_t>(mdat_offset_ + 8)) != 8) return {in_error, os_error(errno)};

  // Converts media ticks to the movie's timescale, rounding down: 180000 ticks at 90000 with a
  // movie timescale of 1000 give 2000. add_track() has ruled out a zero divisor.
  auto const movie_duration = total_ticks_ * movie_timescale_ / media_timescale_;
  // If either duration exceeds 32 bits, all three header boxes switch to version 1 together.
  bool const v1 = total_ticks_ > 0xFFFFFFFFull || movie_duration > 0xFFFFFFFFull;
  std::uint16_t width = 0, height = 0;
  std::visit([&](auto const& c) { width = c.width, height = c.height; }, config_);

  BoxBuf o;
  auto moov = o.open("moov");
  auto mvhd = o.open_full("mvhd", v1 ? 1 : 0, 0);
  time_fields(o, v1, movie_timescale_, movie_duration);
  o.u32(0x00010000);
  o.u16(0x0100);
  o.zeros(10);
  for (auto m : MATRIX) o.u32(m);
  o.zeros(24);
  o.u32(TRACK_ID + 1);
  o.close(mvhd);

  auto trak = o.open("trak");
  auto tkhd = o.open_full("tkhd", v1 ? 1 : 0, 0x3);
  if (v1) {
    o.u64(0);
    o.u64(0);
    o.u32(TRACK_ID);
    o.u32(0);
    o.u64(movie_duration);
  } else {
    o.u32(0);
    o.u32(0);
    o.u32(TRACK_ID);
    o.u32(0);
    o.u32(static_cast<std::uint32_t>(movie_duration));
  }
  o.zeros(8);
  o.u16(0);  // layer
  o.u16(0);  // alternate group
  o.u16(0);  // volume
  o.u16(0);
  for (auto m : MATRIX) o.u32(m);
  // Track width and height are 16.16 fixed point, so pixels go in the upper half.
  o.u32(std::uint32_t{width} << 16);
  o.u32(std::uint32_t{height} << 16);
  o.close(tkhd);

  auto mdia = o.open("mdia");
  auto mdhd = o.open_full("mdhd", v1 ? 1 : 0, 0);
  time_fields(o, v1, media_timescale_, total_ticks_);
  o.u16(packed_language(language_));
  o.u16(0);
  o.close(mdhd);
  auto hdlr = o.open_full("hdlr", 0, 0);
  o.u32(0);
  o.fourcc("vide");
  o.zeros(12);
  static constexpr char NAME[] = "VideoHandler";
  o.bytes(ByteView(reinterpret_cast<std::uint8_t const*>(NAME), sizeof NAME));
  o.close(hdlr);

  auto minf = o.open("minf");
  auto vmhd = o.open_full("vmhd", 0, 1);
  o.zeros(8);
  o.close(vmhd);
  auto dinf = o.open("dinf");
  auto dref = o.open_full("dref", 0, 0);
  o.u32(1);
  // Flag 1 says that the media is in this same file, so no address follows.
  auto url = o.open_full("url ", 0, 1);
  o.close(url);
  o.close(dref);
  o.close(dinf);

  auto stbl = o.open("stbl");
  auto stsd = o.open_full("stsd", 0, 0);
  o.u32(1);
  if (auto const* h = std::get_if<H264Config>(&config_)) {
    auto avc1 = o.open("avc1");
    visual_entry_head(o, width, height);
    auto avcc = o.open("avcC");
    o.u8(1);
    // Profile, compatibility and level, taken from the bytes after the SPS header.
    o.u8(h->sps[1]);
    o.u8(h->sps[2]);
    o.u8(h->sps[3]);
    o.u8(0xFC | 3);  // 4-byte lengths
    o.u8(0xE0 | 1);  // one SPS
    o.u16(static_cast<std::uint32_t>(h->sps.size()));
    o.bytes(h->sps);
    o.u8(1);
    o.u16(static_cast<std::uint32_t>(h->pps.size()));
    o.bytes(h->pps);
    o.close(avcc);
    o.close(avc1);
  } else {
    auto hev1 = o.open("hev1");
    visual_entry_head(o, width, height);
    // A placeholder record that the muxer replaces with the stream's own.
    auto hvcc = o.open("hvcC");
    o.u8(1);
    o.zeros(20);
    o.u8(0x03);
    o.u8(0);
    o.close(hvcc);
    o.close(hev1);
  }
  o.close(stsd);

  auto stts = o.open_full("stts", 0, 0);
  o.u32(static_cast<std::uint32_t>(durations_.size()));
  for (auto [count, ticks] : durations_) {
    o.u32(count);
    o.u32(ticks);
  }
  o.close(stts);
  auto stss = o.open_full("stss", 0, 0);
  o.u32(static_cast<std::uint32_t>(sync_samples_.size()));
  for (auto s : sync_samples_) o.u32(s);
  o.close(stss);
  // All samples lie back to back, so they form one chunk: from chunk 1 on, sizes_.size() samples
  // each, using sample description 1.
  auto stsc = o.open_full("stsc", 0, 0);
  if (sizes_.empty()) {
    o.u32(0);
  } else {
    o.u32(1);
    o.u32(1);
    o.u32(static_cast<std::uint32_t>(sizes_.size()));
    o.u32(1);
  }
  o.close(stsc);
  auto stsz = o.open_full("stsz", 0, 0);
  // A common size of 0 means that a size per sample follows.
  o.u32(0);
  o.u32(static_cast<std::uint32_t>(sizes_.size()));
  for (auto s : sizes_) o.u32(s);
  o.close(stsz);
  // Samples begin after the 16-byte media box header: size field, type and 64-bit size. The wide
  // form depends only on this start, not on how large the file grows.
  std::uint64_t const first_sample = mdat_offset_ + 16;
  bool const wide = first_sample > 0xFFFFFFFFull;
  auto stco = o.open_full(wide ? "co64" : "stco", 0, 0);
  if (sizes_.empty()) {
    o.u32(0);
  } else {
    o.u32(1);
    if (wide)
      o.u64(first_sample);
    else
      o.u32(static_cast<std::uint32_t>(first_sample));
  }
  o.close(stco);
  o.close(stbl);
  o.close(minf);
  o.close(mdia);
  o.close(trak);
  o.close(moov);
  return put(o.b);
}

Result<void> Mp4Writer::flush_and_close() {
  if (fd_ < 0) return {in_error, "file is closed"};
  VZ_TRY(drain());
  int const fd = fd_;
  // Cleared before close() so that the destructor does not close the descriptor again, even when
  // close() reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return {in_error, os_error(errno)};
  return {};
}

}  // namespace veradazud_capture_engine::mp4mux
