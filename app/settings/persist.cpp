#include "settings/persist.hpp"

#include "settings/sealed_passwords.hpp"
#include "settings/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace fs = std::filesystem;

constexpr int MAX_NAME_TRIES = 65536;
constexpr std::string_view NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARS.size() - 1);
  std::string out(6, ' ');
  for (auto& ch : out) ch = NAME_CHARS[pick(rng)];
  return out;
}

Result<void> fail(std::string text) { return {veradazud_types::in_error, std::move(text)}; }

// The files held unreadable, by their normalised path, with the reason.
struct Held {
  std::mutex mu;
  std::map<std::string, std::string> files;
};

Held& held() {
  static Held& h = *new Held();
  return h;
}

std::string held_key(fs::path const& p) { return p.lexically_normal().string(); }

std::optional<std::string> held_reason(fs::path const& p) {
  auto& h = held();
  std::lock_guard lk(h.mu);
  auto const it = h.files.find(held_key(p));
  if (it == h.files.end()) return std::nullopt;
  return it->second;
}

Result<void> fail_at(int err, fs::path const& where) {
  return fail(detail::os_error_text(err) + " at path " + detail::debug_quoted(where.string()));
}

// The temporary file, closed and removed unless it was renamed into place.
class TempFile {
 public:
  TempFile(int fd, fs::path p) : fd_(fd), path_(std::move(p)) {}
  TempFile(TempFile const&) = delete;
  TempFile& operator=(TempFile const&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  fs::path const& path() const { return path_; }
  void mark_renamed() { renamed_ = true; }

 private:
  int fd_;
  fs::path path_;
  bool renamed_ = false;
};

// 0, or the error number of the write that failed.
int write_all(int fd, std::span<char const> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

namespace detail {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char const ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

Result<void> persist_bytes_with_hook(fs::path const& path, std::span<char const> bytes,
                                     std::function<void(PersistStep)> const& hook) {
  auto const step = [&](PersistStep s) {
    if (hook) hook(s);
  };
  // 0. A file that could not be read is left as it is on disk.
  if (auto why = held_reason(path)) {
    veradazud_types::log::warn("VeradAzud::settings",
                               "settings: the file on disk could not be read; it is left as it is and not rewritten",
                               {{"path", path.string()}, {"error", *why}});
    return fail(std::string(ERR_SETTINGS_FILE_UNREADABLE) + ": " + *why);
  }
  // 1. The folder part; a root or an empty path has none.
  if (path.empty() || !path.has_filename()) return fail(std::string(ERR_SETTINGS_PATH_INVALID));
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  // 2. The folder chain.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));

  // 3. A temporary file of our own beside the target.
  std::string name = path.filename().string();
  if (name.empty() || !detail::is_valid_utf8(name)) name = "settings.json";
  std::string const prefix = "." + name + ".";
  std::optional<TempFile> temp;
  for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
    fs::path candidate = folder / (prefix + random_suffix() + ".tmp");
    int const fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.emplace(fd, std::move(candidate));
      break;
    }
    if (errno != EEXIST) return fail_at(errno, candidate);
  }
  if (!temp) return fail("too many temporary files exist at path " + debug_quoted(folder.string()));
  step(PersistStep::TempCreated);

  // 4. The bytes.
  if (int const err = write_all(temp->fd(), bytes); err != 0) return fail_at(err, temp->path());
  step(PersistStep::TempWritten);

  // 5. Data and metadata on the disk before the name changes.
  if (::fsync(temp->fd()) != 0) return fail(os_error_text(errno));
  step(PersistStep::TempSynced);

  // 6. One rename: readers see the old file or the new one.
  if (::rename(temp->path().c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  temp->mark_renamed();
  step(PersistStep::Renamed);

  // 7. The file under its new name.
  if (::fsync(temp->fd()) != 0) return fail(os_error_text(errno));
  step(PersistStep::FileSynced);

  // 8. The folder, so that the rename itself survives a power cut.
  int const dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(os_error_text(errno));
  int const synced = ::fsync(dir);
  int const sync_err = errno;
  ::close(dir);
  if (synced != 0) return fail(os_error_text(sync_err));
  step(PersistStep::FolderSynced);
  return {};
}

}  // namespace detail

void hold_unreadable_file(fs::path const& path, std::string why) {
  auto& h = held();
  std::lock_guard lk(h.mu);
  h.files[held_key(path)] = std::move(why);
}

void release_unreadable_file(fs::path const& path) {
  auto& h = held();
  std::lock_guard lk(h.mu);
  h.files.erase(held_key(path));
}

Result<void> persist_settings_bytes_atomically(fs::path const& path, std::span<char const> bytes) {
  return detail::persist_bytes_with_hook(path, bytes, {});
}

Result<void> persist_settings_atomically(fs::path const& path,
                                         veradazud_types::types::settings::Settings const& settings) {
  auto text = settings_file_text(settings);
  if (!text) return fail(text.error());
  return persist_settings_bytes_atomically(path, std::span<char const>(text->data(), text->size()));
}

}  // namespace VeradAzud::settings
