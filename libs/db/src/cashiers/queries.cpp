/*
 * Creates, edits, retires and looks up cashier accounts in an SQLite table, and checks their
 * passwords with Argon2. The writes run their checks first and stop at the first one that fails,
 * so a refused call leaves the account row as it was. Administrators are the rows with role_type
 * 1, and count_active_admins is the shared figure behind the guards that keep the last one from
 * being demoted, deactivated or deleted. Deleting only marks the row, so a lookup decides for
 * itself whether deleted or inactive rows count. Rows become Cashier values through map_row, which
 * leaves the password hash out; login_candidate returns it separately.
 */
#include "veradazud_db/cashiers/queries.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <set>

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::cashiers::queries {

namespace {

namespace gen = veradazud_types::types::general;
namespace dbe = veradazud_types::types::general::db_error;
using detail::err;
using detail::ok_text;
using detail::RowReader;

// Cost settings for new hashes only. The encoded string carries its own parameters and salt, so
// accounts hashed under other values still verify after a change here. The memory cost is in KiB:
// 19456 is 19 MiB for each hash.
constexpr std::uint32_t ARGON2_T_COST = 2;
constexpr std::uint32_t ARGON2_M_COST_KIB = 19456;
constexpr std::uint32_t ARGON2_PARALLELISM = 1;
constexpr std::size_t ARGON2_HASH_LEN = 32;
constexpr std::size_t ARGON2_SALT_LEN = 16;

// The row texts that the login mapping reports, and by which `login` tells
// its outcomes apart.
constexpr char ROW_INVALID_PASSWORD[] = "invalid_password";
constexpr char ROW_PASSWORD_HASH_ERROR[] = "password_hash_error";

// rfind with position 0 is a starts-with test. The closing '$' is part of each prefix, so
// "$argon2id$..." does not match "$argon2i$" and the order of the tests does not matter. Any other
// text gives nullopt, which verify_password turns into a hash error.
std::optional<argon2_type> variant_of(std::string const& phc) {
  if (phc.rfind("$argon2id$", 0) == 0) return Argon2_id;
  if (phc.rfind("$argon2i$", 0) == 0) return Argon2_i;
  if (phc.rfind("$argon2d$", 0) == 0) return Argon2_d;
  return std::nullopt;
}

// Maps one row to a Cashier: id and username required text, times integer or
// NULL, active a required integer, the optional texts lenient (also when the
// query did not select them), the role from role_type and role_id.
Result<Cashier> map_row(RowReader const& r) {
  Cashier c;
  VZ_TRY_ASSIGN(id, r.text("id"));
  VZ_TRY_ASSIGN(username, r.text("username"));
  VZ_TRY_ASSIGN(created_at, r.opt_i64("created_at"));
  VZ_TRY_ASSIGN(updated_at, r.opt_i64("updated_at"));
  VZ_TRY_ASSIGN(active, r.i64("active"));
  VZ_TRY_ASSIGN(role_type, r.i64("role_type"));
  c.id = std::move(id);
  c.username = std::move(username);
  c.created_at = created_at;
  c.updated_at = updated_at;
  c.active = active != 0;
  c.role = gen::role_type_from_columns(role_type, r.lenient_i64("role_id"));
  c.email = r.lenient_text("email");
  c.mobile = r.lenient_text("mobile");
  c.fullname = r.lenient_text("fullname");
  // The hash stays out of the result even when the query was a SELECT * that fetched it.
  c.password.reset();
  return c;
}

// Widens the role's id to the integer type used for the role_id column; a role that carries no id
// gives an empty value.
std::optional<std::int64_t> role_id_column(CashierRoleType const& role) {
  if (auto const id = gen::role_id_of(role)) return static_cast<std::int64_t>(*id);
  return std::nullopt;
}

// Counts the not-deleted accounts with the username: "Error searching for
// cashier" when the count fails, "usernameExists" when one exists.
Result<void> ensure_username_free(Connection& c, std::string const& username) {
  // Inactive accounts still hold their name here, because only deleted rows are left out.
  auto n = c.query_int64("SELECT COUNT(*) FROM cashiers WHERE username = ?1 AND deleted = 0", username);
  if (!n) return {in_error, ERROR_SEARCHING};
  if (n->value_or(0) > 0) return {in_error, USERNAME_EXISTS};
  return {};
}

// The cashier's part of the profile-layer purge: open profile-layer sessions
// end with the reason 'layerDeleted', the layer and its preferences go.
Result<void> purge_cashier_profile_layer_rows(Connection& c, std::string const& id) {
  // Sessions that already ended keep their own end time and reason, since only rows with a NULL
  // ended_at are touched.
  if (auto r = c.exec(
          "UPDATE profile_layer_sessions SET ended_at = strftime('%s','now'), end_reason = 'layerDeleted' "
          "WHERE owner_kind = 'cashier' AND owner_id = ?1 AND ended_at IS NULL",
          id);
      !r)
    return {in_error, err(r.error())};
  if (auto r = c.exec("DELETE FROM profile_layers WHERE owner_kind = 'cashier' AND owner_id = ?1", id); !r)
    return {in_error, err(r.error())};
  if (auto r = c.exec("DELETE FROM profile_layer_prefs WHERE owner_kind = 'cashier' AND owner_id = ?1", id); !r)
    return {in_error, err(r.error())};
  return {};
}

}  // namespace

// ---- passwords ----------------------------------------------------------------

Result<std::string> hash_password(std::string_view password) {
  // Gives each hash its own random salt and returns the encoded text, which holds variant, costs,
  // salt and digest together, so one column is enough to verify a password later.
  std::array<std::uint8_t, ARGON2_SALT_LEN> salt{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from the bytes already received. If 10 of the 16 arrive first, the next call asks for
  // 6 at offset 10.
  while (got < salt.size()) {
    auto const n = getrandom(salt.data() + got, salt.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {in_error, "random source failed"};
    }
    got += static_cast<std::size_t>(n);
  }
  std::size_t const len = argon2_encodedlen(ARGON2_T_COST, ARGON2_M_COST_KIB, ARGON2_PARALLELISM,
                                            static_cast<std::uint32_t>(salt.size()), ARGON2_HASH_LEN, Argon2_id);
  std::string encoded(len, '\0');
  int const rc = argon2id_hash_encoded(ARGON2_T_COST, ARGON2_M_COST_KIB, ARGON2_PARALLELISM, password.data(),
                                       password.size(), salt.data(), salt.size(), ARGON2_HASH_LEN, encoded.data(),
                                       encoded.size());
  if (rc != ARGON2_OK) return {in_error, argon2_error_message(rc)};
  // The length from argon2_encodedlen includes the closing NUL. Cutting at the first NUL keeps
  // that byte out of the std::string and so out of the stored column.
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return ok_text(std::move(encoded));
}

// Keeps two kinds of no apart: false means the password is wrong, an error means the stored text
// is not a usable hash. The variant has to be read from the prefix first, because argon2_verify
// must be told which one to expect.
Result<bool> verify_password(std::string const& phc, std::string_view password) {
  auto const type = variant_of(phc);
  if (!type) return {in_error, ROW_PASSWORD_HASH_ERROR};
  int const rc = argon2_verify(phc.c_str(), password.data(), password.size(), *type);
  if (rc == ARGON2_OK) return true;
  if (rc == ARGON2_VERIFY_MISMATCH) return false;
  // Every other outcome means the stored string could not be used.
  return {in_error, ROW_PASSWORD_HASH_ERROR};
}

// ---- creating -----------------------------------------------------------------

Result<bool> add_cashier(Connection& c, Cashier const& cashier) {
  // The name check comes before the costly hashing, and also before the missing-password check, so
  // a taken name is the error reported when both apply.
  VZ_TRY(ensure_username_free(c, cashier.username));
  if (!cashier.password) return {in_error, EMPTY_PASSWORD};
  VZ_TRY_ASSIGN(hash, hash_password(*cashier.password));
  // The row gets a new id made here. cashier.id and cashier.active are not used, so the active
  // column is left to the table's own default.
  auto r = c.exec(
      "INSERT INTO cashiers (id, username, password, fullname, email, mobile, role_type, role_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      veradazud_types::new_uuid_v4(), cashier.username, hash, cashier.fullname, cashier.email, cashier.mobile,
      gen::role_type_code(cashier.role), role_id_column(cashier.role));
  if (!r) return {in_error, err(r.error())};
  return true;
}

Result<void> create_first_admin(Connection& c, std::string const& username, std::string const& password) {
  // The count and the insert are one transaction under the caller's lock, so
  // two first-run calls cannot both find no administrator.
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, err(tx.error())};
  // This count includes deleted and inactive administrators, so once one has existed, this path
  // stays closed even if that account was later deleted.
  VZ_TRY_ASSIGN(admins, count_admin_rows(c));
  if (admins > 0) return {in_error, ADMIN_EXISTS};
  VZ_TRY(create_admin(c, username, password));
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  return {};
}

// Counts administrator rows whatever their state, unlike count_active_admins. It answers whether
// an administrator was ever set up, not whether one can sign in.
Result<std::int64_t> count_admin_rows(Connection& c) {
  auto v = c.query_int64("SELECT COUNT(*) FROM cashiers WHERE role_type = 1");
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0);
}

