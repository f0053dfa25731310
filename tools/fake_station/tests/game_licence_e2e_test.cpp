// Game accounts lent to stations over loopback against a real database file:
// the grant sealed for the station, the refusals, heartbeats and releases
// that count only from the lease holder, and the sweep that takes silent
// leases back and tells the stations.

#include "harness.hpp"

#include <nlohmann/json.hpp>

#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_server/models/game_license/suspension_worker.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/game_license/messages.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace glt = veradazud_types::types::game_license;
namespace wire = veradazud_types::network::wire;
namespace mk = veradazud_server::models::game_license::master_key;
namespace sw = veradazud_server::models::game_license::suspension_worker;
namespace crypto = veradazud_types::crypto;

namespace {

constexpr char EVENT[] = "game-license-runtime-changed";

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct LendingHarness : Harness {
  std::filesystem::path key_dir;
  LendingHarness() {
    app->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    // The master key of this process (loaded once; later harnesses reuse it).
    key_dir = dir / "config";
    auto r = mk::init([d = key_dir] { return veradazud_types::Result<std::filesystem::path>(boost::system::in_place_value, d); });
    EXPECT_TRUE(r) << (r ? std::string() : r.error());
    exec("DELETE FROM game_license_providers");
  }
  std::int64_t provider(std::string const& key, int heartbeat_timeout = 20, int suspension_timeout = 0,
                        bool enabled = true) {
    exec("INSERT INTO game_license_providers (provider_key, display_name, enabled, process_name, "
         "launch_args_template, heartbeat_timeout_seconds, suspension_timeout_seconds, no_license_message, "
         "customer_can_open_directly) VALUES ('" + key + "', '" + key + "', " + std::to_string(enabled ? 1 : 0) +
         ", 'Steam.exe', '-login {USERNAME}', " + std::to_string(heartbeat_timeout) + ", " +
         std::to_string(suspension_timeout) + ", 'Ask the desk', 1)");
    return scalar("SELECT id FROM game_license_providers WHERE provider_key = '" + key + "'");
  }
  // An account whose password is sealed with the master key.
  std::int64_t account(std::int64_t provider_id, std::string const& username, std::string const& password) {
    auto sealed = mk::encrypt(password);
    EXPECT_TRUE(sealed);
    auto c = app->db->get_conn();
    auto s = c->prepare("INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce) "
                        "VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(s);
    s->bind(1, provider_id).bind(2, username).bind_blob(3, sealed->ciphertext).bind_blob(4, sealed->nonce);
    EXPECT_TRUE(s->run());
    return c->last_insert_rowid();
  }
  // A station of this version, signed in by a member with a running session.
  std::shared_ptr<fake_station::FakeStation> member_station(std::string const& mac, std::string const& version,
                                                            std::string const& member_id) {
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = mac;
    o.version = version;
    auto st = station(o);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = run(st->ping_with(info));
    EXPECT_TRUE(r);
    exec("INSERT OR IGNORE INTO members (id, username, display_name) VALUES ('" + member_id + "', '" + member_id +
         "', '" + member_id + "')");
    auto rec = (*record(mac))->lock_blocking();
    veradazud_types::types::general::Member m;
    m.id = member_id;
    rec->member = m;
    cs::SessionInfo s;
    s.mac_address = mac;
    s.session_id = "sess-" + member_id;
    s.payment_type = cs::PaymentType::Member;
    rec->session = s;
    rec->os.platform = "Windows 11";
    return st;
  }
  std::variant<glt::GameLicenseGrantData, glt::GameLicenseDenialData, std::string> lend(
      fake_station::FakeStation& st, glt::GameLicenseRequestData const& want) {
    auto r = run(st.request(srv::Command{cmd::RequestGameLicense{want}}));
    if (!r) return r.error();
    if (!srv::response_ok(*r) || !r->data) return std::string("not ok");
    auto c = wire::decode_wire<srv::Command>(*r->data, wire::MESSAGE_LIMIT);
    if (!c) return std::string("undecodable answer");
    if (auto const* g = c->value.template get_if<cmd::GameLicenseGranted>()) return g->value;
    if (auto const* d = c->value.template get_if<cmd::GameLicenseDenied>()) return d->value;
    return std::string("another answer");
  }
  void tell(fake_station::FakeStation& st, srv::Command c) {
    auto r = run(st.request(std::move(c)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(srv::response_ok(*r));
  }
};

glt::GameLicenseRequestData wants(std::string key, std::string app_id = "racer") {
  glt::GameLicenseRequestData w;
  w.provider_key = std::move(key);
  w.menu_app_id = std::move(app_id);
  return w;
}


TEST(GameLicenceLending, MemberStationGetsCredentialsSealedForItsVersion) {
  LendingHarness h;
  auto const p = h.provider("steam", 20);
  auto const acc = h.account(p, "cafe.racer", "s3cr\"et");
  h.exec("INSERT OR IGNORE INTO client_menu_categories (id, name) VALUES ('games', 'Games')");
  h.exec(R"(INSERT INTO client_menu_apps (id, category_id, name, exe_path, store_app_id, launch_uri) VALUES
            ('racer', 'games', 'Racer', 'C:\Games\Racer\racer.exe', '  ', ' steam://run/42 '))");
  // The password is kept sealed: ciphertext and a 12-byte nonce, never the text.
  EXPECT_EQ(h.scalar("SELECT length(password_nonce) FROM game_licenses"), 12);
  EXPECT_EQ(h.scalar("SELECT length(password_ciphertext) FROM game_licenses"), 7 + 16);
  EXPECT_EQ(h.scalar("SELECT instr(CAST(password_ciphertext AS TEXT), 's3cr') FROM game_licenses"), 0);

  auto st = h.member_station("02:b1:00:00:00:01", "5.1.4", "m1");
  ASSERT_TRUE(st);
  auto const got = h.lend(*st, wants("steam"));
  auto const* g = std::get_if<glt::GameLicenseGrantData>(&got);
  ASSERT_TRUE(g) << (std::holds_alternative<std::string>(got) ? std::get<std::string>(got)
                                                               : std::get<glt::GameLicenseDenialData>(got).reason_code);
  EXPECT_EQ(g->license_id, acc);
  EXPECT_EQ(g->provider_key, "steam");
  EXPECT_EQ(g->executable_path, R"(C:\Games\Racer\racer.exe)");
  EXPECT_EQ(g->launch_args_template, "-login {USERNAME}");
  EXPECT_FALSE(g->store_app_id);
  EXPECT_EQ(g->launch_uri, "steam://run/42");
  EXPECT_EQ(g->watch_process_name, "racer.exe");
  EXPECT_EQ(g->heartbeat_interval_seconds, 15);
  EXPECT_FALSE(g->lease_token.empty());
  ASSERT_TRUE(g->credentials_ciphertext.starts_with("v2:"));
  auto const opened = crypto::decrypt_with_passphrase(g->credentials_ciphertext, KEY);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, R"({"password":"s3cr\"et","username":"cafe.racer"})");
  EXPECT_EQ(h.text_of("SELECT status || '|' || assigned_client_mac || '|' || assigned_member_id || '|' || "
                      "assigned_process_name FROM game_licenses"),
            "busy|02:b1:00:00:00:01|m1|racer.exe");
  EXPECT_EQ(h.text_of("SELECT session_id FROM game_license_events WHERE event_type = 'checkout'"), "sess-m1");
  EXPECT_GE(h.events->count(EVENT), 1u);

  // An older station gets the key-sealed form.
  h.account(p, "cafe.two", "pw2");
  auto old = h.member_station("02:b1:00:00:00:02", "5.1.3", "m2");
  ASSERT_TRUE(old);
  auto const got_old = h.lend(*old, wants("steam"));
  auto const* g_old = std::get_if<glt::GameLicenseGrantData>(&got_old);
  ASSERT_TRUE(g_old);
  EXPECT_FALSE(g_old->credentials_ciphertext.starts_with("v2:"));
  EXPECT_EQ(crypto::decrypt_with_key(g_old->credentials_ciphertext, KEY).value(),
            R"({"password":"pw2","username":"cafe.two"})");
}

TEST(GameLicenceLending, RefusalsLeaveThePoolAsItWas) {
  LendingHarness h;
  auto const p = h.provider("steam");
  h.provider("gog", 20, 0, /*enabled=*/false);
  auto const acc = h.account(p, "cafe.racer", "pw");
  auto st = h.member_station("02:b2:00:00:00:01", "5.2.0", "m1");
  ASSERT_TRUE(st);
  auto own = wants("steam");
  own.prefer_own_login = true;
  struct Case {
    char const* name;
    glt::GameLicenseRequestData want;
    char const* code;
    char const* message;
    bool fallback;
  };
  std::vector<Case> const cases{
      {"own login", own, "own_login_requested", "", true},
      {"unknown provider", wants("origin"), "provider_not_found", "", false},
      {"key not matched loosely", wants(" Steam "), "provider_not_found", "", false},
      {"disabled provider", wants("gog"), "disabled", "Ask the desk", true},
  };
  for (auto const& c : cases) {
    auto const got = h.lend(*st, c.want);
    auto const* d = std::get_if<glt::GameLicenseDenialData>(&got);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->reason_code, c.code) << c.name;
    EXPECT_EQ(d->provider_key, c.want.provider_key) << c.name;
    EXPECT_EQ(d->localized_message, c.message) << c.name;
    EXPECT_EQ(d->allow_user_login_fallback, c.fallback) << c.name;
  }
  EXPECT_EQ(h.text_of("SELECT status FROM game_licenses WHERE id = " + std::to_string(acc)), "free");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM game_license_events"), 0);

  // A station without a running session may not borrow.
  auto idle = h.reporting_station("02:b2:00:00:00:02");
  ASSERT_TRUE(idle);
  auto const no_session = h.lend(*idle, wants("steam"));
  ASSERT_TRUE(std::holds_alternative<glt::GameLicenseDenialData>(no_session));
  EXPECT_EQ(std::get<glt::GameLicenseDenialData>(no_session).reason_code, "session_type_restricted");
  EXPECT_FALSE(std::get<glt::GameLicenseDenialData>(no_session).allow_user_login_fallback);

  // A password sealed under another installation's key cannot be opened:
  // refused, and the account is free again.
  h.exec("UPDATE game_licenses SET password_ciphertext = randomblob(24) WHERE id = " + std::to_string(acc));
  auto const corrupt = h.lend(*st, wants("steam"));
  ASSERT_TRUE(std::holds_alternative<glt::GameLicenseDenialData>(corrupt));
  EXPECT_EQ(std::get<glt::GameLicenseDenialData>(corrupt).reason_code, "credential_corrupt");
  EXPECT_TRUE(std::get<glt::GameLicenseDenialData>(corrupt).allow_user_login_fallback);
  EXPECT_EQ(h.text_of("SELECT status FROM game_licenses WHERE id = " + std::to_string(acc)), "free");
  h.exec("DELETE FROM game_licenses; DELETE FROM game_license_events");
  auto const acc2 = h.account(p, "cafe.racer", "pw");

  // Without a connection key nothing can be sealed: refused, the account free again.
  {
    auto g = h.server->lock_blocking();
    g->connection_key.clear();
  }
  auto const blank = h.lend(*st, wants("steam"));
  ASSERT_TRUE(std::holds_alternative<glt::GameLicenseDenialData>(blank));
  EXPECT_EQ(std::get<glt::GameLicenseDenialData>(blank).reason_code, "transport_encrypt_failed");
  EXPECT_EQ(h.text_of("SELECT status FROM game_licenses WHERE id = " + std::to_string(acc2)), "free");
  EXPECT_EQ(h.text_of("SELECT json_extract(metadata, '$.reason') FROM game_license_events WHERE event_type = 'release'"),
            "transport_encrypt_failed");
}

TEST(GameLicenceLending, HeartbeatsAndReleasesCountOnlyFromTheLeaseHolder) {
  LendingHarness h;
  auto const p = h.provider("steam", 60, 0);
  auto const acc = h.account(p, "cafe.racer", "pw");
  h.account(p, "cafe.spare", "pw");
  auto st = h.member_station("02:b3:00:00:00:01", "5.1.4", "m1");
  auto other = h.member_station("02:b3:00:00:00:02", "5.1.4", "m2");
  ASSERT_TRUE(st && other);
  auto const first = h.lend(*st, wants("steam"));
  ASSERT_TRUE(std::holds_alternative<glt::GameLicenseGrantData>(first));
  auto const old_token = std::get<glt::GameLicenseGrantData>(first).lease_token;
  // Asked twice, the station keeps its one account under a new lease.
  auto const second = h.lend(*st, wants("steam"));
  ASSERT_TRUE(std::holds_alternative<glt::GameLicenseGrantData>(second));
  auto const& g = std::get<glt::GameLicenseGrantData>(second);
  EXPECT_EQ(g.license_id, acc);
  EXPECT_NE(g.lease_token, old_token);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM game_licenses WHERE status = 'busy'"), 1);

  h.exec("UPDATE game_licenses SET last_heartbeat_at = 1000");
  auto const beat = [&](std::string token) {
    glt::GameLicenseHeartbeatData b;
    b.license_id = acc;
    b.lease_token = std::move(token);
    b.process_alive = true;
    b.process_pid = 4242;
    return srv::Command{cmd::GameLicenseHeartbeat{b}};
  };
  auto const release = [&](std::string token) {
    glt::GameLicenseReleaseData r;
    r.license_id = acc;
    r.lease_token = std::move(token);
    r.reason = "user_quit";
    return srv::Command{cmd::ReleaseGameLicense{r}};
  };
  h.tell(*other, beat(g.lease_token));
  h.tell(*st, beat(old_token));
  h.tell(*other, release(g.lease_token));
  h.tell(*st, release(old_token));
  EXPECT_EQ(h.scalar("SELECT last_heartbeat_at FROM game_licenses WHERE id = " + std::to_string(acc)), 1000);
  EXPECT_EQ(h.text_of("SELECT status || '|' || assigned_client_mac FROM game_licenses WHERE id = " +
                      std::to_string(acc)),
            "busy|02:b3:00:00:00:01");

  h.tell(*st, beat(g.lease_token));
  EXPECT_GT(h.scalar("SELECT last_heartbeat_at FROM game_licenses WHERE id = " + std::to_string(acc)), 1000);
  EXPECT_EQ(h.scalar("SELECT assigned_process_pid FROM game_licenses WHERE id = " + std::to_string(acc)), 4242);
  h.tell(*st, release(g.lease_token));
  EXPECT_EQ(h.text_of("SELECT status FROM game_licenses WHERE id = " + std::to_string(acc)), "free");
  EXPECT_EQ(h.text_of("SELECT json_extract(metadata, '$.reason') FROM game_license_events WHERE event_type = 'release'"),
            "user_quit");
}

TEST(GameLicenceSweep, FortySilentLeasesAreRevokedThenEveryStationGetsTheProviderList) {
  LendingHarness h;
  auto const p = h.provider("steam", 60, 0);
  auto in_flight = std::make_shared<fake_station::StationOptions::InFlight>();
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  std::map<std::string, std::int64_t> lent;
  // Heartbeats far ahead of the wall clock: only the sweep run below, with
  // its own clock, finds them stale (the worker of the listeners does not).
  auto const beat_at = wall_now() + 100000;
  for (int i = 0; i < 40; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:b4:00:00:00:%02x", i);
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = mac;
    o.reply_delay = std::chrono::milliseconds(50);
    auto st = h.station(o);
    ASSERT_TRUE(st);
    ASSERT_TRUE(h.run(st->ping()));
    stations.push_back(st);
    auto const id = h.account(p, std::string("acc") + std::to_string(i), "pw");
    h.exec("UPDATE game_licenses SET status = 'busy', assigned_client_mac = '" + std::string(mac) +
           "', lease_token = 'tok', last_heartbeat_at = " + std::to_string(beat_at) + " WHERE id = " +
           std::to_string(id));
    lent[mac] = id;
  }
  // The revocations in flight are counted around the real round trip: the
  // stations also answer other pushes (after their first ping, and the
  // provider list after the sweep), which are no revocations.
  sw::Sender counting = [server = h.app->server, in_flight](std::string mac,
                                                             cs::Command c) -> boost::asio::awaitable<void> {
    int const now = ++in_flight->now;
    int peak = in_flight->peak.load();
    while (now > peak && !in_flight->peak.compare_exchange_weak(peak, now)) {
    }
    auto trip = srv::send_command(server, std::move(mac), std::move(c));
    (void)co_await std::move(trip);
    --in_flight->now;
  };
  auto const events_before = h.events->count(EVENT);
  auto const r = h.run(sw::sweep_once(h.app, beat_at + 61, counting));
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.stale.size(), 40u);
  EXPECT_EQ(r.revocations_sent, 40u);
  EXPECT_LE(in_flight->peak.load(), 32);
  EXPECT_GT(in_flight->peak.load(), 1);
  EXPECT_EQ(h.events->count(EVENT), events_before + 1);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM game_licenses WHERE status = 'free'"), 40);
  for (auto const& st : stations) {
    ASSERT_TRUE(eventually([&] { return received_count(*st, "GameLicenseConfigChanged") == 1; }));
    auto const got = st->received();
    std::vector<std::string> labels;
    for (auto const& c : got)
      if (auto l = srv::command_label(c); l.starts_with("GameLicense")) labels.push_back(l);
    EXPECT_EQ(labels, (std::vector<std::string>{"GameLicenseRevoked", "GameLicenseConfigChanged"}));
    for (auto const& c : got) {
      if (auto const* rv = c.template get_if<cmd::GameLicenseRevoked>()) {
        EXPECT_EQ(rv->value.license_id, lent[st->options().mac]);
        EXPECT_EQ(rv->value.reason, "heartbeat_timeout");
      }
      if (auto const* cfg = c.template get_if<cmd::GameLicenseConfigChanged>()) {
        ASSERT_EQ(cfg->value.providers.size(), 1u);
        EXPECT_EQ(cfg->value.providers[0].provider_key, "steam");
      }
    }
  }
}

}  // namespace
