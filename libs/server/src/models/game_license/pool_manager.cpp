#include "veradazud_server/models/game_license/pool_manager.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_games/game_license/store.hpp"
#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_server/models/game_license/watch_names.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::game_license::pool_manager {

namespace store = veradazud_games::game_license;
namespace cmd = veradazud_types::types::client_server::command;
namespace text = veradazud_types::text;
namespace crypto = veradazud_types::crypto;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

std::string debug_opt(std::optional<std::string> const& v) { return v ? "Some(\"" + *v + "\")" : "None"; }

std::optional<std::string> non_blank(std::optional<std::string> const& v) {
  if (!v) return std::nullopt;
  auto const t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

glt::GameLicenseDenialData refuse(LendingRequest const& req, std::string_view exe_path, char const* code,
                                  std::string message, bool fallback) {
  glt::GameLicenseDenialData d;
  d.provider_key = req.provider_key;
  d.reason_code = code;
  d.localized_message = std::move(message);
  d.allow_user_login_fallback = fallback;
  d.fallback_executable_path = std::string(exe_path);
  return d;
}

std::int64_t heartbeat_interval(std::int64_t heartbeat_timeout) {
  auto const half = heartbeat_timeout / 2;
  return half < 15 ? 15 : half;
}

}  // namespace

Result<std::string> encrypt_credentials_for_client(std::string_view credential_text, std::string_view connection_key,
                                                   std::string_view client_version) {
  if (server::client_supports_credential_cipher_v2(client_version))
    return crypto::encrypt_with_passphrase(credential_text, connection_key);
  if (text::trim(client_version).empty())
    vzlog::warn("veradazud_server::game_license", "game_license: client version unknown, credentials sent in legacy cipher layout");
  return crypto::encrypt_with_key(credential_text, connection_key);
}

void emit_runtime_changed(state::AppState const& app) { (void)app.ui.emit(RUNTIME_CHANGED_EVENT); }

void release_failed_checkout(state::AppState const& app, std::int64_t license_id, std::string_view reason,
                             std::int64_t now) {
  Result<bool> r{in_error, "no database"};
  if (app.db) {
    auto conn = app.db->get_conn();
    r = store::release_license(*conn, license_id, reason, false, now);
  }
  if (r) {
    emit_runtime_changed(app);
    return;
  }
  std::fprintf(stderr, "❌ game_license: failed to release checkout %lld after %.*s: %s\n",
               static_cast<long long>(license_id), static_cast<int>(reason.size()), reason.data(), r.error().c_str());
}