// Does not look at how many administrators exist; create_first_admin makes that check before
// calling. The literal 1 in the insert is the administrator role_type, and role_id is left out.
Result<void> create_admin(Connection& c, std::string const& username, std::string const& password) {
  VZ_TRY(ensure_username_free(c, username));
  VZ_TRY_ASSIGN(hash, hash_password(password));
  auto r = c.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES (?1, ?2, ?3, 1)",
                  veradazud_types::new_uuid_v4(), username, hash);
  if (!r) return {in_error, err(r.error())};
  return {};
}

// ---- changing -----------------------------------------------------------------

Result<void> ensure_role_change_safe(Connection& c, std::string const& id, CashierRoleType const& new_role) {
  // An id without a row ends here with the NO_ROWS error of cashier_role_type_raw.
  VZ_TRY_ASSIGN(current, cashier_role_type_raw(c, id));
  if (current == 1 && !gen::is_admin(new_role)) {
    VZ_TRY_ASSIGN(admins, count_active_admins(c));
    // The account being demoted is normally one of those counted. With a count of 2 one
    // administrator remains and the change goes through; with 1 none would remain, so it is
    // refused.
    if (admins <= 1) return {in_error, CANNOT_DEMOTE_LAST_ADMIN};
  }
  return {};
}

// Replaces the editable columns of one account as a whole, so an empty fullname, email or mobile
// overwrites the stored value. Only the password is kept when none is given. The return value is
// true on success, never false.
Result<bool> edit_cashier(Connection& c, Cashier const& cashier) {
  auto found = find_cashier_by_id(c, cashier.id);
  if (!found) return {in_error, ERROR_SEARCHING};
  if (!*found) return {in_error, USER_NOT_EXISTS};

  VZ_TRY_ASSIGN(same_name, get_cashier_by_username(c, cashier.username));
  // Finding the account itself under this name is fine, which lets an edit keep its username. The
  // lookup covers inactive accounts too, so their names also clash.
  if (same_name && same_name->id != cashier.id) return {in_error, USERNAME_EXISTS};

  VZ_TRY(ensure_role_change_safe(c, cashier.id, cashier.role));

  // Needed beside the role check: an administrator who keeps the role but is switched off would
  // pass ensure_role_change_safe. The stored role is read rather than cashier.role, since what
  // counts is what the row is now. An edit that demotes and deactivates the last administrator is
  // already refused above with the demotion error.
  if (!cashier.active) {
    VZ_TRY_ASSIGN(current, cashier_role_type_raw(c, cashier.id));
    if (current == 1) {
      VZ_TRY_ASSIGN(admins, count_active_admins(c));
      if (admins <= 1) return {in_error, CANNOT_DEACTIVATE_LAST_ADMIN};
    }
  }

  // A password that is not blank is hashed exactly as received, as on
  // creation and at sign-in: hashing it trimmed would leave an account whose
  // password has outer blanks unable to sign in.
  std::optional<std::string> new_hash;
  if (cashier.password && !veradazud_types::text::trim(*cashier.password).empty()) {
    VZ_TRY_ASSIGN(hash, hash_password(*cashier.password));
    new_hash = std::move(hash);
  }
  Result<void, DbError> r;
  // The two statements differ only in the password column, but that shifts the numbering: the id
  // is ?9 with a password and ?8 without. A new column has to be added to both, with its argument
  // at the matching position.
  if (new_hash) {
    r = c.exec(
        "UPDATE cashiers SET username = ?1, fullname = ?2, email = ?3, mobile = ?4, role_type = ?5, role_id = ?6, "
        "active = ?7, password = ?8 WHERE id = ?9",
        cashier.username, cashier.fullname, cashier.email, cashier.mobile, gen::role_type_code(cashier.role),
        role_id_column(cashier.role), cashier.active, *new_hash, cashier.id);
  } else {
    r = c.exec(
        "UPDATE cashiers SET username = ?1, fullname = ?2, email = ?3, mobile = ?4, role_type = ?5, role_id = ?6, "
        "active = ?7 WHERE id = ?8",
        cashier.username, cashier.fullname, cashier.email, cashier.mobile, gen::role_type_code(cashier.role),
        role_id_column(cashier.role), cashier.active, cashier.id);
  }
  if (!r) return {in_error, err(r.error())};
  return true;
}

