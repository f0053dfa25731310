// Logins typed at a station and the station's own logout, over loopback
// against a real database file: a member logs in, runs a session the
// station reports, and logs out with the session settled once; the refusals
// with their codes and history rows (a member playing on a console among
// them); the lockout after repeated failures.

#include "harness.hpp"

#include <cmath>

#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/tickets/credentials.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/server/login/admin_login.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/models/server/login/post_connect_restore.hpp"
#include "veradazud_server/models/server/sessions/seat_reaper.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace spr = veradazud_server::models::session_pricing;
namespace wire = veradazud_types::network::wire;
namespace cmd = cs::command;
using veradazud_types::Result;

namespace {

// Builds a price list with one locked group, so a login can be priced from the base hourly price
// alone. At the default of 3600 an hour, one second of play comes to one unit, which keeps
// expected amounts easy to work out.
std::shared_ptr<spr::PricingSettingsView const> cafe_pricing(std::int64_t hour_price = 3600) {
  auto s = std::make_shared<spr::PricingSettingsView>();
  s->pricing.currency_symbol = "$";
  s->pricing.fraction_digits = 2;
  s->pricing.base_price_per_hour = hour_price;
  veradazud_types::types::settings::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  s->pricing.groups.push_back(standard);
  return s;
}

// Adds a price list and direct database access to the base harness. The helpers below write and
// read rows through the app's own database pool rather than through the server, so a test can set
// up a state or check what the server stored without going through the code under test.
struct LoginHarness : Harness {
  explicit LoginHarness(std::int64_t hour_price = 3600) {
    auto g = server->lock_blocking();
    // The price is captured by value because the server calls this after the constructor has
    // returned. The callable builds a new view on each call.
    g->pricing_settings = [hour_price] { return cafe_pricing(hour_price); };
  }
  // A sold, active ticket with a hashed password.
  void ticket(std::string const& id, std::string const& kind, std::int64_t minutes, std::int64_t price,
              std::string const& username, std::string const& password, std::string const& status = "active") {
    // ASSERT needs a function returning void and leaves this helper alone, not the test. That is
    // why the helpers that return a value use EXPECT and hand back a fallback instead.
    auto c = app->db->get_conn();
    auto r = c->exec("INSERT INTO tickets (id, ticket_kind, status, duration_minutes, price_minor, single_use, username, "
                     "password_hash, sold_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, "
                     "strftime('%s','now'), strftime('%s','now'))",
                     id, kind, status, minutes, price, username,
                     veradazud_db::tickets::queries::hash_password(password));
    ASSERT_TRUE(r) << r.error().message;
  }
  // Runs a query for one number. A failed query or one without a value gives -1, so a test
  // expecting 0 rows cannot pass because its SQL broke.
  std::int64_t count(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  std::string text(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : std::string("<none>");
  }
  // A member with its password and, when `minutes` > 0, time to play.
  std::string member(std::string const& username, std::string const& password, std::int64_t minutes = 60,
                     bool can_login = true, bool active = true) {
    // Returns the new member's id, or empty text when the insert failed. The two flags are set on
    // the model and, when off, written to the row again, so the refusal cases hold whatever
    // add_member stores for them.
    auto c = app->db->get_conn();
    gen::Member m;
    m.username = username;
    m.plain_password = password;
    m.can_login = can_login;
    m.active = active;
    auto id = veradazud_db::members::queries::add_member(*c, m);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    if (id && !can_login) {
      auto off = c->exec("UPDATE members SET can_login = 0 WHERE id = ?1", *id);
      EXPECT_TRUE(off);
    }
    if (id && !active) {
      auto off = c->exec("UPDATE members SET active = 0 WHERE id = ?1", *id);
      EXPECT_TRUE(off);
    }
    // With 0 minutes nothing is granted, which gives the tests a member who exists and may log in
    // but has nothing to play with.
    if (id && minutes > 0) {
      auto granted = veradazud_db::members::membership_service::grant_manual_time(
          *c, *id, minutes, std::nullopt, gen::MembershipDeviceScope::Client, std::nullopt, std::nullopt);
      EXPECT_TRUE(granted) << (granted ? "" : granted.error());
    }
    return id ? *id : std::string();
  }
  // The role is either an administrator or a numbered role. The lockout test depends on the
  // difference, as repeated failures deactivate the second kind and not the first.
  void cashier(std::string const& username, std::string const& password, gen::CashierRoleType role) {
    auto c = app->db->get_conn();
    gen::Cashier k;
    k.id = veradazud_types::new_uuid_v4();
    k.username = username;
    k.password = password;
    k.role = role;
    auto added = veradazud_db::cashiers::queries::add_cashier(*c, k);
    ASSERT_TRUE(added) << added.error();
  }
};

// Folds the ways a login can fail into one error text. A refusal passes the server's message
// through unchanged, so tests can compare it with a code. A broken connection gets the prefix
// "transport: ", and a missing or unreadable payload gets its own words, so none of these can be
// mistaken for an expected refusal.
Result<cs::LoginData> login(LoginHarness& h, fake_station::FakeStation& st, std::string user, std::string pwd) {
  auto r = h.run(st.request(srv::Command{cmd::UserLogin{cs::UserLoginData{std::move(user), std::move(pwd)}}}));
  if (!r) return {veradazud_types::in_error, "transport: " + r.error()};
  if (!srv::response_ok(*r)) return {veradazud_types::in_error, std::string(srv::response_message(*r))};
  if (!r->data) return {veradazud_types::in_error, "no payload"};
  auto d = wire::decode_wire<cs::LoginData>(*r->data, wire::MESSAGE_LIMIT);
  if (!d) return {veradazud_types::in_error, "undecodable"};
  return d->value;
}

// Hands back the raw response rather than a Result, because some tests expect the logout to be
// refused and read its message. A transport failure is recorded as a test failure, and the caller
// then gets a default response.
srv::ServerResponse logout(LoginHarness& h, fake_station::FakeStation& st, cs::LogoutData l) {
  auto r = h.run(st.request(srv::Command{cmd::Logout{std::move(l)}}));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : srv::ServerResponse{};
}

// The station runs the session it was given and says so in its report.
void report_session(LoginHarness& h, fake_station::FakeStation& st, cs::LoginData const& l, std::uint32_t used) {
  // The id, user type, member, payment type and start time are copied from the login's answer, so
  // the report names the very session the server handed out. The used seconds are the station's
  // own claim.
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Online;
  info.session_info.session_id = l.session_id;
  info.session_info.user_type = l.user_type;
  info.session_info.member = l.member;
  info.session_info.payment_type = l.payment_type;
  info.session_info.start_time = l.start_time;
  info.session_info.active_from = l.start_time;
  info.session_info.used_seconds = used;
  auto r = h.run(st.ping_with(info));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(srv::response_ok(*r)) << srv::response_message(*r);
}

}  // namespace

// Follows one session through the places that hold it: the login history, the member link, the
// station's record, the runtime row, the archive and the settlement. After the logout the live
// ones must be gone and the lasting ones written exactly once.
TEST(StationLogin, MemberLogsInRunsASessionAndLogsOutSettledOnce) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:00:01";
  auto const alice = h.member("alice", "s3cret!");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);

  // The name is typed with spaces around it and a capital letter. It must still find "alice", and
  // the answer carries the stored spelling.
  auto l = login(h, *st, " Alice ", "s3cret!");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->user_type, cs::UserType::Member);
  EXPECT_EQ(l->payment_type, cs::PaymentType::Member);
  EXPECT_EQ(l->username, "alice");
  ASSERT_TRUE(l->member && l->member->id);
  EXPECT_EQ(*l->member->id, alice);
  ASSERT_TRUE(l->session_id);
  EXPECT_TRUE(veradazud_types::is_uuid_text(*l->session_id));
  EXPECT_EQ(l->hour_price, 3600);
  EXPECT_EQ(l->rx, "0");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_login_history WHERE username='alice' AND success=1 AND member_id='" +
                    alice + "'"),
            1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active' AND session_id='" +
                    *l->session_id + "'"),
            1);

  report_session(h, *st, *l, 0);
  {
    // The guard lives in its own block because the logout below changes this same record. Holding
    // the lock while waiting for that answer would block both sides.
    auto rec = (*h.record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session);
    EXPECT_EQ(rec->session->session_id, l->session_id);
  }

  // The station asks for a charge of its own and another method: neither counts.
  cs::LogoutData out;
  out.just_logout = false;
  out.used_seconds = 120;
  // A charge of zero and the method "card" are values the server would visibly store if it took
  // the station's word for them.
  out.charged_amount_override = 0;
  out.charged_override_note = "free";
  out.payment_method = "card";
  auto r = logout(h, *st, out);
  ASSERT_TRUE(srv::response_ok(r)) << srv::response_message(r);
  std::string const sid = *l->session_id;
  // The archive row is found by the id the login handed out, which ties the two ends of the
  // session together.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id='" + sid + "'"), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage='stop' AND session_id='" +
                    sid + "'"),
            1);
  // The archived amount is the stop's charge, not the station's zero.
  EXPECT_EQ(h.count("SELECT amount FROM sessions WHERE runtime_session_id='" + sid + "'"),
            h.count("SELECT charged_amount FROM session_pricing_settlements WHERE settlement_stage='stop' AND "
                    "session_id='" + sid + "'"));
  // COALESCE turns a missing method into empty text, so a stop without a method passes too. The
  // check fails if the station's "card" was stored.
  EXPECT_NE(h.text("SELECT COALESCE(payment_method,'') FROM session_pricing_settlements WHERE "
                   "settlement_stage='stop' AND session_id='" + sid + "'"),
            "card");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active' AND session_id='" + sid + "'"),
            0);
  // The runtime row is what a session would be recovered from after a crash, so one left behind
  // would outlive the session it describes.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address='" + mac + "'"), 0);
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_FALSE(rec->session);
    EXPECT_EQ(rec->status, cs::ClientStatus::Idle);
    // The record keeps the id of the session it last closed, although the session itself is gone
    // from it.
    EXPECT_EQ(rec->closed_session_id, sid);
  }
  // The event may arrive after the logout's answer, so it is waited for rather than checked at
  // once.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientLogout") == 1; }));

  // The same logout again settles nothing more.
  auto again = logout(h, *st, out);
  ASSERT_TRUE(srv::response_ok(again)) << srv::response_message(again);
  // These counts cover the whole table rather than this session's id, so a second row written
  // under another id would show as well.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage='stop'"), 1);
}

