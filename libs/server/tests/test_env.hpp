#pragma once
// A private temporary folder per test, with HOME, XDG_CONFIG_HOME and TMPDIR
// pointing into it while the test runs; the earlier values come back after it,
// so later tests of the same process never see a deleted folder.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace vz_test {

class TempHome {
 public:
  TempHome() {
    for (std::size_t i = 0; i < VARS.size(); ++i) {
      if (char const* v = std::getenv(VARS[i])) saved_[i] = v;
    }
    char tmpl[] = "/tmp/vz-server-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "home" / ".config");
    std::filesystem::create_directories(root_ / "tmp");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  ~TempHome() {
    for (std::size_t i = 0; i < VARS.size(); ++i) {
      if (saved_[i])
        ::setenv(VARS[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(VARS[i]);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path const& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "home" / ".config"; }

 private:
  static constexpr std::array<char const*, 3> VARS{"HOME", "XDG_CONFIG_HOME", "TMPDIR"};
  std::array<std::optional<std::string>, 3> saved_;
  std::filesystem::path root_;
};

inline void write_file(std::filesystem::path const& p, std::string const& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(std::filesystem::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vz_test
