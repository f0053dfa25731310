// The session archive and the seat-departure log.

#include <nlohmann/json.hpp>

#include "store_rows.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_types/json_codec.hpp"

namespace veradazud_db::sessions::queries {

namespace {

using veradazud_types::in_error;

// Relies on runtime_session_id being unique, so archiving the same session again rewrites its row
// instead of adding a second one. The update list leaves out session_type, the uncollected amount,
// the console id and the cancellation fields, which keep what the row already had. An open row
// with the same id is closed by it.
constexpr std::string_view ARCHIVE_PC = R"sql(
INSERT INTO sessions (session_type, is_open, runtime_session_id, mac, ip, hostname, member_id, ticket_id,
    is_prepaid, start_time, end_time, duration_minutes, hourly_price, amount, cashier_id, equipment_amount)
VALUES ('pc', 0, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT(runtime_session_id) DO UPDATE SET
    mac = excluded.mac,
    ip = excluded.ip,
    hostname = excluded.hostname,
    member_id = excluded.member_id,
    ticket_id = excluded.ticket_id,
    is_prepaid = excluded.is_prepaid,
    start_time = excluded.start_time,
    end_time = excluded.end_time,
    duration_minutes = excluded.duration_minutes,
    hourly_price = excluded.hourly_price,
    amount = excluded.amount,
    cashier_id = excluded.cashier_id,
    equipment_amount = excluded.equipment_amount,
    is_open = 0)sql";

// The cloud copy of an archived session: compact, keys in byte order.
std::string cloud_payload(ArchivedSessionInput const& in) {
  // The default JSON object type sorts its keys, so the order of the assignments below has no
  // effect on the text.
  nlohmann::json j = nlohmann::json::object();
  j["amount"] = in.amount;
  j["duration_minutes"] = in.duration_minutes;
  j["end_time"] = in.end_time;
  j["hostname"] = in.hostname;
  j["id"] = in.runtime_session_id;
  j["is_prepaid"] = in.is_prepaid;
  j["mac"] = in.mac;
  // The key is written as null for a session without a member, so that it is present in each
  // payload.
  j["member_id"] = in.member_id ? nlohmann::json(*in.member_id) : nlohmann::json(nullptr);
  j["start_time"] = in.start_time;
  // Bytes that are not valid UTF-8, for example in a hostname, are replaced. With the library's
  // default handler dump would throw instead. An indent of -1 gives a single line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string queue_entry_json(QueueEntry const& e) {
  return veradazud_types::json_codec::to_json<veradazud_types::json_codec::OrderedJson>(e).dump();
}

// Writes the row first and then queues the cloud copy under the same runtime id. Only a failure of
// the first step reaches the caller; the result of the second is dropped on purpose.
Result<void> archive_pc_session(Connection& c, ArchivedSessionInput const& in) {
  VZ_DB_TRY(c.exec_cached(ARCHIVE_PC, in.runtime_session_id, in.mac, in.ip, in.hostname, in.member_id, in.ticket_id,
                   in.is_prepaid, in.start_time, in.end_time, in.duration_minutes, in.hourly_price, in.amount,
                   in.cashier_id, in.equipment_amount));
  // The archive stands whatever becomes of its cloud copy.
  (void)cloud::queries::enqueue_sync(c, "session", in.runtime_session_id, "upsert", cloud_payload(in));
  return {};
}

// False covers three cases alike: no row, a row that is still open, and a row of another type.
Result<bool> pc_session_closed(Connection& c, std::string_view runtime_session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM sessions WHERE runtime_session_id = ?1 "
                                    "AND session_type = 'pc' AND is_open = 0)",
                                    runtime_session_id));
  return v.value_or(0) != 0;
}

// The same test as pc_session_closed, but for a session of any type.
Result<bool> session_is_archived(Connection& c, std::string_view runtime_session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM sessions WHERE runtime_session_id = ?1 "
                                    "AND is_open = 0)",
                                    runtime_session_id));
  return v.value_or(0) != 0;
}

// Both the session and the machine must match. After transfer_open_pc_session has moved a session,
// it is found under the new mac and no longer under the old one. The test for an end is end_time,
// not is_open.
Result<std::optional<std::string>> ended_session_member(Connection& c, std::string_view runtime_session_id,
                                                        std::string_view mac) {
  VZ_DB_TRY_ASSIGN(v, c.query_text("SELECT member_id FROM sessions WHERE runtime_session_id = ?1 AND mac = ?2 "
                                   "AND end_time IS NOT NULL",
                                   runtime_session_id, mac));
  return v;
}