// A member session that ran 35 s (or 65 s) before the station's logout is
// archived with the minutes it ran, and its hourly price is worked out from
// that length: the running period is counted once.
TEST(StationLogin, ALoggedOutMemberSessionIsArchivedWithTheLengthItRan) {
  // The length is archived in whole minutes, rounded up: 35 s gives 1 and 65 s gives 2. Both cases
  // would catch a running period counted twice, since 70 s would give 2 minutes and 130 s would
  // give 3.
  struct Case {
    std::int64_t ran_secs;
    std::int64_t minutes;
  };
  for (auto const& c : {Case{35, 1}, Case{65, 2}}) {
    // Names the case in a failure message, since both run through the same checks.
    SCOPED_TRACE(c.ran_secs);
    LoginHarness h;
    // Keeps the last part of the address at two digits: 35 gives 10 + 35 = 45, and 65 gives 10 +
    // 15 = 25.
    std::string const mac = "02:1a:00:00:00:" + std::to_string(10 + c.ran_secs % 50);
    h.member("mira", "pw-mira");
    auto st = h.reporting_station(mac);
    ASSERT_TRUE(st);
    auto l = login(h, *st, "mira", "pw-mira");
    ASSERT_TRUE(l) << l.error();
    report_session(h, *st, *l, 0);
    {
      // The session has been running for `ran_secs`.
      auto rec = (*h.record(mac))->lock_blocking();
      ASSERT_TRUE(rec->session);
      // Moving the start back stands in for waiting. It comes after the report, which carries the
      // login's own start time, and no other report follows before the logout. With used_seconds
      // at 0 the whole length lies in the running period, the part that must be added once.
      auto const began = static_cast<std::uint64_t>(veradazud_types::time::now_secs() - c.ran_secs);
      rec->session->start_time = began;
      rec->session->active_from = began;
      rec->session->used_seconds = 0;
      rec->session->status = cs::ClientStatus::Online;
    }
    cs::LogoutData out;
    out.just_logout = false;
    auto r = logout(h, *st, out);
    ASSERT_TRUE(srv::response_ok(r)) << srv::response_message(r);
    // Starts with a space because it is appended to different SELECT columns below.
    std::string const where = " FROM sessions WHERE runtime_session_id='" + *l->session_id + "'";
    auto const minutes = h.count("SELECT duration_minutes" + where);
    EXPECT_EQ(minutes, c.minutes);
    auto const amount = h.count("SELECT amount" + where);
    auto const hourly = h.count("SELECT hourly_price" + where);
    // The hourly price is the amount scaled to 60 minutes and rounded: 60 for 1 minute gives 3600,
    // and 60 for 2 minutes gives 1800. Time the member already holds may leave nothing to charge,
    // so a zero amount is accepted here and must then go with an hourly price of 0.
    if (amount > 0 && minutes > 0) {
      EXPECT_EQ(hourly, static_cast<std::int64_t>(std::llround(static_cast<double>(amount) * 60.0 /
                                                                static_cast<double>(minutes))));
    } else {
      EXPECT_EQ(hourly, 0);
    }
  }
}

// Closing a session writes to several tables and changes the station's record. When one write
// fails, none of it may stick: no settlement, the link still active, the session still on the
// record. A later logout can then close it in full.
TEST(StationLogin, FailingCommitKeepsTheSession) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:00:02";
  h.member("bob", "pw-bob");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto l = login(h, *st, "bob", "pw-bob");
  ASSERT_TRUE(l) << l.error();
  report_session(h, *st, *l, 30);
  {
    // The archive cannot be written.
    auto c = h.app->db->get_conn();
    // The trigger is part of the database schema, so it also stops the server's own connections,
    // not just this one. It stays in force until it is dropped.
    ASSERT_TRUE(c->execute("CREATE TRIGGER no_archive BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  }
  auto r = logout(h, *st, cs::LogoutData{});
  EXPECT_FALSE(srv::response_ok(r));
  EXPECT_EQ(srv::response_message(r), "transaction_write_failed");
  // The settlement must not survive without its archive row, or the retry below would find the
  // session already settled.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage='stop'"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active'"), 1);
  {
    auto rec = (*h.record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session);
    // The same id must still be on the record, since the retry sends an empty logout and relies on
    // the server knowing which session is meant.
    EXPECT_EQ(rec->session->session_id, l->session_id);
  }
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->execute("DROP TRIGGER no_archive"));
  }
  auto later = logout(h, *st, cs::LogoutData{});
  ASSERT_TRUE(srv::response_ok(later)) << srv::response_message(later);
  // One row in all: the failed attempt left nothing behind and the retry wrote the session once.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions"), 1);
}

