#include "services/printing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "services/platform.hpp"
#include "veradazud_server/models/cafeteria/qr_cards.hpp"
#include "veradazud_types/private_temp.hpp"

extern char** environ;

namespace VeradAzud::printing {

namespace fs = std::filesystem;
using veradazud_types::in_error;

namespace {

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
Opener& opener_slot() {
  static Opener o = [](std::string const& path) { return platform::open_path(path); };
  return o;
}

std::string errno_text(int e = errno) { return std::strerror(e); }

constexpr int MAX_NAME_TRIES = 100;

// Writes `data` as a new file of `dir` under the first name of `name_of(0)`,
// `name_of(1)`, ... that is not taken.
template <class NameOf>
Result<fs::path> write_under_free_name(fs::path const& dir, std::string_view data, NameOf name_of) {
  for (int i = 0; i < MAX_NAME_TRIES; ++i) {
    auto const path = dir / name_of(i);
    bool taken = false;
    auto written = veradazud_types::private_temp::write_new_file(path, data, &taken);
    if (written) return Result<fs::path>(boost::system::in_place_value, path);
    if (!taken) return {in_error, written.error()};
  }
  return {in_error, "tempfile write failed: " + errno_text(EEXIST)};
}

// A renderer that ends before it read the whole document must not take the
// server down with SIGPIPE: the signal is held back on this thread while the
// document is fed, and one it raised is taken before the mask is restored.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~HoldSigpipe() {
    timespec const zero{};
    while (::sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HoldSigpipe(HoldSigpipe const&) = delete;
  HoldSigpipe& operator=(HoldSigpipe const&) = delete;

 private:
  sigset_t set_{};
  sigset_t old_{};
};

// The font configuration handed to one renderer run, removed after it.
class FontConfigFile {
 public:
  FontConfigFile() = default;
  ~FontConfigFile() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  FontConfigFile(FontConfigFile const&) = delete;
  FontConfigFile& operator=(FontConfigFile const&) = delete;

  // Written as a new file of this user's own font folder.
  Result<void> write(std::string_view text) {
    std::error_code ec;
    auto const temp = fs::temp_directory_path(ec);
    if (ec) return {in_error, "tempdir failed: " + ec.message()};
    auto dir = veradazud_types::private_temp::private_folder(temp, FONT_FOLDER);
    if (!dir) return {in_error, dir.error()};
    static std::atomic<std::uint64_t> serial{0};
    auto path = write_under_free_name(*dir, text, [](int) {
      return "fonts-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".conf";
    });
    if (!path) return {in_error, path.error()};
    path_ = *path;
    return {};
  }
  fs::path const& path() const { return path_; }

 private:
  fs::path path_;
};

std::string xml_text(std::string_view text) { return veradazud_server::models::cafeteria::qr_cards::html_escape(text); }

// The family name of the font's first face; empty when the bytes hold no
// font FreeType reads.
std::string font_family_of(std::vector<std::uint8_t> const& bytes) {
  FT_Library lib = nullptr;
  if (::FT_Init_FreeType(&lib) != 0) return {};
  std::string out;
  FT_Face face = nullptr;
  if (::FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    if (face->family_name) out = face->family_name;
    ::FT_Done_Face(face);
  }
  ::FT_Done_FreeType(lib);
  return out;
}

// The configuration fontconfig would read in this process.
std::string system_font_config() {
  if (char const* file = std::getenv("FONTCONFIG_FILE"); file && *file) return file;
  return "/etc/fonts/fonts.conf";
}

}  // namespace

std::span<fs::path const> system_unicode_font_files() {
  static fs::path const FILES[] = {
      "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
      "/System/Library/Fonts/Supplemental/Arial.ttf",
      "/Library/Fonts/Arial Unicode.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
      "C:\\Windows\\Fonts\\arial.ttf",
      "C:\\Windows\\Fonts\\segoeui.ttf",
  };
  return FILES;
}

std::optional<FontFile> read_system_unicode_font_bytes(std::span<fs::path const> files) {
  for (auto const& file : files) {
    int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // Only a regular file is read: a folder fails, and a pipe could block.
    struct stat st {};
    bool complete = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<std::uint8_t> bytes;
    if (complete) bytes.reserve(static_cast<std::size_t>(st.st_size));
    while (complete) {
      std::uint8_t buf[64 * 1024];
      auto const r = ::read(fd, buf, sizeof buf);
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        complete = false;
        break;
      }
      bytes.insert(bytes.end(), buf, buf + r);
    }
    ::close(fd);
    if (complete) return FontFile{file, std::move(bytes)};
  }
  return std::nullopt;
}

std::string pdf_font_config(FontFile const& font) {
  auto const family = font_family_of(font.bytes);
  if (family.empty()) return {};
  auto const base = system_font_config();
  std::string out =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  out += "  <include ignore_missing=\"yes\">" + xml_text(base) + "</include>\n";
  // The file's own folder, in case the system's configuration does not list it.
  out += "  <dir>" + xml_text(font.path.parent_path().string()) + "</dir>\n";
  for (char const* name : {UNICODE_FONT_FAMILY, UNICODE_FONT_ALT_FAMILY}) {
    out += "  <match target=\"pattern\">\n    <test name=\"family\" qual=\"any\"><string>" + std::string(name) +
           "</string></test>\n    <edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>" +
           xml_text(family) + "</string></edit>\n  </match>\n";
  }
  out += "</fontconfig>\n";
  return out;
}

