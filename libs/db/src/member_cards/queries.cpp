/*
 * Keeps the stock of cards and the links from cards to members or staff. A card moves between
 * in_stock, assigned, lost and disabled. Assigning sets one owner column and clears the other, and
 * the change is guarded by the WHERE clause of its UPDATE, after which the change count tells
 * whether it took effect. Functions that change a card mostly read it again and return the stored
 * state. Expected refusals come back as CARD_ constants, database failures as their message text.
 */
#include "veradazud_db/member_cards/queries.hpp"

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::member_cards::queries {

namespace {

using veradazud_types::in_error;

// read_card depends on the order of these sixteen columns, and callers append a WHERE clause that
// uses the aliases c, m and s. The trailing space keeps that clause apart from the join.
constexpr char CARD_SELECT[] =
    "SELECT c.id, c.uid, c.label, c.status, c.member_id, m.display_name, m.username, c.created_at, c.assigned_at, "
    "c.released_at, c.last_used_at, c.use_count, c.staff_id, s.fullname, s.username, c.ever_staff "
    "FROM member_cards c LEFT JOIN members m ON m.id = c.member_id LEFT JOIN cashiers s ON s.id = c.staff_id ";

// Any unrecognized status reads as in_stock, so code working on a MemberCard has four cases to
// handle. SQL conditions still see the raw column value.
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

// Takes a statement whose parameters are already bound and runs it to the end; an error part-way
// discards the cards read so far.
Result<std::vector<MemberCard>> read_cards(Stmt& s) {
  std::vector<MemberCard> out;
  for (;;) {
    auto step = s.step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.push_back(read_card(s));
  }
  return out;
}

// The card by id after a change; gone is "cardNotFound".
Result<MemberCard> reread(Connection& c, std::int64_t id) {
  VZ_TRY_ASSIGN(card, get_by_id(c, id));
  if (!card) return {in_error, CARD_NOT_FOUND};
  return std::move(*card);
}

// Makes user text match literally in LIKE: "50%_a" becomes "50\%\_a". It works only in conditions
// that carry ESCAPE '\', as those in list do.
std::string like_escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// Reduces a database error to its message so that VZ_TRY can pass it on in this module's own
// result type.
Result<void> run(Result<void, DbError> r) {
  if (!r) return {in_error, r.error().message};
  return {};
}

// Leaves assigned_at and ever_staff alone on purpose: delete_card uses the first to see that a
// card was once handed out, and list uses the second to hide staff card numbers.
constexpr char RELEASE_SQL[] =
    "UPDATE member_cards SET status = 'in_stock', member_id = NULL, staff_id = NULL, "
    "released_at = strftime('%s','now') WHERE id = ?1";

}  // namespace

// Keeps ASCII letters and digits only and raises the letters to upper case, so "04:a2-1f" becomes
// "04A21F". The queries below compare the uid as given, so callers must normalize before storing
// or looking up.
std::string normalize_card_uid(std::string_view uid) {
  std::string out;
  for (char ch : uid) {
    if (ch >= 'a' && ch <= 'z') out += static_cast<char>(ch - 'a' + 'A');
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
  }
  return out;
}

// Checks the length alone; the characters are expected to have gone through normalize_card_uid.
bool is_plausible_card_uid(std::string_view uid) { return uid.size() >= 8 && uid.size() <= 32; }

std::string mask_card_uid_tail(std::string_view uid) {
  // With four characters or fewer the tail would be the whole number, so nothing of it is shown.
  if (uid.size() <= 4) return "...";
  return "..." + std::string(uid.substr(uid.size() - 4));
}

// No matching card is a success holding an empty optional; only a database failure is an error.
Result<std::optional<MemberCard>> get_by_uid(Connection& c, std::string const& uid) {
  auto s = c.prepare(std::string(CARD_SELECT) + "WHERE c.uid = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind_all(uid);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return std::optional<MemberCard>{};
  return std::optional<MemberCard>{read_card(*s)};
}

Result<std::optional<MemberCard>> get_by_id(Connection& c, std::int64_t id) {
  auto s = c.prepare(std::string(CARD_SELECT) + "WHERE c.id = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind_all(id);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return std::optional<MemberCard>{};
  return std::optional<MemberCard>{read_card(*s)};
}

Result<std::vector<MemberCard>> cards_for_member(Connection& c, std::string const& member_id) {
  auto s = c.prepare(std::string(CARD_SELECT) + "WHERE c.member_id = ?1 ORDER BY c.assigned_at DESC, c.id DESC");
  if (!s) return {in_error, s.error().message};
  s->bind_all(member_id);
  return read_cards(*s);
}

// A search matches the number, label, and member and staff names. Without may_see_staff_numbers,
// the number is matched only on cards that never belonged to staff, so a search cannot confirm a
// staff card's number digit by digit. Such a card can still be found by label or name.
Result<std::vector<MemberCard>> list(Connection& c, std::optional<std::string> const& status,
                                     std::optional<std::string> const& search, bool may_see_staff_numbers) {
  std::string sql = std::string(CARD_SELECT) + "WHERE 1=1";
  if (status) sql += " AND c.status = ?";
  std::optional<std::string> pattern;
  if (search) {
    auto const t = veradazud_types::text::trim(*search);
    // A search of blanks only is treated as no search.
    if (!t.empty()) pattern = "%" + like_escaped(t) + "%";
  }
  if (pattern) {
    // Both variants leave one parenthesis open for the text below to close, and both hold one
    // placeholder, so the pattern is bound six times either way.
    sql += may_see_staff_numbers ? " AND (c.uid LIKE ? ESCAPE '\\' OR "
                                 : " AND ((c.ever_staff = 0 AND c.uid LIKE ? ESCAPE '\\') OR ";
    sql +=
        "IFNULL(c.label,'') LIKE ? ESCAPE '\\' OR IFNULL(m.display_name,'') LIKE ? ESCAPE '\\' OR "
        "IFNULL(m.username,'') LIKE ? ESCAPE '\\' OR IFNULL(s.fullname,'') LIKE ? ESCAPE '\\' OR "
        "IFNULL(s.username,'') LIKE ? ESCAPE '\\')";
  }
  sql += " ORDER BY c.created_at DESC, c.id DESC LIMIT ?";
  auto s = c.prepare(sql);
  if (!s) return {in_error, s.error().message};
  // The placeholders are unnumbered, so binding follows the order in which the conditions were
  // appended: status, six patterns, limit.
  int i = 0;
  if (status) s->bind(++i, *status);
  if (pattern) {
    for (int k = 0; k < 6; ++k) s->bind(++i, *pattern);
  }
  s->bind(++i, CARD_LIST_LIMIT);
  return read_cards(*s);
}

Result<CardStats> stats(Connection& c) {
  auto s = c.prepare("SELECT status, COUNT(*) FROM member_cards GROUP BY status");
  if (!s) return {in_error, s.error().message};
  CardStats out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    auto const n = s->int64(1);
    auto const st = known_status(s->text(0));
    if (st == "assigned") out.assigned += n;
    else if (st == "lost") out.lost += n;
    else if (st == "disabled") out.disabled += n;
    else out.in_stock += n;
    out.total += n;
  }
  return out;
}

Result<MemberCard> add_to_stock(Connection& c, std::string const& uid, std::optional<std::string> const& label,
                                std::optional<std::string> const& acting_cashier_id) {
  auto r = c.exec("INSERT OR IGNORE INTO member_cards (uid, label, status, cashier_id) VALUES (?1, ?2, 'in_stock', ?3)",
                  uid, label, acting_cashier_id);
  if (!r) return {in_error, r.error().message};
  // The insert is ignored when the uid is already there, and last_insert_rowid would then refer to
  // some earlier insert. It is used only after a row was really added.
  if (c.changes() > 0) return reread(c, c.last_insert_rowid());
  VZ_TRY_ASSIGN(existing, get_by_uid(c, uid));
  if (!existing) return {in_error, CARD_NOT_FOUND};
  if (existing->status == "assigned") return {in_error, CARD_ALREADY_ASSIGNED};
  if (existing->status == "lost") return {in_error, CARD_REPORTED_LOST};
  if (existing->status == "disabled") return {in_error, CARD_DISABLED};
  return {in_error, CARD_ALREADY_IN_STOCK};
}

// Explains why the UPDATE in assign_to_member changed nothing by looking at the card's present
// state. If that lookup fails too, the database error takes the place of the key.
std::string assign_failure_key(Connection& c, std::string const& uid) {
  auto card = get_by_uid(c, uid);
  if (!card) return card.error();
  if (!*card) return CARD_NOT_IN_STOCK;
  if ((*card)->status == "assigned") return CARD_ALREADY_ASSIGNED;
  if ((*card)->status == "lost") return CARD_REPORTED_LOST;
  if ((*card)->status == "disabled") return CARD_DISABLED;
  return CARD_NOT_FOUND;
}

Result<MemberCard> assign_to_member(Connection& c, std::string const& uid, std::string const& member_id,
                                    bool allow_unknown, std::optional<std::string> const& acting_cashier_id) {
  VZ_TRY_ASSIGN(current, get_by_uid(c, uid));
  // Assigning a card again to the member who holds it succeeds without a write, so assigned_at
  // keeps its first value.
  if (current && current->status == "assigned" && current->member_id == member_id) return std::move(*current);
  if (allow_unknown) {
    // Brings an unknown card into stock so the UPDATE below can find it; for a known uid it does
    // nothing.
    auto r = c.exec("INSERT OR IGNORE INTO member_cards (uid, status, cashier_id) VALUES (?1, 'in_stock', ?2)", uid,
                    acting_cashier_id);
    if (!r) return {in_error, r.error().message};
  }
  // State test and change happen in one statement, so of two connections assigning the same card
  // only one succeeds. A card marked assigned with neither a member nor a staff owner may also be
  // taken, as nobody holds it.
  auto w = c.exec(
      "UPDATE member_cards SET status = 'assigned', member_id = ?2, staff_id = NULL, "
      "assigned_at = strftime('%s','now'), released_at = NULL, cashier_id = ?3 WHERE uid = ?1 AND "
      "(status = 'in_stock' OR (status = 'assigned' AND member_id IS NULL AND staff_id IS NULL))",
      uid, member_id, acting_cashier_id);
  if (!w) return {in_error, w.error().message};
  if (c.changes() == 0) return {in_error, assign_failure_key(c, uid)};
  VZ_TRY_ASSIGN(after, get_by_uid(c, uid));
  if (!after) return {in_error, CARD_NOT_FOUND};
  return std::move(*after);
}

// Returns a card to stock but refuses lost and disabled ones; bringing those back takes set_status
// with "in_stock".
Result<MemberCard> release(Connection& c, std::int64_t id) {
  VZ_TRY_ASSIGN(card, get_by_id(c, id));
  if (!card) return {in_error, CARD_NOT_FOUND};
  if (card->status == "lost") return {in_error, CARD_REPORTED_LOST};
  if (card->status == "disabled") return {in_error, CARD_DISABLED};
  VZ_TRY(run(c.exec(RELEASE_SQL, id)));
  return reread(c, id);
}

// Unlike release, this puts a card back into stock from any state. "assigned" is rejected because
// that state needs an owner, which only the assign functions set.
Result<MemberCard> set_status(Connection& c, std::int64_t id, std::string const& status) {
  if (status == "in_stock") {
    VZ_TRY(run(c.exec(RELEASE_SQL, id)));
  } else if (status == "lost" || status == "disabled") {
    // The owner columns stay filled, so a lost or disabled card still shows whose it was.
    VZ_TRY(run(c.exec("UPDATE member_cards SET status = ?2, released_at = strftime('%s','now') WHERE id = ?1", id,
                         status)));
  } else {
    return {in_error, CARD_STATUS_INVALID};
  }
  return reread(c, id);
}

Result<void> update_label(Connection& c, std::int64_t id, std::optional<std::string> const& label) {
  return run(c.exec("UPDATE member_cards SET label = ?2 WHERE id = ?1", id, label));
}

Result<void> delete_card(Connection& c, std::int64_t id) {
  // Only a card that was never used or assigned may go. After a release assigned_at is still set,
  // so the card stays on record.
  VZ_TRY(run(c.exec("DELETE FROM member_cards WHERE id = ?1 AND use_count = 0 AND assigned_at IS NULL", id)));
  if (c.changes() > 0) return {};
  VZ_TRY_ASSIGN(card, get_by_id(c, id));
  if (!card) return {in_error, CARD_NOT_FOUND};
  return {in_error, CARD_WAS_IN_CIRCULATION};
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

// The staff counterpart of assign_to_member, with the same guard and the same early success for
// the current holder. It also sets ever_staff, which no function here resets, so the number stays
// hidden in list after the card is returned.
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
  // One reread serves both outcomes: after a change it is the result, otherwise its status selects
  // the error.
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

// Tells a login which account a card stands for. Lost and disabled cards give Revoked even though
// their owner is still stored, and a status outside the known ones gives NotAssigned.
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
    // A blank owner id counts as none, so it cannot be passed on as an account. If both owners
    // were set, the member would win.
    if (!blank(member)) return LoginLookup{LoginLookupKind::Member, *member};
    if (!blank(staff)) return LoginLookup{LoginLookupKind::Staff, *staff};
  }
  return LoginLookup{LoginLookupKind::NotAssigned, {}};
}

// Returns false when the card is unknown or not assigned. The raised use_count also bars
// delete_card from removing the card later.
Result<bool> mark_used(Connection& c, std::string const& uid) {
  auto r = c.exec(
      "UPDATE member_cards SET last_used_at = strftime('%s','now'), use_count = use_count + 1 "
      "WHERE uid = ?1 AND status = 'assigned'",
      uid);
  if (!r) return {in_error, r.error().message};
  return c.changes() > 0;
}

}  // namespace veradazud_db::member_cards::queries
