#include "local_api.hpp"

#include <mutex>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_local_api/token.hpp"

namespace VeradAzud::local_api {

namespace {
std::mutex g_mu;
TokenStore g_store;
}  // namespace

void install_token_store(TokenStore store) {
  std::lock_guard lk(g_mu);
  g_store = std::move(store);
}

LocalApiInfo info_from(RuntimeState const& state, std::string token) {
  LocalApiInfo info;
  info.token = std::move(token);
  if (auto const* r = std::get_if<Running>(&state)) {
    info.running = true;
    info.port = r->port;
  } else if (auto const* f = std::get_if<Failed>(&state)) {
    info.error = f->reason;
  }
  return info;
}

Result<std::string> load_or_create_token(veradazud_db::DbConn& db) {
  TokenStore store;
  {
    std::lock_guard lk(g_mu);
    store = g_store;
  }
  if (!store.get || !store.set) return {veradazud_types::in_error, TOKEN_STORE_UNAVAILABLE};
  auto conn = db.get_conn();
  auto existing = store.get(*conn, TOKEN_KEY);
  if (!existing) return {veradazud_types::in_error, existing.error()};
  if (*existing) return {boost::system::in_place_value, **existing};
  auto token = veradazud_local_api::generate_token();
  if (auto w = store.set(*conn, TOKEN_KEY, token); !w) return {veradazud_types::in_error, w.error()};
  return {boost::system::in_place_value, std::move(token)};
}

}  // namespace VeradAzud::local_api
