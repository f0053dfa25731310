// Small questions about one member: login, password, active flag, ids by
// username or e-mail, pricing rule, debt permission, age and identity data.

#include "members/member_rows.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::queries {

namespace {

namespace text = veradazud_types::text;
using veradazud_db::detail::err;
using veradazud_db::detail::ok_text;

// True when the stored hash parses and the password verifies against it.
bool verifies(std::string const& phc, std::string_view password) {
  // An error from verify_password and a plain mismatch both come out as false, so callers cannot
  // tell a malformed hash from a wrong password.
  auto r = veradazud_db::cashiers::queries::verify_password(phc, password);
  return r && *r;
}

// A text column read as stored when it holds more than blanks.
std::optional<std::string> non_blank(Stmt const& s, int col) {
  // Trimming serves the test alone: " 12 " comes back with its blanks, while "   " becomes none.
  auto v = s.opt_text(col);
  if (v && text::trim(*v).empty()) return std::nullopt;
  return v;
}

// The stored password hash of the member; none for no row or NULL.
Result<std::optional<std::string>> stored_hash(Connection& c, std::string_view member_id) {
  auto h = c.query_text("SELECT password_hash FROM members WHERE id = ?1 LIMIT 1", member_id);
  if (!h) return {in_error, err(h.error())};
  return *h;
}

// The stored `active` flag (a NOT NULL column); none when no row matched.
Result<std::optional<bool>> active_flag(Connection& c, std::string_view sql, std::string_view key) {
  auto v = c.query_int64(sql, key);
  if (!v) return {in_error, err(v.error())};
  // No value here means no row, because the column is NOT NULL. Callers rely on this to tell an
  // unknown member from an inactive one.
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>{**v != 0};
}

}  // namespace

// Reads an active member together with the stored hash and checks no password. Passing that hash
// to member_password_matches gives the same verdict as member_login. A failed query, no row, an
// unmappable row and a NULL hash all return none.
std::optional<std::pair<Member, std::string>> member_login_candidate(Connection& c, std::string_view username) {
  // Cached: every typed login at a station reads it.
  auto s = c.prepare_cached("SELECT " + std::string(detail::MEMBER_COLUMNS) +
                     ", password_hash FROM members WHERE active = 1 AND username = ?1 LIMIT 1");
  if (!s) return std::nullopt;
  s->bind(1, username);
  auto row = s->step();
  if (!row || !*row) return std::nullopt;
  auto m = detail::map_member_row(*s);
  if (!m) return std::nullopt;
  // password_hash is appended after MEMBER_COLUMNS, so the last column is the hash however many
  // columns that list holds. Keep it last in the SELECT.
  auto hash = s->opt_text(s->column_count() - 1);
  if (!hash) return std::nullopt;
  return std::pair{std::move(*m), std::move(*hash)};
}

// Tries the password as typed first, so one that was set with outer blanks still matches. Only
// then is the trimmed form tried: " abc " is checked as " abc " and then as "abc". "abc" is
// verified once, and "   " gets no second try because it trims to nothing.
bool member_password_matches(std::string const& phc, std::string_view password) {
  if (verifies(phc, password)) return true;
  auto const trimmed = text::trim(password);
  return trimmed != password && !trimmed.empty() && verifies(phc, trimmed);
}

// Lookup and password check in one call, with the same active filter and the same two tries as
// member_login_candidate followed by member_password_matches. Change the rules in both places, or
// the two login paths will disagree.
std::optional<Member> member_login(Connection& c, std::string_view username, std::string_view password) {
  auto s = c.prepare("SELECT " + std::string(detail::MEMBER_COLUMNS) +
                     ", password_hash FROM members WHERE active = 1 AND username = ?1 LIMIT 1");
  if (!s) return std::nullopt;
  s->bind(1, username);
  auto row = s->step();
  if (!row || !*row) return std::nullopt;
  auto m = detail::map_member_row(*s);
  if (!m) return std::nullopt;
  auto const hash = s->opt_text(s->column_count() - 1);
  if (!hash) return std::nullopt;
  if (verifies(*hash, password)) return std::move(*m);
  auto const trimmed = text::trim(password);
  if (trimmed != password && !trimmed.empty() && verifies(*hash, trimmed)) return std::move(*m);
  return std::nullopt;
}

// The time comes from SQLite's clock as Unix seconds. An id that matches no row is still a
// success, since an UPDATE that touches nothing is no error.
Result<void> update_last_seen(Connection& c, std::string_view member_id) {
  if (auto r = c.exec("UPDATE members SET last_seen = strftime('%s','now') WHERE id = ?1", member_id); !r) {
    return {in_error, err(r.error())};
  }
  return {};
}

// Unlike member_login, this ignores the active flag and takes the password exactly as given, with
// no trimmed retry. A failed read is returned as an error, while a member without a hash gives
// false.
Result<bool> verify_member_password(Connection& c, std::string_view member_id, std::string_view password) {
  VZ_TRY_ASSIGN(hash, stored_hash(c, member_id));
  if (!hash || text::trim(*hash).empty()) return false;
  return verifies(*hash, password);
}

