// Creating, changing and removing member rows, with the cloud-sync notice of
// each create, update and delete, and the single-field setters.

#include <nlohmann/json.hpp>

#include "members/member_rows.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::queries {

namespace {

namespace text = veradazud_types::text;
using veradazud_db::detail::err;
using veradazud_db::detail::ok_text;
using detail::view_of;

constexpr std::string_view SYNC_ENTITY = "member";
// Shared by create, update and delete. SQLite lets savepoints of one name nest and releases the
// innermost, so an enclosing savepoint of this name does not clash.
constexpr char SAVEPOINT[] = "member_write";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Trimmed; none for no value or blanks.
std::optional<std::string> trimmed_or_null(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  auto const t = text::trim(*s);
  // Blank text ends up as NULL in the column and not as an empty string: "  " gives none, " a "
  // gives "a".
  if (t.empty()) return std::nullopt;
  return std::string(t);
}


// Queues the notice; the change stands whether or not it could be queued.
void queue_upsert(Connection& c, std::string const& id, Member const& m, bool active) {
  // The status comes from the argument and not from the member struct, because a create and an
  // update decide it differently.
  nlohmann::json const payload{{"display_name", trimmed(m.display_name)},
                               {"id", id},
                               {"status", active ? "active" : "inactive"},
                               {"tier", trimmed(m.tier)}};
  (void)cloud::queries::enqueue_sync(c, SYNC_ENTITY, id, "upsert", detail::sync_payload(payload));
}

// Writes each extra that is present, in the order national id, document
// type, address, date of birth; the first error ends it.
Result<void> write_extras(Connection& c, std::string const& id, MemberIdentityExtras const& x) {
  // An absent extra leaves its column alone. One that is present but blank clears the column,
  // since the setter turns blanks into NULL.
  if (x.national_id) VZ_TRY(set_member_national_id(c, id, view_of(*x.national_id)));
  if (x.id_document_type) VZ_TRY(set_member_id_document_type(c, id, view_of(*x.id_document_type)));
  if (x.address) VZ_TRY(set_member_address(c, id, view_of(*x.address)));
  // The one extra whose text is checked before its SQL runs, so a date that is refused also ends
  // the caller's whole write.
  if (x.date_of_birth) VZ_TRY(set_member_date_of_birth(c, id, view_of(*x.date_of_birth)));
  return {};
}

// One UPDATE of a single nullable text column of the member; success also
// when no row matched.
Result<void> set_text_column(Connection& c, std::string_view sql, std::string_view member_id,
                             std::optional<std::string_view> value) {
  // The value is bound as ?1 and the member id as ?2, so every statement passed in must number its
  // parameters that way.
  if (auto r = c.exec(sql, trimmed_or_null(value), member_id); !r) return {in_error, err(r.error())};
  return {};
}

}  // namespace

// ---- create, update, delete ------------------------------------------------------

Result<std::string> add_member(Connection& c, Member const& m, MemberIdentityExtras const& extras) {
  // An account created without a password must not open with the empty
  // one: it gets the hash of a random password nobody learns.
  auto const hash = m.plain_password.empty() ? unusable_password_hash() : hash_password(m.plain_password);
  // An empty hash is the sign of failure. Leaving here, before the savepoint opens, means there is
  // nothing to undo.
  if (hash.empty()) return {in_error, std::string(PASSWORD_HASH_FAILED)};
  auto const id = veradazud_types::new_uuid_v4();

  // Groups the INSERT, the extras and the notice. Each error return below leaves without reaching
  // the release.
  auto sp = Savepoint::begin(c, SAVEPOINT);
  if (!sp) return {in_error, err(sp.error())};
  // No lookup of the username comes first, so a clash with the column's uniqueness comes back as
  // this statement's own error.
  if (auto r = c.exec("INSERT INTO members (id, username, password_hash, display_name, email, avatar_url, mobile, "
                      "tier, gender, memo, cashier_id, member_discount_bps, manual_tier_code) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                      id, m.username, hash, m.display_name, m.email, trimmed_or_null(view_of(m.avatar_url)), m.mobile,
                      m.tier, normalize_gender(m.gender), m.memo, m.cashier_id,
                      clamp_discount_bps(m.member_discount_bps), m.manual_tier_code);
      !r) {
    return {in_error, err(r.error())};
  }
  // Must follow the INSERT: the extras are UPDATEs by id, and most of them report success when no
  // row matches, so run earlier they would be lost without an error.
  VZ_TRY(write_extras(c, id, extras));
  // The INSERT does not name the active column, so the notice states the status as a constant and
  // does not read it from the struct.
  queue_upsert(c, id, m, true);
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return ok_text(id);
}

