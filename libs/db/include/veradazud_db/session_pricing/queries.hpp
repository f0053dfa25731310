#pragma once
// The store of running station sessions and their prices:
//   - client_runtime_sessions: one row per station with the live state of the
//     session on it (resumed after a restart, ticked by the pricing);
//   - session_pricing_segments: the priced time segments of a session, at
//     most one of them open;
//   - session_pricing_settlements: the 'start' and 'stop' settlement of a
//     session, with the prepaid counters on the 'start' row.
//
// Every operation takes the caller's locked connection, runs synchronously
// and returns its value or the database error's text. A missing row is never
// an error: reads give none, false or zero. Only
// record_prepaid_goods_consumption opens a transaction of its own.
//
// Row life of a station session: the start commit writes the 'start'
// settlement, the engine upserts the runtime row with the new session id
// (dropping any override of the previous session); ticks open and close
// segments and update the row; the stop commit closes the open segment,
// upserts the 'stop' settlement and archives the session; then the runtime
// row is deleted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::session_pricing::queries {

using veradazud_types::Result;

// ---- runtime rows -----------------------------------------------------------

struct RuntimeSessionSnapshot {
  std::string mac_address;
  std::optional<std::string> session_id;
  std::string status;             // name of the station status at the save
  std::string session_info_json;  // the station's session record as JSON
  std::string running_apps_json = "[]";
  std::optional<std::string> os_json;
  std::optional<std::string> ram_json;
  std::optional<std::string> equipment_json;
  std::optional<std::string> active_pricing_slot_id;
  std::optional<std::string> prepaid_pricing_mode;  // "lock_at_purchase" or "live_schedule"
  std::int64_t computed_amount = 0;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::int64_t created_at = 0;  // ignored by the upsert
  std::int64_t updated_at = 0;  // ignored by the upsert

  bool operator==(RuntimeSessionSnapshot const&) const = default;
};

// Where the running session of a station started: its session id (none when
// NULL or blank), the start, and whether the start came from the session
// record's "start_time" (else from the row's created_at).
struct RuntimeSessionWindow {
  std::optional<std::string> session_id;
  std::int64_t start = 0;
  bool from_session_record = false;

  bool operator==(RuntimeSessionWindow const&) const = default;
};

// The sessions that still run: runtime ids of stations whose session has no
// closed archive row, and the ids of open 'pc' archive rows.
struct LiveSessions {
  std::vector<std::string> runtime_ids;
  std::vector<std::int64_t> open_session_row_ids;

  // True when the note ends with ":" followed by one of the runtime ids.
  bool note_is_tagged(std::string_view note) const;
};

// Inserts the station's row, or overwrites it. The override pair survives a
// save of the same session that carries none, and is replaced (also by none)
// when another session id takes the station.
[[nodiscard]] Result<void> upsert_runtime_session(Connection& c, RuntimeSessionSnapshot const& s);
[[nodiscard]] Result<std::optional<RuntimeSessionSnapshot>> get_runtime_session(Connection& c, std::string_view mac);
// Every row, latest update first.
[[nodiscard]] Result<std::vector<RuntimeSessionSnapshot>> list_runtime_sessions(Connection& c);
// The row mapper of the two reads: the fifteen columns by name. An
// equipment_json that cannot be read as text gives none.
[[nodiscard]] Result<RuntimeSessionSnapshot> map_runtime_session_row(Stmt const& row);
// None: no row; some(none): a row without session; some(id).
[[nodiscard]] Result<std::optional<std::optional<std::string>>> runtime_session_owner(Connection& c,
                                                                                      std::string_view mac);
[[nodiscard]] Result<bool> mac_has_runtime_session(Connection& c, std::string_view mac);
// "total_seconds" of the session record of that station and session, when it
// is a non-negative integer (saturating at the 32-bit maximum).
[[nodiscard]] Result<std::optional<std::uint32_t>> runtime_session_total(Connection& c, std::string_view mac,
                                                                         std::string_view session_id);
// Rewrites "total_seconds" and "remaining_seconds" of the session record;
// false when the station's row belongs to another session or is missing.
[[nodiscard]] Result<bool> set_runtime_session_total(Connection& c, std::string_view mac,
                                                     std::string_view session_id, std::uint32_t total_seconds);
// The narrow write of a tick: amount, status, slot and mode of the row of
// that station and session id (an absent id matches only a NULL one).
// A row that already holds these figures is not written. Returns the number
// of rows of that station and session, written or already current.
[[nodiscard]] Result<std::int64_t> update_runtime_session_tick(Connection& c, std::string_view mac,
                                                               std::optional<std::string_view> session_id,
                                                               std::int64_t computed_amount, std::string_view status,
                                                               std::optional<std::string_view> active_slot_id,
                                                               std::optional<std::string_view> prepaid_mode);
