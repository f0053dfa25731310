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

// Takes two hex digits per byte; the bound i + 1 < size() drops an odd last digit, and empty input
// gives an empty vector. std::stoi throws on a pair that does not begin with a hex digit, so this
// is for text already known to be hex.
std::vector<std::uint8_t> from_hex(std::string const& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Sends one idle ping and reads the verifier out of the ClientRuntimeSync in the answer. The two
// texts returned on failure are neither empty nor 128 characters long, so a failed exchange can
// pass neither for a signature nor for a station that got none.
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
    // Name and hash are written under one hold of settings_m, so a reader that takes the same lock
    // sees both values or neither.
    std::lock_guard lk(h.settings_m);
    h.client_settings.admin_username = "boss";
    h.client_settings.admin_password_hash = verifier;
  }
  // The expected message is built once, with the MAC in lower case and colons, and serves for all
  // three spellings below.
  auto const reference = veradazud_types::crypto::offline_signing_message("boss", verifier, "02:d7:00:00:00:0a");
  auto const public_key = veradazud_server::models::admin_reset::public_key_bytes();
  // The station names its MAC address as it likes; the signature is over the
  // one normal form.
  for (char const* mac : {"02:d7:00:00:00:0a", "02:D7:00:00:00:0A", "02-D7-00-00-00-0A"}) {
    SCOPED_TRACE(mac);
    auto st = h.station(mac);
    ASSERT_TRUE(st);
    auto const sig = offline_verifier_of(h, *st);
    // An Ed25519 signature has 64 bytes, so 128 hex digits. The assertion stops the test on one of
    // the failure texts before from_hex could throw on it.
    ASSERT_EQ(sig.size(), 128u) << sig;
    EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    // The message checked here has the normal form of the MAC whatever the station called itself,
    // so this holds for the upper-case and dashed names only if the server normalises before it
    // signs.
    EXPECT_TRUE(veradazud_types::network::ed25519::verify(public_key, reference, from_hex(sig)));
    st->close();
  }
  // Without an administrator name (or verifier) nothing is signed.
  struct Case {
    char const* user;
    char const* hash;
  };
  // Each case leaves one of the two fields empty and fills the other, which shows that either one
  // missing is enough for an empty verifier.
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

namespace {

// A cafe whose age gate is on with unknown ages refused, and whose menu has
// "chess" and "racer", racer.exe rated 18. The pushes of a station's first
// contact are put off past the test, so that a test sees only refreshes.
struct GateCafe : Harness {
  // This initialiser runs before the constructor's body, so the snapshot holds the settings as
  // they were before the gate is switched on.
  gs::Settings saved = gs::global_settings()->snapshot();

  GateCafe() {
    // Set before any station connects. An hour outlasts the test, so each ClientMenu counted below
    // comes from a refresh.
    srv::set_first_contact_delay(std::chrono::hours(1));
    veradazud_server::models::app_paths::init(dir, {});
    {
      auto g = server->lock_blocking();
      // The server gets a function, not a value, and each call builds a fresh view. At 3600 minor
      // units an hour a session costs one unit a second.
      g->pricing_settings = [] {
        auto s = std::make_shared<veradazud_server::models::session_pricing::PricingSettingsView>();
        s->pricing.fraction_digits = 2;
        s->pricing.base_price_per_hour = 3600;
        gs::PricingGroup standard;
        standard.id = "standard";
        standard.name = "Standard";
        standard.locked = true;
        s->pricing.groups.push_back(standard);
        return std::shared_ptr<veradazud_server::models::session_pricing::PricingSettingsView const>(s);
      };
    }
    // Starting from the saved document changes the age restriction and leaves every other setting
    // as it was.
    auto doc = saved;
    doc.age_restriction = {true, false};
    gs::global_settings()->replace(doc);
    // The category goes in first because both applications refer to it by category_id.
    sql("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games')");
    // Racer's path is quoted, in mixed case and followed by an argument, so the name to block
    // cannot be had by simply cutting at the last backslash.
    sql("INSERT INTO client_menu_apps (id, category_id, name, exe_path, sort_order) VALUES "
        "('chess', 'games', 'Chess', 'C:\\Games\\chess.exe', 1), "
        "('racer', 'games', 'Racer', '\"C:\\Games\\Racer\\Racer.exe\" -fullscreen', 2)");
    // With process_exe NULL the rating names no program, so the blocked name has to be worked out
    // from the application's exe_path.
    sql("INSERT INTO client_menu_app_age_ratings (app_id, min_age, process_exe) VALUES ('racer', 18, NULL)");
  }
  // Settings and delay belong to the process, not to this object. Without this, later tests in the
  // same run would meet an age gate that is on and a first contact an hour late.
  ~GateCafe() {
    gs::global_settings()->replace(saved);
    srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY);
  }

