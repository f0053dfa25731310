// The member store: row mapping, normalisers, credentials, create, update,
// delete with their cloud-sync notices, setters, and the list with its count.

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "store_fixtures.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

using namespace vz_test;
namespace mq = veradazud_db::members::queries;
namespace gen = veradazud_types::types::general;
using gen::Member;
using gen::MemberListFilter;
using gen::MemberSort;
using gen::MemberSortDir;
using gen::MemberSortKey;

// The display name is copied from the username after it was moved in, so it keeps the same blanks
// and letter case.
Member member(std::string username, std::string password = "secret") {
  Member m;
  m.username = std::move(username);
  m.plain_password = std::move(password);
  m.display_name = m.username;
  return m;
}

// For set-up where the member must be created; a failure throws with its error. Cases that expect
// a refusal call mq::add_member themselves.
std::string add(Connection& c, Member const& m, mq::MemberIdentityExtras const& x = {}) {
  auto id = mq::add_member(c, m, x);
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

// Turns a result into text, with "ok" for success, so a wrong outcome prints its error code.
// Result<void> has an overload of its own, which is preferred over the template for that type.
std::string error_of(veradazud_types::Result<void> const& r) { return r ? std::string("ok") : r.error(); }
template <class T>
std::string error_of(veradazud_types::Result<T> const& r) {
  return r ? std::string("ok") : r.error();
}

std::string sync_rows(Connection& c) {
  // One entry per queued notice, in the order of insertion. COALESCE turns an empty queue into "",
  // so a test can compare with that to show that nothing was sent.
  return text_of(c, "SELECT COALESCE(group_concat(entity_type || '/' || op || '/' || payload, ' | '), '') FROM "
                    "(SELECT * FROM cloud_sync_queue ORDER BY rowid)");
}

std::string date_in_days(int days) {
  // Counts days from now in local time, so 0 is today's local date and 1 is tomorrow's. The text
  // takes 10 characters and its terminator, within the 16 of the buffer.
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// ---- row, normalisers, hash ------------------------------------------------------

TEST(MemberRow, MapsStoredValuesWithTheirDefaults) {
  SettlementDb db;
  auto& c = db.c();
  // Inserted with SQL because add_member clamps the discount and could not store -5 or 12000.
  must(c.exec("INSERT INTO members (id, username, display_name, member_discount_bps) VALUES "
              "('a', 'ann', 'Ann', NULL), ('b', 'bob', 'Bob', -5), ('c', 'cy', 'Cy', 12000)"));
  auto a = mq::get_member_by_id(c, "a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->gender, "unknown");
  EXPECT_EQ(a->member_discount_bps, 0);
  EXPECT_EQ(a->email, "");
  EXPECT_EQ(a->mobile, "");
  EXPECT_EQ(a->tier, "");
  EXPECT_EQ(a->memo, "");
  EXPECT_TRUE(a->active);
  EXPECT_EQ(a->max_connection, 1u);
  EXPECT_TRUE(a->plain_password.empty());
  EXPECT_EQ(mq::get_member_by_id(c, "b")->member_discount_bps, 0);
  // Reading raises a missing or negative discount to 0 but does not cap a large one. The cap of
  // 10000 is applied when a member is added or updated.
  EXPECT_EQ(mq::get_member_by_id(c, "c")->member_discount_bps, 12000);

  // A row without a username can't be mapped to a member and is reported like an id that does not
  // exist.
  must(c.exec("INSERT INTO members (id, username, display_name) VALUES ('d', NULL, 'Nameless')"));
  EXPECT_EQ(error_of(mq::get_member_by_id(c, "d")), "memberNotFound");
  EXPECT_EQ(error_of(mq::get_member_by_id(c, "nobody")), "memberNotFound");
}

TEST(MemberRow, Normalisers) {
  struct GenderCase {
    std::string in, out;
  };
  // Blanks and letter case are ignored, but only the full words count: "f" is not taken for
  // "female".
  for (auto const& g : std::vector<GenderCase>{
           {" Female ", "female"}, {"MALE", "male"}, {"f", "unknown"}, {"other", "unknown"}, {"", "unknown"}}) {
    EXPECT_EQ(mq::normalize_gender(g.in), g.out) << g.in;
  }
  // One input date and its expected outcome as a single text, so that a refusal, no date and a
  // stored date fit in one table.
  struct DobCase {
    std::optional<std::string> in;
    std::string out;  // "none", the stored date, or the error
  };
  // Both ends of the range are allowed: 1900-01-01 and today pass, the day before and the day
  // after do not. The calendar is checked as well, as 2000 has a 29 February and 2001 has none.
  for (auto const& d : std::vector<DobCase>{{std::nullopt, "none"},
                                            {"", "none"},
                                            {"   ", "none"},
                                            {"1899-12-31", "invalidDateOfBirth"},
                                            {"1900-01-01", "1900-01-01"},
                                            {" 2000-02-29 ", "2000-02-29"},
                                            {"2001-02-29", "invalidDateOfBirth"},
                                            {"31.12.2000", "invalidDateOfBirth"},
                                            {date_in_days(0), date_in_days(0)},
                                            {date_in_days(1), "invalidDateOfBirth"}}) {
    auto r = mq::normalize_date_of_birth(d.in ? std::optional<std::string_view>(*d.in) : std::nullopt);
    // There are two layers to unpack: the result may be an error, and a success may still hold no
    // date.
    std::string const got = !r ? r.error() : (*r ? **r : "none");
    EXPECT_EQ(got, d.out) << d.in.value_or("(none)");
  }
}

TEST(MemberRow, HashesDifferAndVerify) {
  // The same password hashed twice gives different texts, because Argon2 hashes take a salt.
  // Stored hashes can't be compared for equality and have to go through verify_password.
  auto const a = mq::hash_password("pw");
  auto const b = mq::hash_password("pw");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // Pins the algorithm and its cost parameters at the start of the stored text. Members and
  // cashiers share the format, as the cashier function verifies these hashes.
  EXPECT_EQ(a.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << a;
  EXPECT_TRUE(*veradazud_db::cashiers::queries::verify_password(a, "pw"));
  EXPECT_TRUE(*veradazud_db::cashiers::queries::verify_password(b, "pw"));
  // The trailing blank counts here: the hash check itself does no trimming.
  EXPECT_FALSE(*veradazud_db::cashiers::queries::verify_password(a, "pw "));
}

// ---- credentials -------------------------------------------------------------------

TEST(MemberCredentials, LoginAndPasswordChecks) {
  SettlementDb db;
  auto& c = db.c();
  auto const id = add(c, member("Ann", "pw"));
  // Usernames are matched without regard to letter case.
  EXPECT_TRUE(mq::member_login(c, "ANN", "pw"));
  // Trailing blank: the login tries the trimmed form, the plain check not.
  EXPECT_TRUE(mq::member_login(c, "ann", "pw "));
  EXPECT_FALSE(*mq::verify_member_password(c, id, "pw "));
  EXPECT_TRUE(*mq::verify_member_password(c, id, "pw"));
  EXPECT_FALSE(mq::member_login(c, "ann", "wrong"));
  // An unknown member gives a plain false and not an error.
  EXPECT_FALSE(*mq::verify_member_password(c, "nobody", "pw"));

  must(c.exec("UPDATE members SET active = 0 WHERE id = ?1", id));
  // The password is still right, so the refusal comes from the inactive flag alone.
  EXPECT_FALSE(mq::member_login(c, "ann", "pw"));
  EXPECT_EQ(*mq::get_member_active_by_id(c, id), std::optional<bool>(false));
  EXPECT_EQ(*mq::get_member_active_by_username(c, "ANN"), std::optional<bool>(false));
  // There are three answers: active, inactive, and none for an unknown member. A caller that
  // treats none as false loses that difference.
  EXPECT_EQ(*mq::get_member_active_by_id(c, "nobody"), std::nullopt);

  // Written with SQL because add_member stores a hash even for an empty password. A missing hash
  // and a blank one both count as no password.
  must(c.exec("INSERT INTO members (id, username, display_name, password_hash) VALUES ('n', 'nohash', 'N', NULL), "
              "('b', 'blank', 'B', '   ')"));
  EXPECT_FALSE(mq::member_login(c, "nohash", ""));
  EXPECT_FALSE(*mq::member_has_password(c, "n"));
  EXPECT_FALSE(*mq::member_has_password(c, "b"));
  EXPECT_FALSE(*mq::member_has_password(c, "nobody"));
  EXPECT_TRUE(*mq::member_has_password(c, id));

  ASSERT_TRUE(mq::update_last_seen(c, id));
  EXPECT_GT(int_of(c, "SELECT last_seen FROM members WHERE id = '" + id + "'"), 0);
  // An unknown id is a success that changes nothing, unlike the setters below, which report
  // memberNotFound.
  ASSERT_TRUE(mq::update_last_seen(c, "nobody"));
}

TEST(MemberCredentials, AccountWithoutPasswordOpensWithNone) {
  SettlementDb db;
  auto& c = db.c();
  auto const id = add(c, member("walkin", ""));
  // A hash is stored even though the password was empty, so this flag alone does not mean that the
  // account can be opened.
  EXPECT_TRUE(*mq::member_has_password(c, id));
  // The single blank matters because login also tries the trimmed form, which here is the empty
  // password.
  for (auto const* pw : {"", " ", "walkin"}) EXPECT_FALSE(mq::member_login(c, "walkin", pw)) << pw;
  EXPECT_FALSE(*mq::verify_member_password(c, id, ""));
}

TEST(MemberCredentials, Lookups) {
  SettlementDb db;
  auto& c = db.c();
  auto m = member("Ann");
  m.email = "ann@x.com";
  auto const id = add(c, m);
  EXPECT_EQ(*mq::get_member_userid(c, "ANN"), id);
  EXPECT_EQ(error_of(mq::get_member_userid(c, "zed")), "memberNotFound");
  EXPECT_TRUE(*mq::username_exists(c, "aNn"));
  EXPECT_FALSE(*mq::username_exists(c, "zed"));
  EXPECT_TRUE(mq::member_username_exists(c, "ANN"));
  EXPECT_EQ(mq::get_member_id_by_email(c, "ANN@X.COM"), id);
  // An address the member only declared must not identify the account, even when the text matches.
  must(c.exec("UPDATE members SET email_self_declared = 1"));
  EXPECT_EQ(mq::get_member_id_by_email(c, "ann@x.com"), std::nullopt);
  // The declared flag is cleared in the same statement, so the inactive flag is the only reason
  // left for the miss.
  must(c.exec("UPDATE members SET email_self_declared = 0, active = 0"));
  EXPECT_EQ(mq::get_member_id_by_email(c, "ann@x.com"), std::nullopt);

  // Pricing rule and debt switch.
  EXPECT_EQ(*mq::member_pricing_rule(c, id), mq::MemberPricingRule{});
  // Reading the rule of an unknown member gives the default rule, while setting it is an error. A
  // caller can't use the read to find out whether the member exists.
  EXPECT_EQ(*mq::member_pricing_rule(c, "nobody"), mq::MemberPricingRule{});
  ASSERT_TRUE(mq::set_member_pricing_rule(c, id, gen::MemberPricingMode::Custom, 1500));
  EXPECT_EQ(*mq::member_pricing_rule(c, id), (mq::MemberPricingRule{gen::MemberPricingMode::Custom, 1500}));
  // The value 0 passed with Free is read back as none. The 1500 from the custom rule must not
  // linger either.
  ASSERT_TRUE(mq::set_member_pricing_rule(c, id, gen::MemberPricingMode::Free, 0));
  EXPECT_EQ(*mq::member_pricing_rule(c, id), (mq::MemberPricingRule{gen::MemberPricingMode::Free, std::nullopt}));
  // The stored mode is matched with its exact letter case: "Free" is not recognised and falls back
  // to the member mode.
  must(c.exec("UPDATE members SET member_pricing_mode = 'Free'"));
  EXPECT_EQ(mq::member_pricing_rule(c, id)->mode, gen::MemberPricingMode::Member);
  EXPECT_EQ(error_of(mq::set_member_pricing_rule(c, "nobody", gen::MemberPricingMode::Free, 1)), "memberNotFound");

  // A new member may run up debt until the switch is turned off, whereas an unknown one may not.
  EXPECT_TRUE(*mq::member_allows_debt(c, id));
  EXPECT_FALSE(*mq::member_allows_debt(c, "nobody"));
  ASSERT_TRUE(mq::set_member_allow_debt(c, id, false));
  EXPECT_FALSE(*mq::member_allows_debt(c, id));
  EXPECT_EQ(error_of(mq::set_member_allow_debt(c, "nobody", true)), "memberNotFound");

  // Age gate and identity.
  must(c.exec("UPDATE members SET dob_self_declared = 1"));
  // The flag is reported even though no date is stored, so the two values have to be read
  // independently.
  auto const dob = *mq::get_member_age_gate_dob(c, id);
  EXPECT_EQ(dob.date_of_birth, std::nullopt);
  EXPECT_TRUE(dob.self_declared);
  ASSERT_TRUE(mq::set_member_date_of_birth(c, id, std::string_view("2000-01-02")));
  EXPECT_EQ(*mq::get_member_age_gate_dob(c, id)->date_of_birth, "2000-01-02");
  EXPECT_FALSE(mq::get_member_age_gate_dob(c, id)->self_declared) << "a changed date is no longer self-declared";
  // The setters trim what they store, and a value of only blanks clears the field. Below, the
  // first becomes "X1" and the address becomes none.
  ASSERT_TRUE(mq::set_member_national_id(c, id, std::string_view("  X1 ")));
  ASSERT_TRUE(mq::set_member_address(c, id, std::string_view("   ")));
  EXPECT_EQ(*mq::get_member_identity_details(c, id),
            (mq::MemberIdentityDetails{"X1", std::nullopt, std::nullopt, "2000-01-02"}));
  EXPECT_EQ(error_of(mq::set_member_date_of_birth(c, id, std::string_view("1899-01-01"))), "invalidDateOfBirth");
  // Unknown members read as empty details, the same as a member who has given none.
  EXPECT_EQ(*mq::get_member_identity_details(c, "nobody"), mq::MemberIdentityDetails{});
}

// ---- create, update, delete --------------------------------------------------------

TEST(MemberWrites, AddStoresTheRecordAndQueuesItsNotice) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "cash-1");
  auto m = member("  Ann ", "pw");
  m.display_name = " Ann Lee ";
  m.tier = " gold ";
  m.gender = " FEMALE";
  m.avatar_url = "  ";
  // Past the upper limit of 10000, which is the value stored. The flag below is set to false to
  // show that add ignores it.
  m.member_discount_bps = 15000;
  m.active = false;
  m.cashier_id = "cash-1";
  auto const id = add(c, m);
  // The id is made by add_member; the record passed in had none.
  EXPECT_TRUE(veradazud_types::is_uuid_text(id));
  auto const stored = *mq::get_member_by_id(c, id);
  EXPECT_EQ(stored.username, "  Ann ") << "add keeps the username as given";
  EXPECT_EQ(stored.gender, "female");
  EXPECT_EQ(stored.avatar_url, std::nullopt);
  EXPECT_EQ(stored.member_discount_bps, 10000);
  EXPECT_TRUE(stored.active) << "a new member is always active";
  EXPECT_EQ(stored.cashier_id, "cash-1");
  // The notice carries the trimmed display name and tier. Its status is "active" although the
  // record said otherwise, because it follows what was stored. The username and email are not part
  // of it.
  EXPECT_EQ(sync_rows(c),
            "member/upsert/{\"display_name\":\"Ann Lee\",\"id\":\"" + id + "\",\"status\":\"active\",\"tier\":\"gold\"}");

  auto low = member("x", "pw");
  low.member_discount_bps = -3;
  EXPECT_EQ(mq::get_member_by_id(c, add(c, low))->member_discount_bps, 0);

  // The same username in other letter case: the database refuses it and no
  // notice is queued.
  must(c.exec("DELETE FROM cloud_sync_queue"));
  // The blanks are needed for the clash. The first member is stored as "  Ann " with its blanks,
  // so a plain "ANN" would have been a different username and been accepted.
  auto dup = mq::add_member(c, member("  ANN ", "pw"));
  ASSERT_FALSE(dup);
  // Here the caller gets the database's own message, whereas update_member answers the same clash
  // with "usernameTaken".
  EXPECT_NE(dup.error().find("UNIQUE"), std::string::npos) << dup.error();
  EXPECT_EQ(sync_rows(c), "");
}

TEST(MemberWrites, AddWritesTheRowAndItsExtrasTogether) {
  SettlementDb db;
  auto& c = db.c();
  // Each extra is an optional inside an optional. An empty outer one leaves the column alone, a
  // filled outer one with an empty inner one clears it, and the address below is of that second
  // kind.
  mq::MemberIdentityExtras x;
  x.national_id = std::optional<std::string>(" 123 ");
  x.id_document_type = std::optional<std::string>("passport");
  x.address = std::optional<std::string>(std::nullopt);
  x.date_of_birth = std::optional<std::string>("1990-05-06");
  auto const id = add(c, member("ann"), x);
  EXPECT_EQ(*mq::get_member_identity_details(c, id),
            (mq::MemberIdentityDetails{"123", "passport", std::nullopt, "1990-05-06"}));

  // A failing extra leaves no half-made member and no notice behind.
  must(c.exec("DELETE FROM cloud_sync_queue"));
  x.date_of_birth = std::optional<std::string>("1800-01-01");
  // The date is refused even though the member record itself is fine. The row, the extras and the
  // notice have to stand or fall together.
  EXPECT_EQ(error_of(mq::add_member(c, member("bob"), x)), "invalidDateOfBirth");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM members WHERE username = 'bob'"), 0);
  EXPECT_EQ(sync_rows(c), "");
}

TEST(MemberWrites, UpdateRules) {
  SettlementDb db;
  auto& c = db.c();
  auto a = member("Ann", "old");
  a.email = "Ann@X.com";
  auto const ann = add(c, a);
  auto const bob = add(c, member("bob"));
  // These values are set for both members to differ from what a new member gets, so that an update
  // which resets them would be noticed.
  must(c.exec("UPDATE members SET email_self_declared = 1, can_login = 0, max_connection = 3"));
  must(c.exec("DELETE FROM cloud_sync_queue"));

  auto m = *mq::get_member_by_id(c, ann);
  // Trimmed and lowered, this is the member's own username, so it must not count as taken. Unlike
  // add, update stores the normalised form.
  m.username = "  ANN  ";
  m.display_name = "  Ann L ";
  m.email = "ann@x.COM";  // only the letter case changes: still self-declared
  m.plain_password = "   ";
  m.active = false;
  m.member_discount_bps = 20000;
  ASSERT_EQ(*mq::update_member(c, m), ann);
  auto stored = *mq::get_member_by_id(c, ann);
  EXPECT_EQ(stored.username, "ann");
  EXPECT_EQ(stored.display_name, "Ann L");
  EXPECT_FALSE(stored.active);
  EXPECT_FALSE(stored.can_login) << "update leaves can_login alone";
  EXPECT_EQ(stored.max_connection, 3u);
  EXPECT_EQ(stored.member_discount_bps, 10000);
  EXPECT_EQ(int_of(c, "SELECT email_self_declared FROM members WHERE id = '" + ann + "'"), 1);
  EXPECT_TRUE(*mq::verify_member_password(c, ann, "old")) << "a blank password keeps the stored hash";
  // Exactly one notice for the update, with the status following the active flag.
  EXPECT_EQ(sync_rows(c), "member/upsert/{\"display_name\":\"Ann L\",\"id\":\"" + ann +
                              "\",\"status\":\"inactive\",\"tier\":\"\"}");

  // A truly different address clears the self-declared mark, unlike the change of letter case
  // above.
  m.email = "other@x.com";
  m.plain_password = " new ";
  ASSERT_TRUE(mq::update_member(c, m));
  EXPECT_EQ(int_of(c, "SELECT email_self_declared FROM members WHERE id = '" + ann + "'"), 0);
  EXPECT_TRUE(*mq::verify_member_password(c, ann, " new ")) << "the password is hashed with its blanks";

  // A bad update and the error it has to give.
  struct Case {
    std::optional<std::string> id;
    std::string username, error;
  };
  // The rows also fix the order of the checks: an unknown id with a taken username answers
  // "usernameTaken", so the name is checked before the member is looked up. "BOB" clashes with
  // "bob" in spite of its letter case.
  for (auto const& k : std::vector<Case>{{std::nullopt, "ann", "memberIdRequired"},
                                         {ann, "   ", "usernameRequired"},
                                         {ann, "BOB", "usernameTaken"},
                                         {"nobody", "bob", "usernameTaken"},
                                         {"nobody", "zed", "memberNotFound"}}) {
    // Starts from a valid record and changes only these two fields, so that nothing else can cause
    // the refusal.
    auto e = m;
    e.id = k.id;
    e.username = k.username;
    EXPECT_EQ(error_of(mq::update_member(c, e)), k.error) << k.username;
  }
  (void)bob;
}

TEST(MemberWrites, UpdateWithAFailingExtraChangesNothing) {
  SettlementDb db;
  auto& c = db.c();
  auto const id = add(c, member("ann"));
  ASSERT_TRUE(mq::set_member_national_id(c, id, std::string_view("keep")));
  must(c.exec("DELETE FROM cloud_sync_queue"));
  auto m = *mq::get_member_by_id(c, id);
  m.display_name = "Changed";
  mq::MemberIdentityExtras x;
  // A valid extra beside an invalid one. If it were written on its own before the date is refused,
  // "keep" would be lost.
  x.national_id = std::optional<std::string>("changed");
  x.date_of_birth = std::optional<std::string>("not a date");
  EXPECT_EQ(error_of(mq::update_member(c, m, x)), "invalidDateOfBirth");
  EXPECT_EQ(mq::get_member_by_id(c, id)->display_name, "ann");
  EXPECT_EQ(mq::get_member_identity_details(c, id)->national_id, "keep");
  // A notice for a change that was undone would put the cloud out of step with this database, so
  // none may remain.
  EXPECT_EQ(sync_rows(c), "");

  // Extras left out stay; a blank one clears.
  x = {};
  x.address = std::optional<std::string>("  Main St 1 ");
  x.national_id = std::optional<std::string>(" ");
  // m still holds the changed display name from above; this time the update goes through because
  // the bad date is gone from the extras.
  ASSERT_TRUE(mq::update_member(c, m, x));
  EXPECT_EQ(*mq::get_member_identity_details(c, id),
            (mq::MemberIdentityDetails{std::nullopt, std::nullopt, "Main St 1", std::nullopt}));
}

TEST(MemberWrites, DeleteUnlinksCascadesAndQueuesItsNotice) {
  SettlementDb db;
  auto& c = db.c();
  auto const id = add(c, member("ann"));
  auto const keep = add(c, member("bob"));
  // One lot for each member, so the check below can tell the deleted member's lot from the one
  // that has to stay.
  must(c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) VALUES "
              "('w1', ?1, 'paid', 500, 500), ('w2', ?2, 'paid', 100, 100)",
              id, keep));
  must(c.exec("INSERT INTO member_logins (member_id) VALUES (?1)", id));
  // This table names its owner by a kind and an id instead of a member column. The row has to be
  // gone after the delete, whereas the login row and the order stay with their member set to NULL.
  must(c.exec("INSERT INTO profile_layers (owner_kind, owner_id) VALUES ('member', ?1)", id));
  auto const order = add_order_row(c, OrderSpec{}.member(id));
  must(c.exec("DELETE FROM cloud_sync_queue"));

  // The refused delete comes first, while the linked rows are still there, to show that it neither
  // unlinks anything nor queues a notice.
  EXPECT_EQ(error_of(mq::delete_member(c, "nobody")), "memberNotFound");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_logins WHERE member_id IS NOT NULL"), 1);
  EXPECT_EQ(sync_rows(c), "");

  ASSERT_EQ(*mq::delete_member(c, id), id);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM members WHERE id = '" + id + "'"), 0);
  EXPECT_EQ(text_of(c, "SELECT group_concat(id) FROM member_wallet_lots"), "w2");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_logins WHERE member_id IS NULL"), 1);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM profile_layers"), 0);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM orders WHERE id = " + std::to_string(order) + " AND member_id IS NULL"),
            1);
  // A delete notice carries only the id. It is the only one, because the queue was emptied after
  // the set-up.
  EXPECT_EQ(sync_rows(c), "member/delete/{\"id\":\"" + id + "\"}");
}

