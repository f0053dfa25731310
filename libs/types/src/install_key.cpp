#include "veradazud_types/install_key.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

Result<Key> load_or_create(std::filesystem::path const& folder) {
  auto const path = folder / FILE_NAME;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return {in_error, "installation key unreadable: " + path.string()};
    if (bytes.size() != Key{}.size()) return {in_error, "installation key has the wrong size: " + path.string()};
    Key k{};
    std::memcpy(k.data(), bytes.data(), k.size());
    return k;
  }
  std::filesystem::create_directories(folder, ec);
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return {in_error, "random source failed"};
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process made it first: read that one.
    if (errno == EEXIST) return load_or_create(folder);
    return {in_error, std::string("installation key could not be created: ") + std::strerror(errno)};
  }
  bool const written = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(path, ec);
    return {in_error, "installation key could not be written: " + path.string()};
  }
  return k;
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