[[nodiscard]] Result<std::optional<RuntimeSessionWindow>> runtime_session_window(Connection& c, std::string_view mac);
// What the pricing reads of a station's row on every run, in one read: the
// session id, the override pair and the four figures a tick writes. A column
// not stored with its declared type (integer or text) reads as none.
struct RuntimeTickRow {
  std::optional<std::string> session_id;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::optional<std::int64_t> computed_amount;
  std::optional<std::string> status;
  std::optional<std::string> active_pricing_slot_id;
  std::optional<std::string> prepaid_pricing_mode;
  bool slot_is_null = false;  // active_pricing_slot_id is NULL
  bool mode_is_null = false;  // prepaid_pricing_mode is NULL
};
[[nodiscard]] Result<std::optional<RuntimeTickRow>> runtime_tick_row(Connection& c, std::string_view mac);
// True when the row belongs to exactly that session id and already holds
// these figures, so that the tick's narrow write would change nothing.
[[nodiscard]] bool tick_figures_current(RuntimeTickRow const& row, std::string_view session_id,
                                        std::int64_t computed_amount, std::string_view status,
                                        std::optional<std::string_view> active_slot_id,
                                        std::optional<std::string_view> prepaid_mode);
// Adds a signed amount to the 'start' settlement's charged, computed and
// (when set) override amounts; 0 changes nothing.
[[nodiscard]] Result<bool> add_to_prepaid_start_charge(Connection& c, std::string_view session_id,
                                                       std::int64_t amount);
[[nodiscard]] Result<void> delete_runtime_session(Connection& c, std::string_view mac);
// Deletes the station's row when it holds that session or none.
[[nodiscard]] Result<void> delete_runtime_session_for(Connection& c, std::string_view mac,
                                                      std::string_view session_id);
[[nodiscard]] Result<LiveSessions> live_sessions(Connection& c);

// ---- priced segments ------------------------------------------------------

struct PricingSegmentRecord {
  std::int64_t id = 0;
  std::string session_id;
  std::optional<std::string> client_mac;
  std::int64_t segment_start = 0;
  std::optional<std::int64_t> segment_end;  // none while open
  std::string pricing_slot_id;
  double multiplier = 1.0;
  std::int64_t base_price_snapshot = 0;  // minor units per hour when the segment opened
  std::int64_t calculated_amount = 0;
  std::optional<std::string> boundary_reason;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(PricingSegmentRecord const&) const = default;
};

// How the stop commit closes the session's open segment.
struct PricingSegmentCloseInput {
  std::string session_id;
  std::int64_t segment_id = 0;
  std::int64_t segment_end = 0;
  std::int64_t calculated_amount = 0;
  std::optional<std::string> boundary_reason;

  bool operator==(PricingSegmentCloseInput const&) const = default;
};

// By start, then id.
[[nodiscard]] Result<std::vector<PricingSegmentRecord>> list_segments(Connection& c, std::string_view session_id);
[[nodiscard]] Result<PricingSegmentRecord> map_segment_row(Stmt const& row);
[[nodiscard]] Result<std::optional<PricingSegmentRecord>> get_open_segment(Connection& c,
                                                                           std::string_view session_id);
// Fails with the unique index's error while the session has an open segment.
[[nodiscard]] Result<std::int64_t> insert_open_segment(Connection& c, std::string_view session_id,
                                                       std::optional<std::string_view> mac, std::int64_t start,
                                                       std::string_view slot_id, double multiplier,
                                                       std::int64_t base_price,
                                                       std::optional<std::string_view> reason);
[[nodiscard]] Result<std::int64_t> insert_closed_segment(Connection& c, std::string_view session_id,
                                                         std::optional<std::string_view> mac, std::int64_t start,
                                                         std::int64_t end, std::string_view slot_id,
                                                         double multiplier, std::int64_t base_price,
                                                         std::int64_t amount,
                                                         std::optional<std::string_view> reason);
// Closes the session's open segment; no reason keeps the one written at open.
[[nodiscard]] Result<bool> close_open_segment(Connection& c, std::string_view session_id, std::int64_t end,
                                              std::int64_t amount, std::optional<std::string_view> reason);
// The same for one segment, only while it is open: a second close finds nothing.
[[nodiscard]] Result<bool> close_open_segment_by_id(Connection& c, std::int64_t segment_id,
                                                    std::string_view session_id, std::int64_t end,
                                                    std::int64_t amount, std::optional<std::string_view> reason);