TEST(MemberWrites, Setters) {
  SettlementDb db;
  auto& c = db.c();
  auto const ann = add(c, member("ann"));
  auto const bob = add(c, member("bob"));
  EXPECT_EQ(error_of(mq::set_member_mobile(c, ann, "  ")), "phoneRequired");
  ASSERT_TRUE(mq::set_member_mobile(c, ann, " +1 555 ")) << "trimmed";
  ASSERT_TRUE(mq::set_member_mobile(c, ann, "+1 555")) << "the member's own mobile again";
  // The clash is found because ann's mobile was stored trimmed, as "+1 555".
  EXPECT_EQ(error_of(mq::set_member_mobile(c, bob, "+1 555")), "phoneAlreadyLinked");
  EXPECT_EQ(error_of(mq::set_member_mobile(c, "nobody", "999")), "memberNotFound");
  EXPECT_EQ(mq::get_member_by_id(c, ann)->mobile, "+1 555");

  // The comparison is made on the normalised name: " ANN " becomes "ann", which ann already has.
  EXPECT_EQ(error_of(mq::update_member_username(c, ann, " ANN ")), "usernameUnchanged");
  EXPECT_EQ(error_of(mq::update_member_username(c, ann, "Bob")), "usernameTaken");
  // As in update_member, a taken name is reported before a missing member.
  EXPECT_EQ(error_of(mq::update_member_username(c, "nobody", "bob")), "usernameTaken");
  EXPECT_EQ(error_of(mq::update_member_username(c, "nobody", "zed")), "memberNotFound");
  EXPECT_EQ(error_of(mq::update_member_username(c, ann, "  ")), "usernameRequired");
  ASSERT_TRUE(mq::update_member_username(c, ann, " Anna "));
  // Renaming stores the name trimmed and in lower case, which the login below relies on no further
  // than its spelling.
  EXPECT_EQ(mq::get_member_by_id(c, ann)->username, "anna");

  ASSERT_TRUE(mq::update_member_password(c, ann, "fresh"));
  EXPECT_TRUE(mq::member_login(c, "anna", "fresh"));
  EXPECT_EQ(error_of(mq::update_member_password(c, "nobody", "x")), "memberNotFound");
}