// Uses the same blank test as verify_member_password: a hash of blanks counts as no password in
// both.
Result<bool> member_has_password(Connection& c, std::string_view member_id) {
  VZ_TRY_ASSIGN(hash, stored_hash(c, member_id));
  return hash.has_value() && !text::trim(*hash).empty();
}

// None means no such member, false an inactive one.
Result<std::optional<bool>> get_member_active_by_id(Connection& c, std::string_view member_id) {
  return active_flag(c, "SELECT active FROM members WHERE id = ?1 LIMIT 1", member_id);
}

Result<std::optional<bool>> get_member_active_by_username(Connection& c, std::string_view username) {
  return active_flag(c, "SELECT active FROM members WHERE username = ?1 LIMIT 1", username);
}

// Does not look at the active flag. A failed query and a missing row both come back as
// MEMBER_NOT_FOUND, so the underlying database error is not passed on.
Result<std::string> get_member_userid(Connection& c, std::string_view username) {
  auto id = c.query_text("SELECT id FROM members WHERE username = ?1", username);
  if (!id || !*id) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return ok_text(std::move(**id));
}

// Selects a constant, so the presence of a value is the answer. Inactive members count too, as
// their names are still taken.
Result<bool> username_exists(Connection& c, std::string_view username) {
  auto v = c.query_int64("SELECT 1 FROM members WHERE username = ?1 LIMIT 1", username);
  if (!v) return {in_error, err(v.error())};
  return v->has_value();
}

// NOCASE folds ASCII letters only: "Ana" finds "ana", but "Ö" does not find "ö". A failed query
// answers false here, where username_exists returns the error.
bool member_username_exists(Connection& c, std::string_view username) {
  auto v = c.query_int64("SELECT 1 FROM members WHERE username = ?1 COLLATE NOCASE LIMIT 1", username);
  return v && v->has_value();
}

// An address resolves only for an active member whose email_self_declared is 0. Failure and no
// match both give none.
std::optional<std::string> get_member_id_by_email(Connection& c, std::string_view email) {
  auto id = c.query_text(
      "SELECT id FROM members WHERE email = ?1 COLLATE NOCASE AND active = 1 AND email_self_declared = 0 LIMIT 1",
      email);
  if (!id) return std::nullopt;
  return *id;
}

Result<MemberPricingRule> member_pricing_rule(Connection& c, std::string_view member_id) {
  auto s = c.prepare("SELECT member_pricing_mode, member_hourly_price_minor FROM members WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, member_id);
  auto row = s->step();
  if (!row) return {in_error, err(row.error())};
  MemberPricingRule rule;
  // An unknown member gets the default rule, not an error.
  if (!*row) return rule;
  auto const mode = s->opt_text(0);
  rule.mode = veradazud_types::types::general::member_pricing_mode_from_stored(
      mode ? std::optional<std::string_view>(*mode) : std::nullopt);
  // The type check keeps NULL and text from being read as a number. A stored 0 or -5 leaves the
  // custom price unset, and the price is filled in whatever the mode says.
  if (s->column_type(1) == ColumnType::Integer && s->int64(1) > 0) rule.custom_price_minor = s->int64(1);
  return rule;
}

// An unknown member, a NULL and 0 all mean no debt allowed.
Result<bool> member_allows_debt(Connection& c, std::string_view member_id) {
  auto v = c.query_int64("SELECT allow_debt FROM members WHERE id = ?1", member_id);
  if (!v) return {in_error, err(v.error())};
  return v->has_value() && **v != 0;
}

Result<AgeGateDob> get_member_age_gate_dob(Connection& c, std::string_view member_id) {
  // Read for every station a push gates: the statement is kept.
  auto s = c.prepare_cached("SELECT date_of_birth, dob_self_declared FROM members WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, member_id);
  auto row = s->step();
  if (!row) return {in_error, err(row.error())};
  AgeGateDob out;
  // An unknown member yields the same empty result as a default AgeGateDob, so the caller cannot
  // tell the two apart.
  if (!*row) return out;
  out.date_of_birth = non_blank(*s, 0);
  // NULL or a non-integer value counts as not self-declared.
  out.self_declared = s->column_type(1) == ColumnType::Integer && s->int64(1) != 0;
  return out;
}

Result<MemberIdentityDetails> get_member_identity_details(Connection& c, std::string_view member_id) {
  auto s = c.prepare("SELECT national_id, id_document_type, address, date_of_birth FROM members WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, member_id);
  auto row = s->step();
  if (!row) return {in_error, err(row.error())};
  MemberIdentityDetails out;
  if (!*row) return out;
  // The indexes follow the order of the SELECT list. Columns holding blanks come out as none.
  out.national_id = non_blank(*s, 0);
  out.id_document_type = non_blank(*s, 1);
  out.address = non_blank(*s, 2);
  out.date_of_birth = non_blank(*s, 3);
  return out;
}

}  // namespace veradazud_db::members::queries
