// The login typed at a station: the credentials resolved to a cashier, a
// member or a prepaid ticket, every rule that may refuse it, the history row
// and the action log, and the login record of the new session.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ctime>
#include <limits>
#include <functional>
#include <map>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/link/station_view.hpp"
#include "models/server/link/side_table.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_db/members/member_history.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/tickets/credentials.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_server/cloud_sync/member_balance.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"
#include "veradazud_server/models/server/login/member_seat.hpp"
#include "veradazud_server/models/server/login/member_store_reads.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/unicode_lower.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::server {

namespace gen = veradazud_types::types::general;
namespace spr = session_pricing;
namespace text = veradazud_types::text;
namespace tk = veradazud_db::tickets::queries;
namespace ms = veradazud_db::members::membership_service;
using veradazud_types::in_error;

namespace {

// The C library reports a failed clock read as -1; that and any negative time become 0 here, so
// the cast cannot turn them into a huge unsigned time.
std::uint64_t now_u64() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// The test is made by subtraction, which cannot wrap, so a lock end near the top of the range
// stays at the maximum instead of wrapping round to a time long past.
std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The counter stops at 255. Wrapping to 0 would drop a long run of failures back below the
// thresholds.
std::uint8_t bump(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

// Guards ticket_key, which belongs to the whole process and not to one server object.
std::mutex ticket_key_m;
// Empty until set_ticket_credential_key has run; resolve_typed copies it for each ticket lookup.
std::optional<veradazud_types::crypto::InstallationKey> ticket_key;


}  // namespace

// The failure counters live beside the server object, not in it, so they are reached without the
// server lock. They have their own mutex m, and the shared pointer keeps them alive while a
// coroutine is suspended.
std::shared_ptr<LoginSecurityState> login_security_of(ServerHandle const& server) {
  return side_table_of<LoginSecurityState>(server);
}

// The result is the key of the failure counter, of the account lookups and of the history rows, so
// these must go through the same form: " Alice " and "alice" both become "alice" and share one
// counter.
std::string sanitize_login_username(std::string_view typed) {
  return text::unicode_lower(text::trim(typed));
}

// The text is hashed exactly as passed. The same address written with other letter case or
// separators gives another id, so a ban matches only when it was stored from the same spelling.
std::string station_hardware_id(std::string_view mac) { return veradazud_types::crypto::sha256_hex(mac); }

// Replaces the key for later lookups; a login that has already copied the previous key finishes
// with that copy.
void set_ticket_credential_key(veradazud_types::crypto::InstallationKey const& key) {
  std::lock_guard lk(ticket_key_m);
  ticket_key = key;
}

// ---- eligibility ------------------------------------------------------------

Result<bool> cashier_has_client_login_permission(veradazud_db::Connection& c, gen::Cashier const& cashier) {
  // Administrators pass before any role lookup, so they need no role row.
  if (gen::is_admin(cashier.role)) return true;
  auto const id = gen::role_id_of(cashier.role);
  // A role without an id has no mask to read, so it gives no right to log in at a station.
  if (!id) return false;
  auto role = veradazud_db::cashier_roles::queries::get_role_by_id(c, *id);
  // A failed read is handed on as an error and not as "no", so that resolve_typed answers with the
  // database text instead of a refusal that blames the cashier.
  if (!role) return Result<bool>{in_error, role.error()};
  if (!*role) return false;
  auto const mask = (*role)->auth_mask;
  // Bit 14 chooses which bit is read. With it set, bit 16 alone decides and bit 0 is ignored;
  // without it, bit 0 decides. So a mask of 1 passes, 16385 (16384 + 1) is refused and 81920
  // (16384 + 65536) passes.
  if (mask & 16384u) return (mask & 65536u) != 0;
  return (mask & 1u) != 0;
}

// Tells whether the station still has a member session that was not closed. Until the server has
// run for OPEN_SESSION_WINDOW_SECS the query gets 0 as its start time; after that it gets the
// moment that many seconds ago. With a start at 1000 and a window of 600, a login at 1599 asks
// from 0 and one at 1600 asks from 1000.
bool should_block_member_open_session_login(veradazud_db::Connection& c, std::string_view mac,
                                            std::string_view username) {
  auto const now = now_u64();
  std::uint64_t expected = 0;
  // Stores the start time only while it is still 0, so of several first logins at once a single
  // one sets it and the others read the stored value on the next line.
  bool just_started = SERVER_STARTED_AT.compare_exchange_strong(expected, now);
  auto const started = SERVER_STARTED_AT.load();
  // A clock set back below the start time counts as no running time, since the unsigned
  // subtraction would otherwise wrap and end the start phase at once.
  auto const ran = now > started ? now - started : 0;
  std::int64_t since = 0;
  if (!just_started && ran >= static_cast<std::uint64_t>(OPEN_SESSION_WINDOW_SECS)) {
    since = static_cast<std::int64_t>(now) - OPEN_SESSION_WINDOW_SECS;
  }
  auto r = ms::device_has_unclosed_session(c, mac, since);
  if (!r) {
    // The views need not end in a null byte, so their lengths are passed along with the pointers.
    std::fprintf(stderr, "❌ member open-session guard failed username=%.*s mac=%.*s err=%s\n",
                 static_cast<int>(username.size()), username.data(), static_cast<int>(mac.size()), mac.data(),
                 r.error().c_str());
    // When the query fails the login is refused, because an open session cannot be ruled out.
    return true;
  }
  return *r;
}

// ---- failure counting -------------------------------------------------------

namespace {

// Publishing on a station record the caller already found.
asio::awaitable<void> publish_security_state(ServerHandle server, std::string mac, std::optional<ClientHandle> rec,
                                             std::uint64_t locked_until, std::uint32_t failed) {
  // A station without a record has nothing to display. The counters that decide a lock are in
  // LoginSecurityState and are not affected.
  if (!rec) co_return;
  bool changed = false;
  {
    // The record is locked for the compare and the write only; the callback below is awaited after
    // the lock has been given back.
    auto r = co_await (*rec)->lock();
    // This has to be worked out before the two assignments, which erase the difference.
    changed = r->login_failed_attempts != failed || r->login_locked_until != locked_until;
    r->login_failed_attempts = failed;
    r->login_locked_until = locked_until;
  }
  // The tile already shows these counters: refreshing it would only read
  // the database again (every successful login clears counters that are
  // nearly always clear).
  if (!changed) co_return;
  auto cb = client_callback(server, mac);
  co_await std::move(cb);
}

// The clearing of a success for a station whose record the login found.
asio::awaitable<void> clear_after_success(ServerHandle server, std::string username, std::string mac,
                                          std::optional<ClientHandle> rec) {
  auto st = login_security_of(server);
  {
    // The mutex is released before the first co_await. A coroutine may resume on another thread,
    // and a standard mutex must be unlocked by the thread that locked it.
    std::lock_guard lk(st->m);
    st->usernames.erase(username);
    // One success clears the station's whole count, including failures made there under other
    // usernames.
    st->devices.erase(mac);
  }
  auto pub = publish_security_state(server, std::move(mac), std::move(rec), 0, 0);
  co_await std::move(pub);
}

}  // namespace

// Writes the values to the station's record for display and leaves LoginSecurityState alone;
// callers that change the real counters do that first, under its mutex.
asio::awaitable<void> set_client_login_security_state(ServerHandle server, std::string mac,
                                                      std::uint64_t locked_until, std::uint32_t failed) {
  // The lookup takes a copy of mac, which the next line then moves away, so the two steps cannot
  // be swapped.
  auto rec = co_await detail::find_station(server, mac);
  auto pub = publish_security_state(server, std::move(mac), std::move(rec), locked_until, failed);
  co_await std::move(pub);
}

// Gives the seconds until the station's lock ends, or nothing when it is not locked. A lock ending
// at 1300 gives 300 at time 1000 and nothing at 1300, since the end itself already counts as over.
asio::awaitable<std::optional<std::uint64_t>> login_lock_remaining(ServerHandle server, std::string mac) {
  auto st = login_security_of(server);
  auto const now = now_u64();
  std::optional<std::uint64_t> wait;
  DeviceFailureState shown;
  {
    std::lock_guard lk(st->m);
    auto it = st->devices.find(mac);
    if (it != st->devices.end()) {
      if (it->second.locked_until > now) {
        wait = it->second.locked_until - now;
        // Copied because the map entry may change once the mutex is released, and the values are
        // published after that.
        shown = it->second;
      } else if (it->second.locked_until != 0) {
        // An expired lock also clears the count, so the station starts again from zero and is not
        // locked by its next single mistake. An entry with locked_until at 0 is left as it is: it
        // is still counting towards a lock, and a reset here would wipe it at each attempt.
        it->second = DeviceFailureState{};
      }
    }
  }
  if (wait) {
    // Brings the station's record in line with the lock. When it shows these values already,
    // publish_security_state stops before the tile refresh.
    auto pub = set_client_login_security_state(server, mac, shown.locked_until, shown.failed_attempts);
    co_await std::move(pub);
  }
  co_return wait;
}

// Counts one failure against both the username and the station, logs it, and acts on whichever
// threshold was reached. It returns an error text when the cashier could not be deactivated, and
// nothing when the caller should answer with its own code.
asio::awaitable<std::optional<std::string>> on_login_failure(ServerHandle server, std::string mac,
                                                             std::string hostname, std::string ip,
                                                             std::string username, std::string reason) {
  auto st = login_security_of(server);
  auto const now = now_u64();
  bool deactivate = false;
  bool locked_now = false;
  DeviceFailureState kept;
  {
    std::lock_guard lk(st->m);
    // The subscript creates a counter at 0 for a name seen for the first time. The reference ends
    // with the erase below and is not used after it.
    auto& u = st->usernames[username];
    u = bump(u);
    if (u >= USERNAME_DEACTIVATE_THRESHOLD) {
      // The counter starts afresh, so the database is asked again only after another full run of
      // USERNAME_DEACTIVATE_THRESHOLD failures, not at each one that follows.
      st->usernames.erase(username);
      deactivate = true;
    }
    auto& d = st->devices[mac];
    // Drops the end time of a lock that has run out, so kept does not publish it again. The count
    // goes on here; login_lock_remaining is what restarts it.
    if (d.locked_until <= now) d.locked_until = 0;
    d.failed_attempts = bump(d.failed_attempts);
    if (d.failed_attempts >= DEVICE_LOCK_THRESHOLD) {
      // A failure counted at or above the threshold sets the end from the present moment, so it
      // also prolongs a lock that is still running.
      d.locked_until = sat_add_u64(now, DEVICE_LOCK_SECONDS);
      locked_now = true;
    }
    // The entry must not be read once the mutex is released, so the values to publish are copied
    // out.
    kept = d;
  }
  {
    auto logged = log_action_level(server, "auth", "loginRejected", hostname, ip,
                                   "username=" + username + ";reason=" + reason, std::nullopt, std::nullopt,
                                   gen::LogLevel::Warning);
    co_await std::move(logged);
  }
  // The database work waits until the mutex is free, so a slow update does not hold up the
  // counting of other stations. The update goes to the cashier accounts; no member account is
  // deactivated here.
  if (deactivate) {
    auto const wiring = co_await detail::server_view(server);
    auto const& app = wiring.app;
    if (!app || !app->db) co_return std::string(APP_STATE_NOT_INITIALIZED);
    // Declared outside the block so that the connection is given back before the log line is
    // awaited.
    Result<bool> done{false};
    {
      auto conn = app->db->get_conn();
      done = veradazud_db::cashiers::queries::deactivate_cashier_by_username(*conn, username);
    }
    if (!done) co_return done.error();
    // A false result means no cashier was deactivated, for instance when the name belongs to
    // nobody, so no log line claims it.
    if (*done) {
      auto logged = log_action(server, "auth", "loginUserAutoDeactivatedCashier", mac, ip, "username=" + username,
                               std::nullopt, std::nullopt);
      co_await std::move(logged);
    }
  }
  {
    auto pub = set_client_login_security_state(server, mac, kept.locked_until, kept.failed_attempts);
    co_await std::move(pub);
  }
  // The alert goes out for each failure that sets or prolongs the lock, after the station's record
  // already shows it.
  if (locked_now) {
    auto const wiring = co_await detail::server_view(server);
    auto const& ui = wiring.ui;
    // Without a user interface to tell there is no target, and the lock holds without the alert.
    if (auto const* target = detail::ui_target(ui)) {
      nlohmann::json ev = nlohmann::json::object();
      ev["mac"] = mac;
      ev["hostname"] = hostname;
      ev["username"] = username;
      ev["lockSeconds"] = DEVICE_LOCK_SECONDS;
      (void)target->emit_json(EVENT_LOGIN_SECURITY_ALERT, ev);
    }
  }
  co_return std::nullopt;
}

// For callers that do not hold the station's record; the member login, which has already found it,
// calls clear_after_success directly.
asio::awaitable<void> on_login_success(ServerHandle server, std::string username, std::string mac) {
  auto rec = co_await detail::find_station(server, mac);
  auto clear = clear_after_success(std::move(server), std::move(username), std::move(mac), std::move(rec));
  co_await std::move(clear);
}

asio::awaitable<void> lock_client_login(ServerHandle server, std::string mac) {
  auto const until = sat_add_u64(now_u64(), MANUAL_LOCK_SECONDS);
  auto pub = set_client_login_security_state(server, std::move(mac), until, 0);
  co_await std::move(pub);
}

// Lifts the lock of the station itself. The failure counters of usernames stay as they are.
asio::awaitable<void> unlock_client_login_lock(ServerHandle server, std::string mac) {
  auto st = login_security_of(server);
  {
    std::lock_guard lk(st->m);
    auto it = st->devices.find(mac);
    // The entry is reset in place, and a station that has no entry does not get one.
    if (it != st->devices.end()) it->second = DeviceFailureState{};
  }
  auto pub = set_client_login_security_state(server, std::move(mac), 0, 0);
  co_await std::move(pub);
}

// ---- login records ----------------------------------------------------------

cs::LoginData build_login_data_base(std::string username, cs::UserType user_type, cs::PaymentType payment_type,
                                    std::optional<gen::Member> member, std::int64_t hour_price,
                                    std::int64_t min_price, std::int64_t rounding, std::uint8_t fraction_digits,
                                    std::string currency) {
  // The amounts are taken as given. Limiting negative settings to 0 is left to the callers, as the
  // member builders do.
  cs::LoginData d;
  // The session's start is the moment this record is built, not the moment the credentials
  // arrived.
  d.start_time = now_u64();
  d.username = std::move(username);
  d.user_type = user_type;
  d.payment_type = payment_type;
  d.member = std::move(member);
  d.hour_price = hour_price;
  d.min_price = min_price;
  d.rounding = rounding;
  d.fraction_digits = fraction_digits;
  d.currency = std::move(currency);
  d.rx = "0";
  d.tx = "0";
  return d;
}

// Uses prices that belong to no station: the base price without a group and the general fee and
// rounding. member_login_data_at starts from this record and puts the station's own values over
// them.
cs::LoginData build_member_login_data(gen::Member member, spr::PricingSettingsView const& s) {
  // Copied before the call, because member is moved in the same argument list and the order in
  // which arguments are evaluated is not fixed.
  auto username = member.username;
  return build_login_data_base(std::move(username), cs::UserType::Member, cs::PaymentType::Member, std::move(member),
                               spr::current_base_price(s, std::nullopt), std::max<std::int64_t>(s.pricing.startup_fee, 0),
                               std::max<std::int64_t>(s.pricing.rounding, 0), s.pricing.fraction_digits,
                               s.pricing.currency_symbol);
}

namespace {

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    // A product that overflows has two non-zero factors, so their signs tell the direction:
    // different signs give the minimum, equal signs the maximum.
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    // A subtraction can overflow upwards only when b is negative, and downwards only when b is
    // positive, so the sign of b is enough to pick the limit.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// The meaning of remaining follows the ticket's kind: seconds for Minutes, minor currency units
// for Amount. An Amount ticket leaves here without hour price and total time, because both depend
// on the station; ticket_login adds them.
cs::LoginData build_ticket_login_data(gen::Ticket const& ticket, std::int64_t remaining,
                                      spr::PricingSettingsView const& s) {
  auto d = build_login_data_base(ticket.username.value_or(std::string{}), cs::UserType::Ticket,
                                 cs::PaymentType::PrePaid, std::nullopt, 0, 0, 0, s.pricing.fraction_digits,
                                 s.pricing.currency_symbol);
  switch (ticket.kind) {
    case gen::TicketKind::Minutes:
      // The price is spread over the ticket's minutes and rounded down: 500 for 90 minutes gives
      // 500 * 60 / 90 = 333 an hour. A ticket without minutes gets 0 instead of a division by
      // zero.
      d.hour_price = ticket.duration_minutes > 0 ? sat_mul(ticket.price_minor, 60) / ticket.duration_minutes : 0;
      // The field holds 32 bits, so the seconds are limited to its range before the cast; negative
      // time counts as 0.
      d.total_seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(remaining, 0, 4294967295LL));
      d.computed_amount = ticket.price_minor;
      // The amount is fixed at the price of the ticket, whatever time is left. A ticket of 500
      // that comes back with ten minutes remaining still shows 500.
      d.charged_amount_override = ticket.price_minor;
      d.charged_override_note = "ticket prepaid sale";
      break;
    case gen::TicketKind::Amount:
      // What earlier sessions have used up: a ticket of 1000 with 300 left starts at 700. A
      // negative rest counts as 0, so the amount does not exceed the price.
      d.computed_amount = sat_sub(ticket.price_minor, std::max<std::int64_t>(remaining, 0));
      break;
    case gen::TicketKind::Wifi:
      // A login does not reach this case, since ticket_rules refuses the kind; the record would
      // carry a charge of 0.
      d.charged_amount_override = 0;
      d.charged_override_note = "wifi ticket is not a PC credential";
      break;
  }
  return d;
}

// Hour price, minimum price and rounding are all 0, so time at the station costs a cashier
// nothing. No session id is set either.
cs::LoginData build_cashier_login_data(gen::Cashier const& cashier, spr::PricingSettingsView const& s) {
  return build_login_data_base(cashier.username, cs::UserType::Cashier, cs::PaymentType::PostPaid, std::nullopt, 0, 0,
                               0, s.pricing.fraction_digits, s.pricing.currency_symbol);
}

cs::LoginData member_login_data_at(veradazud_db::Connection& c, gen::Member member, std::string_view mac,
                                   spr::PricingSettingsView const& s) {
  // Saved first, because the next line moves the member away.
  auto const member_id = member.id;
  auto d = build_member_login_data(std::move(member), s);
  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, mac);
  // A member without an id cannot be looked up for personal billing and keeps the base price from
  // build_member_login_data.
  if (member_id) {
    d.hour_price = resolve_member_billing_at(&c, s, std::string(mac), *member_id, member_store_billing_reads(),
                                             static_cast<std::int64_t>(now_u64()))
                       .hour_price;
  }
  spr::GroupId gid;
  // When the lookup of the station's group fails, gid stays empty and the fee and rounding are
  // read without a group.
  if (group) gid = *group;
  d.min_price = std::max<std::int64_t>(spr::current_startup_fee(s, gid), 0);
  d.rounding = std::max<std::int64_t>(spr::current_rounding(s, gid), 0);
  return d;
}

