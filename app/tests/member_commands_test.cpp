// The member commands end to end through the dispatcher, on a real database
// file: the list with its filters, masks and seated members; create and edit
// with identity data; delete, rename and password reset, with their rights,
// events and log lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/members/member_text.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace mq = veradazud_db::members::queries;
namespace client = veradazud_server::models::client;
namespace cs = veradazud_types::types::client_server;
namespace ui = veradazud_server::models::ui_handle;

// Keeps every event the commands emit.
class EventLog : public ui::UiEventSink {
 public:
  // Appending and copying take the same lock, so all() returns a complete list that later events
  // do not change.
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(Json{{"event", std::string(name)}, {"payload", payload}});
  }
  Json all() {
    std::lock_guard lock(mu_);
    return Json(events_);
  }

 private:
  std::mutex mu_;
  std::vector<Json> events_;
};

struct MemberApp : MoneyApp {
  // events is declared last but has its initialiser, so it is already set when this body passes it
  // to the sink. The test and the application then share one log.
  MemberApp() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    state->ui = ui::UiHandle::sink(events);
  }
  // Goes past the dispatcher, so it emits no event. Tests that expect an empty event log rely on
  // that.
  std::string add(std::string username, std::string email = "", std::string mobile = "") {
    gen::Member m;
    m.username = username;
    m.plain_password = "pw";
    m.display_name = username;
    m.email = std::move(email);
    m.mobile = std::move(mobile);
    auto c = state->db->get_conn();
    return *mq::add_member(*c, m);
  }
  // A station in the registry with the member on it, in the given state.
  void seat(std::string const& mac, std::optional<std::string> member_id, cs::ClientStatus status) {
    client::Client c;
    c.mac_address = mac;
    c.status = status;
    if (member_id) {
      // The station's member carries nothing but an id, so whatever the list shows about a seated
      // member has to come from the database.
      gen::Member m;
      m.id = *member_id;
      c.member = m;
    }
    // The registry stays locked for this one statement. Each client sits in its own mutex, and the
    // tests give each station a different address.
    state->server->lock_blocking()->add_client(
        mac, std::make_shared<veradazud_server::sync::AsyncMutex<client::Client>>(std::move(c)));
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    // An empty result turns into "(null)", so a failed comparison prints something readable.
    return c->query_text(sql)->value_or("(null)");
  }
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
};

// Keeps the order of the page, so comparing the result also checks the sorting.
std::vector<std::string> usernames(Json const& page) {
  std::vector<std::string> out;
  for (auto const& m : page["items"]) out.push_back(m["username"]);
  return out;
}

