/*
 * Moves system log rows and transactions into the recycle_bin table, and from there either back or
 * out for good. A log row is deleted from its own table and lives on only as a JSON snapshot,
 * while a transaction stays in place with deleted = 1. Restoring therefore rebuilds a log from its
 * JSON but only clears the flag of a transaction. The deleting, restoring and purging functions
 * each open one Transaction and commit it last, so that the data row, the bin entry and any
 * cloud_sync_queue row change together.
 */
#include "veradazud_db/recycle_bin/queries.hpp"

#include <nlohmann/json.hpp>

#include "bound_conditions.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::recycle_bin::queries {

namespace {

using veradazud_types::in_error;
using nlohmann::json;

// T has to be spelled out at each call, as no parameter mentions it. Only the message of the
// database error is passed on.
template <class T>
Result<T> db_fail(DbError const& e) {
  return {in_error, e.message};
}

// SQL NULL becomes a JSON null, so the key stays in the snapshot and text_of later reads it as an
// empty optional.
json opt_text_json(Stmt const& s, int col) { return s.is_null(col) ? json(nullptr) : json(s.text(col)); }
// A value of another type, such as text in an integer column, gives null and is not converted.
json opt_int_json(Stmt const& s, int col) {
  return s.column_type(col) == ColumnType::Integer ? json(s.int64(col)) : json(nullptr);
}

// The log row as a snapshot object (keys kept in ascending order by the
// JSON library). The level is kept too, so that a restored warning stays a
// warning.
Result<std::optional<json>> log_snapshot(Connection& c, std::int64_t id) {
  // The reads below go by position, 0 for id up to 10 for cashier_id, so the column list and the
  // indexes must change together. The JSON keys must also match those that restore_one looks up.
  auto s = c.prepare(
      "SELECT id, timestamp, source, level, category, action, pc, ip, member_id, message, cashier_id FROM logs "
      "WHERE id = ?1");
  if (!s) return db_fail<std::optional<json>>(s.error());
  s->bind_all(id);
  auto step = s->step();
  if (!step) return db_fail<std::optional<json>>(step.error());
  // A missing row is not an error: the empty optional inside a successful result lets the caller
  // answer false.
  if (!*step) return std::optional<json>{};
  json j = json::object();
  j["id"] = s->int64(0);
  j["timestamp"] = opt_int_json(*s, 1);
  j["source"] = s->int64(2);
  j["level"] = s->int64(3);
  j["category"] = s->text(4);
  j["action"] = s->text(5);
  j["pc"] = opt_text_json(*s, 6);
  j["ip"] = opt_text_json(*s, 7);
  j["member_id"] = opt_text_json(*s, 8);
  j["message"] = opt_text_json(*s, 9);
  j["cashier_id"] = opt_text_json(*s, 10);
  return std::optional<json>{std::move(j)};
}

// The deleted = 0 condition makes a transaction that is already in the bin look absent, so
// deleting a sale twice gives false instead of a second bin entry. Restoring does not read these
// keys back, since the row itself is still in the table.
Result<std::optional<json>> transaction_snapshot(Connection& c, std::int64_t id) {
  auto s = c.prepare(
      "SELECT id, timestamp, transaction_type, mac, device_label, cashier_id, net_amount, currency, payment_method, "
      "note, is_refund FROM transactions WHERE id = ?1 AND deleted = 0");
  if (!s) return db_fail<std::optional<json>>(s.error());
  s->bind_all(id);
  auto step = s->step();
  if (!step) return db_fail<std::optional<json>>(step.error());
  if (!*step) return std::optional<json>{};
  json j = json::object();
  j["id"] = s->int64(0);
  j["timestamp"] = opt_int_json(*s, 1);
  j["transaction_type"] = s->text(2);
  j["mac"] = opt_text_json(*s, 3);
  j["device_label"] = opt_text_json(*s, 4);
  j["cashier_id"] = opt_text_json(*s, 5);
  j["net_amount"] = s->int64(6);
  j["currency"] = s->text(7);
  j["payment_method"] = s->text(8);
  j["note"] = opt_text_json(*s, 9);
  j["is_refund"] = s->int64(10);
  return std::optional<json>{std::move(j)};
}

std::optional<std::int64_t> int_of(json const& j, char const* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}
// An empty string reads as empty text and null as nothing, which keeps the two apart when a log is
// restored.
std::optional<std::string> text_of(json const& j, char const* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What is needed of a bin row to undo or purge it. Here id names the bin entry and original_id the
// row in logs or transactions; swapping them would touch an unrelated row.
struct EntryRef {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t original_id = 0;
  std::string snapshot_json;
};

// Puts one entry's row back; the entry itself is removed by the caller.
Result<void> restore_one(Connection& c, EntryRef const& e) {
  // The row never left its table, so clearing the flag is enough. The flag and the queue row are
  // written inside the caller's Transaction and wait for its commit.
  if (e.kind == KIND_TRANSACTION) {
    if (auto r = c.exec("UPDATE transactions SET deleted = 0 WHERE id = ?1", e.original_id); !r)
      return {in_error, r.error().message};
    enqueue_transaction_restore(c, e.original_id);
    return {};
  }
  if (e.kind == KIND_SYSTEM) {
    json snap;
    // The parser reports bad text by throwing; it is caught here so that callers see an ordinary
    // error result.
    try {
      snap = json::parse(e.snapshot_json);
    } catch (json::exception const& ex) {
      return {in_error, ex.what()};
    }
    // Text such as [] parses well but has no keys, so without this check a log row made only of
    // fallbacks would be inserted.
    if (!snap.is_object()) return {in_error, "recycle bin snapshot is not a JSON object"};
    // The log gets its former id back from the snapshot. Absent source and level become 0, absent
    // category and action become empty text, and the remaining columns are passed as empty
    // optionals.
    auto r = c.exec(
        "INSERT INTO logs (id, timestamp, source, level, category, action, pc, ip, member_id, message, cashier_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        int_of(snap, "id"), int_of(snap, "timestamp"), int_of(snap, "source").value_or(0),
        int_of(snap, "level").value_or(0), text_of(snap, "category").value_or(""),
        text_of(snap, "action").value_or(""), text_of(snap, "pc"), text_of(snap, "ip"), text_of(snap, "member_id"),
        text_of(snap, "message"), text_of(snap, "cashier_id"));
    if (!r) return {in_error, r.error().message};
  }
  return {};
}

// Three outcomes: an error, an empty optional when no entry has this id, or the entry.
Result<std::optional<EntryRef>> read_entry(Connection& c, std::int64_t id) {
  auto s = c.prepare("SELECT id, kind, original_id, snapshot_json FROM recycle_bin WHERE id = ?1");
  if (!s) return db_fail<std::optional<EntryRef>>(s.error());
  s->bind_all(id);
  auto step = s->step();
  if (!step) return db_fail<std::optional<EntryRef>>(step.error());
  if (!*step) return std::optional<EntryRef>{};
  return std::optional<EntryRef>{EntryRef{s->int64(0), s->text(1), s->int64(2), s->text(3)}};
}

// Reduces the database error to its text, which is the error form the functions below hand on with
// VZ_TRY.
Result<void> commit(Transaction& tx) {
  if (auto r = tx.commit(); !r) return {in_error, r.error().message};
  return {};
}

}  // namespace

// The snapshot must be taken before the DELETE, because afterwards it is the only copy of the log
// row. Returns false, with nothing written, when no log has this id.
Result<bool> soft_delete_system_log(Connection& c, std::int64_t id, std::optional<std::string> const& by_id,
                                    std::optional<std::string> const& by_name) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<bool>(tx.error());
  auto snap = log_snapshot(c, id);
  if (!snap) return {in_error, snap.error()};
  if (!*snap) return false;
  auto ins = c.exec(
      "INSERT INTO recycle_bin (kind, original_id, original_timestamp, snapshot_json, deleted_by_id, deleted_by_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      KIND_SYSTEM, id, int_of(**snap, "timestamp"), (*snap)->dump(), by_id, by_name);
  if (!ins) return db_fail<bool>(ins.error());
  if (auto r = c.exec("DELETE FROM logs WHERE id = ?1", id); !r) return db_fail<bool>(r.error());
  VZ_TRY(commit(*tx));
  return true;
}

Result<bool> soft_delete_transaction(Connection& c, std::int64_t id, std::optional<std::string> const& by_id,
                                     std::optional<std::string> const& by_name) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<bool>(tx.error());
  // This count does not look at the deleted flag: a row carrying a refund_request_id is refused in
  // either state.
  auto refund_row =
      c.query_int64("SELECT COUNT(*) FROM transactions WHERE id = ?1 AND refund_request_id IS NOT NULL", id);
  if (!refund_row) return db_fail<bool>(refund_row.error());
  if (refund_row->value_or(0) > 0) return {in_error, REFUND_ROW_NOT_RECYCLABLE};
  // Only refunds that are not deleted themselves block the sale. Without this check such a refund
  // would go on pointing at a sale in the bin.
  auto refunds = c.query_int64(
      "SELECT COUNT(*) FROM transactions WHERE reverses_transaction_id = ?1 AND is_refund = 1 AND deleted = 0", id);
  if (!refunds) return db_fail<bool>(refunds.error());
  if (refunds->value_or(0) > 0) return {in_error, SALE_HAS_REFUNDS};
  auto snap = transaction_snapshot(c, id);
  if (!snap) return {in_error, snap.error()};
  if (!*snap) return false;
  auto ins = c.exec(
      "INSERT INTO recycle_bin (kind, original_id, original_timestamp, snapshot_json, deleted_by_id, deleted_by_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      KIND_TRANSACTION, id, int_of(**snap, "timestamp"), (*snap)->dump(), by_id, by_name);
  if (!ins) return db_fail<bool>(ins.error());
  // Setting a flag keeps the columns the snapshot leaves out, such as session_id and
  // duration_minutes, which enqueue_transaction_restore reads later.
  if (auto r = c.exec("UPDATE transactions SET deleted = 1 WHERE id = ?1", id); !r) return db_fail<bool>(r.error());
  json const payload = {{"id", id}};
  if (auto r = c.exec("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
                      "transaction", std::to_string(id), "delete", payload.dump());
      !r)
    return db_fail<bool>(r.error());
  VZ_TRY(commit(*tx));
  return true;
}

// Each filter is optional and they combine with one another. A kind that is blank after trimming,
// or "all", adds no condition, and neither does a blank search.
Result<std::vector<RecycleBinEntry>> list_recycle_bin(Connection& c, std::optional<std::string> kind,
                                                      std::optional<std::string> search,
                                                      std::optional<std::int64_t> from,
                                                      std::optional<std::int64_t> to) {
  std::string const sql =
      "SELECT id, kind, original_id, original_timestamp, deleted_at, deleted_by_id, deleted_by_name, snapshot_json "
      "FROM recycle_bin";
  detail::BoundConditions conds;
  if (kind) {
    auto const k = std::string(veradazud_types::text::trim(*kind));
    if (!k.empty() && k != "all") conds.add("kind = ?", k);
  }
  if (search) {
    auto const q = std::string(veradazud_types::text::trim(*search));
    // The value is passed twice because the clause has two placeholders: "ann" is bound as "%ann%"
    // for the snapshot text and again for the name.
    if (!q.empty()) conds.add("(snapshot_json LIKE ? OR deleted_by_name LIKE ?)", "%" + q + "%", "%" + q + "%");
  }
  if (from) conds.add("deleted_at >= ?", *from);
  if (to) conds.add("deleted_at <= ?", *to);
  // Entries deleted in the same second are ordered by id, so the listing order is stable.
  auto s = c.prepare(sql + conds.where() + " ORDER BY deleted_at DESC, id DESC");
  if (!s) return db_fail<std::vector<RecycleBinEntry>>(s.error());
  conds.bind(*s);
  std::vector<RecycleBinEntry> out;
  for (;;) {
    auto step = s->step();
    if (!step) return db_fail<std::vector<RecycleBinEntry>>(step.error());
    if (!*step) break;
    RecycleBinEntry e;
    e.id = s->int64(0);
    e.kind = s->text(1);
    e.original_id = s->int64(2);
    e.original_timestamp = s->opt_int64(3);
    e.deleted_at = s->int64(4);
    e.deleted_by_id = s->opt_text(5);
    e.deleted_by_name = s->opt_text(6);
    e.snapshot_json = s->text(7);
    out.push_back(std::move(e));
  }
  return out;
}

// Both ends of the range count as inside. An unknown id and a range with from above to both give
// false, not an error.
Result<bool> entry_deleted_in_range(Connection& c, std::int64_t id, std::int64_t from, std::int64_t to) {
  auto n = c.query_int64("SELECT COUNT(*) FROM recycle_bin WHERE id = ?1 AND deleted_at BETWEEN ?2 AND ?3", id, from,
                         to);
  if (!n) return db_fail<bool>(n.error());
  return n->value_or(0) > 0;
}

Result<void> purge_expired(Connection& c, std::int64_t days) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  // With days = 30 the cutoff lies 30 * 86400 = 2592000 seconds before now. Both statements
  // compare with a strict less-than, so an entry exactly at the cutoff stays.
  auto const cutoff = "CAST(strftime('%s','now') AS INTEGER) - ?1 * 86400";
  // The transactions go first, because the subquery finds them through their bin entries. With the
  // order reversed, the rows would stay flagged with no entry leading to them.
  if (auto r = c.exec(std::string("DELETE FROM transactions WHERE deleted = 1 AND id IN (SELECT original_id FROM "
                                  "recycle_bin WHERE kind = 'transaction' AND deleted_at < ") +
                          cutoff + ")",
                      days);
      !r)
    return {in_error, r.error().message};
  if (auto r = c.exec(std::string("DELETE FROM recycle_bin WHERE deleted_at < ") + cutoff, days); !r)
    return {in_error, r.error().message};
  return commit(*tx);
}