asio::awaitable<cs::LoginData> build_member_login_data_for_client(ServerHandle server, gen::Member member,
                                                                  std::string mac) {
  // Awaited before a connection is taken, so none is held while this coroutine is suspended.
  auto settings = co_await pricing_settings_now(server);
  auto const wiring = co_await detail::server_view(server);
  auto const& app = wiring.app;
  // Without a database the member still gets a record, with the general prices instead of the
  // station's.
  if (!app || !app->db) co_return build_member_login_data(std::move(member), *settings);
  auto conn = app->db->get_conn();
  co_return member_login_data_at(*conn, std::move(member), mac, *settings);
}

// ---- the login --------------------------------------------------------------

namespace {

// This is also how many password checks run at once; further ones queue in the pool.
// password_verify_pool passes the same value as pool size and as job count, and the two must stay
// equal.
constexpr std::size_t VERIFY_THREADS = 4;

// The verification threads run below the station link's priority. A storm
// of logins keeps all of them busy hashing; a status report that becomes
// ready meanwhile then gets a processor first, so the room's reports are
// answered in step while the logins are verified as fast as the rest of the
// machine allows. A thread whose priority cannot be lowered simply keeps it.
constexpr int VERIFY_NICE = 10;

// The count must equal the size of the pool. With more jobs than threads the waiting jobs would
// occupy every thread and the gate would not open; with fewer, some thread could keep its normal
// priority.
void lower_priority_of_each_thread(asio::thread_pool& pool, std::size_t threads) {
  // Every job waits until all have started, so each thread takes exactly one.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::size_t arrived = 0;
  };
  // Shared by the jobs, because this function returns without waiting for them and a local gate
  // would be gone too early.
  auto gate = std::make_shared<Gate>();
  for (std::size_t i = 0; i < threads; ++i) {
    // Linux keeps the nice value per thread, so the call with the caller's own thread id changes
    // just the thread that runs this job.
    asio::post(pool, [gate, threads] {
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), VERIFY_NICE);
      std::unique_lock lk(gate->m);
      if (++gate->arrived == threads) gate->cv.notify_all();
      // The condition covers early wake-ups and also lets the last thread through, which finds the
      // count complete and does not sleep.
      gate->cv.wait(lk, [&] { return gate->arrived == threads; });
    });
  }
}

}  // namespace

