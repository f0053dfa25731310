// The QR login and the member claim over loopback against a real database
// file: a station asks for a token, the member approves it in the app (the
// cloud link's call, made here directly), the station's poll takes the login
// record once; tokens of other stations and unknown ones are expired; a claim
// code needs a member logged in at the station and dies with the next one.

#include "harness.hpp"

#include <nlohmann/json.hpp>

#include "../../../libs/server/tests/cloud_double.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/server/login/member_qr.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/uuid.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace oauth = veradazud_types::types::oauth;
namespace spr = veradazud_server::models::session_pricing;
namespace wire = veradazud_types::network::wire;
namespace cmd = cs::command;

namespace {

// Adds a price list and typed helpers over the station's commands. The helpers record a failed
// exchange with EXPECT and return an empty value, so a test must check the result before it uses
// it.
struct QrHarness : Harness {
  QrHarness() {
    // The base constructor has already started the server and its threads, so this assignment
    // needs the server lock. It is in place before a test connects its first station.
    auto g = server->lock_blocking();
    g->pricing_settings = [] {
      auto s = std::make_shared<spr::PricingSettingsView>();
      // A new view is built per call and returned as a pointer to const. The 3600 set here is the
      // hour price the login record is checked for later.
      s->pricing.base_price_per_hour = 3600;
      s->pricing.fraction_digits = 2;
      veradazud_types::types::settings::PricingGroup standard;
      standard.id = "standard";
      standard.name = "Standard";
      standard.locked = true;
      s->pricing.groups.push_back(standard);
      return std::shared_ptr<spr::PricingSettingsView const>(s);
    };
  }
  // A member with its password and, when `minutes` > 0, time to play.
  std::string member(std::string const& username, std::int64_t minutes = 60) {
    auto id = login_member(username);
    // With zero minutes the member exists and can log in by password but has been granted no time,
    // which is how a test gets a member without entitlement.
    if (!id.empty() && minutes > 0) {
      auto c = app->db->get_conn();
      auto granted = veradazud_db::members::membership_service::grant_manual_time(
          *c, id, minutes, std::nullopt, gen::MembershipDeviceScope::Client, std::nullopt, std::nullopt);
      EXPECT_TRUE(granted) << (granted ? "" : granted.error());
    }
    return id;
  }
  // The member logs in at the station, which then runs and reports the session.
  std::optional<cs::LoginData> seat(fake_station::FakeStation& st, std::string const& username) {
    // Uses the password that login_member derives from the name, so only members made through
    // member() or login_member() can be seated.
    auto r = ask(st, srv::Command{cmd::UserLogin{cs::UserLoginData{username, "pw-" + username}}});
    EXPECT_TRUE(srv::response_ok(r)) << srv::response_message(r);
    if (!srv::response_ok(r) || !r.data) return std::nullopt;
    auto l = wire::decode_wire<cs::LoginData>(*r.data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(l);
    if (!l) return std::nullopt;
    // The login answer alone does not make the station report anything. This ping repeats the
    // issued session id, member and start time, so the server sees the station online in the very
    // session it handed out.
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Online;
    info.session_info.session_id = l->value.session_id;
    info.session_info.user_type = l->value.user_type;
    info.session_info.member = l->value.member;
    info.session_info.payment_type = l->value.payment_type;
    info.session_info.start_time = l->value.start_time;
    info.session_info.active_from = l->value.start_time;
    auto p = run(st.ping_with(info));
    EXPECT_TRUE(p && srv::response_ok(*p));
    return l->value;
  }
  // Only a failed exchange fails the test here. A refusal by the server is an ordinary answer and
  // comes back unchanged, so tests can read its code and message.
  srv::ServerResponse ask(fake_station::FakeStation& st, srv::Command c) {
    auto r = run(st.request(std::move(c)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : srv::ServerResponse{};
  }
  std::optional<oauth::MemberQrStartResult> qr_start(fake_station::FakeStation& st) {
    auto r = ask(st, srv::Command{cmd::MemberQrStart{oauth::MemberQrStartData{}}});
    EXPECT_TRUE(srv::response_ok(r)) << srv::response_message(r);
    // Two layers can fail separately: the command may be refused, or its payload may be absent or
    // not decode.
    if (!srv::response_ok(r) || !r.data) return std::nullopt;
    auto d = wire::decode_wire<oauth::MemberQrStartResult>(*r.data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(d);
    if (!d) return std::nullopt;
    return d->value;
  }
  // The poll's status and, for `Approved`, the login record after it.
  std::pair<oauth::MemberQrPollStatus, std::optional<cs::LoginData>> poll(fake_station::FakeStation& st,
                                                                          std::string const& token) {
    auto r = ask(st, srv::Command{cmd::MemberQrPoll{oauth::MemberQrPollData{token}}});
    // An expired token is still a successful answer; pending, approved and expired are told apart
    // in the payload, not by the response status.
    EXPECT_TRUE(srv::response_ok(r)) << srv::response_message(r);
    std::pair<oauth::MemberQrPollStatus, std::optional<cs::LoginData>> out;
    if (!r.data) {
      ADD_FAILURE() << "no payload";
      return out;
    }
    // The payload holds one or two values back to back. The decoder reports how many bytes the
    // status consumed, and the rest begins there: a status of 4 bytes in a payload of 120 leaves
    // 116 for the login record.
    std::span<std::uint8_t const> bytes(*r.data);
    auto s = wire::decode_wire<oauth::MemberQrPollStatus>(bytes, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(s);
    if (!s) return out;
    out.first = s->value;
    auto rest = bytes.subspan(s->consumed);
    if (std::holds_alternative<oauth::MemberQrPollStatus::Approved>(s->value.value)) {
      auto l = wire::decode_wire<cs::LoginData>(rest, wire::MESSAGE_LIMIT);
      EXPECT_TRUE(l);
      if (l) {
        out.second = l->value;
        // Both parts together must use up the payload, so trailing bytes after the login record
        // fail the test.
        EXPECT_EQ(s->consumed + l->consumed, r.data->size());
      }
    } else {
      // A pending or expired answer must end with the status; a login record sent too early would
      // show up here.
      EXPECT_TRUE(rest.empty());
    }
    return out;
  }
  // Runs the approval on the server's threads and waits for it. The member id is optional so that
  // a test can leave the identity out.
  veradazud_types::Result<srv::MemberQrApproved> approve(std::string token, std::optional<std::string> member_id) {
    srv::MemberQrApproval a;
    a.token = std::move(token);
    a.local_member_id = std::move(member_id);
    return run(srv::approve_member_qr_login(server, std::move(a)));
  }
  std::int64_t count(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r);
    // A query without a value gives -1, which no COUNT(*) can equal.
    return r && *r ? **r : -1;
  }
};

template <class Alt>
bool is(oauth::MemberQrPollStatus const& s) {
  return std::holds_alternative<Alt>(s.value);
}
using Pending = oauth::MemberQrPollStatus::Pending;
using Expired = oauth::MemberQrPollStatus::Expired;
using Approved = oauth::MemberQrPollStatus::Approved;

}  // namespace

// Follows one token through its whole life: pending after the start, approved by one call, handed
// over by one poll and expired from then on. A second station polls in between to show that the
// token is bound to the one that asked for it.
TEST(MemberQr, AnApprovedTokenLogsItsMemberInOnceAtItsOwnStation) {
  QrHarness h;
  std::string const mac = "02:1c:00:00:00:01";
  // The default 60 minutes matter here: without time to play the approval would be refused.
  auto const alice = h.member("alice");
  auto st = h.reporting_station(mac);
  auto other = h.reporting_station("02:1c:00:00:00:02");
  ASSERT_TRUE(st && other);

  auto started = h.qr_start(*st);
  ASSERT_TRUE(started);
  EXPECT_TRUE(veradazud_types::is_uuid_text(started->token)) << started->token;
  EXPECT_EQ(started->qr_payload, "mcq:" + started->token);
  EXPECT_EQ(started->expires_in, 300u);
  EXPECT_TRUE(is<Pending>(h.poll(*st, started->token).first));

  auto approved = h.approve(started->token, alice);
  ASSERT_TRUE(approved) << approved.error();
  // The test never sets this name; station() fills in only the key and the MAC, so it is the fake
  // station's own default.
  EXPECT_EQ(approved->hostname, "fake-pc");
  EXPECT_GT(approved->started_at, 0);
  // Approved once: a second approval finds no waiting session.
  auto twice = h.approve(started->token, alice);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "invalid_qr");

  // Another station with the right token gets nothing and leaves it in place.
  EXPECT_TRUE(is<Expired>(h.poll(*other, started->token).first));

  // This poll comes after the other station's attempt, so it also proves that the attempt did not
  // use up the login.
  auto [status, login] = h.poll(*st, started->token);
  ASSERT_TRUE(is<Approved>(status));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user_type, cs::UserType::Member);
  EXPECT_EQ(login->username, "alice");
  // The checks below dereference both optionals, so a missing member or id has to end the test
  // here.
  ASSERT_TRUE(login->member && login->member->id);
  EXPECT_EQ(*login->member->id, alice);
  ASSERT_TRUE(login->session_id);
  EXPECT_TRUE(veradazud_types::is_uuid_text(*login->session_id));
  EXPECT_EQ(login->hour_price, 3600);
  {
    // Locks only this station's record, and the block releases it before the next poll, whose
    // handling may need the same record.
    auto rec = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(rec->server_issued_session_id, login->session_id);
  }
  // The database must agree with the login record: exactly one active link joins this session id
  // to alice.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active' AND session_id='" +
                    *login->session_id + "' AND member_id='" + alice + "'"),
            1);
  // One delivery only.
  EXPECT_TRUE(is<Expired>(h.poll(*st, started->token).first));
}

