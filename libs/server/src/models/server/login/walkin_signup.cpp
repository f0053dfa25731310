// Walk-in guests signing up at a station: the form's checks, the member
// made at once or queued for a cashier, the queue's ways out, and the end of
// every signup with its gift time.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/link/side_table.hpp"
#include "veradazud_server/models/server/login/walkin_signup.hpp"

#include <algorithm>
#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/unicode_lower.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::server::walkin_signup {

namespace asio = boost::asio;
namespace mq = veradazud_db::members::queries;
namespace cs = veradazud_types::types::client_server;
namespace oauth = veradazud_types::types::oauth;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::settings::WalkinFieldMode;

namespace {

constexpr std::string_view LOG = "walkin_signup";
constexpr char BULLETS[] = "\u2022\u2022\u2022";


std::int64_t now_secs() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::int64_t>(t) : 0;
}

bool at_least(std::string_view version, std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
  auto const v = parse_client_version(version);
  if (!v) return false;
  return *v >= VersionTriple{major, minor, patch};
}

// The first `n` characters (UTF-8 code points).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) break;
  }
  return std::string(s.substr(0, i));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The e-mail rule of the form: at most 254 characters, no white space, a
// local part, one "@", and a domain of dot-separated non-empty labels with
// at least one dot.
bool valid_email(std::string_view t) {
  if (char_count(t) > 254 || text::contains_white_space(t)) return false;
  auto const at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto const domain = t.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    auto const dot = domain.find('.', start);
    auto const label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

struct Handles {
  std::shared_ptr<state::AppState> app;
  std::shared_ptr<PendingWalkinApprovals> approvals;
};

asio::awaitable<Result<Handles, WalkinError>> handles(ServerHandle server) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return fail(1, std::string(SERVER_STATE_NOT_READY));
  co_return Handles{std::move(app), pending_walkin_approvals_of(server)};
}

// Frees the guest session's signup mark so the guest may try again.
void release_signup(state::AppState& app, std::optional<std::string> const& session_id) {
  if (!session_id) return;
  auto conn = app.db->get_conn();
  if (auto r = mq::release_walkin_signup(*conn, *session_id); !r) {
    vzlog::warn(LOG, "walkin_signup mark not released", {{"session_id", *session_id}, {"error", r.error()}});
  }
}

// Whether this call wrote the guest session's mark; a store failure is
// logged and counts as already used.
bool claim_signup(state::AppState& app, std::string const& session_id, std::string const& mac) {
  auto conn = app.db->get_conn();
  auto r = mq::claim_walkin_signup(*conn, session_id, mac);
  if (!r) {
    vzlog::warn(LOG, "walkin_signup mark not written", {{"mac", mac}, {"error", r.error()}});
    return false;
  }
  return *r;
}