  // A failed assertion returns from this helper only: the test is marked failed, but the
  // constructor that called it carries on with the next statement.
  void sql(std::string const& text) {
    auto c = app->db->get_conn();
    auto r = c->execute(text);
    ASSERT_TRUE(r) << r.error().message;
  }

  // The station reports itself free once before it is handed over, so that seating a guest later
  // is a change of occupant. The result may be null, which callers have to check.
  std::shared_ptr<fake_station::FakeStation> station_of(std::string const& mac, std::string const& version) {
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = mac;
    o.version = version;
    auto st = station(o);
    if (st) report(*st, cs::PingInfo{});
    return st;
  }

  void report(fake_station::FakeStation& st, cs::PingInfo info) {
    auto r = run(st.ping_with(info));
    ASSERT_TRUE(r && srv::response_ok(*r));
  }

  // A walk-in guest's session started on the station and reported by it.
  void seat_guest(fake_station::FakeStation& st) {
    // The session is started on the server first, then copied from the station's record and
    // reported back, so the ping carries the very session the server holds, with its id.
    cs::LoginData walk_in;
    walk_in.user_type = cs::UserType::Guest;
    walk_in.payment_type = cs::PaymentType::PostPaid;
    walk_in.hour_price = 3600;
    walk_in.payment_method = "cash";
    auto started = run(srv::start_session(server, st.options().mac, walk_in));
    ASSERT_TRUE(started) << started.error();
    cs::PingInfo info;
    {
      // The record is locked only inside this block; the lock is gone before the ping is run.
      auto rec = (*record(st.options().mac))->lock_blocking();
      ASSERT_TRUE(rec->session);
      info.session_info = *rec->session;
    }
    info.session_info.status = cs::ClientStatus::Online;
    report(st, info);
  }
};

template <class M>
std::vector<M> got(fake_station::FakeStation const& st) {
  // Copies the payloads of one command type in the order of received(), so back() is the latest
  // push and an index counts pushes of that type alone.
  std::vector<M> out;
  for (auto const& c : st.received())
    if (auto const* m = c.template get_if<M>()) out.push_back(*m);
  return out;
}

// Whether the menu offers the application (the seeded catalogue stands
// beside the cafe's two).
bool offers(veradazud_types::types::client_menu::ClientMenuData const& m, std::string const& id) {
  // Looks through all categories and stops at the first application with the id.
  for (auto const& cat : m.categories)
    for (auto const& a : cat.apps)
      if (a.id == id) return true;
  return false;
}
// The command holds its menu behind a pointer, which is followed here without a check, so the
// command must carry a menu.
bool offers(cs::command::ClientMenu const& m, std::string const& id) { return offers(*m.value, id); }

}  // namespace