// Tries the ways an approval can be refused and polls after each, so one live token serves them
// all. It ends with an approval that is collected too late.
TEST(MemberQr, UnknownAndForeignTokensAreExpiredAndRefusedApprovalsLeaveTheTokenWaiting) {
  QrHarness h;
  std::string const mac = "02:1c:00:00:01:01";
  auto const bob = h.member("bob");
  auto const broke = h.member("broke", /*minutes=*/0);
  auto const blocked = h.member("blocked");
  auto const seated = h.member("seated");
  {
    auto c = h.app->db->get_conn();
    // Blocks only the mobile login; the member still has a password and time to play, so no other
    // rule can explain the refusal.
    ASSERT_TRUE(veradazud_db::members::social_profile::set_member_mobile_login_blocked(*c, blocked, true));
  }
  auto st = h.reporting_station(mac);
  auto elsewhere = h.reporting_station("02:1c:00:00:01:02");
  ASSERT_TRUE(st && elsewhere);
  // "seated" plays at the other station.
  ASSERT_TRUE(h.seat(*elsewhere, "seated"));

  // A well-formed token that was never issued gets the same status as an expired one.
  EXPECT_TRUE(is<Expired>(h.poll(*st, veradazud_types::new_uuid_v4()).first));
  EXPECT_TRUE(is<Expired>(h.poll(*st, "").first));
  auto foreign = h.qr_start(*elsewhere);
  ASSERT_TRUE(foreign);
  // The order is the point: the wrong station polls first, then the owner still finds the token
  // pending, so a foreign poll neither takes nor removes it.
  EXPECT_TRUE(is<Expired>(h.poll(*st, foreign->token).first));
  EXPECT_TRUE(is<Pending>(h.poll(*elsewhere, foreign->token).first));

  auto started = h.qr_start(*st);
  ASSERT_TRUE(started);
  struct Case {
    std::string what, token;
    std::optional<std::string> member;
    std::string error;
  };
  // Each row breaks one condition. The first has a good member and an unknown token; the others
  // use the live token with a member that is absent, unknown, blocked, without time or busy
  // elsewhere. An unknown member gives the same error as none at all.
  std::vector<Case> const cases{
      {"unknown token", veradazud_types::new_uuid_v4(), bob, "invalid_qr"},
      {"no member", started->token, std::nullopt, "missing_member_identity"},
      {"unknown member", started->token, veradazud_types::new_uuid_v4(), "missing_member_identity"},
      {"mobile login blocked", started->token, blocked, "mobile_login_blocked"},
      {"nothing to play with", started->token, broke, "memberHasNoEntitlement"},
      {"seated elsewhere", started->token, seated, "memberAlreadyOnlineElsewhere"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = h.approve(c.token, c.member);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // A refusal must not consume the token, or the next row would fail for the wrong reason.
    EXPECT_TRUE(is<Pending>(h.poll(*st, started->token).first));
  }
  // Refused approvals may leave no session link behind. The link of "seated" belongs to the other
  // station's MAC and is not counted.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE mac='" + mac + "'"), 0);

  // A station whose previous session is not settled yet is refused.
  {
    auto c = h.app->db->get_conn();
    // Writes the unfinished session straight into the table, so the refusal depends on this row
    // alone and not on an earlier login.
    ASSERT_TRUE(c->exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) "
                        "VALUES (?1, 'left-over', 'Online', '{}')",
                        mac));
  }
  // bob has time and is free, so only the station's leftover row can cause this refusal.
  auto unsettled = h.approve(started->token, bob);
  ASSERT_FALSE(unsettled);
  EXPECT_EQ(unsettled.error(), "sessionNotSettled");
  EXPECT_TRUE(is<Pending>(h.poll(*st, started->token).first));

  // Approved, but polled only after the token's lifetime: the login is dropped.
  {
    auto c = h.app->db->get_conn();
    // The leftover row has to go first, or the approval below would be refused again.
    ASSERT_TRUE(c->exec("DELETE FROM client_runtime_sessions WHERE mac_address = ?1", mac));
  }
  ASSERT_TRUE(h.approve(started->token, bob));
  {
    // Moves the expiry one second into the past instead of waiting out the lifetime. The map is
    // shared with the server's threads, hence its mutex, and at() throws if the approval had
    // removed the token.
    auto sessions = srv::member_qr_sessions_of(h.server);
    std::lock_guard lk(sessions->m);
    sessions->map.at(started->token).expires_at = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  }
  auto late = h.poll(*st, started->token);
  EXPECT_TRUE(is<Expired>(late.first));
  // The login was already prepared by the approval, so this checks that the poll itself looks at
  // the lifetime before it hands anything over.
  EXPECT_FALSE(late.second);
  EXPECT_TRUE(is<Expired>(h.poll(*st, started->token).first));
}