// Runs a table of refused logins at station a while gina plays at station b. Each case checks the
// code sent to the station and the row, if one is due, added to the login history. Reservation and
// ban refusals follow, as they need state of their own.
TEST(StationLogin, RefusalsCarryTheirCodesAndHistoryReasons) {
  LoginHarness h;
  h.member("carol", "pw-carol");
  h.member("dave", "pw-dave", 60, /*can_login=*/false);
  h.member("erin", "pw-erin", 60, true, /*active=*/false);
  h.member("frank", "pw-frank", /*minutes=*/0);
  h.member("gina", "pw-gina");
  {
    auto c = h.app->db->get_conn();
    gen::CashierRole role;
    role.id = 7;
    role.name = "front";
    role.auth_mask = 16385;
    ASSERT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*c, role));
  }
  // Role 7 was added just above. This cashier's password is right, so the refusal below comes from
  // being a cashier and not from a failed check.
  h.cashier("frontdesk", "pw-front", gen::cashier_role_type::Role{7});

  auto a = h.reporting_station("02:1a:00:00:01:01");
  auto b = h.reporting_station("02:1a:00:00:01:02");
  ASSERT_TRUE(a && b);
  // Gina sits at b.
  auto gina = login(h, *b, "gina", "pw-gina");
  ASSERT_TRUE(gina) << gina.error();
  // Gina's session is reported as running at b, so her attempt at a meets a member who is really
  // in play.
  report_session(h, *b, *gina, 0);

  // The code and the reason are kept apart because the station is told less than the history. A
  // wrong password and an unknown name both answer invalidUsernameOrPassword, while the history
  // row says which of the two it was.
  struct Case {
    std::string user, pwd, code;
    std::optional<std::string> reason;  // the history row's reason, none: no row
  };
  // An empty name or password is turned away without a history row. The names with control
  // characters and with 300 letters must be handled as ordinary unknown names, each leaving one
  // row. Erin, dave and frank type their right passwords, so their own state is what refuses them.
  std::vector<Case> const cases{
      {"", "x", "userOrPwdEmpty", std::nullopt},
      {"carol", "", "userOrPwdEmpty", std::nullopt},
      {"carol", "wrong", "invalidUsernameOrPassword", "memberPasswordMismatch"},
      {"nobody\x01\x02", "x", "invalidUsernameOrPassword", "usernameNotFound"},
      {std::string(300, 'z'), "x", "invalidUsernameOrPassword", "usernameNotFound"},
      {"erin", "pw-erin", "accountPassive", "accountPassive"},
      {"dave", "pw-dave", "memberLoginDisabled", "memberLoginDisabled"},
      {"frank", "pw-frank", "memberNoBalanceOrTime", "memberNoBalanceOrTime"},
      {"gina", "pw-gina", "memberAlreadyOnlineElsewhere", "memberAlreadyOnlineElsewhere"},
      {"frontdesk", "pw-front", "cashierClientLoginNotAllowed", "cashierClientLoginNotAllowed"},
  };
  for (auto const& c : cases) {
    // The rows add up over the loop, so each case is judged by the difference it makes.
    auto before = h.count("SELECT COUNT(*) FROM member_login_history");
    auto r = login(h, *a, c.user, c.pwd);
    ASSERT_FALSE(r) << c.user;
    EXPECT_EQ(r.error(), c.code) << c.user;
    auto const rows = h.count("SELECT COUNT(*) FROM member_login_history") - before;
    EXPECT_EQ(rows, c.reason ? 1 : 0) << c.user;
    // The highest id is the newest row, the one this attempt wrote.
    if (c.reason) EXPECT_EQ(h.text("SELECT reason FROM member_login_history ORDER BY id DESC LIMIT 1"), *c.reason);
    // Each refusal is its own attempt: clear the station's count between them.
    h.run(srv::unlock_client_login_lock(h.server, "02:1a:00:00:01:01"));
  }
  // No refusal at this station may leave a seat behind. Gina's link belongs to the other station's
  // address and is not counted here.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE mac='02:1a:00:00:01:01'"), 0);

  // The station is held for a reservation of someone else.
  namespace rc = veradazud_server::models::reservation_cloud;
  auto const now = rc::now_epoch();
  veradazud_server::models::reservation_guard::ReservationLite held;
  held.kind = "pc";
  held.seat_label = "fake-pc";
  // Carol is not among the members the seat is held for, so the reservation stands against her.
  held.member_ids = {"someone-else"};
  // 150 s is 2.5 minutes and is reported as 3. Starting half a minute off a whole minute keeps the
  // answer the same when the test itself takes a few seconds.
  held.start_epoch = now + 150;
  held.end_epoch = now + 3600;
  held.active = true;
  rc::store_snapshot({held}, now);
  auto soon = login(h, *a, "carol", "pw-carol");
  ASSERT_FALSE(soon);
  EXPECT_EQ(soon.error(), "seatReserved:3");
  // The reservation has now begun a minute ago, so there are no minutes left to tell and the code
  // changes to seatReservedNow. The history still files it under seatReserved.
  held.start_epoch = now - 60;
  rc::store_snapshot({held}, now);
  auto started = login(h, *a, "carol", "pw-carol");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "seatReservedNow");
  EXPECT_EQ(h.text("SELECT reason FROM member_login_history ORDER BY id DESC LIMIT 1"), "seatReserved");
  // The snapshot is stored without naming a server, so it is shared by the whole process and would
  // hold the seat in later tests too.
  rc::clear_snapshot();
  // The same credentials now work, which shows the reservation was all that stood in the way.
  auto carol = login(h, *a, "carol", "pw-carol");
  ASSERT_TRUE(carol) << carol.error();

  // A banned station is refused before any credential is looked at.
  {
    auto c = h.app->db->get_conn();
    veradazud_db::cheat_detection::HwidBlacklistInput ban;
    // The ban is filed under the hardware id worked out from the station's address, the same value
    // the login has to look up.
    ban.hwid_hash = srv::station_hardware_id("02:1a:00:00:01:01");
    ban.reason = "cheat";
    ASSERT_TRUE(veradazud_db::cheat_detection::queries::insert_hwid_ban(*c, ban));
  }
  auto banned = login(h, *a, "carol", "pw-carol");
  ASSERT_FALSE(banned);
  EXPECT_EQ(banned.error(), "deviceCheatBanned");
  {
    auto rec = (*h.record("02:1a:00:00:01:01"))->lock_blocking();
    // The refusal for the ban counts as a failed attempt. It is the sole one, so nothing remains
    // from the refusals before carol's successful login.
    EXPECT_EQ(rec->login_failed_attempts, 1u);
  }
}

