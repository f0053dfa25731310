// The station policies' own rules, without a station.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/station_policies/restrictions.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_server/models/station_policies/welcome_message.hpp"
#include "veradazud_types/crypto.hpp"

namespace {

namespace ag = veradazud_server::models::age_gate;
namespace wm = veradazud_server::models::welcome_message;
namespace wfr = veradazud_server::models::web_filter;
namespace cs = veradazud_types::types::client_server;
namespace cm = veradazud_types::types::client_menu;
namespace cr = veradazud_types::types::client_restrictions;
namespace ar = veradazud_types::types::age_restriction;
namespace st = veradazud_types::types::settings;
using namespace std::chrono;

// An unordered set has no fixed order, so the ids are sorted before they are compared with a
// written list.
std::vector<std::string> sorted(std::unordered_set<std::string> const& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

// ---- age gate ----

struct GateCase {
  char const* what;
  // Whether somebody of unknown age may use rated applications.
  bool allow_unknown;
  bool guest;
  std::optional<ag::DateOfBirth> dob;  // none: the lookup failed
  std::vector<std::string> gated;      // app ids, sorted
};

// The day is fixed at 1 March 2025, so the ages in the rows do not shift with the real date. Where
// the age is unknown and refused, even the application rated 0 is gated.
TEST(AgeGate, DecisionOverTheRatings) {
  // Ratings 0, 16 and 18; the member is 17 on the day unless said otherwise.
  std::vector<ar::MenuAppAgeRating> const ratings = {
      {"kids", 0, std::nullopt}, {"teen", 16, std::nullopt}, {"racer", 18, "racer.exe"}};
  std::vector<ar::RatedAppPaths> const apps = {
      {"kids", R"(C:\Games\Kids\KIDS.EXE)", std::nullopt}, {"teen", "steam://rungameid/1", std::nullopt}, {"racer", "", std::nullopt}};
  // The second argument marks a date that the member entered themselves; by default it counts as
  // confirmed.
  auto const dob = [](char const* d, bool self = false) { return std::optional(ag::DateOfBirth{d, self}); };
  std::vector<std::string> const all = {"kids", "racer", "teen"};
  std::vector<std::string> const none;
  // A guest or a missing, impossible or future date follows the setting for unknown ages, but a
  // failed lookup gates everything even when unknown ages are allowed. A birthday counts from the
  // day itself: born 2007-03-01 is 18 today, born 2007-03-02 is still 17. A self-declared date is
  // not accepted while unknown ages are refused. When they are allowed it still counts against the
  // member, so a declared 17 keeps "racer" gated.
  GateCase const cases[] = {
      {"guest, unknown refused", false, true, std::nullopt, all},
      {"guest, unknown allowed", true, true, std::nullopt, none},
      {"lookup failed, unknown refused", false, false, std::nullopt, all},
      {"lookup failed, unknown allowed", true, false, std::nullopt, all},
      {"born 29 Feb 2008: 17 on 1 March 2025", false, false, dob("2008-02-29"), {"racer"}},
      {"16 on the day before the birthday", false, false, dob("2008-03-02"), {"racer"}},
      {"18 only tomorrow", false, false, dob("2007-03-02"), {"racer"}},
      {"18 today", false, false, dob("2007-03-01"), none},
      {"adult", false, false, dob("1990-01-01"), none},
      {"no date, unknown refused", false, false, dob(""), all},
      {"no date, unknown allowed", true, false, dob("  "), none},
      {"impossible date", false, false, dob("2008-02-30"), all},
      {"other form of date", false, false, dob("30.01.2008"), all},
      {"born in the future", false, false, dob("2030-01-01"), all},
      {"future date, unknown allowed", true, false, dob("2030-01-01"), none},
      {"self-declared adult, unknown refused", false, false, dob("1990-01-01", true), all},
      {"self-declared adult, unknown allowed", true, false, dob("1990-01-01", true), none},
      {"self-declared 17, unknown allowed", true, false, dob("2008-02-29", true), {"racer"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    ag::Inputs in;
    in.settings = {true, c.allow_unknown};
    in.guest = c.guest;
    in.dob = c.dob;
    // Ratings and applications are passed as pointers to the lists above, which must live until
    // decide() has returned.
    in.ratings = &ratings;
    in.apps = &apps;
    in.today = 2025y / March / 1;
    auto const gate = ag::decide(in);
    // When nothing is to be blocked there is no gate at all, rather than a gate with empty lists.
    if (c.gated.empty()) {
      EXPECT_FALSE(gate);
      continue;
    }
    ASSERT_TRUE(gate);
    EXPECT_EQ(sorted(gate->blocked_app_ids), c.gated);
  }
}

// A guest with unknown ages refused has every rated id gated, which leaves the executables as the
// part under test. They come out in lower case, each name once.
TEST(AgeGate, ExecutablesOnceInRatingOrderAndNothingWhenOff) {
  // "a" and "b" name the same file in different case and give one entry. "gone" has neither an
  // executable nor a menu application, so only its id is blocked. "d" has no executable of its own
  // and takes it from its menu path.
  std::vector<ar::MenuAppAgeRating> const ratings = {
      {"a", 18, "Shared.EXE"}, {"b", 18, "shared.exe"}, {"gone", 18, std::nullopt}, {"c", 18, "steam.exe"},
      {"d", 18, std::nullopt}};
  // The quoted path of "d" with its argument must come out as plain "dee.exe". The path of "c" is
  // there to show that c.exe is not used in place of steam.exe.
  std::vector<ar::RatedAppPaths> const apps = {{"d", R"("C:\D\Dee.exe" -fullscreen)", std::nullopt},
                                                {"c", R"(C:\C\c.exe)", std::nullopt}};
  ag::Inputs in;
  in.settings = {true, false};
  in.guest = true;
  in.ratings = &ratings;
  in.apps = &apps;
  in.today = 2025y / March / 1;
  auto const gate = ag::decide(in);
  ASSERT_TRUE(gate);
  EXPECT_EQ(sorted(gate->blocked_app_ids), (std::vector<std::string>{"a", "b", "c", "d", "gone"}));
  // The Steam client is never blocked, and then the paths are not consulted.
  EXPECT_EQ(gate->blocked_exes, (std::vector<std::string>{"shared.exe", "dee.exe"}));

  in.settings.enabled = false;
  EXPECT_FALSE(ag::decide(in));
  // Switched back on, so that the empty rating list alone accounts for the missing gate below.
  in.settings.enabled = true;
  std::vector<ar::MenuAppAgeRating> const no_ratings;
  in.ratings = &no_ratings;
  EXPECT_FALSE(ag::decide(in));
  // Menu applications that cannot be read: ids still gated, only the
  // ratings' own executables blocked.
  in.ratings = &ratings;
  in.apps = nullptr;
  auto const blind = ag::decide(in);
  ASSERT_TRUE(blind);
  // dee.exe is missing here because it could only be learned from the menu path.
  EXPECT_EQ(blind->blocked_exes, std::vector<std::string>{"shared.exe"});
}

// The status is looked at before the session: an idle station has no occupant even with a member's
// session on it. Cashier and admin sessions count as nobody, and a ticket counts as a guest. A
// member still counts while being moved.
TEST(AgeGate, OccupantOfTheStation) {
  struct Case {
    char const* what;
    cs::ClientStatus status;
    bool session;
    cs::UserType user;
    std::optional<std::string> member_id;
    ag::Occupant want;
  };
  Case const cases[] = {
      {"idle", cs::ClientStatus::Idle, true, cs::UserType::Member, "m1", {}},
      {"offline", cs::ClientStatus::Offline, false, cs::UserType::Guest, std::nullopt, {}},
      {"admin status", cs::ClientStatus::Admin, true, cs::UserType::Admin, std::nullopt, {}},
      {"cashier session", cs::ClientStatus::Online, true, cs::UserType::Cashier, std::nullopt, {}},
      {"guest", cs::ClientStatus::Online, true, cs::UserType::Guest, std::nullopt, ag::Occupant::guest()},
      {"ticket", cs::ClientStatus::Paused, true, cs::UserType::Ticket, std::nullopt, ag::Occupant::guest()},
      {"member", cs::ClientStatus::Busy, true, cs::UserType::Member, "m1", ag::Occupant::member("m1")},
      {"member being moved", cs::ClientStatus::ChangeTo, true, cs::UserType::Member, "m2",
       ag::Occupant::member("m2")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    veradazud_server::models::client::Client station;
    station.status = c.status;
    if (c.session) {
      station.session.emplace();
      station.session->user_type = c.user;
      if (c.member_id) {
        station.session->member.emplace();
        station.session->member->id = c.member_id;
      }
    }
    EXPECT_EQ(ag::occupant_of(station), c.want);
  }
  // Two members are equal only if their ids are, and a guest is not the same as an empty station.
  EXPECT_FALSE(ag::Occupant::member("a") == ag::Occupant::member("b"));
  EXPECT_FALSE(ag::Occupant::guest() == ag::Occupant{});

  // The status report's change test: a Stale occupant always changes.
  veradazud_server::models::client::Client station;
  station.status = cs::ClientStatus::Idle;
  EXPECT_FALSE(ag::note_occupant(station));
  station.last_age_gate_occupant = ag::Occupant::stale();
  // The call reports the change and also stores the present occupant, which is why the same call
  // right after it returns false.
  EXPECT_TRUE(ag::note_occupant(station));
  EXPECT_FALSE(ag::note_occupant(station));
}

TEST(AgeGate, AppliedToMenuAndRestrictions) {
  cm::ClientMenuData menu;
  menu.categories.resize(2);
  // "racer" stands between two other applications, so the check also shows that the remaining ones
  // keep their order.
  for (auto const* id : {"a", "racer", "b"}) {
    cm::MenuApp app;
    app.id = id;
    menu.categories[0].apps.push_back(app);
  }
  cm::MenuApp only;
  only.id = "racer";
  menu.categories[1].apps.push_back(only);
  ag::apply_to_menu(menu, ag::AgeGate{{"racer"}, {}});
  ASSERT_EQ(menu.categories.size(), 2u) << "categories stay, also when left empty";
  ASSERT_EQ(menu.categories[0].apps.size(), 2u);
  EXPECT_EQ(menu.categories[0].apps[0].id, "a");
  EXPECT_EQ(menu.categories[0].apps[1].id, "b");
  EXPECT_TRUE(menu.categories[1].apps.empty());

  struct Case {
    char const* what;
    bool enabled;
    std::vector<std::string> exes;
    bool want_enabled;
    std::vector<std::string> want_blocked;
  };
  // With restrictions on, the gate's executables join the existing list without repeating old.exe.
  // With restrictions off, they have to be switched on for the gate to work, and then only the
  // gate's executables are blocked: old.exe disappears from the list. The exempt free.exe is not
  // added in either case. A gate without executables changes nothing.
  Case const cases[] = {
      {"switched off, no executables", false, {}, false, {"old.exe"}},
      {"switched off, gated", false, {"racer.exe", "free.exe"}, true, {"racer.exe"}},
      {"switched on, gated", true, {"racer.exe", "old.exe", "free.exe"}, true, {"old.exe", "racer.exe"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    cr::ClientRestrictionsConfig config;
    config.enabled = c.enabled;
    config.blocked_apps = {"old.exe"};
    config.exempt_apps = {"free.exe"};
    // These three settings are filled so that it shows whether they survive. They must be cleared
    // when the gate switches the restrictions on, or rules that had been off would take effect
    // along with it.
    config.windows.task_manager = true;
    config.browser.incognito = true;
    config.hide_drives = {"D"};
    ag::apply_to_restrictions(config, ag::AgeGate{{"x"}, c.exes});
    EXPECT_EQ(config.enabled, c.want_enabled);
    EXPECT_EQ(config.blocked_apps, c.want_blocked);
    EXPECT_EQ(config.exempt_apps, std::vector<std::string>{"free.exe"});
    // True only for the second row, where the gate takes over a configuration that was switched
    // off.
    bool const replaced = !c.enabled && !c.exes.empty();
    EXPECT_EQ(config.windows.task_manager, !replaced);
    EXPECT_EQ(config.browser.incognito, !replaced);
    EXPECT_EQ(config.hide_drives.empty(), replaced);
  }
}

// ---- welcome message ----

st::WelcomeContent content(char const* locale, char const* body, char const* title = "Hi {member_name}") {
  // The default title contains a placeholder, which the payload test relies on to show that titles
  // are filled as well.
  return {locale, title, body, "Accept", "OK"};
}

// Escaping touches only the inserted values: the asterisks in "Cafe *1*" get backslashes, while
// those of "*bold*" in the text itself stay as formatting. Placeholder names are case-sensitive,
// and unknown ones stay as written.
TEST(WelcomeMessage, Placeholders) {
  wm::Placeholders const p{"a_b", "Cafe *1*", "PC-1", "2025-03-01"};
  struct Case {
    char const* text;
    bool escape;
    char const* want;
  };
  Case const cases[] = {
      {"Hi {member_name}", false, "Hi a_b"},
      {"Hi {member_name}", true, "Hi a\\_b"},
      {"{cafe_name}: {client_name}", true, "Cafe \\*1\\*: PC-1"},
      {"{date} and {date}", false, "2025-03-01 and 2025-03-01"},
      {"{Date} {member} {}", false, "{Date} {member} {}"},
      {"*bold* {client_name}", true, "*bold* PC-1"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.apply(c.text, c.escape), c.want);
  }
  // An earlier value holding a later placeholder is filled too.
  wm::Placeholders const chained{"{cafe_name}", "Cafe", "", ""};
  EXPECT_EQ(chained.apply("{member_name}", false), "Cafe");
  // A text full of placeholders stays bounded.
  std::string const long_name(1000, 'n');
  wm::Placeholders const big{long_name, "", "", ""};
  std::string many;
  // Filled without a limit, this would grow to 20000 * 1000 = 20 million characters.
  for (int i = 0; i < 20000; ++i) many += "{member_name}";
  EXPECT_LE(big.apply(many, true).size(), wm::FILLED_TEXT_LIMIT);
}

// The language asked for is tried first, ignoring case, outer blanks and a region after "-" or
// "_", so "pt_BR" finds "PT". A version with a blank body counts as missing, which is why "fr"
// falls back to the default "de".
TEST(WelcomeMessage, PickedVersion) {
  st::WelcomeMessageConfig cfg;
  cfg.default_locale = "de";
  cfg.contents = {content("en", "english"), content("PT", "portugues"), content("fr", "   "), content("de", "deutsch")};
  struct Case {
    char const* locale;
    char const* want;  // the body, or nullptr for none
  };
  Case const cases[] = {
      {"pt-BR", "portugues"}, {"pt_BR", "portugues"}, {" EN ", "english"}, {"fr", "deutsch"},
      {"it", "deutsch"},      {"", "deutsch"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.locale);
    auto const* picked = wm::pick_content(cfg, c.locale);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->body_markdown, c.want);
  }
  // No version has this locale, so neither the request nor the default matches and the last
  // fallback is reached.
  cfg.default_locale = "xx";
  EXPECT_EQ(wm::pick_content(cfg, "it")->body_markdown, "english") << "the first with a body";
  cfg.contents = {content("en", " ")};
  // nullptr is a normal result when no version has a body, so callers must check for it before
  // using the pointer.
  EXPECT_EQ(wm::pick_content(cfg, "en"), nullptr);
  cfg.contents.clear();
  EXPECT_EQ(wm::pick_content(cfg, "en"), nullptr);
}

TEST(WelcomeMessage, FingerprintAndItsShape) {
  st::WelcomeMessageConfig cfg;
  // The exact JSON is pinned, with its key order and default values. Any change to it would alter
  // the hash of an unchanged message, and a message shown on change would then appear again to
  // members who had already accepted it.
  EXPECT_EQ(wm::content_hash(cfg),
            veradazud_types::crypto::sha256_hex(R"({"contents":[],"require_accept":false,"style":"Card",)"
                                                R"("accent_color":"#3b82f6","image_asset_checksum":""})"));
  cfg.contents = {content("en", "one"), content("pt", "dois")};
  auto const base = wm::content_hash(cfg);
  EXPECT_EQ(base.size(), 64u);
  // Each edit is made on a fresh copy of `cfg`, so the edits do not add up and each result speaks
  // for one field.
  auto changed = [&](auto&& edit) {
    auto c = cfg;
    edit(c);
    return wm::content_hash(c) != base;
  };
  // The order of the versions is part of the hash, not only their texts.
  EXPECT_TRUE(changed([](auto& c) { std::swap(c.contents[0], c.contents[1]); }));
  EXPECT_TRUE(changed([](auto& c) { c.contents[1].body_markdown = "tres"; }));
  EXPECT_TRUE(changed([](auto& c) { c.require_accept = true; }));
  EXPECT_TRUE(changed([](auto& c) { c.style = st::WelcomeStyle::Banner; }));
  // Whom the message is for, when it appears and how long it must be read are not part of the
  // hash, so changing them does not make it a new message.
  EXPECT_FALSE(changed([](auto& c) { c.audience = st::WelcomeAudience::All; }));
  EXPECT_FALSE(changed([](auto& c) { c.timing = st::WelcomeTiming::Both; }));
  EXPECT_FALSE(changed([](auto& c) { c.min_read_secs = 5; }));

  struct Case {
    std::string text;
    bool valid;
  };
  // A valid hash has 1 to 64 hexadecimal digits in either case. The length need not be that of a
  // full SHA-256, as "0" shows.
  Case const shapes[] = {{std::string(64, 'A'), true}, {std::string(64, 'f'), true}, {"0", true},
                         {std::string(65, 'a'), false}, {"ab cd", false},            {"", false},
                         {"xyz", false}};
  for (auto const& c : shapes) EXPECT_EQ(wm::valid_hash(c.text), c.valid) << c.text;
}

TEST(WelcomeMessage, AudienceAndFrequency) {
  auto const today = 2025y / March / 1;
  std::tm noon{};
  // std::tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025. The -1 in
  // tm_isdst leaves it to mktime to find out whether summer time applies. mktime reads the fields
  // as local time, so the test holds in any time zone.
  noon.tm_year = 125;
  noon.tm_mon = 2;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  auto const today_noon = static_cast<std::int64_t>(std::mktime(&noon));
  std::tm late{};
  late.tm_year = 125;
  late.tm_mon = 1;
  late.tm_mday = 28;
  late.tm_hour = 23;
  late.tm_min = 59;
  late.tm_isdst = -1;
  // 28 February, 23:59, one minute before the day that counts as today.
  auto const yesterday_late = static_cast<std::int64_t>(std::mktime(&late));
  // A default history stands for a member who has never accepted the message.
  wm::AckHistory const never;
  wm::AckHistory const accepted_h{"h", today_noon, true};
  wm::AckHistory const accepted_other{"old", today_noon, true};
  wm::AckHistory const accepted_yesterday{"h", yesterday_late, true};
  struct Case {
    char const* what;
    st::WelcomeAudience audience;
    st::WelcomeFrequency frequency;
    bool member;
    wm::AckHistory history;
    bool want;
  };
  using A = st::WelcomeAudience;
  using F = st::WelcomeFrequency;
  // A guest sees the message even where the history says it was accepted, so the frequency rules
  // apply to members only. The audience is a condition of its own: EveryLogin does not help
  // somebody outside it. Once a day goes by the calendar date and not by 24 hours, so an
  // acceptance at 23:59 yesterday no longer counts.
  Case const cases[] = {
      {"guest, all", A::All, F::FirstLogin, false, accepted_h, true},
      {"guest, members only", A::Members, F::EveryLogin, false, never, false},
      {"member, guests only", A::Guests, F::EveryLogin, true, never, false},
      {"every login", A::Members, F::EveryLogin, true, accepted_h, true},
      {"first login, never accepted", A::All, F::FirstLogin, true, never, true},
      {"first login, accepted before", A::All, F::FirstLogin, true, accepted_h, false},
      {"on change, same text", A::All, F::OnChange, true, accepted_h, false},
      {"on change, changed text", A::All, F::OnChange, true, accepted_other, true},
      {"on change, never accepted", A::All, F::OnChange, true, never, true},
      {"once a day, earlier today", A::All, F::OncePerDay, true, accepted_h, false},
      {"once a day, 23:59 yesterday", A::All, F::OncePerDay, true, accepted_yesterday, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    st::WelcomeMessageConfig cfg;
    cfg.audience = c.audience;
    cfg.frequency = c.frequency;
    // "h" stands for the hash of the current message; a history holding "old" therefore belongs to
    // a changed one.
    EXPECT_EQ(wm::should_show(cfg, c.member, c.history, "h", today), c.want);
  }
}

// The reading time is capped at 60 s and the closing time at 120 s; smaller values and the caps
// themselves pass unchanged. The same member name is escaped in the Markdown body but not in the
// title.
TEST(WelcomeMessage, PayloadCapsTheTimes) {
  struct Case {
    std::uint32_t read, close, want_read, want_close;
  };
  for (auto const& c : {Case{90, 600, 60, 120}, Case{45, 100, 45, 100}, Case{60, 120, 60, 120}}) {
    st::WelcomeMessageConfig cfg;
    cfg.min_read_secs = c.read;
    cfg.auto_close_secs = c.close;
    cfg.contents = {content("en", "Hello {member_name}")};
    auto const p = wm::build_payload(cfg, cfg.contents[0], wm::Placeholders{"a_b", "", "", ""});
    EXPECT_EQ(p.min_read_secs, c.want_read);
    EXPECT_EQ(p.auto_close_secs, c.want_close);
    EXPECT_EQ(p.title, "Hi a_b");
    EXPECT_EQ(p.body_markdown, "Hello a\\_b");
    // The hash is taken from the configuration before names are filled in, so it is the same for
    // every member.
    EXPECT_EQ(p.content_hash, wm::content_hash(cfg));
    EXPECT_EQ(p.locale, "en");
  }
}

// ---- web filter ----

TEST(WebFilterRuntime, SupportedClientVersions) {
  namespace srv = veradazud_server::models::server;
  struct Case {
    char const* version;
    bool supported;
  };
  // Support begins with 5.2.1. A leading "v" and a suffix such as "-beta" do not matter, and text
  // that is not a version counts as unsupported.
  for (auto const& c : {Case{"5.2.1", true}, Case{"5.3.0", true}, Case{"6.0.0", true}, Case{"v5.2.1-beta", true},
                        Case{"5.2.0", false}, Case{"5.1.9", false}, Case{"4.9.9", false}, Case{"", false},
                        Case{"five", false}})
    EXPECT_EQ(srv::client_supports_web_filter(c.version), c.supported) << c.version;
}

// A new status replaces the whole earlier one for the same MAC text. The lookup does not fold
// case, so the upper-case spelling gets its own entry and leaves the first untouched.
TEST(WebFilterRuntime, StatusesKeptPerMacTextAndCut) {
  veradazud_types::types::web_filter::WebFilterClientStatus s;
  s.last_error = std::string(1000, 'e');
  wfr::record_status("02:aa:00:00:00:01", s);
  s.last_error = std::string(1'000'000, 'f');
  s.speed_limit_error = std::string(10, 'g');
  wfr::record_status("02:aa:00:00:00:01", s);
  // Without an error text, this status would clear the stored one if both spellings shared an
  // entry.
  s.last_error.reset();
  wfr::record_status("02:AA:00:00:00:01", s);
  auto mem = wfr::memory();
  // `kept` refers into the map reached through `mem`, so `mem` stays in scope while it is read.
  auto const& kept = mem->statuses.at("02:aa:00:00:00:01").first;
  EXPECT_EQ(kept.last_error, std::string(300, 'f')) << "the second replaced the first, cut to 300";
  EXPECT_EQ(kept.speed_limit_error, std::string(10, 'g'));
  EXPECT_FALSE(mem->statuses.at("02:AA:00:00:00:01").first.last_error) << "another spelling, another entry";
}

TEST(WebFilterRuntime, UnblockRequestsAreTrimmedAndCut) {
  std::string const reason40 = "0123456789012345678901234567890123456789";
  struct Case {
    std::string domain;
    std::string reason;
    std::string want_domain;
    std::string want_reason;
  };
  // A domain is trimmed, put in lower case and cut to 253 characters. A reason is cut to 32
  // characters, not bytes: the "é" takes two bytes in UTF-8 but counts once, so 31 of the 40 x's
  // follow it.
  Case const cases[] = {
      {" Example.COM ", reason40, "example.com", reason40.substr(0, 32)},
      {std::string(10240, 'A'), "é" + std::string(40, 'x'), std::string(253, 'a'), "é" + std::string(31, 'x')},
  };
  for (auto const& c : cases) {
    auto const ev = wfr::UnblockRequestEvent::of("02:aa", "", {c.domain, c.reason});
    EXPECT_EQ(ev.domain, c.want_domain);
    EXPECT_EQ(ev.reason, c.want_reason);
    auto const j = ev.to_json();
    // An empty name is still sent as an empty string instead of being left out.
    EXPECT_EQ(j["pcName"], "");
    EXPECT_EQ(j.size(), 4u);
  }
}

// Runs `f` with the process's time zone set to `tz`, then restores it.
template <class F>
void in_zone(char const* tz, F&& f) {
  char const* old = std::getenv("TZ");
  // Copied before setenv, which may overwrite or release the text that getenv pointed to.
  // Afterwards `old` only tells whether the variable was set.
  std::string const saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  f();
  // A variable that was not set must be removed again: an empty TZ is not the same as a missing
  // one, which means the system's own zone.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(WebFilterRuntime, LocalMidnight) {
  // 2024-06-10 22:30 UTC is 01:30 on the 11th at UTC+3: midnight there is
  // 21:00 UTC on the 10th.
  std::int64_t const at = 1718058600;
  // In a TZ string the sign is reversed, so "-3" lies three hours ahead of UTC. Local time is
  // 01:30, which makes midnight 5400 s ago.
  in_zone("<+03>-3", [&] { EXPECT_EQ(wfr::local_midnight(at), at - 5400); });
  in_zone("UTC0", [&] { EXPECT_EQ(wfr::local_midnight(at), at - (22 * 3600 + 1800)); });
  // Summer time begins at midnight on the first Sunday of October (1 Oct
  // 2023: that midnight never happens) and ends at 01:00 on the third Sunday
  // of February (18 Feb 2024: that midnight happens twice).
  char const* const south = "AAA3BBB,M10.1.0/0,M2.3.0/1";
  // Noon in local time on each of the three days. Summer time is UTC-2 and applies on both October
  // days; by noon on 18 February the clock is back at UTC-3.
  std::int64_t const oct1_noon = 1696168800, oct2_noon = 1696255200, feb18_noon = 1708268400;
  in_zone(south, [&] {
    // On a day whose midnight is missing or happens twice, the result is simply 24 hours earlier.
    // 2 October has one ordinary midnight and gives the usual 12 hours.
    EXPECT_EQ(wfr::local_midnight(oct1_noon), oct1_noon - 86400);
    EXPECT_EQ(wfr::local_midnight(feb18_noon), feb18_noon - 86400);
    EXPECT_EQ(wfr::local_midnight(oct2_noon), oct2_noon - 12 * 3600);
  });
  // The current day's start is at most a day back.
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(wfr::local_midnight(), now);
  // The extra hour leaves room for a day of 25 hours, when the clock is set back.
  EXPECT_GT(wfr::local_midnight(), now - 86400 - 3600);
}

// Categories are trimmed and put in lower case before they are compared, so " Adult" and "ADULT"
// become one "adult", and the unknown "x" is dropped. The profile is found although its MAC is
// written in upper case and the lookup uses lower case.
TEST(WebFilterRuntime, ProfileCategoriesAreKnownOnesOnce) {
  namespace wf = veradazud_types::types::web_filter;
  wf::WebFilterSettings s;
  s.mode = wf::InternetProtectionMode::Clients;
  wf::WebFilterProfile p;
  p.id = "kids";
  p.macs = {"02:AA:00:00:00:09"};
  p.categories = {" Adult", "ADULT", "x"};
  s.profiles = {p};
  auto const policy = veradazud_server::models::server::web_filter_for_mac(s, "02:aa:00:00:00:09");
  EXPECT_EQ(policy.categories, std::vector<std::string>{"adult"});
  EXPECT_TRUE(policy.enabled);
}

}  // namespace