TEST(StationPolicies, AGuestSittingDownGetsTheGatedMenuAndRestrictionsAndLeavingRestoresThem) {
  GateCafe h;
  // The two versions lie on either side of a boundary: 5.1.4 is sent restrictions, 5.1.3 only the
  // menu.
  auto newer = h.station_of("02:d7:00:00:01:01", "5.1.4");
  auto older = h.station_of("02:d7:00:00:01:02", "5.1.3");
  ASSERT_TRUE(newer && older);
  EXPECT_TRUE(got<cmd::ClientMenu>(*newer).empty()) << "a station free from its first report is not refreshed";

  h.seat_guest(*newer);
  h.seat_guest(*older);
  // Each wait is for the push that shows the station's refresh has got through: restrictions for
  // the newer one, the menu for the older one, which gets nothing else. The menu count of the
  // newer station is asserted afterwards without another wait.
  ASSERT_TRUE(eventually([&] { return got<cmd::ClientRestrictionsChanged>(*newer).size() == 1; }));
  ASSERT_TRUE(eventually([&] { return got<cmd::ClientMenu>(*older).size() == 1; }));
  struct Case {
    char const* what;
    std::shared_ptr<fake_station::FakeStation> st;
    bool restrictions;
  };
  for (auto const& c : {Case{"5.1.4", newer, true}, Case{"5.1.3", older, false}}) {
    SCOPED_TRACE(c.what);
    auto const menus = got<cmd::ClientMenu>(*c.st);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_TRUE(offers(menus[0], "chess"));
    // A guest has no known age and the gate refuses unknown ages, so racer with its rating of 18
    // is gone, while the unrated chess stays.
    EXPECT_FALSE(offers(menus[0], "racer"));
    auto const sent = got<cmd::ClientRestrictionsChanged>(*c.st);
    ASSERT_EQ(sent.size(), c.restrictions ? 1u : 0u);
    if (c.restrictions) {
      EXPECT_TRUE(sent[0].value.enabled);
      // Quotes, folder and argument are stripped and the rest is lower-cased:
      // "C:\Games\Racer\Racer.exe" -fullscreen becomes racer.exe.
      EXPECT_EQ(sent[0].value.blocked_apps, std::vector<std::string>{"racer.exe"});
    }
  }
  EXPECT_FALSE(captured().has("age gate refresh failed"));

  // The seat is free again: both go back to what everyone gets.
  h.report(*newer, cs::PingInfo{});
  // Only the newer station was reported free. The older one keeps its guest, which the menu
  // request at the end of the test depends on.
  ASSERT_TRUE(eventually([&] { return got<cmd::ClientRestrictionsChanged>(*newer).size() == 2; }));
  auto const menus = got<cmd::ClientMenu>(*newer);
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_TRUE(offers(menus[1], "chess"));
  EXPECT_TRUE(offers(menus[1], "racer"));
  auto const restored = got<cmd::ClientRestrictionsChanged>(*newer)[1].value;
  // Lifting the block takes a push of its own, switched off and with an empty list; silence would
  // leave the station with the guest's restrictions.
  EXPECT_FALSE(restored.enabled);
  EXPECT_TRUE(restored.blocked_apps.empty());
  // A station's own menu request is gated the same way.
  auto asked = h.run(older->request(srv::Command{cmd::GetClientMenu{}}));
  ASSERT_TRUE(asked && asked->data);
  auto menu = wire::decode_wire<veradazud_types::types::client_menu::ClientMenuData>(*asked->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(offers(menu->value, "chess"));
  EXPECT_FALSE(offers(menu->value, "racer"));
}

TEST(StationPolicies, ThreeRefusedRestrictionPushesAreRetriedAtTheNextReport) {
  GateCafe h;
  auto st = h.station_of("02:d7:00:00:02:01", "5.1.4");
  ASSERT_TRUE(st);
  // Three refusals use up the three attempts the log line below counts, so the refresh as a whole
  // fails. A fourth attempt would have been accepted.
  st->refuse_next("ClientRestrictionsChanged", 3, 409, "busy");
  h.seat_guest(*st);
  ASSERT_TRUE(captured().wait_for("age gate refresh failed mac=02:d7:00:00:02:01, retrying on next ping: "
                                  "clientRestrictionsPushFailed mac=02:d7:00:00:02:01 attempts=3 error=code=409 "
                                  "reason=busy"));
  EXPECT_TRUE(eventually([&] {
    // The record is locked afresh at each poll and released between polls, so waiting does not
    // shut the server out of it.
    auto rec = (*h.record("02:d7:00:00:02:01"))->lock_blocking();
    // After a failure the remembered occupant is Stale and not the guest. That is what makes the
    // next report count as a change although the same guest is still seated.
    return rec->last_age_gate_occupant.kind == veradazud_server::models::age_gate::Occupant::Kind::Stale;
  }));
  // The next report, the same guest still seated, refreshes again.
  cs::PingInfo info;
  {
    auto rec = (*h.record("02:d7:00:00:02:01"))->lock_blocking();
    info.session_info = *rec->session;
  }
  info.session_info.status = cs::ClientStatus::Online;
  h.report(*st, info);
  // Two menus: one from the refresh whose restrictions were refused and one from the retry, so a
  // retry repeats the whole refresh and not just the part that failed.
  ASSERT_TRUE(eventually([&] { return got<cmd::ClientMenu>(*st).size() == 2; }));
  EXPECT_TRUE(eventually([&] {
    auto rec = (*h.record("02:d7:00:00:02:01"))->lock_blocking();
    return rec->last_age_gate_occupant == veradazud_server::models::age_gate::Occupant::guest();
  }));
}

// Occupants changing faster than refreshes finish: the refreshes of one
// station run one after the other, and the last one sent is the latest
// occupant's.
TEST(StationPolicies, RefreshesOfOneStationRunOneAtATimeTheLatestLast) {
  GateCafe h;
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "02:d7:00:00:03:01";
  o.version = "5.1.4";
  auto in_flight = std::make_shared<fake_station::StationOptions::InFlight>();
  // The counter is shared with the station, so the test can read the peak of simultaneous requests
  // after the run.
  o.in_flight = in_flight;
  auto st = h.station(o);
  ASSERT_TRUE(st);
  h.report(*st, cs::PingInfo{});
  h.seat_guest(*st);
  // Slow answers from here on stretch each refresh beyond the quick reports that follow, which is
  // what makes the changes overlap with a running refresh.
  st->options().reply_delay = std::chrono::milliseconds(150);
  // Free, seated, free, seated, free: five changes while the first runs.
  cs::PingInfo seated;
  {
    auto rec = (*h.record(o.mac))->lock_blocking();
    seated.session_info = *rec->session;
  }
  seated.session_info.status = cs::ClientStatus::Online;
  // Two rounds of free and seated, then the free report after the loop, make the five changes. The
  // record's status is put back to Online by hand instead of starting a new session each time.
  for (int i = 0; i < 2; ++i) {
    h.report(*st, cs::PingInfo{});
    (*h.record(o.mac))->lock_blocking()->status = cs::ClientStatus::Online;
    h.report(*st, seated);
  }
  h.report(*st, cs::PingInfo{});
  // Settled: the last menu sent is the free station's whole menu.
  ASSERT_TRUE(eventually(
      [&] {
        auto const menus = got<cmd::ClientMenu>(*st);
        auto const sent = got<cmd::ClientRestrictionsChanged>(*st);
        // Both lists are tested for being empty before back() is used, which is undefined on an
        // empty vector. Menu and restrictions must both be those of a free station, as a refresh
        // sends them as separate pushes.
        return !menus.empty() && offers(menus.back(), "racer") && !sent.empty() && !sent.back().value.enabled;
      },
      10s));
  // A stray older refresh would show up only later, and its absence cannot be polled for, so the
  // state is looked at again after another second.
  std::this_thread::sleep_for(1s);
  auto const menus = got<cmd::ClientMenu>(*st);
  EXPECT_TRUE(offers(menus.back(), "racer"));
  EXPECT_FALSE(got<cmd::ClientRestrictionsChanged>(*st).back().value.enabled);
  // Never two of the server's requests in flight at once at this station.
  EXPECT_EQ(in_flight->peak.load(), 1);
  // Requests meanwhile fold into one more run.
  EXPECT_LE(menus.size(), 3u);
}

TEST(StationPolicies, WebFilterBlocksPruneTheStoreAndUnblockRequestsReachTheWindow) {
  namespace q = veradazud_db::web_filter::queries;
  namespace wf = veradazud_types::types::web_filter;
  Harness h;
  auto st = h.reporting_station("02:d7:00:00:04:01");
  ASSERT_TRUE(st);
  auto const scalar = [&](std::string const& sql) {
    auto c = h.app->db->get_conn();
    // A query without a value gives -1, which can match none of the counts expected below.
    return c->query_int64(sql)->value_or(-1);
  };
  // Stored before: 30 days and one second, and 30 days less one second,
  // before the block the station reports now.
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  {
    auto c = h.app->db->get_conn();
    // With the last prune set to now, no prune is due while the outdated row is planted. Otherwise
    // the second insert could remove it before the station reports.
    q::LAST_PRUNE_AT.store(now);
    ASSERT_TRUE(q::insert_block(*c, now - q::KEEP_SECS - 1, "x", "pc", "gone.com", "ads", "dns"));
    // Ten seconds inside the limit leave room for the time that passes until the station's report
    // triggers the prune.
    ASSERT_TRUE(q::insert_block(*c, now - q::KEEP_SECS + 10, "x", "pc", "kept.com", "ads", "dns"));
  }
  // Zero makes a prune overdue, so the next stored block sets it off.
  q::LAST_PRUNE_AT.store(0);
  wf::WebFilterBlockReport report;
  // The first domain has to be trimmed and lower-cased to be found as adult.example; the second is
  // blank once trimmed and is dropped.
  report.blocks.push_back({0, " Adult.EXAMPLE ", "adult", "dns"});
  report.blocks.push_back({0, "  ", "adult", "dns"});
  ASSERT_TRUE(h.run(st->request(srv::Command{cmd::WebFilterBlocks{report}})));
  ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM web_filter_blocks WHERE domain = 'adult.example'") == 1; }));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM web_filter_blocks WHERE domain = 'gone.com'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM web_filter_blocks WHERE domain = 'kept.com'"), 1);
  // The two rows are the kept one and the new one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM web_filter_blocks"), 2) << "the blank domain is not stored";

  std::string const reason40(40, 'r');
  ASSERT_TRUE(h.run(st->request(srv::Command{cmd::WebFilterUnblockRequest{{" Example.COM ", reason40}}})));
  std::optional<nlohmann::json> raised;
  for (auto const& [name, payload] : h.events->events())
    if (name == "web-filter://unblock-request") raised = payload;
  ASSERT_TRUE(raised);
  EXPECT_EQ((*raised)["mac"], "02:d7:00:00:04:01");
  // The request carries only a domain and a reason; MAC and computer name are added from what the
  // server knows of the sender.
  EXPECT_EQ((*raised)["pcName"], "fake-pc");
  EXPECT_EQ((*raised)["domain"], "example.com");
  // Forty characters go in and the first 32 come out.
  EXPECT_EQ((*raised)["reason"], reason40.substr(0, 32));
}