// Covers two separate counters. Failures at one station lock that station on the sixth, for 180 s.
// Failures of one cashier name add up across stations and deactivate the account at ten, and
// clearing a station's counter does not clear the name's.
TEST(StationLogin, SixthWrongPasswordLocksTheStationAndTenDeactivateACashier) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:02:01";
  h.member("hana", "pw-hana");
  h.cashier("till2", "pw-till", gen::cashier_role_type::Role{0});
  h.cashier("boss", "pw-boss", gen::cashier_role_type::Admin{});
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  for (int i = 0; i < 5; ++i) {
    auto r = login(h, *st, "hana", "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalidUsernameOrPassword");
  }
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(rec->login_failed_attempts, 5u);
    // Zero means no lock is set: five failures are still within the limit.
    EXPECT_EQ(rec->login_locked_until, 0u);
  }
  EXPECT_EQ(h.events->count("login-security-alert"), 0u);
  // Taken before the sixth attempt, so the lock's end cannot lie earlier than this plus 180. The
  // upper bound of 182 leaves two seconds for the attempt itself.
  auto const before = static_cast<std::uint64_t>(veradazud_types::time::now_secs());
  auto sixth = login(h, *st, "hana", "nope");
  ASSERT_FALSE(sixth);
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(rec->login_failed_attempts, 6u);
    EXPECT_GE(rec->login_locked_until, before + 180);
    EXPECT_LE(rec->login_locked_until, before + 182);
  }
  // One alert in all: the five failures before the lock raised none.
  ASSERT_EQ(h.events->count("login-security-alert"), 1u);
  for (auto const& [name, p] : h.events->events()) {
    if (name != "login-security-alert") continue;
    EXPECT_EQ(p["mac"], mac);
    EXPECT_EQ(p["username"], "hana");
    EXPECT_EQ(p["lockSeconds"], 180);
    EXPECT_TRUE(p.contains("hostname"));
  }
  // Locked: even the right password is refused, and not counted.
  auto locked = login(h, *st, "hana", "pw-hana");
  ASSERT_FALSE(locked);
  // rfind with position 0 tests whether the text starts with the prefix. What follows it is the
  // number of seconds left on the lock, read below.
  EXPECT_EQ(locked.error().rfind("loginDeviceLocked:", 0), 0u) << locked.error();
  auto const secs = std::stoll(locked.error().substr(std::string("loginDeviceLocked:").size()));
  // The remaining time can never exceed the full 180 s, and the lower bound allows a slow run ten
  // seconds.
  EXPECT_GT(secs, 170);
  EXPECT_LE(secs, 180);
  {
    auto rec = (*h.record(mac))->lock_blocking();
    // Still 6: an attempt during the lock is turned away without being counted.
    EXPECT_EQ(rec->login_failed_attempts, 6u);
  }
  // The window lifts the lock; a right password then clears the counts.
  h.run(srv::unlock_client_login_lock(h.server, mac));
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(rec->login_failed_attempts, 0u);
    EXPECT_EQ(rec->login_locked_until, 0u);
  }
  auto ok = login(h, *st, "hana", "pw-hana");
  ASSERT_TRUE(ok) << ok.error();

  // Ten failures of a cashier's name, over two stations, deactivate it; an
  // administrator's name never.
  auto other = h.reporting_station("02:1a:00:00:02:02");
  ASSERT_TRUE(other);
  // The stations take turns, five rounds each. A round makes two wrong logins at one station, so
  // without the unlocks its sixth failure would come in its third round, and later attempts would
  // meet the lock instead of the password check. Both names collect ten failures.
  for (int i = 0; i < 10; ++i) {
    auto& at = i % 2 ? *other : *st;
    (void)login(h, at, "till2", "bad");
    (void)login(h, at, "boss", "bad");
    h.run(srv::unlock_client_login_lock(h.server, mac));
    h.run(srv::unlock_client_login_lock(h.server, "02:1a:00:00:02:02"));
  }
  EXPECT_EQ(h.count("SELECT active FROM cashiers WHERE username='till2'"), 0);
  EXPECT_EQ(h.count("SELECT active FROM cashiers WHERE username='boss'"), 1);
  // The password is right this time, so the answer comes from the deactivated account.
  auto passive = login(h, *st, "till2", "pw-till");
  ASSERT_FALSE(passive);
  EXPECT_EQ(passive.error(), "accountPassive");
}

// A logout with no session behind it must succeed, archive nothing and still tell the cashier's
// window.
TEST(StationLogin, LogoutFromAnUnknownStationIsThePlainLogout) {
  LoginHarness h;
  // The options are filled in by hand and the station is opened with station() instead of
  // reporting_station(), which the other tests use to get a known one.
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "02:1a:00:00:03:01";
  o.hostname = "walk-up";
  auto st = h.station(o);
  ASSERT_TRUE(st);
  auto r = logout(h, *st, cs::LogoutData{});
  ASSERT_TRUE(srv::response_ok(r)) << srv::response_message(r);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientLogout") == 1; }));
}

// Walks through how a ticket's remaining time and hourly price are worked out, then how it is
// claimed for one session at a time, and last the refusals of the ticket rules.
TEST(StationLogin, TicketsLogInWithWhatIsLeftAndAreClaimedOnce) {
  // The base price of 1000 differs from what the minutes ticket works out to, so the checks can
  // tell which of the two a login used.
  LoginHarness h(1000);
  auto a = h.reporting_station("02:1a:00:00:04:01");
  auto b = h.reporting_station("02:1a:00:00:04:02");
  ASSERT_TRUE(a && b);
  // Two minutes, 30 s of them spent by a closed session: 90 s left.
  h.ticket("t-min", "minutes", 2, 600, "TK100001", "pw-min");
  {
    auto c = h.app->db->get_conn();
    veradazud_db::sessions::queries::ArchivedSessionInput old;
    old.runtime_session_id = "old-session";
    old.mac = "02:1a:00:00:04:09";
    old.ticket_id = "t-min";
    // The spent time must come from these two stamps, 1030 - 1000 = 30 s, leaving 120 - 30 = 90 s.
    // Taken from the rounded duration of 1 minute it would leave 60 s.
    old.start_time = 1000;
    old.end_time = 1030;
    old.duration_minutes = 1;
    ASSERT_TRUE(veradazud_db::sessions::queries::archive_pc_session(*c, old));
  }
  // The name is typed in small letters and must still find the ticket stored in capitals.
  auto l = login(h, *a, "tk100001", "pw-min");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->user_type, cs::UserType::Ticket);
  EXPECT_EQ(l->payment_type, cs::PaymentType::PrePaid);
  EXPECT_EQ(l->total_seconds, 90u);
  // Worked out from the length sold: 600 * 60 / 2 = 18000. From the 90 s left it would come to
  // 24000, so a part-used ticket keeps its price.
  EXPECT_EQ(l->hour_price, 18000);  // 600 for 2 minutes, per hour
  ASSERT_TRUE(l->session_id);
  // The claim is the session id written on the ticket's own row, and a login elsewhere has to
  // respect it.
  EXPECT_EQ(h.text("SELECT active_session_id FROM tickets WHERE id='t-min'"), *l->session_id);
  {
    auto rec = (*h.record("02:1a:00:00:04:01"))->lock_blocking();
    EXPECT_EQ(rec->ticket_id, std::optional<std::string>("t-min"));
  }
  // The same ticket at the other station while its session runs.
  auto twice = login(h, *b, "TK100001", "pw-min");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "ticketAlreadyOnline");

  // One ticket typed at two stations at the same moment is claimed once.
  h.ticket("t-race", "minutes", 30, 900, "TK100002", "pw-race");
  auto c1 = h.station("02:1a:00:00:04:03");
  auto c2 = h.station("02:1a:00:00:04:04");
  ASSERT_TRUE(c1 && c2);
  auto typed = srv::Command{cmd::UserLogin{cs::UserLoginData{"TK100002", "pw-race"}}};
  // Both requests are started before either answer is waited for, so they can meet inside the
  // server. h.run would finish the first before sending the second.
  auto f1 = asio::co_spawn(h.io, c1->request(typed), asio::use_future);
  auto f2 = asio::co_spawn(h.io, c2->request(typed), asio::use_future);
  auto r1 = f1.get();
  auto r2 = f2.get();
  ASSERT_TRUE(r1 && r2);
  // Exactly one may win. Which one depends on timing, so the loser is picked out afterwards.
  EXPECT_EQ(int(srv::response_ok(*r1)) + int(srv::response_ok(*r2)), 1);
  auto const& refused = srv::response_ok(*r1) ? *r2 : *r1;
  EXPECT_EQ(srv::response_message(refused), "ticketAlreadyOnline");

  // An amount ticket: 1500 left at 1000 an hour is 5400 s.
  h.ticket("t-amt", "amount", 0, 1500, "TK100003", "pw-amt");
  auto c3 = h.reporting_station("02:1a:00:00:04:05");
  auto amt = login(h, *c3, "TK100003", "pw-amt");
  ASSERT_TRUE(amt) << amt.error();
  EXPECT_EQ(amt->hour_price, 1000);
  // The amount is turned into time at the base price: 1500 / 1000 of an hour, times 3600, is 5400
  // s.
  EXPECT_EQ(amt->total_seconds, 5400u);
  EXPECT_EQ(amt->computed_amount, 0);

  // Refusals of the ticket rules.
  h.ticket("t-used", "minutes", 30, 900, "TK100004", "pw-used", "used");
  // An active ticket sold with no minutes at all. Besides being refused it is marked used, as
  // checked after the loop.
  h.ticket("t-empty", "minutes", 0, 900, "TK100005", "pw-empty");
  // A ticket of another kind is answered like an unknown name, although its password is right.
  h.ticket("t-wifi", "wifi", 30, 900, "TK100006", "pw-wifi");
  struct Case {
    std::string user, pwd, code;
  };
  // The wrong password comes last on purpose: the check of the newest history row after the loop
  // reads the row this case leaves.
  for (auto const& k : std::vector<Case>{{"TK100004", "pw-used", "ticketAlreadyUsed"},
                                         {"TK100005", "pw-empty", "ticketNoTimeRemaining"},
                                         {"TK100006", "pw-wifi", "invalidUsernameOrPassword"},
                                         {"TK100003", "wrong", "invalidUsernameOrPassword"}}) {
    auto r = login(h, *b, k.user, k.pwd);
    ASSERT_FALSE(r) << k.user;
    EXPECT_EQ(r.error(), k.code) << k.user;
    h.run(srv::unlock_client_login_lock(h.server, "02:1a:00:00:04:02"));
  }
  EXPECT_EQ(h.text("SELECT status FROM tickets WHERE id='t-empty'"), "used");
  EXPECT_EQ(h.text("SELECT reason FROM member_login_history ORDER BY id DESC LIMIT 1"), "ticketPasswordMismatch");
}