// Removes the requests the predicate selects, under the queue's lock.
template <class P>
std::vector<PendingWalkinApproval> take_approvals(PendingWalkinApprovals& queue, P const& pick) {
  std::vector<PendingWalkinApproval> out;
  std::lock_guard lk(queue.m);
  for (auto it = queue.map.begin(); it != queue.map.end();) {
    if (pick(it->second)) {
      out.push_back(std::move(it->second));
      it = queue.map.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

asio::awaitable<void> notify_queue_removed(ServerHandle server, PendingWalkinApproval const& request) {
  auto cb = server_callback(server, UIData{"", UICommand::SignupRequestCancelled, std::nullopt, request.mac,
                                           request.request_id});
  co_await std::move(cb);
}

// Tells a station that can hear it that its request was not approved.
asio::awaitable<void> push_not_approved(ServerHandle server, PendingWalkinApproval const& request) {
  if (!supports_cashier_approval(request.client_version)) co_return;
  oauth::WalkinClaimResolvedData resolved{request.request_id, oauth::WalkinClaimOutcome::Declined};
  auto send = send_command(server, request.mac, Command{cs::command::WalkinClaimResolved{std::move(resolved)}});
  auto sent = co_await std::move(send);
  if (!sent) {
    vzlog::warn(LOG, "walkin_signup rejection push failed", {{"mac", request.mac}, {"error", sent.error()}});
  }
}

WalkinSignupSettings live_section() {
  return veradazud_types::types::settings::global_settings()->lock()->walkin_signup;
}

asio::awaitable<Result<void, WalkinError>> queue_for_approval(ServerHandle server, Handles const& h, std::string mac,
                                                              WalkinSignupDirectData const& data,
                                                              WalkinMemberExtras extras, std::string session_id,
                                                              std::string client_version) {
  Result<void> dry;
  {
    auto conn = h.app->db->get_conn();
    dry = mq::check_walkin_member_credentials(*conn, data.username, data.password, data.display_name, data.mobile);
  }
  if (!dry) {
    release_signup(*h.app, session_id);
    co_return fail(credential_error_code(dry.error()), dry.error());
  }
  PendingWalkinApproval request;
  request.request_id = "approval-" + veradazud_types::new_uuid_v4();
  request.mac = mac;
  request.session_id = session_id;
  // The name the store would give the member.
  request.username = first_chars(text::unicode_lower(text::trim(data.username)), mq::WALKIN_USERNAME_MAX_CHARS);
  request.password = data.password;
  request.display_name = std::string(text::trim(data.display_name));
  request.mobile = std::string(text::trim(data.mobile));
  request.extras = std::move(extras);
  request.client_version = std::move(client_version);
  request.requested_at = now_secs();
  {
    std::lock_guard lk(h.approvals->m);
    h.approvals->map.insert_or_assign(request.request_id, request);
  }
  auto make = queue_entry(server, request);
  auto entry = co_await std::move(make);
  std::optional<std::string> path;
  try {
    path = veradazud_types::json_codec::to_json<veradazud_types::json_codec::OrderedJson>(entry).dump();
  } catch (std::exception const&) {
    // A text that is not UTF-8: the window gets the notice without its entry.
  }
  auto cb = server_callback(server, UIData{entry.pc_name, UICommand::SignupRequested, std::nullopt, mac, path});
  co_await std::move(cb);
  vzlog::info(LOG, "walkin_signup waiting for cashier approval", {{"mac", mac}});
  co_return fail(202, std::string(AWAITING_APPROVAL));
}

}  // namespace

WalkinError fail(std::uint32_t code, std::string message) { return WalkinError{code, std::move(message)}; }

// ---- shared helpers -----------------------------------------------------------

asio::awaitable<Result<GuestSession>> guest_session_state(ServerHandle server, std::string mac,
                                                          std::optional<std::string> expected) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return Result<GuestSession>{in_error, std::string(NO_WALKIN_SESSION)};
  auto r = co_await (*rec)->lock();
  auto const sid = seat_session_id(r->session);
  bool const guest = r->session && sid && r->user_type == cs::UserType::Guest &&
                     r->session->user_type == cs::UserType::Guest && !r->member && !r->session->member;
  if (!guest) co_return Result<GuestSession>{in_error, std::string(NO_WALKIN_SESSION)};
  if (expected && *expected != *sid) co_return Result<GuestSession>{in_error, std::string(SESSION_ENDED)};
  StationTimeState st;
  st.total_seconds = r->total_seconds;
  st.time_limited = r->time_limited;
  st.payment_type = r->payment_type;
  st.user_type = r->user_type;
  st.has_member = false;
  st.ticket_id = r->ticket_id;
  st.payment_method = r->payment_method;
  st.hostname = r->hostname;
  st.ip = r->ip;
  st.version = r->version;
  st.equipment_flat_minor = r->equipment_total_minor;
  st.session = r->session;
  co_return GuestSession{*sid, prepaid_refund_seat(st), r->version};
}

bool supports_walkin_claims(std::string_view version) { return at_least(version, 5, 2, 12); }
bool supports_cashier_approval(std::string_view version) { return at_least(version, 5, 3, 0); }

std::uint32_t credential_error_code(std::string_view key) {
  static constexpr std::string_view KEYS[] = {"usernameRequired", "invalidUsername",    "usernameTaken",
                                              "passwordTooWeak",  "invalidPhone",       "phoneAlreadyLinked",
                                              "invalidDateOfBirth"};
  return std::find(std::begin(KEYS), std::end(KEYS), key) != std::end(KEYS) ? 400 : 500;
}

std::string mask_contact(std::optional<std::string_view> email, std::optional<std::string_view> phone) {
  if (email) {
    auto const t = text::trim(*email);
    auto const at = t.rfind('@');
    if (at != std::string_view::npos && at != 0 && at + 1 < t.size()) {
      // The first character whole, however many bytes it takes.
      std::size_t first = 1;
      while (first < t.size() && (static_cast<unsigned char>(t[first]) & 0xC0) == 0x80) ++first;
      return std::string(t.substr(0, first)) + BULLETS + "@" + std::string(t.substr(at + 1));
    }
  }
  std::string digits;
  if (phone)
    for (char ch : *phone)
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
  if (digits.size() < 2) return {};
  return BULLETS + digits.substr(digits.size() - 2);
}

// ---- the form -----------------------------------------------------------------

Result<void, WalkinError> password_long_enough(std::string_view password, WalkinSignupSettings const& section) {
  auto const min = section.sanitized().password_min_length;
  auto const n = char_count(text::trim(password));
  if (n != 0 && n < min) return fail(400, "passwordTooShort:" + std::to_string(min));
  return {};
}

bool valid_national_id(std::string_view t, bool checksum_rule) {
  auto const digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (!checksum_rule) {
    if (t.size() < 4 || t.size() > 20) return false;
    return std::all_of(t.begin(), t.end(), [&](char ch) {
      return digit(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    });
  }
  if (t.size() != 11 || !std::all_of(t.begin(), t.end(), digit) || t[0] == '0') return false;
  int d[11];
  for (int i = 0; i < 11; ++i) d[i] = t[static_cast<std::size_t>(i)] - '0';
  int const odd = d[0] + d[2] + d[4] + d[6] + d[8];
  int const even = d[1] + d[3] + d[5] + d[7];
  if ((7 * odd - even + 100) % 10 != d[9]) return false;
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += d[i];
  return sum % 10 == d[10];
}

Result<WalkinMemberExtras> form_extras(WalkinFormFields const& modes, bool checksum_rule,
                                       WalkinSignupDirectData& data) {
  using R = Result<WalkinMemberExtras>;
  // The trimmed value, or none when the field is off; `required` refuses a
  // blank one with the key.
  auto field = [](WalkinFieldMode mode, std::string_view value, std::string_view key,
                  std::optional<std::string>& out) -> std::optional<std::string> {
    out.reset();
    if (mode == WalkinFieldMode::Off) return std::nullopt;
    auto const t = text::trim(value);
    if (t.empty()) {
      if (mode == WalkinFieldMode::Required) return std::string(key);
      return std::nullopt;
    }
    out = std::string(t);
    return std::nullopt;
  };
  std::optional<std::string> v;
  if (auto e = field(modes.full_name, data.display_name, "fullNameRequired", v)) return R{in_error, *e};
  data.display_name = v.value_or("");
  if (auto e = field(modes.phone, data.mobile, "phoneRequired", v)) return R{in_error, *e};
  data.mobile = v.value_or("");
  WalkinMemberExtras x;
  if (auto e = field(modes.email, data.email, "emailRequired", v)) return R{in_error, *e};
  if (v) {
    if (!valid_email(*v)) return R{in_error, std::string("invalidEmail")};
    x.email = *v;
  }
  if (auto e = field(modes.birth_date, data.birth_date, "dateOfBirthRequired", v)) return R{in_error, *e};
  if (v) {
    auto dob = mq::normalize_date_of_birth(std::string_view(*v));
    if (!dob || !*dob) return R{in_error, std::string(mq::INVALID_DATE_OF_BIRTH)};
    x.date_of_birth = **dob;
  }
  if (auto e = field(modes.gender, data.gender, "genderRequired", v)) return R{in_error, *e};
  if (v) {
    if (*v != "male" && *v != "female" && *v != "unknown") return R{in_error, std::string("genderRequired")};
    x.gender = *v;
  }
  if (auto e = field(modes.national_id, data.national_id, "nationalIdRequired", v)) return R{in_error, *e};
  if (v) {
    if (!valid_national_id(*v, checksum_rule)) return R{in_error, std::string("invalidNationalId")};
    x.national_id = *v;
  }
  return x;
}

asio::awaitable<Result<void, WalkinError>> direct(ServerHandle server, std::string mac, WalkinSignupDirectData data) {
  WalkinSignupSettings section;
  bool checksum_rule = false;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    section = live->walkin_signup;
    checksum_rule = text::equals_ignore_ascii_case(text::trim(live->system.country), "tr");
  }
  if (!section.enabled) co_return fail(403, std::string(SIGNUP_DISABLED));
  if (auto r = password_long_enough(data.password, section); !r) co_return r.error();
  auto extras = form_extras(section.form_fields, checksum_rule, data);
  if (!extras) co_return fail(400, extras.error());
  auto look = guest_session_state(server, mac, std::nullopt);
  auto guest = co_await std::move(look);
  if (!guest) co_return fail(400, guest.error());
  auto got = handles(server);
  auto h = co_await std::move(got);
  if (!h) co_return h.error();
  if (section.require_cashier_approval && !supports_cashier_approval(guest->client_version)) {
    vzlog::warn(LOG, "walkin_signup refused: client too old for cashier approval",
                {{"mac", mac}, {"client_version", guest->client_version}});
    co_return fail(403, std::string(SIGNUP_DISABLED));
  }
  // A station has at most one signup waiting: a new form replaces it.
  for (auto const& old : take_approvals(*h->approvals, [&](auto const& a) { return a.mac == mac; })) {
    release_signup(*h->app, old.session_id);
    auto told = notify_queue_removed(server, old);
    co_await std::move(told);
  }
  if (!claim_signup(*h->app, guest->session_id, mac)) co_return fail(409, std::string(SIGNUP_ALREADY_USED));
  if (section.require_cashier_approval) {
    auto queued = queue_for_approval(server, *h, mac, data, std::move(*extras), guest->session_id,
                                     guest->client_version);
    co_return co_await std::move(queued);
  }
  Result<WalkinMember> made{in_error, std::string()};
  {
    auto conn = h->app->db->get_conn();
    made = mq::create_walkin_member_with_extras(*conn, data.username, data.password, data.display_name, data.mobile,
                                                *extras);
  }
  if (!made) {
    release_signup(*h->app, guest->session_id);
    co_return fail(credential_error_code(made.error()), made.error());
  }
  auto finish = finish_signup(server, mac, guest->client_version, guest->session_id, std::move(*made), section,
                              guest->prepaid.has_value());
  co_await std::move(finish);
  co_return Result<void, WalkinError>{};
}

// ---- the station's ping ----------------------------------------------------------

oauth::WalkinSignupDisplay display_for_ping(WalkinSignupSettings const& section) {
  auto const s = section.sanitized();
  oauth::WalkinSignupDisplay d;
  d.enabled = s.enabled;
  d.available = true;
  d.title = s.title;
  d.message = s.message;
  d.perks = s.perks;
  d.gift_minutes = s.gift_minutes;
  d.convert_prepaid = s.convert_prepaid;
  d.show_at = s.show_at;
  d.show_after_minutes = s.show_after_minutes;
  d.reshow = s.reshow;
  d.reshow_after_minutes = s.reshow_after_minutes;
  return d;
}

oauth::WalkinFormRules form_rules_for_ping(WalkinSignupSettings const& section, bool checksum_rule) {
  auto const s = section.sanitized();
  oauth::WalkinFormRules r;
  r.password_min_length = s.password_min_length;
  r.desktop_window_position = s.desktop_window_position;
  r.full_name = s.form_fields.full_name;
  r.phone = s.form_fields.phone;
  r.email = s.form_fields.email;
  r.birth_date = s.form_fields.birth_date;
  r.gender = s.form_fields.gender;
  r.national_id = s.form_fields.national_id;
  r.country_is_tr = checksum_rule;
  return r;
}

std::pair<oauth::WalkinSignupDisplay, oauth::WalkinFormRules> ping_walkin_data() {
  WalkinSignupSettings section;
  bool checksum_rule = false;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    section = live->walkin_signup;
    checksum_rule = text::equals_ignore_ascii_case(text::trim(live->system.country), "tr");
  }
  return {display_for_ping(section), form_rules_for_ping(section, checksum_rule)};
}

