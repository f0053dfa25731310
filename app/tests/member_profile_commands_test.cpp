// The member commands beside the account, through the dispatcher on a real
// database file: the social profile and its links, the mobile-app bar and
// link, the administrator's anti-cheat record, and the member report of a
// period read back against the sessions, ledger rows and purchases behind it.

#include <gtest/gtest.h>

#include <limits>

#include "money_app_support.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

// Runs member commands through the dispatcher against a real database and checks both the answers
// and the rows they leave. Desk seeds three cashiers with different rights and one member, "m". A
// test signs one of them in, prepares state with sql(), sends a command with ok_call() or
// error_of(), and reads columns back with text() or count(). sql() and text() go straight to the
// database, so they can set up and see values that the commands would refuse or convert.
// ReportDesk adds sessions, ledger rows and purchases whose totals the usage report must
// reproduce.
struct Desk : MoneyApp {
  Desk() {
    admin = add_cashier("boss", rt::Admin{});
    // Member bit 0x1 is enough to read the social profile; changing links, the mobile bar or the
    // mobile link is refused with cashierPermissionDenied, and so is the weekly report.
    reader = add_cashier("reader", rt::Role{add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; })});
    // Holds all sixteen low member bits without being an Admin, so an adminRequired answer to this
    // cashier shows that no member bit opens the anti-cheat commands.
    editor = add_cashier("editor", rt::Role{add_role("Editor", [](gen::CashierRole& r) {
                           r.member_mask = 0xFFFF;
                           r.report_mask = 0x7;
                         })});
    sql("INSERT INTO members (id, username, display_name) VALUES ('m', 'mia', 'Mia')");
  }

  // Success becomes the text "<ok>", so one table of cases can hold both accepted and refused
  // calls. A refusal must carry a plain string: get<std::string>() throws on any other JSON type
  // and the test fails.
  std::string error_of(std::string const& name, Json args) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    return ok ? std::string("<ok>") : r.get<std::string>();
  }
  // The expectation is not fatal: after a refusal the error payload is returned and the test goes
  // on, so later mismatches in the same test may only follow from this one.
  Json ok_call(std::string const& name, Json args) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    EXPECT_TRUE(ok) << name << ": " << r;
    return r;
  }
  void sql(std::string const& text) {
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->execute_batch(text)) << text;
  }
  // A NULL column reads as "(null)", which keeps it apart from an empty string. Tests that expect
  // a column to be cleared depend on that difference.
  std::string text(char const* query) {
    auto c = state->db->get_conn();
    return c->query_text(query)->value_or("(null)");
  }

  std::string admin, reader, editor;
};

Json link(std::string platform, std::string url) { return {{"platform", platform}, {"url", url}}; }