namespace {

// The card counterpart of login(), with the same error texts, so refusals compare the same way in
// both.
Result<cs::LoginData> card(LoginHarness& h, fake_station::FakeStation& st, std::string uid) {
  auto r = h.run(st.request(srv::Command{cmd::CardLogin{cs::CardLoginData{std::move(uid)}}}));
  if (!r) return {veradazud_types::in_error, "transport: " + r.error()};
  if (!srv::response_ok(*r)) return {veradazud_types::in_error, std::string(srv::response_message(*r))};
  auto d = wire::decode_wire<cs::LoginData>(*r->data, wire::MESSAGE_LIMIT);
  if (!d) return {veradazud_types::in_error, "undecodable"};
  return d->value;
}

// Card logins switched on for one test.
struct CardsOn {
  // Initialised before the constructor body runs, so it holds the settings as they were before
  // cards were switched on.
  veradazud_types::types::settings::Settings saved = veradazud_types::types::settings::global_settings()->snapshot();
  CardsOn() {
    // Settings are replaced as a whole document, so the change is made on a copy and the rest
    // stays as it was.
    auto doc = saved;
    doc.member_cards.enabled = true;
    veradazud_types::types::settings::global_settings()->replace(doc);
  }
  // The settings are shared by the whole process. The card failures are kept by network address,
  // and the stations here all come from loopback, so a throttle left behind would reach the next
  // test as well.
  ~CardsOn() {
    veradazud_types::types::settings::global_settings()->replace(saved);
    srv::clear_card_login_failures("127.0.0.1");
  }
};

}  // namespace

// Card failures are counted against the network address, not the station. The twelfth unknown card
// is still answered as unrecognised, and from then on even a good card from that address is
// throttled.
TEST(StationLogin, CardsLogTheirMemberInAndBadCardsSlowTheAddressDown) {
  LoginHarness h;
  auto st = h.reporting_station("02:1a:00:00:05:01");
  ASSERT_TRUE(st);
  auto const ivan = h.member("ivan", "pw-ivan");
  auto const jo = h.member("jo", "pw-jo", /*minutes=*/0);
  {
    auto c = h.app->db->get_conn();
    // The UIDs are stored in capitals without separators, while the cards below are read in small
    // letters with colons. Both forms must name the same card.
    ASSERT_TRUE(veradazud_db::member_cards::queries::assign_to_member(*c, "04A219FF3C", ivan, true, std::nullopt));
    ASSERT_TRUE(veradazud_db::member_cards::queries::assign_to_member(*c, "0BADF00D11", jo, true, std::nullopt));
  }
  // Switched off, a card is refused.
  auto off = card(h, *st, "04:a2:19:ff:3c");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "cardLoginDisabled");
  // Starts the address's failure count from zero, since the exact count matters further down.
  srv::clear_card_login_failures("127.0.0.1");

  // Declared after the check with cards switched off, and lasts until the test ends.
  CardsOn on;
  auto l = card(h, *st, "04:a2:19:ff:3c");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->username, "ivan");
  EXPECT_EQ(l->user_type, cs::UserType::Member);
  // One use: the refusal while cards were switched off did not count as one.
  EXPECT_EQ(h.count("SELECT use_count FROM member_cards WHERE uid='04A219FF3C'"), 1);

  // Known card, nothing to play with: refused, not counted; a short UID counts.
  auto other = h.reporting_station("02:1a:00:00:05:02");
  auto broke = card(h, *other, "0b:ad:f0:0d:11");
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), "memberNoBalanceOrTime");
  // Eleven failures: first a UID of seven characters, then ten different unknown ones ending in 11
  // to 20. Had jo's refusal above been counted too, this would make twelve and the next check
  // would find a throttle.
  for (int i = 0; i < 11; ++i) {
    auto bad = card(h, *other, i == 0 ? "1234567" : "FEEDC0DE" + std::to_string(10 + i));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "cardNotRecognized") << i;
  }
  EXPECT_FALSE(srv::card_login_retry_after("127.0.0.1"));
  auto twelfth = card(h, *other, "FEEDC0DE99");
  ASSERT_FALSE(twelfth);
  EXPECT_EQ(twelfth.error(), "cardNotRecognized");
  // Ivan is already in a session, so a lookup of his card would have given another refusal. The
  // throttle must answer before the card is looked at.
  auto blocked = card(h, *other, "04:a2:19:ff:3c");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("cardLoginThrottled:", 0), 0u) << blocked.error();
  // Card refusals count toward no station lockout.
  {
    auto rec = (*h.record("02:1a:00:00:05:02"))->lock_blocking();
    EXPECT_EQ(rec->login_failed_attempts, 0u);
  }
}