// Calls the lookup directly on a local table, with no server or threads. MAC addresses match in
// either letter case, while the token must match exactly: "TOK" and the prefix "to" both miss
// "tok".
TEST(MemberQr, TokensAreFoundOnlyForTheirOwnStationIgnoringLetterCase) {
  srv::MemberQrSessions sessions;
  sessions.map["tok"] = srv::MemberQrSession{"02:AB:00:00:00:01", "host", std::nullopt, {}};
  struct Case {
    std::string token, mac;
    bool found;
  };
  std::vector<Case> const cases{
      {"tok", "02:AB:00:00:00:01", true},
      {"tok", "02:ab:00:00:00:01", true},
      {"tok", "02:ab:00:00:00:02", false},
      {"TOK", "02:AB:00:00:00:01", false},
      {"to", "02:AB:00:00:00:01", false},
  };
  for (auto const& c : cases) {
    // A null pointer means no match, whether the token is unknown or belongs to another station.
    EXPECT_EQ(srv::member_qr_session_for(sessions, c.token, c.mac) != nullptr, c.found) << c.token << " " << c.mac;
  }
}

// Asks for a claim code in four situations: nobody seated, a member seated, a second request while
// the first code is open, and a member whose mobile login is blocked.
TEST(MemberClaim, NeedsAMemberAtTheStationAndTheNextCodeRetiresTheLast) {
  QrHarness h;
  std::string const mac = "02:1c:00:00:02:01";
  auto const carol = h.member("carol");
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const claim = [&] { return h.ask(*st, srv::Command{cmd::MemberClaimStart{oauth::MemberClaimStartData{}}}); };

  // Nobody logged in.
  auto none = claim();
  ASSERT_FALSE(srv::response_ok(none));
  // The refusal arrives as a normal answer with a code and a message, so ask() itself does not
  // fail the test.
  EXPECT_EQ(srv::response_code(none), 400u);
  EXPECT_EQ(srv::response_message(none), "noMemberSession");

  ASSERT_TRUE(h.seat(*st, "carol"));
  // Meant for answers that should succeed: it reads the payload directly, so use it only where one
  // is expected.
  auto const code_of = [&](srv::ServerResponse const& a) {
    EXPECT_TRUE(srv::response_ok(a)) << srv::response_message(a);
    auto d = wire::decode_wire<oauth::MemberClaimStartResult>(*a.data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(d);
    return d ? d->value : oauth::MemberClaimStartResult{};
  };
  auto first = code_of(claim());
  EXPECT_EQ(first.expires_in, 600u);
  EXPECT_EQ(first.link, "mclink:" + first.code);
  // A fatal check, because the seventh character is read by index below.
  ASSERT_EQ(first.code.size(), 12u);
  for (char c : first.code) EXPECT_NE(std::string_view(srv::CLAIM_CODE_ALPHABET).find(c), std::string_view::npos);
  // The character at index 6 comes from a narrower set of sixteen symbols, so being in the general
  // alphabet is not enough for it.
  EXPECT_NE(std::string_view("0ABCDEFGHJKMNPQR").find(first.code[6]), std::string_view::npos);

  auto second = code_of(claim());
  EXPECT_NE(second.code, first.code);
  auto const complete = [&](std::string code, std::optional<std::string> link) {
    return h.run(srv::complete_member_claim(h.server, srv::MemberClaimRequest{std::move(code), std::nullopt,
                                                                               std::move(link)}));
  };
  // The first code is tried before the second is used, so its refusal comes from being replaced
  // and not from a finished claim.
  auto stale = complete(first.code, "link-1");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "invalid_claim_token");
  auto done = complete(second.code, "link-1");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, carol);
  // Success must also reach the database: the link token is stored on carol's own row.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM members WHERE cloud_link_token='link-1' AND id='" + carol + "'"), 1);
  // Used up.
  auto again = complete(second.code, "link-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "invalid_claim_token");

  // A member whose mobile login is blocked gets no code.
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::members::social_profile::set_member_mobile_login_blocked(*c, carol, true));
  }
  // carol is still seated, so this 403 comes from the block, unlike the 400 given when no member
  // is there.
  auto blocked = claim();
  ASSERT_FALSE(srv::response_ok(blocked));
  EXPECT_EQ(srv::response_code(blocked), 403u);
  EXPECT_EQ(srv::response_message(blocked), "mobileLoginBlocked");
}

