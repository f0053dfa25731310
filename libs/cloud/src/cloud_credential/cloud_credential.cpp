// The cloud access token at rest: sealed under the installation key, read
// through one getter, renewed through a hook.

#include "veradazud_server/models/cloud_credential.hpp"

#include <mutex>
#include <utility>

#include "cloud_credential/readiness.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::cloud_credential {

namespace crypto = veradazud_types::crypto;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Keeps the cloud access token sealed in one settings row and hands it out as plain text. The
// token is read from the database at each call, while the installation key and the renewal hook
// sit in one process-wide holder behind a mutex. A successful store or read marks the token ready,
// which wakes coroutines suspended in wait_ready. The key must be set before a store can succeed;
// without it, a read still serves a token kept in the clear.
constexpr char LOG[] = "veradazud_server::models::cloud_credential";

struct Holder {
  // Guards both fields below. It is held only to copy or assign them, not across database, sealing
  // or hook calls.
  std::mutex mu;
  std::optional<crypto::InstallationKey> key;
  TokenRenewer renewer;
};

// Never destroyed: start-up and the jobs may still read it while the
// process exits.
Holder& holder() {
  static Holder& h = *new Holder;
  return h;
}

std::optional<crypto::InstallationKey> current_key() {
  auto& h = holder();
  std::lock_guard lk(h.mu);
  return h.key;
}

// The row is written only once sealing has succeeded, so a sealing failure leaves the former value
// in place.
Result<void> write_sealed(veradazud_db::Connection& c, crypto::InstallationKey const& key, std::string_view plain) {
  auto sealed = crypto::seal_with_installation_key(key, plain);
  if (!sealed) return {in_error, sealed.error()};
  if (auto r = veradazud_db::app_settings::set(c, CLOUD_ACCESS_TOKEN_KEY, *sealed); !r)
    return {in_error, veradazud_db::to_text(r.error())};
  return {};
}

}  // namespace

void set_installation_key(crypto::InstallationKey const& key) {
  auto& h = holder();
  std::lock_guard lk(h.mu);
  h.key = key;
}

Result<void> store_cloud_access_token(veradazud_db::Connection& c, std::string_view token) {
  auto const plain = veradazud_types::text::trim(token);
  // Checked before the key, so a blank token reports TOKEN_BLANK even when no key is set.
  if (plain.empty()) return {in_error, std::string(TOKEN_BLANK)};
  auto const key = current_key();
  if (!key) return {in_error, std::string(INSTALLATION_KEY_UNAVAILABLE)};
  if (auto r = write_sealed(c, *key, plain); !r) return r;
  // Comes after the write, so a failed store wakes no waiter.
  mark_ready();
  return {};
}

std::optional<std::string> cloud_access_token(veradazud_db::Connection& c) {
  auto stored = veradazud_db::app_settings::get(c, CLOUD_ACCESS_TOKEN_KEY);
  // A failed read and an absent row look the same to the caller: no token.
  if (!stored || !*stored) return std::nullopt;
  std::string const& text = **stored;
  auto const key = current_key();
  std::string plain;
  if (crypto::is_sealed_with_installation_key(text)) {
    if (!key) return std::nullopt;
    auto opened = crypto::open_with_installation_key(*key, text);
    // The error text says nothing of the token; the row stays as it is, so
    // that the right key (a restored key file) still opens it.
    if (!opened) {
      vzlog::warn(LOG, "cloud access token could not be opened with this installation's key");
      return std::nullopt;
    }
    plain = std::string(veradazud_types::text::trim(*opened));
  } else {
    plain = std::string(veradazud_types::text::trim(text));
    // Kept in the clear by an earlier version or written by hand: sealed
    // where it stands, same token.
    if (!plain.empty() && key) {
      // A failed sealing is only logged: the caller still gets the token, and the next read tries
      // again.
      if (auto r = write_sealed(c, *key, plain); r)
        vzlog::info(LOG, "cloud access token sealed under the installation key");
      else
        vzlog::warn(LOG, "cloud access token could not be sealed", {{"error", r.error()}});
    }
  }
  if (plain.empty()) return std::nullopt;
  mark_ready();
  return plain;
}

std::optional<std::string> cloud_access_token(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  return cloud_access_token(*conn);
}

// Leaves the readiness flag as it is; whether a token is stored is answered by the getter.
Result<void> clear_cloud_access_token(veradazud_db::Connection& c) {
  if (auto r = veradazud_db::app_settings::delete_(c, CLOUD_ACCESS_TOKEN_KEY); !r)
    return {in_error, veradazud_db::to_text(r.error())};
  return {};
}

void set_token_renewer(TokenRenewer renewer) {
  auto& h = holder();
  std::lock_guard lk(h.mu);
  h.renewer = std::move(renewer);
}

Result<std::string> renew_cloud_access_token(veradazud_db::DbConn& db) {
  TokenRenewer renewer;
  {
    auto& h = holder();
    std::lock_guard lk(h.mu);
    // Copied out so that the hook runs unlocked; it may take its time or call back into this code
    // without a deadlock.
    renewer = h.renewer;
  }
  if (!renewer) return {in_error, std::string(TOKEN_RENEWAL_UNAVAILABLE)};
  auto fresh = renewer();
  if (!fresh) return {in_error, fresh.error()};
  {
    // The connection is taken only after the hook has returned, so none is held during the
    // renewal.
    auto conn = db.get_conn();
    if (auto r = store_cloud_access_token(*conn, *fresh); !r) return {in_error, r.error()};
  }
  // Trimmed as the store does it, so the caller gets the same text that was sealed.
  return Result<std::string>(boost::system::in_place_value, std::string(veradazud_types::text::trim(*fresh)));
}

void reset_for_tests() {
  {
    auto& h = holder();
    std::lock_guard lk(h.mu);
    h.renewer = nullptr;
    h.key.reset();
  }
  detail::reset_ready();
}

}  // namespace veradazud_server::models::cloud_credential
