#include "veradazud_types/install_key.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <type_traits>
#include <vector>

#include "veradazud_types/crypto.hpp"

namespace veradazud_types::install_key {

namespace {

using veradazud_types::in_error;
using veradazud_types::Result;

struct Slot {
  std::mutex mu;
  std::optional<Key> key;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

namespace {

std::string errno_text() { return std::strerror(errno); }

// Syncs a folder so that a name just linked into it survives a power cut.
bool sync_folder(std::filesystem::path const& folder) {
  int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool const ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

Result<Key> read_key_file(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {in_error, std::string(ERR_READ_KEY) + "cannot open " + path.string()};
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {in_error, std::string(ERR_READ_KEY) + "read failed: " + path.string()};
  if (bytes.size() != Key{}.size()) return {in_error, std::string(ERR_KEY_FILE_CORRUPT)};
  Key k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

// The new key goes into a temporary file of the same folder, is synced, and
// only then gets the key file's name through link(), which never replaces an
// existing name: a crash at any moment leaves either no key file or a whole
// one, never a short file that every later start would refuse.
Result<Key> create_key_file(std::filesystem::path const& folder, std::filesystem::path const& path) {
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return {in_error, std::string(ERR_WRITE_KEY) + "random source failed"};
  std::string tmpl = (folder / (std::string(FILE_NAME) + ".XXXXXX")).string();
  int const fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return {in_error, std::string(ERR_WRITE_KEY) + errno_text()};
  std::filesystem::path const tmp = tmpl;
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < k.size()) {
    auto const n = ::write(fd, k.data() + done, k.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  std::string const why = ok ? std::string{} : errno_text();
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return {in_error, std::string(ERR_WRITE_KEY) + why};
  }
  int const linked = ::link(tmp.c_str(), path.c_str());
  int const link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    // Another process made it first: that one is the key.
    if (link_errno == EEXIST) return read_key_file(path);
    return {in_error, std::string(ERR_WRITE_KEY) + std::strerror(link_errno)};
  }
  if (!sync_folder(folder)) return {in_error, std::string(ERR_WRITE_KEY) + "folder sync failed: " + errno_text()};
  return k;
}

}  // namespace

Result<Key> load_or_create(std::filesystem::path const& folder) {
  auto const path = folder / FILE_NAME;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {in_error, std::string(ERR_MKDIR) + ec.message()};
  if (std::filesystem::exists(path, ec)) return read_key_file(path);
  if (ec) return {in_error, std::string(ERR_READ_KEY) + ec.message()};
  return create_key_file(folder, path);
}

void set_installation_key(Key const& key) {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  if (!s.key) s.key = key;
}

std::optional<Key> installation_key() {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  return s.key;
}

// The sealing itself is shared with the stores that take the key from
// their caller (libs/db cannot reach this file); one format for both.
static_assert(std::is_same_v<Key, veradazud_types::crypto::InstallationKey>);

bool is_sealed(std::string_view text) { return veradazud_types::crypto::is_sealed_with_installation_key(text); }

Result<std::string> seal(Key const& key, std::string_view plain) {
  return veradazud_types::crypto::seal_with_installation_key(key, plain);
}

Result<std::string> open(Key const& key, std::string_view sealed) {
  return veradazud_types::crypto::open_with_installation_key(key, sealed);
}

}  // namespace veradazud_types::install_key
