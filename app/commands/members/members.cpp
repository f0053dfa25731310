// UI commands of the member accounts: the member list with its counts,
// creating and editing members with their identity data, deleting, renaming
// and resetting a member's password, and the bulk import with opening
// balances, identity data and the pricing, discount, tier and debt
// switches. Each runs the member-area access check
// first; e-mail addresses and mobile numbers leave the server masked for
// cashiers who may not see them.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>
#include <limits>
#include <set>

#include "audit.hpp"
#include "commands/action_log.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "commands/members/member_file_storage.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/import.hpp"
#include "veradazud_db/members/loyalty.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/tickets/usernames.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace mq = veradazud_db::members::queries;
namespace tickets = veradazud_db::tickets::queries;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// Member-area permission bits beside the common ones.
constexpr std::uint64_t MEMBER_IMPORT_MONEY = 0x80;
// Asked for by the bulk import when its rows add up to more than 0 minutes; an import without
// minutes passes without this bit.
constexpr std::uint64_t MEMBER_IMPORT_MINUTES = 0x200;
// Stands by itself: reset_member_password checks this bit and not MEMBER_CHANGE, so the right to
// edit members does not include the right to set their passwords.
constexpr std::uint64_t MEMBER_RESET_PASSWORD = 0x1000;

// Text limits, in characters.
constexpr std::size_t SHORT_TEXT = 255;
// For the memo and the avatar address; the other texts that prepare_member cuts stop at
// SHORT_TEXT.
constexpr std::size_t LONG_TEXT = 2000;

// The UI event sent by emit_member_changed, with "added", "deleted" or "bulk_imported" as its
// action.
constexpr char EVENT_MEMBER_CHANGED[] = "member_changed";
constexpr char INVALID_GENDER[] = "invalidGender";
constexpr char INVALID_TEXT[] = "invalidText";
// Creating a member needs both a name and a password after trimming, whereas an update or a rename
// needs the name and answers with USERNAME_IS_EMPTY.
constexpr char USER_OR_PWD_EMPTY[] = "userOrPwdEmpty";
constexpr char USERNAME_IS_EMPTY[] = "usernameIsEmpty";
// Answered in two cases: the name is one that is_reserved_ticket_username refuses without a
// database, or a ticket in the database already has it.
constexpr char USERNAME_RESERVED[] = "usernameReserved";
constexpr char ADMIN_REQUIRED_FOR_REACTIVATION[] = "adminRequiredForReactivation";
constexpr char PASSWORD_TOO_SHORT[] = "passwordTooShort";


// ---- seated members and contact masks ---------------------------------------------

// The members seated now at a client PC that is online, paused or busy.
// Members of Online, Paused and Busy stations and of Online, Paused and
// Unpaid consoles, each once.
asio::awaitable<std::vector<std::string>> seated_member_ids(AppState const& state) {
  // A set, because one member may be found at a client and at a console, or at two clients; it
  // also makes the returned ids sorted.
  std::set<std::string> ids;
  if (!state.server) co_return std::vector<std::string>{};
  std::vector<std::pair<std::string, veradazud_server::models::server::ClientHandle>> clients;
  {
    // The server lock is held just long enough to copy the client list. The clients are locked
    // later, one at a time, so the server is not blocked while this coroutine waits for a busy
    // client. The price is that the result is a series of moments, not one: a member who moves
    // during the scan can be missed or be found at the old place.
    auto g = co_await state.server->lock();
    clients = g->client_list();
  }
  for (auto const& [mac, handle] : clients) {
    auto r = co_await handle->lock();
    auto const s = r->status;
    if (s != cs::ClientStatus::Online && s != cs::ClientStatus::Paused && s != cs::ClientStatus::Busy) continue;
    // Both the member and its id may be absent, for a station in use without a member account or
    // with one that carries no id; such a station adds nothing.
    if (!r->member || !r->member->id) continue;
    // Trimmed before it goes into the set, so that "m1" and " m1 " count as one member, and a
    // blank id is dropped instead of being sent to the query.
    auto const id = text::trim(*r->member->id);
    if (!id.empty()) ids.emplace(id);
  }
  if (state.console_container) {
    using veradazud_types::types::general::ConsoleStatus;
    // Unlike the clients, the consoles are read under a single hold of the container's lock;
    // nothing is awaited inside the loop, so the hold is short.
    auto g = co_await state.console_container->lock();
    for (auto const& [_, d] : g->consoles) {
      if (d.status != ConsoleStatus::Online && d.status != ConsoleStatus::Paused && d.status != ConsoleStatus::Unpaid) {
        continue;
      }
      if (!d.member_id) continue;
      auto const id = text::trim(*d.member_id);
      if (!id.empty()) ids.emplace(id);
    }
  }
  co_return std::vector<std::string>(ids.begin(), ids.end());
}