// The static is set up once even when several logins arrive first together. Logins that come while
// the priority jobs are still running are queued behind them.
asio::thread_pool& password_verify_pool() {
  static asio::thread_pool& p = []() -> asio::thread_pool& {
    // The pool is not deleted, so the end of the process neither joins its threads nor takes the
    // pool away from a check still running.
    auto* pool = new asio::thread_pool(VERIFY_THREADS);
    lower_priority_of_each_thread(*pool, VERIFY_THREADS);
    return *pool;
  }();
  return p;
}

namespace {

struct CashierAllowed { gen::Cashier cashier; };
// The password was right but the role lacks the permission, so this is logged and not counted as a
// failure.
struct CashierNotAllowed {};
struct MemberAllowed { gen::Member member; };
struct MemberBlockedOpenSession { gen::Member member; };
struct MemberAlreadyOnlineElsewhere { gen::Member member; };
// The minutes until the reservation starts, or empty when it has already started; the two cases
// get different answers.
struct MemberSeatReserved { gen::Member member; std::optional<std::int64_t> minutes; };
struct MemberLoginDisabled { gen::Member member; };
// Not final: login_user_inner asks the central wallet first and may turn this into MemberAllowed.
struct MemberNoBalanceOrTime { gen::Member member; };
struct AccountPassive {};
// The code is what the station is told; log_reason is the finer cause for the history row. A wrong
// member password and an unknown name share one code and differ only in the history.
struct Rejected { std::string code; std::optional<std::string> log_reason; };
// A step in between: a ticket with this username exists, but its password has not been checked
// yet. ticket_login does that.
struct TicketCredentials { tk::TicketCredentialMaterial material; };
// Seconds for a Minutes ticket, minor currency units for an Amount ticket.
struct TicketAccepted { gen::Ticket ticket; std::int64_t remaining = 0; };
// The ticket's password was right but its state forbids the login. ticket_login counts this as a
// failure and writes no history row.
struct TicketRejected { std::string code; };
// The failed read of a cashier's role. The text goes back to the station as it is, without
// counting a failure or writing a row.
struct DbFailed { std::string text; };

using Decision = std::variant<CashierAllowed, CashierNotAllowed, MemberAllowed, MemberBlockedOpenSession,
                              MemberAlreadyOnlineElsewhere, MemberSeatReserved, MemberLoginDisabled,
                              MemberNoBalanceOrTime, AccountPassive, Rejected, TicketCredentials, TicketAccepted,
                              TicketRejected, DbFailed>;

// The order decides which reason the member gets when several apply: a disabled login comes before
// an open session, and that before an empty account. The post-paid exception is asked only for a
// member who has nothing to spend.
Decision member_rules(veradazud_db::Connection& c, gen::Member m, std::string_view mac, std::string_view username,
                      bool postpaid, bool empty_login) {
  if (!m.can_login) return MemberLoginDisabled{std::move(m)};
  if (should_block_member_open_session_login(c, mac, username)) return MemberBlockedOpenSession{std::move(m)};
  if (!member_has_no_entitlement(c, m, gen::MembershipDeviceScope::Client)) return MemberAllowed{std::move(m)};
  if (member_empty_postpaid_login_allowed_with(c, m, postpaid, empty_login)) return MemberAllowed{std::move(m)};
  return MemberNoBalanceOrTime{std::move(m)};
}

// The accounts whose password matched, checked beforehand away from the
// connection (`verify_typed`).
struct TypedMatch {
  // At most one of the two is set, because verify_typed skips the member once the cashier has
  // matched. Both empty means that no stored password fitted.
  std::optional<gen::Cashier> cashier;
  std::optional<gen::Member> member;
};

// Goes from the strongest finding to the weakest: a matched account, then a ticket of that name
// whose password is still to be checked, and last a search for why nothing fitted.
Decision resolve_typed(veradazud_db::Connection& c, std::string const& username, TypedMatch match,
                       std::string_view mac, bool postpaid, bool empty_login) {
  namespace cq = veradazud_db::cashiers::queries;
  namespace mq = veradazud_db::members::queries;
  if (match.cashier) {
    auto allowed = cashier_has_client_login_permission(c, *match.cashier);
    if (!allowed) return DbFailed{allowed.error()};
    if (*allowed) return CashierAllowed{std::move(*match.cashier)};
    // The search ends here. A cashier without the permission is not tried again as a member or a
    // ticket of the same name.
    return CashierNotAllowed{};
  }
  if (match.member) {
    return member_rules(c, std::move(*match.member), mac, username, postpaid, empty_login);
  }
  {
    veradazud_types::crypto::InstallationKey key{};
    {
      // The key is copied under the mutex so that the ticket lookup below does not run while
      // holding it.
      std::lock_guard lk(ticket_key_m);
      if (ticket_key) key = *ticket_key;
    }
    auto material = tk::credential_material_for_username(c, username, key);
    // A ticket lookup that fails is treated like one that finds nothing, and the search for the
    // reason goes on.
    if (material && *material) return TicketCredentials{std::move(**material)};
  }
  // From here on the login is already refused, and these reads only choose the reason. An active
  // cashier means a wrong password; an inactive one gives AccountPassive.
  if (auto cashier = cq::get_cashier_by_username(c, username); cashier && *cashier) {
    if ((*cashier)->active) return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), "cashierPasswordMismatch"};
    return AccountPassive{};
  }
  auto active = mq::get_member_active_by_username(c, username);
  if (active && *active) {
    if (**active) return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), "memberPasswordMismatch"};
    return AccountPassive{};
  }
  return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), "usernameNotFound"};
}

