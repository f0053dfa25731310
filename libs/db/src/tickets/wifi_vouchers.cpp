// Wi-Fi vouchers: code forms, the gateway's voucher list, usage events and
// the member login at the portal.

#include "veradazud_db/tickets/wifi_vouchers.hpp"

#include <limits>

#include "store_rows.hpp"
#include "tickets/ticket_rows.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::tickets::queries {

namespace {

using detail::collect_tickets;
using detail::TICKET_FROM;
using detail::TICKET_SELECT;

bool is_capital(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// 2..6 capitals then exactly 6 digits; gives the number of letters, or 0.
std::size_t letters_digits_split(std::string_view code) {
  std::size_t n = 0;
  while (n < code.size() && is_capital(code[n])) ++n;
  // Exactly six characters must follow the letters, so "AB123456" gives 2, while "ABCDEFG123456"
  // has seven letters and gives 0.
  if (n < 2 || n > 6 || code.size() - n != 6) return 0;
  for (std::size_t i = n; i < code.size(); ++i)
    if (!is_digit(code[i])) return 0;
  return n;
}

bool is_ten_symbol_code(std::string_view code) {
  if (code.size() != 10) return false;
  for (char const ch : code)
    if (TEN_SYMBOL_CODE_ALPHABET.find(ch) == std::string_view::npos) return false;
  return true;
}

// The length of the UTF-8 sequence at i and its code point; a byte that
// starts no valid sequence counts as one character that is no white space.
std::pair<std::size_t, char32_t> decode_at(std::string_view s, std::size_t i) {
  auto const b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b < 0x80) return {1, b};
  // The lead byte's high bits give the length and its low bits start the code point: for C2 A0
  // that is 0x02, then (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
  else return {1, 0xFFFD};
  // A sequence cut off by the end of the text is taken one byte at a time, which keeps the loop
  // below inside the string.
  if (i + len > s.size()) return {1, 0xFFFD};
  for (std::size_t k = 1; k < len; ++k) {
    auto const c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {1, 0xFFFD};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {len, cp};
}

// Its end of validity: the end of a started timed run, else expires_at
// (when it sets an end at all), else none.
std::optional<std::int64_t> validity_end(Ticket const& t) {
  // A started timed run wins over expires_at: used_at 1000 with 30 minutes ends at 1000 + 1800 =
  // 2800, whatever expires_at says.
  if (t.used_at && t.duration_minutes > 0) {
    std::int64_t secs = 0;
    std::int64_t end = 0;
    // An end too large for 64 bits becomes the largest time, since a wrapped negative value would
    // read as already over.
    if (__builtin_mul_overflow(t.duration_minutes, std::int64_t{60}, &secs) ||
        __builtin_add_overflow(*t.used_at, secs, &end)) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return end;
  }
  if (t.expires_at && *t.expires_at > 0) return t.expires_at;
  return std::nullopt;
}

// A failed check, such as an error from verify_password, counts as a wrong password and is not
// passed on.
bool verifies(std::string const& phc, std::string_view password) {
  auto ok = cashiers::queries::verify_password(phc, password);
  return ok && *ok;
}

}  // namespace

// The letters-and-digits form is tried first, so "ABCD123456", which is also ten long, is split
// after its letters as "ABCD-123456". A ten-symbol code is split five and five, and text of
// neither form comes back unchanged.
std::string format_wifi_code(std::string_view code) {
  if (auto const n = letters_digits_split(code); n != 0) {
    return std::string(code.substr(0, n)) + "-" + std::string(code.substr(n));
  }
  if (is_ten_symbol_code(code)) return std::string(code.substr(0, 5)) + "-" + std::string(code.substr(5));
  return std::string(code);
}

// Drops hyphens and Unicode white space, raises ASCII letters and then accepts only the two code
// forms, so "ab-123 456" becomes "AB123456". Other characters and malformed bytes are kept, so
// they still count in the form check.
std::optional<std::string> wifi_code_normalize(std::string_view typed) {
  std::string out;
  for (std::size_t i = 0; i < typed.size();) {
    auto const [len, cp] = decode_at(typed, i);
    if (cp == U'-' || veradazud_types::text::is_unicode_white_space(cp)) {
      i += len;
      continue;
    }
    if (len == 1 && typed[i] >= 'a' && typed[i] <= 'z') {
      out.push_back(static_cast<char>(typed[i] - 'a' + 'A'));
    } else {
      out.append(typed.substr(i, len));
    }
    i += len;
  }
  if (is_ten_symbol_code(out) || letters_digits_split(out) != 0) return out;
  return std::nullopt;
}

Result<std::vector<PortalVoucherRow>> portal_voucher_rows(Connection& c) {
  auto s = c.prepare(std::string(TICKET_SELECT) + TICKET_FROM +
                     " WHERE ticket_kind = 'wifi' AND sold_at IS NOT NULL AND "
                     "status NOT IN ('pending', 'cancelled', 'expired', 'used') ORDER BY created_at ASC");
  if (!s) return {in_error, to_text(s.error())};
  auto tickets = collect_tickets(*s);
  if (!tickets) return {in_error, tickets.error()};
  std::vector<PortalVoucherRow> out;
  for (auto const& t : *tickets) {
    // The select uses a LEFT JOIN, so a ticket without a limits row is still returned; it has
    // nothing to give the gateway and is left out.
    if (!t.wifi) continue;
    PortalVoucherRow v;
    v.ticket_id = t.id;
    // A member sale is marked as not open to code login and gets no hash, even when the ticket has
    // a username.
    if (t.wifi->member_sale) {
      v.code_login_allowed = false;
    } else if (t.username) {
      // The hash is taken over the normalized code, without hyphen and in capitals, so a typed
      // code must be normalized before it is compared. A username of neither code form leaves the
      // hash unset, but the row is still listed.
      if (auto const code = wifi_code_normalize(*t.username)) v.code_hash = veradazud_types::crypto::sha256_hex(*code);
    }
    v.duration_minutes = t.duration_minutes;
    v.data_mb = t.wifi->data_mb;
    v.max_devices = t.wifi->max_devices;
    v.down_kbps = t.wifi->down_kbps;
    v.up_kbps = t.wifi->up_kbps;
    v.expires_at = t.expires_at;
    v.used_at = t.used_at;
    out.push_back(std::move(v));
  }
  return out;
}

Result<bool> apply_wifi_first_use(Connection& c, std::string_view ticket_id, std::int64_t at) {
  // Keeps the earliest first use, so events may arrive twice or out of order: with 500 stored, a
  // report of 400 sets 400 and one of 600 changes nothing. The use count is raised to 1 at least,
  // not incremented.
  VZ_DB_TRY(c.exec("UPDATE tickets SET used_at = CASE WHEN used_at IS NULL OR used_at > ?2 THEN ?2 ELSE used_at END, "
                   "use_count = MAX(use_count, 1) WHERE id = ?1 AND ticket_kind = 'wifi'",
                   ticket_id, at));
  return c.changes() > 0;
}

Result<bool> apply_wifi_usage(Connection& c, std::string_view ticket_id, std::int64_t bytes_used) {
  // bytes_used is a running total, not an increment. Taking the larger value means a late report
  // of 500 after 700 leaves 700.
  VZ_DB_TRY(c.exec("UPDATE ticket_wifi_limits SET used_bytes = MAX(used_bytes, ?2) WHERE ticket_id = ?1", ticket_id,
                   bytes_used));
  return c.changes() > 0;
}

// The result tells whether the event was recognised, not whether a row changed. An unknown ticket
// or reason gives false, and "revoked" gives true without writing anything.
Result<bool> apply_wifi_ended(Connection& c, std::string_view ticket_id, std::string_view reason, std::int64_t at) {
  auto known = c.query_int64("SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1 AND ticket_kind = 'wifi')",
                             ticket_id);
  if (!known) return {in_error, to_text(known.error())};
  if (known->value_or(0) == 0) return false;
  if (reason == "revoked") return true;
  if (reason != "data_used" && reason != "time_up") return false;
  // Only an active ticket is closed, so a repeated event matches no row and a cancelled ticket
  // stays cancelled, yet both still return true. COALESCE keeps a first use that was already
  // recorded.
  VZ_DB_TRY(c.exec("UPDATE tickets SET status = 'used', used_at = COALESCE(used_at, ?2), "
                   "use_count = MAX(use_count, 1), last_used_at = ?2, active_session_id = NULL "
                   "WHERE id = ?1 AND ticket_kind = 'wifi' AND status = 'active'",
                   ticket_id, at));
  return true;
}

Result<std::vector<Ticket>> list_member_wifi_tickets(Connection& c, std::string_view member_id) {
  // The CASE follows the same rule as validity_end and must stay in step with it: the tickets
  // ending soonest come first, those without an end come last, and ties go to the earlier sale.
  // Tickets whose end has passed are not filtered out here, because the clock is not consulted.
  auto s = c.prepare(std::string(TICKET_SELECT) + TICKET_FROM +
                     " WHERE twl.member_id = ?1 AND ticket_kind = 'wifi' AND sold_at IS NOT NULL AND "
                     "status NOT IN ('cancelled', 'expired', 'used') "
                     "ORDER BY CASE WHEN used_at IS NOT NULL AND duration_minutes > 0 "
                     "THEN used_at + duration_minutes * 60 "
                     "WHEN expires_at IS NOT NULL AND expires_at > 0 THEN expires_at "
                     "ELSE 9223372036854775807 END ASC, sold_at ASC");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, member_id);
  return collect_tickets(*s);
}

