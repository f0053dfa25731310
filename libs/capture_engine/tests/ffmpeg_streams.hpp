#pragma once
// Test streams made by ffmpeg (installed by scripts/deps.sh for the tests)
// and files read back by ffprobe: short H.264 and HEVC streams of a test
// picture, split into access units at their delimiters.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vz_test_streams {

namespace fs = std::filesystem;
using B = std::vector<std::uint8_t>;

inline std::string run(std::string const& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int const rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

inline B read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return B(std::istreambuf_iterator<char>(in), {});
}

struct TempDir {
  fs::path path;
  TempDir() {
    auto tmpl = (fs::temp_directory_path() / "mp4mux-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// `frames` access units of a test picture, one keyframe every `gop`, each
// unit led by its access unit delimiter.
inline std::vector<B> encode(fs::path const& dir, bool hevc, int width, int height, int frames, int gop) {
  auto const raw = dir / ("src" + std::to_string(width) + (hevc ? ".hevc" : ".h264"));
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" << width << "x" << height << ":rate=25 -frames:v "
      << frames << " -pix_fmt yuv420p -g " << gop << " -bf 0 ";
  if (hevc)
    cmd << "-c:v libx265 -x265-params aud=1:log-level=error:keyint=" << gop << " -f hevc ";
  else
    cmd << "-c:v libx264 -x264-params aud=1 -f h264 ";
  cmd << raw;
  int rc = 0;
  auto out = run(cmd.str(), &rc);
  EXPECT_EQ(rc, 0) << out;
  auto const bytes = read_file(raw);
  // Split before each delimiter's start code.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      std::size_t const at = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
      std::uint8_t const h = bytes[i + 3];
      bool const aud = hevc ? ((h >> 1) & 0x3F) == 35 : (h & 0x1F) == 9;
      if (aud) cuts.push_back(at);
    }
  }
  std::vector<B> aus;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    auto end = k + 1 < cuts.size() ? cuts[k + 1] : bytes.size();
    aus.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  EXPECT_EQ(aus.size(), static_cast<std::size_t>(frames));
  return aus;
}

// ffprobe's key=value lines for the first video stream and its packets.
struct Probe {
  int rc = -1;
  std::map<std::string, std::string> stream;
  std::vector<long> packet_durations;
  std::string raw;
};

inline Probe probe(fs::path const& file) {
  Probe p;
  p.raw = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
              "stream=codec_name,codec_tag_string,width,height,nb_read_frames,nb_frames:packet=duration "
              "-of default=nw=1 " +
                  file.string(),
              &p.rc);
  std::istringstream in(p.raw);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "duration")
      p.packet_durations.push_back(std::stol(value));
    else
      p.stream[key] = value;
  }
  return p;
}

}  // namespace vz_test_streams
