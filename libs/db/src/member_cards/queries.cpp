#include "veradazud_db/member_cards/queries.hpp"

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::member_cards::queries {

namespace {

using veradazud_types::in_error;

constexpr char CARD_SELECT[] =
    "SELECT c.id, c.uid, c.label, c.status, c.member_id, m.display_name, m.username, c.created_at, c.assigned_at, "
    "c.released_at, c.last_used_at, c.use_count, c.staff_id, s.fullname, s.username, c.ever_staff "
    "FROM member_cards c LEFT JOIN members m ON m.id = c.member_id LEFT JOIN cashiers s ON s.id = c.staff_id ";

std::string known_status(std::string s) {
  if (s == "assigned" || s == "lost" || s == "disabled") return s;
  return "in_stock";
}

MemberCard read_card(Stmt const& s) {
  MemberCard m;
  m.id = s.int64(0);
  m.uid = s.text(1);
  m.label = s.opt_text(2);
  m.status = known_status(s.text(3));
  m.member_id = s.opt_text(4);
  m.member_name = s.opt_text(5);
  m.member_username = s.opt_text(6);
  m.created_at = s.int64(7);
  m.assigned_at = s.opt_int64(8);
  m.released_at = s.opt_int64(9);
  m.last_used_at = s.opt_int64(10);
  m.use_count = s.int64(11);
  m.staff_id = s.opt_text(12);
  m.staff_name = s.opt_text(13);
  m.staff_username = s.opt_text(14);
  m.ever_staff = s.int64(15) != 0;
  return m;
}

bool blank(std::optional<std::string> const& v) { return !v || veradazud_types::text::trim(*v).empty(); }

}  // namespace

std::string normalize_card_uid(std::string_view uid) {
  std::string out;
  for (char ch : uid) {
    if (ch >= 'a' && ch <= 'z') out += static_cast<char>(ch - 'a' + 'A');
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
  }
  return out;
}

bool is_plausible_card_uid(std::string_view uid) { return uid.size() >= 8 && uid.size() <= 32; }

std::string mask_card_uid_tail(std::string_view uid) {
  if (uid.size() <= 4) return "...";
  return "..." + std::string(uid.substr(uid.size() - 4));
}

Result<std::optional<MemberCard>> get_by_uid(Connection& c, std::string const& uid) {
  auto s = c.prepare(std::string(CARD_SELECT) + "WHERE c.uid = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind_all(uid);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return std::optional<MemberCard>{};
  return std::optional<MemberCard>{read_card(*s)};
}

Result<std::vector<MemberCard>> cards_for_cashier(Connection& c, std::string const& cashier_id) {
  auto s = c.prepare(std::string(CARD_SELECT) + "WHERE c.staff_id = ?1 ORDER BY c.assigned_at DESC, c.id DESC");
  if (!s) return {in_error, s.error().message};
  s->bind_all(cashier_id);
  std::vector<MemberCard> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.push_back(read_card(*s));
  }
  return out;
}

Result<MemberCard> assign_to_cashier(Connection& c, std::string const& uid, std::string const& cashier_id,
                                     bool allow_unknown, std::optional<std::string> const& acting_cashier_id) {
  VZ_TRY_ASSIGN(current, get_by_uid(c, uid));
  if (current && current->status == "assigned" && current->staff_id == cashier_id) return std::move(*current);
  if (allow_unknown) {
    auto r = c.exec("INSERT OR IGNORE INTO member_cards (uid, status, cashier_id) VALUES (?1, 'in_stock', ?2)", uid,
                    acting_cashier_id);
    if (!r) return {in_error, r.error().message};
  }
  auto w = c.exec(
      "UPDATE member_cards SET status = 'assigned', staff_id = ?2, member_id = NULL, ever_staff = 1, "
      "assigned_at = strftime('%s','now'), released_at = NULL, cashier_id = ?3 WHERE uid = ?1 AND "
      "(status = 'in_stock' OR (status = 'assigned' AND member_id IS NULL AND staff_id IS NULL))",
      uid, cashier_id, acting_cashier_id);
  if (!w) return {in_error, w.error().message};
  bool const changed = c.changes() > 0;
  VZ_TRY_ASSIGN(after, get_by_uid(c, uid));
  if (changed) {
    if (!after) return {in_error, CARD_NOT_FOUND};
    return std::move(*after);
  }
  if (!after) return {in_error, CARD_NOT_IN_STOCK};
  if (after->status == "assigned") return {in_error, CARD_ALREADY_ASSIGNED};
  if (after->status == "lost") return {in_error, CARD_REPORTED_LOST};
  if (after->status == "disabled") return {in_error, CARD_DISABLED};
  return {in_error, CARD_NOT_FOUND};
}

Result<LoginLookup> lookup_for_login(Connection& c, std::string const& uid) {
  auto s = c.prepare("SELECT status, member_id, staff_id FROM member_cards WHERE uid = ?1 LIMIT 1");
  if (!s) return {in_error, s.error().message};
  s->bind_all(uid);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return LoginLookup{};
  auto const status = s->text(0);
  auto const member = s->opt_text(1);
  auto const staff = s->opt_text(2);
  if (status == "lost" || status == "disabled") return LoginLookup{LoginLookupKind::Revoked, {}};
  if (status == "assigned") {
    if (!blank(member)) return LoginLookup{LoginLookupKind::Member, *member};
    if (!blank(staff)) return LoginLookup{LoginLookupKind::Staff, *staff};
  }
  return LoginLookup{LoginLookupKind::NotAssigned, {}};
}

Result<bool> mark_used(Connection& c, std::string const& uid) {
  auto r = c.exec(
      "UPDATE member_cards SET last_used_at = strftime('%s','now'), use_count = use_count + 1 "
      "WHERE uid = ?1 AND status = 'assigned'",
      uid);
  if (!r) return {in_error, r.error().message};
  return c.changes() > 0;
}

}  // namespace veradazud_db::member_cards::queries
