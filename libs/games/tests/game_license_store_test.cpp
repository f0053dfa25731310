// The game-account pool as lending uses it, on a real database file.

#include <gtest/gtest.h>

#include "game_license_pool.hpp"
#include "veradazud_games/game_license/store.hpp"

namespace {

namespace gl = veradazud_games::game_license;
using vz_test::PoolDb;

constexpr char MAC_A[] = "02:00:00:00:00:0a";
constexpr char MAC_B[] = "02:00:00:00:00:0b";

gl::CheckoutRequest ask(std::int64_t provider, std::string mac, std::optional<std::string> member = std::nullopt) {
  gl::CheckoutRequest r;
  r.provider_id = provider;
  r.client_mac = std::move(mac);
  r.member_id = std::move(member);
  r.process_name = "racer.exe";
  r.menu_app_id = "app-1";
  return r;
}

gl::LicenseCheckoutGrant granted(veradazud_types::Result<gl::CheckoutOutcome> const& r) {
  if (!r) throw std::runtime_error(r.error());
  auto const* g = std::get_if<gl::LicenseCheckoutGrant>(&*r);
  if (!g) throw std::runtime_error("refused: " + std::to_string(static_cast<int>(std::get<gl::CheckoutRefusal>(*r))));
  return *g;
}

std::optional<gl::CheckoutRefusal> refusal(veradazud_types::Result<gl::CheckoutOutcome> const& r) {
  if (!r) throw std::runtime_error(r.error());
  if (auto const* f = std::get_if<gl::CheckoutRefusal>(&*r)) return *f;
  return std::nullopt;
}

TEST(GameLicenseStore, ProvidersByKeyAndByDisplayNameIgnoringCase) {
  PoolDb db;
  db.provider({.key = "steam", .display_name = "steam"});
  db.provider({.key = "gog", .display_name = "GOG Galaxy", .enabled = false, .no_license_message = "ask"});
  db.provider({.key = "epic", .display_name = "Epic"});
  auto const all = gl::list_providers(db.c());
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].display_name, "Epic");
  EXPECT_EQ((*all)[1].display_name, "GOG Galaxy");
  EXPECT_EQ((*all)[2].display_name, "steam");
  auto const gog = gl::get_provider_by_key(db.c(), "gog");
  ASSERT_TRUE(gog && *gog);
  EXPECT_FALSE((*gog)->enabled);
  EXPECT_EQ((*gog)->no_license_message, "ask");
  // The key is matched exactly.
  EXPECT_FALSE(gl::get_provider_by_key(db.c(), "GOG").value());
  EXPECT_FALSE(gl::get_provider_by_key(db.c(), "gog ").value());
}