// MAX over no rows yields one row holding NULL, not an empty result. Sessions of every type on
// that mac count.
Result<std::optional<std::int64_t>> last_session_end_for_mac(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT MAX(end_time) FROM sessions WHERE mac = ?1 AND end_time IS NOT NULL",
                                    mac));
  return v;
}

// Zeroes the money but keeps the row with its times and member. Cancelling again overwrites the
// time and the name of the canceller. Returns false when no such session is stored.
Result<bool> mark_session_cancelled(Connection& c, std::string_view runtime_session_id, std::int64_t cancelled_at,
                                    std::optional<std::string_view> cancelled_by) {
  VZ_DB_TRY(c.exec("UPDATE sessions SET amount = 0, equipment_amount = 0, cancelled_at = ?2, cancelled_by = ?3 "
                   "WHERE runtime_session_id = ?1",
                   runtime_session_id, cancelled_at, cancelled_by));
  return c.changes() > 0;
}

// Moves an open session's row to another machine. A session with no row here is a success, while a
// row of the wrong type or an already closed one is an error, checked in that order.
Result<void> transfer_open_pc_session(Connection& c, std::string_view runtime_session_id, std::string_view new_mac,
                                      std::string_view new_ip, std::string_view new_hostname,
                                      std::optional<std::int64_t> console_id) {
  // Read before the update so that each cause gets its own error; the update alone could only
  // report that no row matched.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT session_type, is_open FROM sessions WHERE runtime_session_id = ?1 LIMIT 1"));
  st.bind(1, runtime_session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {};  // nothing archived yet: nothing to move
  VZ_TRY_ASSIGN(type, rows::text(st, 0));
  VZ_TRY_ASSIGN(is_open, rows::int64(st, 1));
  if (type != "pc") return {in_error, std::string(CHANGE_PC_TYPE_MISMATCH)};
  if (is_open == 0) return {in_error, std::string(CHANGE_PC_ALREADY_CLOSED)};
  // Asks for is_open again, so a row closed since the read above is left alone and reported by the
  // check below. An empty console_id clears the stored one.
  VZ_DB_TRY(c.exec("UPDATE sessions SET mac = ?2, ip = ?3, hostname = ?4, console_id = ?5 "
                   "WHERE runtime_session_id = ?1 AND is_open = 1",
                   runtime_session_id, new_mac, new_ip, new_hostname, console_id));
  if (c.changes() == 0) return {in_error, std::string(CHANGE_PC_UPDATE_FAILED)};
  return {};
}

// Replaces the stored amount instead of adding to it. An unknown session changes nothing and is
// not reported.
Result<void> set_pc_session_uncollected(Connection& c, std::string_view runtime_session_id, std::int64_t amount) {
  VZ_DB_TRY(c.exec("UPDATE sessions SET uncollected_amount = ?2 WHERE runtime_session_id = ?1", runtime_session_id,
                   amount));
  return {};
}

// Works on console_sessions and its own integer id, not on the runtime id used for PC sessions.
Result<void> set_console_session_uncollected(Connection& c, std::int64_t console_session_id, std::int64_t amount) {
  VZ_DB_TRY(c.exec("UPDATE console_sessions SET uncollected_amount = ?2 WHERE id = ?1", console_session_id, amount));
  return {};
}

// A plain insert with no conflict handling: each departure is meant to be its own row, and earlier
// ones are not updated.
Result<void> record_seat_session_departure(Connection& c, std::string_view mac, std::string_view runtime_session_id,
                                           std::int64_t at, std::string_view reason) {
  VZ_DB_TRY(c.exec("INSERT INTO seat_session_boundaries (mac, runtime_session_id, at, reason) VALUES (?1, ?2, ?3, ?4)",
                   mac, runtime_session_id, at, reason));
  return {};
}

// Matches the two notes exactly, including case; a missing note is not a cancellation.
bool is_session_cancel_note(std::optional<std::string_view> note) {
  return note && (*note == "cancelled_session" || *note == "cancelled_pending_session");
}

}  // namespace veradazud_db::sessions::queries