// ---- the approval queue --------------------------------------------------------

std::shared_ptr<PendingWalkinApprovals> pending_walkin_approvals_of(ServerHandle const& server) {
  return side_table_of<PendingWalkinApprovals>(server);
}

asio::awaitable<SignupRequestEntry> queue_entry(ServerHandle server, PendingWalkinApproval request) {
  auto const s = live_section().sanitized();
  auto look = guest_session_state(server, request.mac, request.session_id);
  auto guest = co_await std::move(look);
  bool const prepaid = guest && guest->prepaid.has_value();
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(request.mac);
  }
  std::string pc_name = request.mac;
  if (rec) {
    auto r = co_await (*rec)->lock();
    pc_name = r->display_name.empty() ? r->hostname : r->display_name;
  }
  SignupRequestEntry e;
  e.request_id = request.request_id;
  e.mac = request.mac;
  e.pc_name = std::move(pc_name);
  e.username = request.username;
  e.display_name = request.display_name;
  e.phone_masked = mask_contact(std::nullopt, request.mobile);
  e.gift_minutes = s.gift_minutes;
  // Carrying the guest's prepaid time over to the member is not done by
  // this server yet: an approval never moves it, so the list never says so.
  (void)prepaid;
  e.transfers_prepaid = false;
  e.requested_at = request.requested_at;
  co_return e;
}