// Masking depends on the refusal: a revoked card is shown in full, an unrecognised one by its last
// four characters. A UID of just four shows none of them, as those four would be the whole of it.
TEST(StationLogin, CardUidsAreMaskedButForCardsTheCashierMustFind) {
  EXPECT_EQ(srv::mask_card_uid("04A219FF3C", "cardRevoked"), "04A219FF3C");
  EXPECT_EQ(srv::mask_card_uid("04A219FF3C", "cardNotRecognized"), "...FF3C");
  EXPECT_EQ(srv::mask_card_uid("ABCD", "cardNotRecognized"), "...");
  // Refusals that depend on the member or the seat rather than the card do not spend an attempt.
  // The second case shows that a code is recognised with its minutes attached.
  EXPECT_FALSE(srv::card_attempt_was_spent("memberAlreadyOnlineElsewhere"));
  EXPECT_FALSE(srv::card_attempt_was_spent("seatReserved:4"));
  EXPECT_TRUE(srv::card_attempt_was_spent("cardRevoked"));
  EXPECT_TRUE(srv::card_attempt_was_spent("invalidUsernameOrPassword"));
}

// Takes a guest's request through its stages: refused by the settings, accepted with its numbers
// brought into range, shown to the cashier, and dropped once a session starts at that station.
TEST(StationLogin, GuestRequestsAreClampedShownAndAnsweredByTheSessionStart) {
  LoginHarness h;
  namespace gs = veradazud_types::types::settings;
  auto const saved = gs::global_settings()->snapshot();
  struct Restore {
    gs::Settings doc;
    // Runs on every way out, including a failed ASSERT, so the shared settings do not leak into
    // other tests.
    ~Restore() { gs::global_settings()->replace(doc); }
  } restore{saved};
  {
    auto doc = saved;
    doc.client_settings.enable_login_requests = false;
    gs::global_settings()->replace(doc);
  }
  std::string const mac = "02:1a:00:00:06:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // Returns the whole response because the tests read both its code and its message.
  auto ask = [&](std::uint32_t minutes, std::int64_t amount) {
    auto r = h.run(st->request(srv::Command{cmd::GuestLoginRequest{cs::GuestLoginRequestData{minutes, amount}}}));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : srv::ServerResponse{};
  };
  auto off = ask(60, 500);
  EXPECT_EQ(srv::response_code(off), 403u);
  EXPECT_EQ(srv::response_message(off), "loginRequestsDisabled");

  // Starts again from the saved settings, so the switch turned off above is not carried over by
  // accident.
  auto doc = saved;
  doc.client_settings.enable_login_requests = true;
  doc.client_settings.allow_open_ended_login_requests = false;
  gs::global_settings()->replace(doc);
  // Zero minutes means open-ended, which the settings above do not allow.
  auto open = ask(0, 700);
  EXPECT_EQ(srv::response_code(open), 403u);
  EXPECT_EQ(srv::response_message(open), "openEndedRequestsDisabled");

  // Both numbers are out of range. The request is accepted all the same, with 5000 minutes cut to
  // 1440, one full day, and the amount of -10 raised to 0.
  auto r = ask(5000, -10);
  ASSERT_TRUE(srv::response_ok(r)) << srv::response_message(r);
  {
    auto pending = srv::pending_guest_login_requests_of(h.server);
    // The pending requests have a lock of their own. The block gives it up before the test goes on
    // to wait for the event.
    std::lock_guard lk(pending->m);
    // Must stop the test when the entry is missing, since the [] below would otherwise create one.
    ASSERT_EQ(pending->map.count(mac), 1u);
    EXPECT_EQ(pending->map[mac].minutes, 1440u);
    EXPECT_EQ(pending->map[mac].amount, 0);
  }
  // One event for three requests: the two refused ones were not shown to the cashier.
  ASSERT_TRUE(eventually([&] { return h.events->count("ui-command", "LoginRequested") == 1; }));
  for (auto const& [name, p] : h.events->events()) {
    if (name == "ui-command" && p.value("cmd", "") == "LoginRequested") {
      // The request travels as JSON text inside the payload and is compared letter by letter, so
      // the order of its keys counts.
      EXPECT_EQ(p["path"], "{\"amount\":0,\"minutes\":1440}");
      EXPECT_EQ(p["mac"], mac);
    }
  }
  // Withdrawing at a station with nothing pending is still a success.
  auto quiet = h.reporting_station("02:1a:00:00:06:02");
  auto none = h.run(quiet->request(srv::Command{cmd::GuestLoginRequestCancel{}}));
  ASSERT_TRUE(none && srv::response_ok(*none));
  EXPECT_EQ(h.events->count("ui-command", "LoginRequestCancelled"), 0u);

  // The cashier answers by starting a session there.
  cs::LoginData walk_in;
  walk_in.user_type = cs::UserType::Guest;
  walk_in.payment_type = cs::PaymentType::PostPaid;
  walk_in.hour_price = 3600;
  walk_in.payment_method = "cash";
  // No cancel is sent by the station. Starting a session is what removes the request and tells the
  // window that it is gone.
  auto started = h.run(srv::start_session(h.server, mac, walk_in));
  ASSERT_TRUE(started) << started.error();
  {
    auto pending = srv::pending_guest_login_requests_of(h.server);
    std::lock_guard lk(pending->m);
    EXPECT_EQ(pending->map.count(mac), 0u);
  }
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "LoginRequestCancelled") == 1; }));
  // A station in a session may not ask.
  auto busy = ask(30, 100);
  // 409 rather than 403: the settings allow the request, the running session does not.
  EXPECT_EQ(srv::response_code(busy), 409u);
}


// The command is sent at once to an idle station, refused for one in a session or unknown, and
// kept for one that is offline until it comes back.
TEST(StationLogin, AdminLoginIsSentToAnIdleStationAndQueuedForAnOfflineOne) {
  LoginHarness h;
  {
    auto g = h.server->lock_blocking();
    // Points wake-up traffic at this machine, so the offline part of the test sends nothing out to
    // the network.
    g->wol_destination = "127.0.0.1";
  }
  std::string const mac = "02:1a:00:00:07:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto sent = h.run(srv::admin_login_client(h.server, mac));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "admin_login_client success!");
  EXPECT_EQ(received_count(*st, "AdminLogin"), 1u);

  // A station that answers with a refusal is not reported as switched.
  {
    auto rec = (*h.record(mac))->lock_blocking();
    // Puts the station back to idle, so the second request is judged by the station's answer and
    // not by what the first one left behind.
    rec->set_status(cs::ClientStatus::Idle);
  }
  st->refuse({"AdminLogin"}, 404, "clientNotConnected");
  auto refused = h.run(srv::admin_login_client(h.server, mac));
  ASSERT_FALSE(refused);
  // The station's code and message both reach the caller, so a refusal can be told from a lost
  // connection.
  EXPECT_EQ(refused.error(), "code=404 reason=clientNotConnected");
  st->refuse({});

  // In a session: refused, nothing sent.
  h.member("kai", "pw-kai");
  auto l = login(h, *st, "kai", "pw-kai");
  ASSERT_TRUE(l) << l.error();
  report_session(h, *st, *l, 0);
  auto busy = h.run(srv::admin_login_client(h.server, mac));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "adminLoginClientHasSession");
  // Two are the first request and the one the station refused. The attempt during the session
  // never left the server.
  EXPECT_EQ(received_count(*st, "AdminLogin"), 2u);
  auto out = logout(h, *st, cs::LogoutData{});
  ASSERT_TRUE(srv::response_ok(out));

  // Unknown to the cafe.
  auto unknown = h.run(srv::admin_login_client(h.server, "02:1a:00:00:07:99"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "adminLoginClientNotFound");

  // Offline: queued, shown Busy, applied about 2 s after it comes back
  // without a session.
  st->close();
  // The server notices the closed connection a little later. Asking before that could address the
  // old connection instead of queueing the command.
  ASSERT_TRUE(eventually([&] {
    auto rec = (*h.record(mac))->lock_blocking();
    return rec->connection == nullptr;
  }));
  auto queued = h.run(srv::admin_login_client(h.server, mac));
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, "queued");
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(rec->status, cs::ClientStatus::Busy);
    EXPECT_TRUE(rec->pending_admin_login);
  }
  auto back = h.reporting_station(mac);
  ASSERT_TRUE(back);
  // The clock starts once the station is back, slightly after the server began its delay of about
  // 2 s. The lower bound of 1500 ms allows for that gap.
  auto const since = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return received_count(*back, "AdminLogin") == 1; }, 6000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 1500ms);
  auto rec = (*h.record(mac))->lock_blocking();
  // The flag must be cleared once the command is sent, or the next return of the station would
  // switch it again.
  EXPECT_FALSE(rec->pending_admin_login);
}