// Decides a card login completely under the caller's hold of the connection. No password is
// involved. username is also an output: it takes the card holder's name for the rows written
// later.
Decision resolve_card(veradazud_db::Connection& c, std::string const& uid, std::string& username, std::string_view mac,
                      bool postpaid, bool empty_login) {
  namespace cq = veradazud_db::member_cards::queries;
  auto found = cq::lookup_for_login(c, uid);
  // A lookup that failed has its own code, so a database problem is not reported as an unknown
  // card.
  if (!found) return Rejected{std::string(CARD_LOOKUP_FAILED), std::nullopt};
  switch (found->kind) {
    case cq::LoginLookupKind::Member: {
      auto m = veradazud_db::members::queries::get_member_by_id(c, found->holder_id);
      if (!m) return Rejected{std::string(CARD_NOT_RECOGNIZED), std::nullopt};
      // Set before the active check, so that the history row of a passive account carries the
      // holder's name too.
      username = sanitize_login_username(m->username);
      if (!m->active) return AccountPassive{};
      return member_rules(c, std::move(*m), mac, username, postpaid, empty_login);
    }
    // A staff card does not open a station; it gets the same answer as a card nobody knows.
    case cq::LoginLookupKind::Staff:
    case cq::LoginLookupKind::Unknown: return Rejected{std::string(CARD_NOT_RECOGNIZED), std::nullopt};
    case cq::LoginLookupKind::NotAssigned: return Rejected{std::string(CARD_NOT_ASSIGNED), std::nullopt};
    case cq::LoginLookupKind::Revoked: return Rejected{std::string(CARD_REVOKED), std::nullopt};
  }
  return Rejected{std::string(CARD_NOT_RECOGNIZED), std::nullopt};
}

// The ticket rules once the password matched, under one hold of the connection.
Decision ticket_rules(veradazud_db::Connection& c, std::string const& id) {
  // Read afresh, because the password was checked without holding the connection and the ticket
  // may have been used, cancelled or deleted meanwhile.
  auto t = tk::get_by_id(c, id);
  if (!t || !*t) return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), "ticketMissingAfterVerify"};
  auto& ticket = **t;
  auto const now = static_cast<std::int64_t>(now_u64());
  switch (ticket.status) {
    case gen::TicketStatus::Pending: return TicketRejected{std::string(TICKET_NOT_SOLD)};
    case gen::TicketStatus::Inactive: return TicketRejected{std::string(TICKET_INACTIVE)};
    case gen::TicketStatus::Used: return TicketRejected{std::string(TICKET_ALREADY_USED)};
    case gen::TicketStatus::Expired: return TicketRejected{std::string(TICKET_EXPIRED)};
    case gen::TicketStatus::Cancelled: return TicketRejected{std::string(TICKET_CANCELLED)};
    case gen::TicketStatus::Active: break;
  }
  // A session id made only of spaces counts as no session.
  if (ticket.active_session_id && !text::trim(*ticket.active_session_id).empty()) {
    return TicketRejected{std::string(TICKET_ALREADY_ONLINE)};
  }
  // A missing, zero or negative time means that the ticket does not expire. The end itself counts
  // as expired: a ticket until 5000 is refused at 5000.
  if (ticket.expires_at && *ticket.expires_at > 0 && *ticket.expires_at <= now) {
    (void)tk::mark_expired(c, ticket.id);
    return TicketRejected{std::string(TICKET_EXPIRED)};
  }
  // A single-use ticket stays valid for 86400 seconds, one day, after used_at, so its user can
  // come back within that time. With used_at 1000000 it works until 1086399 and is refused from
  // 1086400.
  if (ticket.single_use && ticket.used_at) {
    std::int64_t end = 0;
    // If the sum overflows, the end becomes the largest possible time and this rule does not
    // expire the ticket.
    if (__builtin_add_overflow(*ticket.used_at, std::int64_t{86400}, &end)) end = std::numeric_limits<std::int64_t>::max();
    if (end <= now) {
      (void)tk::mark_expired(c, ticket.id);
      return TicketRejected{std::string(TICKET_EXPIRED)};
    }
  }
  switch (ticket.kind) {
    case gen::TicketKind::Minutes: {
      // A failed read refuses the login but leaves the ticket's status alone; a ticket is marked
      // used only when the answer really is nothing left.
      auto left = tk::remaining_seconds(c, ticket);
      if (!left) return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), std::nullopt};
      if (*left > 0) return TicketAccepted{std::move(ticket), *left};
      (void)tk::mark_used(c, ticket.id);
      return TicketRejected{std::string(TICKET_NO_TIME_REMAINING)};
    }
    case gen::TicketKind::Amount: {
      auto left = tk::remaining_amount_minor(c, ticket);
      if (!left) return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), std::nullopt};
      if (*left > 0) return TicketAccepted{std::move(ticket), *left};
      (void)tk::mark_used(c, ticket.id);
      return TicketRejected{std::string(TICKET_BALANCE_EMPTY)};
    }
    // A Wifi ticket falls through to the general refusal below, even with the right password.
    case gen::TicketKind::Wifi: break;
  }
  return Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), std::nullopt};
}