// ---- list and count -------------------------------------------------------------------

struct ListDb {
  // The database must be declared before the reference taken from it.
  SettlementDb db;
  Connection& c = db.c();
  // Inserted with fixed ids and creation times so that orders are known.
  void row(std::string const& id, std::string const& name, std::int64_t created, std::optional<std::int64_t> seen,
           std::string const& email = "", std::string const& mobile = "", int active = 1, int can_login = 1) {
    // The id doubles as the username through ?1, so each row is unique without a further argument.
    // A creation time that rises with the id makes the default order, newest first, simply the ids
    // in reverse.
    must(c.exec("INSERT INTO members (id, username, display_name, created_at, last_seen, email, mobile, active, "
                "can_login) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                id, name, created, seen, email, mobile, active, can_login));
  }
  void wallet(std::string const& member, std::int64_t remaining) {
    // Lots of several members share this counter; the ids only need to be unique. The amount is
    // bound to both columns, so the lot is unspent.
    static int n = 0;
    must(c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                "VALUES (?1, ?2, 'paid', ?3, ?3)",
                "w" + std::to_string(++n), member, remaining));
  }
  void time_lot(std::string const& member, std::int64_t minutes) {
    static int n = 0;
    must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                "VALUES (?1, ?2, 'paid', ?3, ?3)",
                "t" + std::to_string(++n), member, minutes));
  }
  void debt(std::string const& member, std::string const& type, std::int64_t amount) {
    static int n = 0;
    // Debits and credits are both passed as positive amounts, and the entry type tells which way
    // they count.
    must(c.exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor) VALUES (?1, ?2, ?3, ?4)",
                "d" + std::to_string(++n), member, type, amount));
  }
  std::string ids(std::uint64_t limit, std::uint64_t offset, mq::MemberListQuery const& q,
                  std::optional<MemberSort> sort = std::nullopt) {
    auto r = mq::get_members(c, limit, offset, q, sort);
    // The error is returned as text, so that a failed call shows its reason in the comparison and
    // the result is not dereferenced.
    if (!r) return "error: " + r.error();
    std::string out;
    for (auto const& m : r->items) out += (out.empty() ? "" : ",") + *m.id;
    return out;
  }
};