// Runs the checks and the hashing first, then writes inside a savepoint. It overwrites the whole
// profile: a text field left empty in the struct is stored as empty, so callers must fill in the
// values they want kept. The exceptions are a blank password and absent extras, which leave the
// stored values as they are.
Result<std::string> update_member(Connection& c, Member const& m, MemberIdentityExtras const& extras) {
  if (!m.id) return {in_error, std::string(MEMBER_ID_REQUIRED)};
  auto const& id = *m.id;
  // Trimmed and lowered as in update_member_username, so that " Anna " and "anna" are one name for
  // the lookup and for the stored value.
  auto const username = text::ascii_lower(text::trim(m.username));
  if (username.empty()) return {in_error, std::string(USERNAME_REQUIRED)};
  // A failed lookup counts as a free username; the column's uniqueness
  // still guards the write.
  if (auto holder = get_member_userid(c, username); holder && *holder != id) {
    // Reached when another member holds the name; a member who keeps their own name passes.
    return {in_error, std::string(USERNAME_TAKEN)};
  }
  // Stays none when no new password is given; it is then bound as NULL, and the COALESCE in the
  // UPDATE keeps the stored hash.
  std::optional<std::string> hash;
  // Trimming serves the blank test alone. A password with other characters is hashed as typed,
  // spaces around it included.
  if (!text::trim(m.plain_password).empty()) {
    hash = hash_password(m.plain_password);
    // An empty string is not NULL, so without this return the COALESCE would accept it and replace
    // the stored hash.
    if (hash->empty()) return {in_error, std::string(PASSWORD_HASH_FAILED)};
  }

  auto sp = Savepoint::begin(c, SAVEPOINT);
  if (!sp) return {in_error, err(sp.error())};
  // SQLite evaluates every SET expression against the old row, so the CASE compares the stored
  // email with the new one although email is assigned in the same statement. A change of letter
  // case keeps the self-declared flag; a different email resets it to 0.
  auto s = c.prepare(
      "UPDATE members SET username = :username, display_name = :display_name, "
      "email_self_declared = CASE WHEN LOWER(COALESCE(email, '')) = LOWER(:email) THEN email_self_declared ELSE 0 END, "
      "email = :email, mobile = :mobile, tier = :tier, memo = :memo, avatar_url = :avatar_url, gender = :gender, "
      "active = :active, password_hash = COALESCE(:password_hash, password_hash), "
      "member_discount_bps = :member_discount_bps, manual_tier_code = :manual_tier_code WHERE id = :id");
  if (!s) return {in_error, err(s.error())};
  // Finds each index by parameter name, so the order of the binds need not follow the SQL. SQLite
  // answers 0 for a name it does not find, so the names here and in the statement must be changed
  // together.
  auto const at = [&](char const* name) { return sqlite3_bind_parameter_index(s->raw(), name); };
  s->bind(at(":username"), username)
      .bind(at(":display_name"), trimmed(m.display_name))
      .bind(at(":email"), trimmed(m.email))
      .bind(at(":mobile"), trimmed(m.mobile))
      .bind(at(":tier"), trimmed(m.tier))
      .bind(at(":memo"), trimmed(m.memo))
      .bind(at(":avatar_url"), trimmed_or_null(view_of(m.avatar_url)))
      .bind(at(":gender"), normalize_gender(m.gender))
      .bind(at(":active"), m.active)
      .bind(at(":password_hash"), hash)
      .bind(at(":member_discount_bps"), clamp_discount_bps(m.member_discount_bps))
      .bind(at(":manual_tier_code"), m.manual_tier_code)
      .bind(at(":id"), id);
  if (auto r = s->run(); !r) return {in_error, err(r.error())};
  // Has to be read before the extras are written, because their statements replace the count.
  // SQLite counts matched rows even when no value differs, so zero means that the id is unknown.
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  VZ_TRY(write_extras(c, id, extras));
  queue_upsert(c, id, m, m.active);
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return ok_text(id);
}

