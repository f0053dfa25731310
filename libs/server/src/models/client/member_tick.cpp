// A member session's usage billed against the membership ledger each tick.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/client/member_tick.hpp"

#include <ctime>

#include "models/server/link/station_view.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/client/usage_probes.hpp"
#include "veradazud_server/models/server/login/member_store_reads.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::client {

namespace {

namespace text = veradazud_types::text;

std::optional<std::string> trimmed_member(std::optional<veradazud_types::types::general::Member> const& m) {
  if (!m || !m->id) return std::nullopt;
  auto const id = text::trim(*m->id);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

UsageStores const& ledger_stores() {
  static UsageStores const stores = [] {
    UsageStores s;
    server::fill_member_store_reads(s);
    return s;
  }();
  return stores;
}

}  // namespace

boost::asio::awaitable<bool> member_usage_tick(server::ClientHandle rec, server::ServerHandle srv) {
  UsageSnapshot snap;
  {
    auto r = co_await rec->lock();
    if (!r->session || r->payment_type != cs::PaymentType::Member) co_return false;
    snap.session_id = trimmed_id(r->session->session_id);
    snap.member_id = trimmed_member(r->member);
    if (!snap.member_id) snap.member_id = trimmed_member(r->session->member);
    snap.mac = r->mac_address;
    snap.used_seconds = r->get_used_seconds();
    snap.status = r->status;
    snap.payment_type = r->payment_type;
    snap.user_type = r->user_type;
  }
  auto const view = co_await server::detail::server_view(srv);
  auto const& app = view.app;
  if (!app || !app->db) co_return false;
  auto settings = co_await server::pricing_settings_now(srv);
  UsageProbeOutcome out;
  {
    auto conn = app->db->get_conn();
    out = member_usage_sync(*conn, snap, *settings, ledger_stores(), static_cast<std::int64_t>(std::time(nullptr)));
  }
  auto r = co_await rec->lock();
  // The session may have ended meanwhile: its figures are not another's.
  if (!r->session || trimmed_id(r->session->session_id) != snap.session_id) co_return false;
  r->computed_amount = out.charged.value_or(0);
  if (out.remaining_from_ledger) r->member_remaining_seconds = *out.remaining_from_ledger;
  if (out.debt) r->member_cost = *out.debt;
  r->session->net_amount = r->computed_amount;
  if (out.remaining_from_ledger) r->session->remaining_seconds = *out.remaining_from_ledger;
  co_return out.should_member_stop;
}

}  // namespace veradazud_server::models::client