// Skips administrators in the WHERE clause, so no last-administrator check is needed here. False
// covers an unknown or deleted name, an account that is already inactive and an administrator
// alike.
Result<bool> deactivate_cashier_by_username(Connection& c, std::string const& username) {
  auto r = c.exec(
      "UPDATE cashiers SET active = 0 WHERE username = ?1 AND deleted = 0 AND active = 1 AND role_type != 1", username);
  if (!r) return {in_error, err(r.error())};
  return c.changes() > 0;
}

Result<std::string> reset_admin_password(Connection& c, std::string const& username, std::string const& new_password) {
  // Only the username is trimmed. The password is trimmed just to test for blankness and is hashed
  // as received, as in edit_cashier.
  auto const name = std::string(veradazud_types::text::trim(username));
  if (name.empty()) return {in_error, USERNAME_IS_EMPTY};
  if (veradazud_types::text::trim(new_password).empty()) return {in_error, EMPTY_PASSWORD};
  auto id = c.query_text("SELECT id FROM cashiers WHERE username = ?1 AND role_type = 1 AND deleted = 0", name);
  if (!id) return {in_error, err(id.error())};
  if (!*id) return {in_error, USER_NOT_FOUND};
  VZ_TRY_ASSIGN(hash, hash_password(new_password));
  // The lookup above accepts inactive administrators, and this condition then leaves them
  // unchanged. Zero changed rows therefore means the account exists but is inactive, which gets
  // its own error instead of USER_NOT_FOUND.
  auto r = c.exec("UPDATE cashiers SET password = ?1 WHERE id = ?2 AND active = 1", hash, **id);
  if (!r) return {in_error, err(r.error())};
  if (c.changes() == 0) return {in_error, CASHIER_INACTIVE};
  return ok_text(std::move(**id));
}