// Returns false when the entry does not exist. The entry is removed only after restore_one has
// succeeded, and a failure in either step returns before the commit.
Result<bool> restore_entry(Connection& c, std::int64_t id) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<bool>(tx.error());
  auto e = read_entry(c, id);
  if (!e) return {in_error, e.error()};
  if (!*e) return false;
  VZ_TRY(restore_one(c, **e));
  if (auto r = c.exec("DELETE FROM recycle_bin WHERE id = ?1", id); !r) return db_fail<bool>(r.error());
  VZ_TRY(commit(*tx));
  return true;
}

// All or nothing: one entry that cannot be restored ends the call before the commit. The result is
// the number of entries handled, 0 for an empty bin.
Result<std::int64_t> restore_all(Connection& c) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<std::int64_t>(tx.error());
  std::vector<EntryRef> entries;
  {
    // The entries are copied into memory first, so the statement is out of scope before the tables
    // it concerns are written.
    auto s = c.prepare("SELECT id, kind, original_id, snapshot_json FROM recycle_bin ORDER BY id");
    if (!s) return db_fail<std::int64_t>(s.error());
    for (;;) {
      auto step = s->step();
      if (!step) return db_fail<std::int64_t>(step.error());
      if (!*step) break;
      entries.push_back(EntryRef{s->int64(0), s->text(1), s->int64(2), s->text(3)});
    }
  }
  for (auto const& e : entries) VZ_TRY(restore_one(c, e));
  if (auto r = c.exec("DELETE FROM recycle_bin"); !r) return db_fail<std::int64_t>(r.error());
  VZ_TRY(commit(*tx));
  return static_cast<std::int64_t>(entries.size());
}