// A code is used up only by a claim that succeeds. The first attempt fails on a conflict with the
// stored link token, and the same code must then work in a second attempt.
TEST(MemberClaim, AFailedCompletionOpensTheCodeAgain) {
  QrHarness h;
  std::string const mac = "02:1c:00:00:03:01";
  auto const dora = h.member("dora");
  {
    auto c = h.app->db->get_conn();
    // Gives dora a link token beforehand, so that completing with a different one has something to
    // clash with.
    ASSERT_TRUE(veradazud_db::members::queries::set_member_cloud_link_token(*c, dora, "already"));
  }
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  ASSERT_TRUE(h.seat(*st, "dora"));
  auto a = h.ask(*st, srv::Command{cmd::MemberClaimStart{oauth::MemberClaimStartData{}}});
  ASSERT_TRUE(srv::response_ok(a));
  auto code = wire::decode_wire<oauth::MemberClaimStartResult>(*a.data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(code);
  auto const complete = [&](std::optional<std::string> link) {
    return h.run(srv::complete_member_claim(h.server, srv::MemberClaimRequest{code->value.code, std::nullopt,
                                                                               std::move(link)}));
  };
  // "other" differs from the stored "already", so the claim is refused after its code was
  // accepted.
  auto linked = complete("other");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "alreadyLinked");
  // The code is open again: a claim without a link token completes it.
  auto done = complete(std::nullopt);
  ASSERT_TRUE(done) << done.error();
  // Without a link token there is nothing to conflict with, and the claim names the member seated
  // at the station.
  EXPECT_EQ(*done, dora);
}