asio::thread_pool& verify_pool() { return password_verify_pool(); }

// The typed password against the account of that username: the staff
// account first, then the member. The hashes were read under the
// connection; the checks run on the verification pool, holding neither the
// connection nor a runtime worker, so that a crowd of logins does not stall
// every other station.
asio::awaitable<TypedMatch> verify_typed(std::optional<std::pair<gen::Cashier, std::string>> cashier,
                                         std::optional<std::pair<gen::Member, std::string>> member,
                                         std::string password) {
  // With no account of that name there is nothing to hash, so the verification pool is not used.
  if (!cashier && !member) co_return TypedMatch{};
  // Run on the pool itself: a plain post of the coroutine to another
  // executor would resume it on its own worker again.
  auto job = [cashier = std::move(cashier), member = std::move(member), password = std::move(password)]() mutable {
    TypedMatch out;
    try {
      if (cashier) {
        // A check that ends in an error counts as a mismatch, and the member account is still
        // tried.
        auto ok = veradazud_db::cashiers::queries::verify_password(cashier->second, password);
        if (ok && *ok) out.cashier = std::move(cashier->first);
      }
      if (!out.cashier && member &&
          veradazud_db::members::queries::member_password_matches(member->second, password)) {
        out.member = std::move(member->first);
      }
    } catch (...) {
      // An exception must not let anybody in, so a match already noted is thrown away as well.
      out = TypedMatch{};
    }
    return out;
  };
  co_return co_await sync::run_blocking(verify_pool().get_executor(), std::move(job));
}

// The job refers to m and does not copy it, so the caller must keep it alive until the result is
// there. ticket_login holds it as its own parameter for that time.
asio::awaitable<bool> verify_ticket_password(tk::TicketCredentialMaterial const& m, std::string password) {
  auto job = [&m, password = std::move(password)] {
    try {
      return tk::verify_credential_material_password(m, password);
    } catch (...) {
      return false;
    }
  };
  co_return co_await sync::run_blocking(verify_pool().get_executor(), std::move(job));
}

std::string card_mask(std::string_view uid, std::string_view reason) { return mask_card_uid(uid, reason); }

// Who is asking and from where, for the rows and the counters. The card flag follows from a card
// id being passed at all, not from its text; uid is empty for a typed login.
struct Station {
  std::string ip, mac, hostname;
  bool card = false;
  std::string uid;
};

// The answer of a counted failure: the failure's own error text, else the code.
asio::awaitable<Result<cs::LoginData>> fail_counted(ServerHandle server, Station const& st, std::string username,
                                                    std::string code, std::string reason) {
  using R = Result<cs::LoginData>;
  // The failure is counted before the answer is returned, so a lock it sets is in place when the
  // station tries again.
  auto count = on_login_failure(server, st.mac, st.hostname, st.ip, std::move(username), std::move(reason));
  auto err = co_await std::move(count);
  co_return R{in_error, err ? *err : code};
}

void history(std::shared_ptr<state::AppState> const& app, std::string const& username,
             std::optional<std::string> const& member_id, bool success, std::optional<std::string> const& reason,
             Station const& st) {
  // Takes a connection of its own, and app->db must exist. The callers give theirs back first and
  // run after login_user_inner has checked the database.
  auto conn = app->db->get_conn();
  std::optional<std::string_view> mid, why;
  if (member_id) mid = *member_id;
  if (reason) why = *reason;
  (void)ms::record_member_login_history(*conn, username, mid, success, why, std::string_view(st.mac),
                                        std::string_view(st.ip));
}

// A refusal's history row and its action-log line, in one commit.
struct LogLine {
  // The row's text and level; the history reason is passed to refusal_rows separately and may
  // differ from them.
  gen::LogLevel level;
  std::string action;
  std::optional<std::string> message;
  std::optional<std::string> member_id;
};

// username and st are references, so the caller must await this at once while both still exist, as
// login_user_inner does.
asio::awaitable<void> refusal_rows(std::shared_ptr<state::AppState> app, std::string const& username,
                                   std::optional<std::string> member_id, std::string reason, Station const& st,
                                   LogLine line) {
  std::optional<live_log::LiveLogEntry> entry;
  {
    auto conn = app->db->get_conn();
    auto tx = veradazud_db::Transaction::begin(*conn);
    std::optional<std::string_view> mid;
    if (member_id) mid = *member_id;
    (void)ms::record_member_login_history(*conn, username, mid, false, std::string_view(reason),
                                          std::string_view(st.mac), std::string_view(st.ip));
    entry = live_log::record(*conn, line.level, "auth", std::move(line.action), st.hostname, st.ip,
                             std::move(line.message), std::move(line.member_id), std::nullopt);
    // When the commit fails the log row was not kept, so it is not shown to live viewers either.
    // When the transaction could not begin, the writes ran without it and the entry is still
    // pushed.
    if (tx && !tx->commit()) entry.reset();
  }
  if (!entry) co_return;
  auto push = live_log::push_live(std::move(*entry));
  co_await std::move(push);
}

// Looks for a reservation that keeps this member from the seat. The seat is known by a label made
// from the display name, host name and station address; nothing is returned when the seat is free.
std::optional<reservation_guard::SeatHold> seat_reservation_hold(std::string_view display_name,
                                                                 std::string_view hostname, std::string_view mac,
                                                                 std::optional<std::string> const& member_id) {
  auto const list = reservation_cloud::snapshot(300);
  if (list.empty()) return std::nullopt;
  std::optional<std::string_view> mid;
  if (member_id) mid = *member_id;
  return reservation_guard::seat_hold_against(reservation_cloud::now_epoch(), reservation_guard::LOOK_AHEAD_SECS, list,
                                              reservation_guard::seat_label_of(display_name, hostname, mac), mid);
}