Result<MemberWifiLoginOutcome> member_wifi_portal_login(Connection& c, std::string_view username,
                                                        std::string_view password, std::int64_t now) {
  namespace out = member_wifi_login;
  auto s = c.prepare("SELECT id, active, password_hash FROM members WHERE username = ?1 COLLATE NOCASE LIMIT 1");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, username);
  auto has = s->step();
  if (!has) return {in_error, to_text(has.error())};
  if (!*has) return MemberWifiLoginOutcome{out::InvalidCredentials{}};
  // The columns are copied out before reset() gives up the row.
  std::string const member_id = s->text(0);
  bool const active = s->opt_int64(1).value_or(0) != 0;
  std::string const hash = s->opt_text(2).value_or(std::string{});
  s->reset();
  // A member without a stored password gets the same answer as an unknown username.
  if (hash.empty()) return MemberWifiLoginOutcome{out::InvalidCredentials{}};
  bool ok = verifies(hash, password);
  if (!ok) {
    // The password is tried exactly as typed first, so one that really has outer spaces still
    // works. The second try is skipped when trimming changes nothing or leaves nothing.
    auto const trimmed = veradazud_types::text::trim(password);
    if (trimmed != password && !trimmed.empty()) ok = verifies(hash, trimmed);
  }
  if (!ok) return MemberWifiLoginOutcome{out::InvalidCredentials{}};
  // Checked after the password, so only someone who knows it learns that the member is inactive.
  if (!active) return MemberWifiLoginOutcome{out::Inactive{}};
  auto tickets = list_member_wifi_tickets(c, member_id);
  if (!tickets) return {in_error, tickets.error()};
  // The list is ordered by end, so the first ticket still running is the one that ends soonest. A
  // ticket whose end equals now is already over.
  for (auto& t : *tickets) {
    auto const end = validity_end(t);
    if (end && now >= *end) continue;
    return MemberWifiLoginOutcome{out::Ticket{std::move(t)}};
  }
  return MemberWifiLoginOutcome{out::NoPackage{}};
}

}  // namespace veradazud_db::tickets::queries