asio::awaitable<std::vector<SignupRequestEntry>> list_pending_approvals(ServerHandle server) {
  auto queue = pending_walkin_approvals_of(server);
  std::vector<PendingWalkinApproval> copies;
  {
    std::lock_guard lk(queue->m);
    for (auto const& [id, req] : queue->map) copies.push_back(req);
  }
  std::vector<SignupRequestEntry> out;
  out.reserve(copies.size());
  for (auto& req : copies) {
    auto make = queue_entry(server, std::move(req));
    out.push_back(co_await std::move(make));
  }
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.requested_at < b.requested_at; });
  co_return out;
}

asio::awaitable<Result<std::string, WalkinError>> approve_pending(ServerHandle server, std::string request_id) {
  using R = Result<std::string, WalkinError>;
  auto got = handles(server);
  auto h = co_await std::move(got);
  if (!h) co_return R{in_error, h.error()};
  auto taken = take_approvals(*h->approvals, [&](auto const& a) { return a.request_id == request_id; });
  if (taken.empty()) co_return R{in_error, fail(404, std::string(REQUEST_NOT_FOUND))};
  auto request = std::move(taken.back());
  {
    auto told = notify_queue_removed(server, request);
    co_await std::move(told);
  }
  auto look = guest_session_state(server, request.mac, request.session_id);
  auto guest = co_await std::move(look);
  if (!guest) {
    release_signup(*h->app, request.session_id);
    co_return R{in_error, fail(410, guest.error())};
  }
  Result<WalkinMember> made{in_error, std::string()};
  {
    auto conn = h->app->db->get_conn();
    made = mq::create_walkin_member_with_extras(*conn, request.username, request.password, request.display_name,
                                                request.mobile, request.extras);
  }
  if (!made) {
    release_signup(*h->app, request.session_id);
    auto push = push_not_approved(server, request);
    co_await std::move(push);
    co_return R{in_error, fail(credential_error_code(made.error()), made.error())};
  }
  auto finish = finish_signup(server, request.mac, request.client_version, guest->session_id, std::move(*made),
                              live_section(), guest->prepaid.has_value());
  co_await std::move(finish);
  vzlog::info(LOG, "walkin_signup approved by a cashier", {{"mac", request.mac}});
  co_return R{request.username};
}

