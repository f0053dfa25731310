// UI commands of staff cards: the cards issued to a cashier, issuing one, and
// signing in with one at the management window.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/staff/staff_cards.hpp"

#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/action_log.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cards = veradazud_db::member_cards::queries;
namespace cashiers = veradazud_db::cashiers::queries;
namespace holder_types = veradazud_types::types::member_cards;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// These codes travel to the caller as the error text of a Result. Two of them also serve as the
// action and the message prefix of log rows; STAFF_CARD_LOGIN_FAILED is used only there, because
// the caller gets the precise cause instead.
constexpr char CARD_UID_INVALID[] = "cardUidInvalid";
constexpr char CASHIER_NOT_FOUND[] = "cashierNotFound";
constexpr char STAFF_CARD_LOGIN_DISABLED[] = "staffCardLoginDisabled";
constexpr char STAFF_CARD_LOGIN_LOCKED[] = "staffCardLoginLocked";
constexpr char STAFF_CARD_LOGIN_FAILED[] = "staffCardLoginFailed";
constexpr char CARD_NOT_RECOGNIZED[] = "cardNotRecognized";
constexpr char CARD_NOT_ASSIGNED[] = "cardNotAssigned";
constexpr char CARD_REVOKED[] = "cardRevoked";
constexpr char CARD_LOOKUP_FAILED[] = "cardLookupFailed";
constexpr char CARD_MEMBER_MISSING[] = "cardMemberMissing";

// STAFF_CARD_LOGIN_FAILURES: its mutex is held only for its own operations.
struct CardFailures {
  // Guards both fields below. The record, query and clear functions each take it once and call
  // nothing that takes it again.
  std::mutex mu;
  // Holds at most nine entries between calls, since the tenth empties the list and sets the lock.
  std::vector<LoginClock::time_point> failures;  // oldest first
  // Set by a locking failure; dropped by a later success or by the first query made after it has
  // passed.
  std::optional<LoginClock::time_point> locked_until;
};
// The function-local static is built once, on first use, even with several threads calling, so all
// callers share one record.
CardFailures& card_failures() {
  static CardFailures f;
  return f;
}

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// Normalises first, so the plausibility test sees the same form that the lookups and the
// assignment use. The value is built with in_place_value because the error of this Result is text
// too, and the tag says which side is meant.
Result<std::string> normalized_card_uid(std::string_view typed) {
  auto uid = cards::normalize_card_uid(typed);
  if (!cards::is_plausible_card_uid(uid)) return {in_error, CARD_UID_INVALID};
  return Result<std::string>(boost::system::in_place_value, std::move(uid));
}

// An empty optional becomes a default Json, so the key stays in the object without a value instead
// of being left out.
template <class T>
Json nullable(std::optional<T> const& v) {
  return v ? Json(*v) : Json();
}

// Builds an ordered object and carries it over to Json through its text form. The card number goes
// out in full here; only the activity log masks it.
Json card_json(cards::MemberCard const& c) {
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["uid"] = c.uid;
  j["label"] = nullable(c.label);
  j["status"] = c.status;
  j["member_id"] = nullable(c.member_id);
  j["member_name"] = nullable(c.member_name);
  j["member_username"] = nullable(c.member_username);
  j["staff_id"] = nullable(c.staff_id);
  j["ever_staff"] = c.ever_staff;
  j["staff_name"] = nullable(c.staff_name);
  j["staff_username"] = nullable(c.staff_username);
  j["created_at"] = c.created_at;
  j["assigned_at"] = nullable(c.assigned_at);
  j["released_at"] = nullable(c.released_at);
  j["last_used_at"] = nullable(c.last_used_at);
  j["use_count"] = c.use_count;
  return Json::parse(j.dump());
}

asio::awaitable<Result<Json>> cashier_cards_for_cashier(Ctx&, std::shared_ptr<AppState> state,
                                                        std::string cashier_id) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  // Taken only after the access check has been awaited, and no co_await follows, so the connection
  // is never held while the coroutine is suspended.
  auto conn = state->db->get_conn();
  auto list = cards::cards_for_cashier(*conn, cashier_id);
  if (!list) co_return fail(list.error());
  Json out = Json::array();
  for (auto const& c : *list) out.push_back(card_json(c));
  co_return ok(std::move(out));
}

// Changes nothing, so the plain admin check is enough, while cashier_card_assign asks for admin
// write access. The holder is worked out by lookup_card_holder, whose codes pass through
// unchanged.
asio::awaitable<Result<Json>> cashier_card_lookup_cashier(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string uid_text) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto uid = normalized_card_uid(uid_text);
  if (!uid) co_return fail(uid.error());
  auto conn = state->db->get_conn();
  auto holder = lookup_card_holder(*conn, *uid);
  if (!holder) co_return fail(holder.error());
  co_return ok(to_json(*holder));
}