TEST(StationPolicies, WebFilterPolicyReachesOnlyClientsThatKnowIt) {
  Harness h;
  auto const saved = gs::global_settings()->snapshot();
  // A destructor puts the settings back even when a failed ASSERT leaves the test early.
  struct Restore {
    gs::Settings doc;
    ~Restore() { gs::global_settings()->replace(doc); }
  } restore{saved};
  auto doc = saved;
  doc.web_filter.mode = veradazud_types::types::web_filter::InternetProtectionMode::Clients;
  // The first two entries become the same "adult" after trimming and lower-casing, and "x" is
  // dropped, so one category is left.
  doc.web_filter.categories = {" Adult", "ADULT", "x"};
  gs::global_settings()->replace(doc);
  struct Case {
    char const* mac;
    char const* version;
    bool sent;
  };
  // 5.2.1 is sent the policy and 5.2.0 is not, so the pair marks the boundary between versions.
  for (auto const& c : {Case{"02:d7:00:00:05:01", "5.2.1", true}, Case{"02:d7:00:00:05:02", "5.2.0", false}}) {
    SCOPED_TRACE(c.version);
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = c.mac;
    o.version = c.version;
    auto st = h.station(o);
    ASSERT_TRUE(st);
    ASSERT_TRUE(h.run(st->ping_with(cs::PingInfo{})));
    auto pushed = h.run(srv::push_web_filter_to_single_client(h.server, c.mac));
    // For the older station too the push counts as a success: having nothing to send is no error.
    ASSERT_TRUE(pushed) << pushed.error();
    auto const sent = got<cmd::WebFilterPolicyChanged>(*st);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(sent[0].value.enabled);
      EXPECT_EQ(sent[0].value.categories, std::vector<std::string>{"adult"});
    }
  }
}