TEST(MemberText, MasksAndTextRules) {
  namespace mt = VeradAzud::commands::member_text;
  struct Mask {
    std::string in, email, phone;
  };
  // Blank input stays empty. An e-mail keeps its first character and all from the first "@" on, so
  // a@b@c gives a***@b@c; without a part on either side it is hidden whole. A phone number counts
  // digits and ignores other signs: 12345 gives ***2345, but 1234 gives ***, since its last four
  // would be the entire number.
  for (auto const& k : std::vector<Mask>{{"", "", ""},
                                         {"   ", "", ""},
                                         {" ann@x.com ", "a***@x.com", "***"},
                                         {"\xC3\xA7" "a@x.com", "\xC3\xA7***@x.com", "***"},
                                         {"@x.com", "***", "***"},
                                         {"ann@", "***", "***"},
                                         {"a@b@c", "a***@b@c", "***"},
                                         {"+90 (555) 123 45 67", "***", "***4567"},
                                         {"1234", "***", "***"},
                                         {"12345", "***", "***2345"}}) {
    // The row with the two-byte letter shows that the first character is kept whole, not its first
    // byte. Its literal is split in two because a hex escape would otherwise swallow the following
    // "a".
    EXPECT_EQ(mt::mask_member_email(k.in), k.email) << k.in;
    EXPECT_EQ(mt::mask_member_phone(k.in), k.phone) << k.in;
  }
  // In turn: a byte UTF-8 never uses, an overlong form, a surrogate, a sequence cut short, and a
  // code point above U+10FFFF.
  for (auto const* bad : {"a\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(mt::is_clean_text(bad)) << bad;
  }
  // The length is given explicitly, since a plain literal would end at the NUL and the check would
  // see a clean "a".
  EXPECT_FALSE(mt::is_clean_text(std::string("a\0b", 3)));
  EXPECT_TRUE(mt::is_clean_text("Ça va \xF0\x9F\x98\x80"));
  // Cuts by characters, not bytes: two of the three letters stay, which are four bytes.
  EXPECT_EQ(mt::cut_chars("\xC3\xA7\xC3\xA7\xC3\xA7", 2), "\xC3\xA7\xC3\xA7");
  // Trimming comes before cutting. The other way round, the two leading blanks would use up part
  // of the 255 and leave 253 letters.
  EXPECT_EQ(mt::trim_cut("  " + std::string(300, 'x') + "  ", 255), std::string(255, 'x'));
}

TEST(MemberCommands, ListWithRightsMasksAndSeatedMembers) {
  MemberApp m;
  auto const reader = m.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  // 0x10 opens the e-mail but not the mobile number, as the second row of the table below shows.
  auto const mail = m.add_role("Mail", [](gen::CashierRole& r) { r.member_mask = 0x1 | 0x10; });
  auto const r1 = m.add_cashier("reader", rt::Role{reader});
  auto const r2 = m.add_cashier("mail", rt::Role{mail});
  auto const plain = m.add_cashier("plain", rt::Default{});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ann = m.add("ann", "ann@x.com", "+1 555 123 4567");
  // Contacts at the edge of the masks: an e-mail with nothing before the "@" and a number of just
  // four digits, both hidden completely. cy has none, which must stay empty and not turn into
  // stars.
  auto const bob = m.add("bob", "@x.com", "4567");
  auto const cy = m.add("cy");

  Json const page_args{{"limit", 10}, {"offset", 0}};
  EXPECT_EQ(m.call("get_members", page_args), "cashierRequired");
  m.sign_in(plain);
  EXPECT_EQ(m.call("get_members", page_args), "cashierPermissionDenied");
  EXPECT_EQ(m.call("count_active_members"), "cashierPermissionDenied");

  struct Case {
    std::string cashier;
    std::string ann_email, ann_mobile, bob_email, bob_mobile;
  };
  // One row per cashier, from fewest rights to most, all reading the same page.
  for (auto const& k : std::vector<Case>{{r1, "a***@x.com", "***4567", "***", "***"},
                                         {r2, "ann@x.com", "***4567", "@x.com", "***"},
                                         {boss, "ann@x.com", "+1 555 123 4567", "@x.com", "4567"}}) {
    m.sign_in(k.cashier);
    bool ok = false;
    auto const page = m.call("get_members", {{"limit", 10}, {"offset", 0}, {"sort", {{"key", "name"}, {"dir", "asc"}}}},
                             &ok);
    ASSERT_TRUE(ok) << page;
    ASSERT_EQ(usernames(page), (std::vector<std::string>{"ann", "bob", "cy"}));
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(page["items"][0]["email"], k.ann_email);
    EXPECT_EQ(page["items"][0]["mobile"], k.ann_mobile);
    EXPECT_EQ(page["items"][1]["email"], k.bob_email);
    EXPECT_EQ(page["items"][1]["mobile"], k.bob_mobile);
    EXPECT_EQ(page["items"][2]["email"], "");
    // The password is blanked for the administrator as well, although each member was stored with
    // one.
    EXPECT_EQ(page["items"][0]["plain_password"], "");
  }
  // The stored contacts are untouched by the masks.
  EXPECT_EQ(m.text("SELECT email FROM members WHERE id = '" + ann + "'"), "ann@x.com");

  // Seated members: only stations that are online, paused or busy count, and
  // a member seated twice is listed once.
  m.sign_in(r1);
  // The sort is given as a pair here and as an object with key and dir above; both forms are
  // accepted. The same goes for the filter, a bare name here and an object in the count below.
  Json const online{{"limit", 10}, {"offset", 0}, {"filter", "online"}, {"sort", {"name", "asc"}}};
  // With nobody seated the filter must find no one. An empty set of ids must not fall back to the
  // full list.
  EXPECT_EQ(m.call("get_members", online)["total"], 0);
  m.seat("02:00:00:00:00:01", ann, cs::ClientStatus::Online);
  m.seat("02:00:00:00:00:02", ann, cs::ClientStatus::Busy);
  // The id is padded with blanks and still has to find bob.
  m.seat("02:00:00:00:00:03", " " + bob + " ", cs::ClientStatus::Paused);
  // Idle and pre-login do not count as seated, so cy is left out in spite of two stations. The
  // last station is online but has no member.
  m.seat("02:00:00:00:00:04", cy, cs::ClientStatus::Idle);
  m.seat("02:00:00:00:00:05", cy, cs::ClientStatus::PreLogin);
  m.seat("02:00:00:00:00:06", std::nullopt, cs::ClientStatus::Online);
  auto const seated = m.call("get_members", online);
  EXPECT_EQ(usernames(seated), (std::vector<std::string>{"ann", "bob"}));
  // ann sits at two stations and still counts once, in the total as well as in the items.
  EXPECT_EQ(seated["total"], 2);
  EXPECT_EQ(m.call("count_members", {{"filter", {{"online", nullptr}}}}), 2);
  EXPECT_EQ(m.call("count_members", {{"query", "ANN"}}), 1);
  EXPECT_EQ(m.call("count_members"), 3);
  EXPECT_EQ(m.call("count_active_members"), 3);

  // Arguments the dispatcher refuses before the access check, and counts
  // beyond the signed range that never turn into an unlimited page.
  bool ok = true;
  // Names are matched by exact spelling, so "ALL" is not a filter. The error text names the
  // variant it did not know.
  auto const bad = m.call("get_members", {{"limit", 10}, {"offset", 0}, {"filter", "ALL"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(bad.get<std::string>().find("unknown variant `ALL`"), std::string::npos) << bad;
  m.call("get_members", {{"offset", 0}}, &ok);
  EXPECT_FALSE(ok);
  // Taken as a signed 64-bit number this would be -1, and SQLite reads a negative LIMIT as no
  // limit at all.
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  auto const huge = m.call("get_members", {{"limit", MAX}, {"offset", MAX}}, &ok);
  ASSERT_TRUE(ok) << huge;
  // An offset past the end gives an empty page, while the total still counts all three members.
  EXPECT_TRUE(huge["items"].empty());
  EXPECT_EQ(huge["total"], 3);
  // Three members minus the one skipped by the offset.
  EXPECT_EQ(m.call("get_members", {{"limit", MAX}, {"offset", 1}})["items"].size(), 2u);
}

TEST(MemberCommands, AddAndUpdateWithIdentityData) {
  MemberApp m;
  // The role can add and edit but holds no bit for seeing contacts, which the masked round trip
  // further down depends on.
  auto const editor = m.add_role("Editor", [](gen::CashierRole& r) { r.member_mask = 0x1 | 0x2 | 0x8; });
  auto const ed = m.add_cashier("ed", rt::Role{editor});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(ed);

  // Mixes text that needs tidying with fields the caller has no say in: active, can_login,
  // max_connection and cashier_id are all sent with values that must not reach the row.
  Json member{{"username", " Ann "},   {"plain_password", " pw "}, {"display_name", " Ann Lee "},
              {"email", "ann@x.com"},  {"mobile", "5551234567"},   {"active", false},
              {"tier", "gold"},        {"memo", ""},               {"created_at", nullptr},
              {"updated_at", nullptr}, {"can_login", false},       {"max_connection", 9},
              {"cashier_id", "forged"}, {"last_seen", nullptr},     {"gender", " FEMALE "},
              {"id", nullptr}};
  bool ok = false;
  auto const id_json = m.call("add_member",
                              {{"member", member},
                               {"nationalId", " 123 "},
                               {"idDocumentType", " passport "},
                               {"dateOfBirth", "1990-05-06"}},
                              &ok);
  ASSERT_TRUE(ok) << id_json;
  auto const id = id_json.get<std::string>();
  {
    auto c = m.state->db->get_conn();
    // Read through the query layer, because get_members would mask the contacts and blank the
    // password.
    auto const stored = *mq::get_member_by_id(*c, id);
    // Adding keeps the capital letter. Editing and renaming lower-case the name, as later checks
    // show.
    EXPECT_EQ(stored.username, "Ann");
    EXPECT_EQ(stored.display_name, "Ann Lee");
    EXPECT_EQ(stored.gender, "female");
    // The values sent were false, false, 9 and "forged". A new member starts active, able to log
    // in and with one connection, and belongs to the cashier who is signed in.
    EXPECT_TRUE(stored.active);
    EXPECT_TRUE(stored.can_login);
    EXPECT_EQ(stored.max_connection, 1u);
    EXPECT_EQ(stored.cashier_id, ed);
    // Logging in as "ann" finds "Ann", so the name is compared without regard to case.
    EXPECT_TRUE(mq::member_login(*c, "ann", "pw")) << "the password is stored trimmed";
    // The third field is the address, empty because none was sent.
    EXPECT_EQ(*mq::get_member_identity_details(*c, id),
              (mq::MemberIdentityDetails{"123", "passport", std::nullopt, "1990-05-06"}));
  }
  EXPECT_EQ(m.events->all(),
            Json::array({{{"event", "member_changed"}, {"payload", {{"action", "added"}, {"member_id", id}}}}}));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'member' AND op = 'upsert'"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'newMemberAdded' AND message = "
                    "'newMemberAddedByCashier'"),
            1);

  // Refusals write nothing and emit nothing.
  struct Refusal {
    // change overwrites fields of the member, while extra adds arguments next to it.
    Json change;
    Json extra;
    std::string error;
  };
  // Each row breaks one rule, so its answer is clear. "ANN" collides with the stored "Ann", the
  // reserved prefix is caught in the name, and a date must be written year first.
  for (auto const& k : std::vector<Refusal>{
           {{{"username", "bob"}, {"plain_password", "   "}}, Json::object(), "userOrPwdEmpty"},
           {{{"username", "  "}}, Json::object(), "userOrPwdEmpty"},
           {{{"username", "TICKET-7"}}, Json::object(), "usernameReserved"},
           {{{"username", "bob"}, {"gender", "robot"}}, Json::object(), "invalidGender"},
           {{{"username", "bob"}}, {{"dateOfBirth", "1899-12-31"}}, "invalidDateOfBirth"},
           {{{"username", "bob"}}, {{"dateOfBirth", "31.12.2000"}}, "invalidDateOfBirth"},
           {{{"username", "ANN"}}, Json::object(), "usernameTaken"},
           {{{"username", "bob"}, {"display_name", std::string("B\0b", 3)}}, Json::object(), "invalidText"},
       }) {
    auto body = member;
    // Set before the changes are laid over, so the first row can still blank the password.
    body["plain_password"] = "pw";
    for (auto const& [key, value] : k.change.items()) body[key] = value;
    Json args{{"member", body}};
    for (auto const& [key, value] : k.extra.items()) args[key] = value;
    EXPECT_EQ(m.call("add_member", args), k.error) << k.change;
  }
  // The one member and the one event are from the successful add above.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM members"), 1);
  EXPECT_EQ(m.events->all().size(), 1u);

  // The editor may not see contacts: what comes back masked keeps the
  // stored values; the username is lower-cased; extras not sent stay.
  auto const page = m.call("get_members", {{"limit", 10}, {"offset", 0}});
  // Takes the row just as a client gets it, with masked contacts and a blank password, and sends
  // it back. Saving it as it stands would replace the real contacts with stars.
  auto edited = page["items"][0];
  EXPECT_EQ(edited["email"], "a***@x.com");
  edited["username"] = " ANNA ";
  edited["display_name"] = "Anna";
  edited["active"] = false;
  auto const updated = m.call("update_member", {{"member", edited}, {"idDocumentType", "Passport"}}, &ok);
  ASSERT_TRUE(ok) << updated;
  // The answer is the member's id, not the updated row.
  EXPECT_EQ(updated, id);
  {
    auto c = m.state->db->get_conn();
    auto const stored = *mq::get_member_by_id(*c, id);
    EXPECT_EQ(stored.username, "anna");
    EXPECT_EQ(stored.display_name, "Anna");
    EXPECT_EQ(stored.email, "ann@x.com");
    EXPECT_EQ(stored.mobile, "5551234567");
    EXPECT_FALSE(stored.active);
    EXPECT_TRUE(mq::verify_member_password(*c, id, "pw").value()) << "an empty password keeps the stored one";
    // Number and birth date were not sent and stay. The document type was sent as "Passport",
    // which unlike "passport" is not taken as a type, so the stored one is emptied.
    EXPECT_EQ(*mq::get_member_identity_details(*c, id),
              (mq::MemberIdentityDetails{"123", std::nullopt, std::nullopt, "1990-05-06"}));
  }
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'memberUpdated'"), 1);
  EXPECT_EQ(m.events->all().size(), 1u) << "an edit emits no event";

  // Switching an inactive member back on is for administrators.
  edited["active"] = true;
  // The same editor was allowed to switch the member off a moment ago; the right is missing in
  // this direction alone.
  EXPECT_EQ(m.call("update_member", {{"member", edited}}), "adminRequiredForReactivation");
  edited["username"] = "ticket-9";
  // The member is still being switched on here, yet the name is what gets refused, so the name is
  // checked before the right to reactivate. The prefix counts in lower case too.
  EXPECT_EQ(m.call("update_member", {{"member", edited}}), "usernameReserved");
  edited["username"] = "anna";
  m.sign_in(boss);
  // The comma operator makes sure the call has finished before ok is read, and the extra
  // parentheses keep the macro from splitting the expression.
  ASSERT_TRUE((m.call("update_member", {{"member", edited}, {"nationalId", ""}}, &ok), ok));
  {
    auto c = m.state->db->get_conn();
    EXPECT_TRUE(mq::get_member_by_id(*c, id)->active);
    // An empty text clears the number, whereas leaving the argument out keeps it.
    EXPECT_EQ(mq::get_member_identity_details(*c, id)->national_id, std::nullopt);
  }
  edited["id"] = "nobody";
  // A free name, so that the unknown id is the one thing left to refuse.
  edited["username"] = "zed";
  EXPECT_EQ(m.call("update_member", {{"member", edited}}), "memberNotFound");
}

TEST(MemberCommands, DeleteRenameAndPasswordReset) {
  MemberApp m;
  // The same role can rename a member but neither delete one nor reset a password.
  auto const clerk = m.add_role("Clerk", [](gen::CashierRole& r) { r.member_mask = 0x1 | 0x8; });
  auto const clerk_id = m.add_cashier("clerk", rt::Role{clerk});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ann = m.add("ann");
  auto const bob = m.add("bob");
  {
    auto c = m.state->db->get_conn();
    // One row that has to go with the member and, below it, an order that has to outlive the
    // member.
    ASSERT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                        "VALUES ('w1', ?1, 'paid', 500, 500)",
                        ann));
    ASSERT_TRUE(c->exec("INSERT INTO orders (member_id, status) VALUES (?1, 'open')", ann));
  }
  // Made by hand, without a row in member_files, so the folder has to be found by the member's id
  // and not through the table.
  auto const files = veradazud_server::models::app_paths::paths()->members_dir / ann / "files";
  std::filesystem::create_directories(files);
  std::ofstream(files / "id.pdf") << "scan";

  m.sign_in(clerk_id);
  EXPECT_EQ(m.call("delete_member", {{"id", ann}}), "cashierPermissionDenied");
  EXPECT_EQ(m.call("reset_member_password", {{"memberId", ann}, {"newPassword", "x"}}), "cashierPermissionDenied");

  // Rename.
  struct Rename {
    std::string id, name, answer;
  };
  // The order matters: a name is compared with the others before the member is looked up, so an
  // unknown id with bob's name answers usernameTaken. "ANN" is lower-cased first and therefore
  // equals the current name. The reserved prefix is found after trimming and in any case.
  for (auto const& k : std::vector<Rename>{{"  ", "x", "memberNotFound"},
                                           {ann, "   ", "usernameIsEmpty"},
                                           {ann, " Ticket-1 ", "usernameReserved"},
                                           {ann, "ANN", "usernameUnchanged"},
                                           {"nobody", "BOB", "usernameTaken"},
                                           {"nobody", "zed", "memberNotFound"}}) {
    EXPECT_EQ(m.call("set_member_username", {{"memberId", k.id}, {"newUsername", k.name}}), k.answer) << k.name;
  }
  bool ok = false;
  auto const renamed = m.call("set_member_username", {{"memberId", " " + ann + " "}, {"newUsername", " Anna "}}, &ok);
  ASSERT_TRUE(ok) << renamed;
  EXPECT_TRUE(renamed.is_null());
  // Trimmed and lower-cased: " Anna " is stored as "anna".
  EXPECT_EQ(m.text("SELECT username FROM members WHERE id = '" + ann + "'"), "anna");

  m.sign_in(boss);
  // Password reset.
  EXPECT_EQ(m.call("reset_member_password", {{"memberId", ""}, {"newPassword", "x"}}), "memberNotFound");
  // Blanks are trimmed before the length is checked, so nothing is left of this one. In the same
  // way " fresh " is stored as "fresh" below.
  EXPECT_EQ(m.call("reset_member_password", {{"memberId", ann}, {"newPassword", "   "}}), "passwordTooShort");
  EXPECT_EQ(m.call("reset_member_password", {{"memberId", "nobody"}, {"newPassword", "x"}}), "memberNotFound");
  EXPECT_TRUE(m.call("reset_member_password", {{"memberId", ann}, {"newPassword", " fresh "}}).is_null());
  {
    auto c = m.state->db->get_conn();
    EXPECT_TRUE(mq::verify_member_password(*c, ann, "fresh").value());
  }
  // One entry for the rename and one for the reset; the refused attempts above left none.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action IN ('memberUsernameChanged', 'memberPasswordReset')"), 2);

  // Delete: the row, its lots and its files go; the order stays without it.
  EXPECT_EQ(m.call("delete_member", {{"id", "nobody"}}), "memberNotFound");
  // Covers more than the failed delete: neither the rename nor the password reset emitted an
  // event.
  EXPECT_TRUE(m.events->all().empty());
  EXPECT_EQ(m.call("delete_member", {{"id", ann}}), ann);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM members"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM member_wallet_lots"), 0);
  // The order is kept and merely loses its member.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM orders WHERE member_id IS NULL"), 1);
  // Checks the member's whole folder, one level above files.
  EXPECT_FALSE(std::filesystem::exists(files.parent_path()));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cloud_sync_queue WHERE op = 'delete'"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'memberDeleted' AND message = 'memberDeletedByCashier'"),
            1);
  EXPECT_EQ(m.events->all(),
            Json::array({{{"event", "member_changed"}, {"payload", {{"action", "deleted"}, {"member_id", ann}}}}}));

  // An id that names no plain folder removes nothing outside the members
  // folder even when such a row exists.
  auto const outside = veradazud_server::models::app_paths::paths()->members_dir.parent_path() / "keep" / "files";
  // Sits beside the members folder, exactly where a plain join of that folder with "../keep" would
  // lead.
  std::filesystem::create_directories(outside);
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('../keep', 'odd', 'Odd')"));
  }
  // The odd id does not stop the row itself from being deleted; it just leaves the folder alone.
  EXPECT_EQ(m.call("delete_member", {{"id", "../keep"}}), "../keep");
  EXPECT_TRUE(std::filesystem::exists(outside));
  (void)bob;
}