// Works in place on the page that is about to be sent, so it must run before the page is turned
// into JSON. The two permissions are independent: a cashier with just the e-mail right still gets
// "***4567" for a number that ends in 4567.
void apply_member_contact_masks(CashierAccessContext const& ctx, std::vector<gen::Member>& page) {
  bool const see_email = access_context_has_permission(ctx, PermissionArea::Member, MEMBER_SEE_EMAIL);
  bool const see_mobile = access_context_has_permission(ctx, PermissionArea::Member, MEMBER_SEE_MOBILE);
  if (see_email && see_mobile) return;
  for (auto& m : page) {
    if (!see_email) m.email = member_text::mask_member_email(m.email);
    if (!see_mobile) m.mobile = member_text::mask_member_phone(m.mobile);
  }
}

// Shared by get_members and count_members, so that the list and its count read the same filter in
// the same way. It has no failing path of its own; the Result type lets the callers treat it like
// their other steps.
asio::awaitable<Result<mq::MemberListQuery>> list_query(AppState const& state, std::optional<std::string> search,
                                                        std::optional<gen::MemberListFilter> filter) {
  mq::MemberListQuery q;
  q.search = std::move(search);
  // No filter sent means the whole list.
  q.filter = filter.value_or(gen::MemberListFilter::All);
  // Who is seated is known from the running server and not from the database, so the ids are
  // gathered here and handed to the query. This awaits station locks and therefore has to happen
  // before the callers take a database connection.
  if (q.filter == gen::MemberListFilter::Online) q.restrict_ids = co_await seated_member_ids(state);
  co_return q;
}

// ---- preparing a member record ----------------------------------------------------

// "male", "female" or "unknown" (trimmed, any letter case; empty is
// "unknown"); any other word is refused.
Result<std::string> normalize_member_gender(std::string_view gender) {
  // " Male " becomes "male" and passes, and a blank text becomes "unknown". The lowered word is
  // what gets stored, so later readers need not care about letter case.
  auto const g = text::ascii_lower(text::trim(gender));
  // The in-place tag marks this text as the value. Errors are texts as well, and the tag leaves no
  // question which of the two is meant.
  if (g.empty()) return veradazud_types::Result<std::string>(boost::system::in_place_value, "unknown");
  if (g == "male" || g == "female" || g == "unknown") {
    return veradazud_types::Result<std::string>(boost::system::in_place_value, g);
  }
  return {in_error, INVALID_GENDER};
}

// Exactly "identity", "passport" or "driverLicense" after trimming; every
// other value is no document type.
std::optional<std::string> normalize_id_document_type(std::optional<std::string> const& kind) {
  // The comparison minds letter case, unlike the one for gender, and a mismatch is not an error:
  // "Passport" gives none, and the command goes on.
  if (!kind) return std::nullopt;
  auto const t = text::trim(*kind);
  if (t == "identity" || t == "passport" || t == "driverLicense") return std::string(t);
  return std::nullopt;
}

// Trims and cuts the record's texts; refuses a text that is not clean UTF-8
// or holds NUL, so that nothing half-readable is stored.
Result<void> prepare_member(gen::Member& m, bool lower_username) {
  // Both checking loops come before the first change, so a record refused for an unclean text is
  // still as it was sent. The cutting below also depends on them, since trim_cut needs well-formed
  // UTF-8 to find character borders. A refusal for gender comes later, when the texts are already
  // trimmed, so a caller must drop the record on any error.
  for (auto const* t : {&m.username, &m.plain_password, &m.display_name, &m.email, &m.mobile, &m.memo, &m.tier,
                        &m.gender}) {
    if (!member_text::is_clean_text(*t)) return {in_error, INVALID_TEXT};
  }
  // These two may be absent, which is why the pointer is followed twice: once to the optional and
  // once to its text.
  for (auto const* t : {&m.avatar_url, &m.manual_tier_code}) {
    if (*t && !member_text::is_clean_text(**t)) return {in_error, INVALID_TEXT};
  }
  // update_member passes true and add_member false, so a new member's name keeps the letter case
  // it was typed in, while an update lowers it. Just ASCII letters are lowered.
  m.username = member_text::trim_cut(lower_username ? text::ascii_lower(m.username) : m.username, SHORT_TEXT);
  // Trimming turns a password of blanks into an empty one, which add_member then refuses.
  m.plain_password = member_text::trim_cut(m.plain_password, SHORT_TEXT);
  m.display_name = member_text::trim_cut(m.display_name, SHORT_TEXT);
  m.mobile = member_text::trim_cut(m.mobile, SHORT_TEXT);
  m.email = member_text::trim_cut(m.email, SHORT_TEXT);
  m.memo = member_text::trim_cut(m.memo, LONG_TEXT);
  auto gender = normalize_member_gender(m.gender);
  if (!gender) return {in_error, gender.error()};
  m.gender = std::move(*gender);
  if (m.avatar_url) {
    // A blank address is kept as none, so that there is one way to say "no picture" and not two.
    auto url = member_text::trim_cut(*m.avatar_url, LONG_TEXT);
    m.avatar_url = url.empty() ? std::nullopt : std::optional<std::string>(std::move(url));
  }
  return {};
}

