#include "services/local_api.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_local_api/token.hpp"

namespace VeradAzud::local_api {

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
  namespace kv = veradazud_db::app_settings;
  auto conn = db.get_conn();
  auto existing = kv::get(*conn, TOKEN_KEY);
  if (!existing) return {veradazud_types::in_error, existing.error().message};
  if (*existing) return {boost::system::in_place_value, **existing};
  auto token = veradazud_local_api::generate_token();
  if (auto w = kv::set(*conn, TOKEN_KEY, token); !w) return {veradazud_types::in_error, w.error().message};
  return {boost::system::in_place_value, std::move(token)};
}

}  // namespace VeradAzud::local_api