// Checks the password, applies the ticket's rules, claims the ticket for a new session and builds
// the login record. Failures are counted for the station; its counters are cleared only after the
// claim has succeeded.
asio::awaitable<Result<cs::LoginData>> ticket_login(ServerHandle server, std::shared_ptr<state::AppState> app,
                                                    Station st, std::string username, std::string password,
                                                    tk::TicketCredentialMaterial material) {
  using R = Result<cs::LoginData>;
  // The password was copied for this call and is moved on; material must stay, since the running
  // check refers to it.
  auto check = verify_ticket_password(material, std::move(password));
  bool const ok = co_await std::move(check);
  Decision d;
  if (!ok) {
    d = Rejected{std::string(INVALID_USERNAME_OR_PASSWORD), "ticketPasswordMismatch"};
  } else {
    auto conn = app->db->get_conn();
    d = ticket_rules(*conn, material.ticket.id);
  }
  if (auto* rej = std::get_if<Rejected>(&d)) {
    // The history keeps the finer reason, such as ticketPasswordMismatch, while the counter, the
    // log and the answer get the general code.
    history(app, username, std::nullopt, false, rej->log_reason ? rej->log_reason : std::optional(rej->code), st);
    auto f = fail_counted(server, st, username, rej->code, rej->code);
    co_return co_await std::move(f);
  }
  if (auto* rej = std::get_if<TicketRejected>(&d)) {
    auto f = fail_counted(server, st, username, rej->code, rej->code);
    co_return co_await std::move(f);
  }
  // ticket_rules returns Rejected, TicketRejected or TicketAccepted. The first two have been
  // answered above, so this cannot throw.
  auto& acc = std::get<TicketAccepted>(d);
  // Made before the claim because the claim takes it; the same id goes into the login record at
  // the end, so the ticket and the session refer to each other.
  auto const session_id = veradazud_types::new_uuid_v4();
  Result<std::int64_t> claimed{std::int64_t{0}};
  {
    auto conn = app->db->get_conn();
    // Two stations can both pass ticket_rules, since the connection is given back in between. The
    // claim's result decides, and 0 means that this login did not get the ticket.
    claimed = tk::claim_for_login(*conn, acc.ticket.id, session_id);
  }
  if (!claimed || *claimed == 0) {
    std::string code(TICKET_ALREADY_USED);
    {
      auto conn = app->db->get_conn();
      auto again = tk::get_by_id(*conn, acc.ticket.id);
      // The ticket is read again to explain the lost claim: a session on it means that it is
      // online elsewhere. Otherwise, and also when a read fails, the answer is that it was used.
      if (again && *again && (*again)->active_session_id && !text::trim(*(*again)->active_session_id).empty()) {
        code = std::string(TICKET_ALREADY_ONLINE);
      }
    }
    auto f = fail_counted(server, st, username, code, code);
    co_return co_await std::move(f);
  }
  {
    // The record remembers which ticket is in use. A station without a record logs in all the
    // same.
    auto const rec = co_await detail::find_station(server, st.mac);
    if (rec) {
      auto r = co_await (*rec)->lock();
      r->ticket_id = acc.ticket.id;
    }
  }
  {
    auto s = on_login_success(server, username, st.mac);
    co_await std::move(s);
  }
  {
    auto kind = veradazud_types::record::enum_to_name(acc.ticket.kind);
    std::string msg = "ticket_id=" + acc.ticket.id + " username=" + username +
                      " kind=" + std::string(kind ? *kind : "minutes") +
                      " duration_min=" + std::to_string(acc.ticket.duration_minutes) +
                      " price_minor=" + std::to_string(acc.ticket.price_minor) +
                      " remaining=" + std::to_string(acc.remaining);
    auto logged = log_action(server, "auth", "ticketLoginSuccess", st.hostname, st.ip, msg, std::nullopt, std::nullopt);
    co_await std::move(logged);
  }
  auto settings = co_await pricing_settings_now(server);
  auto data = build_ticket_login_data(acc.ticket, acc.remaining, *settings);
  if (acc.ticket.kind == gen::TicketKind::Amount) {
    std::int64_t price = 0;
    {
      auto conn = app->db->get_conn();
      // An Amount ticket buys time at the station's own price, which is known only here.
      price = resolve_client_hour_price_at(&*conn, *settings, st.mac);
    }
    data.hour_price = price;
    if (price > 0) {
      // The rest of the money as time: 250 left at 500 an hour gives 250 * 3600 / 500 = 1800
      // seconds. The product is capped, so a very large rest cannot overflow. At a price of 0 no
      // total time is set.
      auto const secs = sat_mul(std::max<std::int64_t>(acc.remaining, 0), 3600) / price;
      data.total_seconds = static_cast<std::uint32_t>(std::min<std::int64_t>(secs, 4294967295LL));
    }
  }
  data.session_id = session_id;
  co_return R{std::move(data)};
}

// A member login that went through: its rows in one commit, so that the
// connection is taken once and the write-ahead log grows by one transaction
// (the history row with the member's last seen time, the action-log row,
// the card's use, the member's session link), and the login record read
// under the same hold. A failed write is ignored, as each of them would be
// alone; the login goes ahead.
struct MemberSuccess {
  // The record goes back to the station. The log entry is empty when its row could not be written
  // or committed, and then nothing is pushed to live viewers.
  cs::LoginData data;
  std::optional<live_log::LiveLogEntry> log_entry;
};

// Runs without suspending, so the connection and the transaction stay on one thread from begin to
// commit.
MemberSuccess commit_member_login(veradazud_db::Connection& c, gen::Member member, std::string const& username,
                                  Station const& st, std::optional<std::string> const& cashier_id,
                                  std::string const& session_id, spr::PricingSettingsView const& settings) {
  MemberSuccess out;
  std::optional<std::string> mid;
  // An id that is missing or blank leaves mid empty, and the login then gets no session link.
  if (member.id && !text::trim(*member.id).empty()) mid = std::string(text::trim(*member.id));
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) std::fprintf(stderr, "❌ member login rows: begin failed err=%s\n", tx.error().message.c_str());
  {
    std::optional<std::string_view> id;
    if (member.id) id = *member.id;
    (void)ms::record_member_login_history(c, username, id, true, std::nullopt, std::string_view(st.mac),
                                          std::string_view(st.ip));
  }
  out.log_entry = live_log::record(c, gen::LogLevel::Info, "auth", "memberLoginSuccess", st.hostname, st.ip,
                                   std::nullopt, member.id, cashier_id);
  if (st.card) (void)veradazud_db::member_cards::queries::mark_used(c, st.uid);
  // The member is moved away here, so the rows that need its id are written before this and the
  // link below uses the copy in mid.
  out.data = member_login_data_at(c, std::move(member), st.mac, settings);
  out.data.session_id = session_id;
  if (mid) {
    (void)ms::link_member_session(c, *mid, session_id, std::string_view(st.mac), static_cast<std::int64_t>(now_u64()),
                                  gen::MembershipDeviceScope::Client);
  }
  if (tx) {
    if (auto done = tx->commit(); !done) {
      std::fprintf(stderr, "❌ member login rows: commit failed err=%s\n", done.error().message.c_str());
      // The rows are lost, so the live entry is dropped with them; the login record stays valid
      // and the member still gets in.
      out.log_entry.reset();
    }
  }
  return out;
}

// Whether the member's central wallet lets a member without anything to
// spend here log in: a link token, then a usable balance above zero.
asio::awaitable<bool> central_wallet_allows(std::shared_ptr<state::AppState> app, gen::Member const& member) {
  if (!member.id || text::trim(*member.id).empty()) co_return false;
  std::optional<std::string> token;
  {
    // The token is read in its own block, so the connection is free again while the balance
    // request is awaited.
    auto conn = app->db->get_conn();
    auto read = veradazud_db::members::queries::member_cloud_link_token(*conn, text::trim(*member.id));
    if (read && *read) token = std::string(text::trim(**read));
  }
  if (!token || token->empty()) co_return false;
  auto ask = cloud_sync::member_cloud_balance(*app->db, std::move(*token));
  auto const balance = co_await std::move(ask);
  // No answer and a balance of exactly 0 both refuse, so a failed request leaves the earlier
  // decision standing.
  co_return balance && *balance > 0;
}

}  // namespace

