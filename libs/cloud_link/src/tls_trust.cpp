// The live link's TLS settings.

#include "veradazud_server/models/cloud_link/tls_trust.hpp"

#include <atomic>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::tls_trust {

namespace {

constexpr char LOG[] = "veradazud_server::models::tls_trust";

// -1 not read yet, 0 off, 1 on.
std::atomic<int> g_remembered{-1};

bool is_on(std::string_view v) {
  return veradazud_types::text::equals_ignore_ascii_case(v, "true") || v == "1";
}

}  // namespace

bool trust_os_certs(veradazud_db::DbConn& db) {
  int const known = g_remembered.load();
  if (known >= 0) return known == 1;
  bool on = false;
  {
    auto conn = db.get_conn();
    auto v = veradazud_db::app_settings::get(*conn, TRUST_OS_CERTS_KEY);
    on = v && *v && is_on(**v);
  }
  int expected = -1;
  g_remembered.compare_exchange_strong(expected, on ? 1 : 0);
  return g_remembered.load() == 1;
}

veradazud_types::Result<void> set_trust_os_certs(veradazud_db::DbConn& db, bool on) {
  auto conn = db.get_conn();
  if (auto r = veradazud_db::app_settings::set(*conn, TRUST_OS_CERTS_KEY, on ? "true" : "false"); !r)
    return {veradazud_types::in_error, veradazud_db::to_text(r.error())};
  g_remembered.store(on ? 1 : 0);
  return {};
}

}  // namespace veradazud_server::models::tls_trust

namespace veradazud_server::models::cloud_link {

std::shared_ptr<boost::asio::ssl::context> tls_context_for(veradazud_db::DbConn& db) {
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  ctx->set_verify_mode(boost::asio::ssl::verify_peer);
  boost::system::error_code ec;
  // OpenSSL has no roots of its own: both settings trust the system's
  // store; the setting is read (and remembered) all the same.
  (void)tls_trust::trust_os_certs(db);
  ctx->set_default_verify_paths(ec);
  if (ec)
    veradazud_types::log::warn("veradazud_server::models::tls_trust", "tls_trust: ws connector build failed",
                               {{"error", ec.message()}});
  return ctx;
}

}  // namespace veradazud_server::models::cloud_link