// Detaches or removes what refers to the member, then deletes the row itself, all under one
// savepoint.
Result<std::string> delete_member(Connection& c, std::string_view member_id) {
  auto sp = Savepoint::begin(c, SAVEPOINT);
  if (!sp) return {in_error, err(sp.error())};
  // Sessions and logins survive with their member link set to NULL. Every statement takes the
  // member id as ?1, which the loop below relies on.
  static constexpr std::string_view STEPS[] = {
      "UPDATE sessions SET member_id = NULL WHERE member_id = ?1",
      "UPDATE member_logins SET member_id = NULL WHERE member_id = ?1",
      // The member's profile layer: open sessions end, the layer, its
      // preferences and the policies scoped to this member go.
      "UPDATE profile_layer_sessions SET ended_at = strftime('%s','now'), end_reason = 'layerDeleted' "
      "WHERE owner_kind = 'member' AND owner_id = ?1 AND ended_at IS NULL",
      "DELETE FROM profile_layers WHERE owner_kind = 'member' AND owner_id = ?1",
      "DELETE FROM profile_layer_prefs WHERE owner_kind = 'member' AND owner_id = ?1",
      "DELETE FROM profile_layer_policies WHERE scope = 'member' AND scope_ref = ?1",
  };
  for (auto const sql : STEPS) {
    // No row count is checked here, since a member may well have none of these rows.
    if (auto r = c.exec(sql, member_id); !r) return {in_error, err(r.error())};
  }
  if (auto r = c.exec("DELETE FROM members WHERE id = ?1", member_id); !r) return {in_error, err(r.error())};
  // An unknown id is noticed here, after the steps have run; the return comes before the release.
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  // The notice for a removed member carries the id and nothing else.
  nlohmann::json const payload{{"id", member_id}};
  (void)cloud::queries::enqueue_sync(c, SYNC_ENTITY, member_id, "delete", detail::sync_payload(payload));
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return ok_text(std::string(member_id));
}

// ---- single-field setters ------------------------------------------------------------

