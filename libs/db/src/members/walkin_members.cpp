// Members for walk-in guests and app users: the username a name or an
// e-mail gives, provisioning by app identity, creation from the walk-in form
// with its credential checks and self-declared extras, and the signup and
// card marks of guest sessions.

#include "veradazud_db/members/walkin.hpp"

#include "row_reader.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_db/tickets/usernames.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::queries {

namespace {

namespace text = veradazud_types::text;
using veradazud_db::detail::err;
using veradazud_types::types::general::Member;

constexpr int USERNAME_SUFFIX_MAX = 999;
// Limits the base made from a name, before a suffix is added: 20 characters and "999" make 23.
constexpr std::size_t USERNAME_BASE_MAX = 20;

// Trimmed; none when absent or blank.
std::optional<std::string> present(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  auto const t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The first `n` characters (UTF-8 code points; a stray byte counts as one).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    auto const b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    // Bytes that cannot start a character get length 1.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    std::size_t j = 1;
    while (j < len && i + j < s.size() && (static_cast<unsigned char>(s[i + j]) & 0xC0) == 0x80) ++j;
    // Moves on by the bytes that really belong together, at least one. A character cut short does
    // not swallow the byte after it, and the loop cannot stall.
    i += j;
  }
  return std::string(s.substr(0, i));
}

// The first free of base, base1 ... base999 (letter case ignored); past
// those, base_ and eight characters of a new UUID, unchecked.
std::string free_username(Connection& c, std::string const& base) {
  if (!member_username_exists(c, base)) return base;
  // Tries the numbers in rising order, so with "ann" and "ann1" taken the result is "ann2".
  for (int i = 1; i <= USERNAME_SUFFIX_MAX; ++i) {
    auto candidate = base + std::to_string(i);
    if (!member_username_exists(c, candidate)) return candidate;
  }
  return base + "_" + veradazud_types::new_uuid_v4().substr(0, 8);
}

// ASCII letters and digits of the name, at most 20, lowered; "member" when
// none remain.
std::string username_base_from_name(std::optional<std::string> const& name) {
  std::string base;
  if (name) {
    // Goes byte by byte, so an accented letter drops out completely: "José Ng 7" becomes "josng7".
    for (char ch : *name) {
      bool const letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (!letter && !(ch >= '0' && ch <= '9')) continue;
      base.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
      if (base.size() == USERNAME_BASE_MAX) break;
    }
  }
  return base.empty() ? std::string(WALKIN_USERNAME_BASE) : base;
}

// Sets what all members made here have in common. E-mail, mobile number and password are left for
// the caller to fill in before add_member.
Member new_member(std::string username, std::string display_name, std::string memo) {
  Member m;
  m.username = std::move(username);
  m.display_name = std::move(display_name);
  m.memo = std::move(memo);
  m.gender = "unknown";
  m.active = true;
  m.can_login = true;
  m.max_connection = 1;
  return m;
}

}  // namespace

// ---- provisioning ------------------------------------------------------------

Result<std::string> provision_app_member(Connection& c, std::string_view email,
                                         std::optional<std::string_view> display_name, std::string_view mobile) {
  // A known e-mail returns its member as it is; the name and mobile number passed in are then not
  // used.
  if (auto found = get_member_id_by_email(c, email)) return veradazud_db::detail::ok_text(std::move(*found));
  auto const at = email.find('@');
  // The part before the @ is the base of the username and, without a display name, also the name
  // shown. Text without an @ is taken whole.
  std::string const local(at == std::string_view::npos ? email : email.substr(0, at));
  auto name = present(display_name).value_or(local);
  auto m = new_member(free_username(c, local), std::move(name), APP_MEMBER_MEMO);
  m.email = std::string(email);
  m.mobile = std::string(mobile);
  return add_member(c, m);
}