TEST(MemberCommands, BulkImportNeedsTheBitsOfWhatItBrings) {
  MemberApp m;
  // Creates a role with the given mask and a cashier who holds it, and returns the cashier's id.
  // The inner lambda can use pending without a capture because it is static, so the value has to
  // be set before each add_role.
  auto const role_with = [&](std::string name, std::uint64_t mask) {
    static std::uint64_t pending = 0;
    pending = mask;
    auto const id = m.add_role(name, [](gen::CashierRole& r) { r.member_mask = pending; });
    return m.add_cashier(name, rt::Role{id});
  };
  // The roles differ in two bits: by the table below, 0x80 is needed for rows that bring money and
  // 0x200 for rows that bring minutes. 0x2 is the right to import at all.
  auto const adder = role_with("adder", 0x2);
  auto const money = role_with("money", 0x2 | 0x80);
  auto const minutes = role_with("minutes", 0x2 | 0x200);
  auto const all = role_with("all", 0x2 | 0x80 | 0x200);
  auto const reader = role_with("reader", 0x1);

  // A complete member with an empty password. The import takes it, while add_member would answer
  // userOrPwdEmpty.
  auto const member_json = [](std::string username) {
    return Json{{"username", username}, {"plain_password", ""}, {"display_name", username}, {"email", ""},
                {"mobile", ""},         {"active", true},       {"tier", ""},               {"memo", ""},
                {"created_at", nullptr}, {"updated_at", nullptr}, {"can_login", true},       {"max_connection", 1},
                {"cashier_id", nullptr}, {"last_seen", nullptr},  {"id", nullptr}};
  };
  Json const with_money = Json::array({{{"member", member_json("ann")}, {"wallet_amount_minor", 500}}});
  Json const with_minutes = Json::array({{{"member", member_json("ann")}, {"remain_minutes", 90}}});
  // Minutes already used and a negative bonus bring nothing, so neither of the extra bits is asked
  // for.
  Json const used_only = Json::array({{{"member", member_json("ann")}, {"used_minutes", 120}, {"bonus_amount_minor", -5}}});
  struct Case {
    std::string cashier;
    Json rows;
    bool allowed;
  };
  // The reader is refused even with no rows at all, so the basic right does not depend on the
  // content. The two extra bits do not stand in for each other: money does not cover minutes, nor
  // minutes money.
  for (auto const& k : std::vector<Case>{{reader, Json::array(), false},
                                         {adder, used_only, true},
                                         {adder, with_money, false},
                                         {minutes, with_money, false},
                                         {money, with_money, true},
                                         {adder, with_minutes, false},
                                         {money, with_minutes, false},
                                         {minutes, with_minutes, true}}) {
    m.sign_in(k.cashier);
    bool ok = false;
    auto const answer = m.call("bulk_import_members", {{"rows", k.rows}}, &ok);
    EXPECT_EQ(ok, k.allowed) << answer;
    if (!k.allowed) EXPECT_EQ(answer, "cashierPermissionDenied");
    // Undo, so that every case starts from no members.
    auto c = m.state->db->get_conn();
    // Without this the next row's "ann" would be skipped as a duplicate. The lots of the allowed
    // cases go as well, which the zero count further down relies on, while the audit entries stay
    // and are counted at the end.
    ASSERT_TRUE(c->execute("DELETE FROM members"));
  }

  m.sign_in(all);
  Json rows = Json::array();
  for (auto const* name : {"a", "b", "c", "d"}) {
    rows.push_back({{"member", member_json(name)}, {"wallet_amount_minor", 100}, {"wallet_minutes", 30}});
  }
  rows.push_back({{"member", member_json("   ")}, {"wallet_amount_minor", 100}});
  EXPECT_EQ(m.call("bulk_import_members", {{"rows", rows}}), "usernameRequired");
  // The blank name is in the fifth row, yet the four good rows before it are not stored either: a
  // bad row stops the whole import.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM members"), 0);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM member_wallet_lots"), 0);

  rows[4] = {{"member", member_json("TICKET-5")}};
  EXPECT_EQ(m.call("bulk_import_members", {{"rows", rows}}), "usernameReserved");
  // "A" equals the "a" of the first row when case is ignored. A duplicate is skipped, not treated
  // as an error, and its 999 must not be credited to anyone.
  rows[4] = {{"member", member_json("A")}, {"wallet_amount_minor", 999}};
  // The allowed cases above have already emitted events, so the check at the end compares against
  // this number.
  auto const events_before = m.events->all().size();
  bool ok = false;
  auto const result = m.call("bulk_import_members", {{"rows", rows}}, &ok);
  ASSERT_TRUE(ok) << result;
  EXPECT_EQ(result, (Json{{"inserted", 4}, {"skipped", 1}, {"errors", Json::array()}}));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM member_wallet_lots WHERE note = 'csv_import' AND total_minor = 100"), 4);
  // 4 x 100, without the 999 of the skipped row; the minutes below are 4 x 30 = 120.
  EXPECT_EQ(m.count("SELECT SUM(remaining_minor) FROM member_wallet_lots"), 400);
  EXPECT_EQ(m.count("SELECT SUM(remaining_minutes) FROM member_time_lots WHERE note = 'csv_import'"), 120);
  // The rows were sent without a cashier, so the id was filled in from the one signed in.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM members WHERE cashier_id IS NOT NULL"), 4);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'bulkMembersImported' AND message = "
                    "'bulkMembersImportedCount=4'"),
            1);
  // Every import that brought money or minutes left its audit entry: the two
  // allowed cases above and this one, which asked for 4 x 100 + 999 and 4 x 30.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log WHERE action = 'member.bulk_import_balances' AND "
                    "target_type = 'member' AND target_id IS NULL"),
            3);
  // The value is compared as text, so the order of the keys and the lack of blanks are part of the
  // check. The skipped row counts in the requested sum but not in inserted.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log WHERE action = 'member.bulk_import_balances' AND after_value = "
                    "'{\"inserted\":4,\"requested_minutes\":120,\"requested_money_minor\":1399}'"),
            1);
  auto const events = m.events->all();
  ASSERT_EQ(events.size(), events_before + 1);
  // One event stands for the whole import, so it names no single member.
  EXPECT_EQ(events.back(),
            (Json{{"event", "member_changed"}, {"payload", {{"action", "bulk_imported"}, {"member_id", nullptr}}}}));

  // A malformed row is refused before anything happens.
  EXPECT_EQ(m.call("bulk_import_members", {{"rows", Json::array({{{"member", member_json("z")},
                                                                  {"wallet_minutes", 1.5}}})}},
                   &ok)
                .is_string(),
            true);
  // Minutes are whole numbers, so 1.5 already fails while the arguments are read.
  EXPECT_FALSE(ok);
}