namespace {

// A station with a member's session as the server holds it.
void seat_member(Harness& h, std::string const& mac, std::string const& session_id, std::string const& member_id,
                 std::string const& username) {
  auto rec = (*h.record(mac))->lock_blocking();
  rec->status = cs::ClientStatus::Online;
  // emplace() throws away any earlier session, so calling this again for the same station replaces
  // s-1 by s-2 and leaves nothing of the old one behind.
  rec->session.emplace();
  rec->session->session_id = session_id;
  rec->session->user_type = cs::UserType::Member;
  rec->session->member.emplace();
  rec->session->member->id = member_id;
  rec->session->member->username = username;
}

// An empty result means that no message is due. A failed exchange gives the same value but has
// already failed an expectation, so the two cannot be confused in the test's outcome.
std::optional<cs::WelcomeMessagePayload> ask_welcome(Harness& h, fake_station::FakeStation& st, srv::Command c) {
  auto r = h.run(st.request(std::move(c)));
  EXPECT_TRUE(r && srv::response_ok(*r) && r->data);
  if (!r || !r->data) return std::nullopt;
  auto d = wire::decode_wire<std::optional<cs::WelcomeMessagePayload>>(*r->data, wire::MESSAGE_LIMIT);
  EXPECT_TRUE(d);
  return d ? d->value : std::nullopt;
}

}  // namespace