// Finds the member by token first, then by e-mail, and creates one if neither leads to a member. A
// caller with neither token nor e-mail gets a new member on each call.
Result<WalkinMember> provision_walkin_member(Connection& c, std::optional<std::string_view> email_in,
                                             std::optional<std::string_view> name_in,
                                             std::optional<std::string_view> mobile_in,
                                             std::optional<std::string_view> token_in) {
  auto const email = present(email_in);
  auto const name = present(name_in);
  auto const mobile = present(mobile_in);
  auto const token = present(token_in);

  // Covers the lookup, the creation and the later updates. A return before the commit leaves
  // nothing confirmed, so a refused call does not keep a freshly made member.
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};

  WalkinMember out;
  std::optional<std::string> id;
  // A token that belongs to a member wins over the e-mail. An unknown one leaves id empty, and the
  // branches below decide.
  if (token) id = member_id_by_cloud_link_token(c, *token);
  if (!id && !email) {
    auto m = new_member(free_username(c, username_base_from_name(name)), name.value_or(WALKIN_DEFAULT_DISPLAY_NAME),
                        WALKIN_MEMO);
    VZ_TRY_ASSIGN(added, add_member(c, m));
    id = std::move(added);
    out.created = true;
  } else if (!id) {
    // Asked before provisioning, because afterwards the e-mail is found in either case and created
    // could not be told.
    bool const existed = get_member_id_by_email(c, *email).has_value();
    // The mobile number is left empty here, since the step further down writes it for all three
    // ways of finding the member.
    VZ_TRY_ASSIGN(found, provision_app_member(c, *email, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                              ""));
    id = std::move(found);
    out.created = !existed;
  }
  // Placed after the branches so that the block applies however the member was found, and before
  // the token and mobile number are written.
  if (social_profile::member_mobile_login_blocked(c, *id)) return {in_error, std::string(MOBILE_LOGIN_BLOCKED)};
  if (token) {
    VZ_TRY_ASSIGN(current, member_cloud_link_token(c, *id));
    // Writes only when the stored token differs. This also links a member who was found by e-mail
    // or just created.
    if (current != token) VZ_TRY(set_member_cloud_link_token(c, *id, *token));
  }
  if (mobile) VZ_TRY(set_member_mobile(c, *id, *mobile));
  // Read back from the row, because an existing member keeps the stored name whatever name was
  // passed in.
  auto shown = c.query_text("SELECT display_name FROM members WHERE id = ?1", *id);
  if (!shown) return {in_error, err(shown.error())};
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  out.member_id = *id;
  out.display_name = shown->value_or("");
  return out;
}

// ---- members from the walk-in form -------------------------------------------------

Result<WalkinMember> insert_walkin_member_with_credentials(Connection& c, std::string_view username_in,
                                                           std::string_view password_in,
                                                           std::string_view display_name_in,
                                                           std::string_view mobile_in) {
  // Lowered before it is cut, since lowering can change the number of characters and the limit is
  // meant for the stored form.
  auto const username =
      first_chars(text::unicode_lower(text::trim(username_in)), WALKIN_USERNAME_MAX_CHARS);
  if (username.empty()) return {in_error, std::string(USERNAME_REQUIRED)};
  if (tickets::queries::is_reserved_ticket_username(username)) return {in_error, std::string(INVALID_USERNAME)};
  std::string const password(text::trim(password_in));
  // Only a blank password is refused at this point, with the same answer as a weak one.
  if (password.empty()) return {in_error, std::string(PASSWORD_TOO_WEAK)};
  auto display_name = first_chars(text::trim(display_name_in), WALKIN_DISPLAY_NAME_MAX_CHARS);
  // A blank display name falls back to the username, already trimmed, lowered and cut.
  if (display_name.empty()) display_name = username;
  std::string const mobile(text::trim(mobile_in));
  // The name has to be free among tickets as well as members. A clash with a ticket gives
  // INVALID_USERNAME, and only a clash with a member gives USERNAME_TAKEN.
  VZ_TRY_ASSIGN(ticket_holds, tickets::queries::ticket_username_exists(c, username));
  if (ticket_holds) return {in_error, std::string(INVALID_USERNAME)};
  if (member_username_exists(c, username)) return {in_error, std::string(USERNAME_TAKEN)};

  auto m = new_member(username, display_name, WALKIN_MEMO);
  m.plain_password = password;
  // The mobile number can only be set once the member has an id. This function opens no
  // transaction, so the two writes stand or fall together only inside one held by the caller.
  VZ_TRY_ASSIGN(id, add_member(c, m));
  if (!mobile.empty()) VZ_TRY(set_member_mobile(c, id, mobile));
  return WalkinMember{std::move(id), std::move(display_name), true};
}

// Tests the form by really inserting the member and then undoing it, so it gives the same answers
// as create_walkin_member_with_extras does for these fields.
Result<void> check_walkin_member_credentials(Connection& c, std::string_view username, std::string_view password,
                                             std::string_view display_name, std::string_view mobile) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};
  VZ_TRY(insert_walkin_member_with_credentials(c, username, password, display_name, mobile));
  // Run as a statement of its own so that a failed rollback can be reported to the caller.
  if (auto r = c.execute("ROLLBACK"); !r) return {in_error, err(r.error())};
  // Rolled back by hand: the guard has nothing left to end.
  tx->rollback();
  return {};
}

