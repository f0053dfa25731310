#include "veradazud_server/models/admin_reset/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/panic.hpp"

namespace veradazud_server::models::admin_reset {

namespace fs = std::filesystem;
namespace vzlog = veradazud_types::log;

namespace {

constexpr char LOG[] = "veradazud_server::models::admin_reset";
constexpr char SECRET_KEY_HEX[] = "secret_key_hex";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The seed of a key file's text, or nothing when it is not the expected
// object with exactly 64 hexadecimal digits.
std::optional<ed25519::Seed> parse_key_file(std::string const& text) {
  auto const doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto const it = doc.find(SECRET_KEY_HEX);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  auto const& hex = it->get_ref<std::string const&>();
  if (hex.size() != 64) return std::nullopt;
  ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    int const hi = hex_digit(hex[2 * i]);
    int const lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return seed;
}

std::string key_file_text(ed25519::Seed const& seed) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text = "{\n  \"secret_key_hex\": \"";
  for (auto b : seed) {
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0xF]);
  }
  text += "\"\n}";
  return text;
}

// Writes `text` to a new file at `path`, mode 0600 from its creation; the
// file is created exclusively and a link in its place is not followed.
std::error_code write_private_file(fs::path const& path, std::string const& text) {
  // A temporary file left by an interrupted earlier run (or a link planted
  // in its place) is removed; unlink never follows a link.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  // The mode asked for at creation is cut by the umask; set it exactly.
  if (::fchmod(fd, 0600) != 0) ec = {errno, std::generic_category()};
  std::size_t done = 0;
  while (!ec && done < text.size()) {
    auto const n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (!ec && ::fsync(fd) != 0) ec = {errno, std::generic_category()};
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  if (ec) ::unlink(path.c_str());
  return ec;
}

}  // namespace

LoadedIdentity load_or_create_identity(fs::path const& file) {
  bool damaged = false;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream buf;
      buf << in.rdbuf();
      auto text = buf.str();
      auto seed = parse_key_file(text);
      OPENSSL_cleanse(text.data(), text.size());
      if (seed) {
        auto key = ed25519::SigningKey::from_seed(*seed);
        OPENSSL_cleanse(seed->data(), seed->size());
        if (key) return {std::move(*key), IdentityOrigin::Loaded};
      }
      damaged = true;
      vzlog::warn(LOG,
                  "admin-reset: identity key file is unreadable, generating a new identity; every already-paired "
                  "client will need to re-pair to trust it again",
                  {{"path", file.string()}});
    } else {
      std::error_code ec;
      if (fs::exists(file, ec) || (ec && ec != std::errc::no_such_file_or_directory)) {
        vzlog::warn(LOG, "admin-reset: could not read identity key file, generating a new one",
                    {{"path", file.string()}, {"error", ec ? ec.message() : std::string(std::strerror(errno))}});
      }
    }
  }

  auto key = ed25519::SigningKey::generate();
  // The system's random source failing leaves no safe way to go on.
  if (!key) veradazud_types::panic("admin-reset: no random source for the identity key");

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto const tmp = fs::path(file).replace_extension("json.tmp");
  auto text = key_file_text(key->seed());
  auto const write_ec = write_private_file(tmp, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (write_ec) {
    vzlog::error(LOG, "admin-reset: failed to write identity key temp file", {{"error", write_ec.message()}});
    return {std::move(*key), IdentityOrigin::MemoryOnly};
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    vzlog::error(LOG, "admin-reset: failed to install identity key file", {{"error", ec.message()}});
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {std::move(*key), IdentityOrigin::MemoryOnly};
  }
  return {std::move(*key), damaged ? IdentityOrigin::Replaced : IdentityOrigin::Created};
}

fs::path identity_path() { return app_paths::paths()->settings_dir / IDENTITY_FILE_NAME; }

ed25519::SigningKey const& signing_key() {
  // A function-local static is initialised once; concurrent first callers
  // wait for it and all receive the same key.
  static ed25519::SigningKey const& key = *new ed25519::SigningKey(load_or_create_identity(identity_path()).key);
  return key;
}

ed25519::PublicKey public_key_bytes() { return signing_key().public_key(); }

}  // namespace veradazud_server::models::admin_reset