asio::awaitable<Result<void, WalkinError>> reject_pending(ServerHandle server, std::string request_id) {
  auto got = handles(server);
  auto h = co_await std::move(got);
  if (!h) co_return h.error();
  auto taken = take_approvals(*h->approvals, [&](auto const& a) { return a.request_id == request_id; });
  if (taken.empty()) co_return fail(404, std::string(REQUEST_NOT_FOUND));
  auto request = std::move(taken.back());
  {
    auto told = notify_queue_removed(server, request);
    co_await std::move(told);
  }
  release_signup(*h->app, request.session_id);
  auto push = push_not_approved(server, request);
  co_await std::move(push);
  vzlog::info(LOG, "walkin_signup rejected by a cashier", {{"mac", request.mac}});
  co_return Result<void, WalkinError>{};
}

asio::awaitable<void> drop_station_approvals(ServerHandle server, std::string mac) {
  auto queue = pending_walkin_approvals_of(server);
  auto taken = take_approvals(*queue, [&](auto const& a) { return a.mac == mac; });
  if (taken.empty()) co_return;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  for (auto const& request : taken) {
    if (app && app->db) release_signup(*app, request.session_id);
    auto told = notify_queue_removed(server, request);
    co_await std::move(told);
  }
}

// ---- the end of a signup -----------------------------------------------------------