// A prepaid session must survive a lost connection: when the station returns, the server sends it
// the same session marked as a relogin, with the time already used.
TEST(StationLogin, APrepaidWalkInResumesAfterItsStationReturns) {
  LoginHarness h;
  namespace gs = veradazud_types::types::settings;
  auto const saved = gs::global_settings()->snapshot();
  struct Restore {
    gs::Settings doc;
    ~Restore() { gs::global_settings()->replace(doc); }
  } restore{saved};
  {
    auto doc = saved;
    // Resuming depends on this setting, so the test switches it on and puts the old settings back
    // at the end.
    doc.client_settings.enable_auto_relogin = true;
    gs::global_settings()->replace(doc);
  }
  std::string const mac = "02:1a:00:00:08:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  cs::LoginData walk_in;
  walk_in.user_type = cs::UserType::Guest;
  walk_in.payment_type = cs::PaymentType::PrePaid;
  walk_in.total_seconds = 3600;
  walk_in.hour_price = 3600;
  walk_in.payment_method = "cash";
  auto started = h.run(srv::start_session(h.server, mac, walk_in));
  ASSERT_TRUE(started) << started.error();
  std::string sid;
  {
    auto rec = (*h.record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session && rec->session->session_id);
    sid = *rec->session->session_id;
    // Stands in for two minutes of reports from the station. The resumed session must not show
    // less than this, or the guest would be given time for free.
    rec->session->used_seconds = 120;
  }
  st->close();
  ASSERT_TRUE(eventually([&] {
    auto rec = (*h.record(mac))->lock_blocking();
    return rec->connection == nullptr;
  }));
  auto back = h.reporting_station(mac);
  ASSERT_TRUE(back);
  std::optional<cs::LoginData> resumed;
  // The new station object keeps its own list of received commands, so a Login found here was sent
  // after the return.
  ASSERT_TRUE(eventually([&] {
    for (auto const& c : back->received())
      if (auto const* l = c.get_if<cmd::Login>()) resumed = *l->value;
    return resumed.has_value();
  }));
  EXPECT_TRUE(resumed->relogin);
  EXPECT_EQ(resumed->session_id, std::optional<std::string>(sid));
  EXPECT_GE(resumed->used_seconds, 120u);
  // Nothing is archived, because the session was carried on and not closed and started anew.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sessions"), 0);
}

// The counterpart of the resumed walk-in: all 600 of its 600 prepaid seconds are used, so there is
// nothing to resume and the session is closed on the server.
TEST(StationLogin, AnExpiredSnapshotIsArchivedAndDroppedWhenItsStationReturns) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:08:02";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // The station was in a prepaid session that ran out while it was away.
  {
    // The session is placed on the record by hand, since waiting for a real one to run out would
    // take ten minutes.
    auto rec = (*h.record(mac))->lock_blocking();
    cs::SessionInfo s;
    s.session_id = "lapsed-session";
    s.mac_address = mac;
    s.status = cs::ClientStatus::Offline;
    s.user_type = cs::UserType::Guest;
    s.payment_type = cs::PaymentType::PrePaid;
    s.total_seconds = 600;
    s.used_seconds = 600;
    s.start_time = static_cast<std::uint64_t>(veradazud_types::time::now_secs() - 700);
    s.net_amount = 600;
    rec->session = s;
  }
  auto const rec = *h.record(mac);
  {
    // The decision is read from the record while its lock is held. The block then releases the
    // lock, because dropping the snapshot has to change the same record.
    auto r = rec->lock_blocking();
    EXPECT_TRUE(srv::restore_decision(*r, false, veradazud_types::time::now_secs()) ==
                std::optional(srv::RestoreDecision::Discard));
  }
  h.run(srv::discard_expired_relogin_snapshot(h.server, mac, "post_connect"));
  {
    auto r = rec->lock_blocking();
    EXPECT_FALSE(r->session);
    // The id moves to closed_session_id, so the record still knows which session it closed.
    EXPECT_EQ(r->closed_session_id, std::optional<std::string>("lapsed-session"));
    EXPECT_EQ(r->status, cs::ClientStatus::Idle);
  }
}

// The decision to drop a snapshot and the drop take the station's lock apart,
// and the restore task of a new connection can run late: what it acts on
// must still be what it decided on.
TEST(StationLogin, ARestoreActsOnlyOnTheSnapshotItWasDecidedFor) {
  // Goes through three moments at which a late restore can run: nothing was held at bind, the
  // expired session was held at bind, and a fresh session has since taken its place. It may drop
  // the session in the second case alone.
  LoginHarness h;
  std::string const mac = "02:1a:00:00:08:03";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const rec = *h.record(mac);
  // Replaces whatever session the record holds. Out of 600 s, a used time of 600 makes an expired
  // session, while 10 leaves 590 s to play.
  auto put_session = [&](std::string const& id, std::uint32_t used, cs::ClientStatus status) {
    auto r = rec->lock_blocking();
    cs::SessionInfo s;
    s.session_id = id;
    s.mac_address = mac;
    s.status = status;
    s.user_type = cs::UserType::Guest;
    s.payment_type = cs::PaymentType::PrePaid;
    s.total_seconds = 600;
    s.used_seconds = used;
    s.start_time = static_cast<std::uint64_t>(veradazud_types::time::now_secs() - 700);
    s.net_amount = 600;
    r->session = s;
  };
  // Takes the lock for the moment of reading, so it can be called between steps that lock the
  // record themselves.
  auto held = [&]() -> std::optional<std::string> {
    auto r = rec->lock_blocking();
    if (!r->session) return std::nullopt;
    return r->session->session_id;
  };

  // Bound with nothing held: a session found later is not the connection's
  // snapshot, expired or not.
  put_session("found-later", 600, cs::ClientStatus::Offline);
  // An empty StateAtBind says the connection found no session when it was bound. The session on
  // the record is expired, yet it must stay, because the decision was not about it.
  h.run(srv::decide_restore_after_connect(h.server, mac, std::nullopt, srv::StateAtBind{}));
  EXPECT_EQ(held(), std::optional<std::string>("found-later"));

  // Bound with it held: it is dropped once; a second drop finds nothing and
  // keeps the closed id the first one left.
  h.run(srv::decide_restore_after_connect(h.server, mac, std::nullopt, srv::StateAtBind{"found-later", false}));
  EXPECT_FALSE(held());
  // If a second drop wrote its empty result over the record, the closed id would be lost.
  h.run(srv::discard_expired_relogin_snapshot(h.server, mac, "post_connect"));
  {
    auto r = rec->lock_blocking();
    EXPECT_EQ(r->closed_session_id, std::optional<std::string>("found-later"));
    EXPECT_EQ(r->status, cs::ClientStatus::Idle);
  }

  // A session with time left that started after the decision is left running.
  put_session("fresh", 10, cs::ClientStatus::Online);
  {
    // put_session changes the record alone, so the matching runtime row is added here. A late drop
    // must leave both in place.
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT OR REPLACE INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) "
                        "VALUES (?1, 'fresh', 'online', '{}')", mac));
  }
  // Called directly, without a new decision, as a task running late would do. It has to look at
  // the session again and see that time is left.
  h.run(srv::discard_expired_relogin_snapshot(h.server, mac, "post_connect"));
  EXPECT_EQ(held(), std::optional<std::string>("fresh"));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE session_id='fresh'"), 1);
}