// ---- deleting -----------------------------------------------------------------

Result<bool> delete_cashier(Connection& c, std::string const& id) { return delete_cashier_safe(c, id); }

Result<bool> delete_cashier_safe(Connection& c, std::string const& id) {
  if (veradazud_types::text::trim(id).empty()) return {in_error, ID_EMPTY};
  // An unknown id is no error: nothing changes and the answer is false.
  auto role_type = cashier_role_type_raw(c, id);
  // NO_ROWS is the one error let through: it marks an unknown id, while any other means the role
  // could not be read and the last-administrator guard could not be applied.
  if (!role_type && role_type.error() != detail::NO_ROWS) return {in_error, role_type.error()};
  if (role_type && *role_type == 1) {
    VZ_TRY_ASSIGN(admins, count_active_admins(c));
    if (admins <= 1) return {in_error, CANNOT_DELETE_LAST_ADMIN};
  }
  // A fresh name frees the old one: usernames are unique over all rows, and
  // new accounts only look for clashes among rows that are not deleted.
  auto r = c.exec("UPDATE cashiers SET deleted = 1, active = 0, username = ?1 WHERE id = ?2",
                  veradazud_types::new_uuid_v4(), id);
  if (!r) return {in_error, err(r.error())};
  // Must be read before the purge, whose own statements would replace the connection's change
  // count.
  bool const changed = c.changes() > 0;
  if (changed) VZ_TRY(purge_cashier_profile_layer_rows(c, id));
  return changed;
}