void set_opener(Opener opener) {
  std::lock_guard lock(opener_mutex());
  opener_slot() = std::move(opener);
}

std::string print_file_name(std::int64_t unix_millis) {
  auto const secs = static_cast<std::time_t>(unix_millis / 1000);
  auto const ms = static_cast<int>(unix_millis % 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "print-%04d%02d%02d-%02d%02d%02d-%03d.html", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

Result<fs::path> write_print_file(fs::path const& temp_root, std::string_view html, std::int64_t unix_millis) {
  if (html.size() > MAX_HTML_BYTES) return {in_error, "tempfile write failed: the document is too large"};
  auto dir = veradazud_types::private_temp::private_folder(temp_root, PRINT_FOLDER);
  if (!dir) return {in_error, dir.error()};
  auto const base = print_file_name(unix_millis);
  auto const stem = base.substr(0, base.size() - 5);
  return write_under_free_name(*dir, html,
                               [&](int i) { return i == 0 ? base : stem + "-" + std::to_string(i) + ".html"; });
}

Result<void> open_html_print(std::string_view html) {
  auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::error_code ec;
  auto const temp = fs::temp_directory_path(ec);
  if (ec) return {in_error, "tempdir failed: " + ec.message()};
  auto path = write_print_file(temp, html, now);
  if (!path) return {in_error, path.error()};
  Opener opener;
  {
    std::lock_guard lock(opener_mutex());
    opener = opener_slot();
  }
  auto shown = opener(path->string());
  if (!shown) return {in_error, "shell open failed: " + shown.error()};
  return {};
}

std::vector<std::string> pdf_renderer_args() {
  return {"wkhtmltopdf",     "--quiet",           "--page-size",     "A4",   "--orientation",
          "Portrait",        "--margin-top",      "12mm",            "--margin-right", "12mm",
          "--margin-bottom", "14mm",              "--margin-left",   "12mm", "-",
          "-"};
}

Result<std::vector<std::uint8_t>> render_pdf(std::string_view html, std::span<fs::path const> font_files) {
  constexpr char FAILED[] = "pdf rendering failed: ";
  if (html.size() > MAX_HTML_BYTES) return {in_error, std::string(FAILED) + "the document is too large"};
  // The renderer finds fonts through fontconfig: the family names of the
  // font map reach it as a configuration of its own.
  FontConfigFile font_config;
  if (auto const font = read_system_unicode_font_bytes(font_files)) {
    if (auto const text = pdf_font_config(*font); !text.empty()) {
      if (auto written = font_config.write(text); !written) return {in_error, FAILED + written.error()};
    }
  }
  HoldSigpipe const hold;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {in_error, FAILED + errno_text()};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    auto const e = errno_text();
    ::close(in[0]), ::close(in[1]);
    return {in_error, FAILED + e};
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    auto const e = errno_text();
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return {in_error, FAILED + e};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // No display: the renderer lays out off screen.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
        (font_config.path().empty() || std::strncmp(*e, "FONTCONFIG_FILE=", 16) != 0))
      env_text.emplace_back(*e);
  env_text.emplace_back("QT_QPA_PLATFORM=offscreen");
  if (!font_config.path().empty()) env_text.emplace_back("FONTCONFIG_FILE=" + font_config.path().string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  auto args = pdf_renderer_args();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int const rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return {in_error, FAILED + ("cannot start wkhtmltopdf: " + errno_text(rc))};
  }
  // Feed the document while draining both outputs, so that neither side
  // blocks on a full pipe.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::vector<std::uint8_t> pdf;
  std::string messages;
  std::string_view rest = html;
  bool too_large = false;
  int wfd = in[1];
  if (rest.empty()) ::close(wfd), wfd = -1;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (wfd >= 0) fds[n++] = {wfd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == wfd) {
        auto const w = ::write(wfd, rest.data(), std::min<std::size_t>(rest.size(), 64 * 1024));
        if (w > 0) rest.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || rest.empty()) ::close(wfd), wfd = -1;
        continue;
      }
      char buf[64 * 1024];
      auto const r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        (fds[i].fd == out[0] ? out_open : err_open) = false;
        continue;
      }
      if (fds[i].fd == out[0]) {
        if (pdf.size() + static_cast<std::size_t>(r) > MAX_PDF_BYTES) {
          too_large = true;
          ::kill(pid, SIGKILL);
        } else {
          pdf.insert(pdf.end(), buf, buf + r);
        }
      } else if (messages.size() < 4096) {
        messages.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  if (wfd >= 0) ::close(wfd);
  ::close(out[0]), ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (too_large) return {in_error, std::string(FAILED) + "the document is too large"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || pdf.size() < 4 || std::memcmp(pdf.data(), "%PDF", 4) != 0) {
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r')) messages.pop_back();
    if (messages.empty()) messages = "the renderer ended without a document";
    return {in_error, FAILED + messages};
  }
  return pdf;
}

}  // namespace VeradAzud::printing