// A station's reports work both ways: one that shows the session restores a missing link, and one
// without it ends the session.
TEST(StationLogin, PingsKeepTheMemberSessionLink) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:09:01";
  h.member("lena", "pw-lena");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto l = login(h, *st, "lena", "pw-lena");
  ASSERT_TRUE(l) << l.error();
  std::string const sid = *l->session_id;
  // The link lost meanwhile is made again by the next report of the session.
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("DELETE FROM member_session_links"));
  }
  report_session(h, *st, *l, 10);
  // The link is made again under the same session id and is not doubled.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active' AND session_id='" + sid + "'"), 1);
  // The station no longer shows the member's session: it ends on the server.
  auto idle = h.run(st->ping());
  ASSERT_TRUE(idle && srv::response_ok(*idle));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active'"), 0);
  // The link is closed and kept as a row, not deleted.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='closed' AND session_id='" + sid + "'"), 1);
}

// Ending a session from a report must not be skipped or left half done because the server lock
// happens to be taken at that moment.
TEST(StationLogin, AMemberSessionEndedByAReportWhileTheServerIsBusyLeavesNoRuntimeRow) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:09:11";
  h.member("ines", "pw-ines");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto l = login(h, *st, "ines", "pw-ines");
  ASSERT_TRUE(l) << l.error();
  report_session(h, *st, *l, 10);
  auto const rows = [&] { return h.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address='" + mac + "'"); };
  // Makes sure there is a row to remove, so the final 0 means something.
  ASSERT_EQ(rows(), 1);
  // The station no longer shows the member's session while the server lock
  // is held elsewhere (a crowd of logins, a push listing the room): the
  // session still ends on the server, and its crash-recovery row with it.
  std::optional<decltype(h.server->lock_blocking())> busy;
  // Kept in an optional so the lock can be released in the middle of the test with reset().
  busy.emplace(h.server->lock_blocking());
  // Started in the background because this thread holds the server lock. Waiting for the answer
  // here could block for good if the ping needs that lock.
  auto idle = asio::co_spawn(h.io, st->ping(), asio::use_future);
  // Gives the ping time to arrive and be worked on while the lock is still held.
  std::this_thread::sleep_for(300ms);
  busy.reset();
  // Waiting with a limit turns a stuck ping into a failed test instead of a hang.
  ASSERT_EQ(idle.wait_for(5s), std::future_status::ready);
  auto answered = idle.get();
  ASSERT_TRUE(answered && srv::response_ok(*answered));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active'"), 0);
  EXPECT_EQ(rows(), 0);
}

// A member whose station went silent keeps the seat for a grace period and then loses it. The time
// is passed in, so the test need not wait.
TEST(StationLogin, ASilentStationGivesItsMembersSeatBack) {
  LoginHarness h;
  std::string const mac = "02:1a:00:00:0a:01";
  h.member("milo", "pw-milo");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto l = login(h, *st, "milo", "pw-milo");
  ASSERT_TRUE(l) << l.error();
  report_session(h, *st, *l, 0);
  st->close();
  // Both conditions are needed before the clock is read: the connection is gone and the record is
  // marked offline.
  ASSERT_TRUE(eventually([&] {
    auto rec = (*h.record(mac))->lock_blocking();
    return rec->connection == nullptr && rec->status == cs::ClientStatus::Offline;
  }));
  // Read after the station was seen offline. Thirty seconds on, the session must still be there,
  // and after 61 it must be gone, so the grace ends between the two.
  auto const now = veradazud_types::time::now_secs();
  h.run(srv::reap_offline_member_seats_at(h.server, now + 30));
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_TRUE(rec->session) << "kept within the grace";
  }
  h.run(srv::reap_offline_member_seats_at(h.server, now + 61));
  {
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_FALSE(rec->session);
  }
  // The link in the database may be closed a little after the record is cleared, so it is waited
  // for.
  EXPECT_TRUE(eventually([&] {
    return h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active'") == 0;
  }));
  // Seated nowhere now: the member may log in at another station.
  auto other = h.reporting_station("02:1a:00:00:0a:02");
  // An active link would have refused this login as memberAlreadyOnlineElsewhere.
  auto again = login(h, *other, "milo", "pw-milo");
  EXPECT_TRUE(again) << again.error();
}

// Consoles and stations keep their sessions in different places. A login at a station must look at
// both, or a member could play on two at once.
TEST(StationLogin, AMemberPlayingOnAConsoleIsRefusedAtAStationUntilTheConsoleStops) {
  namespace cc = veradazud_server::models::console_container;
  LoginHarness h;
  auto const hana = h.member("hana", "pw-hana");
  veradazud_server::models::app_paths::init(h.dir, {});
  std::uint32_t device_id = 0;
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                        "('PS5-1', 'PS5', 'custom', 600)"));
    // Read on the same connection that did the insert, because SQLite keeps the last row id for
    // each connection.
    device_id = static_cast<std::uint32_t>(c->last_insert_rowid());
  }
  h.app->console_container = cc::ConsoleContainer::new_shared();
  {
    auto g = h.app->console_container->lock_blocking();
    // The container gets its own copy of the app state, made after the container was put into it,
    // so the copy holds the container in turn.
    g->app_state = *h.app;
    auto d = cc::ConsoleDevice::make_new();
    d.device_id = device_id;
    // The id is set on the device and on its session, so both name the row inserted above.
    d.session_info.device_id = device_id;
    d.name = "PS5-1";
    d.price_per_hour = 600;
    g->consoles.emplace("PS5-1", std::move(d));
    ASSERT_TRUE(g->start_session("PS5-1", 0, false, 0, hana, std::string("hana"), {}));
  }
  auto st = h.reporting_station("02:1a:00:00:07:01");
  ASSERT_TRUE(st);
  auto refused = login(h, *st, "hana", "pw-hana");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "memberAlreadyOnlineElsewhere");
  EXPECT_EQ(h.text("SELECT reason FROM member_login_history ORDER BY id DESC LIMIT 1"),
            "memberAlreadyOnlineElsewhere");
  // The refused login must not leave a seat at the station.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE mac='02:1a:00:00:07:01'"), 0);
  // Clears what the refusal may have counted against the station before the second attempt.
  h.run(srv::unlock_client_login_lock(h.server, "02:1a:00:00:07:01"));

  // The console's session ends: the station lets the member in.
  {
    auto g = h.app->console_container->lock_blocking();
    ASSERT_TRUE(g->stop_session("PS5-1"));
  }
  auto in = login(h, *st, "hana", "pw-hana");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->username, "hana");
  {
    // The registry and the state refer to each other.
    auto g = h.app->console_container->lock_blocking();
    // Dropping the copy breaks the circle. Otherwise the container would keep itself alive after
    // the test is over.
    g->app_state.reset();
  }
}
