// The 'start' and 'stop' settlement rows of a session.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/session_pricing/queries.hpp"

namespace veradazud_db::session_pricing::queries {

namespace {

// map_settlement_row reads these columns by position, 0 to 17, so both have to change together.
// The prepaid counters sit on the same table but are left out; the segment queries read them on
// their own.
constexpr std::string_view SETTLEMENT_COLUMNS =
    "id, session_id, client_mac, payment_type, settlement_stage, computed_amount, charged_amount, "
    "charged_override_amount, currency, payment_method, commission_bps, commission_fee, fixed_fee, "
    "computed_timeline_snapshot, override_by, override_note, created_at, updated_at";

// A repeated write of the same stage replaces what the session was charged
// and leaves the row's birth and the prepaid counters alone.
constexpr std::string_view UPSERT_SETTLEMENT = R"sql(
INSERT INTO session_pricing_settlements (session_id, client_mac, payment_type, settlement_stage, computed_amount,
    charged_amount, charged_override_amount, currency, payment_method, commission_bps, commission_fee, fixed_fee,
    computed_timeline_snapshot, override_by, override_note)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)
ON CONFLICT(session_id, settlement_stage) DO UPDATE SET
    client_mac = excluded.client_mac,
    payment_type = excluded.payment_type,
    computed_amount = excluded.computed_amount,
    charged_amount = excluded.charged_amount,
    charged_override_amount = excluded.charged_override_amount,
    currency = excluded.currency,
    payment_method = excluded.payment_method,
    commission_bps = excluded.commission_bps,
    commission_fee = excluded.commission_fee,
    fixed_fee = excluded.fixed_fee,
    computed_timeline_snapshot = excluded.computed_timeline_snapshot,
    override_by = excluded.override_by,
    override_note = excluded.override_note,
    updated_at = strftime('%s','now'))sql";

}  // namespace

// Expects the columns of SETTLEMENT_COLUMNS in that order. Columns that may be NULL go into
// optionals, which keeps a missing override apart from an override of 0: the first means that
// nobody changed the charge, the second is a stored amount.
Result<PricingSettlementRecord> map_settlement_row(Stmt const& row) {
  PricingSettlementRecord r;
  VZ_TRY_ASSIGN(id, rows::int64(row, 0));
  VZ_TRY_ASSIGN(sid, rows::text(row, 1));
  VZ_TRY_ASSIGN(mac, rows::opt_text(row, 2));
  VZ_TRY_ASSIGN(ptype, rows::text(row, 3));
  VZ_TRY_ASSIGN(stage, rows::text(row, 4));
  VZ_TRY_ASSIGN(computed, rows::int64(row, 5));
  VZ_TRY_ASSIGN(charged, rows::int64(row, 6));
  VZ_TRY_ASSIGN(override_amount, rows::opt_int64(row, 7));
  VZ_TRY_ASSIGN(currency, rows::text(row, 8));
  VZ_TRY_ASSIGN(method, rows::opt_text(row, 9));
  VZ_TRY_ASSIGN(commission_bps, rows::int64(row, 10));
  VZ_TRY_ASSIGN(commission_fee, rows::int64(row, 11));
  VZ_TRY_ASSIGN(fixed_fee, rows::int64(row, 12));
  VZ_TRY_ASSIGN(timeline, rows::text(row, 13));
  VZ_TRY_ASSIGN(override_by, rows::opt_text(row, 14));
  VZ_TRY_ASSIGN(override_note, rows::opt_text(row, 15));
  VZ_TRY_ASSIGN(created, rows::int64(row, 16));
  VZ_TRY_ASSIGN(updated, rows::int64(row, 17));
  r.id = id;
  r.session_id = std::move(sid);
  r.client_mac = std::move(mac);
  r.payment_type = std::move(ptype);
  r.settlement_stage = std::move(stage);
  r.computed_amount = computed;
  r.charged_amount = charged;
  r.charged_override_amount = override_amount;
  r.currency = std::move(currency);
  r.payment_method = std::move(method);
  r.commission_bps = commission_bps;
  r.commission_fee = commission_fee;
  r.fixed_fee = fixed_fee;
  r.computed_timeline_snapshot = std::move(timeline);
  r.override_by = std::move(override_by);
  r.override_note = std::move(override_note);
  r.created_at = created;
  r.updated_at = updated;
  return r;
}

// One step is enough, because the upsert's conflict target needs a unique key on session and
// stage, so at most one row can match. A stage not yet written gives an empty optional, not an
// error.
Result<std::optional<PricingSettlementRecord>> get_settlement(Connection& c, std::string_view session_id,
                                                              std::string_view stage) {
  // Joined once and then reused, so that the cached statement is looked up by the same text each
  // time.
  static std::string const sql = "SELECT " + std::string(SETTLEMENT_COLUMNS) +
                                 " FROM session_pricing_settlements WHERE session_id = ?1 AND settlement_stage = ?2";
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  st.bind_all(session_id, stage);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<PricingSettlementRecord>{};
  VZ_TRY_ASSIGN(row, map_settlement_row(st));
  return std::optional<PricingSettlementRecord>{std::move(row)};
}

// Writes the row for one session and stage, or overwrites it if it exists. The overwrite is
// complete for the columns it lists: optional fields left empty in the input clear the stored
// value. If a first write carried an override note and a second one has none, the note is gone
// afterwards. A caller that wants to keep such a field has to read it with get_settlement and pass
// it in again.
Result<void> upsert_settlement(Connection& c, PricingSettlementInput const& in) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(UPSERT_SETTLEMENT));
  // The values are bound by position, ?1 to ?15, in the order of the INSERT column list. Several
  // neighbours are amounts of the same kind, so a swap would compile and run but store them in the
  // wrong columns.
  st.bind_all(in.session_id, in.client_mac, in.payment_type, in.settlement_stage, in.computed_amount,
               in.charged_amount, in.charged_override_amount, in.currency, in.payment_method, in.commission_bps,
               in.commission_fee, in.fixed_fee, in.computed_timeline_snapshot, in.override_by, in.override_note);
  VZ_DB_TRY(st.run());
  return {};
}

}  // namespace veradazud_db::session_pricing::queries
