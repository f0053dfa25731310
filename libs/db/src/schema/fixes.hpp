#pragma once
// The data fixes of the schema run that are single statements or batches;
// the step list runs each with its own runner (tolerant, strict or strict
// batch) at its own place. The named operations are in schema.hpp.

#include <string_view>

namespace veradazud_db::schema::fixes {

// Cards that have a staff holder, in the run that adds ever_staff.
extern std::string_view const MARK_EVER_STAFF_CARDS;
// Keeps only the newest settlement of each session and stage.
extern std::string_view const DELETE_DUPLICATE_SETTLEMENTS;
// Classifies older orders by their note, in the run that adds orders.source.
extern std::string_view const CLASSIFY_ORDER_SOURCES;
// Marker rows (app_settings) of the fixes that run once per file: each scans
// a whole table that only older versions wrote wrong.
extern std::string_view const MARKER_LEDGER_AMOUNTS;
extern std::string_view const MARKER_MEMBER_GENDER;
// Ledger amount: taken from net_amount where missing, then made integral.
extern std::string_view const FILL_TRANSACTION_AMOUNTS;
extern std::string_view const ROUND_TRANSACTION_AMOUNTS;
// The old members.balance column: turned into wallet lots, then dropped.
extern std::string_view const MOVE_MEMBER_BALANCES_TO_LOTS;
extern std::string_view const DROP_MEMBER_BALANCE_COLUMN;
// Member gender: trimmed and lower-cased, then limited to the three values.
extern std::string_view const NORMALISE_GENDER_CASE;
extern std::string_view const NORMALISE_GENDER_VALUES;
// The old percentage commission rate in basis points.
extern std::string_view const CONVERT_COMMISSION_RATE;
// The table shape 'rectangle' became 'rectangle_h'.
extern std::string_view const RENAME_TABLE_SHAPE;
// Duplicate legacy ids: only the lowest rowid of each value keeps it.
extern std::string_view const CLEAR_DUPLICATE_MEMBER_LEGACY_IDS;
extern std::string_view const CLEAR_DUPLICATE_TRANSACTION_LEGACY_IDS;
extern std::string_view const CLEAR_DUPLICATE_ORDER_LEGACY_IDS;
// PC or console session rows of the ledger, in the run that adds session_kind.
extern std::string_view const CLASSIFY_SESSION_KINDS;
// Walk-in conversion pairs, in the run that adds walkin_conversion_id.
extern std::string_view const FILL_WALKIN_CONVERSION_IDS;
// Stock already taken by older order lines, in the run that adds the column.
extern std::string_view const FILL_STOCK_DEDUCTED_QTY;
// The client program's own executables and file managers are not apps.
extern std::string_view const IGNORE_OWN_EXECUTABLES;
// Executable candidates carried over to the counted sessions.
extern std::string_view const COPY_EXE_CANDIDATE_SESSIONS;

}  // namespace veradazud_db::schema::fixes