// ---- lookups ------------------------------------------------------------------

Result<std::vector<Cashier>> get_cashiers(Connection& c) {
  auto s = c.prepare("SELECT * FROM cashiers WHERE deleted = 0 ORDER BY created_at DESC");
  if (!s) return {in_error, err(s.error())};
  std::vector<Cashier> out;
  // The reader is bound to the statement, not to one row, so the same object serves each row that
  // step() moves to.
  RowReader const row(*s);
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    // One row that cannot be mapped fails the whole list instead of being skipped.
    VZ_TRY_ASSIGN(cashier, map_row(row));
    out.push_back(std::move(cashier));
  }
  return out;
}

// Filters on neither deleted nor active. Accounts removed through delete_cashier_safe do not turn
// up under their old name, because that call replaced it with a random one.
Result<std::optional<Cashier>> get_cashier_by_username(Connection& c, std::string const& username) {
  auto s = c.prepare("SELECT * FROM cashiers WHERE username = ?1 LIMIT 1");
  if (!s) return {in_error, err(s.error())};
  s->bind_all(username);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return std::optional<Cashier>{};
  VZ_TRY_ASSIGN(cashier, map_row(RowReader(*s)));
  return std::optional<Cashier>{std::move(cashier)};
}

// Deleted and inactive accounts give UserNotFound just like an unknown id, so the caller cannot
// tell them apart. A failure to prepare is reported separately from one while reading.
Result<Cashier, DBError> get_active_cashier_by_id(Connection& c, std::string const& id) {
  auto s = c.prepare(
      "SELECT id, username, created_at, updated_at, active, fullname, email, mobile, role_type, role_id "
      "FROM cashiers WHERE id = ?1 AND deleted = 0 AND active = 1");
  if (!s) return {in_error, dbe::PrepareError{err(s.error())}};
  s->bind_all(id);
  auto step = s->step();
  if (!step) return {in_error, dbe::DatabaseError{err(step.error())}};
  if (!*step) return {in_error, dbe::UserNotFound{}};
  auto cashier = map_row(RowReader(*s));
  if (!cashier) return {in_error, dbe::DatabaseError{cashier.error()}};
  return std::move(*cashier);
}

// Has three answers: empty for no row, otherwise the active flag. A deleted account still has its
// row and gives false, because deletion also clears active.
Result<std::optional<bool>> get_cashier_active_by_id(Connection& c, std::string const& id) {
  auto v = c.query_int64("SELECT active FROM cashiers WHERE id = ?1", id);
  if (!v) return {in_error, err(v.error())};
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>{**v != 0};
}

// Includes deleted and inactive rows, unlike cashier_exists, which leaves deleted ones out.
Result<bool> find_cashier_by_id(Connection& c, std::string const& id) {
  auto v = c.query_int64("SELECT EXISTS(SELECT 1 FROM cashiers WHERE id = ?1)", id);
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0) != 0;
}

Result<bool> cashier_exists(Connection& c, std::string const& username) {
  auto v = c.query_int64("SELECT EXISTS(SELECT 1 FROM cashiers WHERE username = ?1 AND deleted = 0)", username);
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0) != 0;
}

Result<std::int64_t> cashier_role_type_raw(Connection& c, std::string const& id) {
  auto s = c.prepare("SELECT role_type FROM cashiers WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind_all(id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  // This exact text is what delete_cashier_safe compares against to treat an unknown id as
  // harmless, so both must go on using the same constant.
  if (!*step) return {in_error, detail::NO_ROWS};
  return RowReader(*s).i64("role_type");
}

// Deleted and inactive rows are counted too. COUNT is never negative, so the cast to unsigned
// loses nothing.
Result<std::uint64_t> count_cashiers(Connection& c) {
  auto v = c.query_int64("SELECT COUNT(*) FROM cashiers");
  if (!v) return {in_error, err(v.error())};
  return static_cast<std::uint64_t>(v->value_or(0));
}

// Only administrators who are both active and not deleted count, since the guards ask whether
// someone would still be able to sign in as one.
Result<std::int64_t> count_active_admins(Connection& c) {
  auto v = c.query_int64("SELECT COUNT(*) FROM cashiers WHERE role_type = 1 AND active = 1 AND deleted = 0");
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0);
}

