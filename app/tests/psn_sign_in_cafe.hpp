#pragma once
// A cafe ready for the PlayStation Network sign-in: the settings file with
// an earlier account id, the cloud double's endpoint set, the token
// service's double (token "tok-9f1c", user id 1234567890123456789) and an
// administrator signed in.

#include <filesystem>
#include <fstream>
#include <string>

#include "../../libs/server/tests/loopback_cloud.hpp"
#include "money_app_support.hpp"
#include "settings/persist.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/psn_endpoints.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace psn_sign_in_test {

inline std::filesystem::path settings_file() { return veradazud_server::models::app_paths::paths()->settings_file; }

inline std::string read_settings() {
  std::ifstream in(settings_file(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string account() {
  return veradazud_types::types::settings::global_settings()->snapshot().console_power.psn_account_id;
}

// The cafe, with the sign-in pages at `authorize_url` and the redirect at
// `redirect_uri`; the token service is the cloud double itself.
inline void prepare(money_app_test::MoneyApp& m, vz_loopback_cloud::LoopbackCloud& cloud,
                    std::string const& authorize_url, std::string const& redirect_uri) {
  namespace pe = veradazud_server::models::psn_endpoints;
  namespace st = veradazud_types::types::settings;
  veradazud_server::models::app_paths::init(m.home.install_root(), {});
  auto s = st::global_settings()->snapshot();
  s.network.connection_key = "cafe-key";
  s.console_power.psn_account_id = "before";
  st::global_settings()->replace(s);
  EXPECT_TRUE(VeradAzud::settings::persist_settings_atomically(settings_file(), s));
  {
    auto c = m.state->db->get_conn();
    EXPECT_TRUE(
        c->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud.url', ?1)", cloud.base_url()));
  }
  cloud.serve_http(pe::CONFIG_PATH, 200,
                   money_app_test::Json{{"authorize_url", authorize_url},
                                        {"token_url", cloud.base_url() + "/token"},
                                        {"redirect_uri", redirect_uri},
                                        {"client_id", "cid"},
                                        {"client_secret", "csecret"}}
                       .dump());
  cloud.serve_http("/token", 200, R"({"access_token":"tok-9f1c","token_type":"bearer"})");
  cloud.serve_http("/token/tok-9f1c", 200, R"({"user_id":"1234567890123456789"})");
  pe::forget_memory_copy();
  m.sign_in(m.add_cashier("boss", veradazud_types::types::general::cashier_role_type::Admin{}));
}

}  // namespace psn_sign_in_test