// A query with a filter alone: no search text and no restriction to ids.
mq::MemberListQuery filter(MemberListFilter f) {
  mq::MemberListQuery q;
  q.filter = f;
  return q;
}

TEST(MemberList, FiltersSelectTheirMembers) {
  ListDb l;
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  // The rows sit on the edges of the filters. 2592000 seconds are 30 days: m4 was last seen one
  // second beyond that and is dormant, while m5 is 60 seconds inside it, which leaves room for a
  // slow run. m2 has no last-seen time and m3 has 0, and both count as never seen. An email or
  // mobile of blanks counts as missing.
  l.row("m1", "Ann", 1, now, "ann@x.com", "555");
  l.row("m2", "Bob", 2, std::nullopt, " ", "", 0);
  l.row("m3", "Cy", 3, 0, "", " ", 1, 0);
  l.row("m4", "Di", 4, now - 2592001, "di@x.com", "777");
  l.row("m5", "Ed", 5, now - 2592000 + 60, "ed@x.com", "888");
  l.wallet("m1", 500);
  // An empty lot beside a full one must not hide the balance of 500 or list m1 twice.
  l.wallet("m1", 0);
  l.wallet("m2", 0);
  l.time_lot("m3", 30);
  // m4 comes out even at 1000 - 1000 = 0 and has no debt. m5 has the same entries and one more
  // debit of 1, so it is listed. The adjustment of 5 counts as debt too.
  l.debt("m4", "debit", 1000);
  l.debt("m4", "credit", 1000);
  l.debt("m5", "debit", 1000);
  l.debt("m5", "credit", 1000);
  l.debt("m5", "debit", 1);
  l.debt("m1", "adjustment", 5);

  using F = MemberListFilter;
  struct Case {
    F filter;
    std::string ids;  // newest first
  };
  // Online selects the same members as All here, so the filter does not narrow the list by itself.
  // WithBalance and ZeroBalance split all members between them, as do WithTime and NoTime. The
  // inactive m2 still appears wherever its values fit.
  for (auto const& k : std::vector<Case>{{F::All, "m5,m4,m3,m2,m1"},
                                         {F::Online, "m5,m4,m3,m2,m1"},
                                         {F::WithBalance, "m1"},
                                         {F::ZeroBalance, "m5,m4,m3,m2"},
                                         {F::WithDebit, "m5,m1"},
                                         {F::WithTime, "m3"},
                                         {F::NoTime, "m5,m4,m2,m1"},
                                         {F::Passive, "m2"},
                                         {F::LoginDisabled, "m3"},
                                         {F::NeverSeen, "m3,m2"},
                                         {F::Dormant, "m4"},
                                         {F::MissingEmail, "m3,m2"},
                                         {F::MissingPhone, "m3,m2"}}) {
    auto const q = filter(k.filter);
    EXPECT_EQ(l.ids(100, 0, q), k.ids) << static_cast<int>(k.filter);
    auto const listed = mq::get_members(l.c, 100, 0, q, std::nullopt);
    ASSERT_TRUE(listed);
    // The list and the count have to agree for the same query. The limit of 100 is above the five
    // rows, so the items are the full set too.
    EXPECT_EQ(listed->total, *mq::count_members(l.c, q));
    EXPECT_EQ(listed->total, listed->items.size());
  }
  // All but m2, including m3, whose login is disabled.
  EXPECT_EQ(*mq::count_active_members(l.c), 4u);
}

