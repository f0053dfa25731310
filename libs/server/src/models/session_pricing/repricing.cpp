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

namespace {

// The database part of a run (segments, amounts, runtime row), for a
// prepaid or post-paid session.
Result<SyncOutcome> price_running_session(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                          PricingSettingsView const& s, PricingSyncReason reason, std::int64_t now) {
  SyncOutcome out;
  bool const live = s.sessions.prepaid_pricing_mode == settings::PrepaidPricingMode::LiveSchedule;
  out.result.live_schedule = live;
  SessionRecord session = *snapshot.session_info;
  std::string const sid = *session.session_id;
  std::string_view const mac = snapshot.mac_address;
  std::string_view const reason_text = pricing_sync_reason_text(reason);

  // Segments.
  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, mac);
  GroupId const group_id = group ? GroupId{*group} : std::nullopt;
  std::int64_t const base = current_base_price(s, group_id);
  // The session's segments are read once and read again only when this run
  // changed them; the open one is the latest without an end (a session has
  // at most one).
  VZ_TRY_ASSIGN(segments, q::list_segments(c, sid));
  auto open_of = [](std::vector<PricingSegmentRecord> const& list) -> std::optional<PricingSegmentRecord> {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!it->segment_end) return *it;
    }
    return std::nullopt;
  };
  std::optional<PricingSegmentRecord> open = open_of(segments);
  bool changed = false;

  if (snapshot.status != ClientStatus::Online) {
    VZ_TRY_ASSIGN(closed, close_current_segment(c, sid, now, s, reason_text));
    changed = closed;
  } else {
    auto const slot = resolve_active_pricing_slot_at(s, now);
    if (current_slot_changed(open, slot, base)) {
      VZ_TRY(close_current_segment(c, sid, now, s, PRICING_SLOT_CHANGE));
      changed = true;
      VZ_TRY(open_next_segment(c, sid, mac, slot.multiplier, now, slot.id, base, PRICING_SLOT_CHANGE));
    } else if (!open) {
      std::vector<std::pair<std::int64_t, ResolvedPricingSlot>> pieces;
      auto const& usage = snapshot.offline_usage;
      if (usage && usage->session_id == sid && usage->seconds != 0) {
        std::int64_t const start = reopened_segment_start(segments, session.start_time, usage->seconds, now);
        if (start < now) pieces = backfill_slot_pieces(s, start, now);
      }
      if (pieces.empty()) pieces.emplace_back(now, slot);
      changed = true;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto const& [at, piece] = pieces[i];
        if (i == 0) {
          VZ_TRY(open_next_segment(c, sid, mac, piece.multiplier, at, piece.id, base, reason_text));
        } else {
          VZ_TRY(close_current_segment(c, sid, at, s, PRICING_SLOT_CHANGE));
          VZ_TRY(open_next_segment(c, sid, mac, piece.multiplier, at, piece.id, base, PRICING_SLOT_CHANGE));
        }
      }
    }
  }
  if (changed) {
    VZ_TRY_ASSIGN(relisted, q::list_segments(c, sid));
    segments = std::move(relisted);
  }
  // A station that is not online counts as having no open segment, even
  // when its segment began this very second and could not be closed.
  open = snapshot.status == ClientStatus::Online ? open_of(segments) : std::nullopt;

  // Amounts.
  // The runtime row is read once: its override now, its figures for the
  // tick's write below.
  VZ_TRY_ASSIGN(runtime_row, q::runtime_tick_row(c, mac));
  auto const [override_amount, override_note] = charge_override_of(runtime_row, sid);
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
    // Most ticks change nothing: a row that already holds this tick's
    // figures is neither written nor looked up again.
    if (runtime_row && q::tick_figures_current(*runtime_row, sid, computed, status_text, slot_view, mode_text)) {
      written = true;
    } else {
      VZ_TRY_ASSIGN(changed, q::update_runtime_session_tick(c, mac, std::string_view{sid}, computed, status_text,
                                                            slot_view, mode_text));
      written = changed > 0;
    }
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

}  // namespace

Result<SyncOutcome> sync_session_pricing_at(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                            PricingSettingsView const& s, PricingSyncReason reason,
                                            std::int64_t now) {
  SyncOutcome out;
  out.result.live_schedule = s.sessions.prepaid_pricing_mode == settings::PrepaidPricingMode::LiveSchedule;
  if (!snapshot.session_info || !snapshot.session_info->session_id) return out;

  if (snapshot.payment_type == PaymentType::Member) {
    // Member usage is billed to the member's balances elsewhere.
    out.result.computed_total = snapshot.session_info->net_amount;
    out.result.shown_amount = snapshot.session_info->net_amount;
    StationPricingUpdate upd;
    upd.equipment_total = 0;
    upd.display = display_fields_of(s);
    out.station = std::move(upd);
    return out;
  }

  // The run's statements share one write transaction: their effects are
  // those of running them one by one (a failing statement is undone alone,
  // and what the run did before it is committed all the same), at the cost
  // of one lock and one commit instead of one per statement. A caller that
  // already holds a transaction keeps its own.
  if (c.in_transaction()) return price_running_session(c, snapshot, s, reason, now);
  auto tx = veradazud_db::Transaction::begin(c, veradazud_db::TxMode::Immediate);
  if (!tx) return {veradazud_types::in_error, veradazud_db::to_text(tx.error())};
  auto result = price_running_session(c, snapshot, s, reason, now);
  if (c.in_transaction()) {
    auto committed = tx->commit();
    if (!committed && result) return {veradazud_types::in_error, veradazud_db::to_text(committed.error())};
  }
  return result;
}

std::vector<Result<SyncOutcome>> sync_sessions_on_tick(veradazud_db::Connection& c,
                                                       std::span<ClientSnapshot const> snapshots,
                                                       PricingSettingsView const& s, std::int64_t now) {
  std::vector<Result<SyncOutcome>> results;
  results.reserve(snapshots.size());
  std::size_t first_in_tx = 0;  // the first result whose writes the open transaction holds
  std::optional<veradazud_db::Transaction> tx;
  // Marks every result of the abandoned transaction as failed with its error.
  auto abandon = [&](std::string const& error) {
    for (std::size_t i = first_in_tx; i < results.size(); ++i) {
      if (results[i]) results[i] = Result<SyncOutcome>{veradazud_types::in_error, error};
    }
  };
  for (auto const& snapshot : snapshots) {
    if (!tx && !c.in_transaction()) {
      auto begun = veradazud_db::Transaction::begin(c, veradazud_db::TxMode::Immediate);
      if (!begun) {
        results.emplace_back(veradazud_types::in_error, veradazud_db::to_text(begun.error()));
        continue;
      }
      tx.emplace(std::move(*begun));
      first_in_tx = results.size();
    }
    results.push_back(sync_session_pricing_at(c, snapshot, s, PricingSyncReason::Tick, now));
    if (tx && !c.in_transaction()) {
      // The database rolled the whole transaction back (a disk or memory
      // error): what the earlier stations wrote in it is gone.
      tx->rollback();
      tx.reset();
      abandon(results.back() ? std::string("transaction abandoned") : results.back().error());
    }
  }
  if (tx) {
    auto committed = tx->commit();
    if (!committed) abandon(veradazud_db::to_text(committed.error()));
  }
  return results;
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