// Checks what is sent to the cloud for a login token and for a claim code, and that the station
// gets its answer whether the cloud accepts, refuses or is not yet set up.
TEST(MemberQr, CodesAreRegisteredWithTheCloudOnceATokenIsStored) {
  QrHarness h;
  // The double answers the first request with 200 and the second with 500, so the order of the two
  // registrations below matters.
  vz_cloud_double::CloudDouble cloud({200, 500});
  std::string const mac = "02:1c:00:00:04:01";
  h.member("erin");
  {
    auto c = h.app->db->get_conn();
    // The address is stored before the access token, so the first start runs with a known cloud
    // but no credentials.
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url()));
  }
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // No cloud access token: the start still answers, nothing is sent.
  ASSERT_TRUE(h.qr_start(*st));
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "tok-9"));
  }
  auto started = h.qr_start(*st);
  ASSERT_TRUE(started);
  // The station's answer may come before the request reaches the cloud, so the test waits. A count
  // of exactly one also shows that the start without an access token sent nothing.
  ASSERT_TRUE(eventually([&] { return cloud.seen().size() == 1; }));
  // A claim code needs a seated member, so erin logs in before the second registration can happen.
  ASSERT_TRUE(h.seat(*st, "erin"));
  auto claim = h.ask(*st, srv::Command{cmd::MemberClaimStart{oauth::MemberClaimStartData{}}});
  ASSERT_TRUE(srv::response_ok(claim)) << srv::response_message(claim);
  auto code = wire::decode_wire<oauth::MemberClaimStartResult>(*claim.data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(code);
  // The cloud's refusal changes nothing at the station.
  ASSERT_TRUE(eventually([&] { return cloud.seen().size() == 2; }));

  auto const seen = cloud.seen();
  // The blank line that ends the head is four characters long, so the JSON begins four past the
  // position found.
  auto const body = [](std::string const& r) { return nlohmann::json::parse(r.substr(r.find("\r\n\r\n") + 4)); };
  EXPECT_TRUE(seen[0].starts_with("POST /v1/members/qr/register HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find("Authorization: Bearer tok-9\r\n"), std::string::npos);
  // Comparing whole objects also rejects extra fields, while the order of the keys does not
  // matter. The token is that of the second start.
  EXPECT_EQ(body(seen[0]), (nlohmann::json{{"hostname", "fake-pc"}, {"token", started->token}}));
  EXPECT_TRUE(seen[1].starts_with("POST /v1/members/claim/register HTTP/1.1\r\n")) << seen[1];
  // Unlike the login registration, this body holds the code alone, without a host name.
  EXPECT_EQ(body(seen[1]), (nlohmann::json{{"token", code->value.code}}));
}

TEST(MemberQr, TheClientMenuCarriesTheCafesFixedQrLink) {
  QrHarness h;
  auto st = h.reporting_station("02:1c:00:00:05:01");
  ASSERT_TRUE(st);
  // Sends a new menu request on each call, so two calls compare two separate answers of the
  // server.
  auto const menu_url = [&] {
    auto r = h.ask(*st, srv::Command{cmd::GetClientMenu{}});
    EXPECT_TRUE(srv::response_ok(r)) << srv::response_message(r);
    auto m = wire::decode_wire<veradazud_types::types::client_menu::ClientMenuData>(*r.data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(m);
    return m ? m->value.persistent_qr.url : std::string();
  };
  auto const first = menu_url();
  std::string code;
  {
    auto c = h.app->db->get_conn();
    auto stored = c->query_text("SELECT value FROM app_settings WHERE key = 'qr.public_code'");
    // The query must succeed and also find a row; the second dereference below depends on both.
    ASSERT_TRUE(stored && *stored);
    code = **stored;
  }
  EXPECT_EQ(code.size(), 16u);
  // The link is compared with the code read from the database, so the menu and the stored setting
  // cannot drift apart unnoticed.
  EXPECT_EQ(first, "https://veradazud.com/go/" + code);
  EXPECT_EQ(menu_url(), first) << "the link is fixed";
}