// The identity values as they came with a command. Absent and empty are different here: extras_of
// uses absence to tell "leave alone" from "write this" in an update.
struct IdentityArgs {
  std::optional<std::string> national_id;
  std::optional<std::string> id_document_type;
  std::optional<std::string> address;
  std::optional<std::string> date_of_birth;
};

// Run before normalising or cutting, for the same reason as the checks in prepare_member; an
// absent value has nothing to check and is passed over.
Result<void> check_identity_texts(IdentityArgs const& a) {
  for (auto const* t : {&a.national_id, &a.id_document_type, &a.address, &a.date_of_birth}) {
    if (*t && !member_text::is_clean_text(**t)) return {in_error, INVALID_TEXT};
  }
  return {};
}

// The extras as the store writes them. `all` writes every extra (absent ones
// as none); otherwise only those sent. The date is already normalised.
mq::MemberIdentityExtras extras_of(IdentityArgs const& a, std::optional<std::string> const& dob, bool all) {
  mq::MemberIdentityExtras x;
  // With `all` false, a value that was not sent leaves its field of x unassigned, which differs
  // from assigning none to it. An update without a national id therefore does not touch the stored
  // one.
  if (all || a.national_id) x.national_id = a.national_id;
  // When an update sends a type that is not known, say "visa", the field is assigned none; when it
  // sends no type, the field is not assigned.
  if (all || a.id_document_type) x.id_document_type = normalize_id_document_type(a.id_document_type);
  if (all || a.address) {
    // The address is cut to 255 characters but not trimmed, so leading blanks and line breaks stay
    // as typed.
    x.address = a.address ? std::optional<std::string>(member_text::cut_chars(*a.address, SHORT_TEXT)) : std::nullopt;
  }
  // Whether to write follows from what was sent, but the value written is `dob`. Callers must pass
  // the result of normalized_dob here and not the raw text.
  if (all || a.date_of_birth) x.date_of_birth = dob;
  return x;
}

// There are two levels to the answer: the Result fails when the date is refused, and the optional
// inside a good Result may still hold no date.
Result<std::optional<std::string>> normalized_dob(std::optional<std::string> const& dob) {
  return mq::normalize_date_of_birth(dob ? std::optional<std::string_view>(*dob) : std::nullopt);
}

// "usernameReserved" when a ticket has the name; a database error as its text.
Result<void> check_ticket_username(veradazud_db::Connection& c, std::string const& username) {
  // Takes the caller's connection instead of getting its own, so that the check and the write that
  // follows share one hold. A failed lookup refuses the change here, whereas the bulk import lets
  // a failed lookup pass.
  auto taken = tickets::ticket_username_exists(c, username);
  if (!taken) return {in_error, taken.error()};
  if (*taken) return {in_error, USERNAME_RESERVED};
  return {};
}

// Call this after the change is stored. A failure to tell the UI is logged and goes no further,
// because the change itself stands and the command must still answer with success.
void emit_member_changed(AppState const& state, std::string action, std::optional<std::string> member_id) {
  gen::MemberChangeEvent const event{std::move(action), std::move(member_id)};
  if (auto r = state.ui.emit_json(EVENT_MEMBER_CHANGED, to_json(event)); !r) {
    vzlog::warn("veradazud_server::commands", "failed to emit member_changed event: " + r.error().reason, {});
  }
}

// ---- the list ---------------------------------------------------------------------

asio::awaitable<Result<Json>> get_members(Ctx&, std::shared_ptr<AppState> state, std::uint64_t limit,
                                          std::uint64_t offset, std::optional<std::string> query,
                                          std::optional<gen::MemberListFilter> filter,
                                          std::optional<gen::MemberSort> sort) {
  // The context is kept after the check, because its permission bits decide further down which
  // contacts are masked.
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto q = co_await list_query(*state, std::move(query), filter);
  if (!q) co_return fail(q.error());
  // The lambda is called on the spot and exists for its scope: the connection is given back when
  // it returns, before the masking and the JSON work. Other commands here use the same shape,
  // which also keeps a connection from being held across a co_await.
  auto page = [&] {
    auto conn = state->db->get_conn();
    return mq::get_members(*conn, limit, offset, *q, sort);
  }();
  if (!page) co_return fail(page.error());
  // The last step before the page leaves; the stored values are untouched, since just this copy is
  // masked.
  apply_member_contact_masks(*ctx, page->items);
  co_return ok(to_json(*page));
}

asio::awaitable<Result<Json>> count_members(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> query,
                                            std::optional<gen::MemberListFilter> filter) {
  // Counting needs the same right as reading the list, since the count of a search also tells
  // whether something matches it.
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto q = co_await list_query(*state, std::move(query), filter);
  if (!q) co_return fail(q.error());
  auto n = [&] {
    auto conn = state->db->get_conn();
    return mq::count_members(*conn, *q);
  }();
  if (!n) co_return fail(n.error());
  co_return ok(Json(*n));
}