TEST(MemberSocialProfile, LinksAreNormalisedStoredAndReadBack) {
  Desk d;
  d.sign_in(d.editor);
  auto const stored = d.ok_call(
      "set_member_social_links",
      {{"memberId", "m"},
       {"links", {link("  InstaGram ", " insta.example/mia "), link("", "http://mia.example"), link("x", "   ")}}});
  Json const expected = {link("instagram", "https://insta.example/mia"), link("website", "http://mia.example")};
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(d.text("SELECT social_links FROM members WHERE id = 'm'"),
            R"([{"platform":"instagram","url":"https://insta.example/mia"},{"platform":"website","url":"http://mia.example"}])");

  // The token is made of blanks only, and the profile must then report mobile_linked as false. The
  // photo gets an id but no mime type or checksum, so those two must come back as null and not be
  // left out.
  d.sql("UPDATE members SET cloud_link_token = '   ', mobile_login_blocked = 1, photo_asset_id = 'p.webp' "
        "WHERE id = 'm'");
  d.sign_in(d.reader);
  auto const profile = d.ok_call("get_member_social_profile", {{"memberId", "m"}});
  // The whole object is compared, so a key added to or removed from the answer fails here even if
  // the other values are right.
  EXPECT_EQ(profile, (Json{{"member_id", "m"},
                           {"photo_asset_id", "p.webp"},
                           {"photo_mime", nullptr},
                           {"photo_checksum", nullptr},
                           {"social_links", expected},
                           {"mobile_linked", false},
                           {"mobile_login_blocked", true}}));
  EXPECT_EQ(d.error_of("get_member_social_profile", {{"memberId", "ghost"}}), "memberNotFound");
  // The reader may not change links.
  EXPECT_EQ(d.error_of("set_member_social_links", {{"memberId", "m"}, {"links", Json::array()}}),
            "cashierPermissionDenied");

  // A stored value that is not a list of links reads as no links.
  d.sql("UPDATE members SET social_links = '{oops' WHERE id = 'm'");
  EXPECT_EQ(d.ok_call("get_member_social_profile", {{"memberId", "m"}})["social_links"], Json::array());

  // An empty list clears the column.
  d.sign_in(d.editor);
  EXPECT_EQ(d.ok_call("set_member_social_links", {{"memberId", "m"}, {"links", Json::array()}}), Json::array());
  EXPECT_EQ(d.text("SELECT social_links FROM members WHERE id = 'm'"), "(null)");
}

TEST(MemberSocialProfile, AFaultyLinkRefusesTheWholeList) {
  Desk d;
  d.sign_in(d.editor);
  d.ok_call("set_member_social_links", {{"memberId", "m"}, {"links", {link("site", "keep.example")}}});
  // The raw column text serves twice: it is written back before each case and compared after each
  // refusal. It can be pasted between single quotes in the SQL because this JSON contains none.
  std::string const keep = d.text("SELECT social_links FROM members WHERE id = 'm'");

  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back(link("p", "u" + std::to_string(i) + ".example"));
  Json thirteen = twelve;
  thirteen.push_back(link("p", "one-too-many.example"));
  // Thirteen entries with one blank URL must pass: blank links are dropped before the limit of
  // twelve is applied.
  Json twelve_and_blank = twelve;
  twelve_and_blank.push_back(link("p", "  "));

  struct Case {
    char const* name;
    Json links;
    char const* answer;
  };
  Case const cases[] = {
      {"500 bytes without a scheme", {link("p", std::string(500, 'a'))}, "<ok>"},
      {"501 bytes", {link("p", std::string(501, 'a'))}, "socialLinkUrlTooLong"},
      {"capital scheme", {link("p", "HTTPS://x.example")}, "socialLinkUrlInvalid"},
      {"other scheme", {link("p", "ftp://x.example")}, "socialLinkUrlInvalid"},
      {"first fault decides", {link("p", "ftp://x"), link("p", std::string(600, 'b'))}, "socialLinkUrlInvalid"},
      {"twelve", twelve, "<ok>"},
      {"thirteen", thirteen, "socialLinkTooMany"},
      {"twelve and a blank one", twelve_and_blank, "<ok>"},
      {"NUL in a URL", {link("p", std::string("a\0b", 3))}, "invalidText"},
      {"unknown member", Json::array(), "memberNotFound"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is wrapped in std::string because comparing two char pointers would compare
    // addresses. This case sends an empty list, so the member is looked up even when there is no
    // link to store.
    std::string const id = std::string(c.name) == "unknown member" ? "ghost" : "m";
    // Accepted cases overwrite the column. Without this reset, a later refusal would be compared
    // with the previous case's links and not with keep.
    d.sql("UPDATE members SET social_links = '" + keep + "' WHERE id = 'm'");
    EXPECT_EQ(d.error_of("set_member_social_links", {{"memberId", id}, {"links", c.links}}), c.answer);
    if (std::string(c.answer) != "<ok>") EXPECT_EQ(d.text("SELECT social_links FROM members WHERE id = 'm'"), keep);
  }
  // The 500-byte URL is stored with its scheme: 508 bytes.
  d.ok_call("set_member_social_links", {{"memberId", "m"}, {"links", {link("p", std::string(500, 'a'))}}});
  EXPECT_EQ(d.count("SELECT length(json_extract(social_links, '$[0].url')) FROM members WHERE id = 'm'"), 508);
  // The column held the one link of keep before this call, so a length of 1 shows that the new
  // list replaces the old one; appending would give 2.
  EXPECT_EQ(d.count("SELECT json_array_length(social_links) FROM members WHERE id = 'm'"), 1);
}

TEST(MemberMobileApp, TheBarAndTheLinkAreSeparate) {
  Desk d;
  d.sign_in(d.editor);
  // updated_at is set to 0 so that any later value above 0 must have been stamped by the command.
  d.sql("UPDATE members SET cloud_link_token = 'tok-1', updated_at = 0 WHERE id = 'm'");
  EXPECT_EQ(d.ok_call("set_member_mobile_login_blocked", {{"memberId", "m"}, {"blocked", true}}), true);
  EXPECT_EQ(d.count("SELECT mobile_login_blocked FROM members WHERE id = 'm'"), 1);
  EXPECT_EQ(d.text("SELECT cloud_link_token FROM members WHERE id = 'm'"), "tok-1");
  EXPECT_GT(d.count("SELECT updated_at FROM members WHERE id = 'm'"), 0);
  EXPECT_EQ(d.error_of("set_member_mobile_login_blocked", {{"memberId", "ghost"}, {"blocked", true}}),
            "memberNotFound");

  // The link is dropped on the server first; no cloud is paired here, so
  // the cloud's side cannot be told.
  EXPECT_EQ(d.error_of("disconnect_member_mobile_app", {{"memberId", "m"}}), "mobileAppDisconnectCloudFailed");
  // The error above does not mean that nothing changed: the token is already gone and stays gone,
  // while the bar set earlier is untouched.
  EXPECT_EQ(d.text("SELECT cloud_link_token FROM members WHERE id = 'm'"), "(null)");
  EXPECT_EQ(d.count("SELECT mobile_login_blocked FROM members WHERE id = 'm'"), 1);
  // Nothing left to drop: a second call and an unknown member succeed.
  EXPECT_EQ(d.ok_call("disconnect_member_mobile_app", {{"memberId", "m"}}), true);
  EXPECT_EQ(d.ok_call("disconnect_member_mobile_app", {{"memberId", "ghost"}}), true);
  // An empty token still counts as a link.
  d.sql("UPDATE members SET cloud_link_token = '' WHERE id = 'm'");
  // Only NULL means "no link" to this command. The profile is looser: there a token of blanks
  // already reads as not linked.
  EXPECT_EQ(d.error_of("disconnect_member_mobile_app", {{"memberId", "m"}}), "mobileAppDisconnectCloudFailed");
  EXPECT_EQ(d.text("SELECT cloud_link_token FROM members WHERE id = 'm'"), "(null)");

  d.sign_in(d.reader);
  EXPECT_EQ(d.error_of("set_member_mobile_login_blocked", {{"memberId", "m"}, {"blocked", false}}),
            "cashierPermissionDenied");
  EXPECT_EQ(d.error_of("disconnect_member_mobile_app", {{"memberId", "m"}}), "cashierPermissionDenied");
}

TEST(MemberAntiCheat, TheRecordJoinsTheBanCheckAndTheCafesLatestTamperEvents) {
  Desk d;
  d.sign_in(d.admin);
  // The ban check is seeded as a stored row under Steam id 7656. It shows up in the member's
  // record only once set_member_steam_id gives the member that same id.
  d.sql("INSERT INTO cheat_vac_results (steam_id, vac_banned, number_of_vac_bans, days_since_last_ban, "
        "community_banned, number_of_game_bans, economy_ban, checked_at) VALUES ('7656', 1, 2, 30, 0, 1, 'none', 99)");
  // Events are stamped 1001 to 1055 and carry no member id. The record returns the newest 50
  // first, so index 0 is d55 and index 49 is d6; d1 to d5 fall off.
  for (int i = 1; i <= 55; ++i) {
    d.sql("INSERT INTO cheat_tamper_events (mac_address, category, severity, detail, member_id, created_at) VALUES "
          "('aa', 'debugger', 'high', 'd" + std::to_string(i) + "', NULL, " + std::to_string(1000 + i) + ")");
  }
  EXPECT_EQ(d.ok_call("set_member_steam_id", {{"memberId", "m"}, {"steamId", "7656"}}), Json());
  // The reason is stored with its outer blanks, unlike the social links, which are trimmed.
  EXPECT_EQ(d.ok_call("set_member_cheat_ban", {{"memberId", "m"}, {"banned", true}, {"reason", " aimbot "}}), Json());

  auto const info = d.ok_call("get_member_security_info", {{"memberId", "m"}});
  EXPECT_EQ(info["member_id"], "m");
  EXPECT_EQ(info["steam_id"], "7656");
  EXPECT_EQ(info["cheat_banned"], true);
  EXPECT_EQ(info["cheat_ban_reason"], " aimbot ");
  EXPECT_EQ(info["vac_result"], (Json{{"steam_id", "7656"},
                                      {"vac_banned", true},
                                      {"number_of_vac_bans", 2},
                                      {"days_since_last_ban", 30},
                                      {"community_banned", false},
                                      {"number_of_game_bans", 1},
                                      {"economy_ban", "none"},
                                      {"checked_at", 99}}));
  // Fatal on purpose: indexing a const JSON array past its end is undefined, so the size must hold
  // before element 49 is read.
  ASSERT_EQ(info["recent_tamper_events"].size(), 50u);
  EXPECT_EQ(info["recent_tamper_events"][0]["detail"], "d55");
  EXPECT_EQ(info["recent_tamper_events"][49]["detail"], "d6");

  // Lifting the ban keeps a given reason; banning without one clears it.
  d.ok_call("set_member_cheat_ban", {{"memberId", "m"}, {"banned", false}, {"reason", "appeal"}});
  EXPECT_EQ(d.text("SELECT cheat_ban_reason FROM members WHERE id = 'm'"), "appeal");
  d.ok_call("set_member_cheat_ban", {{"memberId", "m"}, {"banned", true}});
  EXPECT_EQ(d.text("SELECT cheat_ban_reason FROM members WHERE id = 'm'"), "(null)");
  // A flag of 2 reads as banned.
  d.sql("UPDATE members SET cheat_banned = 2 WHERE id = 'm'");
  EXPECT_EQ(d.ok_call("get_member_security_info", {{"memberId", "m"}})["cheat_banned"], true);

  // Blanks as the Steam id: no lookup. No Steam id at all: cleared.
  d.ok_call("set_member_steam_id", {{"memberId", "m"}, {"steamId", "  "}});
  auto const blank = d.ok_call("get_member_security_info", {{"memberId", "m"}});
  EXPECT_EQ(blank["steam_id"], "  ");
  EXPECT_EQ(blank["vac_result"], nullptr);
  d.ok_call("set_member_steam_id", {{"memberId", "m"}});
  EXPECT_EQ(d.text("SELECT steam_id FROM members WHERE id = 'm'"), "(null)");

  // An unknown member is an empty record with the cafe's events.
  auto const ghost = d.ok_call("get_member_security_info", {{"memberId", "ghost"}});
  EXPECT_EQ(ghost["steam_id"], nullptr);
  EXPECT_EQ(ghost["cheat_banned"], false);
  EXPECT_EQ(ghost["vac_result"], nullptr);
  EXPECT_EQ(ghost["recent_tamper_events"].size(), 50u);
  // Banning an unknown member answers success, whereas set_member_mobile_login_blocked reports
  // memberNotFound for one.
  EXPECT_EQ(d.ok_call("set_member_cheat_ban", {{"memberId", "ghost"}, {"banned", true}}), Json());
}

TEST(MemberAntiCheat, OnlyAnAdministratorReadsOrSetsIt) {
  Desk d;
  d.sign_in(d.editor);
  for (auto const& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_member_security_info", {{"memberId", "m"}}},
           {"set_member_cheat_ban", {{"memberId", "m"}, {"banned", true}}},
           {"set_member_steam_id", {{"memberId", "m"}, {"steamId", "1"}}}}) {
    EXPECT_EQ(d.error_of(name, args), "adminRequired") << name;
  }
  // Checked after all three refusals, so a command that wrote first and checked rights afterwards
  // would be caught.
  EXPECT_EQ(d.text("SELECT steam_id FROM members WHERE id = 'm'"), "(null)");
  EXPECT_EQ(d.count("SELECT cheat_banned FROM members WHERE id = 'm'"), 0);
}

// Three members; a period from 1,000 to 100,000 seconds after the epoch.
struct ReportDesk : Desk {
  ReportDesk() {
    // Report mask 0x5 is the editor's 0x7 without 0x2. A cashier lacking that bit has the
    // requested period narrowed to today, as the last test shows by sending both the same filter.
    today_only = add_cashier("today", rt::Role{add_role("Today", [](gen::CashierRole& r) { r.report_mask = 0x5; })});
    sign_in(admin);
    sql("INSERT INTO members (id, username, display_name, last_seen) VALUES ('b', 'bob', 'Bob', 77), "
        "('c', 'cid', 'Cid', NULL)");
    // Closed member sessions: two of Mia's (one exactly at the period's end),
    // one of Bob's; Bob's open one, Cid's before the period and a guest's
    // do not count.
    sql("INSERT INTO sessions (id, session_type, member_id, is_open, start_time, duration_minutes) VALUES "
        "(1, 'pc', 'm', 0, 2000, 60), (2, 'pc', 'm', 0, 100000, 30), (3, 'pc', 'b', 0, 5000, 10), "
        "(4, 'pc', 'b', 1, 6000, NULL), (5, 'pc', 'c', 0, 999, 5), (6, 'pc', NULL, 0, 3000, 20)");
    // Session 0 and a null member or kind are stored as NULL. The one amount fills the base,
    // gross, net and total columns with zero VAT. Refund rows also hold a positive amount; only
    // is_refund makes them count as negative.
    auto row = [&](int session, char const* type, char const* member, std::int64_t amount, char const* method,
                   int refund, char const* kind, std::int64_t at) {
      auto c = state->db->get_conn();
      auto r = c->exec("INSERT INTO transactions (timestamp, transaction_type, session_id, member_id, base_amount, "
                       "vat_amount, gross_amount, net_amount, amount, currency, payment_method, is_refund, "
                       "session_kind) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?5, ?5, ?5, '$', ?6, ?7, ?8)",
                       at, type, session ? std::optional<std::int64_t>(session) : std::nullopt,
                       member ? std::optional<std::string>(member) : std::nullopt, amount, method, refund,
                       kind ? std::optional<std::string>(kind) : std::nullopt);
      EXPECT_TRUE(r) << r.error().message;
    };
    row(1, "sessions", "m", 500, "cash", 0, "pc", 2100);
    row(1, "sessions", "m", 100, "cash", 1, "pc", 2200);            // refunded: -100
    row(1, "sessions", "m", 300, "member_wallet", 0, "pc", 2100);   // moved value, not taken
    row(3, "sessions", "b", 200, "ON_ACCOUNT", 0, nullptr, 5100);   // charged to the account
    row(3, "sessions", "b", 150, "", 0, nullptr, 5100);             // no method: taken
    // Id 1 is also Mia's PC session. Matching on the id alone, without the transaction type, would
    // add 999 to her 400.
    row(1, "console_sessions", "m", 999, "cash", 0, "console", 2100);  // a console session's id
    row(0, "member_wallet_topup", "b", 1000, "cash", 1, nullptr, 7000);  // refund of Bob's top-up
    // The kind inside the snapshot picks the report column: wallet_topup and debt_payment have
    // their own, and the others used here count as packages. Unreadable JSON does too, so packages
    // come to 400 + 70 = 470.
    auto purchase = [&](char const* id, char const* member, std::int64_t paid, char const* snapshot,
                        std::int64_t at) {
      auto c = state->db->get_conn();
      auto r = c->exec("INSERT INTO member_campaign_purchases (id, member_id, purchased_at, payment_minor, "
                       "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5)",
                       id, member, at, paid, snapshot);
      EXPECT_TRUE(r) << r.error().message;
    };
    purchase("p1", "b", 1000, R"({"kind":"wallet_topup"})", 6500);
    purchase("p2", "b", 400, R"({"kind":"time_sale"})", 6600);
    purchase("p3", "m", 250, R"({"kind":"debt_payment"})", 2500);
    purchase("p4", "m", 70, "not json", 2600);
    // A purchase that cost nothing does not make Cid a purchaser: top_purchasers must hold only
    // Bob and Mia.
    purchase("p5", "c", 0, R"({"kind":"wallet_topup"})", 2700);
    purchase("p6", "c", 5000, R"({"kind":"wallet_topup"})", 200000);  // after the period
  }
  // Keys in extra are merged over the default filter and win over it. Being static, it also serves
  // tests that use a plain Desk without the seeded rows.
  static Json period(Json extra = Json::object()) {
    Json f = {{"date_key", "custom"}, {"from", 1000}, {"to", 100000}};
    f.update(extra);
    return {{"filter", f}, {"weekDay", 0}};
  }
  std::string today_only;
};

TEST(MemberUsageStats, TheReportAddsUpTheMoneyTakenForMembers) {
  ReportDesk d;
  auto const s = d.ok_call("get_member_usage_stats", ReportDesk::period());
  EXPECT_EQ(s["total_members"], 3);
  // Activity comes from closed sessions inside the period, not from last_seen: Mia has no
  // last_seen at all and Bob's 77 lies before the period, yet both count.
  EXPECT_EQ(s["active_members"], 2);
  EXPECT_EQ(s["total_sessions"], 3);
  EXPECT_EQ(s["total_duration"], (60 + 30 + 10) * 60);
  // Sessions: 500 - 100 + 150 taken; top-ups 1000 - 1000; packages 400 + 70;
  // debt payments 250.
  EXPECT_EQ(s["total_topup"], 0);
  EXPECT_EQ(s["total_package"], 470);
  EXPECT_EQ(s["total_revenue"], 550 + 0 + 470 + 250);

  ASSERT_EQ(s["top_members"].size(), 2u);
  // total_spent is session money only, 500 - 100 = 400; Mia's purchases of 250 and 70 appear under
  // top_purchasers instead. The duration is (60 + 30) minutes in seconds.
  EXPECT_EQ(s["top_members"][0], (Json{{"member_id", "m"}, {"username", "mia"}, {"display_name", "Mia"},
                                       {"session_count", 2}, {"total_duration", 5400}, {"total_spent", 400},
                                       {"last_seen", nullptr}}));
  EXPECT_EQ(s["top_members"][1]["total_spent"], 150);
  EXPECT_EQ(s["top_members"][1]["last_seen"], 77);

  ASSERT_EQ(s["top_purchasers"].size(), 2u);
  // Bob's top-up of 1000 comes from the purchases and its refund from the ledger, and they cancel
  // to 0. That leaves his package of 400, ahead of Mia's 70 + 250 = 320.
  EXPECT_EQ(s["top_purchasers"][0], (Json{{"member_id", "b"}, {"username", "bob"}, {"display_name", "Bob"},
                                          {"topup_minor", 0}, {"package_minor", 400}, {"debt_payment_minor", 0},
                                          {"total_minor", 400}}));
  EXPECT_EQ(s["top_purchasers"][1]["package_minor"], 70);
  EXPECT_EQ(s["top_purchasers"][1]["debt_payment_minor"], 250);
  EXPECT_EQ(s["top_purchasers"][1]["total_minor"], 320);

  // The series is summed and not checked day by day, so the result does not depend on which
  // calendar day a session falls. The sums must match total_duration and total_sessions.
  std::int64_t seconds = 0, count = 0;
  for (auto const& p : s["daily_series"]) {
    seconds += p["value"].get<std::int64_t>();
    count += p["count"].get<std::int64_t>();
  }
  EXPECT_EQ(seconds, 6000);
  EXPECT_EQ(count, 3);

  // One member: the counts stay cafe-wide, the money is Mia's alone.
  auto const mia = d.ok_call("get_member_usage_stats", ReportDesk::period({{"member_id", "m"}}));
  EXPECT_EQ(mia["total_members"], 3);
  EXPECT_EQ(mia["active_members"], 2);
  // Sessions do follow the member filter, unlike the two member counts above: only Mia's two
  // remain.
  EXPECT_EQ(mia["total_sessions"], 2);
  EXPECT_EQ(mia["total_revenue"], 400 + 70 + 250);
  EXPECT_EQ(mia["top_purchasers"].size(), 1u);
}

TEST(MemberUsageStats, PurchaseSumsStopAtTheLargestAmount) {
  Desk d;
  d.sign_in(d.admin);
  // Two top-ups of 9.0e18 make 1.8e19, above the 64-bit limit of about 9.22e18, so the sum must
  // stop at the limit. The single package still fits and stays exact, but adding it to the capped
  // top-ups caps the revenue and the member's total as well. SQLite's own SUM would fail with an
  // integer overflow here.
  d.sql("INSERT INTO member_campaign_purchases (id, member_id, purchased_at, payment_minor, snapshot_json) VALUES "
        "('a', 'm', 5000, 9000000000000000000, '{\"kind\":\"wallet_topup\"}'), "
        "('b', 'm', 5000, 9000000000000000000, '{\"kind\":\"wallet_topup\"}'), "
        "('c', 'm', 5000, 9000000000000000000, '{\"kind\":\"package\"}')");
  auto const s = d.ok_call("get_member_usage_stats", ReportDesk::period());
  auto const max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(s["total_topup"], max);
  EXPECT_EQ(s["total_package"], 9000000000000000000LL);
  EXPECT_EQ(s["total_revenue"], max);
  ASSERT_EQ(s["top_purchasers"].size(), 1u);
  EXPECT_EQ(s["top_purchasers"][0]["total_minor"], max);
}

TEST(MemberUsageStats, PeriodAndAccessFaultsAreNamed) {
  ReportDesk d;
  struct Case {
    Json filter;
    // Points at a cashier held by the desk, which outlives the table; null stands for nobody
    // signed in.
    std::string const* cashier;
    char const* answer;
  };
  // A missing 'from' is reported before a missing 'to', and a filter without a date_key still has
  // to bring both bounds. The faults of the filter are tried as admin, so rights cannot hide them.
  Case const cases[] = {
      {{{"date_key", "nextYear"}}, &d.admin, "Invalid or unsupported date_key"},
      {{{"date_key", "custom"}, {"to", 5}}, &d.admin, "Missing 'from' timestamp"},
      {{{"from", 5}}, &d.admin, "Missing 'to' timestamp"},
      {{{"date_key", "thisWeek"}}, &d.admin, "<ok>"},
      {{{"date_key", "thisWeek"}}, &d.reader, "cashierPermissionDenied"},
      // Narrowed to today: the missing bounds no longer matter.
      {{{"date_key", "custom"}}, &d.today_only, "<ok>"},
      {{{"date_key", "custom"}}, &d.editor, "Missing 'from' timestamp"},
      {{{"date_key", "thisWeek"}}, nullptr, "cashierRequired"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.filter.dump());
    if (c.cashier) {
      d.sign_in(*c.cashier);
    } else {
      // The desk signed the administrator in when it was built, so the cashier has to be removed
      // explicitly. The temporary lock ends with this statement, before the command runs.
      d.state->server->lock_blocking()->replace_cashier(std::nullopt);
    }
    EXPECT_EQ(d.error_of("get_member_usage_stats", {{"filter", c.filter}, {"weekDay", 0}}), c.answer);
  }
}

}  // namespace
