#pragma once
// Helpers of the access-log tests: a scratch folder, a fixed time zone, and
// whole-file reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zstd.h>

namespace access_log_test {

namespace fs = std::filesystem;

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(char const* value) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value, 1);
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vz-access-log-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path const& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(fs::path const& p, std::string const& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> split_lines(std::string const& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

inline std::vector<std::string> split_tabs(std::string const& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// Decompresses a whole zstd file with the one-shot API, independent of the
// store's streaming reader.
inline std::optional<std::string> zstd_file_text(fs::path const& p) {
  std::string const packed = read_file(p);
  auto const size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  if (size != ZSTD_CONTENTSIZE_UNKNOWN) {
    std::string out(size, '\0');
    auto const n = ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
    if (ZSTD_isError(n)) return std::nullopt;
    out.resize(n);
    return out;
  }
  // Streamed frames do not record their size.
  ZSTD_DCtx* d = ZSTD_createDCtx();
  std::string out;
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::vector<char> buf(1 << 16);
  std::size_t ret = 1;
  while (in.pos < in.size || ret != 0) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    ret = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(ret)) {
      ZSTD_freeDCtx(d);
      return std::nullopt;
    }
    out.append(buf.data(), o.pos);
    if (o.pos == 0 && in.pos == in.size && ret != 0) break;
  }
  ZSTD_freeDCtx(d);
  return out;
}

}  // namespace access_log_test