// Inactive administrators are listed as well. NOCASE sorts "bob" between "Anna" and "Carl" instead
// of after both.
Result<std::vector<std::string>> list_admin_usernames(Connection& c) {
  auto s = c.prepare("SELECT username FROM cashiers WHERE role_type = 1 AND deleted = 0 ORDER BY username COLLATE NOCASE ASC");
  if (!s) return {in_error, err(s.error())};
  std::vector<std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    VZ_TRY_ASSIGN(name, RowReader(*s).text("username"));
    out.push_back(std::move(name));
  }
  return out;
}

Result<std::map<std::string, std::string>> get_cashier_usernames(Connection& c, std::vector<std::string> const& ids) {
  std::map<std::string, std::string> out;
  std::set<std::string> asked;
  auto s = c.prepare("SELECT username FROM cashiers WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  for (auto const& id : ids) {
    // Remembers each id asked for, not just those found, so repeats of an unknown id cost no
    // second query. For the ids a, a, b the statement runs twice.
    if (!asked.insert(id).second) continue;
    // The prepared statement is reused, so it has to be reset before new values are bound. Doing
    // it at the top of the pass also covers passes that left early through continue.
    s->reset();
    s->bind_all(id);
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    // Unknown ids and NULL names are left out of the map, so a caller must expect missing keys.
    if (!*step || s->is_null(0)) continue;
    out.emplace(id, s->text(0));
  }
  return out;
}

// ---- login --------------------------------------------------------------------

Result<Cashier, DBError> login(Connection& c, std::string const& username, std::string const& password) {
  auto s = c.prepare(
      "SELECT id, username, password, created_at, updated_at, active, fullname, role_type, role_id "
      "FROM cashiers WHERE username = ?1 AND deleted = 0 AND active = 1");
  if (!s) return {in_error, dbe::PrepareError{err(s.error())}};
  s->bind_all(username);
  auto step = s->step();
  if (!step) return {in_error, dbe::DatabaseError{err(step.error())}};
  if (!*step) return {in_error, dbe::UserNotFound{}};

  // The row mapping: the password check comes before any other column is
  // read, and the hash never leaves it.
  RowReader const row(*s);
  auto const mapped = [&]() -> Result<Cashier> {
    VZ_TRY_ASSIGN(stored, row.text("password"));
    VZ_TRY_ASSIGN(ok, verify_password(stored, password));
    if (!ok) return {in_error, ROW_INVALID_PASSWORD};
    return map_row(row);
  }();
  if (mapped) return *mapped;
  auto const& e = mapped.error();
  // The mapping can only report text, so the outcome is recovered from it here. Neither marker
  // contains the other, so the order of the two tests does not matter; whatever matches neither is
  // passed on as a DatabaseError.
  if (e.find(ROW_INVALID_PASSWORD) != std::string::npos) return {in_error, dbe::InvalidPassword{}};
  if (e.find(ROW_PASSWORD_HASH_ERROR) != std::string::npos) {
    return {in_error, dbe::PasswordHashError{INVALID_PASSWORD_HASH_FORMAT}};
  }
  return {in_error, dbe::DatabaseError{e}};
}

// Fetches the account and its stored hash but does not check a password; that is left to the
// caller. Not found, a database failure and an unreadable row all give nullopt, so the reason is
// lost, unlike in login.
std::optional<std::pair<Cashier, std::string>> login_candidate(Connection& c, std::string const& username) {
  // Cached: every typed login at a station reads it.
  auto s = c.prepare_cached(
      "SELECT id, username, password, created_at, updated_at, active, fullname, role_type, role_id "
      "FROM cashiers WHERE username = ?1 AND deleted = 0 AND active = 1");
  if (!s) return std::nullopt;
  s->bind_all(username);
  auto step = s->step();
  if (!step || !*step) return std::nullopt;
  RowReader const row(*s);
  auto stored = row.text("password");
  if (!stored) return std::nullopt;
  auto cashier = map_row(row);
  if (!cashier) return std::nullopt;
  return std::pair{std::move(*cashier), std::move(*stored)};
}

}  // namespace veradazud_db::cashiers::queries
