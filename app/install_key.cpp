#include "install_key.hpp"

#include "base64.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace VeradAzud::install_key {

namespace {

using veradazud_types::in_error;
using veradazud_types::Result;

constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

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

bool is_sealed(std::string_view text) { return text.starts_with(SEALED_PREFIX); }

Result<std::string> seal(Key const& key, std::string_view plain) {
  std::vector<std::uint8_t> out(NONCE_LEN + plain.size() + TAG_LEN);
  if (RAND_bytes(out.data(), NONCE_LEN) != 1) return {in_error, "random source failed"};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + NONCE_LEN, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  int fin = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + NONCE_LEN + len, &fin) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LEN, out.data() + NONCE_LEN + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {in_error, "sealing failed"};
  return Result<std::string>(boost::system::in_place_value, std::string(SEALED_PREFIX) + base64::encode(out));
}

Result<std::string> open(Key const& key, std::string_view sealed) {
  if (!is_sealed(sealed)) return {in_error, "not a sealed text"};
  auto bytes = base64::decode(sealed.substr(SEALED_PREFIX.size()));
  if (!bytes || bytes->size() < NONCE_LEN + TAG_LEN) return {in_error, "sealed text is damaged"};
  std::size_t const n = bytes->size() - NONCE_LEN - TAG_LEN;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes->data()) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes->data() + NONCE_LEN,
                        static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, bytes->data() + NONCE_LEN + n) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {in_error, "sealed text could not be opened"};
  return Result<std::string>(boost::system::in_place_value, std::move(plain));
}

}  // namespace VeradAzud::install_key