// Takes neither search nor filter, so it does not go through list_query and locks no station.
asio::awaitable<Result<Json>> count_active_members(Ctx&, std::shared_ptr<AppState> state) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto n = [&] {
    auto conn = state->db->get_conn();
    return mq::count_active_members(*conn);
  }();
  if (!n) co_return fail(n.error());
  co_return ok(Json(*n));
}

// ---- create and update ------------------------------------------------------------

asio::awaitable<Result<Json>> add_member(Ctx&, std::shared_ptr<AppState> state, gen::Member member,
                                         std::optional<std::string> national_id,
                                         std::optional<std::string> id_document_type,
                                         std::optional<std::string> address,
                                         std::optional<std::string> date_of_birth) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_ADD);
  if (!ctx) co_return fail(ctx.error());
  IdentityArgs const identity{std::move(national_id), std::move(id_document_type), std::move(address),
                              std::move(date_of_birth)};
  // The checks that need no database come first, so a bad request ends before a connection is
  // taken.
  if (auto r = check_identity_texts(identity); !r) co_return fail(r.error());
  if (auto r = prepare_member(member, false); !r) co_return fail(r.error());
  // Whatever cashier id the UI sent is replaced by that of the cashier who passed the access
  // check, so a member cannot be booked on someone else.
  member.cashier_id = ctx->cashier.id;
  // This has to follow prepare_member: after its trimming, a name or password of blanks is empty
  // and is caught here.
  if (member.username.empty() || member.plain_password.empty()) co_return fail(USER_OR_PWD_EMPTY);
  // Normalised before the insert, so a date that is refused stops the command with nothing
  // written.
  auto dob = normalized_dob(identity.date_of_birth);
  if (!dob) co_return fail(dob.error());
  if (tickets::is_reserved_ticket_username(member.username)) co_return fail(USERNAME_RESERVED);

  // Both name lookups and the insert share one hold of the connection, so no other user of it can
  // take the name between the check and the write.
  auto added = [&]() -> Result<std::string> {
    auto conn = state->db->get_conn();
    if (auto r = check_ticket_username(*conn, member.username); !r) return {in_error, r.error()};
    // A failed lookup is no refusal: the column's uniqueness still holds.
    if (auto taken = mq::username_exists(*conn, member.username); taken && *taken) {
      return {in_error, std::string(mq::USERNAME_TAKEN)};
    }
    // `all` is true: a new row has no earlier identity values to keep, so what was not sent is
    // written as none.
    return mq::add_member(*conn, member, extras_of(identity, *dob, true));
  }();
  if (!added) co_return fail(added.error());
  auto const id = *added;

  // Logged once the id is known, and awaited before the UI event, so the log call has finished
  // when the UI is told to look again.
  auto line = log_action(*state, "member", "newMemberAdded", std::nullopt, std::nullopt,
                         std::string("newMemberAddedByCashier"), id, ctx->cashier.id);
  co_await std::move(line);
  emit_member_changed(*state, "added", id);
  co_return ok(Json(id));
}