// Runs a typed login or, when card_uid is set, a card login, for which the password is not read.
// The numbered steps gather one Decision in d, and step 11 turns it into rows, counters and the
// answer. The steps before that return early only for refusals and tickets.
asio::awaitable<Result<cs::LoginData>> login_user_inner(ServerHandle server, cs::UserLoginData login, std::string ip,
                                                        std::string mac, std::string hostname,
                                                        std::optional<std::string> card_uid) {
  using R = Result<cs::LoginData>;
  Station st{ip, mac, hostname, card_uid.has_value(), card_uid.value_or(std::string{})};
  // 1.-2. The username as every lookup and row uses it; empty credentials.
  auto username = sanitize_login_username(login.username);
  if (!st.card && (login.password.empty() || username.empty())) {
    auto f = fail_counted(server, st, username, std::string(USER_OR_PWD_EMPTY), std::string(USER_OR_PWD_EMPTY));
    co_return co_await std::move(f);
  }
  // 3. The application state.
  // Read without queuing for the server lock: a crowd of logins arrives in
  // one instant, and only the seat check below needs the lock.
  auto const wiring = co_await detail::server_view(server);
  auto const& app = wiring.app;
  if (!app || !app->db) co_return R{in_error, std::string(APP_STATE_NOT_INITIALIZED)};
  // 6, read ahead: the post-paid switches, copied out of the live settings
  // (not the whole document: a crowd of logins would queue on its lock).
  bool postpaid = false, empty_login = false;
  {
    // The lock lasts just for these two copies and is gone before the first database read.
    auto const doc = veradazud_types::types::settings::global_settings()->lock();
    postpaid = doc->sessions.enable_member_postpaid;
    empty_login = doc->sessions.enable_member_postpaid_empty_login;
  }
  // 4. A banned station, under the same hold of the connection as the reads
  // of step 7 that need no password check: a card's whole decision, a typed
  // login's stored hashes. What they found is dropped when a ban or a lock
  // answers first.
  bool banned = false;
  // A default Decision holds its first alternative, CashierAllowed. Each path that reaches step 8
  // must therefore have assigned d: a card login does so under the first hold, a typed one in step
  // 7.
  Decision d;
  std::optional<std::pair<gen::Cashier, std::string>> cashier;
  std::optional<std::pair<gen::Member, std::string>> member;
  {
    auto conn = app->db->get_conn();
    auto b = veradazud_db::cheat_detection::queries::is_hwid_banned(*conn, station_hardware_id(mac));
    banned = b && *b;
    if (!banned && st.card) {
      d = resolve_card(*conn, st.uid, username, mac, postpaid, empty_login);
    } else if (!banned) {
      cashier = veradazud_db::cashiers::queries::login_candidate(*conn, username);
      member = veradazud_db::members::queries::member_login_candidate(*conn, username);
    }
  }
  if (banned) {
    if (st.card) {
      // A card refused for a ban is logged with its id masked and does not count as a failure; a
      // typed login on a banned station does.
      auto logged = log_action_level(server, "auth", "cardLoginRejected", hostname, ip,
                                     "reason=deviceCheatBanned;uid=" + card_mask(st.uid, DEVICE_CHEAT_BANNED),
                                     std::nullopt, std::nullopt, gen::LogLevel::Warning);
      co_await std::move(logged);
      co_return R{in_error, std::string(DEVICE_CHEAT_BANNED)};
    }
    auto f = fail_counted(server, st, username, std::string(DEVICE_CHEAT_BANNED), std::string(DEVICE_CHEAT_BANNED));
    co_return co_await std::move(f);
  }
  // 5. The station's lock after failures.
  {
    // Comes before any hashing, so a locked station costs no work on the verification pool. An
    // attempt stopped here is not counted. The answer carries the wait after a colon, for example
    // ":300" for five minutes.
    auto check = login_lock_remaining(server, mac);
    if (auto wait = co_await std::move(check)) {
      co_return R{in_error, std::string(LOGIN_DEVICE_LOCKED) + ":" + std::to_string(*wait)};
    }
  }
  // 7. A typed password checked against the stored hashes away from the
  // connection, then the rules under one more hold.
  if (!st.card) {
    // The password is copied and not moved, because a ticket found in the next step still has to
    // be checked against it.
    auto check = verify_typed(std::move(cashier), std::move(member), login.password);
    auto match = co_await std::move(check);
    auto conn = app->db->get_conn();
    d = resolve_typed(*conn, username, std::move(match), mac, postpaid, empty_login);
  }
  if (auto* failed = std::get_if<DbFailed>(&d)) co_return R{in_error, failed->text};
  // 8. A ticket goes its own way.
  if (auto* t = std::get_if<TicketCredentials>(&d)) {
    auto run = ticket_login(server, app, st, username, login.password, std::move(t->material));
    co_return co_await std::move(run);
  }
  // 9. Nothing to spend here: the member's central wallet may still pay.
  if (auto* none = std::get_if<MemberNoBalanceOrTime>(&d)) {
    auto ask = central_wallet_allows(app, none->member);
    // The wallet check refers to the member inside d, so d changes only after it has finished. The
    // new value is built from the member before the old one is destroyed.
    if (co_await std::move(ask)) d = MemberAllowed{std::move(none->member)};
  }
  // 10. Seats. During a crowd of logins every other station would wait on
  // the station server object: the registry and the settings source are
  // read beside its lock (the seat check below visits the records after
  // any hold of it anyway); only the signed-in cashier is read under it.
  std::optional<ClientHandle> rec;
  std::optional<std::string> cashier_id;
  std::optional<std::string> station_session;
  // Set whenever d holds MemberAllowed on entry to this step, which is what lets the commit in
  // step 11 use it without a check.
  std::shared_ptr<spr::PricingSettingsView const> pricing;
  if (auto* ok = std::get_if<MemberAllowed>(&d)) {
    std::optional<std::string> mid;
    // Without a usable id the member cannot be found at another seat, so those two checks are
    // skipped.
    if (ok->member.id && !text::trim(*ok->member.id).empty()) mid = std::string(text::trim(*ok->member.id));
    std::vector<std::pair<std::string, ClientHandle>> stations;
    std::function<std::shared_ptr<spr::PricingSettingsView const>()> pricing_source;
    if (mid) stations = co_await detail::station_list(server);
    rec = co_await detail::find_station(server, mac);
    {
      auto const wiring = co_await detail::server_view(server);
      pricing_source = wiring.pricing_settings;
    }
    {
      auto g = co_await server->lock();
      if (auto c = g->get_cashier()) cashier_id = c->id;
    }
    bool elsewhere = false;
    if (mid) {
      auto seat = member_seat_taken_among(std::move(stations), mac, *mid);
      elsewhere = co_await std::move(seat);
      if (!elsewhere) {
        // A member playing on a console is seated there.
        auto console = find_member_console(server, *mid, std::nullopt);
        elsewhere = (co_await std::move(console)).has_value();
      }
    }
    if (elsewhere) {
      d = MemberAlreadyOnlineElsewhere{std::move(ok->member)};
    } else {
      // A station without a record is known by its host name alone, which then also serves as the
      // display name.
      std::string shown = hostname, host = hostname;
      if (rec) {
        auto r = co_await (*rec)->lock();
        shown = r->display_name;
        host = r->hostname.empty() ? hostname : r->hostname;
        // The station may already run a session whose id the server issued. The login keeps that
        // id and does not start a second session beside it.
        if (r->session_is_server_authoritative() && r->session && r->session->session_id &&
            !text::trim(*r->session->session_id).empty()) {
          station_session = std::string(text::trim(*r->session->session_id));
        }
      }
      if (auto hold = seat_reservation_hold(shown, host, mac, mid)) {
        std::optional<std::int64_t> minutes;
        // Rounded up to full minutes: 1 and 60 seconds give 1, and 61 gives 2, so a reservation
        // still ahead is not shown as 0 minutes. Zero or less means it has started, and minutes
        // stays empty.
        if (hold->starts_in_secs > 0) minutes = (hold->starts_in_secs + 59) / 60;
        d = MemberSeatReserved{std::move(ok->member), minutes};
      }
    }
    if (pricing_source) pricing = pricing_source();
    // Default settings stand in when there is no source or it gives nothing, because
    // commit_member_login receives a reference.
    if (!pricing) pricing = std::make_shared<spr::PricingSettingsView const>();
  }

  // 11. The answer.
  auto const member_id_of = [](gen::Member const& m) { return m.id; };
  // A cashier's login clears the failure counters and writes an action-log line; no member history
  // row is written.
  if (auto* c = std::get_if<CashierAllowed>(&d)) {
    {
      auto s = on_login_success(server, username, mac);
      co_await std::move(s);
    }
    {
      auto logged = log_action(server, "auth", "cashierLoginSuccess", hostname, ip, "username=" + username,
                               std::nullopt, c->cashier.id);
      co_await std::move(logged);
    }
    auto settings = co_await pricing_settings_now(server);
    co_return R{build_cashier_login_data(c->cashier, *settings)};
  }
  if (std::holds_alternative<CashierNotAllowed>(d)) {
    auto rows = refusal_rows(app, username, std::nullopt, std::string(CASHIER_CLIENT_LOGIN_NOT_ALLOWED), st,
                             {gen::LogLevel::Warning, "loginRejected",
                              "username=" + username + ";reason=cashierClientLoginNotAllowed", std::nullopt});
    co_await std::move(rows);
    co_return R{in_error, std::string(CASHIER_CLIENT_LOGIN_NOT_ALLOWED)};
  }
  if (auto* ok = std::get_if<MemberAllowed>(&d)) {
    // Continues the station's own session when step 10 found one, otherwise starts a new id.
    auto const session_id = station_session ? *station_session : veradazud_types::new_uuid_v4();
    MemberSuccess done;
    {
        auto conn = app->db->get_conn();
      done = commit_member_login(*conn, std::move(ok->member), username, st, cashier_id, session_id, *pricing);
    }
    if (done.log_entry) {
      auto push = live_log::push_live(std::move(*done.log_entry));
      co_await std::move(push);
    }
    {
      // Uses the record found in step 10, so the station is not looked up again.
      auto s = clear_after_success(server, username, mac, rec);
      co_await std::move(s);
    }
    co_return R{std::move(done.data)};
  }
  if (auto* m = std::get_if<MemberBlockedOpenSession>(&d)) {
    // This refusal and the ones for another seat, a reservation or an empty account come after the
    // member was recognised, so they are logged and do not count as failures.
    auto rows = refusal_rows(app, username, member_id_of(m->member), std::string(MEMBER_LOGIN_BLOCKED_OPEN_SESSION),
                             st, {gen::LogLevel::Info, "memberLoginBlockedOpenSession", "username=" + username,
                                  member_id_of(m->member)});
    co_await std::move(rows);
    co_return R{in_error, std::string(MEMBER_LOGIN_BLOCKED_OPEN_SESSION)};
  }
  if (auto* m = std::get_if<MemberAlreadyOnlineElsewhere>(&d)) {
    auto rows = refusal_rows(app, username, member_id_of(m->member), std::string(MEMBER_ALREADY_ONLINE_ELSEWHERE), st,
                             {gen::LogLevel::Warning, "memberAlreadyOnlineElsewhere", std::nullopt,
                              member_id_of(m->member)});
    co_await std::move(rows);
    co_return R{in_error, std::string(MEMBER_ALREADY_ONLINE_ELSEWHERE)};
  }
  if (auto* m = std::get_if<MemberSeatReserved>(&d)) {
    std::string const second = m->minutes ? "startsInMinutes=" + std::to_string(*m->minutes) : "alreadyStarted";
    auto rows = refusal_rows(app, username, member_id_of(m->member), std::string(SEAT_RESERVED), st,
                             {gen::LogLevel::Info, "memberSeatReserved", "username=" + username + " " + second,
                              member_id_of(m->member)});
    co_await std::move(rows);
    // The station gets the minutes after a colon, for example ":2"; a reservation that has begun
    // has a code of its own and no number.
    if (m->minutes) co_return R{in_error, std::string(SEAT_RESERVED) + ":" + std::to_string(*m->minutes)};
    co_return R{in_error, std::string(SEAT_RESERVED_NOW)};
  }
  if (auto* m = std::get_if<MemberLoginDisabled>(&d)) {
    history(app, username, member_id_of(m->member), false, std::string(MEMBER_LOGIN_DISABLED), st);
    // A card leaves no failure count here or in the branches below; for a typed login the refusal
    // counts against the username and the station.
    if (st.card) co_return R{in_error, std::string(MEMBER_LOGIN_DISABLED)};
    auto f = fail_counted(server, st, username, std::string(MEMBER_LOGIN_DISABLED), std::string(MEMBER_LOGIN_DISABLED));
    co_return co_await std::move(f);
  }
  if (auto* m = std::get_if<MemberNoBalanceOrTime>(&d)) {
    auto rows = refusal_rows(app, username, member_id_of(m->member), std::string(MEMBER_NO_BALANCE_OR_TIME), st,
                             {gen::LogLevel::Warning, "memberNoBalanceOrTime", "username=" + username,
                              member_id_of(m->member)});
    co_await std::move(rows);
    co_return R{in_error, std::string(MEMBER_NO_BALANCE_OR_TIME)};
  }
  if (std::holds_alternative<AccountPassive>(d)) {
    history(app, username, std::nullopt, false, std::string(ACCOUNT_PASSIVE), st);
    if (st.card) co_return R{in_error, std::string(ACCOUNT_PASSIVE)};
    auto f = fail_counted(server, st, username, std::string(ACCOUNT_PASSIVE), std::string(ACCOUNT_PASSIVE));
    co_return co_await std::move(f);
  }
  // What is left is Rejected: the ticket results stay inside ticket_login, and the other
  // alternatives have returned above. A new alternative in Decision needs its own branch before
  // this line, or std::get throws.
  auto& rej = std::get<Rejected>(d);
  if (st.card) {
    // For a card the history row and the log line go in one commit, and the card id appears only
    // in masked form.
    auto rows = refusal_rows(app, username, std::nullopt, rej.log_reason ? *rej.log_reason : rej.code, st,
                             {gen::LogLevel::Warning, "cardLoginRejected",
                              "reason=" + rej.code + ";uid=" + card_mask(st.uid, rej.code), std::nullopt});
    co_await std::move(rows);
    co_return R{in_error, rej.code};
  }
  // The history gets the precise cause, such as memberPasswordMismatch, while the station is told
  // only the general code.
  history(app, username, std::nullopt, false, rej.log_reason ? rej.log_reason : std::optional(rej.code), st);
  auto f = fail_counted(server, st, username, rej.code, rej.code);
  co_return co_await std::move(f);
}