asio::awaitable<Result<Json>> cashier_card_assign(Ctx&, std::shared_ptr<AppState> state, std::string uid_text,
                                                  std::string cashier_id) {
  // The context is kept because its cashier id is later stored with the assignment and named in
  // the activity log as the one who acted.
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto uid = normalized_card_uid(uid_text);
  if (!uid) co_return fail(uid.error());
  // True in the AnyCard mode alone; in any other mode the assignment is told not to allow unknown
  // cards.
  bool const allow_unknown = veradazud_types::types::settings::global_settings()->snapshot().member_cards.mode ==
                             veradazud_types::types::settings::MemberCardMode::AnyCard;
  // A placeholder that lets the result outlive the block below; each path that leaves the block
  // normally has overwritten it.
  Result<cards::MemberCard> card{in_error, ""};
  {
    // The block ends the connection's use before the activity log is awaited. The cashier check
    // and the assignment run on the same connection, check first, so a card is not given to an id
    // that names no active cashier.
    auto conn = state->db->get_conn();
    if (!cashiers::get_active_cashier_by_id(*conn, cashier_id)) co_return fail(CASHIER_NOT_FOUND);
    card = cards::assign_to_cashier(*conn, *uid, cashier_id, allow_unknown, ctx->cashier.id);
  }
  if (!card) co_return fail(card.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "staffCardAssigned",
                                   "uid=" + cards::mask_card_uid_tail(*uid) + " staff=" + cashier_id);
  co_await std::move(line);
  co_return ok(card_json(*card));
}

// The cashier a presented card signs in, or the refusal code.
Result<Cashier> card_holder(veradazud_db::DbConn& db, std::string const& uid) {
  auto conn = db.get_conn();
  auto found = cards::lookup_for_login(*conn, uid);
  // The database's own text is replaced by one code, which also lets cashier_login_with_card tell
  // a failed query from a refused card.
  if (!found) return {in_error, CARD_LOOKUP_FAILED};
  switch (found->kind) {
    // An unknown number and a member's card get the same answer, so the refusal does not reveal
    // that a number belongs to a member.
    case cards::LoginLookupKind::Unknown:
    case cards::LoginLookupKind::Member: return {in_error, CARD_NOT_RECOGNIZED};
    case cards::LoginLookupKind::NotAssigned: return {in_error, CARD_NOT_ASSIGNED};
    case cards::LoginLookupKind::Revoked: return {in_error, CARD_REVOKED};
    case cards::LoginLookupKind::Staff: break;
  }
  // The card alone is not enough: its cashier must still be active. If not, the answer is the same
  // as for an unknown card.
  auto cashier = cashiers::get_active_cashier_by_id(*conn, found->holder_id);
  if (!cashier) return {in_error, CARD_NOT_RECOGNIZED};
  return std::move(*cashier);
}

// Needs no signed-in cashier, since it is what signs one in. The gates run in order: the setting,
// the lock, the form of the number, then the card itself. Only a refusal at the last gate can
// count towards the lock.
asio::awaitable<Result<Json>> cashier_login_with_card(Ctx&, std::shared_ptr<AppState> state, std::string uid_text) {
  if (!veradazud_types::types::settings::global_settings()->snapshot().member_cards.staff_login) {
    co_return fail(STAFF_CARD_LOGIN_DISABLED);
  }
  // Tested before the number is looked at, so even a valid card is refused during a lock. The
  // attempt is logged with the seconds left, such as "staffCardLoginLocked:412", but is not
  // recorded as a failure and does not extend the lock.
  if (auto const remaining = staff_card_login_lock_remaining()) {
    auto line = log_action(*state, "cashier", STAFF_CARD_LOGIN_LOCKED, std::nullopt, std::nullopt,
                           std::string(STAFF_CARD_LOGIN_LOCKED) + ":" + std::to_string(*remaining), std::nullopt,
                           std::nullopt);
    co_await std::move(line);
    co_return fail(STAFF_CARD_LOGIN_LOCKED);
  }
  auto uid = normalized_card_uid(uid_text);
  // A malformed number returns here, before any failure is recorded or logged, so a misread does
  // not bring the lock closer.
  if (!uid) co_return fail(uid.error());
  auto holder = card_holder(*state->db, *uid);
  if (!holder) {
    bool locked = false;
    // A failed database query is not the card's fault and must not lock out card sign-in, so it is
    // logged but not counted.
    if (holder.error() != CARD_LOOKUP_FAILED) locked = record_staff_card_login_failure() > 0;
    // The log keeps the real cause even when this failure starts the lock: a tenth unknown card is
    // logged as "staffCardLoginFailed:cardNotRecognized" while the caller gets
    // "staffCardLoginLocked".
    auto line = log_action(*state, "cashier", STAFF_CARD_LOGIN_FAILED, std::nullopt, std::nullopt,
                           std::string(STAFF_CARD_LOGIN_FAILED) + ":" + holder.error(), std::nullopt, std::nullopt);
    co_await std::move(line);
    co_return fail(locked ? std::string(STAFF_CARD_LOGIN_LOCKED) : holder.error());
  }
  // The record is shared, so one success wipes the failures of other cards as well: after nine
  // failures and a success, counting starts again from zero.
  clear_staff_card_login_failures();
  {
    // The result is dropped on purpose with the void cast: failing to note the card's use does not
    // stop the sign-in.
    auto conn = state->db->get_conn();
    (void)cards::mark_used(*conn, *uid);
  }
  // The shared completion clears the username's password failures too, so a
  // card sign-in lifts that cashier's password lock-out.
  auto username = holder->username;
  // The username was copied beforehand because the order in which arguments are evaluated is not
  // fixed, and the holder is moved from in this same call. From here on only signed_in may be
  // read.
  auto completion = complete_cashier_sign_in(*state, std::move(*holder), std::move(username));
  auto signed_in = co_await std::move(completion);
  auto line = log_cashier_activity(*state, signed_in.id, std::nullopt, std::nullopt, "staffCardLogin",
                                   "uid=" + cards::mask_card_uid_tail(*uid));
  co_await std::move(line);
  co_return ok(to_json(signed_in));
}

}  // namespace

