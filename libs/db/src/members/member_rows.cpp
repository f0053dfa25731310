// The member row mapping, the single-member read, the normalisers of stored
// values and the password hashes of member accounts.

#include "members/member_rows.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <ctime>

#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::queries {

namespace text = veradazud_types::text;
using veradazud_db::detail::ok_text;

namespace detail {

std::string sync_payload(nlohmann::json const& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The columns are read by their place in MEMBER_COLUMNS, which every member
// read selects first: a page of the list maps its rows without looking any
// column up by name.
Result<Member> map_member_row(Stmt const& s) {
  enum Col { ID, USERNAME, DISPLAY_NAME, EMAIL, AVATAR_URL, MOBILE, TIER, GENDER, MEMO, ACTIVE, CREATED_AT,
             UPDATED_AT, CAN_LOGIN, CASHIER_ID, MAX_CONNECTION, LAST_SEEN, DISCOUNT_BPS, MANUAL_TIER_CODE };
  Member m;
  VZ_READ_INTO(m.id, rows::opt_text(s, ID));
  VZ_READ_INTO(m.username, rows::text(s, USERNAME));
  VZ_READ_INTO(m.display_name, rows::text(s, DISPLAY_NAME));
  std::optional<std::string> opt;
  VZ_READ_INTO(opt, rows::opt_text(s, EMAIL));
  m.email = opt.value_or("");
  VZ_READ_INTO(m.avatar_url, rows::opt_text(s, AVATAR_URL));
  VZ_READ_INTO(opt, rows::opt_text(s, MOBILE));
  m.mobile = opt.value_or("");
  VZ_READ_INTO(opt, rows::opt_text(s, TIER));
  m.tier = opt.value_or("");
  VZ_READ_INTO(opt, rows::opt_text(s, MEMO));
  m.memo = opt.value_or("");
  VZ_READ_INTO(opt, rows::opt_text(s, GENDER));
  m.gender = opt.value_or(std::string(veradazud_types::types::general::DEFAULT_MEMBER_GENDER));
  std::int64_t n = 0;
  VZ_READ_INTO(n, rows::int64(s, ACTIVE));
  m.active = n != 0;
  VZ_READ_INTO(m.created_at, rows::opt_int64(s, CREATED_AT));
  VZ_READ_INTO(m.updated_at, rows::opt_int64(s, UPDATED_AT));
  VZ_READ_INTO(n, rows::int64(s, CAN_LOGIN));
  m.can_login = n != 0;
  VZ_READ_INTO(n, rows::int64(s, MAX_CONNECTION));
  if (n < 0 || n > static_cast<std::int64_t>(UINT32_MAX)) {
    return {in_error, "Integer " + std::to_string(n) + " out of range at index: " + std::to_string(MAX_CONNECTION)};
  }
  m.max_connection = static_cast<std::uint32_t>(n);
  VZ_READ_INTO(m.cashier_id, rows::opt_text(s, CASHIER_ID));
  VZ_READ_INTO(m.last_seen, rows::opt_int64(s, LAST_SEEN));
  std::optional<std::int64_t> bps;
  VZ_READ_INTO(bps, rows::opt_int64(s, DISCOUNT_BPS));
  m.member_discount_bps = bps && *bps > 0 ? *bps : 0;
  VZ_READ_INTO(m.manual_tier_code, rows::opt_text(s, MANUAL_TIER_CODE));
  return m;
}

}  // namespace detail

std::string normalize_gender(std::string_view gender) {
  auto const g = text::ascii_lower(text::trim(gender));
  if (g == "male" || g == "female") return g;
  return std::string(veradazud_types::types::general::DEFAULT_MEMBER_GENDER);
}

Result<std::optional<std::string>> normalize_date_of_birth(std::optional<std::string_view> value) {
  if (!value) return std::optional<std::string>{};
  auto const t = text::trim(*value);
  if (t.empty()) return std::optional<std::string>{};
  // Exactly four digits, a hyphen, two digits, a hyphen, two digits.
  bool shape = t.size() == 10 && t[4] == '-' && t[7] == '-';
  for (std::size_t i = 0; shape && i < t.size(); ++i) {
    if (i != 4 && i != 7 && (t[i] < '0' || t[i] > '9')) shape = false;
  }
  if (!shape) return {in_error, std::string(INVALID_DATE_OF_BIRTH)};
  auto const num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  std::chrono::year_month_day const ymd{std::chrono::year{num(0, 4)},
                                        std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                        std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  if (!ymd.ok()) return {in_error, std::string(INVALID_DATE_OF_BIRTH)};
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::chrono::year_month_day const today{std::chrono::year{local.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  std::chrono::year_month_day const earliest{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}};
  if (ymd < earliest || ymd > today) return {in_error, std::string(INVALID_DATE_OF_BIRTH)};
  return std::optional<std::string>{std::string(t)};
}

std::int64_t clamp_discount_bps(std::int64_t bps) {
  if (bps < 0) return 0;
  return bps > MAX_MEMBER_DISCOUNT_BPS ? MAX_MEMBER_DISCOUNT_BPS : bps;
}

std::string hash_password(std::string_view password) {
  auto h = veradazud_db::cashiers::queries::hash_password(password);
  return h ? std::move(*h) : std::string();
}

std::string unusable_password_hash() {
  // Ten characters drawn uniformly from the 62 letters and digits; bytes of
  // 248 and above are dropped so that every character is equally likely.
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string password;
  while (password.size() < 10) {
    unsigned char buf[32];
    if (RAND_bytes(buf, sizeof buf) != 1) return {};
    for (unsigned char b : buf) {
      if (b >= 248 || password.size() == 10) continue;
      password.push_back(ALPHABET[b % ALPHABET.size()]);
    }
  }
  return hash_password(password);
}

Result<Member> get_member_by_id(Connection& c, std::string_view id) {
  auto s = c.prepare("SELECT " + std::string(detail::MEMBER_COLUMNS) + " FROM members WHERE id = ?1 LIMIT 1");
  if (!s) return {in_error, std::string(MEMBER_NOT_FOUND)};
  s->bind(1, id);
  auto row = s->step();
  if (!row || !*row) return {in_error, std::string(MEMBER_NOT_FOUND)};
  auto m = detail::map_member_row(*s);
  if (!m) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return m;
}

}  // namespace veradazud_db::members::queries