// Moves a segment's start when it still starts at `expected_start` and does
// not end before the new start.
[[nodiscard]] Result<bool> move_segment_start(Connection& c, std::int64_t segment_id, std::string_view session_id,
                                              std::int64_t expected_start, std::int64_t new_start,
                                              std::int64_t new_amount);
// Deletes closed segments of the session by id; an open one is never deleted.
[[nodiscard]] Result<std::int64_t> delete_closed_segments(Connection& c, std::string_view session_id,
                                                          std::span<std::int64_t const> segment_ids);
// Sum of the segments' lengths, an open one counted up to `now`.
[[nodiscard]] Result<std::int64_t> sum_session_used_seconds(Connection& c, std::string_view session_id,
                                                            std::int64_t now);
[[nodiscard]] Result<std::uint32_t> prepaid_consumed_seconds(Connection& c, std::string_view session_id);
// (goods seconds, goods minor units) of the 'start' row.
[[nodiscard]] Result<std::pair<std::uint32_t, std::int64_t>> prepaid_goods_consumption(Connection& c,
                                                                                       std::string_view session_id);
// In one transaction: advances the prepaid counters of the 'start' row (never
// below 0) and rewrites the runtime session total.
[[nodiscard]] Result<void> record_prepaid_goods_consumption(Connection& c, std::string_view mac,
                                                            std::string_view session_id,
                                                            std::int64_t consumed_seconds, std::int64_t goods_minor,
                                                            std::uint32_t new_total_seconds);
// Free seconds on a prepaid session: time given without money (an addition
// of no charge). They are taken back before paid time and never refunded, so
// a refund values only the paid seconds at what was paid for them.
[[nodiscard]] Result<std::uint32_t> prepaid_free_seconds(Connection& c, std::string_view session_id);
// Adds free seconds to the 'start' row (held at the 32-bit maximum); false
// when the session has no such row.
[[nodiscard]] Result<bool> add_prepaid_free_seconds(Connection& c, std::string_view session_id,
                                                    std::uint32_t seconds);
// In one transaction: `seconds` taken off the allowance without a refund.
// The free seconds go first and are simply gone; the rest is paid time that
// keeps its money (counted as consumed). Rewrites the runtime session total.
[[nodiscard]] Result<void> record_prepaid_time_reduction(Connection& c, std::string_view mac,
                                                         std::string_view session_id, std::uint32_t seconds,
                                                         std::uint32_t new_total_seconds);

// ---- settlements ------------------------------------------------------------

inline constexpr std::string_view STAGE_START = "start";
inline constexpr std::string_view STAGE_STOP = "stop";

struct PricingSettlementRecord {
  std::int64_t id = 0;
  std::string session_id;
  std::optional<std::string> client_mac;
  std::string payment_type;      // "PrePaid", "PostPaid" or "Member"
  std::string settlement_stage;  // "start" or "stop"
  std::int64_t computed_amount = 0;
  std::int64_t charged_amount = 0;
  std::optional<std::int64_t> charged_override_amount;
  std::string currency;
  std::optional<std::string> payment_method;
  std::int64_t commission_bps = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;
  std::string computed_timeline_snapshot = "[]";
  std::optional<std::string> override_by;
  std::optional<std::string> override_note;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(PricingSettlementRecord const&) const = default;
};

struct PricingSettlementInput {
  std::string session_id;
  std::optional<std::string> client_mac;
  std::string payment_type;
  std::string settlement_stage;
  std::int64_t computed_amount = 0;
  std::int64_t charged_amount = 0;
  std::optional<std::int64_t> charged_override_amount;
  std::string currency;
  std::optional<std::string> payment_method;
  std::int64_t commission_bps = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;
  std::string computed_timeline_snapshot = "[]";
  std::optional<std::string> override_by;
  std::optional<std::string> override_note;

  bool operator==(PricingSettlementInput const&) const = default;
};

[[nodiscard]] Result<std::optional<PricingSettlementRecord>> get_settlement(Connection& c,
                                                                            std::string_view session_id,
                                                                            std::string_view stage);
[[nodiscard]] Result<PricingSettlementRecord> map_settlement_row(Stmt const& row);
// One row per (session, stage): a repeated write replaces the amounts and
// keeps created_at and the prepaid counters.
[[nodiscard]] Result<void> upsert_settlement(Connection& c, PricingSettlementInput const& in);

}  // namespace veradazud_db::session_pricing::queries