asio::awaitable<Result<Json>> update_member(Ctx&, std::shared_ptr<AppState> state, gen::Member member,
                                            std::optional<std::string> national_id,
                                            std::optional<std::string> id_document_type,
                                            std::optional<std::string> address,
                                            std::optional<std::string> date_of_birth) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  IdentityArgs const identity{std::move(national_id), std::move(id_document_type), std::move(address),
                              std::move(date_of_birth)};
  if (auto r = check_identity_texts(identity); !r) co_return fail(r.error());
  // The name is lowered here, so an update sent with "AnnaK" goes on as "annak" through the
  // reserved-name checks and into the store.
  if (auto r = prepare_member(member, true); !r) co_return fail(r.error());
  // Unlike add_member, this does not ask for a password: an edit of other fields may come without
  // one.
  if (member.username.empty()) co_return fail(USERNAME_IS_EMPTY);
  std::optional<std::string> dob;
  // A date that was not sent must not be normalised into "none", so `dob` is filled just when one
  // came. extras_of looks at the sent value, not at `dob`, to decide on writing.
  if (identity.date_of_birth) {
    auto d = normalized_dob(identity.date_of_birth);
    if (!d) co_return fail(d.error());
    dob = *d;
  }
  if (tickets::is_reserved_ticket_username(member.username)) co_return fail(USERNAME_RESERVED);

  // The two checks in this block compare the record with its stored row, so they need an id.
  if (member.id) {
    // The masked contacts this cashier was shown never overwrite the
    // stored ones.
    bool const see_email = access_context_has_permission(*ctx, PermissionArea::Member, MEMBER_SEE_EMAIL);
    bool const see_mobile = access_context_has_permission(*ctx, PermissionArea::Member, MEMBER_SEE_MOBILE);
    // A cashier with both rights saw the real values, so what came back is a real edit and the
    // extra read is saved.
    if (!see_email || !see_mobile) {
      auto stored = [&] {
        auto conn = state->db->get_conn();
        return mq::get_member_by_id(*conn, *member.id);
      }();
      if (stored) {
        // The record came from a list that showed "a***@x.com"; without this line, saving an
        // unrelated edit would store the mask as the address. Each contact is restored on its own,
        // so a right to one of them still allows that one to be edited.
        if (!see_email) member.email = stored->email;
        if (!see_mobile) member.mobile = stored->mobile;
      }
    }
    auto active = [&] {
      auto conn = state->db->get_conn();
      return mq::get_member_active_by_id(*conn, *member.id);
    }();
    if (!active) co_return fail(active.error());
    // Refused when the stored flag is known to be false, the sent one is true and the cashier is
    // no administrator. From active to active, from active to inactive and from inactive to
    // inactive all pass, so an ordinary cashier can switch a member off but not on again.
    if (*active && !**active && member.active && !gen::is_admin(ctx->cashier.role)) {
      co_return fail(ADMIN_REQUIRED_FOR_REACTIVATION);
    }
  }

  // The ticket lookup and the update share one hold of the connection, so that no ticket can be
  // given this name through it in between.
  auto updated = [&]() -> Result<std::string> {
    auto conn = state->db->get_conn();
    if (auto r = check_ticket_username(*conn, member.username); !r) return {in_error, r.error()};
    // `all` is false: identity values that were not sent are left alone, so a form that does not
    // show them cannot wipe them.
    return mq::update_member(*conn, member, extras_of(identity, dob, false));
  }();
  if (!updated) co_return fail(updated.error());
  // A new date of birth may change what the member's stations show and block.
  if (dob) {
    // Done after the connection is released, since the refresh is awaited. It uses the id that the
    // store returned, and it comes before the log line, so the stations do not wait for logging.
    auto refresh = veradazud_server::models::age_gate::refresh_for_member(state->server, *updated);
    co_await std::move(refresh);
  }
  // Reached just when the update succeeded; the earlier refusals return without a log line.
  auto line = log_cashier_activity(*state, ctx->cashier.id, *updated, std::nullopt, "memberUpdated",
                                   "memberUpdatedByCashier");
  co_await std::move(line);
  co_return ok(Json(*updated));
}

// ---- delete, rename, password reset ----------------------------------------------------

asio::awaitable<Result<Json>> delete_member(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_DELETE);
  if (!ctx) co_return fail(ctx.error());
  // The row goes first and the files after it. If the store refuses the delete, the command ends
  // here and the member keeps both.
  auto deleted = [&] {
    auto conn = state->db->get_conn();
    return mq::delete_member(*conn, id);
  }();
  if (!deleted) co_return fail(deleted.error());

  // The member's stored files go with the member. The id was a stored row's,
  // but imported ids are free text: only an id that passes the asset-id check
  // names a folder, so nothing outside the members folder is touched.
  if (auto const dir = member_files_path(id)) {
    std::error_code ec;
    // The error-code form does not throw. The row is already gone, so a file that cannot be
    // removed is logged, and the delete still counts as done.
    std::filesystem::remove_all(*dir, ec);
    if (ec) {
      vzlog::error("veradazud_server::commands", "failed to remove deleted member's file directory",
                   {{"member_id", id}, {"error", ec.message()}});
    } else {
      std::filesystem::remove(dir->parent_path(), ec);  // only when nothing else is left in it
    }
  }
  // Also written when the folder could not be removed, because the account itself has been
  // deleted.
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberDeleted", "memberDeletedByCashier");
  co_await std::move(line);
  emit_member_changed(*state, "deleted", id);
  co_return ok(Json(id));
}

asio::awaitable<Result<Json>> set_member_username(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                  std::string new_username) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  // The trimmed id is used from here on, for the store and for the log, so both name the same
  // member.
  auto const id = std::string(text::trim(member_id));
  if (id.empty()) co_return fail(std::string(mq::MEMBER_NOT_FOUND));
  if (!member_text::is_clean_text(new_username)) co_return fail(INVALID_TEXT);
  // Lowered like the name in update_member: "  AnnaK " becomes "annak". The clean-text check above
  // must come first, because the cut needs well-formed text.
  auto const name = member_text::trim_cut(text::ascii_lower(new_username), SHORT_TEXT);
  if (name.empty()) co_return fail(USERNAME_IS_EMPTY);
  if (tickets::is_reserved_ticket_username(name)) co_return fail(USERNAME_RESERVED);
  // The name is checked against tickets and written under one hold. A refusal from either step
  // comes back as the same kind of error, so the caller needs one test.
  auto changed = [&]() -> Result<void> {
    auto conn = state->db->get_conn();
    if (auto r = check_ticket_username(*conn, name); !r) return r;
    return mq::update_member_username(*conn, id, name);
  }();
  if (!changed) co_return fail(changed.error());
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberUsernameChanged",
                                   "memberUsernameChangedByCashier");
  co_await std::move(line);
  // Answers null; the UI gets no copy of the name as it was stored after lowering and cutting.
  co_return ok(Json());
}

