// Walk-in guests signing up at their station: the form the station sends,
// the member it makes with its gift time, and the signups that wait for a
// cashier, who lists, approves or rejects them from the window. End to end:
// simulated stations over loopback, the dispatcher and a real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "moving_cafe.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"

using namespace moving_cafe;

namespace {

namespace cmd = cs::command;
namespace oauth = veradazud_types::types::oauth;
namespace mq = veradazud_db::members::queries;
namespace ui = veradazud_server::models::ui_handle;
using st::WalkinFieldMode;

// Leaves the approval switch alone, so a form sent under these settings makes the member at once.
// The tests find the other two numbers again in the results: the lot of 30/30 minutes and the key
// passwordTooShort:4.
void direct_signup(st::Settings& doc) {
  doc.walkin_signup.enabled = true;
  doc.walkin_signup.gift_minutes = 30;
  doc.walkin_signup.password_min_length = 4;
}
// The call has to come first, since it writes a gift of 30 that the next line raises to 45. The
// password minimum of 4 carries over unchanged.
void approved_signup(st::Settings& doc) {
  direct_signup(doc);
  doc.walkin_signup.gift_minutes = 45;
  doc.walkin_signup.require_cashier_approval = true;
  doc.walkin_signup.form_fields.email = WalkinFieldMode::Optional;
}

// Keeps the window commands the server emits so that a test can look them up by their cmd value.
// The mutex covers both emit and of, so the server may emit from another thread while the test
// reads.
class Events : public ui::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    // Events under another name are dropped, so the sizes the tests compare count window commands
    // alone.
    if (name == "ui-command") all_.push_back(payload);
  }
  // The window notices of that command.
  std::vector<Json> of(std::string const& cmd) {
    // The matches are copied out under the lock, so the caller can index the result while further
    // events arrive. A payload without a cmd key compares as null and is passed over.
    std::lock_guard lk(m_);
    std::vector<Json> out;
    for (auto const& e : all_)
      if (e.value("cmd", Json()) == cmd) out.push_back(e);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<Json> all_;
};

struct SignupCafe : Cafe {
  // Built after the Cafe base but before the constructor body, so the sink exists by the time the
  // body hands it to the server.
  std::shared_ptr<Events> events = std::make_shared<Events>();

  // The function pointer adjusts the settings and may be null, as in the switched-off test. The
  // sink is attached once the base is up, so anything emitted during the base's construction is
  // not recorded.
  explicit SignupCafe(void (*more)(st::Settings&)) : Cafe(more) {
    h.server->lock_blocking()->ui = ui::UiHandle::sink(events);
  }

  // A station of that client version that has reported itself idle.
  std::shared_ptr<fake_station::FakeStation> station_of_version(std::string const& mac, std::string version) {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.version = std::move(version);
    auto stn = h.station(std::move(o));
    // A failed connection returns the null pointer unpinged, and the caller's ASSERT_TRUE(stn)
    // ends the test there.
    if (!stn) return stn;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    EXPECT_TRUE(h.run(stn->ping_with(info)));
    return stn;
  }

  // A request that fails outright is recorded as a test failure and answered with a default
  // response, so callers can compare code and key without first checking for a result.
  srv::ServerResponse send_form(fake_station::FakeStation& stn, oauth::WalkinSignupDirectData form) {
    auto r = h.run(stn.request(srv::Command{cmd::WalkinSignupDirect{std::move(form)}}));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : srv::ServerResponse{};
  }