Result<bool> purge_entry(Connection& c, std::int64_t id) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<bool>(tx.error());
  auto e = read_entry(c, id);
  if (!e) return {in_error, e.error()};
  if (!*e) return false;
  if ((*e)->kind == KIND_TRANSACTION) {
    // The deleted = 1 condition keeps a live transaction from being erased through a leftover
    // entry. A system entry needs no such step, as its log row was deleted when it entered the
    // bin.
    if (auto r = c.exec("DELETE FROM transactions WHERE id = ?1 AND deleted = 1", (*e)->original_id); !r)
      return db_fail<bool>(r.error());
  }
  if (auto r = c.exec("DELETE FROM recycle_bin WHERE id = ?1", id); !r) return db_fail<bool>(r.error());
  VZ_TRY(commit(*tx));
  return true;
}

Result<std::int64_t> purge_all(Connection& c) {
  auto tx = Transaction::begin(c);
  if (!tx) return db_fail<std::int64_t>(tx.error());
  if (auto r = c.exec(
          "DELETE FROM transactions WHERE deleted = 1 AND id IN (SELECT original_id FROM recycle_bin WHERE kind = "
          "'transaction')");
      !r)
    return db_fail<std::int64_t>(r.error());
  if (auto r = c.exec("DELETE FROM recycle_bin"); !r) return db_fail<std::int64_t>(r.error());
  // Taken right after the bin is emptied, so it counts bin entries and not the transactions
  // deleted before them.
  auto const n = c.changes();
  VZ_TRY(commit(*tx));
  return n;
}

// Reads the transaction back from its table, as the bin snapshot lacks session_id and
// duration_minutes. It returns no status: if the row cannot be read, nothing is queued and the
// caller carries on.
void enqueue_transaction_restore(Connection& c, std::int64_t id) {
  auto s = c.prepare(
      "SELECT id, transaction_type, mac, session_id, net_amount, currency, duration_minutes, is_refund FROM "
      "transactions WHERE id = ?1");
  if (!s) return;
  s->bind_all(id);
  auto step = s->step();
  if (!step || !*step) return;
  // is_refund is sent as a JSON boolean here, whereas the bin snapshot keeps the stored integer.
  json const payload = {{"id", s->int64(0)},
                        {"transaction_type", s->text(1)},
                        {"mac", opt_text_json(*s, 2)},
                        {"session_id", opt_int_json(*s, 3)},
                        {"net_amount", s->int64(4)},
                        {"currency", s->text(5)},
                        {"duration_minutes", s->int64(6)},
                        {"is_refund", s->int64(7) != 0}};
  (void)c.exec("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
               "transaction", std::to_string(id), "upsert", payload.dump());
}

}  // namespace veradazud_db::recycle_bin::queries