TEST(MemberCommands, SwitchesAndIdentityData) {
  MemberApp m;
  auto const viewer = m.add_role("Viewer", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  auto const vid = m.add_cashier("viewer", rt::Role{viewer});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ann = m.add("ann");
  {
    auto c = m.state->db->get_conn();
    // One active tier and one inactive, to show that a tier set by hand need not be active.
    ASSERT_TRUE(c->exec("INSERT INTO member_loyalty_tiers (code, name, threshold_points, active) VALUES "
                        "('gold', 'Gold', 100, 1), ('old', 'Old', 10, 0)"));
  }
  m.sign_in(vid);
  // A member whose rule was never set follows the member prices and has no price of its own.
  EXPECT_EQ(m.call("get_member_pricing_rule", {{"memberId", ann}}), (Json{{"mode", "member"}, {"custom_price_minor", nullptr}}));
  EXPECT_EQ(m.call("set_member_allow_debt", {{"memberId", ann}, {"allowDebt", false}}), "cashierPermissionDenied");
  // An unknown member gives four empty fields, not an error.
  EXPECT_EQ(m.call("get_member_identity_details", {{"memberId", "nobody"}}),
            (Json{{"national_id", nullptr}, {"id_document_type", nullptr}, {"address", nullptr}, {"date_of_birth", nullptr}}));

  m.sign_in(boss);
  struct Case {
    std::string command;
    Json args;
    Json answer;
  };
  // The rows run in order on the same member, so each get checks the set before it. Tier codes
  // must match exactly, without trimming, and are checked before the member. A mode is trimmed but
  // case-sensitive: " free " is taken, "Free" falls back to "member". A custom price of 0 is
  // stored as none, and 500 is kept even when the mode is not custom.
  for (auto const& k : std::vector<Case>{
           {"set_member_discount_bps", {{"memberId", ann}, {"discountBps", -5}}, nullptr},
           {"set_member_discount_bps", {{"memberId", ann}, {"discountBps", 25000}}, nullptr},
           {"set_member_discount_bps", {{"memberId", "nobody"}, {"discountBps", 1}}, "memberNotFound"},
           {"set_member_manual_tier", {{"memberId", ann}, {"tierCode", "Gold"}}, "tierNotFound"},
           {"set_member_manual_tier", {{"memberId", ann}, {"tierCode", " gold"}}, "tierNotFound"},
           {"set_member_manual_tier", {{"memberId", "nobody"}, {"tierCode", "none"}}, "tierNotFound"},
           {"set_member_manual_tier", {{"memberId", "nobody"}, {"tierCode", "gold"}}, "memberNotFound"},
           {"set_member_manual_tier", {{"memberId", ann}, {"tierCode", "old"}}, nullptr},
           {"set_member_allow_debt", {{"memberId", ann}, {"allowDebt", false}}, nullptr},
           {"get_member_allow_debt", {{"memberId", ann}}, false},
           {"get_member_allow_debt", {{"memberId", "nobody"}}, false},
           {"set_member_allow_debt", {{"memberId", "nobody"}, {"allowDebt", true}}, "memberNotFound"},
           {"set_member_pricing_rule", {{"memberId", ann}, {"mode", "Free"}, {"customPriceMinor", 500}}, nullptr},
           {"get_member_pricing_rule", {{"memberId", ann}}, {{"mode", "member"}, {"custom_price_minor", 500}}},
           {"set_member_pricing_rule", {{"memberId", ann}, {"mode", " free "}, {"customPriceMinor", 0}}, nullptr},
           {"get_member_pricing_rule", {{"memberId", ann}}, {{"mode", "free"}, {"custom_price_minor", nullptr}}},
           {"set_member_pricing_rule", {{"memberId", ann}, {"mode", "custom"}}, nullptr},
           {"get_member_pricing_rule", {{"memberId", ann}}, {{"mode", "custom"}, {"custom_price_minor", nullptr}}},
           {"set_member_pricing_rule", {{"memberId", "nobody"}, {"mode", "free"}}, "memberNotFound"},
       }) {
    EXPECT_EQ(m.call(k.command, k.args), k.answer) << k.command << " " << k.args;
  }
  // The discount of 25000 was accepted but stored as 10000, the upper bound. It also replaced
  // whatever the -5 before it had left.
  EXPECT_EQ(m.text("SELECT member_discount_bps || '/' || manual_tier_code FROM members WHERE id = '" + ann + "'"),
            "10000/old");
  // A null code removes the tier set by hand, which leaves the column NULL.
  EXPECT_TRUE(m.call("set_member_manual_tier", {{"memberId", ann}, {"tierCode", nullptr}}).is_null());
  EXPECT_EQ(m.text("SELECT COALESCE(manual_tier_code, 'follows points') FROM members WHERE id = '" + ann + "'"),
            "follows points");
  // None of the switches emits an event, whether it was accepted or refused.
  EXPECT_TRUE(m.events->all().empty());
}

}  // namespace