// The entry for typed credentials: without a card id, step 2 demands a username and a password.
asio::awaitable<Result<cs::LoginData>> login_user(ServerHandle server, cs::UserLoginData login, std::string ip,
                                                  std::string mac, std::string hostname) {
  auto run = login_user_inner(std::move(server), std::move(login), std::move(ip), std::move(mac), std::move(hostname),
                              std::nullopt);
  co_return co_await std::move(run);
}

// Finishes a login once its record exists: the station is told the session id, and the member is
// linked to the session if that has not happened yet. login is a reference and must outlive the
// wait.
asio::awaitable<void> after_client_login(ServerHandle server, std::string mac, cs::LoginData const& login,
                                         bool member_linked) {
  auto const rec = co_await detail::find_station(server, mac);
  auto const wiring = co_await detail::server_view(server);
  auto const& app = wiring.app;
  // Records without a session id, such as those of cashiers, leave the station's record untouched.
  if (rec && login.session_id && !text::trim(*login.session_id).empty()) {
    auto r = co_await (*rec)->lock();
    (void)r->mark_server_issued_session(std::string(text::trim(*login.session_id)));
  }
  // member_linked tells that the link was already written with the login rows, as
  // commit_member_login does, so it is not written a second time. Cashiers and tickets carry no
  // member and stop here too.
  if (member_linked || !login.member || !login.member->id || !app || !app->db) co_return;
  if (login.session_id && !text::trim(*login.session_id).empty()) {
    auto conn = app->db->get_conn();
    (void)ms::link_member_session(*conn, *login.member->id, text::trim(*login.session_id), std::string_view(mac),
                                  static_cast<std::int64_t>(now_u64()), gen::MembershipDeviceScope::Client);
  }
}

}  // namespace veradazud_server::models::server