asio::awaitable<Result<Json>> reset_member_password(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                    std::string new_password) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Member, MEMBER_RESET_PASSWORD);
  if (!ctx) co_return fail(ctx.error());
  auto const id = std::string(text::trim(member_id));
  if (id.empty()) co_return fail(std::string(mq::MEMBER_NOT_FOUND));
  if (!member_text::is_clean_text(new_password)) co_return fail(INVALID_TEXT);
  // Trimmed as in prepare_member, so a password set here and one set at creation treat blanks at
  // the ends alike. Blanks inside are kept.
  auto const password = std::string(text::trim(new_password));
  if (password.empty()) co_return fail(PASSWORD_TOO_SHORT);
  auto changed = [&] {
    auto conn = state->db->get_conn();
    return mq::update_member_password(*conn, id, password);
  }();
  if (!changed) co_return fail(changed.error());
  // The log line names the cashier and the member; the new password is not part of it.
  auto line = log_cashier_activity(*state, ctx->cashier.id, id, std::nullopt, "memberPasswordReset",
                                   "memberPasswordResetByCashier");
  co_await std::move(line);
  co_return ok(Json());
}

// ---- identity data and switches -------------------------------------------------------

// A read of the member area with one store call; the member id is used as
// sent.
template <class Read>
asio::awaitable<Result<Json>> member_read(AppState const& state, Read read) {
  // The access check is finished before `read` is called, so a command built on this needs no
  // check of its own. `read` gets a connection that is held just for the call, and has to return a
  // Result whose value to_json can convert.
  auto ctx = co_await require_cashier_access(state, PermissionArea::Member, MEMBER_READ);
  if (!ctx) co_return fail(ctx.error());
  auto r = [&] {
    auto conn = state.db->get_conn();
    return read(*conn);
  }();
  if (!r) co_return fail(r.error());
  co_return ok(to_json(*r));
}

