#include "veradazud_server/models/facturapi/profile.hpp"

#include <cstdio>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"

namespace veradazud_server::models::facturapi {

namespace integrations = veradazud_types::types::integrations;

FacturapiProfile load_profile(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  auto stored = veradazud_db::app_settings::get(*conn, integrations::FACTURAPI_PROFILE_SETTING);
  if (!stored) {
    std::fprintf(stderr, "facturapi profile unreadable, using the default: %s\n", stored.error().message.c_str());
    return FacturapiProfile::defaults();
  }
  if (!*stored) return FacturapiProfile::defaults();
  return integrations::profile_from_stored_text(**stored);
}

veradazud_types::Result<FacturapiProfile> save_profile(veradazud_db::DbConn& db, FacturapiProfile const& profile) {
  VZ_TRY_ASSIGN(prepared, integrations::profile_for_storing(profile));
  auto conn = db.get_conn();
  auto written = veradazud_db::app_settings::set(*conn, integrations::FACTURAPI_PROFILE_SETTING, prepared.second);
  if (!written) return {veradazud_types::in_error, written.error().message};
  return std::move(prepared.first);
}

}  // namespace veradazud_server::models::facturapi
