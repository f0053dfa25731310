// Sealing and reading back the secrets of a power link.

#include "veradazud_server/models/console_power/credentials.hpp"

#include <algorithm>

#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::console_power {

namespace gen = veradazud_types::types::general;
namespace pq = veradazud_db::consoles::power_queries;
namespace mk = veradazud_server::models::game_license::master_key;
namespace rps = veradazud_console_net::remoteplay::session;
using veradazud_types::in_error;

namespace {

constexpr std::size_t NONCE_LEN = 12;

Result<StoredCredential> corrupt() { return {in_error, ERR_CREDENTIAL_CORRUPT}; }

}  // namespace

std::string credential_json(StoredCredential const& c) {
  veradazud_types::json_codec::OrderedJson j;
  veradazud_types::json_codec::encode(j, c);
  return j.dump();
}

Result<std::string> encrypt_credential(StoredCredential const& c) {
  auto const text = credential_json(c);
  auto sealed = mk::encrypt(text);
  if (!sealed) return {in_error, sealed.error()};
  std::vector<std::uint8_t> blob = sealed->nonce;
  blob.insert(blob.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return Result<std::string>{boost::system::in_place_value, rps::base64(blob)};
}

Result<StoredCredential> decrypt_credential(std::string_view sealed) {
  auto blob = rps::from_base64(sealed);
  // Only the canonical form is accepted: padding and trailing bits as the
  // writer makes them.
  if (!blob || rps::base64(*blob) != sealed) return corrupt();
  if (blob->size() < NONCE_LEN) return corrupt();
  auto const bytes = std::span<std::uint8_t const>(*blob);
  auto plain = mk::decrypt(bytes.subspan(NONCE_LEN), bytes.first(NONCE_LEN));
  if (!plain) return corrupt();
  auto parsed = veradazud_types::json_text::from_text<StoredCredential>(*plain);
  if (!parsed) return corrupt();
  return std::move(*parsed);
}

Result<void> store_credential(state::AppState const& app, std::uint32_t console_id, gen::ConsolePowerRole role,
                              StoredCredential const& c) {
  auto sealed = encrypt_credential(c);
  if (!sealed) return {in_error, sealed.error()};
  auto conn = app.db->get_conn();
  auto r = pq::set_power_credential(*conn, console_id, role, *sealed);
  if (!r) return {in_error, r.error()};
  return {};
}

Result<StoredCredential> load_credential_checked(state::AppState const& app, std::uint32_t console_id,
                                                 gen::ConsolePowerRole role) {
  std::optional<std::string> stored;
  {
    auto conn = app.db->get_conn();
    auto r = pq::get_power_credential(*conn, console_id, role);
    if (!r) return {in_error, r.error()};
    stored = std::move(*r);
  }
  if (!stored) return {in_error, ERR_NOT_PAIRED};
  return decrypt_credential(*stored);
}

Result<bool> login_passcode_set(state::AppState const& app, std::uint32_t console_id) {
  auto c = load_credential_checked(app, console_id, gen::ConsolePowerRole::Console);
  if (!c) {
    if (c.error() == ERR_NOT_PAIRED || c.error() == ERR_CREDENTIAL_CORRUPT) return false;
    return {in_error, c.error()};
  }
  return c->login_passcode.has_value();
}

Result<std::optional<std::string>> validate_login_passcode(std::optional<std::string_view> text) {
  if (!text) return std::optional<std::string>{};
  auto const t = veradazud_types::text::trim(*text);
  if (t.empty()) return std::optional<std::string>{};
  if (t.size() != 4) return {in_error, ERR_PASSCODE_INVALID};
  for (char const ch : t)
    if (ch < '0' || ch > '9') return {in_error, ERR_PASSCODE_INVALID};
  return std::optional<std::string>(std::string(t));
}

Result<std::array<std::uint8_t, 16>> rp_key_bytes(StoredCredential const& c) {
  auto bytes = rps::from_hex(c.rp_key);
  if (!bytes || bytes->size() != 16) return {in_error, ERR_CREDENTIAL_CORRUPT};
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace veradazud_server::models::console_power
