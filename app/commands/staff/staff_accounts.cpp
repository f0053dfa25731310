// UI commands of the staff accounts: the first administrator, the accounts
// an administrator manages, and who is signed in. Every accepted change is
// recorded in the audit log.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "services/cashier_prefs.hpp"
#include "veradazud_types/crypto.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/cashier_login.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/tickets/usernames.hpp"
#include "veradazud_server/models/pairing/setup_window.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace cashiers = veradazud_db::cashiers::queries;
namespace tickets = veradazud_db::tickets::queries;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char USERNAME_RESERVED[] = "usernameReserved";
constexpr char USERNAME_IS_EMPTY[] = "usernameIsEmpty";
// Used by edit_cashier, while delete_cashier answers ID_EMPTY. The two texts differ, so they
// cannot be swapped without changing what the UI receives.
constexpr char ID_IS_EMPTY[] = "idIsEmpty";
constexpr char ID_EMPTY[] = "idEmpty";
constexpr char ADMIN_REQUIRED_FOR_REACTIVATION[] = "adminRequiredForReactivation";
constexpr char TARGET_CASHIER[] = "cashier";
// Counted in characters, not bytes, so a text at the limit can take more than 255 bytes.
constexpr std::size_t MAX_FIELD_CHARS = 255;

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For "é",
// bytes C3 A9, the first counts and the second does not, which gives 1.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Trimmed of Unicode white space; 256 characters or more cut to 255.
std::string normalise_text(std::string_view s) {
  auto const t = veradazud_types::text::trim(s);
  if (char_count(t) < MAX_FIELD_CHARS + 1) return std::string(t);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of the 256th character, so the cut falls between characters and
    // never inside one. With 300 letters "a" it happens at i = 255; with 300 times "é" at i = 510,
    // which keeps 510 bytes.
    if (chars == MAX_FIELD_CHARS) return std::string(t.substr(0, i));
    ++chars;
  }
  return std::string(t);
}

// Cleans the text fields in place before they are checked and stored. An absent optional field
// stays absent, and a blank one becomes an empty string. The password is left as it was sent.
void normalise(Cashier& c) {
  c.username = normalise_text(c.username);
  for (auto* f : {&c.fullname, &c.email, &c.mobile}) {
    if (*f) **f = normalise_text(**f);
  }
}

// The role as audit entries show it: "Admin", "Default", or the id in brackets, so a role with id
// 7 becomes "Role(7)".
std::string role_debug_text(gen::CashierRoleType const& role) {
  if (gen::is_admin(role)) return "Admin";
  if (auto const id = gen::role_id_of(role)) return "Role(" + std::to_string(*id) + ")";
  return "Default";
}

// Compact JSON, keys ascending.
std::string audit_value(Cashier const& c) {
  // Only these three fields enter the audit entry. The password and the contact fields stay out,
  // so a change to those alone gives equal texts before and after.
  nlohmann::json j = {{"id", c.id}, {"role", role_debug_text(c.role)}, {"username", c.username}};
  return j.dump();
}

// Finds the record by going through the full account list. A failed query and an unknown id both
// give none, so a missing "before" text does not stop the change being audited.
std::optional<std::string> stored_audit_value(veradazud_db::Connection& conn, std::string const& id) {
  auto list = cashiers::get_cashiers(conn);
  if (!list) return std::nullopt;
  for (auto const& c : *list) {
    if (c.id == id) return audit_value(c);
  }
  return std::nullopt;
}

// True when the name falls under the ticket name rule or is already used by a ticket. The rule is
// tested first and needs no query; a database error is returned as an error, not as false.
Result<bool> username_reserved(veradazud_db::Connection& conn, std::string const& username) {
  if (tickets::is_reserved_ticket_username(username)) return true;
  return tickets::ticket_username_exists(conn, username);
}

// ---- the first administrator ---------------------------------------------------

Result<Json> has_admin_user(Ctx&, std::shared_ptr<AppState> state) {
  auto conn = state->db->get_conn();
  auto n = cashiers::count_admin_rows(*conn);
  if (!n) return fail(n.error());
  return ok(*n > 0);
}

Result<Json> list_admin_usernames(Ctx&, std::shared_ptr<AppState> state) {
  auto conn = state->db->get_conn();
  auto names = cashiers::list_admin_usernames(*conn);
  if (!names) return fail(names.error());
  return ok(Json(*names));
}

