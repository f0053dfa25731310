#include "veradazud_server/models/game_license/master_key.hpp"

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/crypto_detached.hpp"
#include "veradazud_types/install_key.hpp"

namespace veradazud_server::models::game_license::master_key {

namespace ik = veradazud_types::install_key;
namespace crypto = veradazud_types::crypto;
using veradazud_types::in_error;
using veradazud_types::Result;

static_assert(std::string_view(FILE_CORRUPT) == ik::ERR_KEY_FILE_CORRUPT);
static_assert(std::string_view(INVALID_NONCE) == crypto::INVALID_NONCE);
static_assert(std::string_view(DECRYPT_FAILED) == crypto::DECRYPT_FAILED);

Result<void> init(ConfigDirResolver const& config_dir) {
  if (ik::installation_key()) return {};
  auto folder = config_dir ? config_dir() : Result<std::filesystem::path>{in_error, "no resolver"};
  if (!folder) return {in_error, "config_dir: " + folder.error()};
  auto key = ik::load_or_create(*folder);
  if (!key) return {in_error, key.error()};
  // A racing caller may have set the slot first; its value stays.
  ik::set_installation_key(*key);
  return {};
}

ConfigDirResolver installed_config_dir() {
  return []() -> Result<std::filesystem::path> {
    // The install default root of the data folders: where start-up read the
    // key, "locations.json" beside it.
    auto const p = app_paths::paths();
    if (!p) return {in_error, "data folders not set up"};
    return Result<std::filesystem::path>(boost::system::in_place_value, p->default_root);
  };
}

Result<Sealed> encrypt(std::string_view plaintext) {
  auto const key = ik::installation_key();
  if (!key) return {in_error, NOT_INITIALIZED};
  auto sealed = crypto::seal_detached(*key, plaintext);
  if (!sealed) return {in_error, sealed.error()};
  return Sealed{std::move(sealed->ciphertext), std::move(sealed->nonce)};
}

Result<std::string> decrypt(std::span<std::uint8_t const> ciphertext, std::span<std::uint8_t const> nonce) {
  auto const key = ik::installation_key();
  if (!key) return {in_error, NOT_INITIALIZED};
  return crypto::open_detached(*key, ciphertext, nonce);
}

}  // namespace veradazud_server::models::game_license::master_key