// A change of one switch of the member with one store call; answers null.
template <class Write>
asio::awaitable<Result<Json>> member_switch(AppState const& state, Write write) {
  // Asks for the write check with MEMBER_CHANGE, where member_read asks for the read one. A new
  // command that changes something must be built on this helper and not on member_read.
  auto ctx = co_await require_cashier_write_access(state, PermissionArea::Member, MEMBER_CHANGE);
  if (!ctx) co_return fail(ctx.error());
  auto r = [&] {
    auto conn = state.db->get_conn();
    return write(*conn);
  }();
  // Just success or failure of `write` matters; a value it returns is dropped.
  if (!r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_member_identity_details(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string member_id) {
  // The lambda refers to member_id, which lives in this coroutine's frame. Awaiting here keeps
  // that frame alive until the read is done; handing the awaitable back unawaited would leave the
  // reference dangling. The other small commands below rely on the same thing.
  co_return co_await member_read(*state, [&](veradazud_db::Connection& c) {
    return mq::get_member_identity_details(c, member_id);
  });
}

asio::awaitable<Result<Json>> get_member_allow_debt(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  // Answers whatever the store reads, turned into JSON by member_read; an error such as a failed
  // read becomes the command's error.
  co_return co_await member_read(*state,
                                 [&](veradazud_db::Connection& c) { return mq::member_allows_debt(c, member_id); });
}

asio::awaitable<Result<Json>> get_member_pricing_rule(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  co_return co_await member_read(*state,
                                 [&](veradazud_db::Connection& c) { return mq::member_pricing_rule(c, member_id); });
}

asio::awaitable<Result<Json>> set_member_manual_tier(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                     std::optional<std::string> tier_code) {
  // No tier code is passed on as none and not as an empty text, so the store can tell the two
  // apart. The view points into tier_code, which outlives the call.
  co_return co_await member_switch(*state, [&](veradazud_db::Connection& c) {
    return veradazud_db::members::loyalty::set_member_manual_tier(
        c, member_id, tier_code ? std::optional<std::string_view>(*tier_code) : std::nullopt);
  });
}

asio::awaitable<Result<Json>> set_member_discount_bps(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                      std::int64_t discount_bps) {
  // The number goes to the store as sent, and a refusal there comes back to the UI as this
  // command's error.
  co_return co_await member_switch(*state, [&](veradazud_db::Connection& c) {
    return veradazud_db::members::loyalty::set_member_discount_bps(c, member_id, discount_bps);
  });
}

asio::awaitable<Result<Json>> set_member_allow_debt(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                    bool allow_debt) {
  co_return co_await member_switch(*state, [&](veradazud_db::Connection& c) {
    return mq::set_member_allow_debt(c, member_id, allow_debt);
  });
}

// An unknown mode text is no error: it reads as "member".
asio::awaitable<Result<Json>> set_member_pricing_rule(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                      std::string mode, std::optional<std::int64_t> custom_price_minor) {
  // Parsed ahead of the await and kept as a local, since the lambda refers to it. A mistyped mode
  // therefore sets the member mode and is not reported.
  auto const parsed = gen::member_pricing_mode_from_stored(mode);
  co_return co_await member_switch(*state, [&](veradazud_db::Connection& c) {
    return mq::set_member_pricing_rule(c, member_id, parsed, custom_price_minor);
  });
}

// ---- bulk import -------------------------------------------------------------------------

struct RequestedBalances {
  // Both totals start at 0 and never go down, since values of 0 or less are skipped.
  // bulk_import_members compares them with 0 to choose the permissions it needs and whether to
  // write an audit entry.
  std::int64_t money_minor = 0;
  std::int64_t minutes = 0;
};

// What the rows ask for, counting only values above 0: the money stops at
// the largest signed 64-bit value instead of overflowing; the paid minutes
// are remain_minutes when wallet and bonus minutes are both 0; used minutes
// never count.
constexpr std::string_view AUDIT_BULK_IMPORT = "member.bulk_import_balances";
constexpr std::string_view AUDIT_TARGET_MEMBER = "member";

// Must agree with what the import will credit, because the permission check rests on it.
RequestedBalances requested_balances(std::vector<gen::MemberImportRow> const& rows) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // Testing a against MAX - b avoids the overflow that computing a + b first would cause. With a
  // at MAX - 5, adding 10 gives MAX and adding 3 gives MAX - 2. A negative b leaves a as it is, so
  // one row cannot hide another row's credit.
  auto const add = [](std::int64_t a, std::int64_t b) { return b > 0 ? (a > MAX - b ? MAX : a + b) : a; };
  RequestedBalances out;
  for (auto const& r : rows) {
    out.money_minor = add(add(out.money_minor, r.wallet_amount_minor), r.bonus_amount_minor);
    // Keeps time from being counted twice. A row with 60 wallet, 30 bonus and 90 remaining minutes
    // adds 60 + 30 = 90, not 180; a row with just 90 remaining adds 90. A row with 0 wallet and 30
    // bonus minutes adds 30, and its remaining minutes are ignored.
    bool const remain = r.wallet_minutes == 0 && r.bonus_minutes == 0;
    out.minutes = add(out.minutes, remain ? r.remain_minutes : r.wallet_minutes);
    out.minutes = add(out.minutes, r.bonus_minutes);
  }
  return out;
}

asio::awaitable<Result<Json>> bulk_import_members(Ctx&, std::shared_ptr<AppState> state,
                                                  std::vector<gen::MemberImportRow> rows) {
  // No change of the money scale may fall inside an import of balances.
  auto scale = veradazud_server::money::money_scale_transition_lock().read();
  // A local of the coroutine, so the lock is held until the command returns, through the inserts
  // and the audit entry. It is taken before the amounts are added up, so totals and stored
  // balances belong to one scale.
  auto const scale_lock = co_await std::move(scale);
  auto const requested = requested_balances(rows);
  // The context is resolved without naming a permission, because which bits are needed depends on
  // the rows.
  auto ctx = co_await resolve_cashier_access_context(*state);
  if (!ctx) co_return fail(ctx.error());
  auto const allowed = [&](std::uint64_t bit) { return access_context_has_permission(*ctx, PermissionArea::Member, bit); };
  // Adding members is needed in any case, and the two import bits just for what the rows contain.
  // An import with money but no minutes needs MEMBER_ADD and MEMBER_IMPORT_MONEY; a plain list of
  // names needs MEMBER_ADD alone.
  if (!allowed(MEMBER_ADD) || (requested.money_minor > 0 && !allowed(MEMBER_IMPORT_MONEY)) ||
      (requested.minutes > 0 && !allowed(MEMBER_IMPORT_MINUTES))) {
    co_return fail(CASHIER_PERMISSION_DENIED);
  }
  // All rows are checked before the first is written, so one unclean text or reserved name refuses
  // the whole import and leaves no half-done list behind.
  for (auto const& r : rows) {
    auto const& m = r.member;
    for (auto const* t : {&m.username, &m.plain_password, &m.display_name, &m.email, &m.mobile, &m.memo, &m.tier,
                          &m.gender}) {
      if (!member_text::is_clean_text(*t)) co_return fail(INVALID_TEXT);
    }
    if (m.avatar_url && !member_text::is_clean_text(*m.avatar_url)) co_return fail(INVALID_TEXT);
    // The name is trimmed for the test, so that blanks around a reserved name do not carry it
    // past.
    if (tickets::is_reserved_ticket_username(text::trim(m.username))) co_return fail(USERNAME_RESERVED);
  }
  // The passwords are hashed before the database is locked, so that other
  // database users wait only for the inserts.
  auto hashes = mq::hash_import_passwords(rows);
  if (!hashes) co_return fail(hashes.error());
  std::optional<std::string> const cashier_id = ctx->cashier.id;
  // The loop over the ticket names ends before the first insert, and both run under one hold of
  // the connection; a name that a ticket has therefore stops the import with nothing added.
  auto imported = [&]() -> Result<gen::BulkImportResult> {
    auto conn = state->db->get_conn();
    for (auto const& r : rows) {
      // A failed check is no refusal here; the import goes on.
      if (auto taken = tickets::ticket_username_exists(*conn, text::trim(r.member.username)); taken && *taken) {
        return {in_error, USERNAME_RESERVED};
      }
    }
    return mq::bulk_add_members_hashed(*conn, rows, *hashes, cashier_id);
  }();
  if (!imported) co_return fail(imported.error());

  // The count is what the store reports as inserted, which need not equal the number of rows sent.
  // No single member is named, hence the empty member id.
  auto line = log_action(*state, "member", "bulkMembersImported", std::nullopt, std::nullopt,
                         "bulkMembersImportedCount=" + std::to_string(imported->inserted), std::nullopt,
                         ctx->cashier.id);
  co_await std::move(line);
  // Opening balances create money and time out of nothing: the owner's audit
  // trail keeps what each import asked for.
  if (requested.money_minor > 0 || requested.minutes > 0) {
    // Put together by hand, which works because the three values are integers and need no
    // escaping. Three members with 120 minutes and 5000 in money give
    // {"inserted":3,"requested_minutes":120,"requested_money_minor":5000}. The two totals are what
    // the rows asked for, not what was credited.
    auto const details = "{\"inserted\":" + std::to_string(imported->inserted) +
                         ",\"requested_minutes\":" + std::to_string(requested.minutes) +
                         ",\"requested_money_minor\":" + std::to_string(requested.money_minor) + "}";
    auto audit = audit::record_audit(*state, std::string(AUDIT_BULK_IMPORT), std::string(AUDIT_TARGET_MEMBER),
                                     std::nullopt, std::nullopt, details);
    co_await std::move(audit);
  }
  // One event for the whole import, without a member id, instead of one for each new member.
  emit_member_changed(*state, "bulk_imported", std::nullopt);
  co_return ok(to_json(*imported));
}

}  // namespace