asio::awaitable<Result<Json>> create_admin(Ctx&, std::shared_ptr<AppState> state, std::string username,
                                           std::string password) {
  // Trimming serves only the test for blank input; the username and password are passed to the
  // store as they were typed.
  if (veradazud_types::text::trim(username).empty() || veradazud_types::text::trim(password).empty()) {
    co_return fail(USER_OR_PWD_EMPTY);
  }
  // With no administrator the account is made without a sign-in, the count
  // and the insert in one transaction; a call that loses that race to
  // another first-run call needs the signed-in administrator like any later
  // one.
  bool first = false;
  {
    // The inner block ends the connection's use before the access check below suspends this
    // coroutine, so none is held across that wait.
    auto conn = state->db->get_conn();
    auto n = cashiers::count_admin_rows(*conn);
    if (!n) co_return fail(n.error());
    if (*n == 0) {
      auto r = cashiers::create_first_admin(*conn, username, password);
      if (r) first = true;
      else if (r.error() != cashiers::ADMIN_EXISTS) co_return fail(r.error());
    }
  }
  // Reached when an administrator already existed or the race was lost. The account is now created
  // only if the write access check passes.
  if (!first) {
    auto check = require_admin_write_access(*state);
    auto ctx = co_await std::move(check);
    if (!ctx) co_return fail(ctx.error());
    auto conn = state->db->get_conn();
    if (auto r = cashiers::create_admin(*conn, username, password); !r) co_return fail(r.error());
  }
  // The first administrator opens the pairing set-up window: stations can be
  // paired before anyone has signed in.
  if (first) veradazud_server::models::pairing::open_setup_window();
  co_return ok(Json());
}

// The client administrator password material: the password sealed under the
// connection key and its verifier. Nothing is stored and nothing logged.
asio::awaitable<Result<Json>> encrypt_admin_password(Ctx&, std::shared_ptr<AppState> state, std::string password) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  // The key is read from a copy of the settings, so nothing stays locked during the sealing and
  // hashing that follow.
  auto const key = veradazud_types::types::settings::global_settings()->snapshot().network.connection_key;
  auto sealed = veradazud_types::crypto::encrypt_with_passphrase(password, key);
  if (!sealed) co_return fail(sealed.error());
  // The sealed text is an input of the verifier, so sealing has to come first and both values must
  // be replaced together. Hashing runs on the blocking pool, with the job holding its own copies.
  auto job = [password, text = *sealed] { return veradazud_types::crypto::hash_password(password, text); };
  auto blocking = spawn_blocking(runtime_a(), std::move(job));
  auto verifier = co_await std::move(blocking);
  // The outer result reports a failure of the task, the inner one a failure of the hashing itself.
  if (!verifier) co_return fail(verifier.error());
  if (!*verifier) co_return fail(verifier->error());
  // The ordered type writes "encrypted" before "verifier", where the plain type would sort by key;
  // the text is then parsed into the reply type.
  nlohmann::ordered_json out;
  out["encrypted"] = *sealed;
  out["verifier"] = **verifier;
  co_return ok(Json::parse(out.dump()));
}

// ---- accounts -------------------------------------------------------------------------

asio::awaitable<Result<Json>> add_cashier(Ctx&, std::shared_ptr<AppState> state, Cashier cashier) {
  // The check is the first step in the account commands that change data, so a caller without
  // access gets its error and learns nothing about whether the input was valid.
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  // Comes before the checks so that they see the same username that is stored: " anna " is tested
  // and saved as "anna".
  normalise(cashier);
  // The password must be present and not blank, but the trimmed form is used only for this test.
  if (cashier.username.empty() || !cashier.password || veradazud_types::text::trim(*cashier.password).empty()) {
    co_return fail(USER_OR_PWD_EMPTY);
  }
  // This half of the reserved name test needs no database, so it runs before a connection is
  // taken. The other half follows inside the block.
  if (tickets::is_reserved_ticket_username(cashier.username)) co_return fail(USERNAME_RESERVED);
  std::optional<std::string> new_id;
  {
    auto conn = state->db->get_conn();
    auto reserved = tickets::ticket_username_exists(*conn, cashier.username);
    if (!reserved) co_return fail(reserved.error());
    if (*reserved) co_return fail(USERNAME_RESERVED);
    if (auto r = cashiers::add_cashier(*conn, cashier); !r) co_return fail(r.error());
    // The store's insert result is not used for the id, so the new row is looked up by username.
    // If that lookup fails, the account still exists and the command still succeeds; the audit
    // entry then has neither id nor "after" text.
    if (auto back = cashiers::get_cashier_by_username(*conn, cashier.username); back && *back) new_id = (*back)->id;
  }
  std::optional<std::string> after;
  if (new_id) after = nlohmann::json{{"id", *new_id}, {"username", cashier.username}}.dump();
  auto audit = audit::record_audit(*state, "cashier.create", std::string(TARGET_CASHIER), new_id, std::nullopt, after);
  co_await std::move(audit);
  co_return ok(true);
}