Result<holder_types::CardHolderLookup> lookup_card_holder(veradazud_db::Connection& c, std::string const& uid) {
  using Lookup = holder_types::CardHolderLookup;
  // Two layers: an error means the query failed, while an empty value means no such card.
  auto card = cards::get_by_uid(c, uid);
  if (!card) return {in_error, card.error()};
  if (!*card) return {in_error, cards::CARD_NOT_FOUND};
  auto const& found = **card;
  // The status is judged before the holder, so a lost or disabled card that still carries a member
  // or staff id names nobody. Any status other than "assigned" ends here as well.
  if (found.status == "lost") return {in_error, cards::CARD_REPORTED_LOST};
  if (found.status == "disabled") return {in_error, cards::CARD_DISABLED};
  if (found.status != "assigned") return {in_error, CARD_NOT_ASSIGNED};
  // An id made only of blanks counts as missing, just like an absent one.
  auto const blank = [](std::optional<std::string> const& v) {
    return !v || veradazud_types::text::trim(*v).empty();
  };
  // The member is tried first, so a card that carries both ids is reported as the member's.
  if (!blank(found.member_id)) {
    auto member = veradazud_db::members::queries::get_member_by_id(c, *found.member_id);
    if (!member) return {in_error, CARD_MEMBER_MISSING};
    return Lookup{Lookup::MemberHolder{std::move(*member)}};
  }
  // The staff name and username come from the join, so a card whose cashier
  // row is gone has no username and names no holder.
  if (blank(found.staff_id) || !found.staff_username) return {in_error, CASHIER_NOT_FOUND};
  return Lookup{Lookup::CashierHolder{*found.staff_id, *found.staff_username, found.staff_name}};
}

std::int64_t record_staff_card_login_failure(LoginClock::time_point now) {
  auto& f = card_failures();
  std::lock_guard lk(f.mu);
  // Old failures must go before the count below, or they would bring on a lock that the window no
  // longer justifies.
  std::erase_if(f.failures, [&](auto t) { return now - t > LOGIN_FAILURE_WINDOW; });
  // The new failure is counted before it is stored: nine kept plus this one make ten and lock,
  // eight plus this one make nine and do not.
  bool const locks = f.failures.size() + 1 >= STAFF_CARD_FAILURES_BEFORE_LOCK;
  f.failures.push_back(now);
  if (!locks) return 0;
  // Starting empty means that ten new failures are needed for another lock once this one has run
  // out.
  f.failures.clear();
  f.locked_until = now + LOGIN_LOCK_DURATION;
  return LOGIN_LOCK_DURATION.count();
}

std::optional<std::int64_t> staff_card_login_lock_remaining(LoginClock::time_point now) {
  auto& f = card_failures();
  std::lock_guard lk(f.mu);
  if (!f.locked_until) return std::nullopt;
  if (*f.locked_until > now) {
    // The cast cuts off fractions: 12.7 s gives 12, and 0.4 s would give 0, which the next line
    // raises to 1 so that an active lock never reads as over.
    auto const s = std::chrono::duration_cast<std::chrono::seconds>(*f.locked_until - now).count();
    return std::max<std::int64_t>(s, 1);
  }
  // The lock ends at the very instant stored, not after it. Dropping it makes this query a writer
  // too, so it needs the mutex like the others.
  f.locked_until.reset();
  return std::nullopt;
}

void clear_staff_card_login_failures() {
  auto& f = card_failures();
  std::lock_guard lk(f.mu);
  f.failures.clear();
  f.locked_until.reset();
}

std::span<CommandRow const> staff_card_commands() {
  // Static because the returned span points into it. The arguments of each row stand in the order
  // of the handler's parameters after the context and state.
  static CommandRow const ROWS[] = {
      async_row<cashier_cards_for_cashier>("cashier_cards_for_cashier", STATE, arg<std::string>("cashierId")),
      async_row<cashier_card_lookup_cashier>("cashier_card_lookup_cashier", STATE, arg<std::string>("uid")),
      async_row<cashier_card_assign>("cashier_card_assign", STATE, arg<std::string>("uid"),
                                     arg<std::string>("cashierId")),
      async_row<cashier_login_with_card>("cashier_login_with_card", STATE, arg<std::string>("uid")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