TEST(MemberList, SearchAndRestrictingIds) {
  ListDb l;
  l.row("m1", "Ann", 1, 1, "ann@x.com");
  l.row("m2", "Bob 50%", 2, 1);
  l.row("m3", "Cy", 3, 1);
  // Two blanks in a row stand in this memo and in no other text here, which the search for "  "
  // below depends on.
  must(l.c.exec("UPDATE members SET memo = 'likes  tea' WHERE id = 'm3'"));
  // A search text, a restriction to ids, or both, and the members expected, newest first.
  struct Case {
    std::optional<std::string> search;
    std::optional<std::vector<std::string>> only;
    std::string ids;
  };
  // A percent sign matches anything, so "%" finds all three members although only Bob has one in
  // his name. Blanks are not trimmed: "  " finds the memo of m3. An empty text means no search. An
  // empty id list selects nobody, while an absent one sets no limit, and a search combined with
  // ids has to satisfy both.
  for (auto const& k : std::vector<Case>{
           {"", std::nullopt, "m3,m2,m1"},
           {"ANN", std::nullopt, "m1"},
           {"X.COM", std::nullopt, "m1"},
           {"%", std::nullopt, "m3,m2,m1"},
           {"0%", std::nullopt, "m2"},
           {"  ", std::nullopt, "m3"},
           {std::nullopt, std::vector<std::string>{}, ""},
           {std::nullopt, std::vector<std::string>{"m1", "m3", "nobody"}, "m3,m1"},
           {"cy", std::vector<std::string>{"m1", "m3"}, "m3"},
       }) {
    mq::MemberListQuery q;
    q.search = k.search;
    q.restrict_ids = k.only;
    EXPECT_EQ(l.ids(100, 0, q), k.ids) << k.search.value_or("(none)");
    // The total has to reflect the search and the ids, not the size of the table.
    EXPECT_EQ(*mq::count_members(l.c, q), mq::get_members(l.c, 100, 0, q, std::nullopt)->total);
  }
}

