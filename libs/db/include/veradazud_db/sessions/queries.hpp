#pragma once
// The archive of finished sessions (table `sessions`, one row per runtime
// session id), the seat-departure log and the uncollected remainders of
// station and console sessions.
//
// Every operation takes the caller's locked connection and returns its value
// or the database error's text; missing rows are no error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::sessions::queries {

using veradazud_types::Result;

struct ArchivedSessionInput {
  std::string runtime_session_id;
  std::string mac;
  std::string ip;
  std::string hostname;
  std::optional<std::string> member_id;
  std::optional<std::string> ticket_id;
  bool is_prepaid = false;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t duration_minutes = 0;
  std::int64_t hourly_price = 0;
  std::int64_t amount = 0;
  std::optional<std::string> cashier_id;
  std::int64_t equipment_amount = 0;

  bool operator==(ArchivedSessionInput const&) const = default;
};

// One entry of the waiting queue as the interface receives it; every key is
// written, absent texts as null.
struct QueueEntry {
  std::int64_t id = 0;
  std::optional<std::string> member_id;
  std::optional<std::string> guest_name;
  std::optional<std::string> note;
  std::int64_t created_at = 0;

  bool operator==(QueueEntry const&) const = default;
};
constexpr std::string_view record_name(QueueEntry const*) { return "QueueEntry"; }
constexpr auto fields(QueueEntry const*) {
  using veradazud_types::record::field;
  return std::tuple{field("id", &QueueEntry::id), field("member_id", &QueueEntry::member_id),
                    field("guest_name", &QueueEntry::guest_name), field("note", &QueueEntry::note),
                    field("created_at", &QueueEntry::created_at)};
}
// The compact JSON object of an entry, keys in declaration order.
std::string queue_entry_json(QueueEntry const& e);

// Writes the closed 'pc' row of the session (a second write for the same id
// updates it, keeping its type, console, tab, cancel stamp and uncollected
// amount) and queues it for the cloud copy; a failed queueing is ignored.
[[nodiscard]] Result<void> archive_pc_session(Connection& c, ArchivedSessionInput const& in);
// A closed 'pc' row exists for the runtime id.
[[nodiscard]] Result<bool> pc_session_closed(Connection& c, std::string_view runtime_session_id);
// A closed row of any type exists for the runtime id.
[[nodiscard]] Result<bool> session_is_archived(Connection& c, std::string_view runtime_session_id);
// Member of the ended session of that id on that station.
[[nodiscard]] Result<std::optional<std::string>> ended_session_member(Connection& c,
                                                                      std::string_view runtime_session_id,
                                                                      std::string_view mac);
// Latest end time of the station's rows, open or closed, of either type.
[[nodiscard]] Result<std::optional<std::int64_t>> last_session_end_for_mac(Connection& c, std::string_view mac);
// Zeroes the amounts and stamps the cancel; true when a row changed.
[[nodiscard]] Result<bool> mark_session_cancelled(Connection& c, std::string_view runtime_session_id,
                                                  std::int64_t cancelled_at,
                                                  std::optional<std::string_view> cancelled_by);
// Moves the open 'pc' row of a running session to another station. Errors of
// its own: "change_pc.session_type_mismatch", "change_pc.session_already_closed",
// "change_pc.session_update_failed".
[[nodiscard]] Result<void> transfer_open_pc_session(Connection& c, std::string_view runtime_session_id,
                                                    std::string_view new_mac, std::string_view new_ip,
                                                    std::string_view new_hostname,
                                                    std::optional<std::int64_t> console_id);
[[nodiscard]] Result<void> set_pc_session_uncollected(Connection& c, std::string_view runtime_session_id,
                                                      std::int64_t amount);
[[nodiscard]] Result<void> set_console_session_uncollected(Connection& c, std::int64_t console_session_id,
                                                           std::int64_t amount);
[[nodiscard]] Result<void> record_seat_session_departure(Connection& c, std::string_view mac,
                                                         std::string_view runtime_session_id, std::int64_t at,
                                                         std::string_view reason);
// "cancelled_session" and "cancelled_pending_session", byte for byte.
bool is_session_cancel_note(std::optional<std::string_view> note);

inline constexpr std::string_view CHANGE_PC_TYPE_MISMATCH = "change_pc.session_type_mismatch";
inline constexpr std::string_view CHANGE_PC_ALREADY_CLOSED = "change_pc.session_already_closed";
inline constexpr std::string_view CHANGE_PC_UPDATE_FAILED = "change_pc.session_update_failed";

}  // namespace veradazud_db::sessions::queries
