/*
 * Keeps a list of settlements that could not be matched, with `cleared_at` as the single mark of
 * state: a row is open while it is NULL. Rows are inserted without it, the clearing update sets it
 * once, and both the existence check by `mac` and the listing filter on it. The listing turns its
 * rows into structs through one mapper that finds columns by name, so a query may order its
 * columns freely but must select each name the mapper asks for.
 */
#include "veradazud_db/integrations/unreconciled.hpp"

#include <string>

#include "store_rows.hpp"

namespace veradazud_db::integrations::queries {

namespace {

using veradazud_types::in_error;

// The match is exact, case included, and the first column of that name wins. -1 means the query
// did not select it.
int column_index(Stmt const& s, std::string_view name) {
  for (int i = 0; i < s.column_count(); ++i)
    if (s.column_name(i) == name) return i;
  return -1;
}

}  // namespace

Result<std::int64_t> open_unreconciled_settlement(Connection& c, std::string_view reference, std::string_view mac,
                                                  std::int64_t amount_minor, std::optional<std::string_view> receipt_no,
                                                  std::string_view error_code, std::int64_t created_at) {
  // `cleared_at` is not listed here, and no earlier row for the same `mac` is looked for.
  VZ_DB_TRY(c.exec("INSERT INTO odeal_unreconciled_settlements (reference, mac, amount_minor, receipt_no, error_code, "
                   "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   reference, mac, amount_minor, receipt_no, error_code, created_at));
  // Read straight after the insert: another insert on this connection would replace the value.
  return c.last_insert_rowid();
}

Result<std::int64_t> clear_unreconciled_settlement(Connection& c, std::int64_t id,
                                                   std::optional<std::string_view> cleared_by,
                                                   std::optional<std::string_view> note, std::int64_t cleared_at) {
  // The `cleared_at IS NULL` guard makes the first clearing final: a second call changes no row
  // and leaves the earlier time, name and note as they were.
  VZ_DB_TRY(c.exec("UPDATE odeal_unreconciled_settlements SET cleared_at = ?2, cleared_by = ?3, cleared_note = ?4 "
                   "WHERE id = ?1 AND cleared_at IS NULL",
                   id, cleared_at, cleared_by, note));
  // 0 tells the caller that the id is unknown or the row was already cleared.
  return c.changes();
}

Result<bool> has_open_unreconciled_settlement(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM odeal_unreconciled_settlements "
                                    "WHERE mac = ?1 AND cleared_at IS NULL)",
                                    mac));
  return v.value_or(0) != 0;
}

Result<UnreconciledSettlement> map_unreconciled_settlement_row(Stmt const& s) {
  UnreconciledSettlement r;
  // Holds the first failure. Once it is set, the readers below leave their targets alone, so if
  // `mac` is missing, nothing from `amount_minor` on is read and the message still names `mac`.
  std::optional<std::string> err;
  auto col = [&](std::string_view name) {
    int const i = column_index(s, name);
    // A -1 index never reaches a row read, because each reader checks `err` right after this call.
    if (i < 0 && !err) err = "Invalid column name: " + std::string(name);
    return i;
  };
  auto int_of = [&](std::string_view name, std::int64_t& out) {
    int const i = col(name);
    if (err) return;
    auto v = rows::int64(s, i);
    if (!v) err = v.error(); else out = *v;
  };
  auto text_of = [&](std::string_view name, std::string& out) {
    int const i = col(name);
    if (err) return;
    auto v = rows::text(s, i);
    if (!v) err = v.error(); else out = std::move(*v);
  };
  auto opt_text_of = [&](std::string_view name, std::optional<std::string>& out) {
    int const i = col(name);
    if (err) return;
    auto v = rows::opt_text(s, i);
    if (!v) err = v.error(); else out = std::move(*v);
  };
  int_of("id", r.id);
  text_of("reference", r.reference);
  text_of("mac", r.mac);
  int_of("amount_minor", r.amount_minor);
  opt_text_of("receipt_no", r.receipt_no);
  text_of("error_code", r.error_code);
  int_of("created_at", r.created_at);
  {
    int const i = col("cleared_at");
    if (!err) {
      auto v = rows::opt_int64(s, i);
      if (!v) err = v.error(); else r.cleared_at = *v;
    }
  }
  opt_text_of("cleared_by", r.cleared_by);
  opt_text_of("cleared_note", r.cleared_note);
  if (err) return {in_error, *err};
  return r;
}

Result<std::vector<UnreconciledSettlement>> list_open_unreconciled_settlements(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, reference, mac, amount_minor, receipt_no, error_code, created_at, "
                                        "cleared_at, cleared_by, cleared_note FROM odeal_unreconciled_settlements "
                                        "WHERE cleared_at IS NULL ORDER BY created_at DESC, id DESC"));
  std::vector<UnreconciledSettlement> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto row = map_unreconciled_settlement_row(st);
    // One unreadable row fails the whole listing; no shortened list is returned.
    if (!row) return {in_error, row.error()};
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace veradazud_db::integrations::queries