  // An empty string stands both for no such member and for a failed query, so a test that expects
  // a member must check that the id is not empty.
  std::string member_id(std::string const& username) {
    auto c = h.app->db->get_conn();
    auto id = c->query_text("SELECT id FROM members WHERE username = ?1", username);
    return id && *id ? **id : std::string();
  }
  // The member's time lots: "total/remaining/scope/source/note" each.
  std::string time_lots(std::string const& id) {
    // The COALESCE matters: joining a null note with || would make the whole text null, and
    // group_concat would leave that lot out. With no active lot the query yields null, which comes
    // back as an empty string.
    auto c = h.app->db->get_conn();
    auto r = c->query_text(
        "SELECT group_concat(total_minutes || '/' || remaining_minutes || '/' || device_scope || '/' || source_kind || "
        "'/' || COALESCE(note, ''), ' ') FROM member_time_lots WHERE member_id = ?1 AND status = 'active'",
        id);
    return r && *r ? **r : std::string();
  }
  // Counts the marks of the whole database, not of one session. In these tests a mark stands while
  // a signup waits or has succeeded, and is gone after a refusal, a rejection or a stopped
  // session.
  std::int64_t marks() { return count("SELECT COUNT(*) FROM walkin_signup_marks"); }
};

// The default password has exactly the 4 characters direct_signup asks for, so it just passes. The
// blanks around the display name let the tests see it stored trimmed.
oauth::WalkinSignupDirectData form(std::string username, std::string password = "pw12") {
  oauth::WalkinSignupDirectData f;
  f.username = std::move(username);
  f.password = std::move(password);
  f.display_name = "  Nina Kaya ";
  f.mobile = "+90 555 123 45 67";
  return f;
}

// Returns a string of its own, so the key stays valid when the response was a temporary, as in
// key(cafe.send_form(...)).
std::string key(srv::ServerResponse const& r) { return std::string(srv::response_message(r)); }

// Goes through everything the station has received so far, in order. The list grows over the
// connection, so a size of 1 also means that no second message has arrived yet.
std::vector<oauth::WalkinSignupCompletedData> completions(fake_station::FakeStation const& stn) {
  std::vector<oauth::WalkinSignupCompletedData> out;
  for (auto const& c : stn.received())
    if (auto const* d = c.get_if<cmd::WalkinSignupCompleted>()) out.push_back(d->value);
  return out;
}

std::vector<oauth::WalkinClaimResolvedData> resolutions(fake_station::FakeStation const& stn) {
  std::vector<oauth::WalkinClaimResolvedData> out;
  for (auto const& c : stn.received())
    if (auto const* d = c.get_if<cmd::WalkinClaimResolved>()) out.push_back(d->value);
  return out;
}

constexpr char MAC[] = "02:5e:00:00:0a:01";

}  // namespace

TEST(WalkinSignup, TheFormMakesTheMemberWithItsGiftOnce) {
  SignupCafe cafe(direct_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  // The guest session has to run before the form is sent, because the signup belongs to it. The id
  // is kept to find the mark and to show later that the same session still runs.
  auto const sid = cafe.start(MAC, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());

  // The name goes out padded and capitalised, and the lookup and login below use plain nina.
  auto r = cafe.send_form(*stn, form(" Nina "));
  ASSERT_TRUE(srv::response_ok(r)) << key(r);
  auto const id = cafe.member_id("nina");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM members WHERE id = ?1 AND display_name = 'Nina Kaya' AND "
                       "mobile = '+90 555 123 45 67' AND memo = 'Created from walk-in signup'",
                       id),
            1);
  {
    auto c = cafe.h.app->db->get_conn();
    EXPECT_TRUE(mq::member_login(*c, "nina", "pw12"));
  }
  // The gift is one manual lot of 30 minutes for client PCs.
  EXPECT_EQ(cafe.time_lots(id), "30/30/client/manual/walkin_signup_gift");
  EXPECT_EQ(cafe.count("SELECT gift_minutes FROM walkin_signup_marks WHERE session_id = ?1", sid), 30);
  // The completion is a separate command pushed to the station, not part of the answer to the
  // form, so the test has to wait for it.
  ASSERT_TRUE(eventually([&] { return completions(*stn).size() == 1; }));
  auto const done = completions(*stn).front();
  EXPECT_EQ(done, (oauth::WalkinSignupCompletedData{"Nina Kaya", false, 0, 30}));
  // The guest's session runs on untouched.
  EXPECT_EQ(cafe.session_id(MAC), sid);

  // The session has used its signup: a second form makes nothing.
  auto again = cafe.send_form(*stn, form("other"));
  // A used signup answers 409, which sets it apart from the 400 of a form the guest can correct.
  EXPECT_EQ(srv::response_code(again), 409u);
  EXPECT_EQ(key(again), "walkinSignupAlreadyUsed");
  EXPECT_TRUE(cafe.member_id("other").empty());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_time_lots"), 1);
}

