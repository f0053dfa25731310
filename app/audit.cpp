// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "audit.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "commands/cashier_access.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::audit {

namespace {

namespace vzlog = veradazud_types::log;

// 18 bytes: separates this use of the hash from every other.
constexpr std::string_view KEY_LABEL = "veradazud.audit.v1";
static_assert(KEY_LABEL.size() == 18);

struct KeySlot {
  std::once_flag once;
  AuditKey key{};
  std::atomic<bool> set{false};
};
KeySlot& key_slot() {
  static KeySlot s;
  return s;
}

}  // namespace

AuditKey derive_audit_key(std::string_view machine, std::string_view secret) {
  AuditKey key{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool const ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, KEY_LABEL.data(), KEY_LABEL.size()) == 1 &&
                  EVP_DigestUpdate(ctx, machine.data(), machine.size()) == 1 &&
                  EVP_DigestUpdate(ctx, ":", 1) == 1 && EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, key.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) key.fill(0);
  return key;
}

std::string const& machine_id() {
  static std::string const id = [] {
    std::ifstream in("/etc/machine-id");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const trimmed = std::string(veradazud_types::text::trim(text));
    return trimmed.empty() ? std::string("unknown") : trimmed;
  }();
  return id;
}

void init_audit_key(std::string_view installation_secret) {
  auto& s = key_slot();
  std::call_once(s.once, [&] {
    s.key = derive_audit_key(machine_id(), installation_secret);
    s.set.store(true, std::memory_order_release);
  });
}

AuditKey audit_signing_key() {
  auto& s = key_slot();
  if (s.set.load(std::memory_order_acquire)) return s.key;
  vzlog::warn("veradazud_server::audit", "audit signing key not initialized; using degraded machine-only key");
  return derive_audit_key(machine_id(), "");
}

boost::asio::awaitable<void> record_audit(veradazud_server::state::AppState const& state, std::string action,
                                          std::optional<std::string> target_type,
                                          std::optional<std::string> target_id,
                                          std::optional<std::string> before_value,
                                          std::optional<std::string> after_value) {
  auto who = commands::signed_in_cashier(state);
  auto const cashier = co_await std::move(who);
  veradazud_db::audit::queries::NewAuditEntry e;
  e.action = action;
  if (cashier) {
    e.actor_cashier_id = cashier->id;
    e.actor_name = (cashier->fullname && !cashier->fullname->empty()) ? *cashier->fullname : cashier->username;
  }
  e.target_type = std::move(target_type);
  e.target_id = std::move(target_id);
  e.before_value = std::move(before_value);
  e.after_value = std::move(after_value);
  auto const key = audit_signing_key();
  auto conn = state.db->get_conn();
  auto r = veradazud_db::audit::queries::append_audit(*conn, e, key);
  if (!r) vzlog::error("veradazud_server::audit", "audit error [" + action + "]: " + r.error());
}

}  // namespace VeradAzud::audit
