// Members for walk-in guests and app users, and the signup and card marks of
// guest sessions, on a real schema.

#include <gtest/gtest.h>

#include <ctime>

#include "store_fixtures.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_db/members/walkin.hpp"

namespace {

using namespace vz_test;
namespace mq = veradazud_db::members::queries;
namespace sp = veradazud_db::members::social_profile;
using veradazud_types::types::general::Member;

// Adds an ordinary member with a password and returns the new id. An error is thrown, so that a
// broken setup does not look like a failure of the code under test.
std::string add(Connection& c, std::string const& username, std::string const& email = "") {
  Member m;
  m.username = username;
  m.display_name = username;
  m.plain_password = "pw";
  m.email = email;
  auto id = mq::add_member(c, m);
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

// Reduces a result to its error text, or "ok" on success, so one comparison covers both outcomes
// and a mismatch prints the actual error.
template <class T>
std::string error_of(veradazud_types::Result<T> const& r) {
  return r ? std::string("ok") : r.error();
}

std::int64_t members(Connection& c) { return int_of(c, "SELECT COUNT(*) FROM members"); }
// Adding a member also queues a notice for the cloud sync. The tests count this queue to see that
// an undone member leaves no notice either.
std::int64_t sync_rows(Connection& c) { return int_of(c, "SELECT COUNT(*) FROM cloud_sync_queue"); }

// Shows NULL as '<null>', which keeps it apart from an empty string. A column name cannot be a
// bound parameter, hence the joined text; the callers pass fixed column names.
std::string column(Connection& c, std::string const& col, std::string const& id) {
  return text_of(c, "SELECT COALESCE(" + col + ", '<null>') FROM members WHERE id = '" + id + "'");
}

// ---- provisioning ---------------------------------------------------------------

TEST(WalkinProvisioning, UsernameFromTheDisplayName) {
  SettlementDb db;
  auto& c = db.c();
  // The username is the name in lower case with just ASCII letters and digits kept, so the umlaut,
  // the blanks and the "!" drop out of the first one. It is cut at 20 characters, a to t in the
  // last case. The display name is trimmed and otherwise left as typed.
  struct Case {
    std::optional<std::string_view> name;
    char const* username;
    char const* display;
  } const cases[] = {
      {"  Grüne Ecke 1994! ", "grneecke1994", "Grüne Ecke 1994!"},
      {"!!!", "member", "!!!"},
      {std::nullopt, "member1", "Member"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd"},
  };
  // The cases share one database and their order matters: "!!!" leaves no usable character and
  // takes "member", so the guest without a name gets "member1".
  for (auto const& k : cases) {
    auto made = mq::provision_walkin_member(c, std::nullopt, k.name, std::nullopt, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->created);
    EXPECT_EQ(made->display_name, k.display);
    EXPECT_EQ(column(c, "username", made->member_id), k.username);
    EXPECT_EQ(column(c, "memo", made->member_id), mq::WALKIN_MEMO);
    // Nobody can sign in to it with an empty password.
    EXPECT_FALSE(mq::member_login(c, k.username, ""));
  }
}

TEST(WalkinProvisioning, EveryNumberedNameTakenFallsBackToAUuidSuffix) {
  SettlementDb db;
  auto& c = db.c();
  // Fills the table with "Member" and "member1" to "member999". The capital M also shows that a
  // username counts as taken regardless of letter case.
  must(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
              "INSERT INTO members (id, username, password_hash, display_name) "
              "SELECT 'm' || i, CASE i WHEN 0 THEN 'Member' ELSE 'member' || i END, 'x', 'M' FROM n"));
  auto made = mq::provision_walkin_member(c, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  auto const username = column(c, "username", made->member_id);
  // Seven characters of "member_" plus a suffix of eight make 15.
  ASSERT_EQ(username.size(), 15u) << username;
  EXPECT_EQ(username.substr(0, 7), "member_");
}

TEST(WalkinProvisioning, TokenAndEmailFindTheMemberTheyBelongTo) {
  SettlementDb db;
  auto& c = db.c();
  auto const linked = add(c, "linked", "l@x.com");
  ASSERT_TRUE(mq::set_member_cloud_link_token(c, linked, "tok-1"));
  auto const by_mail = add(c, "mailer", "Ann@X.com");
  // Written straight into the table to get an empty token, as opposed to NULL.
  must(c.exec("UPDATE members SET cloud_link_token = '' WHERE id = ?1", by_mail));
  auto const before = members(c);

  // The token decides, after trimming, although the e-mail belongs to nobody. The given name is
  // ignored because an existing member keeps its own.
  auto found = mq::provision_walkin_member(c, std::string_view("other@x.com"), std::string_view("Ignored"),
                                           std::string_view("+1 555"), std::string_view(" tok-1 "));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (mq::WalkinMember{linked, "linked", false}));
  EXPECT_EQ(column(c, "mobile", linked), "+1 555") << "the mobile is applied to a member found";

  // The e-mail in another letter case; an empty token is no token: it is written.
  auto mailed = mq::provision_walkin_member(c, std::string_view("ann@x.com"), std::nullopt, std::nullopt,
                                            std::string_view("tok-2"));
  ASSERT_TRUE(mailed) << mailed.error();
  EXPECT_EQ(*mailed, (mq::WalkinMember{by_mail, "mailer", false}));
  EXPECT_EQ(**mq::member_cloud_link_token(c, by_mail), "tok-2");
  EXPECT_EQ(members(c), before);

  // A member found by e-mail that holds another token: nothing changes.
  auto clash = mq::provision_walkin_member(c, std::string_view("l@x.com"), std::nullopt, std::string_view("+1 777"),
                                           std::string_view("tok-3"));
  // The e-mail leads to the member that holds tok-1, and tok-3 would replace it. The refusal comes
  // with no change at all, so the mobile sent along is not stored either.
  EXPECT_EQ(error_of(clash), "alreadyLinked");
  EXPECT_EQ(column(c, "mobile", linked), "+1 555");
}

TEST(WalkinProvisioning, NewAppMembersAndFailuresThatUndoThem) {
  SettlementDb db;
  auto& c = db.c();
  auto const holder = add(c, "holder");
  ASSERT_TRUE(mq::set_member_mobile(c, holder, "+9 999"));
  // Only a self-declared e-mail and an inactive token holder exist.
  auto const declared = add(c, "declared");
  // An e-mail the member merely declared proves nothing about who owns it, so it must not lead an
  // app user to this account.
  must(c.exec("UPDATE members SET email = 'new@x.com', email_self_declared = 1 WHERE id = ?1", declared));
  auto const inactive = add(c, "sleeper");
  // This member holds a token but is not active, so the token must not find it.
  must(c.exec("UPDATE members SET active = 0, cloud_link_token = 'tok-z' WHERE id = ?1", inactive));

  auto const rows = members(c);
  auto const notices = sync_rows(c);
  // The e-mail matches no usable account, so a new member is made first. Then the mobile turns out
  // to belong to the holder, and the whole call is rolled back.
  auto taken = mq::provision_walkin_member(c, std::string_view("new@x.com"), std::nullopt, std::string_view("+9 999"),
                                           std::nullopt);
  EXPECT_EQ(error_of(taken), "phoneAlreadyLinked");
  EXPECT_EQ(members(c), rows) << "the member made in the same call is undone";
  EXPECT_EQ(sync_rows(c), notices) << "and so is its cloud-sync notice";

  // The same e-mail without the mobile now succeeds. The new member receives tok-z although the
  // inactive one still has it, so a token is not unique across all rows.
  auto made = mq::provision_walkin_member(c, std::string_view("new@x.com"), std::nullopt, std::nullopt,
                                          std::string_view("tok-z"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_NE(made->member_id, declared);
  EXPECT_NE(made->member_id, inactive);
  // Without a name, the part of the e-mail before the @ serves as display name and username.
  EXPECT_EQ(made->display_name, "new");
  EXPECT_EQ(column(c, "username", made->member_id), "new");
  // A member made from an e-mail and a token carries another memo than the walk-in guests above,
  // who came with neither.
  EXPECT_EQ(column(c, "memo", made->member_id), mq::APP_MEMBER_MEMO);
  EXPECT_EQ(column(c, "cloud_link_token", made->member_id), "tok-z");

  // The e-mail does find this member, but its mobile login is blocked. The call must stop before
  // the token is written, which the NULL column confirms.
  auto blocked_id = add(c, "blocked", "b@x.com");
  ASSERT_TRUE(sp::set_member_mobile_login_blocked(c, blocked_id, true));
  EXPECT_EQ(error_of(mq::provision_walkin_member(c, std::string_view("b@x.com"), std::nullopt, std::nullopt,
                                                 std::string_view("tok-b"))),
            "mobile_login_blocked");
  EXPECT_EQ(column(c, "cloud_link_token", blocked_id), "<null>");
}

// ---- members from the walk-in form -------------------------------------------------

TEST(WalkinForm, CredentialChecksComeInOrderAndLeaveNothing) {
  SettlementDb db;
  auto& c = db.c();
  add(c, "taken");
  // Ticket usernames block member usernames too. "HELD" is refused although the ticket is called
  // "held", so this comparison ignores letter case as well.
  must(c.exec("INSERT INTO tickets (id, username, password_hash) VALUES ('t1', 'held', 'x')"));
  auto const rows = members(c);
  struct Case {
    char const* username;
    char const* password;
    char const* mobile;
    char const* error;
  } const cases[] = {
      {"  ", "pw", "", "usernameRequired"},
      {"Ticket-7", "pw", "", "invalidUsername"},
      {"HELD", "pw", "", "invalidUsername"},
      {"fresh", "   ", "", "passwordTooWeak"},
      {"TAKEN", "pw", "", "usernameTaken"},
  };
  for (auto const& k : cases) {
    EXPECT_EQ(error_of(mq::create_walkin_member_with_extras(c, k.username, k.password, "", k.mobile, {})), k.error)
        << k.username;
    // The check without saving must give the same error as the real creation, so that a form can
    // rely on its answer.
    EXPECT_EQ(error_of(mq::check_walkin_member_credentials(c, k.username, k.password, "", k.mobile)), k.error)
        << k.username;
  }
  EXPECT_EQ(members(c), rows);
  // The dry run passes twice for the same name and writes nothing.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_of(mq::check_walkin_member_credentials(c, "Ny", "pw", "", "")), "ok");
  // Had the dry run left "Ny" behind, its second pass would have ended in usernameTaken.
  EXPECT_EQ(members(c), rows);
  // The dry run must also leave no transaction open on the connection, or later work would become
  // part of it.
  EXPECT_FALSE(c.in_transaction());
}

TEST(WalkinForm, MemberWithItsSelfDeclaredExtras) {
  SettlementDb db;
  auto& c = db.c();
  std::string const long_name(200, 'n');
  // The blanks around the e-mail and the national id and the capitals in the gender are
  // deliberate: the values are cleaned before they are stored.
  mq::WalkinMemberExtras x{.email = " g@x.com ", .date_of_birth = "2000-01-31", .gender = "FEMALE",
                           .national_id = " A1234 "};
  auto made = mq::create_walkin_member_with_extras(c, "  Ülkü ", "  s3cret  ", long_name, " +90 555 ", x);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  auto const& id = made->member_id;
  // Display names are cut at 120 characters, so 200 go in and 120 come out, both in the result and
  // in the table.
  EXPECT_EQ(made->display_name, std::string(120, 'n'));
  // A typed username keeps its letters outside ASCII and is put into lower case, Ü included. Names
  // derived by provisioning drop such letters instead.
  EXPECT_EQ(column(c, "username", id), "ülkü");
  EXPECT_EQ(column(c, "display_name", id), std::string(120, 'n'));
  EXPECT_EQ(column(c, "mobile", id), "+90 555");
  // The trailing 1 marks the e-mail as declared by the guest, which is what keeps it from matching
  // an app identity below.
  EXPECT_EQ(column(c, "email", id) + "/" + column(c, "email_self_declared", id), "g@x.com/1");
  EXPECT_EQ(column(c, "gender", id), "female");
  EXPECT_EQ(column(c, "date_of_birth", id) + "/" + column(c, "dob_self_declared", id), "2000-01-31/1");
  EXPECT_EQ(column(c, "national_id", id), "A1234");
  EXPECT_TRUE(mq::member_login(c, "ülkü", "s3cret")) << "the password is stored trimmed";
  // A self-declared e-mail never matches an app identity.
  EXPECT_FALSE(mq::get_member_id_by_email(c, "g@x.com"));
  // No display name: the username stands in.
  auto bare = mq::create_walkin_member_with_extras(c, "bare", "pw", "  ", "", {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->display_name, "bare");
}

TEST(WalkinForm, AFailingExtraOrMobileUndoesTheMember) {
  SettlementDb db;
  auto& c = db.c();
  auto const holder = add(c, "holder");
  ASSERT_TRUE(mq::set_member_mobile(c, holder, "+1 111"));
  auto const rows = members(c);
  auto const notices = sync_rows(c);
  // 30 February has the right form but is no real date. The e-mail beside it is fine, so the test
  // also shows that a good extra does not save the member.
  mq::WalkinMemberExtras bad_date{.email = "e@x.com", .date_of_birth = "2001-02-30"};
  EXPECT_EQ(error_of(mq::create_walkin_member_with_extras(c, "guest", "pw", "G", "", bad_date)),
            "invalidDateOfBirth");
  EXPECT_EQ(error_of(mq::create_walkin_member_with_extras(c, "guest", "pw", "G", "+1 111", {})),
            "phoneAlreadyLinked");
  // The dry run covers the mobile as well as the name and password.
  EXPECT_EQ(error_of(mq::check_walkin_member_credentials(c, "guest", "pw", "G", "+1 111")), "phoneAlreadyLinked");
  EXPECT_EQ(members(c), rows);
  // The queue is compared too, since a notice left behind would announce a member that does not
  // exist.
  EXPECT_EQ(sync_rows(c), notices);
}

// ---- signup and card marks ---------------------------------------------------------

TEST(WalkinMarks, ClaimOnceReleaseAndClaimAgain) {
  SettlementDb db;
  auto& c = db.c();
  EXPECT_FALSE(*mq::walkin_signup_used(c, "s1"));
  EXPECT_TRUE(*mq::claim_walkin_signup(c, "s1", "mac-a"));
  // The first claim wins: the second one gets false, and the mark keeps mac-a.
  EXPECT_FALSE(*mq::claim_walkin_signup(c, "s1", "mac-b"));
  EXPECT_EQ(text_of(c, "SELECT mac FROM walkin_signup_marks WHERE session_id = 's1'"), "mac-a");
  EXPECT_TRUE(*mq::walkin_signup_used(c, "s1"));
  ASSERT_TRUE(mq::release_walkin_signup(c, "s1"));
  EXPECT_FALSE(*mq::walkin_signup_used(c, "s1"));
  // After the release the session is free again, even for another station.
  EXPECT_TRUE(*mq::claim_walkin_signup(c, "s1", "mac-b"));
  // Releasing a session that has no mark is not an error.
  ASSERT_TRUE(mq::release_walkin_signup(c, "never"));
}

TEST(WalkinMarks, AtMostThreeGiftsPerStationInTheRollingDay) {
  SettlementDb db;
  auto& c = db.c();
  // The time is read once, so the stored marks and the start of the window are exact relative to
  // each other even if the clock moves on during the test.
  std::int64_t const now = std::time(nullptr);
  std::int64_t const since = now - 86400;
  // Three gifts on station A; the oldest was claimed exactly at the window's start.
  must(c.exec("INSERT INTO walkin_signup_marks (session_id, mac, gift_minutes, created_at) VALUES "
              "('a1', 'A', 30, ?1), ('a2', 'A', 30, ?2), ('a3', 'A', 30, ?2), ('old', 'A', 30, ?3)",
              since, now, since - 1));
  // A claim alone does not use up the limit; what counts is a reserved gift. The claim is still
  // needed, because a gift is stored on the mark of its session.
  ASSERT_TRUE(*mq::claim_walkin_signup(c, "a4", "A"));
  ASSERT_TRUE(*mq::claim_walkin_signup(c, "b1", "B"));
  EXPECT_FALSE(*mq::reserve_walkin_gift(c, "a4", "A", 30, since, 3));
  EXPECT_TRUE(*mq::reserve_walkin_gift(c, "b1", "B", 45, since, 3)) << "another station has its own limit";
  EXPECT_FALSE(*mq::reserve_walkin_gift(c, "b1", "B", 60, since, 3)) << "one gift per session";
  // The refused second gift of 60 minutes must not have replaced the 45.
  EXPECT_EQ(int_of(c, "SELECT gift_minutes FROM walkin_signup_marks WHERE session_id = 'b1'"), 45);
  EXPECT_FALSE(*mq::reserve_walkin_gift(c, "nomark", "B", 30, since, 3));
  // Reserving for a session without a mark fails and does not create the mark.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM walkin_signup_marks WHERE session_id = 'nomark'"), 0);

  // A second later the oldest mark no longer counts.
  EXPECT_TRUE(*mq::reserve_walkin_gift(c, "a4", "A", 30, since + 1, 3));
  // A released gift no longer counts and can be reserved again.
  ASSERT_TRUE(mq::release_walkin_gift(c, "a4"));
  // Two gifts have to be given back. With the earlier window a1 counts again, so a1, a2, a3 and a4
  // make four, and releasing a4 alone would still leave three.
  ASSERT_TRUE(mq::release_walkin_gift(c, "a2"));
  EXPECT_TRUE(*mq::reserve_walkin_gift(c, "a4", "A", 20, since, 3));
  // The new length of 20 replaces the 30 of the released gift.
  EXPECT_EQ(int_of(c, "SELECT gift_minutes FROM walkin_signup_marks WHERE session_id = 'a4'"), 20);
}

TEST(WalkinMarks, CardShownOnceAndOldMarksPruned) {
  SettlementDb db;
  auto& c = db.c();
  std::int64_t const now = std::time(nullptr);
  // Two marks are ten seconds past their lifetime and one has a minute left. The minute gives the
  // test time to run before "edge" expires too.
  must(c.exec("INSERT INTO walkin_card_shown (session_id, created_at) VALUES ('old1', ?1), ('old2', ?1), "
              "('edge', ?2)",
              now - mq::WALKIN_CARD_MARK_LIFETIME_SECS - 10, now - mq::WALKIN_CARD_MARK_LIFETIME_SECS + 60));
  // The return value is the number of old marks removed. Pruning happens just when a new mark is
  // stored, so the two expired rows stay for now.
  EXPECT_EQ(*mq::mark_walkin_card_shown(c, "edge"), 0u) << "already marked: nothing pruned";
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM walkin_card_shown"), 3);
  // A session not yet marked adds its row and clears away both expired ones, leaving "edge" and
  // "s1".
  EXPECT_EQ(*mq::mark_walkin_card_shown(c, "s1"), 2u);
  auto ids = *mq::walkin_card_shown_ids(c);
  // Sorted first, so the check does not depend on the order in which the ids are returned.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"edge", "s1"}));
}

}  // namespace