TEST(GameLicenseStore, CheckoutLendsAFreeAccountWithANewLeaseAndResumesIt) {
  PoolDb db;
  auto const p = db.provider({.key = "steam", .suspension_timeout = 120, .heartbeat_timeout = 40});
  auto const acc = db.account(p, "cafe1", {7, 7, 7}, std::vector<std::uint8_t>(12, 4));
  db.station(MAC_A);
  auto const g = granted(gl::try_checkout_license(db.c(), ask(p, MAC_A), 1000));
  EXPECT_EQ(g.license_id, acc);
  EXPECT_EQ(g.username, "cafe1");
  EXPECT_EQ(g.password_ciphertext, (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(g.password_nonce.size(), 12u);
  EXPECT_EQ(g.process_name, "racer.exe");
  EXPECT_EQ(g.suspension_timeout_seconds, 120);
  EXPECT_EQ(g.heartbeat_timeout_seconds, 40);
  EXPECT_FALSE(g.lease_token.empty());
  EXPECT_EQ(db.status(acc), std::string("busy|") + MAC_A);
  EXPECT_EQ(db.count("SELECT last_heartbeat_at FROM game_licenses"), 1000);

  // The same station asking again resumes its account under a new lease.
  auto const again = granted(gl::try_checkout_license(db.c(), ask(p, MAC_A), 1005));
  EXPECT_EQ(again.license_id, acc);
  EXPECT_NE(again.lease_token, g.lease_token);
  EXPECT_EQ(db.count("SELECT total_session_count FROM game_licenses"), 1);
  EXPECT_EQ(db.events(acc), (std::vector<std::string>{"checkout:", "checkout:"}));
  // Another station finds nothing free.
  db.station(MAC_B);
  EXPECT_EQ(refusal(gl::try_checkout_license(db.c(), ask(p, MAC_B), 1006)), gl::CheckoutRefusal::NoCapacity);
}

TEST(GameLicenseStore, CheckoutRefusals) {
  PoolDb db;
  auto const steam = db.provider({.key = "steam"});
  auto const off = db.provider({.key = "gog", .enabled = false});
  auto const epic = db.provider({.key = "epic"});
  db.account(steam, "s1");
  db.account(off, "g1");
  auto const e1 = db.account(epic, "e1");
  db.station(MAC_A);
  db.station(MAC_B);
  db.member("m-other");
  db.member("m-me");
  ASSERT_TRUE(granted(gl::try_checkout_license(db.c(), ask(steam, MAC_A), 10)).license_id);
  // The only Epic account is reserved for another member.
  vz_test::must(db.c().exec("INSERT INTO game_license_reservations (license_id, member_id) VALUES (?1, 'm-other')", e1));

  struct Case {
    char const* name;
    gl::CheckoutRequest req;
    gl::CheckoutRefusal want;
  };
  std::vector<Case> const cases{
      {"disabled provider", ask(off, MAC_B), gl::CheckoutRefusal::ProviderDisabled},
      {"unknown provider id", ask(9999, MAC_B), gl::CheckoutRefusal::ProviderDisabled},
      {"holds another provider's account", ask(epic, MAC_A, "m-me"), gl::CheckoutRefusal::ClientAlreadyHasLicense},
      {"reserved for another member", ask(epic, MAC_B, "m-me"), gl::CheckoutRefusal::ReservedForOther},
      {"reserved, no member signed in", ask(epic, MAC_B), gl::CheckoutRefusal::ReservedForOther},
      {"no free account", ask(steam, MAC_B), gl::CheckoutRefusal::NoCapacity},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(refusal(gl::try_checkout_license(db.c(), c.req, 20)), c.want) << c.name;
  }
  // Nothing of a refusal is stored.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM game_license_events"), 1);
  // The member the account is reserved for gets it.
  EXPECT_EQ(granted(gl::try_checkout_license(db.c(), ask(epic, MAC_B, "m-other"), 30)).license_id, e1);
}

TEST(GameLicenseStore, HeartbeatsAndReleasesOnlyFromTheLeaseHolder) {
  PoolDb db;
  auto const p = db.provider({.key = "steam", .suspension_timeout = 0, .rotates_passwords = true});
  auto const acc = db.account(p, "s1");
  db.station(MAC_A);
  auto const g = granted(gl::try_checkout_license(db.c(), ask(p, MAC_A), 100));
  gl::LeaseHolder const holder{MAC_A, g.lease_token};
  struct Case {
    char const* name;
    gl::LeaseHolder who;
  };
  std::vector<Case> const strangers{
      {"another MAC", {MAC_B, g.lease_token}},
      {"an old token", {MAC_A, "0f0f0f0f-old"}},
      {"an empty token", {MAC_A, ""}},
  };
  for (auto const& s : strangers) {
    EXPECT_FALSE(gl::record_heartbeat(db.c(), acc, s.who, 55, 150).value()) << s.name;
    EXPECT_FALSE(gl::release_license(db.c(), acc, "user_quit", false, 150, &s.who).value()) << s.name;
  }
  EXPECT_EQ(db.count("SELECT last_heartbeat_at FROM game_licenses"), 100);
  EXPECT_EQ(db.status(acc), std::string("busy|") + MAC_A);

  EXPECT_TRUE(gl::record_heartbeat(db.c(), acc, holder, 55, 160).value());
  EXPECT_EQ(db.count("SELECT last_heartbeat_at FROM game_licenses"), 160);
  EXPECT_EQ(db.count("SELECT assigned_process_pid FROM game_licenses"), 55);
  EXPECT_TRUE(gl::release_license(db.c(), acc, "user_quit", false, 170, &holder).value());
  EXPECT_EQ(db.status(acc), "free|-");
  EXPECT_EQ(db.text("SELECT lease_token FROM game_licenses"), "");
  EXPECT_EQ(db.count("SELECT password_rotation_pending FROM game_licenses"), 1);
  EXPECT_EQ(db.text("SELECT metadata FROM game_license_events WHERE event_type = 'release'"), R"({"reason":"user_quit"})");
  // The old lease is gone: a second release or heartbeat changes nothing.
  EXPECT_FALSE(gl::release_license(db.c(), acc, "user_quit", false, 171, &holder).value());
  EXPECT_FALSE(gl::record_heartbeat(db.c(), acc, holder, 55, 172).value());
}

TEST(GameLicenseStore, ReleaseWhileTheSessionGoesOnKeepsTheAccountForTheStation) {
  PoolDb db;
  auto const p = db.provider({.key = "steam", .suspension_timeout = 90});
  auto const acc = db.account(p, "s1");
  db.station(MAC_A);
  db.station(MAC_B);
  auto const g = granted(gl::try_checkout_license(db.c(), ask(p, MAC_A), 100));
  gl::LeaseHolder const holder{MAC_A, g.lease_token};
  EXPECT_TRUE(gl::release_license(db.c(), acc, "game_closed", true, 110, &holder).value());
  EXPECT_EQ(db.status(acc), std::string("suspended|") + MAC_A);
  EXPECT_EQ(db.count("SELECT suspension_expires_at FROM game_licenses"), 200);
  EXPECT_EQ(refusal(gl::try_checkout_license(db.c(), ask(p, MAC_B), 120)), gl::CheckoutRefusal::NoCapacity);
  EXPECT_EQ(granted(gl::try_checkout_license(db.c(), ask(p, MAC_A), 130)).license_id, acc);
}

TEST(GameLicenseStore, StaleLeasesAreSuspendedOrFreedAndSuspensionsRunOut) {
  PoolDb db;
  auto const keeps = db.provider({.key = "steam", .suspension_timeout = 100, .heartbeat_timeout = 60});
  auto const frees = db.provider({.key = "gog", .suspension_timeout = 0, .heartbeat_timeout = 60});
  auto const never = db.provider({.key = "epic", .suspension_timeout = 0, .heartbeat_timeout = 0});
  std::vector<std::string> const macs{"02:00:00:00:01:01", "02:00:00:00:01:02", "02:00:00:00:01:03",
                                      "02:00:00:00:01:04"};
  for (auto const& m : macs) db.station(m);
  auto const a_keep = db.account(keeps, "k");
  auto const a_free = db.account(frees, "f");
  auto const a_never = db.account(never, "n");
  auto const a_live = db.account(frees, "live");
  granted(gl::try_checkout_license(db.c(), ask(keeps, macs[0]), 1000));
  granted(gl::try_checkout_license(db.c(), ask(frees, macs[1]), 1000));
  granted(gl::try_checkout_license(db.c(), ask(never, macs[2]), 1000));
  granted(gl::try_checkout_license(db.c(), ask(frees, macs[3]), 1000));
  db.running_session(macs[3]);  // its session still runs: not stale

  // At exactly the time-out nothing is stale yet.
  EXPECT_TRUE(gl::sweep_stale_heartbeats(db.c(), 1060).value().empty());
  auto const stale = gl::sweep_stale_heartbeats(db.c(), 1061);
  ASSERT_TRUE(stale) << stale.error();
  ASSERT_EQ(stale->size(), 2u);
  EXPECT_EQ((*stale)[0].license_id, a_keep);
  EXPECT_TRUE((*stale)[0].suspended);
  EXPECT_EQ((*stale)[0].client_mac, macs[0]);
  EXPECT_EQ((*stale)[1].license_id, a_free);
  EXPECT_FALSE((*stale)[1].suspended);
  EXPECT_EQ(db.status(a_keep), "suspended|" + macs[0]);
  EXPECT_EQ(db.status(a_free), "free|-");
  EXPECT_EQ(db.status(a_never), "busy|" + macs[2]);
  EXPECT_EQ(db.status(a_live), "busy|" + macs[3]);
  EXPECT_EQ(db.events(a_keep),
            (std::vector<std::string>{"checkout:", "process_died:heartbeat_timeout", "suspended:heartbeat_timeout"}));
  EXPECT_EQ(db.events(a_free),
            (std::vector<std::string>{"checkout:", "process_died:heartbeat_timeout", "release:heartbeat_timeout"}));

  EXPECT_TRUE(gl::expire_suspensions(db.c(), 1160).value().empty());
  EXPECT_EQ(gl::expire_suspensions(db.c(), 1161).value(), std::vector<std::int64_t>{a_keep});
  EXPECT_EQ(db.status(a_keep), "free|-");
  EXPECT_EQ(db.events(a_keep).back(), "suspension_expired:");
}

TEST(GameLicenseStore, RestartGivesTimedOutSuspensionsTheirFullPeriodAgain) {
  PoolDb db;
  auto const p = db.provider({.key = "steam", .suspension_timeout = 100, .heartbeat_timeout = 60});
  auto const by_timeout = db.account(p, "t");
  auto const by_release = db.account(p, "r");
  auto const busy = db.account(p, "b");
  std::vector<std::string> const macs{"02:00:00:00:02:01", "02:00:00:00:02:02", "02:00:00:00:02:03"};
  for (auto const& m : macs) db.station(m);
  granted(gl::try_checkout_license(db.c(), ask(p, macs[0]), 1000));
  auto const g = granted(gl::try_checkout_license(db.c(), ask(p, macs[1]), 1000));
  granted(gl::try_checkout_license(db.c(), ask(p, macs[2]), 1050));
  gl::LeaseHolder const holder{macs[1], g.lease_token};
  ASSERT_TRUE(gl::release_license(db.c(), by_release, "game_closed", true, 1040, &holder).value());
  ASSERT_EQ(gl::sweep_stale_heartbeats(db.c(), 1070).value().size(), 1u);  // by_timeout, ends at 1170
  vz_test::must(db.c().exec("UPDATE game_licenses SET last_heartbeat_at = 1060 WHERE id = ?1", busy));

  // The server restarts at 5000.
  ASSERT_TRUE(gl::restart_heartbeat_clocks_on_start(db.c(), 5000));
  EXPECT_EQ(db.count("SELECT suspension_expires_at FROM game_licenses WHERE id = " + std::to_string(by_timeout)), 5100);
  EXPECT_EQ(db.count("SELECT suspension_started_at FROM game_licenses WHERE id = " + std::to_string(by_timeout)), 5000);
  // A suspension for another reason keeps its end; a busy clock restarts.
  EXPECT_EQ(db.count("SELECT suspension_expires_at FROM game_licenses WHERE id = " + std::to_string(by_release)), 1140);
  EXPECT_EQ(db.count("SELECT last_heartbeat_at FROM game_licenses WHERE id = " + std::to_string(busy)), 5000);
}

TEST(GameLicenseStore, FreedAccountGoesToTheOldestLivePendingReservation) {
  PoolDb db;
  auto const p = db.provider({.key = "steam"});
  auto const admin_only = db.account(p, "adm");
  auto const acc = db.account(p, "s1");
  vz_test::must(db.c().exec("UPDATE game_licenses SET admin_only = 1 WHERE id = ?1", admin_only));
  db.pending(p, "m-expired", 10, 50);  // ran out at 50
  db.pending(p, "m-first", 20);
  db.pending(p, "m-second", 30);
  ASSERT_TRUE(gl::promote_pending_reservation(db.c(), admin_only, 100));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM game_license_reservations"), 0);
  ASSERT_TRUE(gl::promote_pending_reservation(db.c(), acc, 100));
  EXPECT_EQ(db.text("SELECT member_id FROM game_license_reservations WHERE license_id = " + std::to_string(acc)),
            "m-first");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM game_license_pending_reservations WHERE member_id = 'm-first'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM game_license_pending_reservations"), 2);
  EXPECT_EQ(db.text("SELECT json_extract(metadata, '$.promoted') FROM game_license_events WHERE event_type = 'reserved'"),
            "1");
  EXPECT_EQ(db.text("SELECT member_id FROM game_license_events WHERE event_type = 'reserved'"), "m-first");
}

}  // namespace