// Ties the command names to the coroutines above. Each row lists its arguments in the order of the
// coroutine's parameters after the context; `opt` stands where the parameter is an optional and
// `arg` where it is not, so a changed signature needs a change here too.
std::span<CommandRow const> member_commands() {
  // Static, because the returned span merely points at the array; a plain local would be gone when
  // the caller reads it.
  static CommandRow const ROWS[] = {
      async_row<get_members>("get_members", STATE, arg<std::uint64_t>("limit"), arg<std::uint64_t>("offset"),
                             opt<std::string>("query"), opt<gen::MemberListFilter>("filter"),
                             opt<gen::MemberSort>("sort")),
      async_row<count_members>("count_members", STATE, opt<std::string>("query"),
                               opt<gen::MemberListFilter>("filter")),
      async_row<count_active_members>("count_active_members", STATE),
      async_row<add_member>("add_member", STATE, arg<gen::Member>("member"), opt<std::string>("nationalId"),
                            opt<std::string>("idDocumentType"), opt<std::string>("address"),
                            opt<std::string>("dateOfBirth")),
      async_row<update_member>("update_member", STATE, arg<gen::Member>("member"), opt<std::string>("nationalId"),
                               opt<std::string>("idDocumentType"), opt<std::string>("address"),
                               opt<std::string>("dateOfBirth")),
      async_row<delete_member>("delete_member", STATE, arg<std::string>("id")),
      async_row<set_member_username>("set_member_username", STATE, arg<std::string>("memberId"),
                                     arg<std::string>("newUsername")),
      async_row<reset_member_password>("reset_member_password", STATE, arg<std::string>("memberId"),
                                       arg<std::string>("newPassword")),
      async_row<get_member_identity_details>("get_member_identity_details", STATE, arg<std::string>("memberId")),
      async_row<set_member_manual_tier>("set_member_manual_tier", STATE, arg<std::string>("memberId"),
                                        opt<std::string>("tierCode")),
      async_row<set_member_discount_bps>("set_member_discount_bps", STATE, arg<std::string>("memberId"),
                                         arg<std::int64_t>("discountBps")),
      async_row<get_member_allow_debt>("get_member_allow_debt", STATE, arg<std::string>("memberId")),
      async_row<set_member_allow_debt>("set_member_allow_debt", STATE, arg<std::string>("memberId"),
                                       arg<bool>("allowDebt")),
      async_row<get_member_pricing_rule>("get_member_pricing_rule", STATE, arg<std::string>("memberId")),
      async_row<set_member_pricing_rule>("set_member_pricing_rule", STATE, arg<std::string>("memberId"),
                                         arg<std::string>("mode"), opt<std::int64_t>("customPriceMinor")),
      async_row<bulk_import_members>("bulk_import_members", STATE, arg<std::vector<gen::MemberImportRow>>("rows")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
