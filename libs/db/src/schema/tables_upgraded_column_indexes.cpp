// Indexes over columns that older files lack until the column steps after
// the main script have added them. Inside the main script they would stop the
// upgrade of such a file with "no such column"; run right after those steps,
// new and old files end with the same indexes.

#include "schema/tables.hpp"

namespace veradazud_db::schema::tables {

std::string_view const UPGRADED_COLUMN_INDEXES =
      "CREATE INDEX IF NOT EXISTS idx_members_last_seen ON members(last_seen);\n"
      "CREATE INDEX IF NOT EXISTS idx_members_name_asc ON members((display_name IS NOT NULL AND TRIM(display_name) <> '') DESC, LOWER(COALESCE(display_name, '')) ASC, COALESCE(last_seen, 0) DESC, id DESC);\n"
      "CREATE INDEX IF NOT EXISTS idx_transactions_mac ON transactions(mac);\n"
      "CREATE INDEX IF NOT EXISTS idx_transactions_idempotency ON transactions(mac, transaction_type, payment_method, timestamp DESC) WHERE mac IS NOT NULL AND is_refund = 0 AND deleted = 0;\n"
      "CREATE INDEX IF NOT EXISTS idx_client_runtime_sessions_session_id ON client_runtime_sessions(session_id);\n"
      "CREATE INDEX IF NOT EXISTS idx_client_runtime_sessions_updated_at ON client_runtime_sessions(updated_at DESC);\n"
      "CREATE INDEX IF NOT EXISTS idx_console_sessions_member_id ON console_sessions(member_id);\n"
      "CREATE INDEX IF NOT EXISTS idx_session_pricing_segments_session ON session_pricing_segments(session_id, segment_start ASC);\n"
      "CREATE INDEX IF NOT EXISTS idx_session_pricing_segments_client ON session_pricing_segments(client_mac, segment_start DESC);\n"
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_session_pricing_segments_single_open ON session_pricing_segments(session_id) WHERE segment_end IS NULL;\n"
      "CREATE INDEX IF NOT EXISTS idx_session_pricing_settlements_session ON session_pricing_settlements(session_id, created_at DESC);\n"
      "CREATE INDEX IF NOT EXISTS idx_session_pricing_settlements_client ON session_pricing_settlements(client_mac, created_at DESC);\n"
      // The reports find the sessions that ended in a period (time left
      // uncollected, time sold) by their end.
      "CREATE INDEX IF NOT EXISTS idx_sessions_end_time ON sessions(end_time);\n"
      // A start looks up the end of the station's last session.
      "CREATE INDEX IF NOT EXISTS idx_sessions_mac_end_time ON sessions(mac, end_time);\n"
      "CREATE INDEX IF NOT EXISTS idx_console_sessions_end_time ON console_sessions(end_time);\n";

}  // namespace veradazud_db::schema::tables
