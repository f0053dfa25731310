// The bulk member import with its opening balances, and the direct lot
// inserts it uses.

#include <nlohmann/json.hpp>

#include "members/member_rows.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/members/import.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::queries {

namespace {

namespace text = veradazud_types::text;
using veradazud_db::detail::err;
using veradazud_db::detail::ok_text;
using detail::view_of;


// The row's paid minutes: wallet_minutes, or remain_minutes when it and the
// bonus minutes are both 0.
std::int32_t paid_minutes(MemberImportRow const& r) {
  return r.wallet_minutes == 0 && r.bonus_minutes == 0 ? r.remain_minutes : r.wallet_minutes;
}

// Inserts the member and its opening lots; false, with nothing written, when
// the username is taken (letter case ignored, as the column's unique index
// compares). The statement is kept prepared across the rows of an import.
Result<bool> insert_one(Connection& c, MemberImportRow const& row, std::string const& username,
                        std::string const& hash, std::optional<std::string> const& cashier) {
  auto const& m = row.member;
  auto const id = veradazud_types::new_uuid_v4();
  auto const avatar = m.avatar_url ? std::string(text::trim(*m.avatar_url)) : std::string();
  if (auto r = c.exec_cached("INSERT INTO members (id, username, password_hash, display_name, email, avatar_url, "
                             "mobile, tier, gender, memo, cashier_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                             "?10, ?11) ON CONFLICT(username) DO NOTHING",
                      id, username, hash, std::string(text::trim(m.display_name)), std::string(text::trim(m.email)),
                      avatar.empty() ? std::nullopt : std::optional<std::string>(avatar),
                      std::string(text::trim(m.mobile)), std::string(text::trim(m.tier)), normalize_gender(m.gender),
                      std::string(text::trim(m.memo)), cashier);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() == 0) return false;
  auto const by = view_of(cashier);
  if (row.wallet_amount_minor >= 1) {
    VZ_TRY(insert_wallet_lot_record(c, id, "paid", row.wallet_amount_minor, by, IMPORT_NOTE));
  }
  if (row.bonus_amount_minor >= 1) {
    VZ_TRY(insert_wallet_lot_record(c, id, "bonus", row.bonus_amount_minor, by, IMPORT_NOTE));
  }
  if (auto const paid = paid_minutes(row); paid >= 1) {
    VZ_TRY(insert_time_lot(c, id, "paid", paid, by, IMPORT_NOTE, false));
  }
  if (row.bonus_minutes >= 1) VZ_TRY(insert_time_lot(c, id, "bonus", row.bonus_minutes, by, IMPORT_NOTE, false));
  if (row.used_minutes >= 1) {
    // Time used before the import stays in the member's history as a
    // used-up lot and its consumption; it gives no usable time.
    auto const lot = veradazud_types::new_uuid_v4();
    if (auto r = c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, device_scope, total_minutes, "
                        "remaining_minutes, status, cashier_id, note) VALUES (?1, ?2, 'paid', 'both', ?3, 0, "
                        "'consumed', ?4, ?5)",
                        lot, id, static_cast<std::int64_t>(row.used_minutes), cashier, IMPORT_USED_NOTE);
        !r) {
      return {in_error, err(r.error())};
    }
    if (auto r = c.exec("INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, context_type, "
                        "cashier_id, note) VALUES (?1, ?2, ?3, ?4, 'refund_adjustment', ?5, ?6)",
                        veradazud_types::new_uuid_v4(), id, lot, static_cast<std::int64_t>(row.used_minutes), cashier,
                        IMPORT_USED_NOTE);
        !r) {
      return {in_error, err(r.error())};
    }
  }
  return true;
}

}  // namespace

// ---- opening lots ------------------------------------------------------------------------