TEST(MemberList, SortsAndPagesWithoutRepeats) {
  ListDb l;
  // The rows hold ties and gaps on purpose: "Ann" and "ann" are the same name, m3 and m5 have
  // none, m5 was never seen and m6 has 0, and m1 and m6 have equal balances.
  l.row("m1", "bob", 1, 10);
  l.row("m2", "Ann", 2, 5);
  l.row("m3", "  ", 3, 50);
  l.row("m4", "ann", 4, 7);
  l.row("m5", "", 5, std::nullopt);
  l.row("m6", "Cy", 6, 0);
  l.wallet("m1", 300);
  l.wallet("m6", 300);
  l.wallet("m2", 100);
  using K = MemberSortKey;
  using D = MemberSortDir;
  // A sort and the whole list it has to give; no sort means newest first.
  struct Case {
    std::optional<MemberSort> sort;
    std::string ids;
  };
  // Ties go to the newer member in both directions, so m4 precedes m2 by name and m6 precedes m1
  // by balance whether ascending or descending. Blank names come last both ways. A missing
  // last-seen time sorts like 0, and a member without lots like a balance of 0.
  for (auto const& k : std::vector<Case>{{std::nullopt, "m6,m5,m4,m3,m2,m1"},
                                         {MemberSort{K::Name, D::Asc}, "m4,m2,m1,m6,m5,m3"},
                                         {MemberSort{K::Name, D::Desc}, "m6,m1,m4,m2,m3,m5"},
                                         {MemberSort{K::LastSeen, D::Asc}, "m6,m5,m2,m4,m1,m3"},
                                         {MemberSort{K::LastSeen, D::Desc}, "m3,m1,m4,m2,m6,m5"},
                                         {MemberSort{K::Balance, D::Asc}, "m5,m4,m3,m2,m6,m1"},
                                         {MemberSort{K::Balance, D::Desc}, "m6,m1,m2,m5,m4,m3"}}) {
    mq::MemberListQuery const q;
    EXPECT_EQ(l.ids(100, 0, q, k.sort), k.ids);
    // Every page size concatenates to the whole list, without repeats.
    for (std::uint64_t size : {1u, 2u, 4u}) {
      std::string joined;
      // Six members, so a page size of 4 gives pages at offsets 0 and 4, the second with two rows.
      // If tied rows had no fixed order, separate queries could place one of them on two pages and
      // drop another.
      for (std::uint64_t off = 0; off < 6; off += size) {
        auto const page = l.ids(size, off, q, k.sort);
        if (!page.empty()) joined += (joined.empty() ? "" : ",") + page;
      }
      EXPECT_EQ(joined, k.ids) << size;
    }
  }
  mq::MemberListQuery const all;
  // A limit of 0 returns no items but still the full total, so it works as a count. The history
  // calls differ: they raise 0 to 1.
  auto const none = mq::get_members(l.c, 0, 0, all, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(none->total, 6u);
  // An offset equal to the count is past the end; the total must not shrink with the page.
  auto const past = mq::get_members(l.c, 10, 6, all, std::nullopt);
  EXPECT_TRUE(past->items.empty());
  EXPECT_EQ(past->total, 6u);
}

TEST(MemberList, HugeBalancesAndCountsNeverFailTheList) {
  ListDb l;
  l.row("m1", "Ann", 1, 1);
  l.row("m2", "Bob", 2, 1);
  // Two lots whose sum is past the signed 64-bit range.
  l.wallet("m1", 9'000'000'000'000'000'000);
  l.wallet("m1", 9'000'000'000'000'000'000);
  // Debt and time get the same treatment as the balance: 9 + 9 = 18 quintillion, where the signed
  // range ends near 9.22. SQLite's SUM over integers raises an error on overflow, which would
  // otherwise fail the whole list.
  l.debt("m2", "debit", 9'000'000'000'000'000'000);
  l.debt("m2", "debit", 9'000'000'000'000'000'000);
  l.time_lot("m2", 9'000'000'000'000'000'000);
  l.time_lot("m2", 9'000'000'000'000'000'000);
  EXPECT_EQ(l.ids(100, 0, filter(MemberListFilter::WithBalance)), "m1");
  EXPECT_EQ(l.ids(100, 0, filter(MemberListFilter::WithDebit)), "m2");
  EXPECT_EQ(l.ids(100, 0, filter(MemberListFilter::WithTime)), "m2");
  // Sorting needs the sums as well, and the oversized balance has to come first instead of
  // wrapping below the 0 of m2.
  EXPECT_EQ(l.ids(100, 0, {}, MemberSort{MemberSortKey::Balance, MemberSortDir::Desc}), "m1,m2");

  // Counts beyond the signed range are held at its largest value: an offset
  // never wraps to a negative one, which the database would read as none.
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(l.ids(MAX, 0, {}), "m2,m1");
  EXPECT_EQ(l.ids(MAX, MAX, {}), "");
  // Read as a signed number, 2^63 + 1 would be negative. The limit of 1 makes a mistake visible,
  // as an ignored offset would return m2.
  EXPECT_EQ(l.ids(1, (std::uint64_t{1} << 63) + 1, {}), "");
}

}  // namespace
