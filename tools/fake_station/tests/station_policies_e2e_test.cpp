// Station policies over loopback, against a real database file: what
// stations are sent and what the server keeps of what they report.

#include "harness.hpp"

#include "veradazud_db/web_filter/queries.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"
#include "veradazud_types/types/global_settings.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace wire = veradazud_types::network::wire;
namespace cmd = cs::command;
namespace gs = veradazud_types::types::settings;

namespace {

std::vector<std::uint8_t> from_hex(std::string const& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string offline_verifier_of(Harness& h, fake_station::FakeStation& st) {
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  auto r = h.run(st.ping_with(info));
  EXPECT_TRUE(r && r->data);
  if (!r || !r->data) return "<no answer>";
  auto sync = wire::decode_wire<cs::ClientRuntimeSync>(*r->data, wire::MESSAGE_LIMIT);
  EXPECT_TRUE(sync);
  return sync ? sync->value.admin_offline_verifier : "<undecodable>";
}

}  // namespace

TEST(StationPolicies, PingCarriesTheOfflineVerifierSignedForTheStation) {
  Harness h;
  veradazud_server::models::app_paths::init(h.dir, {});
  std::string const verifier = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA";
  {
    std::lock_guard lk(h.settings_m);
    h.client_settings.admin_username = "boss";
    h.client_settings.admin_password_hash = verifier;
  }
  auto const reference = veradazud_types::crypto::offline_signing_message("boss", verifier, "02:d7:00:00:00:0a");
  auto const public_key = veradazud_server::models::admin_reset::public_key_bytes();
  // The station names its MAC address as it likes; the signature is over the
  // one normal form.
  for (char const* mac : {"02:d7:00:00:00:0a", "02:D7:00:00:00:0A", "02-D7-00-00-00-0A"}) {
    SCOPED_TRACE(mac);
    auto st = h.station(mac);
    ASSERT_TRUE(st);
    auto const sig = offline_verifier_of(h, *st);
    ASSERT_EQ(sig.size(), 128u) << sig;
    EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    EXPECT_TRUE(veradazud_types::network::ed25519::verify(public_key, reference, from_hex(sig)));
    st->close();
  }
  // Without an administrator name (or verifier) nothing is signed.
  struct Case {
    char const* user;
    char const* hash;
  };
  for (auto const& c : {Case{"", verifier.c_str()}, Case{"boss", ""}}) {
    {
      std::lock_guard lk(h.settings_m);
      h.client_settings.admin_username = c.user;
      h.client_settings.admin_password_hash = c.hash;
    }
    auto st = h.station("02:d7:00:00:00:0b");
    ASSERT_TRUE(st);
    EXPECT_EQ(offline_verifier_of(h, *st), "");
    st->close();
  }
}