asio::awaitable<void> finish_signup(ServerHandle server, std::string mac, std::string client_version,
                                    std::string session_id, WalkinMember member, WalkinSignupSettings settings,
                                    bool convert) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  std::uint32_t granted = 0;
  if (app && app->db && member.created && settings.gift_minutes != 0) {
    Result<bool> reserved{false};
    {
      auto conn = app->db->get_conn();
      reserved = mq::reserve_walkin_gift(*conn, session_id, mac, settings.gift_minutes,
                                         now_secs() - WALKIN_GIFT_WINDOW_SECS, WALKIN_GIFT_LIMIT);
    }
    if (!reserved) {
      vzlog::warn(LOG, "walkin_signup gift not reserved", {{"mac", mac}, {"error", reserved.error()}});
    } else if (!*reserved) {
      vzlog::info(LOG, "walkin_signup gift skipped: daily limit reached", {{"mac", mac}});
    } else {
      auto conn = app->db->get_conn();
      auto grant = veradazud_db::members::membership_service::grant_manual_time(
          *conn, member.member_id, settings.gift_minutes, std::nullopt,
          veradazud_types::types::general::MembershipDeviceScope::Client, std::nullopt, std::string(GIFT_NOTE));
      if (grant) {
        granted = settings.gift_minutes;
      } else {
        vzlog::warn(LOG, "walkin_signup gift not granted", {{"error", grant.error()}});
        if (auto r = mq::release_walkin_gift(*conn, session_id); !r) {
          vzlog::warn(LOG, "walkin_signup gift reservation not released", {{"error", r.error()}});
        }
      }
    }
  }
  if (convert && settings.convert_prepaid) {
    // Moving the guest's prepaid session over to the member is not done by
    // this server yet; the guest's session runs on as it is.
    vzlog::warn(LOG, "walkin_signup conversion skipped", {{"mac", mac}, {"error", "walkinConversionUnavailable"}});
  }
  if (supports_walkin_claims(client_version)) {
    oauth::WalkinSignupCompletedData done{member.display_name, false, 0, granted};
    auto send = send_command(server, mac, Command{cs::command::WalkinSignupCompleted{std::move(done)}});
    auto sent = co_await std::move(send);
    if (!sent) vzlog::warn(LOG, "walkin_signup completed push failed", {{"mac", mac}, {"error", sent.error()}});
  }
  vzlog::info(LOG, "walkin_signup completed",
              {{"mac", mac},
               {"created", member.created ? "true" : "false"},
               {"gift_minutes", std::to_string(granted)},
               {"credited_minor", "0"},
               {"converted", "false"}});
}

}  // namespace veradazud_server::models::server::walkin_signup