TEST(StationPolicies, WelcomeMessageIsShownUntilAcceptedAndAgainWhenItChanges) {
  Harness h;
  std::string const mac = "02:d7:00:00:06:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // Rewrites the whole message under the settings lock. Only the Portuguese body varies between
  // calls, so calling it again with another body changes one language version and nothing else.
  auto const configure = [&](char const* pt_body) {
    std::lock_guard lk(h.settings_m);
    auto& w = h.client_settings.welcome_message;
    w.enabled = true;
    w.audience = gs::WelcomeAudience::All;
    w.frequency = gs::WelcomeFrequency::OnChange;
    w.timing = gs::WelcomeTiming::Both;
    // Both times lie above what the server hands out: 90 seconds of reading come back as 60, and
    // 600 until closing as 120.
    w.min_read_secs = 90;
    w.auto_close_secs = 600;
    w.contents = {{"en", "Hello {member_name}", "Rules of {cafe_name}", "I agree", "Close"},
                  {"PT", "Ola {member_name}", pt_body, "Aceito", "Fechar"}};
  };
  configure("Regras para {member_name}");
  seat_member(h, mac, "s-1", "m-1", "a_b");
  auto const asked = [&](char const* session) {
    // The request says pt-BR and the stored version is called PT, so the match has to go by the
    // language part and ignore case.
    return ask_welcome(h, *st, srv::Command{cmd::GetWelcomeMessage{{session, "pt-BR"}}});
  };
  auto const ack = [&](char const* session, std::string const& hash, bool accepted) {
    ASSERT_TRUE(h.run(st->request(srv::Command{cmd::WelcomeMessageAck{{session, hash, accepted}}})));
  };

  // The blanks around the session id are trimmed before it is compared with the session at the
  // station.
  auto shown = asked(" s-1 ");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->locale, "PT");
  EXPECT_EQ(shown->title, "Ola a_b");
  // The user name goes into the title as it is, but into the body with its underscore escaped,
  // since an unescaped one could be read there as Markdown emphasis.
  EXPECT_EQ(shown->body_markdown, "Regras para a\\_b");
  EXPECT_EQ(shown->min_read_secs, 60u);
  EXPECT_EQ(shown->auto_close_secs, 120u);
  EXPECT_FALSE(asked("s-0")) << "another session's request";

  // Declined: shown again; accepted: not again this session.
  std::string hash_upper = shown->content_hash;
  // An upper-case hash must still match, so the server has to lower-case it before comparing and
  // storing.
  std::transform(hash_upper.begin(), hash_upper.end(), hash_upper.begin(), ::toupper);
  ack("s-1", hash_upper, false);
  EXPECT_TRUE(asked("s-1"));
  // Only this acknowledgement, accepted and with blanks around the hash, stops the message; the
  // declined one before it did not.
  ack("s-1", " " + hash_upper + " ", true);
  EXPECT_FALSE(asked("s-1"));
  {
    auto c = h.app->db->get_conn();
    // Two rows, the declined answer and the accepted one, are both found under the lower-case hash
    // the server gave out.
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM welcome_message_acks WHERE content_hash = ?1 AND member_id = 'm-1' "
                             "AND session_id = 's-1'",
                             shown->content_hash)
                  ->value_or(-1),
              2) << "stored in lower case";
  }
  // Malformed fingerprints are ignored.
  ack("s-1", std::string(65, 'a'), true);
  ack("s-1", "ab cd", true);

  // The next session of the member: the accepted text is not shown again ...
  seat_member(h, mac, "s-2", "m-1", "a_b");
  // With OnChange the accepted text is remembered for the member, so a new session id alone does
  // not bring it back.
  EXPECT_FALSE(asked("s-2"));
  // ... until a version of it changes.
  configure("Novas regras");
  auto changed = asked("s-2");
  ASSERT_TRUE(changed);
  // Changing the body gives a new fingerprint, which the earlier acceptance does not cover.
  EXPECT_NE(changed->content_hash, shown->content_hash);

  // Before a login: shown without member, acknowledged without a session.
  auto pre = ask_welcome(h, *st, srv::Command{cmd::GetPreLoginWelcomeMessage{"en"}});
  ASSERT_TRUE(pre);
  // With no member the placeholder becomes empty text, and the blank before it stays.
  EXPECT_EQ(pre->title, "Hello ");
  EXPECT_EQ(pre->body_markdown, "Rules of cafe");
  // The session id sent here is not stored: the row counted below has an empty session and no
  // member.
  ASSERT_TRUE(h.run(st->request(srv::Command{cmd::PreLoginWelcomeAck{{"ignored", pre->content_hash, true}}})));
  {
    auto c = h.app->db->get_conn();
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM welcome_message_acks WHERE session_id = '' AND member_id IS NULL")
                  ->value_or(-1),
              1);
  }
  // No version with a body for any locale: no message.
  {
    std::lock_guard lk(h.settings_m);
    // A body of blanks counts as no body, so with all versions blanked there is nothing to show.
    for (auto& c : h.client_settings.welcome_message.contents) c.body_markdown = "  ";
  }
  EXPECT_FALSE(asked("s-2"));
}