// Checks access, then the fields, the username and any reactivation, and only then writes. The
// connection is released between the check and the write because the reactivation test has to
// wait.
asio::awaitable<Result<Json>> edit_cashier(Ctx&, std::shared_ptr<AppState> state, Cashier cashier) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  normalise(cashier);
  if (cashier.username.empty()) co_return fail(USERNAME_IS_EMPTY);
  if (cashier.id.empty()) co_return fail(ID_IS_EMPTY);
  std::optional<bool> stored_active;
  {
    auto conn = state->db->get_conn();
    auto reserved = username_reserved(*conn, cashier.username);
    if (!reserved) co_return fail(reserved.error());
    if (*reserved) co_return fail(USERNAME_RESERVED);
    auto active = cashiers::get_cashier_active_by_id(*conn, cashier.id);
    if (!active) co_return fail(active.error());
    stored_active = *active;
  }
  // Only the change from inactive to active needs this extra test. With stored false and requested
  // true the signed-in cashier must be an administrator; with stored true, or no stored value, the
  // edit goes straight on.
  if (stored_active && !*stored_active && cashier.active) {
    auto who = signed_in_cashier(*state);
    auto const signed_in = co_await std::move(who);
    if (!signed_in || !gen::is_admin(signed_in->role)) co_return fail(ADMIN_REQUIRED_FOR_REACTIVATION);
  }
  std::optional<std::string> before;
  {
    auto conn = state->db->get_conn();
    // Has to be read before the update, which would otherwise leave the new values in the "before"
    // text.
    before = stored_audit_value(*conn, cashier.id);
    if (auto r = cashiers::edit_cashier(*conn, cashier); !r) co_return fail(r.error());
  }
  // The "after" text is built from the normalised request and is not read back from the database.
  auto audit = audit::record_audit(*state, "cashier.update", std::string(TARGET_CASHIER), cashier.id, before,
                                   audit_value(cashier));
  co_await std::move(audit);
  co_return ok(true);
}

// Deletes the row, then the preference file, then writes the audit entry. A database error stops
// it before the file is touched, while an id without a row runs through all the steps and answers
// false.
asio::awaitable<Result<Json>> delete_cashier(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  if (veradazud_types::text::trim(id).empty()) co_return fail(ID_EMPTY);
  std::optional<std::string> before;
  bool deleted = false;
  {
    auto conn = state->db->get_conn();
    // Taken while the row still exists; after the delete there would be nothing left to describe.
    before = stored_audit_value(*conn, id);
    auto r = cashiers::delete_cashier(*conn, id);
    if (!r) co_return fail(r.error());
    deleted = *r;
  }
  // The preference file goes even when no row changed: its account may have
  // no row any more (a database taken back to an older backup). The store has
  // already removed the account's profile-layer rows; the profile layers keep
  // no per-cashier file on disk yet.
  auto remove = cashier_prefs::remove_preferences_for(id);
  co_await std::move(remove);
  // Written even when no row was deleted. The entry then carries the id, and its "before" text is
  // empty if the id was not in the list.
  auto audit = audit::record_audit(*state, "cashier.delete", std::string(TARGET_CASHIER), id, before, std::nullopt);
  co_await std::move(audit);
  co_return ok(deleted);
}

// Needs an administrator but, unlike the commands that change accounts, uses require_admin and not
// the write access check. An empty list is answered as an empty array, not as null.
asio::awaitable<Result<Json>> get_cashiers(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto list = cashiers::get_cashiers(*conn);
  if (!list) co_return fail(list.error());
  Json out = Json::array();
  for (auto const& c : *list) out.push_back(to_json(c));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> count_cashiers(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto n = cashiers::count_cashiers(*conn);
  if (!n) co_return fail(n.error());
  co_return ok(*n);
}

asio::awaitable<Result<Json>> get_cashier_from_server(Ctx&, std::shared_ptr<AppState> state) {
  auto who = signed_in_cashier(*state);
  auto const cashier = co_await std::move(who);
  // Nobody signed in is a normal answer, null, and not an error, so the UI can ask this at any
  // time.
  if (!cashier) co_return ok(Json());
  co_return ok(to_json(*cashier));
}

}  // namespace

// STATE fills the handler's AppState parameter, so the UI does not send it; the arguments after it
// come from the call. The async_row form takes plain handlers such as has_admin_user as well as
// coroutines.
std::span<CommandRow const> staff_account_commands() {
  static CommandRow const ROWS[] = {
      async_row<has_admin_user>("has_admin_user", STATE),
      async_row<list_admin_usernames>("list_admin_usernames", STATE),
      async_row<create_admin>("create_admin", STATE, arg<std::string>("username"), arg<std::string>("password")),
      async_row<encrypt_admin_password>("encrypt_admin_password", STATE, arg<std::string>("password")),
      async_row<add_cashier>("add_cashier", STATE, arg<Cashier>("cashier")),
      async_row<edit_cashier>("edit_cashier", STATE, arg<Cashier>("cashier")),
      async_row<delete_cashier>("delete_cashier", STATE, arg<std::string>("id")),
      async_row<get_cashiers>("get_cashiers", STATE),
      async_row<count_cashiers>("count_cashiers", STATE),
      async_row<get_cashier_from_server>("get_cashier_from_server", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
