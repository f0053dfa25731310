#include "veradazud_server/models/session_pricing/repricing.hpp"

#include <algorithm>

#include "models/session_pricing/fixed_point.hpp"
#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/segment_steps.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

namespace q = veradazud_db::session_pricing::queries;
using detail::sat_add64;
using detail::sat_sub64;

std::int64_t non_negative(std::int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

std::string_view pricing_sync_reason_text(PricingSyncReason r) {
  switch (r) {
    case PricingSyncReason::Tick: return "tick";
    case PricingSyncReason::SessionStart: return "session_start";
    case PricingSyncReason::Pause: return "pause";
    case PricingSyncReason::Resume: return "resume";
    case PricingSyncReason::SessionStop: return "session_stop";
    case PricingSyncReason::Disconnect: return "disconnect";
    case PricingSyncReason::Offline: return "offline";
    case PricingSyncReason::ChangePcSource: return "change_pc_source";
    case PricingSyncReason::ChangePcTarget: return "change_pc_target";
  }
  return "tick";
}

Result<SyncOutcome> sync_session_pricing_at(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                            PricingSettingsView const& s, PricingSyncReason reason,
                                            std::int64_t now) {
  SyncOutcome out;
  bool const live = s.sessions.prepaid_pricing_mode == settings::PrepaidPricingMode::LiveSchedule;
  out.result.live_schedule = live;
  if (!snapshot.session_info || !snapshot.session_info->session_id) return out;

  SessionRecord session = *snapshot.session_info;
  std::string const sid = *session.session_id;
  std::string_view const mac = snapshot.mac_address;
  std::string_view const reason_text = pricing_sync_reason_text(reason);

  if (snapshot.payment_type == PaymentType::Member) {
    // Member usage is billed to the member's balances elsewhere.
    out.result.computed_total = session.net_amount;
    out.result.shown_amount = session.net_amount;
    StationPricingUpdate upd;
    upd.equipment_total = 0;
    upd.display = display_fields_of(s);
    out.station = std::move(upd);
    return out;
  }

  // Segments.
  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, mac);
  GroupId const group_id = group ? GroupId{*group} : std::nullopt;
  std::int64_t const base = current_base_price(s, group_id);
  VZ_TRY_ASSIGN(open, q::get_open_segment(c, sid));

  if (snapshot.status != ClientStatus::Online) {
    VZ_TRY(close_current_segment(c, sid, now, s, reason_text));
    open.reset();
  } else {
    auto const slot = resolve_active_pricing_slot_at(s, now);
    if (current_slot_changed(open, slot, base)) {
      VZ_TRY(close_current_segment(c, sid, now, s, PRICING_SLOT_CHANGE));
      VZ_TRY(open_next_segment(c, sid, mac, slot.multiplier, now, slot.id, base, PRICING_SLOT_CHANGE));
      VZ_TRY_ASSIGN(reopened, q::get_open_segment(c, sid));
      open = std::move(reopened);
    } else if (!open) {
      std::vector<std::pair<std::int64_t, ResolvedPricingSlot>> pieces;
      auto const& usage = snapshot.offline_usage;
      if (usage && usage->session_id == sid && usage->seconds != 0) {
        VZ_TRY_ASSIGN(segments, q::list_segments(c, sid));
        std::int64_t const start = reopened_segment_start(segments, session.start_time, usage->seconds, now);
        if (start < now) pieces = backfill_slot_pieces(s, start, now);
      }
      if (pieces.empty()) pieces.emplace_back(now, slot);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto const& [at, piece] = pieces[i];
        if (i == 0) {
          VZ_TRY(open_next_segment(c, sid, mac, piece.multiplier, at, piece.id, base, reason_text));
        } else {
          VZ_TRY(close_current_segment(c, sid, at, s, PRICING_SLOT_CHANGE));
          VZ_TRY(open_next_segment(c, sid, mac, piece.multiplier, at, piece.id, base, PRICING_SLOT_CHANGE));
        }
      }
      VZ_TRY_ASSIGN(reopened, q::get_open_segment(c, sid));
      open = std::move(reopened);
    }
  }

  // Amounts.
  VZ_TRY_ASSIGN(override_pair, read_runtime_charge_override(c, mac, sid));
  auto const& [override_amount, override_note] = override_pair;
  VZ_TRY_ASSIGN(segments, q::list_segments(c, sid));
  bool const cap = session.total_seconds > 0 && snapshot.payment_type != PaymentType::PostPaid;
  std::int64_t const total =
      calculate_session_total_from_records(s, segments, now, group_id, cap, session.total_seconds, false);
  std::int64_t const equipment = non_negative(snapshot.equipment_charge_minor);
  std::int64_t const computed = sat_add64(total, equipment);

  VZ_TRY_ASSIGN(locked, read_locked_prepaid_amount(c, sid));
  std::int64_t shown = computed;
  if (snapshot.payment_type == PaymentType::PrePaid) {
    shown = locked ? *locked : override_amount ? *override_amount : computed;
  } else {
    bool const positive_lock = locked && *locked > 0;
    std::int64_t const base_due = positive_lock ? non_negative(sat_sub64(computed, *locked)) : computed;
    VZ_TRY_ASSIGN(paid_sum, veradazud_db::transactions::queries::sum_gross_by_type_note(
                                c, SESSIONS_ROW_TYPE, std::string(PARTIAL_PAYMENT_NOTE_PREFIX) + sid));
    std::int64_t const due = non_negative(sat_sub64(base_due, non_negative(paid_sum)));
    shown = positive_lock ? due : override_amount ? *override_amount : due;
  }
  session.net_amount = shown;

  // Runtime row: the narrow write on a tick, the full one otherwise or when
  // the tick finds no row of this session.
  std::string_view const status_text = client_status_name(snapshot.status);
  std::string_view const mode_text = live ? "live_schedule" : "lock_at_purchase";
  std::optional<std::string> active_slot;
  if (open) active_slot = open->pricing_slot_id;
  bool written = false;
  if (reason == PricingSyncReason::Tick) {
    std::optional<std::string_view> const slot_view =
        active_slot ? std::optional<std::string_view>{*active_slot} : std::nullopt;
    VZ_TRY_ASSIGN(changed, q::update_runtime_session_tick(c, mac, std::string_view{sid}, computed, status_text,
                                                          slot_view, mode_text));
    written = changed > 0;
  }
  if (!written) {
    VZ_TRY(upsert_runtime_row(c, snapshot, session, computed, override_amount, override_note, active_slot,
                              s.sessions.prepaid_pricing_mode));
  }

  out.result.computed_total = computed;
  out.result.shown_amount = shown;
  StationPricingUpdate upd;
  upd.shown_cost = shown;
  upd.equipment_total = std::min(equipment, non_negative(shown));
  upd.net_amount = shown;
  upd.display = display_fields_of(s);
  if (snapshot.status == ClientStatus::Online && snapshot.offline_usage) {
    upd.consumed_offline_usage = snapshot.offline_usage;
  }
  out.station = std::move(upd);
  return out;
}

std::optional<OfflineUsage> remaining_offline_usage(std::optional<OfflineUsage> current, OfflineUsage const& consumed,
                                                    std::string_view session_id) {
  if (!current) return std::nullopt;
  if (current->session_id != consumed.session_id) return current;
  if (current->session_id != session_id) return std::nullopt;
  std::uint32_t const left = current->seconds > consumed.seconds ? current->seconds - consumed.seconds : 0;
  if (left == 0) return std::nullopt;
  return OfflineUsage{current->session_id, left};
}

}  // namespace veradazud_server::models::session_pricing
