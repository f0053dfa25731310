#pragma once
// A station with one running session, driven through re-pricings and a stop
// the way the station server drives it: each event takes a snapshot of the
// station, re-prices, and puts the result back into the station's record.
// The stop writes what the stop commit writes of the pricing: the close of
// the open segment by id (a close that finds nothing fails the commit) and
// the 'stop' settlement, in one transaction.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/repricing.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"

namespace vz_pricing_test {

namespace q = veradazud_db::session_pricing::queries;

struct StationSim {
  veradazud_db::Connection* db;
  sp::PricingSettingsView settings = cafe();
  sp::ClientSnapshot snap;

  explicit StationSim(veradazud_db::Connection& c, sp::PaymentType type = sp::PaymentType::PostPaid,
                      std::int64_t start = 0) : db(&c) {
    snap.mac_address = "aa:bb:cc:00:00:01";
    snap.payment_type = type;
    snap.status = sp::ClientStatus::Online;
    sp::SessionRecord rec;
    rec.session_id = "s1";
    rec.start_time = start;
    rec.json = R"({"mac_address":"aa:bb:cc:00:00:01","session_id":"s1","net_amount":0,"currency":""})";
    snap.session_info = rec;
  }

  // One re-pricing at `now`; the station record takes what it returns.
  sp::SyncOutcome reprice(std::int64_t now, sp::ClientStatus status, sp::PricingSyncReason reason) {
    snap.status = status;
    auto r = sp::sync_session_pricing_at(*db, snap, settings, reason, now);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    if (r->station) {
      if (r->station->net_amount && snap.session_info) snap.session_info->net_amount = *r->station->net_amount;
      if (r->station->consumed_offline_usage) {
        snap.offline_usage = sp::remaining_offline_usage(snap.offline_usage, *r->station->consumed_offline_usage,
                                                         *snap.session_info->session_id);
      }
    }
    return *r;
  }

  // The station reports seconds it counted without a link, accepted for this session.
  void accept_offline_usage(std::uint32_t seconds) { snap.offline_usage = sp::OfflineUsage{"s1", seconds}; }

  veradazud_types::Result<sp::SessionStopOutcome> settle(std::int64_t now, sp::StopRequest const& request = {}) {
    return sp::settle_session_on_stop_at(*db, snap, settings, request, now);
  }
};

// The pricing rows of the stop commit, in one transaction.
inline veradazud_types::Result<void> commit_stop(veradazud_db::Connection& c, sp::SessionStopOutcome const& out) {
  auto tx = veradazud_db::Transaction::begin(c, veradazud_db::TxMode::Deferred);
  if (!tx) return {veradazud_types::in_error, tx.error().message};
  if (out.segment_close) {
    auto const& cl = *out.segment_close;
    auto closed = q::close_open_segment_by_id(c, cl.segment_id, cl.session_id, cl.segment_end, cl.calculated_amount,
                                              cl.boundary_reason);
    if (!closed) return {veradazud_types::in_error, closed.error()};
    if (!*closed) return {veradazud_types::in_error, "pricing_segment_close_failed"};
  }
  VZ_TRY(q::upsert_settlement(c, out.settlement));
  auto done = tx->commit();
  if (!done) return {veradazud_types::in_error, done.error().message};
  return {};
}

}  // namespace vz_pricing_test