// The member and the extras share one transaction, so an extra that fails also undoes the new
// member.
Result<WalkinMember> create_walkin_member_with_extras(Connection& c, std::string_view username,
                                                      std::string_view password, std::string_view display_name,
                                                      std::string_view mobile, WalkinMemberExtras const& extras) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};
  VZ_TRY_ASSIGN(made, insert_walkin_member_with_credentials(c, username, password, display_name, mobile));
  auto const& id = made.member_id;
  // A blank e-mail is skipped. One that is given is marked as self-declared in the same statement,
  // so the value and its mark cannot drift apart.
  if (auto email = text::trim(extras.email); !email.empty()) {
    if (auto r = c.exec("UPDATE members SET email = ?1, email_self_declared = 1 WHERE id = ?2", email, id); !r)
      return {in_error, err(r.error())};
  }
  // Without a gender the row keeps the "unknown" set by new_member.
  if (!text::trim(extras.gender).empty()) {
    if (auto r = c.exec("UPDATE members SET gender = ?1 WHERE id = ?2", normalize_gender(extras.gender), id); !r)
      return {in_error, err(r.error())};
  }
  if (extras.date_of_birth) {
    // Comes before the mark, so a date that the setter refuses ends the call without marking
    // anything.
    VZ_TRY(set_member_date_of_birth(c, id, std::string_view(*extras.date_of_birth)));
    if (auto r = c.exec("UPDATE members SET dob_self_declared = 1 WHERE id = ?1", id); !r)
      return {in_error, err(r.error())};
  }
  // Trimming only decides whether there is a value; the text is passed on as it was given.
  if (!text::trim(extras.national_id).empty()) VZ_TRY(set_member_national_id(c, id, extras.national_id));
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  return made;
}

// ---- signup marks --------------------------------------------------------------------

Result<bool> walkin_signup_used(Connection& c, std::string_view session_id) {
  auto r = c.query_int64("SELECT 1 FROM walkin_signup_marks WHERE session_id = ?1", session_id);
  if (!r) return {in_error, err(r.error())};
  // The row alone counts as used, whether or not a gift was reserved on it.
  return r->has_value();
}

// Returns true only to the call that inserted the mark. This rests on session_id being unique in
// the table: a second insert is then ignored and changes nothing.
Result<bool> claim_walkin_signup(Connection& c, std::string_view session_id, std::string_view mac) {
  if (auto r = c.exec("INSERT OR IGNORE INTO walkin_signup_marks (session_id, mac) VALUES (?1, ?2)", session_id, mac);
      !r) {
    return {in_error, err(r.error())};
  }
  return c.changes() == 1;
}

// Deletes the whole mark, including a reserved gift, so the session can claim again. A session
// without a mark is no error.
Result<void> release_walkin_signup(Connection& c, std::string_view session_id) {
  if (auto r = c.exec("DELETE FROM walkin_signup_marks WHERE session_id = ?1", session_id); !r)
    return {in_error, err(r.error())};
  return {};
}

// Needs the mark from claim_walkin_signup, as it only updates. It returns false if there is no
// mark, if the session already has a gift, or if the station has reached the limit. With limit 2
// and one gift in the window, 1 < 2 passes; the next signup finds 2 < 2 and is refused.
Result<bool> reserve_walkin_gift(Connection& c, std::string_view session_id, std::string_view mac,
                                 std::uint32_t gift_minutes, std::int64_t window_start, std::uint32_t limit) {
  // The count and the write are one statement, so two signups finishing at
  // one station cannot both pass the limit.
  if (auto r = c.exec("UPDATE walkin_signup_marks SET gift_minutes = ?2\n"
                      "  WHERE session_id = ?1 AND gift_minutes = 0\n"
                      "    AND (SELECT COUNT(*) FROM walkin_signup_marks\n"
                      "         WHERE mac = ?3 AND gift_minutes > 0 AND created_at >= ?4) < ?5",
                      session_id, static_cast<std::int64_t>(gift_minutes), mac, window_start,
                      static_cast<std::int64_t>(limit));
      !r) {
    return {in_error, err(r.error())};
  }
  return c.changes() == 1;
}

// Setting the minutes to 0 takes the gift out of the station's count and lets the session reserve
// again. The mark stays, so the signup still counts as used.
Result<void> release_walkin_gift(Connection& c, std::string_view session_id) {
  if (auto r = c.exec("UPDATE walkin_signup_marks SET gift_minutes = 0 WHERE session_id = ?1", session_id); !r)
    return {in_error, err(r.error())};
  return {};
}

Result<std::vector<std::string>> walkin_card_shown_ids(Connection& c) {
  auto s = c.prepare("SELECT session_id FROM walkin_card_shown");
  if (!s) return {in_error, err(s.error())};
  std::vector<std::string> out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, err(row.error())};
    if (!*row) break;
    out.push_back(s->opt_text(0).value_or(""));
  }
  return out;
}

// Returns how many expired marks were removed, not whether this session was newly marked.
Result<std::uint64_t> mark_walkin_card_shown(Connection& c, std::string_view session_id) {
  if (auto r = c.exec("INSERT OR IGNORE INTO walkin_card_shown (session_id) VALUES (?1)", session_id); !r)
    return {in_error, err(r.error())};
  // The card was already marked for this session, so the cleanup is skipped too; it runs only when
  // a new mark is added.
  if (c.changes() == 0) return std::uint64_t{0};
  if (auto r = c.exec("DELETE FROM walkin_card_shown WHERE created_at < strftime('%s','now') - ?1",
                      WALKIN_CARD_MARK_LIFETIME_SECS);
      !r) {
    return {in_error, err(r.error())};
  }
  // The count now belongs to the DELETE, no longer to the insert tested above.
  return static_cast<std::uint64_t>(c.changes());
}

}  // namespace veradazud_db::members::queries