Result<void> set_member_mobile(Connection& c, std::string_view member_id, std::string_view mobile) {
  // Trimmed before the comparison, so spaces around a number cannot make it look different from
  // one that is already stored.
  auto const m = trimmed(mobile);
  if (m.empty()) return {in_error, std::string(PHONE_REQUIRED)};
  // The duplicate test is part of the UPDATE itself, so no other write can fall between check and
  // change. The id <> ?2 lets a member save their own number again.
  if (auto r = c.exec("UPDATE members SET mobile = ?1, updated_at = strftime('%s','now') WHERE id = ?2 AND NOT EXISTS "
                      "(SELECT 1 FROM members WHERE mobile = ?1 AND id <> ?2)",
                      m, member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 1) return {};
  // No row changed, which has two possible causes. If the member exists, the number must belong to
  // someone else; otherwise the id is unknown.
  auto exists = c.query_int64("SELECT 1 FROM members WHERE id = ?1", member_id);
  if (!exists) return {in_error, err(exists.error())};
  return {in_error, std::string(*exists ? PHONE_ALREADY_LINKED : MEMBER_NOT_FOUND)};
}

Result<void> set_member_address(Connection& c, std::string_view member_id, std::optional<std::string_view> address) {
  return set_text_column(c, "UPDATE members SET address = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                         member_id, address);
}

Result<void> set_member_national_id(Connection& c, std::string_view member_id,
                                    std::optional<std::string_view> national_id) {
  return set_text_column(c, "UPDATE members SET national_id = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                         member_id, national_id);
}

Result<void> set_member_id_document_type(Connection& c, std::string_view member_id,
                                         std::optional<std::string_view> kind) {
  return set_text_column(c,
                         "UPDATE members SET id_document_type = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                         member_id, kind);
}

Result<void> set_member_date_of_birth(Connection& c, std::string_view member_id, std::optional<std::string_view> date) {
  // A date that is refused returns here, before the row is touched.
  VZ_TRY_ASSIGN(dob, normalize_date_of_birth(date));
  // IS treats two NULLs as equal, so storing no date over no date keeps the flag; with = the test
  // would be NULL and fall to ELSE 0. The comparison sees the old date, as SET expressions read
  // the row before the change.
  if (auto r = c.exec("UPDATE members SET dob_self_declared = CASE WHEN date_of_birth IS ?1 THEN dob_self_declared "
                      "ELSE 0 END, date_of_birth = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                      dob, member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  return {};
}

Result<void> set_member_allow_debt(Connection& c, std::string_view member_id, bool allow) {
  if (auto r = c.exec("UPDATE members SET allow_debt = ?1 WHERE id = ?2", allow, member_id); !r) {
    return {in_error, err(r.error())};
  }
  // Setting the value the member already has still counts as one changed row, so zero means an
  // unknown id.
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return {};
}

Result<void> set_member_pricing_rule(Connection& c, std::string_view member_id, MemberPricingMode mode,
                                     std::optional<std::int64_t> price_minor) {
  auto const stored = veradazud_types::record::enum_to_name(mode);
  // Zero and negative prices are stored as NULL: 0 gives NULL, 1500 stays 1500. The mode is
  // written either way.
  std::optional<std::int64_t> const price = price_minor && *price_minor > 0 ? price_minor : std::nullopt;
  if (auto r = c.exec("UPDATE members SET member_pricing_mode = ?1, member_hourly_price_minor = ?2 WHERE id = ?3",
                      stored, price, member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return {};
}

Result<void> update_member_password(Connection& c, std::string_view member_id, std::string_view new_password) {
  auto const hash = hash_password(new_password);
  // Returning before the UPDATE leaves the old hash in place when hashing fails.
  if (hash.empty()) return {in_error, std::string(PASSWORD_HASH_FAILED)};
  if (auto r = c.exec("UPDATE members SET password_hash = ?1 WHERE id = ?2", hash, member_id); !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return {};
}

Result<void> update_member_username(Connection& c, std::string_view member_id, std::string_view new_username) {
  auto const username = text::ascii_lower(text::trim(new_username));
  if (username.empty()) return {in_error, std::string(USERNAME_REQUIRED)};
  auto holder = c.query_text("SELECT id FROM members WHERE username = ?1 LIMIT 1", username);
  // Unlike in update_member, a failed lookup ends the call and is not taken as a free name.
  if (!holder) return {in_error, err(holder.error())};
  // A name that the member already has is reported as an error of its own, so that callers can
  // tell it from a name held by someone else.
  if (*holder) return {in_error, std::string(**holder == member_id ? USERNAME_UNCHANGED : USERNAME_TAKEN)};
  if (auto r = c.exec("UPDATE members SET username = ?1, updated_at = strftime('%s','now') WHERE id = ?2", username,
                      member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return {};
}

}  // namespace veradazud_db::members::queries