TEST(WalkinSignup, RefusedFormsLeaveTheSignupFree) {
  SignupCafe cafe(direct_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  // No guest session yet.
  auto idle = cafe.send_form(*stn, form("nina"));
  EXPECT_EQ(srv::response_code(idle), 400u);
  EXPECT_EQ(key(idle), "noWalkinSession");
  cafe.start(MAC, cs::PaymentType::PostPaid);
  {
    auto c = cafe.h.app->db->get_conn();
    gen::Member m;
    m.username = "taken";
    m.plain_password = "pw";
    m.display_name = "T";
    ASSERT_TRUE(mq::add_member(*c, m));
  }
  // Counted after the member named taken is added, so the comparison after the loop shows that no
  // refused form made a member.
  auto const members = cafe.count("SELECT COUNT(*) FROM members");
  auto nameless = form("nina");
  nameless.display_name = "  ";
  // The passwords show the order of the checks. " ab " has 4 characters but 2 once trimmed, so it
  // is too short for the minimum of 4. "   " is shorter still, yet gets passwordTooWeak, so
  // blankness is judged before length. TAKEN collides with taken despite its case.
  struct Case {
    char const* name;
    oauth::WalkinSignupDirectData form;
    std::uint32_t code;
    char const* key;
  } const cases[] = {
      {"short password", form("nina", " ab "), 400, "passwordTooShort:4"},
      {"name required", nameless, 400, "fullNameRequired"},
      {"username taken", form("TAKEN"), 400, "usernameTaken"},
      {"ticket name", form("ticket-9"), 400, "invalidUsername"},
      {"blank password", form("nina", "   "), 400, "passwordTooWeak"},
  };
  // All cases share one guest session. A mark left by one of them would use up the signup that the
  // next case and the corrected form at the end depend on.
  for (auto const& k : cases) {
    auto r = cafe.send_form(*stn, k.form);
    EXPECT_EQ(srv::response_code(r), k.code) << k.name;
    EXPECT_EQ(key(r), k.key) << k.name;
    EXPECT_EQ(cafe.marks(), 0) << k.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM members"), members);
  // Corrected, the form goes through.
  auto r = cafe.send_form(*stn, form("nina"));
  EXPECT_TRUE(srv::response_ok(r)) << key(r);
  EXPECT_FALSE(cafe.member_id("nina").empty());
}

TEST(WalkinSignup, SwitchedOffOrTooOldForApproval) {
  {
    // With null no settings are changed, and signup is then off. The block ends this cafe before
    // the second one is built.
    SignupCafe cafe(nullptr);
    auto stn = cafe.station_of_version(MAC, "5.3.0");
    ASSERT_TRUE(stn);
    cafe.start(MAC, cs::PaymentType::PostPaid);
    auto r = cafe.send_form(*stn, form("nina"));
    EXPECT_EQ(srv::response_code(r), 403u);
    EXPECT_EQ(key(r), "walkinSignupDisabled");
  }
  SignupCafe cafe(approved_signup);
  // Signup is enabled here, but this version is refused when approval is required, with the same
  // key as a disabled signup. The approval tests use 5.3.0.
  auto stn = cafe.station_of_version(MAC, "5.2.9");
  ASSERT_TRUE(stn);
  cafe.start(MAC, cs::PaymentType::PostPaid);
  auto r = cafe.send_form(*stn, form("nina"));
  EXPECT_EQ(srv::response_code(r), 403u);
  EXPECT_EQ(key(r), "walkinSignupDisabled");
  EXPECT_EQ(cafe.marks(), 0);
  EXPECT_EQ(cafe.call("list_signup_requests", Json::object()), Json::array());
}

TEST(WalkinSignup, CashierApprovesAQueuedSignup) {
  SignupCafe cafe(approved_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  // Named before the form is sent, because the queued entry and the window notice are both checked
  // for this name.
  cafe.with_record(MAC, [](auto& r) { r.display_name = "PC 7"; });
  auto const sid = cafe.start(MAC, cs::PaymentType::PrePaid);
  auto f = form("nina");
  f.email = " nina@example.com ";
  auto r = cafe.send_form(*stn, f);
  // 202 means the form was taken but nothing is made yet. The mark already exists at this point,
  // so the waiting request holds the session's one signup.
  EXPECT_EQ(srv::response_code(r), 202u);
  EXPECT_EQ(key(r), "walkinSignupAwaitingApproval");
  EXPECT_TRUE(cafe.member_id("nina").empty()) << "no member before the cashier approves";
  EXPECT_EQ(cafe.marks(), 1);

  auto const listed = cafe.call("list_signup_requests", Json::object());
  ASSERT_EQ(listed.size(), 1u) << listed;
  auto const& entry = listed[0];
  auto const request_id = entry.at("request_id").get<std::string>();
  EXPECT_EQ(request_id.rfind("approval-", 0), 0u);
  EXPECT_EQ(entry.at("mac"), MAC);
  EXPECT_EQ(entry.at("pc_name"), "PC 7");
  EXPECT_EQ(entry.at("username"), "nina");
  EXPECT_EQ(entry.at("display_name"), "Nina Kaya");
  // The mask is three bullets and the last two digits, so +90 555 123 45 67 shows as 67 behind
  // them. The full number is not in this field.
  EXPECT_EQ(entry.at("phone_masked"), "\u2022\u2022\u202267");
  EXPECT_EQ(entry.at("gift_minutes"), 45);
  EXPECT_FALSE(entry.contains("password"));
  // The window heard of it with the same entry, its keys in order.
  auto const asked = cafe.events->of("SignupRequested");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].at("hostname"), "PC 7");
  auto const path = asked[0].at("path").get<std::string>();
  // The start of the raw text is compared because the order of keys cannot be seen once it is
  // parsed; request_id must come directly before mac. The next line then compares the values.
  EXPECT_EQ(path.substr(0, path.find("\"mac\"")), "{\"request_id\":\"" + request_id + "\",");
  EXPECT_EQ(Json::parse(path), entry);

  bool ok = false;
  auto const approved = cafe.call("approve_signup_request", {{"requestId", request_id}}, &ok);
  ASSERT_TRUE(ok) << approved;
  EXPECT_EQ(approved, "nina");
  auto const id = cafe.member_id("nina");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM members WHERE id = ?1 AND email = 'nina@example.com' AND "
                       "email_self_declared = 1",
                       id),
            1);
  EXPECT_EQ(cafe.time_lots(id), "45/45/client/manual/walkin_signup_gift");
  ASSERT_TRUE(eventually([&] { return completions(*stn).size() == 1; }));
  EXPECT_EQ(completions(*stn).front().gift_minutes, 45u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM walkin_signup_marks WHERE session_id = ?1", sid), 1)
      << "the approved signup keeps its mark";
  EXPECT_EQ(cafe.call("list_signup_requests", Json::object()), Json::array());
  // Approval sends the same notice as a withdrawal, which tells the window that the entry is gone.
  // Here path is the bare request id, not JSON text as in SignupRequested.
  auto const gone = cafe.events->of("SignupRequestCancelled");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].at("path"), request_id);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'walkinSignupApproved' AND message = 'nina'"), 1);

  // The first approval used up the request, so a repeated click finds nothing and cannot make a
  // second member or gift.
  auto const twice = cafe.call("approve_signup_request", {{"requestId", request_id}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(twice, "signupRequestNotFound");
}

TEST(WalkinSignup, RejectionTellsTheStationAndANewFormReplacesTheOld) {
  SignupCafe cafe(approved_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  cafe.start(MAC, cs::PaymentType::PostPaid);
  ASSERT_EQ(key(cafe.send_form(*stn, form("nina"))), "walkinSignupAwaitingApproval");
  auto const first = cafe.call("list_signup_requests", Json::object()).at(0).at("request_id").get<std::string>();
  // A second form from the station withdraws the first request.
  ASSERT_EQ(key(cafe.send_form(*stn, form("nora"))), "walkinSignupAwaitingApproval");
  auto const listed = cafe.call("list_signup_requests", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("username"), "nora");
  auto const second = listed[0].at("request_id").get<std::string>();
  ASSERT_EQ(cafe.events->of("SignupRequestCancelled").size(), 1u);
  EXPECT_EQ(cafe.events->of("SignupRequestCancelled")[0].at("path"), first);
  // Still one mark after two forms: the replaced request does not leave its own behind.
  EXPECT_EQ(cafe.marks(), 1);

  // A cashier without the member area's add bit may not decide.
  cafe.sign_in(cafe.add_cashier("cas", rt::Default{}));
  // Starts as true so that the check below proves the refused call set it to false.
  bool ok = true;
  auto const refused = cafe.call("reject_signup_request", {{"requestId", second}}, &ok);
  EXPECT_FALSE(ok) << refused;
  EXPECT_EQ(cafe.call("list_signup_requests", Json::object()).size(), 1u);
  // Deciding needs a user with the right to do so, so the admin signs in before the same request
  // is rejected. It must have survived the refused attempt.
  cafe.sign_in(cafe.add_cashier("boss", rt::Admin{}));

  auto const rejected = cafe.call("reject_signup_request", {{"requestId", second}}, &ok);
  ASSERT_TRUE(ok) << rejected;
  EXPECT_TRUE(rejected.is_null());
  ASSERT_TRUE(eventually([&] { return resolutions(*stn).size() == 1; }));
  // The station gets the request id back as its claim id, so it can match the outcome to the form
  // it sent.
  EXPECT_EQ(resolutions(*stn).front(), (oauth::WalkinClaimResolvedData{second, oauth::WalkinClaimOutcome::Declined}));
  EXPECT_EQ(cafe.marks(), 0) << "the guest may sign up again";
  EXPECT_TRUE(cafe.member_id("nora").empty());
  EXPECT_EQ(cafe.call("reject_signup_request", {{"requestId", second}}, &ok), "signupRequestNotFound");
  // One row in all: neither the cashier's refused attempt nor the repeated rejection was logged.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'walkinSignupRejected'"), 1);
  ASSERT_EQ(key(cafe.send_form(*stn, form("nora"))), "walkinSignupAwaitingApproval");
}

TEST(WalkinSignup, ApprovalThatCannotMakeTheMemberDeclines) {
  SignupCafe cafe(approved_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  cafe.start(MAC, cs::PaymentType::PostPaid);
  ASSERT_EQ(key(cafe.send_form(*stn, form("nina"))), "walkinSignupAwaitingApproval");
  auto const request_id = cafe.call("list_signup_requests", Json::object()).at(0).at("request_id").get<std::string>();
  // Someone else took the name in the meantime.
  {
    auto c = cafe.h.app->db->get_conn();
    gen::Member m;
    // Differs from the queued nina only in case, which is enough to make the approval fail.
    m.username = "Nina";
    m.plain_password = "pw";
    m.display_name = "Other";
    ASSERT_TRUE(mq::add_member(*c, m));
  }
  bool ok = true;
  EXPECT_EQ(cafe.call("approve_signup_request", {{"requestId", request_id}}, &ok), "usernameTaken");
  EXPECT_FALSE(ok);
  // The one member is the other Nina. Together with the empty lot table this shows that a failed
  // approval leaves no half-made member and no gift without an owner.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM members"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_time_lots"), 0);
  EXPECT_EQ(cafe.marks(), 0);
  EXPECT_EQ(cafe.call("list_signup_requests", Json::object()), Json::array());
  // The guest is told through the same message as for a cashier's rejection, and the freed mark
  // allows another form.
  ASSERT_TRUE(eventually([&] { return resolutions(*stn).size() == 1; }));
  EXPECT_EQ(resolutions(*stn).front().claim_id, request_id);
  EXPECT_TRUE(completions(*stn).empty());
}

TEST(WalkinSignup, StoppingTheGuestSessionWithdrawsItsSignup) {
  SignupCafe cafe(approved_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  cafe.start(MAC, cs::PaymentType::PrePaid);
  ASSERT_EQ(key(cafe.send_form(*stn, form("nina"))), "walkinSignupAwaitingApproval");
  auto const request_id = cafe.call("list_signup_requests", Json::object()).at(0).at("request_id").get<std::string>();
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  bool ok = false;
  // Stopping goes through the same dispatcher call the window uses. It has to remove the request,
  // the window's entry and the mark together, or a late approval could still make a member for a
  // guest who has left.
  auto const stopped = cafe.call("stop_session", {{"mac", MAC}, {"logoutData", veradazud_types::json_codec::to_json(logout)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.call("list_signup_requests", Json::object()), Json::array());
  ASSERT_EQ(cafe.events->of("SignupRequestCancelled").size(), 1u);
  EXPECT_EQ(cafe.marks(), 0);
  EXPECT_EQ(cafe.call("approve_signup_request", {{"requestId", request_id}}, &ok), "signupRequestNotFound");
  EXPECT_TRUE(cafe.member_id("nina").empty());
}

namespace {
// Values beyond the limits, set after direct_signup so that they win: a gift of 900 is offered as
// 600 and a password minimum of 0 as 1. The blanks around title and country must be trimmed off.
void offered_signup(st::Settings& doc) {
  direct_signup(doc);
  doc.walkin_signup.title = "  Join us  ";
  doc.walkin_signup.gift_minutes = 900;
  doc.walkin_signup.password_min_length = 0;
  doc.walkin_signup.form_fields.national_id = WalkinFieldMode::Required;
  doc.system.country = " TR ";
}
}  // namespace

TEST(WalkinSignup, ThePingOffersTheCardAndTheFormRules) {
  SignupCafe cafe(offered_signup);
  auto stn = cafe.station_of_version(MAC, "5.3.0");
  ASSERT_TRUE(stn);
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  // The helper has already pinged once but drops the answer, so a second ping is sent to get the
  // sync data.
  auto r = cafe.h.run(stn->ping_with(info));
  ASSERT_TRUE(r && srv::response_ok(*r) && r->data);
  auto sync = veradazud_types::network::wire::decode_wire<cs::ClientRuntimeSync>(
      *r->data, veradazud_types::network::wire::MESSAGE_LIMIT);
  ASSERT_TRUE(sync);
  auto const& d = sync->value.walkin_display;
  EXPECT_TRUE(d.enabled);
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.title, "Join us");
  EXPECT_EQ(d.gift_minutes, 600u) << "held to the limit";
  EXPECT_FALSE(d.welcome_offer);
  auto const& f = sync->value.walkin_form_rules;
  EXPECT_EQ(f.password_min_length, 1u);
  // Not set in offered_signup, so this is the mode the name field has by default, while
  // national_id is required because the settings say so.
  EXPECT_EQ(f.full_name, WalkinFieldMode::Required);
  EXPECT_EQ(f.national_id, WalkinFieldMode::Required);
  EXPECT_TRUE(f.country_is_tr);
  EXPECT_EQ(f.shown_session_key, "");
}