LendingAnswer process_license_request(state::AppState const& app, LendingRequest const& req, std::int64_t now) {
  auto const exe_path = text::trim(req.executable_path);
  // The provider.
  std::optional<store::GameLicenseProvider> provider;
  if (app.db) {
    auto conn = app.db->get_conn();
    if (auto p = store::get_provider_by_key(*conn, req.provider_key); p) provider = std::move(*p);
  }
  if (!provider) return refuse(req, exe_path, "provider_not_found", "", false);
  auto const& p = *provider;
  auto const fallback = p.customer_can_open_directly;
  if (!p.enabled) return refuse(req, exe_path, "disabled", p.no_license_message, fallback);
  if (!req.session_eligible) return refuse(req, exe_path, "session_type_restricted", p.no_license_message, false);
  if (req.session_timed && !p.allow_in_timed_sessions)
    return refuse(req, exe_path, "session_type_restricted", p.no_license_message, fallback);
  if (req.prefer_own_login) return refuse(req, exe_path, "own_login_requested", "", fallback);

  auto const base = req.executable_name_hint.empty() ? file_name_of_path(exe_path) : req.executable_name_hint;
  auto const first_watch = resolve_watch_process_name(p.provider_key, p.process_name, base, req.client_platform);

  store::CheckoutRequest ask;
  ask.provider_id = p.id;
  ask.client_mac = req.client_mac;
  ask.member_id = req.member_id;
  ask.session_id = req.session_id;
  ask.process_name = first_watch;
  ask.menu_app_id = req.menu_app_id;
  Result<store::CheckoutOutcome> outcome{in_error, "no database"};
  if (app.db) {
    auto conn = app.db->get_conn();
    outcome = store::try_checkout_license(*conn, ask, now);
  }
  if (!outcome) {
    std::fprintf(stderr,
                 "❌ game_license: checkout error for provider=%s client_mac=%s member=%s session=%s process=%s: %s\n",
                 p.provider_key.c_str(), req.client_mac.c_str(), debug_opt(req.member_id).c_str(),
                 debug_opt(req.session_id).c_str(), first_watch.c_str(), outcome.error().c_str());
    return refuse(req, exe_path, "error", "", fallback);
  }
  if (auto const* no = std::get_if<store::CheckoutRefusal>(&*outcome)) {
    switch (*no) {
      case store::CheckoutRefusal::NoCapacity:
        return refuse(req, exe_path, "no_capacity", p.no_license_message, fallback);
      case store::CheckoutRefusal::ProviderDisabled:
        return refuse(req, exe_path, "disabled", p.no_license_message, fallback);
      case store::CheckoutRefusal::ReservedForOther:
        return refuse(req, exe_path, "reserved_for_other", p.no_license_message, fallback);
      case store::CheckoutRefusal::ClientAlreadyHasLicense:
        return refuse(req, exe_path, "client_already_has_license", "", false);
    }
  }
  auto const& g = std::get<store::LicenseCheckoutGrant>(*outcome);

  auto password = master_key::decrypt(g.password_ciphertext, g.password_nonce);
  if (!password) {
    std::fprintf(stderr, "❌ game_license: master-key decrypt failed: %s\n", password.error().c_str());
    release_failed_checkout(app, g.license_id, "credential_corrupt", now);
    return refuse(req, exe_path, "credential_corrupt", "", fallback);
  }
  // "password" before "username", compact.
  std::string credentials = R"({"password":)" + nlohmann::json(*password).dump() +
                            R"(,"username":)" + nlohmann::json(g.username).dump() + "}";
  auto sealed = encrypt_credentials_for_client(credentials, req.connection_key, req.client_version);
  std::fill(credentials.begin(), credentials.end(), '\0');
  std::fill(password->begin(), password->end(), '\0');
  if (!sealed) {
    std::fprintf(stderr, "❌ game_license: TCP re-encrypt failed: %s\n", sealed.error().c_str());
    release_failed_checkout(app, g.license_id, "transport_encrypt_failed", now);
    return refuse(req, exe_path, "transport_encrypt_failed", "", fallback);
  }

  auto watch = resolve_watch_process_name(p.provider_key, g.process_name, first_watch, req.client_platform);
  if (text::trim(watch).empty()) {
    std::fprintf(stderr,
                 "⚠️  game_license: provider %s has no process_name and the menu app path did not yield one — watcher "
                 "will rely on PID only for this seat\n",
                 p.provider_key.c_str());
    watch.clear();
  }
  emit_runtime_changed(app);

  glt::GameLicenseGrantData out;
  out.license_id = g.license_id;
  out.provider_key = g.provider_key;
  out.executable_path = std::string(exe_path);
  out.launch_args_template = g.launch_args_template;
  out.store_app_id = non_blank(req.store_app_id);
  out.launch_uri = non_blank(req.launch_uri);
  out.lease_token = g.lease_token;
  out.credentials_ciphertext = std::move(*sealed);
  out.watch_process_name = std::move(watch);
  out.suspension_timeout_seconds = g.suspension_timeout_seconds;
  out.heartbeat_interval_seconds = heartbeat_interval(g.heartbeat_timeout_seconds);
  return out;
}

glt::GameLicenseClientConfig build_client_config(state::AppState const& app) {
  glt::GameLicenseClientConfig cfg;
  if (!app.db) return cfg;
  Result<std::vector<store::GameLicenseProvider>> all{in_error, ""};
  {
    auto conn = app.db->get_conn();
    all = store::list_providers(*conn);
  }
  if (!all) return cfg;
  for (auto const& p : *all) {
    glt::GameLicenseClientProvider c;
    c.provider_key = p.provider_key;
    c.display_name = p.display_name;
    c.enabled = p.enabled;
    c.process_name = p.process_name;
    c.launch_args_template = p.launch_args_template;
    c.no_license_message = p.no_license_message;
    c.customer_can_open_directly = p.customer_can_open_directly;
    c.allow_in_timed_sessions = p.allow_in_timed_sessions;
    c.auto_capture_enabled = p.auto_capture_enabled;
    cfg.providers.push_back(std::move(c));
  }
  return cfg;
}

veradazud_types::types::client_server::Command build_client_config_command(state::AppState const& app) {
  return veradazud_types::types::client_server::Command{cmd::GameLicenseConfigChanged{build_client_config(app)}};
}

}  // namespace veradazud_server::models::game_license::pool_manager