Result<void> insert_time_lot(Connection& c, std::string_view member_id, std::string_view source_kind,
                             std::int32_t minutes, std::optional<std::string_view> cashier_id, std::string_view note,
                             bool notify) {
  auto const id = veradazud_types::new_uuid_v4();
  if (auto r = c.exec_cached("INSERT INTO member_time_lots (\n"
                      "    id, member_id, source_kind, device_scope, total_minutes, remaining_minutes, status, "
                      "cashier_id, note\n"
                      ") VALUES (?1, ?2, ?3, 'both', ?4, ?4, 'active', ?5, ?6)",
                      id, member_id, source_kind, static_cast<std::int64_t>(minutes), cashier_id, note);
      !r) {
    return {in_error, err(r.error())};
  }
  if (notify) {
    nlohmann::json const payload{{"id", id},
                                 {"member_id", member_id},
                                 {"minutes", minutes},
                                 {"note", note},
                                 {"source_kind", source_kind}};
    (void)cloud::queries::enqueue_sync(c, "time_lot", id, "upsert", detail::sync_payload(payload));
  }
  return {};
}

Result<std::string> insert_wallet_lot_record(Connection& c, std::string_view member_id, std::string_view source_kind,
                                             std::int64_t amount_minor, std::optional<std::string_view> cashier_id,
                                             std::string_view note) {
  auto id = veradazud_types::new_uuid_v4();
  if (auto r = c.exec_cached("INSERT INTO member_wallet_lots (\n"
                      "    id, member_id, source_kind, eligible_scope, total_minor, remaining_minor, status, "
                      "cashier_id, note\n"
                      ") VALUES (?1, ?2, ?3, 'both', ?4, ?4, 'active', ?5, ?6)",
                      id, member_id, source_kind, amount_minor, cashier_id, note);
      !r) {
    return {in_error, err(r.error())};
  }
  return ok_text(std::move(id));
}

Result<void> enqueue_wallet_lot_sync(Connection& c, std::string_view lot_id, std::string_view member_id,
                                     std::string_view source_kind, std::int64_t amount_minor, std::string_view note) {
  nlohmann::json const payload{{"amount_minor", amount_minor},
                               {"id", lot_id},
                               {"member_id", member_id},
                               {"note", note},
                               {"source_kind", source_kind}};
  return cloud::queries::enqueue_sync(c, "wallet_lot", lot_id, "upsert", detail::sync_payload(payload));
}

Result<void> insert_wallet_lot_with_required_sync(Connection& c, std::string_view member_id,
                                                  std::string_view source_kind, std::int64_t amount_minor,
                                                  std::optional<std::string_view> cashier_id, std::string_view note) {
  VZ_TRY_ASSIGN(lot, insert_wallet_lot_record(c, member_id, source_kind, amount_minor, cashier_id, note));
  return enqueue_wallet_lot_sync(c, lot, member_id, source_kind, amount_minor, note);
}

// ---- bulk import ---------------------------------------------------------------------------

Result<std::vector<std::string>> hash_import_passwords(std::vector<MemberImportRow> const& rows) {
  std::vector<std::string> hashes;
  hashes.reserve(rows.size());
  for (auto const& row : rows) {
    auto const& pw = row.member.plain_password;
    auto h = text::trim(pw).empty() ? unusable_password_hash() : hash_password(pw);
    if (h.empty()) return {in_error, std::string(PASSWORD_HASH_FAILED)};
    hashes.push_back(std::move(h));
  }
  return hashes;
}

Result<BulkImportResult> bulk_add_members_hashed(Connection& c, std::vector<MemberImportRow> const& rows,
                                                 std::vector<std::string> const& hashes,
                                                 std::optional<std::string> const& cashier_id) {
  if (hashes.size() != rows.size()) return {in_error, std::string(PASSWORD_HASH_FAILED)};
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, err(tx.error())};
  BulkImportResult out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto const username = text::ascii_lower(text::trim(rows[i].member.username));
    if (username.empty()) return {in_error, std::string(USERNAME_REQUIRED)};
    VZ_TRY_ASSIGN(inserted, insert_one(c, rows[i], username, hashes[i], cashier_id));
    if (inserted) {
      ++out.inserted;
    } else {
      ++out.skipped;
    }
  }
  if (auto r = tx->commit(); !r) return {in_error, err(r.error())};
  return out;
}

Result<BulkImportResult> bulk_add_members(Connection& c, std::vector<MemberImportRow> const& rows,
                                          std::optional<std::string> const& cashier_id) {
  VZ_TRY_ASSIGN(hashes, hash_import_passwords(rows));
  return bulk_add_members_hashed(c, rows, hashes, cashier_id);
}

}  // namespace veradazud_db::members::queries
